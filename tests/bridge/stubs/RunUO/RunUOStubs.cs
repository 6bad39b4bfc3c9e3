// Minimal shapes of the RunUO 2.x types the RunUO bridge uses, so the rendered
// bridge can be compiled without a RunUO checkout. Member names and signatures
// follow RunUO 2.x (Server/EventSink.cs, Server/Timer.cs, Server/Network/*,
// Scripts/Misc/IPLimiter.cs); the bodies do nothing useful.
using System;
using System.Collections.Generic;
using System.Net;
using System.Net.Sockets;
using Server.Accounting;
using Server.Network;

namespace Server
{
	public class Mobile
	{
	}

	public class Timer
	{
		public Timer( TimeSpan delay, TimeSpan interval )
		{
		}

		public void Start()
		{
		}

		public void Stop()
		{
		}

		protected virtual void OnTick()
		{
		}
	}

	public delegate void ServerStartedEventHandler();
	public delegate void SocketConnectEventHandler( SocketConnectEventArgs e );
	public delegate void ServerListEventHandler( ServerListEventArgs e );

	public class SocketConnectEventArgs : EventArgs
	{
		private Socket m_Socket;
		private bool m_AllowConnection = true;

		public SocketConnectEventArgs( Socket s )
		{
			m_Socket = s;
		}

		public Socket Socket { get { return m_Socket; } }
		public bool AllowConnection { get { return m_AllowConnection; } set { m_AllowConnection = value; } }
	}

	public class ServerListEventArgs : EventArgs
	{
		private NetState m_State;
		private IAccount m_Account;
		private bool m_Rejected;
		private List<ServerInfo> m_Servers = new List<ServerInfo>();

		public ServerListEventArgs( NetState state, IAccount account )
		{
			m_State = state;
			m_Account = account;
		}

		public NetState State { get { return m_State; } }
		public IAccount Account { get { return m_Account; } }
		public bool Rejected { get { return m_Rejected; } set { m_Rejected = value; } }
		public List<ServerInfo> Servers { get { return m_Servers; } }

		public void AddServer( string name, IPEndPoint address )
		{
			m_Servers.Add( new ServerInfo( name, 0, TimeZone.CurrentTimeZone, address ) );
		}
	}

	public static class EventSink
	{
		public static event ServerStartedEventHandler ServerStarted;
		public static event SocketConnectEventHandler SocketConnect;
		public static event ServerListEventHandler ServerList;

		public static void InvokeServerStarted()
		{
			if ( ServerStarted != null )
				ServerStarted();
		}

		public static void InvokeSocketConnect( SocketConnectEventArgs e )
		{
			if ( SocketConnect != null )
				SocketConnect( e );
		}

		public static void InvokeServerList( ServerListEventArgs e )
		{
			if ( ServerList != null )
				ServerList( e );
		}
	}
}

namespace Server.Accounting
{
	public interface IAccount
	{
	}
}

namespace Server.Misc
{
	public class IPLimiter
	{
		public static bool Enabled = true;
		public static bool SocketBlock = true;
		public static int MaxAddresses = 10;
		public static IPAddress[] Exemptions = new IPAddress[] { };
	}
}

namespace Server.Network
{
	public delegate bool ThrottlePacketCallback( NetState state );

	public class NetState
	{
		private static List<NetState> m_Instances = new List<NetState>();

		public static List<NetState> Instances { get { return m_Instances; } }

		public Mobile Mobile { get { return null; } }
		public IPAddress Address { get { return IPAddress.None; } }
	}

	public class PacketHandler
	{
		private ThrottlePacketCallback m_ThrottleCallback;

		public ThrottlePacketCallback ThrottleCallback
		{
			get { return m_ThrottleCallback; }
			set { m_ThrottleCallback = value; }
		}
	}

	public static class PacketHandlers
	{
		public static PacketHandler GetHandler( int packetID )
		{
			return null;
		}

		public static PacketHandler Get6017Handler( int packetID )
		{
			return null;
		}

		public static void RegisterThrottler( int packetID, ThrottlePacketCallback t )
		{
		}
	}

	public sealed class ServerInfo
	{
		private string m_Name;
		private int m_FullPercent;
		private int m_TimeZone;
		private IPEndPoint m_Address;

		public ServerInfo( string name, int fullPercent, TimeZone tz, IPEndPoint address )
		{
			m_Name = name;
			m_FullPercent = fullPercent;
			m_TimeZone = tz.GetUtcOffset( DateTime.Now ).Hours;
			m_Address = address;
		}

		public string Name { get { return m_Name; } set { m_Name = value; } }
		public int FullPercent { get { return m_FullPercent; } set { m_FullPercent = value; } }
		public int TimeZone { get { return m_TimeZone; } set { m_TimeZone = value; } }
		public IPEndPoint Address { get { return m_Address; } set { m_Address = value; } }
	}
}

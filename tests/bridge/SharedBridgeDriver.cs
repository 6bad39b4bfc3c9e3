// Runs the rendered SharedDotNet bridge as a shard would: calls Initialize() and
// lets it beat against the fake registration listener for a while. It also plays
// the host: a RunUO-style NetState.Instances with three sessions, two of which
// carry a character, and an IPLimiter with an exemption list.
using System;
using System.Collections.Generic;
using System.Net;
using System.Threading;

namespace Server.Network
{
	public class NetState
	{
		private static List<NetState> m_Instances = new List<NetState>();
		private object m_Mobile;

		public NetState( object mobile )
		{
			m_Mobile = mobile;
		}

		public static List<NetState> Instances { get { return m_Instances; } }
		public object Mobile { get { return m_Mobile; } }
	}
}

namespace Server.Misc
{
	public class IPLimiter
	{
		public static IPAddress[] Exemptions = new IPAddress[] { IPAddress.Parse( "10.9.9.9" ) };
	}
}

namespace Server.Federation.Tests
{
	public static class SharedBridgeDriver
	{
		public static int Main( string[] args )
		{
			int runMs = args.Length > 0 ? Int32.Parse( args[0] ) : 4000;

			Server.Network.NetState.Instances.Add( new Server.Network.NetState( new object() ) );
			Server.Network.NetState.Instances.Add( new Server.Network.NetState( null ) );
			Server.Network.NetState.Instances.Add( new Server.Network.NetState( new object() ) );

			FederationBridge.HeartbeatIntervalMs = 150;
			FederationBridge.ConnectTimeoutMs = 1000;
			FederationBridge.ReplyTimeoutMs = 400;

			FederationBridge.Initialize();
			FederationBridge.Initialize(); // a second call must not start a second timer
			Thread.Sleep( runMs );

			List<string> exempt = new List<string>();
			foreach ( IPAddress a in Server.Misc.IPLimiter.Exemptions )
				exempt.Add( a.ToString() );
			Console.WriteLine( "EXEMPTIONS " + String.Join( ",", exempt.ToArray() ) );
			Console.Out.Flush();
			Environment.Exit( 0 );
			return 0;
		}
	}
}

// Minimal shapes of the only ModernUO types the ModernUO bridge names at compile
// time (Server.Timer, Server.Network.NetState); everything else it reaches by
// reflection. Signatures follow ModernUO's Projects/Server sources.
using System;
using System.Collections.Generic;
using System.Net;

namespace Server
{
	public class Mobile
	{
	}

	public class Timer
	{
		public Timer( TimeSpan delay, TimeSpan interval, int count = 0 )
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
}

namespace Server.Network
{
	public class NetState
	{
		private static readonly HashSet<NetState> _instances = new HashSet<NetState>();

		public static IReadOnlyCollection<NetState> Instances { get { return _instances; } }

		public Mobile Mobile { get; set; }
		public IPAddress Address { get; private set; }
	}
}

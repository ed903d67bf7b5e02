#!/usr/bin/python3
"""Advertises test phones with python3-zeroconf, an mDNS responder that
shares nothing with ours. Run only inside a private network namespace.

Bound to 127.0.0.1: IPv6 multicast does not loop back on lo, but AAAA
records travel over IPv4 as well. Argument: JSON {"responders": [[service,
...], ...]}, one zeroconf instance per responder, each service
{"name": "Living Room", "port": 7310, "addresses": ["127.0.0.1", "::1"]}.
Prints "ready" once every service is announced and the responders will
answer queries at once; runs until its standard input closes.
"""
import asyncio
import json
import sys

from zeroconf import IPVersion, ServiceInfo
from zeroconf.asyncio import AsyncZeroconf

SERVICE_TYPE = "_vantorel._tcp.local."


async def main():
    plan = json.loads(sys.argv[1])
    responders = []
    announcing = []
    for n, services in enumerate(plan["responders"]):
        zc = AsyncZeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
        responders.append(zc)
        for i, s in enumerate(services):
            info = ServiceInfo(
                SERVICE_TYPE,
                s["name"] + "." + SERVICE_TYPE,
                port=s["port"],
                parsed_addresses=s["addresses"],
                server="phone-%d-%d.local." % (n, i),
                properties={"model": "test"},
            )
            # Two responders may own one name on purpose: skip the probe that
            # would rename the second.
            announcing.append(await zc.async_register_service(info, cooperating_responders=True))
    await asyncio.gather(*announcing)
    # A responder multicasts a record at most once a second: let the
    # announcements age so the first query is answered.
    await asyncio.sleep(1.1)
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for zc in responders:
        await zc.async_close()


if __name__ == "__main__":
    asyncio.run(main())

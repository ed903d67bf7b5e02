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


def allow_raw_names():
    """Lets an instance name carry bytes that are not UTF-8, as a device on
    the network may send them: Python decodes them from the command line as
    lone surrogates (surrogateescape), and they go on the wire as the same
    bytes. zeroconf itself only writes and checks UTF-8."""
    from zeroconf import _core
    from zeroconf._protocol import outgoing
    from zeroconf._services import info as info_module

    def raw(s):
        return s.encode("utf-8", "surrogateescape")

    checked = info_module.service_type_name

    def service_type_name(name, *args, **kwargs):
        return checked(raw(name).decode("utf-8", "replace"), *args, **kwargs)

    info_module.service_type_name = service_type_name
    _core.service_type_name = service_type_name

    def write_utf(self, s):
        data = raw(s)
        if len(data) > 64:
            raise outgoing.NamePartTooLongException
        self._write_byte(len(data))
        self.write_string(data)

    def write_name(self, name):
        # As zeroconf's own, with lengths in raw bytes.
        if name.endswith("."):
            name = name[:-1]
        labels = name.split(".")
        start_size = self.size
        name_length = len(raw(name))
        for count in range(len(labels)):
            label = name if count == 0 else ".".join(labels[count:])
            index = self.names.get(label)
            if index:
                self._write_byte((index >> 8) | 0xC0)
                self._write_byte(index & 0xFF)
                return
            self.names[label] = start_size + name_length - len(raw(label))
            write_utf(self, labels[count])
        self._write_byte(0)

    outgoing.DNSOutgoing._write_utf = write_utf
    outgoing.DNSOutgoing.write_name = write_name


async def main():
    allow_raw_names()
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

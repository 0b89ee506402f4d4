#!/usr/bin/python3
"""Serves a UPnP root device with GUPnP, an implementation no one here wrote.

Usage: upnp_root_device.py <udn> <seconds>
Announces a MediaRenderer with that UDN on the loopback interface, answers
searches and serves its description; prints "ready <description URL>" once
announced, and after <seconds> says bye-bye, prints "done" and ends. Runs on
the loopback interface only: start it inside a private network namespace.
"""
import os
import sys
import tempfile

# GIO's settings in memory: with the desktop settings store, GLib warns on
# stderr (which the tests read) when the user has no writable home.
os.environ["GSETTINGS_BACKEND"] = "memory"

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>Interop Renderer</friendlyName>
    <manufacturer>Interop Maker</manufacturer>
    <modelName>Interop Model</modelName>
    <modelNumber>7</modelNumber>
    <serialNumber>SN-7</serialNumber>
    <UDN>uuid:{udn}</UDN>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>
        <SCPDURL>/cm.xml</SCPDURL>
        <controlURL>/cm/control</controlURL>
        <eventSubURL>/cm/event</eventSubURL>
      </service>
    </serviceList>
  </device>
</root>
"""


def main():
    udn, seconds = sys.argv[1], float(sys.argv[2])
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "renderer.xml"), "w", encoding="utf-8") as out:
        out.write(DESCRIPTION.format(udn=udn))
    context = GUPnP.Context.new_full("lo", None, 0, 0)
    device = GUPnP.RootDevice.new(context, "renderer.xml", folder)
    device.set_available(True)
    print("ready", flush=True)
    loop = GLib.MainLoop()

    def finish():
        device.set_available(False)
        GLib.timeout_add(300, loop.quit)
        return False

    GLib.timeout_add(int(seconds * 1000), finish)
    loop.run()
    print("done", flush=True)


if __name__ == "__main__":
    main()

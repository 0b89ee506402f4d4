#!/usr/bin/python3
"""Browses SSDP with GSSDP, an SSDP implementation no one here wrote.

Usage: ssdp_browse.py <search target> <seconds>
Prints one line per event: "available <USN> <LOCATION ...>" or
"unavailable <USN>". Runs on the loopback interface only: start it inside a
private network namespace.
"""
import os
import sys

# GIO's settings in memory: with the desktop settings store, GLib warns on
# stderr (which the tests read) when the user has no writable home.
os.environ["GSETTINGS_BACKEND"] = "memory"

import gi  # noqa: E402

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    target, seconds = sys.argv[1], float(sys.argv[2])
    client = GSSDP.Client.new_full("lo", None, 0, GSSDP.UDAVersion.VERSION_1_0)
    browser = GSSDP.ResourceBrowser.new(client, target)
    browser.connect("resource-available",
                    lambda _, usn, locations: print("available", usn, " ".join(locations), flush=True))
    browser.connect("resource-unavailable", lambda _, usn: print("unavailable", usn, flush=True))
    browser.set_active(True)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    print("browsing", flush=True)
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""GUPnP's control point with GUPnP-AV's DIDL-Lite parser, driven as a user's
player would: finds the first MediaServer:1 on the interface, walks its whole
ContentDirectory tree and, with --events, subscribes to the service's events.

Usage: gupnp_client.py <interface> <seconds> [--events]
Prints the report the end-to-end checks read (report.py describes it).
"""
import os
import sys

# GIO's settings in memory: with the desktop settings store GLib warns when
# the user has no writable home.
os.environ["GSETTINGS_BACKEND"] = "memory"

import gi  # noqa: E402

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 7  # small pages, so that every container of a few items is paged


def say(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


def values_of(pairs):
    held = []
    for gtype, value in pairs:
        holder = GObject.Value(gtype)
        holder.set_value(value)
        held.append(holder)
    return held


def browse_page(proxy, object_id, start):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values_of([
        (GObject.TYPE_STRING, object_id), (GObject.TYPE_STRING, "BrowseDirectChildren"),
        (GObject.TYPE_STRING, "*"), (GObject.TYPE_UINT, start), (GObject.TYPE_UINT, PAGE),
        (GObject.TYPE_STRING, "")]))
    proxy.call_action(action, None)
    ok, values = action.get_result_list(
        ["Result", "NumberReturned", "TotalMatches"],
        [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        raise RuntimeError("no Browse result")
    return values


def walk(proxy):
    """Browses every container breadth-first, page by page."""
    pending = ["0"]
    opened = set()
    while pending:
        container = pending.pop(0)
        if container in opened:
            continue
        opened.add(container)
        start, total, returned_sum = 0, None, 0
        while total is None or start < total:
            try:
                didl, returned, total = browse_page(proxy, container, start)
            except (GLib.Error, RuntimeError) as error:
                say("browse-error", container, getattr(error, "message", str(error)))
                break
            if returned == 0:
                break
            found = []
            parser = GUPnPAV.DIDLLiteParser.new()
            parser.connect("object-available", lambda _p, o: found.append(o))
            try:
                parser.parse_didl(didl)
            except GLib.Error as error:
                say("browse-error", container, "DIDL-Lite: " + error.message)
                break
            if len(found) != returned:
                say("browse-error", container, "NumberReturned %d, %d objects" % (returned, len(found)))
            for didl_object in found:
                report(didl_object, pending)
            returned_sum += len(found)
            start += returned
        if total is not None and returned_sum != total:
            say("browse-error", container, "TotalMatches %d, %d objects" % (total, returned_sum))


def report(didl_object, pending):
    object_id = didl_object.get_id() or ""
    fields = [object_id, didl_object.get_parent_id() or "", didl_object.get_title() or "",
              didl_object.get_upnp_class() or ""]
    if isinstance(didl_object, GUPnPAV.DIDLLiteContainer):
        say("container", *fields)
        # A preference's options ("<preference>_<value>") set the preference
        # when opened: listed, not opened.
        if not object_id.startswith(fields[1] + "_"):
            pending.append(object_id)
        return
    say("item", *fields)
    for resource in didl_object.get_resources():
        info = resource.get_protocol_info()
        say("res", object_id, resource.get_uri() or "", info.to_string() if info else "")


def main():
    interface, seconds = sys.argv[1], float(sys.argv[2])
    events = "--events" in sys.argv[3:]
    context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    control_point = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
    loop = GLib.MainLoop()
    found = {}

    def on_device(_cp, device):
        if "device" not in found:
            found["device"] = device
            loop.quit()

    control_point.connect("device-proxy-available", on_device)
    control_point.set_active(True)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    device = found.get("device")
    if device is None:
        say("error", "no media server found")
        return
    say("device", device.get_friendly_name() or "", device.get_device_type() or "", device.get_udn() or "")
    proxy = device.get_service(CONTENT_DIRECTORY)
    if proxy is None:
        say("error", "no ContentDirectory")
        return
    walk(proxy)
    say("walked")
    if events:
        watch_events(proxy, seconds)
    say("done")


def watch_events(proxy, seconds):
    """Subscribes; after the initial event, asks for the SystemUpdateID once a
    second until an event brings a new value."""
    loop = GLib.MainLoop()
    state = {"values": []}

    def on_event(_proxy, variable, value, *_user_data):
        say("event", variable, value)
        state["values"].append(value)
        if len(state["values"]) >= 2 and value != state["values"][0]:
            loop.quit()

    def ask():
        if state["values"]:
            action = GUPnP.ServiceProxyAction.new_from_list("GetSystemUpdateID", [], [])
            proxy.call_action_async(action, None, lambda p, r: p.call_action_finish(r))
        return True

    proxy.connect("subscription-lost", lambda _proxy, error: say("error", "subscription lost: " + error.message))
    proxy.add_notify("SystemUpdateID", GObject.TYPE_UINT, on_event, None)
    proxy.set_subscribed(True)
    GLib.timeout_add(1000, ask)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    proxy.set_subscribed(False)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Drives a media server with GUPnP's control point, a UPnP stack no one here wrote.

Usage: upnp_media_browse.py <UDN> <seconds>
Finds the root device "uuid:<UDN>" on loopback, reads its description, calls
ContentDirectory Browse (BrowseDirectChildren of "0"), parses the DIDL-Lite
answer with GUPnP-AV's parser and subscribes to the service's events. Prints:
  device <friendlyName>|<modelName>|<manufacturer>
  browse <NumberReturned> <TotalMatches> <UpdateID>
  object <id>|<parentID>|<title>|<upnp:class>     (one per DIDL object)
  event SystemUpdateID <value>
  done
or "error <text>". Ends after the event, or after <seconds>. Start it inside a
private network namespace.
"""
import os
import sys

# GIO's settings in memory: with the desktop settings store, GLib warns on
# stderr (which the tests read) when the user has no writable home.
os.environ["GSETTINGS_BACKEND"] = "memory"

import gi  # noqa: E402

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"


def say(*words):
    print(*words, flush=True)


def main():
    udn, seconds = sys.argv[1], float(sys.argv[2])
    loop = GLib.MainLoop()
    context = GUPnP.Context.new_full("lo", None, 0, GSSDP.UDAVersion.VERSION_1_0)
    control_point = GUPnP.ControlPoint.new(context, "uuid:" + udn)
    state = {"proxy": None, "parser": GUPnPAV.DIDLLiteParser.new()}

    def on_object(_parser, didl_object):
        say("object " + "|".join([didl_object.get_id() or "", didl_object.get_parent_id() or "",
                                  didl_object.get_title() or "", didl_object.get_upnp_class() or ""]))

    state["parser"].connect("object-available", on_object)

    def on_event(_proxy, variable, value, *_user_data):
        say("event", variable, value)
        say("done")
        loop.quit()

    def on_browsed(proxy, result):
        try:
            action = proxy.call_action_finish(result)
            ok, values = action.get_result_list(
                ["Result", "NumberReturned", "TotalMatches", "UpdateID"],
                [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT, GObject.TYPE_UINT])
        except GLib.Error as error:
            say("error browse", error.message)
            loop.quit()
            return
        if not ok:
            say("error browse result")
            loop.quit()
            return
        say("browse", values[1], values[2], values[3])
        try:
            state["parser"].parse_didl(values[0])
        except GLib.Error as error:
            say("error didl", error.message)
        proxy.connect("subscription-lost", lambda _proxy, error: say("error subscription", error.message))
        proxy.add_notify("SystemUpdateID", GObject.TYPE_UINT, on_event, None)
        proxy.set_subscribed(True)

    def on_device(_control_point, device):
        if state["proxy"] is not None:
            return
        say("device " + "|".join([device.get_friendly_name() or "", device.get_model_name() or "",
                                  device.get_manufacturer() or ""]))
        proxy = device.get_service(CONTENT_DIRECTORY)
        if proxy is None:
            say("error no ContentDirectory")
            loop.quit()
            return
        state["proxy"] = proxy
        names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
        values = []
        for gtype, value in [(GObject.TYPE_STRING, "0"), (GObject.TYPE_STRING, "BrowseDirectChildren"),
                             (GObject.TYPE_STRING, "*"), (GObject.TYPE_UINT, 0), (GObject.TYPE_UINT, 0),
                             (GObject.TYPE_STRING, "")]:
            holder = GObject.Value(gtype)
            holder.set_value(value)
            values.append(holder)
        action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
        proxy.call_action_async(action, None, on_browsed)

    control_point.connect("device-proxy-available", on_device)
    control_point.set_active(True)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()

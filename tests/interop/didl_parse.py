#!/usr/bin/python3
"""Reads a DIDL-Lite document with GUPnP-AV's parser, which no one here wrote.

Usage: didl_parse.py < answer.xml
Reads the DIDL-Lite text (a Browse or Search Result, unescaped) from standard
input and prints what the parser made of it, one line each:
  object <id>|<parentID>|<title>|<upnp:class>
  art <title>|<albumArtURI>|<dlna:profileID>
  res <title>|<last path segment of the URI>|<MIME type>|<DLNA.ORG_PN>|ci=<0 or 1>|op=<range bits>|
      size=<bytes or -1>|duration=<seconds or -1>|resolution=<width>x<height>      (on one line)
then "done", or "error <text>" when the parser refuses the document. Needs no
network.
"""
import os
import re
import sys

# GIO's settings in memory: with the desktop settings store, GLib warns on
# stderr (which the tests read) when the user has no writable home.
os.environ["GSETTINGS_BACKEND"] = "memory"

import gi  # noqa: E402

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GUPnPAV  # noqa: E402

# The album art element as the parser keeps it: its attribute is read from the
# object's own XML text, which the parser rebuilds from its tree.
ART_PROFILE = re.compile(r'<upnp:albumArtURI[^>]*\sdlna:profileID="([^"]*)"')


def say(*words):
    print(*words, flush=True)


def on_object(_parser, didl_object):
    title = didl_object.get_title() or ""
    say("object " + "|".join([didl_object.get_id() or "", didl_object.get_parent_id() or "", title,
                              didl_object.get_upnp_class() or ""]))
    art = didl_object.get_album_art()
    if art:
        profiles = ART_PROFILE.findall(didl_object.get_xml_string() or "")
        say("art " + "|".join([title, art, profiles[0] if profiles else ""]))
    for resource in didl_object.get_resources():
        info = resource.get_protocol_info()
        uri = resource.get_uri() or ""
        leaf = uri[uri.rfind("/") + 1:]
        say("res " + "|".join([
            title, leaf, info.get_mime_type() or "", info.get_dlna_profile() or "",
            "ci=%d" % int(info.get_dlna_conversion()), "op=%d" % int(info.get_dlna_operation()),
            "size=%d" % resource.get_size64(), "duration=%d" % resource.get_duration(),
            "resolution=%dx%d" % (resource.get_width(), resource.get_height())]))


def main():
    text = sys.stdin.read()
    parser = GUPnPAV.DIDLLiteParser.new()
    parser.connect("object-available", on_object)
    try:
        parser.parse_didl(text)
    except GLib.Error as error:
        say("error", error.message)
        return
    say("done")


if __name__ == "__main__":
    main()

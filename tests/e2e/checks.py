#!/usr/bin/python3
"""The end-to-end checks: runs third-party clients against the DLNA server
(started beside the sample main server by servers.sh) and judges what the
clients report.

Usage: checks.py browse|playback <lan interface> <work dir>

Each client prints a report, one fact a line, fields separated by tabs:
  device     <friendlyName> <deviceType> <UDN>
  container  <id> <parentID> <title> <upnp:class>
  item       <id> <parentID> <title> <upnp:class>
  res        <item id> <URL> <protocolInfo>
  browse-error <container id> <text>
  event      <variable> <value>          (value "?" where the client cannot read it)
  walked | done | error <text>

browse:   GUPnP, Net::UPnP and node (node-ssdp, upnp-device-client) discover the
          server, walk the whole tree and agree on it; GUPnP and node see an
          event at subscription and another on a change.
playback: from GUPnP's walk, a direct video, a converted video, a track and a
          photo are probed by ffprobe and played by VLC for their first
          seconds; byte ranges and a time seek are asked for.
Last, the sample main server is stopped (servers.sh stop) and the server
must end with status 0. Prints "PASS <check>" or "FAIL <check>: <why>" per check, then
"<n> passed, <n> failed". Exit status 1 when a check failed.
"""
import concurrent.futures
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENTS = os.path.join(HERE, "clients")
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CLIENT_SECONDS = 60

# The sample main server's library as the server shows it: title -> class.
SAMPLE_ITEMS = {
    "Harbour Lights (2019)": "object.item.videoItem.movie",
    "The Glass Current (2021)": "object.item.videoItem.movie",
    "Tidewater - S1 E1 - Low Tide": "object.item.videoItem",
    "Tidewater - S1 E2 - Slack Water": "object.item.videoItem",
    "Tidewater - S2 E1 - Spring Tide": "object.item.videoItem",
    "Harbour at Dawn": "object.item.imageItem.photo",
    "Lighthouse Study": "object.item.imageItem.photo",
    "Quay Colours": "object.item.imageItem.photo",
}
SAMPLE_TRACKS = ["Low Water", "High Water", "Fog Horn", "Mooring Lines"]
ROOT_CONTAINERS = ["Video", "Music", "Photos"]


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, problem):
        """problem: None (pass) or a text saying what is wrong."""
        if problem:
            self.failed += 1
            print("FAIL %s: %s" % (name, problem), flush=True)
        else:
            self.passed += 1
            print("PASS %s" % name, flush=True)


class Report:
    """One client's report, parsed."""

    def __init__(self, name, text, status):
        self.name = name
        self.text = text
        self.status = status
        self.devices, self.containers, self.items, self.res = [], [], [], []
        self.errors, self.events, self.marks = [], [], set()
        for line in text.splitlines():
            fields = line.split("\t")
            kind, rest = fields[0], fields[1:]
            if kind == "device":
                self.devices.append(rest)
            elif kind == "container":
                self.containers.append(tuple(rest))
            elif kind == "item":
                self.items.append(tuple(rest))
            elif kind == "res":
                self.res.append(tuple(rest))
            elif kind in ("browse-error", "error"):
                self.errors.append(" ".join(fields))
            elif kind == "event":
                self.events.append(tuple(rest))
            elif kind in ("walked", "done"):
                self.marks.add(kind)

    def objects(self, with_class=True):
        width = 4 if with_class else 3
        return {("container",) + c[:width] for c in self.containers} | {("item",) + i[:width] for i in self.items}

    def tail(self):
        return "\n".join(self.text.splitlines()[-15:])


def run_client(name, command, seconds=CLIENT_SECONDS):
    try:
        done = subprocess.run(command, cwd=HERE, capture_output=True, text=True, timeout=seconds + 30)
        text, status = done.stdout, done.returncode
        if done.stderr.strip():
            text += "".join("stderr\t%s\n" % line for line in done.stderr.splitlines()[-5:])
    except subprocess.TimeoutExpired as expired:
        text, status = (expired.stdout or b"").decode() if isinstance(expired.stdout, bytes) else (expired.stdout or ""), -1
        text += "error\tstill running after %d s\n" % (seconds + 30)
    return Report(name, text, status)


def clients(interface, events):
    """Runs the control points at once; returns their reports by name."""
    commands = {
        "gupnp": ["/usr/bin/python3", os.path.join(CLIENTS, "gupnp_client.py"), interface, str(CLIENT_SECONDS)]
        + (["--events"] if events else []),
        "netupnp": ["perl", os.path.join(CLIENTS, "netupnp_client.pl"), str(CLIENT_SECONDS)],
        "node": ["node", os.path.join(CLIENTS, "node_client.js"), str(CLIENT_SECONDS)]
        + (["--events"] if events else []),
    }
    with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
        futures = {name: pool.submit(run_client, name, command) for name, command in commands.items()}
        return {name: future.result() for name, future in futures.items()}


def discovery_problem(report):
    if not report.devices:
        return "found no media server: " + report.tail()
    _, device_type, udn = (report.devices[0] + ["", "", ""])[:3]
    if device_type != MEDIA_SERVER:
        return "device type %r" % device_type
    if not udn.startswith("uuid:"):
        return "UDN %r" % udn
    return None


def walk_problem(report, with_class=True):
    if "walked" not in report.marks:
        return "the walk did not finish: " + report.tail()
    if report.errors:
        return "; ".join(report.errors[:5])
    roots = [c[2] for c in report.containers if c[1] == "0"]
    if sorted(roots) != sorted(ROOT_CONTAINERS):
        return "root containers %s" % roots
    titles = {}
    for item in report.items:
        titles.setdefault(item[2], set()).add(item[3] if with_class else "")
    for title, upnp_class in SAMPLE_ITEMS.items():
        if title not in titles:
            return "no item %r in the tree" % title
        if with_class and upnp_class not in titles[title]:
            return "item %r of class %s" % (title, titles[title])
    for track in SAMPLE_TRACKS:
        if not any(track in title for title in titles):
            return "no track %r in the tree" % track
    return None


def event_problem(report):
    if "done" not in report.marks:
        return "no change event seen: %s" % (report.events or report.tail())
    if len(report.events) < 2:
        return "events %s" % report.events
    first, last = report.events[0][1], report.events[-1][1]
    if last != "?" and last == first:
        return "the change event kept the value %s" % first
    return None


def browse_suite(results, interface):
    reports = clients(interface, events=True)
    reference = reports["gupnp"]
    for name, report in reports.items():
        results.check("%s discovers the server" % name, discovery_problem(report))
        # Net::UPnP's content lists carry no class.
        with_class = name != "netupnp"
        results.check("%s walks the whole tree" % name, walk_problem(report, with_class))
        if name != "gupnp" and report.devices and reference.devices:
            problem = None
            if report.devices[0][2] != reference.devices[0][2]:
                problem = "UDN %s, GUPnP found %s" % (report.devices[0][2], reference.devices[0][2])
            else:
                mine, theirs = report.objects(with_class), reference.objects(with_class)
                if mine != theirs:
                    problem = "only here: %s; only in GUPnP's: %s" % (sorted(mine - theirs)[:3],
                                                                      sorted(theirs - mine)[:3])
            results.check("%s sees the same tree as GUPnP" % name, problem)
    for name in ("gupnp", "node"):
        results.check("%s gets the initial event and a change event" % name, event_problem(reports[name]))


# --- playback ---

def protocol_fields(info):
    parts = info.split(":", 3)
    flags = dict(p.split("=", 1) for p in parts[3].split(";") if "=" in p) if len(parts) == 4 else {}
    return parts[2] if len(parts) > 2 else "", flags


def pick_resources(report):
    """The first direct video, converted video, direct track and original photo."""
    classes = {item[0]: item[3] for item in report.items}
    picked = {}
    for item_id, url, info in report.res:
        mime, flags = protocol_fields(info)
        converted = flags.get("DLNA.ORG_CI") == "1"
        upnp_class = classes.get(item_id, "")
        kind = None
        if upnp_class.startswith("object.item.videoItem"):
            kind = "converted video" if converted and mime == "video/mpeg" else None if converted else "direct video"
        elif upnp_class.startswith("object.item.audioItem") and not converted:
            kind = "track"
        elif upnp_class.startswith("object.item.imageItem") and not converted:
            kind = "photo"
        if kind and kind not in picked:
            picked[kind] = url
    return picked


def ffprobe(url, *options, seconds=60):
    command = ["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", *options, url]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        return None, "ffprobe still running after %d s" % seconds
    if done.returncode != 0 or done.stderr.strip():
        return None, "ffprobe: %s" % (done.stderr.strip()[-400:] or "status %d" % done.returncode)
    return json.loads(done.stdout), None


def codecs(probe, codec_type):
    return [s.get("codec_name") for s in probe.get("streams", []) if s.get("codec_type") == codec_type]


def probe_problem(kind, url):
    if kind == "converted video":
        probe, error = ffprobe(url, "-show_packets", "-read_intervals", "%+3")
    else:
        probe, error = ffprobe(url)
    if error:
        return error
    format_name = probe.get("format", {}).get("format_name", "")
    duration = float(probe.get("format", {}).get("duration", 0) or 0)
    video, audio = codecs(probe, "video"), codecs(probe, "audio")
    if kind == "direct video":
        if "mp4" not in format_name or video != ["h264"] or audio != ["aac"] or not 4 <= duration <= 6:
            return "format %s, video %s, audio %s, %.1f s" % (format_name, video, audio, duration)
    elif kind == "converted video":
        if format_name != "mpegts" or not video or not audio:
            return "format %s, video %s, audio %s" % (format_name, video, audio)
        streams = {s["index"]: s["codec_type"] for s in probe["streams"]}
        kinds = {streams.get(p["stream_index"]) for p in probe.get("packets", [])}
        if not {"video", "audio"} <= kinds:
            return "packets of the first seconds: %s" % sorted(k or "?" for k in kinds)
    elif kind == "track":
        if format_name != "mp3" or audio != ["mp3"] or not 4 <= duration <= 6:
            return "format %s, audio %s, %.1f s" % (format_name, audio, duration)
    elif kind == "photo":
        stream = next((s for s in probe.get("streams", []) if s.get("codec_type") == "video"), {})
        if stream.get("codec_name") != "mjpeg" or not stream.get("width") or not stream.get("height"):
            return "streams %s" % [(s.get("codec_name"), s.get("width"), s.get("height"))
                                   for s in probe.get("streams", [])]
    return None


def vlc_user_home():
    """VLC refuses to run as root: it plays as "nobody" with a home of its own."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return None
    probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"])
    if probe.returncode != 0:
        return None
    home = tempfile.mkdtemp(prefix="tms-e2e-vlc-")
    shutil.chown(home, "nobody")
    return home


def vlc_problem(kind, url, home):
    command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
               "env", "HOME=" + home, "cvlc", "-vv", "-I", "dummy", "--no-dbus", "--no-media-library",
               "--vout", "dummy", "--aout", "dummy", "--no-video-title-show", "--play-and-exit",
               "--stop-time", "2", url]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "VLC still playing after 60 s"
    log = done.stdout + done.stderr
    wanted = ["successfully opened"]
    if kind in ("direct video", "converted video"):
        wanted += ['using video decoder module', 'using audio decoder module', "Received first picture"]
    elif kind == "track":
        wanted += ['using audio decoder module']
    else:
        wanted += ["Received first picture"]
    missing = [w for w in wanted if w not in log]
    input_errors = [line for line in log.splitlines() if "main input error" in line or "access stream error" in line]
    if missing or input_errors:
        return "VLC reported no %s; %s" % (missing, input_errors[:3])
    return None


def fetch(url, headers=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""), headers=headers or {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def range_problems(url):
    """Byte ranges of a direct video against its whole body, as a table."""
    status, headers, whole = fetch(url)
    if status != 200 or not whole:
        return [("whole file", "status %d, %d bytes" % (status, len(whole)))]
    size = len(whole)
    if headers.get("content-length") not in (None, str(size)):
        return [("whole file", "Content-Length %s for %d bytes" % (headers.get("content-length"), size))]
    cases = [
        ("bytes=0-99", 206, "bytes 0-99/%d" % size, whole[:100]),
        ("bytes=1000-", 206, "bytes 1000-%d/%d" % (size - 1, size), whole[1000:]),
        ("bytes=-500", 206, "bytes %d-%d/%d" % (size - 500, size - 1, size), whole[-500:]),
        ("bytes=%d-" % size, 416, None, None),
    ]
    problems = []
    for asked, want_status, want_range, want_body in cases:
        status, headers, body = fetch(url, {"Range": asked})
        problem = None
        if status != want_status:
            problem = "status %d" % status
        elif want_range and headers.get("content-range") != want_range:
            problem = "Content-Range %r" % headers.get("content-range")
        elif want_body is not None and body != want_body:
            problem = "%d bytes, not the file's" % len(body)
        problems.append((asked, problem))
    return problems


def time_seek_problem(url):
    header = "TimeSeekRange.dlna.org"
    status, headers, body = fetch(url, {header: "npt=2.000-"})
    if status not in (200, 206) or header.lower() not in headers or not body:
        return "status %d, %s %r, %d bytes" % (status, header, headers.get(header.lower()), len(body))
    full, error = ffprobe(url, "-show_packets")
    if error:
        return error
    # The stream from 2 s, as received above: probed from a file, without a
    # third conversion.
    with tempfile.NamedTemporaryFile(suffix=".ts") as received:
        received.write(body)
        received.flush()
        seeked, error = ffprobe(received.name, "-show_packets")
    if error:
        return "from 2 s: " + error

    def video_packets(probe):
        index = {s["index"] for s in probe.get("streams", []) if s.get("codec_type") == "video"}
        return sum(1 for p in probe.get("packets", []) if p.get("stream_index") in index)

    whole, rest = video_packets(full), video_packets(seeked)
    # From 2 s into a 5 s clip: about three fifths of the frames.
    if not 0 < rest < whole * 0.8:
        return "video packets: %d from the start, %d from 2 s" % (whole, rest)
    return None


def playback_suite(results, interface, work):
    report = run_client("gupnp", ["/usr/bin/python3", os.path.join(CLIENTS, "gupnp_client.py"), interface,
                                  str(CLIENT_SECONDS)])
    results.check("gupnp walks the whole tree", walk_problem(report))
    picked = pick_resources(report)
    kinds = ["direct video", "converted video", "track", "photo"]
    for kind in kinds:
        results.check("the tree offers a %s" % kind, None if kind in picked else "none among %d resources"
                      % len(report.res))
    for kind in kinds:
        if kind in picked:
            results.check("ffprobe probes the %s (%s)" % (kind, picked[kind]), probe_problem(kind, picked[kind]))
    home = vlc_user_home()
    for kind in kinds:
        if kind not in picked:
            continue
        name = "VLC plays the first seconds of the %s" % kind
        if home is None:
            print("SKIP %s: VLC refuses root and no ordinary user can be switched to here" % name, flush=True)
            continue
        results.check(name, vlc_problem(kind, picked[kind], home))
    if home:
        shutil.rmtree(home, ignore_errors=True)
    if "direct video" in picked:
        for asked, problem in range_problems(picked["direct video"]):
            results.check("Range %s of the direct video" % asked, problem)
    if "converted video" in picked:
        results.check("TimeSeekRange npt=2.000- of the converted video", time_seek_problem(picked["converted video"]))


def stop_problem(work):
    """The run command's stop: the sample's SIGINT releases the semaphore."""
    done = subprocess.run(["bash", os.path.join(HERE, "servers.sh"), "stop", work], capture_output=True, text=True)
    statuses = dict(line.split(" ", 1) for line in done.stdout.splitlines() if " " in line)
    if statuses.get("server-status") != "0" or statuses.get("sample-status") != "0":
        output = ""
        for name in ("server.out", "sample.out"):
            try:
                with open(os.path.join(work, name), errors="replace") as text:
                    output += "\n--- %s (end):\n%s" % (name, "".join(text.readlines()[-20:]))
            except OSError:
                pass
        return "server status %s, sample status %s %s%s" % (statuses.get("server-status"),
                                                            statuses.get("sample-status"), done.stderr.strip(), output)
    return None


def main():
    suite, interface, work = sys.argv[1], sys.argv[2], sys.argv[3]
    if suite not in ("browse", "playback"):
        sys.exit("checks: unknown suite %r" % suite)
    results = Results()
    try:
        if suite == "browse":
            browse_suite(results, interface)
        else:
            playback_suite(results, interface, work)
    finally:
        results.check("the server stops with status 0 when the sample main server stops", stop_problem(work))
    print("%d passed, %d failed" % (results.passed, results.failed), flush=True)
    sys.exit(1 if results.failed else 0)


if __name__ == "__main__":
    main()

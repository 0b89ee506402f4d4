#!/usr/bin/env python3
"""The run command (scripts/run.sh) end to end, against programs already built.

Runs the real script with TMS_RUN_PREBUILT=1 in a temporary home: it starts the
sample main server (a placeholder library, made at once), then the DLNA server. Checks that the
server answers its device description and a Browse of "0" with the Video, Music
and Photos containers, then sends SIGINT to the script's process group as a
terminal's Ctrl-C does and checks that the script ends with status 0 and that
the server logged its stop.

Usage: run_command_test.py BUILD_DIR
It must run inside a private network namespace (tests/support/netns-run.sh):
the server binds the fixed ports 1900 and 32469 and the sample 32400. It makes a
private mount namespace of its own with an empty /dev/shm, so the named stop
semaphore, which the script's programs use under its fixed name, is this test's
alone.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ElementTree

REPOSITORY = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = "http://127.0.0.1:32469"
START_LIMIT = 60  # seconds: a sanitizer build starting on 2 busy cores
STOP_LIMIT = 30

UPNP_DEVICE = "{urn:schemas-upnp-org:device-1-0}"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"

BROWSE = """<?xml version="1.0" encoding="utf-8"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
<s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">
<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>
<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>
</u:Browse></s:Body></s:Envelope>"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def in_private_shm():
    """Re-runs this script in a mount namespace of its own with an empty /dev/shm."""
    if os.environ.get("TMS_RUN_TEST_PRIVATE_SHM") == "1":
        return
    os.environ["TMS_RUN_TEST_PRIVATE_SHM"] = "1"
    command = ["unshare", "--mount", "--", "sh", "-c", 'mount -t tmpfs tmpfs /dev/shm && exec "$@"', "sh",
               sys.executable] + sys.argv
    os.execvp("unshare", command)


def descendants(root):
    """The process ids below `root`, read from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    found, pending = [], [root]
    while pending:
        for child in parents.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def fetch(url, body=None, headers=None, timeout=10):
    request = urllib.request.Request(url, data=body, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.status, response.read().decode("utf-8")


def wait_for_description(script, output):
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        check(script.poll() is None, f"run.sh ended early with {script.returncode}:\n{output()}")
        try:
            return fetch(SERVER + "/description.xml", timeout=2)
        except OSError:
            time.sleep(0.25)
    raise Failure(f"no description within {START_LIMIT} s:\n{output()}")


def content_directory_control(description):
    root = ElementTree.fromstring(description)
    for service in root.iter(UPNP_DEVICE + "service"):
        if service.findtext(UPNP_DEVICE + "serviceType", "").startswith(
                "urn:schemas-upnp-org:service:ContentDirectory:"):
            return service.findtext(UPNP_DEVICE + "controlURL")
    raise Failure("the description lists no ContentDirectory:\n" + description)


def browse_root(control):
    url = control if control.startswith("http") else SERVER + "/" + control.lstrip("/")
    status, answer = fetch(url, BROWSE.encode("utf-8"), {
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    check(status == 200, f"Browse answered {status}")
    result = ElementTree.fromstring(answer).find(".//Result")
    check(result is not None and result.text, "Browse gave no Result:\n" + answer)
    didl = ElementTree.fromstring(result.text)
    return [container.findtext(DC + "title") for container in didl.iter(DIDL + "container")]


def run(build_dir, home):
    log_lines = []
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("TARN_") and key not in ("XDG_DATA_HOME", "TMS_IN_NETNS")}
    environment.update(HOME=home, TMPDIR=home, TMS_RUN_PREBUILT="1", TMS_RUN_BUILD_DIR=build_dir,
                       TMS_RUN_SAMPLE_ARGS="--placeholder-media --quiet")
    output_path = os.path.join(home, "run-output.txt")
    with open(output_path, "wb") as output_file:
        # A session of its own: the script's process group gets the Ctrl-C, not the test.
        script = subprocess.Popen(["bash", os.path.join(REPOSITORY, "scripts", "run.sh")], env=environment,
                                  stdin=subprocess.DEVNULL, stdout=output_file, stderr=subprocess.STDOUT,
                                  start_new_session=True)

    def output():
        with open(output_path, errors="replace") as text:
            return text.read()

    try:
        status, description = wait_for_description(script, output)
        check(status == 200, f"description answered {status}")
        check("<friendlyName>Tarn Media Server: " in description, "no friendly name:\n" + description)
        titles = browse_root(content_directory_control(description))
        check(titles == ["Video", "Music", "Photos"], f"Browse of \"0\" listed {titles}")

        os.killpg(script.pid, signal.SIGINT)
        try:
            code = script.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"run.sh still runs {STOP_LIMIT} s after Ctrl-C:\n{output()}")
        text = output()
        check(code == 0, f"run.sh ended with {code} after Ctrl-C:\n{text}")
        check("run: the DLNA server ended with status 0" in text, "the server's status is not 0:\n" + text)
        named = re.search(r'its log is in "([^"]+)"', text)
        check(named is not None, "run.sh did not say where the log is:\n" + text)
        log_path = os.path.join(named.group(1), "Tarn DLNA Server.log")
        check(os.path.isfile(log_path), f"no log at {log_path}")
        with open(log_path, errors="replace") as log:
            log_lines = log.read()
        check("Stopped UPNP server" in log_lines, "the log does not end with the stop:\n" + log_lines[-3000:])
    finally:
        # Whatever failed, nothing started here outlives the test.
        for pid in descendants(script.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run_command_test.py BUILD_DIR")
    in_private_shm()
    build_dir = os.path.realpath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="tms-run-command-")
    started = time.monotonic()
    try:
        run(build_dir, home)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"run command: description, Browse of \"0\" and Ctrl-C stop in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The user walk: scripts/run's demo, walked as a person walks it, on the X server of
with_xvfb.sh, in a temporary HOME and run folder.

usage: walk.py SOURCE_DIR OUT_DIR WALK_CLIENT

scripts/run starts the demo peers and, as its client, a stand-in program folder whose
tessmarn runs WALK_CLIENT twice on the same run folder and server: "first" (sign in, one
camera, 16 windows, the layouts, single-window mode, full screen, a snapshot and a 5 s
recording, the connection forms saved unchanged, quit) and "again" (one sign-in, the tree
and a live picture at the first click, then quit while a recording runs). The client prints
its own checks; here are checked the files it made (ffprobe: the one recording at the quit
whole once the program has ended) and that both runs ended well. Screenshots of failed picture
checks are kept in OUT_DIR/walk-artifacts.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SRC, OUT, CLIENT = sys.argv[1:4]
RUN = os.path.join(SRC, "scripts", "run")
# The whole walk, peers and both client runs; far above what it takes on a loaded machine.
DEADLINE = 720

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


# The stand-in for the program folder: its tessmarn is the walk, then the same client again.
WRAPPER = """#!/bin/sh
# Ended by scripts/run: the client running now ends with it.
child=""
trap '[ -n "$child" ] && kill -TERM "$child"; exit 143' TERM INT
"$WALK_CLIENT" first "$WALK_USER" "$WALK_PASSWORD" &
child=$!
wait "$child"
first=$?
echo "WALK-EXIT first $first"
"$WALK_CLIENT" again "$WALK_USER" "$WALK_PASSWORD" &
child=$!
wait "$child"
again=$?
echo "WALK-EXIT again $again"
[ "$first" = 0 ] && [ "$again" = 0 ]
"""


def ffprobe(path, *entries):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames"] + list(entries) + ["-of", "json", path],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return None, r.stderr.strip()
    return json.loads(r.stdout), ""


def check_snapshot(path):
    info, err = ffprobe(path, "-show_entries", "stream=codec_name,width,height")
    stream = (info or {}).get("streams", [{}])[0]
    check(info is not None and stream.get("codec_name") == "mjpeg" and
          (stream.get("width"), stream.get("height")) == (320, 240),
          "snapshot %s is a 320x240 JPEG (%s)" % (os.path.basename(path), stream or err))


def check_recording(path, clicked_seconds, at_quit=False):
    info, err = ffprobe(path, "-show_entries", "format=duration:stream=codec_name,nb_read_frames")
    if not check(info is not None, "recording %s opens (%s)" % (os.path.basename(path), err)):
        return
    duration = float(info.get("format", {}).get("duration", 0))
    frames = int((info.get("streams") or [{}])[0].get("nb_read_frames", 0) or 0)
    # Playable: every frame decodes without a complaint.
    decode = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True,
                            text=True, timeout=120)
    check(decode.returncode == 0 and not decode.stderr.strip() and frames > 0,
          "recording decodes: %d frames (%s)" % (frames, decode.stderr.strip()[:200]))
    if at_quit:
        # Running when the program quit: at least what was recorded before the quit began.
        check(duration >= clicked_seconds - 1.5,
              "recording at quit lasts %.2f s, %.2f s recorded before the quit" % (duration, clicked_seconds))
        return
    # As long as it was recorded: from the first key frame after the first click (the demo
    # sends one a second) to the second click, 5 s apart; within a second of that, and a
    # little slack for the machine's load.
    check(clicked_seconds - 1.5 <= duration <= clicked_seconds + 0.5,
          "recording lasts %.2f s for %.2f s between the clicks (a key frame's wait less at most)" %
          (duration, clicked_seconds))


def main():
    tmp = tempfile.mkdtemp(prefix="walk.")
    artifacts = os.path.join(OUT, "walk-artifacts")
    shutil.rmtree(artifacts, ignore_errors=True)
    try:
        home = os.path.join(tmp, "home")
        run_dir = os.path.join(tmp, "run")
        program = os.path.join(tmp, "program", "app")
        os.makedirs(home)
        os.makedirs(program)
        tessmarn = os.path.join(program, "tessmarn")
        with open(tessmarn, "w") as f:
            f.write(WRAPPER)
        os.chmod(tessmarn, 0o755)

        account = subprocess.run(["python3", os.path.join(SRC, "peers", "demo", "demo_tree.py"), "account",
                                  os.path.join(SRC, "peers", "demo", "tree.json")],
                                 capture_output=True, text=True, check=True).stdout.split()
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        # No desktop keyring is reached: Keep Password stays off, the password is typed.
        env.update(HOME=home, TBX_RUN_BUILD_DIR=os.path.dirname(program), TBX_RUN_DIR=run_dir,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/tbx-no-bus",
                   WALK_CLIENT=CLIENT, WALK_USER=account[0], WALK_PASSWORD=account[1],
                   WALK_ARTIFACTS=artifacts)

        proc = subprocess.Popen([RUN], cwd=SRC, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        lines = []
        buf = b""
        started = time.monotonic()
        end = started + DEADLINE
        # Every line until scripts/run closes its output, or the deadline.
        while time.monotonic() < end:
            r, _, _ = select.select([proc.stdout], [], [], 1.0)
            if not r:
                continue
            data = os.read(proc.stdout.fileno(), 65536)
            if not data:
                break
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                print("  | " + text, flush=True)
                lines.append(text)
        try:
            proc.wait(timeout=max(1.0, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            check(False, "the walk ends within %d s" % DEADLINE)
            # scripts/run ends what it started on TERM.
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        status = proc.returncode
        print("the walk took %.0f s" % (time.monotonic() - started), flush=True)

        failed = [l for l in lines if l.startswith("FAIL ")]
        exits = dict(re.match(r"WALK-EXIT (\w+) (\d+)", l).groups() for l in lines if l.startswith("WALK-EXIT "))
        check(exits.get("first") == "0", "the walk ran and ended well (status %s)" % exits.get("first"))
        check(exits.get("again") == "0", "the client started again ran and ended well (status %s)" %
              exits.get("again"))
        check(status == 0, "scripts/run ended with the client's status 0 (%s)" % status)
        for l in failed:
            failures.append(l[5:])
        failed_before = bool(failures)

        if failed_before:
            # The peers' side of what failed.
            os.makedirs(artifacts, exist_ok=True)
            for log in ("dvr.log", "ipcam.log", "platform.log", "transfer.log"):
                path = os.path.join(run_dir, "peers", log)
                if os.path.exists(path):
                    shutil.copy(path, artifacts)

        # "WALK-FILE <kind> <seconds> <path>" (paths hold blanks: the channel's name).
        files = [l.split(" ", 3)[1:] for l in lines if l.startswith("WALK-FILE ")]
        snapshots = [f[2] for f in files if f[0] == "snapshot"]
        recordings = [(f[2], float(f[1])) for f in files if f[0] == "recording"]
        if check(len(snapshots) == 1, "a snapshot was taken"):
            check_snapshot(snapshots[0])
        if check(len(recordings) == 1, "a recording was made"):
            check_recording(*recordings[0])
        # The program waits for the recording's stop before it ends: the file is whole.
        at_quit = [(f[2], float(f[1])) for f in files if f[0] == "recording-at-quit"]
        if check(len(at_quit) == 1, "a recording ran when the client quit"):
            check_recording(*at_quit[0], at_quit=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed:" % len(failures))
        for f in failures:
            print("  " + f)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The demo's simulated camera behaves like a camera: peers/hzxm_device.py as scripts/run starts
it (--real-time --loop), watched by a client of its own wire format written here.

usage: demo_device_check.py SOURCE_DIR WORK_DIR

A one-second clip (25 frames at 25 frames a second, ffmpeg) is watched for four seconds.
Checked: the frames come at the clip's own rate (the mean rate, and the median gap between
two frames, so that bursts followed by waits fail), the stream goes on past the clip's end
with the frame numbers of the heads still counting, and what came is the clip again and again
(ffmpeg decodes the received stream without an error, picture for picture the clip's, by
framemd5). Then the watch stops and the device says so.
"""

import hashlib
import json
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

SRC, WORK = sys.argv[1:3]
FPS = 25
FRAMES = 25
WATCH_S = 4.0
PASSWORD = "pw-3141"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def fold(password):
    """The device's 8-character digest of a password (its login's own form)."""
    d = hashlib.md5(password.encode("utf-8")).digest()
    out = ""
    for i in range(8):
        v = (d[2 * i] + d[2 * i + 1]) % 62
        out += chr((ord("0") + v) if v <= 9 else (ord("A") + v - 10) if v <= 35 else (ord("a") + v - 36))
    return out


def packet(msg_id, session, obj):
    body = json.dumps(obj).encode("utf-8")
    return struct.pack("<BBHIIBBHI", 0xFF, 1, 0, session, 0, 0, 0, msg_id, len(body)) + body


def read_packet(sock, buf):
    """(msg id, body) of the next packet, its bytes taken from the bytearray buf (which keeps
    what is read beyond); None at the end of the connection. A socket timeout leaves buf whole."""
    while True:
        if len(buf) >= 20:
            blen = struct.unpack_from("<I", buf, 16)[0]
            if len(buf) >= 20 + blen:
                msg, body = struct.unpack_from("<H", buf, 14)[0], bytes(buf[20:20 + blen])
                del buf[:20 + blen]
                return msg, body
        data = sock.recv(65536)
        if not data:
            return None
        buf += data


def answer(sock, want):
    buf = bytearray()
    while True:
        got = read_packet(sock, buf)
        if got is None:
            return None
        msg, body = got
        if msg == want:
            return json.loads(body.decode("utf-8"))


def frames_of(stream, pos):
    """Whole frames from stream[pos:]: ([(kind, head fields, payload)], next pos)."""
    out = []
    while pos + 8 <= len(stream):
        if stream[pos:pos + 3] != b"\x00\x00\x01":
            raise ValueError("no frame start at %d" % pos)
        kind = stream[pos + 3]
        if kind == 0xFC:
            if pos + 16 > len(stream):
                break
            codec, rate, _, _, number, length = struct.unpack_from("<BBBBII", stream, pos + 4)
            head, fields = 16, (rate & 0x1F, number)
        elif kind == 0xFD:
            length = struct.unpack_from("<I", stream, pos + 4)[0]
            head, fields = 8, None
        elif kind == 0xFA:
            length = struct.unpack_from("<H", stream, pos + 6)[0]
            head, fields = 8, None
        else:
            raise ValueError("frame type %#x" % kind)
        if pos + head + length > len(stream):
            break
        out.append((kind, fields, stream[pos + head:pos + head + length]))
        pos += head + length
    return out, pos


def main():
    clip = os.path.join(WORK, "demo_device_clip.h264")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=%d" % FPS,
                    "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "5", "-bf", "0",
                    "-f", "h264", clip], check=True)
    device = subprocess.Popen([sys.executable, "-u", os.path.join(SRC, "peers", "hzxm_device.py"), "--video1", clip,
                               "--width", "160", "--height", "120", "--real-time", "--loop"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    lines = []
    try:
        port = int(device.stdout.readline().split()[1])
        threading.Thread(target=lambda: [lines.append(l.strip()) for l in device.stdout], daemon=True).start()
        cmd = socket.create_connection(("127.0.0.1", port), timeout=20)
        cmd.sendall(packet(1000, 0, {"EncryptType": "MD5", "LoginType": "DVRIP-Web", "PassWord": fold(PASSWORD),
                                     "UserName": "admin"}))
        login = answer(cmd, 1001)
        check(login is not None and login.get("Ret") == 100, "the device logs the client in (%s)" % login)
        session = int(login["SessionID"], 16)
        sid = login["SessionID"]
        media = socket.create_connection(("127.0.0.1", port), timeout=20)
        monitor = {"Channel": 1, "CombinMode": "NONE", "StreamType": "Main", "TransMode": "TCP"}
        media.sendall(packet(1413, session, {"Name": "OPMonitor", "SessionID": sid,
                                             "OPMonitor": {"Action": "Claim", "Parameter": monitor}}))
        check((answer(media, 1414) or {}).get("Ret") == 100, "the media connection is claimed")
        cmd.sendall(packet(1410, session, {"Name": "OPMonitor", "SessionID": sid,
                                           "OPMonitor": {"Action": "Start", "Parameter": monitor}}))

        stream = b""
        pos = 0
        video = []  # (arrival time, fields, payload)
        buf = bytearray()
        end = None
        give_up = time.monotonic() + 30
        media.settimeout(0.5)
        while time.monotonic() < (end if end is not None else give_up):
            try:
                got = read_packet(media, buf)
            except socket.timeout:
                continue  # a stream that stopped: the watch ends on time
            if got is None:
                break
            msg, body = got
            if msg != 1412:
                continue
            stream += body
            now = time.monotonic()
            frames, pos = frames_of(stream, pos)
            for kind, fields, payload in frames:
                if kind in (0xFC, 0xFD):
                    video.append((now, fields, payload))
                    if end is None:
                        end = now + WATCH_S
        cmd.sendall(packet(1410, session, {"Name": "OPMonitor", "SessionID": sid,
                                           "OPMonitor": {"Action": "Stop", "Parameter": monitor}}))
        answer(cmd, 1411)

        n = len(video)
        span = video[-1][0] - video[0][0] if n > 1 else 0
        rate = (n - 1) / span if span > 0 else 0
        check(abs(rate - FPS) <= FPS * 0.15, "frames come at the clip's rate: %.1f a second over %.2f s" % (rate, span))
        gaps = [b[0] - a[0] for a, b in zip(video, video[1:])]
        median = statistics.median(gaps) if gaps else 0
        check(0.030 <= median <= 0.050, "one frame every 40 ms (median gap %.1f ms)" % (median * 1000))
        check(n >= 3 * FRAMES, "the stream goes on past the clip's end: %d frames of a %d-frame clip" % (n, FRAMES))
        keys = [f for _, f, _ in video if f is not None]
        check(all(rate_field == FPS for rate_field, _ in keys), "the key frames' heads carry %d frames a second" % FPS)
        numbers = [number for _, number in keys]
        check(len(numbers) > 2 and all(b > a for a, b in zip(numbers, numbers[1:])),
              "the heads' frame numbers go on counting across the loop (%s...)" % numbers[:8])
        loops = [l for l in lines if l.startswith("LOOP ch=1 ")]
        check(len(loops) >= 2, "the device says it starts the clip over (%s)" % loops[:3])

        received = os.path.join(WORK, "demo_device_received.h264")
        with open(received, "wb") as f:
            for _, _, payload in video:
                f.write(payload)
        r = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", received, "-f", "null", "-"],
                           capture_output=True, text=True)
        check(r.returncode == 0 and r.stderr == "", "ffmpeg decodes the received stream (%r)" % r.stderr[:200])

        def md5s(path):
            out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"], capture_output=True,
                                 text=True).stdout
            return [l.rsplit(",", 1)[1].strip() for l in out.splitlines() if l and not l.startswith("#")]

        got, src = md5s(received), md5s(clip)
        check(len(src) == FRAMES and len(got) == n and all(m == src[i % FRAMES] for i, m in enumerate(got)),
              "the received pictures are the clip's, again and again (%d of %d)" % (len(got), n))
        deadline = time.monotonic() + 10
        while not any(l.startswith("STOP ch=1") for l in lines) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(any(l.startswith("STOP ch=1") for l in lines), "the device stops the stream when asked")
    finally:
        device.terminate()
        device.wait(timeout=10)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

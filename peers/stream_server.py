#!/usr/bin/env python3
"""Simulated stream server for the stream-server (NSPB) camera, for tests and local runs.

A second, independent reading of the wire format: it imports no project code.

Wire format: TCP, every packet a 40-byte head (all fields little-endian) and a body:
  0 magic 0xFFFFFFFF | 4 total length | 8 reserved | 12 flags (16 bit) | 14 reserved (16 bit) |
  16 version 0x0100 (16 bit) | 18 direction 0 request / 1 response (16 bit) | 20 function id |
  24 transaction id | 28 extra id | 32 result | 36 body length
Answers carry the request's function, transaction and extra ids; pushes go out as requests
with transaction id 0. A request whose first word is not the connection's session id (the
connect's answer gives it) is answered with result 6 and reported "BADSESSION <func> <id>".

What it serves (body offsets; every body after the connect one starts with the session):
  1        heartbeat: echoed as a response.
  0x40001  connect (1064: char[32] device id, vendor id at 32, char[1024] connection string
           at 36): answered with the body and the session id at 1060, result "connect_result"
           (0 by default); "connect_short" cuts the answer to 1000 bytes.
  0x40005  live view (4 stream, 8 media kind 0 both / 1 video / 2 audio): frames of --h264
           and 320-byte pieces of --alaw pushed as 0x40102 at --fps (key frame first),
           looping, until 0x40007 stops it or the connection goes. With "early" set, that
           many first frames (and their audio) are pushed whole before the answer and the
           stream goes on after them; with "play_result" set, the play is answered with that
           result and nothing is pushed (0x4000C alike).
  0x40006  talk start (codec at 140, bits 144, rate 148): talk id at 164.
  0x40007  stop (4 live view, 8 talk, 16 talk id).
  0x40008  PTZ (4 command, 8/12/16 parameters).   0x40009 / 0x4000A recording on / off.
  0x4000B  record search: count at 32 and count 172-byte entries at 36 ("recordings" files
           "/rec/file<i>.h264" from 2024-03-05 10:00:00 on, 100 s apart).
  0x4000C  play a file (char[128] name at 4, kind at 132): playback id at 136; the clip is
           pushed as for live view.   0x4000D stop playback; 0x4000E control (8 code, 12 value).
  0x4000F  alarm subscription (4: 1 on / 0 off).   0x40010 media control (4 on, 8 kind 0
           video / 1 audio): with "early" set, switching a kind on pushes that many of its
           first frames whole before the answer.
  0x40011  download start (char[128] name at 4): download id at 132. The file is the clip as
           records {0, length, 0, percent, 0, 60-byte frame head, data}, with 12-byte
           percent-only records between frames.
  0x40012  download stop.   0x40013 fetch (8 most bytes wanted): answer 16 zero bytes, the
           stream position at 16, then the next piece of the stream, cut at a random point.
  0x40014  password change (char[32] user, old, new at 4, 36, 68).
  0x40102  talk audio from the client (4 talk id, 8 frame head, 68 length, 72 data).
Events on stdout, one line each: "CONNECT <dev id> <vendor>", "REQ <func>", "LIVE <stream>
<kind>", "STOP <live> <talk> <talk id>", "TALKSTART <codec> <bits> <rate>", "TALK <talk id>
<timestamp> <codec> <bits> <rate> <channels> <n> <hex>", "PTZ <cmd> <p1> <p2> <p3>", "RECORD
<on>", "ALARMSUB <on>", "MEDIACTL <on> <kind>", "SEARCH <mask>", "PLAYFILE <name> <kind>",
"PLAYCTL <id> <code> <value>", "DOWNSTART <name>", "FETCH <id> <n>", "DOWNSTOP <id>", "PWD
<user> <old> <new>", "CLOSED".

Commands (one JSON line on stdin each, answered "OK"):
  set     connect_result, connect_short, silent (answer nothing), push ("normal", "short":
          media bodies of 40 bytes, "garbage": 0x40101/0x40102 packets with random bodies),
          down_break ("short": a record length of 5, "long": one above 16 MiB, "" none),
          fps, recordings, down_full, search_extra (added to the search count written),
          early, play_result
  close   drops every client connection
  alarm   kind, text: an 0x40101 push to every subscribed connection
  burst   video, audio, whole: that many frames pushed at once to every playing
          connection (whole: as normal pushes whatever "push" says)
  frames  the number of video frames of the clip (answered "FRAMES <n>" before "OK")

Usage: stream_server.py [--host H] [--port P] [--h264 F] [--alaw F] [--fps R] [--seed N]
                        [--down-full]   (fetches answered with as many bytes as asked)
Prints "PORT <p>" once listening; runs until stdin reaches end of file.
"""

import argparse
import json
import random
import socket
import struct
import sys
import threading
import time

from peer_media import access_units

MAGIC = 0xFFFFFFFF
HEAD = struct.Struct("<IIIHHHHIIIII")
HEAD_LEN = 40
MAX_PACKET = 0x13FFFFF
WAIT_BIT = 0x80000000

F_HEARTBEAT = 1
F_CONNECT = 0x40001
F_LIVE = 0x40005
F_TALK = 0x40006
F_STOP = 0x40007
F_PTZ = 0x40008
F_REC_ON = 0x40009
F_REC_OFF = 0x4000A
F_SEARCH = 0x4000B
F_PLAYFILE = 0x4000C
F_STOP_PLAYBACK = 0x4000D
F_PLAYCTL = 0x4000E
F_ALARM_SUB = 0x4000F
F_MEDIACTL = 0x40010
F_DOWN_START = 0x40011
F_DOWN_STOP = 0x40012
F_FETCH = 0x40013
F_PWD = 0x40014
F_ALARM = 0x40101
F_MEDIA = 0x40102

H264 = 10
# Result of a request whose body names another session than the connection's.
RESULT_BAD_SESSION = 6
G711A = 21
AUDIO_PIECE = 320

LOCK = threading.Lock()
OUT_LOCK = threading.Lock()
SETTINGS = {"connect_result": 0, "connect_short": False, "silent": False, "push": "normal",
            "down_break": "", "fps": 25, "recordings": 3, "search_extra": 0,
            "down_full": False, "early": 0, "play_result": 0}
RNG = random.Random(1)


def say(line):
    with OUT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def setting(key):
    with LOCK:
        return SETTINGS[key]


def cstr(b):
    return b.split(b"\0", 1)[0].decode("utf-8", "replace")


def fixed(text, n):
    b = text.encode("utf-8")[:n - 1]
    return b + bytes(n - len(b))


# ---------------------------------------------------------------------------------------
# Media: the clip cut into access units as ffmpeg cuts raw H.264, so each frame hashes like
# framemd5.

VIDEO = []   # (bytes, key)
AUDIO = b""


def frame_head(media_type, ts, key=False, end_mark=0):
    if media_type == 0:
        return struct.pack("<iIiiiiiiiiiiiII", 0, ts, H264, 352, 288, 0, setting("fps"), 1 if key else 2,
                           0, 0, 0, 0, end_mark, 0, 0)
    return struct.pack("<iIiiiiiiiiiiiII", 1, ts, 0, 0, 0, 0, 0, 0, G711A, 16, 8000, 1, end_mark, 0, 0)


def media_body(session, media_type, ts, data, key=False):
    return struct.pack("<II", session, 0) + frame_head(media_type, ts, key) + struct.pack("<I", len(data)) + data


def download_stream():
    out = bytearray()
    n = len(VIDEO)
    for i, (data, key) in enumerate(VIDEO):
        pct = (i + 1) * 100 // n
        rec = frame_head(0, i * 40, key) + data
        out += struct.pack("<IIBBH", 0, 12 + len(rec), 0, pct, 0) + rec
        if i % 5 == 4:
            out += struct.pack("<IIBBH", 0, 12, 0, pct, 0)
    return bytes(out)


# ---------------------------------------------------------------------------------------
# Connections.

def packet(func, body, direction=0, trans=0, extra=0, result=0):
    return HEAD.pack(MAGIC, HEAD_LEN + len(body), 0, 0, 0, 0x0100, direction, func, trans, extra, result,
                     len(body)) + body


class Conn:
    def __init__(self, sock, session):
        self.sock = sock
        self.session = session
        self.lock = threading.Lock()
        # Held from an answer's send until what follows it has run: a command that comes once
        # the client has the answer (a burst after a play) sees the play under way.
        self.answering = threading.Lock()
        self.open = True
        self.playing = False
        self.play_gen = 0
        self.alarm = False
        self.talk_id = 0
        self.down = None
        self.down_pos = 0

    def send(self, data):
        with self.lock:
            if not self.open:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def close(self):
        with self.lock:
            if not self.open:
                return
            self.open = False
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()

    def push(self, func, body, whole=False):
        mode = "normal" if whole else setting("push")
        if mode == "short" and func == F_MEDIA:
            body = body[:40]
        elif mode == "garbage":
            body = bytes(RNG.randrange(256) for _ in range(RNG.randrange(0, 200)))
        return self.send(packet(func, body))


CONNS = set()
NEXT_ID = [1000]


def next_id():
    with LOCK:
        NEXT_ID[0] += 1
        return NEXT_ID[0]


def push_frame(conn, i, kind, whole=False):
    """Pushes frame i of the clip and, for the kinds with audio, its audio piece."""
    data, key = VIDEO[i % len(VIDEO)]
    ts = i * 1000 // setting("fps")
    if kind in (0, 1) and not conn.push(F_MEDIA, media_body(conn.session, 0, ts, data, key), whole):
        return False
    if kind in (0, 2) and AUDIO:
        span = max(1, len(AUDIO) - AUDIO_PIECE)
        apos = i * AUDIO_PIECE % span
        if not conn.push(F_MEDIA, media_body(conn.session, 1, ts, AUDIO[apos:apos + AUDIO_PIECE]), whole):
            return False
    return True


def push_early(conn, kind):
    """Pushes the "early" first frames whole before the play's answer; their number."""
    n = setting("early")
    for i in range(n):
        if not push_frame(conn, i, kind, True):
            break
    return n


def stream(conn, gen, kind, first):
    """Pushes the clip at the frame rate from frame first (0: the key frame), with audio
    between frames."""
    i = first
    start = time.monotonic()
    while conn.open and conn.playing and conn.play_gen == gen:
        if not push_frame(conn, i, kind):
            return
        i += 1
        wait = start + (i - first) / setting("fps") - time.monotonic()
        if wait > 0:
            time.sleep(wait)


def start_stream(conn, kind, first=0):
    """Starts the pushes; called once the answer is out, so the client knows it plays."""
    conn.playing = True
    conn.play_gen += 1
    threading.Thread(target=stream, args=(conn, conn.play_gen, kind, first), daemon=True).start()


def handle(conn, func, trans, extra, body):
    """The answer (result, body, what to do once it is sent) of a request."""
    u32 = lambda off: struct.unpack_from("<I", body, off)[0] if len(body) >= off + 4 else 0
    if func == F_CONNECT:
        say("CONNECT %s %d" % (cstr(body[0:32]), u32(32)))
        out = bytearray(body[:1064].ljust(1064, b"\0"))
        struct.pack_into("<I", out, 1060, conn.session)
        if setting("connect_short"):
            out = out[:1000]
        return setting("connect_result"), bytes(out), None
    say("REQ 0x%x" % func)
    if u32(0) != conn.session:
        say("BADSESSION 0x%x %d" % (func, u32(0)))
        return RESULT_BAD_SESSION, bytes(4), None
    out = bytearray(body) or bytearray(4)
    after = None
    if func == F_LIVE:
        say("LIVE %d %d" % (u32(4), u32(8)))
        if setting("play_result"):
            return setting("play_result"), bytes(out), None
        first = push_early(conn, u32(8))
        after = lambda: start_stream(conn, u32(8), first)
    elif func == F_TALK:
        conn.talk_id = next_id()
        say("TALKSTART %d %d %d" % (u32(140), u32(144), u32(148)))
        out = out.ljust(168, b"\0")
        struct.pack_into("<I", out, 164, conn.talk_id)
    elif func == F_STOP:
        say("STOP %d %d %d" % (u32(4), u32(8), u32(16)))
        if u32(4) == 1:
            conn.playing = False
    elif func == F_PTZ:
        say("PTZ %d %d %d %d" % (u32(4), u32(8), u32(12), u32(16)))
    elif func in (F_REC_ON, F_REC_OFF):
        say("RECORD %d" % (1 if func == F_REC_ON else 0))
    elif func == F_SEARCH:
        say("SEARCH %d" % u32(28))
        n = setting("recordings")
        out = out.ljust(36, b"\0")[:36]
        struct.pack_into("<i", out, 32, n + setting("search_extra"))
        for i in range(n):
            secs = i * 100
            start = (2024, 3, 5, 10, secs // 60, secs % 60)
            end = (2024, 3, 5, 10, (secs + 60) // 60, (secs + 60) % 60)
            out += fixed("/rec/file%d.h264" % i, 128)
            out += struct.pack("<III", 60, 1000 * (i + 1), 1)
            out += struct.pack("<HHBBBBI", *start, 0)
            out += struct.pack("<HHBBBBI", *end, 0)
            out += struct.pack("<HHI", 0, 0, 0)
    elif func == F_PLAYFILE:
        say("PLAYFILE %s %d" % (cstr(body[4:132]), u32(132)))
        out = out.ljust(300, b"\0")
        struct.pack_into("<I", out, 136, next_id())
        if setting("play_result"):
            return setting("play_result"), bytes(out), None
        first = push_early(conn, u32(132))
        after = lambda: start_stream(conn, u32(132), first)
    elif func == F_STOP_PLAYBACK:
        conn.playing = False
    elif func == F_PLAYCTL:
        say("PLAYCTL %d %d %d" % (u32(4), u32(8), u32(12)))
    elif func == F_ALARM_SUB:
        conn.alarm = u32(4) == 1
        say("ALARMSUB %d" % u32(4))
    elif func == F_MEDIACTL:
        say("MEDIACTL %d %d" % (u32(4), u32(8)))
        if u32(4) == 1:
            push_early(conn, 1 if u32(8) == 0 else 2)
    elif func == F_DOWN_START:
        say("DOWNSTART %s" % cstr(body[4:132]))
        conn.down = download_stream()
        conn.down_pos = 0
        out = out.ljust(140, b"\0")
        struct.pack_into("<I", out, 132, next_id())
    elif func == F_FETCH:
        want = u32(8)
        data = b""
        brk = setting("down_break")
        if brk:
            data = struct.pack("<IIBBH", 0, 5 if brk == "short" else (16 << 20) + 1, 0, 1, 0) + bytes(64)
        elif conn.down is not None and conn.down_pos < len(conn.down):
            left = len(conn.down) - conn.down_pos
            n = min(want, left) if setting("down_full") else min(want, left, RNG.randrange(1, 65537))
            data = conn.down[conn.down_pos:conn.down_pos + n]
            conn.down_pos += n
        say("FETCH %d %d" % (u32(4), len(data)))
        out = bytearray(16) + struct.pack("<I", conn.down_pos) + data
    elif func == F_DOWN_STOP:
        say("DOWNSTOP %d" % u32(4))
        conn.down = None
    elif func == F_PWD:
        say("PWD %s %s %s" % (cstr(body[4:36]), cstr(body[36:68]), cstr(body[68:100])))
    return 0, bytes(out), after


def on_talk(conn, body):
    if len(body) >= 4 and struct.unpack_from("<I", body, 0)[0] != conn.session:
        say("BADSESSION 0x%x" % F_MEDIA)
        return
    if len(body) < 72:
        say("TALK short %d" % len(body))
        return
    talk_id = struct.unpack_from("<I", body, 4)[0]
    (_, ts, _, _, _, _, _, _, codec, bits, rate, channels) = struct.unpack_from("<iIiiiiiiiiii", body, 8)
    n = struct.unpack_from("<I", body, 68)[0]
    data = body[72:]
    say("TALK %d %d %d %d %d %d %d %s" % (talk_id, ts, codec, bits, rate, channels, n, data.hex()))


def serve(conn):
    buf = b""
    try:
        while conn.open:
            try:
                data = conn.sock.recv(65536)
            except OSError:
                break
            if not data:
                break
            buf += data
            while len(buf) >= HEAD_LEN:
                (magic, total, _, _, _, _, direction, func, trans, extra, _, body_len) = HEAD.unpack_from(buf)
                if magic != MAGIC or total < HEAD_LEN or total > MAX_PACKET or body_len > total - HEAD_LEN:
                    return
                if len(buf) < total:
                    break
                body = buf[HEAD_LEN:HEAD_LEN + body_len]
                buf = buf[total:]
                if setting("silent") or direction != 0:
                    continue
                if func == F_HEARTBEAT:
                    conn.send(packet(func, body, 1, trans, extra))
                    continue
                if func == F_MEDIA:
                    on_talk(conn, body)
                    continue
                result, answer, after = handle(conn, func, trans, extra, body)
                with conn.answering:
                    if trans & WAIT_BIT:
                        conn.send(packet(func, answer, 1, trans, extra, result))
                    if after is not None:
                        after()
    finally:
        conn.playing = False
        conn.close()
        with LOCK:
            CONNS.discard(conn)
        say("CLOSED")


def accept_loop(listener):
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Conn(sock, next_id())
        with LOCK:
            CONNS.add(conn)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def command(cmd):
    name = cmd.get("cmd")
    with LOCK:
        conns = list(CONNS)
    if name == "set":
        with LOCK:
            for k, v in cmd.items():
                if k != "cmd":
                    SETTINGS[k] = v
    elif name == "close":
        for c in conns:
            c.close()
    elif name == "alarm":
        body = struct.pack("<Ii", 0, cmd.get("kind", 1)) + struct.pack("<HHBBBBI", 2024, 3, 5, 10, 0, 0, 0)
        body += cmd.get("text", "").encode("utf-8") + b"\0"
        for c in conns:
            if c.alarm:
                c.push(F_ALARM, body)
    elif name == "burst":
        for c in conns:
            with c.answering:
                playing = c.playing
            if playing:
                whole = bool(cmd.get("whole", False))
                for i in range(cmd.get("video", 0)):
                    c.push(F_MEDIA, media_body(c.session, 0, i, VIDEO[i % len(VIDEO)][0]), whole)
                for i in range(cmd.get("audio", 0)):
                    c.push(F_MEDIA, media_body(c.session, 1, i, b"\xd5" * AUDIO_PIECE), whole)
    elif name == "frames":
        say("FRAMES %d" % len(VIDEO))


def main():
    global VIDEO, AUDIO
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--h264")
    ap.add_argument("--alaw")
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--down-full", action="store_true")
    args = ap.parse_args()
    RNG.seed(args.seed)
    SETTINGS["fps"] = args.fps
    SETTINGS["down_full"] = args.down_full
    if args.h264:
        with open(args.h264, "rb") as f:
            VIDEO = access_units(f.read())
    if args.alaw:
        with open(args.alaw, "rb") as f:
            AUDIO = f.read()
    if not VIDEO:
        VIDEO = [(b"\x00\x00\x00\x01\x65" + bytes(100), True)]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    threading.Thread(target=accept_loop, args=(listener,), daemon=True).start()
    say("PORT %d" % listener.getsockname()[1])
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command(json.loads(line))
        except (ValueError, KeyError, TypeError) as e:
            say("ERR %s" % e)
        say("OK")


if __name__ == "__main__":
    main()

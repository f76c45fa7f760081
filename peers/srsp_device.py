#!/usr/bin/env python3
"""A simulated SRSP device (a recorder with a few channels) on a loopback TCP port.

It reads the SRSP wire format on its own: every packet begins with a 20-byte head
(little-endian: magic 0xFFFFEEEE, total length with the head, 16-bit function id, flags
whose bits 0-1 are the direction (0 request, 1 response), result byte, transaction id,
reserved 0); answers echo the request's function and transaction id with direction 1.

What it serves:
  0x0101 version consult: answers the chosen version, a fresh random token and the
         password mode.
  0x0102 login, 0x0105 custom login: checks the user and the digest, MD5 of
         "token:password" in lower-case hexadecimal, the password first folded to eight
         characters (for i in 0..7 the sum of digest bytes 2i and 2i+1 modulo 62 picks
         one of 0-9, A-Z, a-z) when the password mode is 1 or the fold setting says so;
         answers the login id and a device information block (custom answers 8 bytes
         further on). A wrong user is refused with 3, a wrong digest with 4.
  0x0001 heartbeat requests are answered with the same packet, direction 1.
  0x0201 / 0x0221 live open on a media connection: answers (the extended answer with a
         stream handle at 32), then sends the channel's video file frame by frame as
         0x0E01 packets (64-bit information: codec, frame kind, width, height, rate and a
         15-bit value; 32-bit timestamp; the frame bytes), and A-law audio as 0x0E02
         packets when audio is on. Channel 1 plays the H.264 file, channel 2 the HEVC one
         (the H.264 one when there is none).
  0x0202 close and 0x0201 open on the command connection: a channel switch; the media
         connection that played the closed stream goes on with the opened one. With
         "media_first" n above 0 the answer waits until n frames of the new channel went
         out on the media connection.
  0x0203 PTZ, 0x0223, 0x0224, 0x0227: answered with their settings' result bytes;
  0x0225 quality levels (three entries), 0x0226 current level (2).
  0x0301 / 0x0302 / 0x0303 file searches: the recordings of the asked channel (1) that
         overlap the asked span, as 220-byte, 192-byte or 36-byte records ("list_bad" 1:
         the answer claims one record more than it carries; "page_max" n above 0: at
         most the first n of them; "page_repeat" 1: from the first recording whatever
         span was asked, so a pager gets the same page again).
  0x0311 / 0x0318 on a file connection: opens a recording by name (from the start offset)
         or the asked span by time (its recordings one after the other); answers the handle
         and the 220-byte file record. 0x0313 sends the next block ("block" frames, the
         last marked end of block, the file's last end of file) as 64-byte-headed frames
         (seconds into the file at 44, the frame's date-time at 48); 0x0314 / 0x0319 seek to
         the key frame at or before the second asked; 0x0316 sends key frames only and
         answers the rate and group length, 0x0317 all frames again.
  0x0401 talk start on a talk connection: answers the audio format ("talk_codec", 8000 Hz,
         16 bits, mono); the 0x0E02 packets that follow are printed.
  0x0901, 0x0902-0x0906, 0x0921-0x0923, 0x0931-0x0934, 0x0501, 0x0502, 0x0A01, 0x0B01-0x0B25,
         0x0C01: answered with fixed data; arming also sends an alarm report for channel 1.
Every packet it sends is cut into a few writes at random points.

Recordings (--clip F, an H.264 file): "recordings" files of channel 1, recording i named
"/rec/ch1/file<i>.h264", beginning at 2024-03-05 10:00:00 UTC + 100 x i seconds and lasting
the clip's frames at the given rate; each plays the clip.

Frames: the files are cut into access units the way ffmpeg's parsers cut raw H.264 and
HEVC streams (H.264 units begin at the zero byte of a four-byte start code, HEVC units at
the three-byte start code after it), so each frame's bytes hash like ffmpeg's framemd5.

Usage: srsp_device.py [--h264 F] [--hevc F] [--alaw F] [--clip F] [--width W] [--height H]
                      [--fps R] [--user U] [--password P] [--seed N]
Prints "PORT <n>" first, then one line per event: "TOKEN <t>", "LOGIN <user> <digest>
<OK|BAD>", "CUSTOM <number> <data>", "OPEN <func> <channel> <stream>", "SWITCH <channel>
<stream>", "PTZ <channel> <cmd> <p1> <p2> <p3>", "GARBAGE <next frame>", "CLOSED <kind>",
"SEARCH <func> <count>", "FILEOPEN <name> <offset>", "SPANOPEN <start> <end>", "GET <block>",
"SEEK <frame>", "IFRAME <on>", "TALKSTART <channel>", "TALK <length> <hex>", "CONFIG <func>
<type> <length> <channel>", "PWD <user> <old> <new>", "ADDUSER <user> <password>", "REQ <func>".

Control: a connection whose first bytes are "CTRL" carries lines "CTRL <command>", each
answered "OK": "set <key> <value>" (keys in DEFAULTS), "reset", "close media|command|all",
"garbage media|command" (64 bytes that are no SRSP head, once).
"""

import calendar
import hashlib
import os
import random
import socket
import struct
import sys
import threading
import time

from peer_media import access_units

MAGIC = 0xFFFFEEEE
HEAD = 20

DEFAULTS = {
    "version": 0x0206,
    "pwdmode": 0,
    "fold": "auto",  # auto (password mode 1), always, never
    "empty_password": 0,  # expect the digest of an empty password
    "consult_result": 0,
    "login_result": 0,  # non-zero: refuse every login with this byte
    "heartbeat": 1,  # answer heartbeat requests
    "open_result": 0,
    "ptz_result": 0,
    "start_frame": 0,
    "audio": 0,
    "pace_ms": 0,
    "loop": 0,
    "split": 1,
    "media_first": 0,
    "recordings": 3,
    "block": 25,
    "list_bad": 0,
    "page_max": 0,
    "page_repeat": 0,
    "talk_codec": 2,
    "talk_result": 0,
    "user_rights": 3,
    "open_file_result": 0,
}

LOCK = threading.Lock()
OUT_LOCK = threading.Lock()
SETTINGS = dict(DEFAULTS)
ARGS = {}
MEDIA = {}  # channel -> (codec value, [(bytes, key)])
ALAW = b""
CLIP = []  # [(bytes, key)] of the recordings
REC_BASE = 1709632800  # 2024-03-05 10:00:00 UTC
CONNS = []  # live Conn objects
SESSIONS = {}  # login id -> user


def say(line):
    with OUT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def setting(key):
    with LOCK:
        return SETTINGS[key]


# ---------------------------------------------------------------------------------------
# Media files.

# ---------------------------------------------------------------------------------------
# Packets.

def head(func, length, flags=1, result=0, trans=0):
    return struct.pack("<IIHBBII", MAGIC, length, func, flags, result, trans, 0)


def packet(func, body=b"", flags=1, result=0, trans=0):
    return head(func, HEAD + len(body), flags, result, trans) + body


def fold8(text):
    d = hashlib.md5(text.encode()).digest()
    chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    return "".join(chars[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8))


def ctext(raw):
    return raw.split(b"\x00", 1)[0].decode("latin-1")


def field(text, size):
    raw = text.encode("latin-1")[: size - 1]
    return raw + b"\x00" * (size - len(raw))


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.kind = "new"  # command, media
        self.send_lock = threading.Lock()
        self.frame_lock = threading.Lock()  # held by the media sender for each frame
        self.rng = random.Random(ARGS["seed"] ^ id(self))
        self.token = ""
        self.login_id = 0
        # Media connections: what plays, and a generation that changes on a switch.
        self.channel = 0
        self.stream = 0
        self.generation = 0
        self.sent = (0, 0)  # (generation, video frames of it sent)
        self.detached = False
        self.garbage = False
        self.alive = True

    def send(self, data):
        with self.send_lock:
            try:
                if not setting("split") or len(data) < 4:
                    self.sock.sendall(data)
                    return True
                cuts = sorted(self.rng.sample(range(1, len(data)), min(3, len(data) - 1)))
                last = 0
                for c in cuts + [len(data)]:
                    self.sock.sendall(data[last:c])
                    last = c
                return True
            except OSError:
                self.alive = False
                return False

    def close(self):
        self.alive = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def stream_media(conn):
    """Sends the channel's frames (and audio) until the connection ends."""
    st = {"gen": -1, "frames": [], "index": 0, "codec": 1, "audio_pos": 0, "ts": 0, "seq": 0}
    while conn.alive:
        # A switch waits for the frame in hand, so nothing of the old channel follows its answer.
        with conn.frame_lock:
            wait = media_step(conn, st)
        if wait:
            time.sleep(wait)


def media_step(conn, st):
    """Sends the next frame and audio piece; the seconds to wait before the next step."""
    with LOCK:
        cur_gen = None if conn.detached else conn.generation
    if cur_gen is None:
        return 0.005
    if cur_gen != st["gen"]:
        st["gen"] = cur_gen
        st["codec"], st["frames"] = MEDIA.get(conn.channel, MEDIA.get(1, (1, [])))
        st["index"] = setting("start_frame") if cur_gen == 0 else 0
    if conn.garbage:
        conn.garbage = False
        junk = bytes(conn.rng.randrange(0, 0xEE) for _ in range(64))
        say("GARBAGE %d" % st["seq"])
        conn.send(junk)
    frames = st["frames"]
    if st["index"] >= len(frames):
        if setting("loop") and frames:
            st["index"] = 0
        elif not (setting("audio") and st["audio_pos"] < len(ALAW)):
            return 0.01
    if st["index"] < len(frames):
        data, key = frames[st["index"]]
        seq = st["seq"]
        kind = 1 if key else (0 if seq % 2 == 0 else 2)
        info = (st["codec"] | (kind << 4) | (ARGS["width"] << 8) | (ARGS["height"] << 20)
                | (ARGS["fps"] << 32) | (0x2A5A << 39))
        st["ts"] = seq * 40
        conn.send(packet(0x0E01, struct.pack("<QI", info, st["ts"]) + data, flags=0))
        st["index"] += 1
        st["seq"] += 1
        with LOCK:
            done = conn.sent[1] + 1 if conn.sent[0] == st["gen"] else 1
            conn.sent = (st["gen"], done)
    if setting("audio") and st["audio_pos"] < len(ALAW):
        chunk = ALAW[st["audio_pos"]:st["audio_pos"] + 320]
        st["audio_pos"] += len(chunk)
        info = 2 | (8000 << 4) | (16 << 32) | (1 << 48)
        conn.send(packet(0x0E02, struct.pack("<QI", info, st["ts"]) + chunk, flags=0))
    pace = setting("pace_ms")
    return pace / 1000.0 if pace else 0


def find_switch_target(login_id):
    for c in CONNS:
        if c.kind == "media" and c.login_id == login_id and c.detached and c.alive:
            return c
    return None


# ---------------------------------------------------------------------------------------
# Recordings, playback and download.

def dt_pack(t):
    tm = time.gmtime(t)
    return struct.pack("<HHBBBBI", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0)


def dt_unpack(raw):
    y, mo, d, h, mi, sec, _ = struct.unpack("<HHBBBBI", raw)
    try:
        return int(calendar.timegm((y, mo, d, h, mi, sec, 0, 0, 0)))
    except (ValueError, OverflowError):
        return 0


def recordings():
    """(name, start, end) of every recording."""
    fps = ARGS["fps"]
    length = max(1, (len(CLIP) + fps - 1) // fps)
    out = []
    for i in range(setting("recordings")):
        start = REC_BASE + 100 * i
        out.append(("/rec/ch1/file%d.h264" % i, start, start + length))
    return out


def file_record(name, start, end):
    """The 220-byte record of a recording."""
    rec = bytearray(220)
    rec[0:128] = field(name, 128)
    struct.pack_into("<iii", rec, 128, 1, 3, 0)
    rec[140:152] = dt_pack(start)
    rec[152:164] = dt_pack(end)
    size_kb = (sum(len(d) for d, _ in CLIP) + 1023) // 1024
    struct.pack_into("<IiiiI", rec, 164, end - start, size_kb, 1, 0, 0)
    rec[184] = 1  # H.264
    struct.pack_into("<iiHHH", rec, 188, ARGS["fps"], 0x2A5A, ARGS["width"], ARGS["height"], 2)
    struct.pack_into("<iii", rec, 204, 16, 8000, 1)
    rec[216] = 1
    return bytes(rec)


def search(conn, func, pkt, trans):
    ch = struct.unpack_from("<i", pkt, 24)[0]
    if func == 0x0301:
        start, end = dt_unpack(pkt[40:52]), dt_unpack(pkt[52:64])
    elif func == 0x0302:
        start, end = dt_unpack(pkt[60:72]), dt_unpack(pkt[72:84])
    else:
        start, end = dt_unpack(pkt[64:76]), dt_unpack(pkt[76:88])
    found = [r for r in recordings() if ch == 1 and r[1] < end and r[2] > start]
    if setting("page_repeat"):
        found = [r for r in recordings() if ch == 1]  # the asked span is not looked at
    if setting("page_max") > 0:
        found = found[:setting("page_max")]
    say("SEARCH %04x %d" % (func, len(found)))
    claimed = len(found) + setting("list_bad")
    if func == 0x0301:
        body = bytearray(68 - HEAD)
        struct.pack_into("<i", body, 64 - HEAD, claimed)
        for r in found:
            body += file_record(*r)
    elif func == 0x0302:
        body = bytearray(88 - HEAD)
        struct.pack_into("<i", body, 84 - HEAD, claimed)
        for name, a, b in found:
            rec = bytearray(192)
            rec[0:128] = field(name, 128)
            struct.pack_into("<HBBBB", rec, 128, ch, 0, 1, 3, 1)
            rec[136:148] = dt_pack(a)
            rec[148:160] = dt_pack(b)
            struct.pack_into("<II", rec, 160, b - a, 7)
            rec[170] = 1
            rec[190] = 1
            body += rec
    else:
        body = bytearray(84 - HEAD)
        struct.pack_into("<i", body, 80 - HEAD, claimed)
        for _, a, b in found:
            body += struct.pack("<Iii", 0, 3, 1) + dt_pack(a) + dt_pack(b)
    conn.send(packet(func, bytes(body), trans=trans))


def open_file(conn, func, pkt, trans):
    """Opens a recording (0x0311) or a span (0x0318) on a file connection."""
    conn.kind = "file"
    recs = recordings()
    if func == 0x0311:
        name = ctext(pkt[24:152])
        offset = struct.unpack_from("<I", pkt, 156)[0]
        say("FILEOPEN %s %d" % (name, offset))
        match = [r for r in recs if r[0] == name]
        if not match or setting("open_file_result"):
            conn.send(packet(func, b"", result=setting("open_file_result") or 13, trans=trans))
            return
        name, a, b = match[0]
        conn.play = {"files": [match[0]], "span_start": a, "index": 0,
                     "frame": keyframe_at(offset * ARGS["fps"])}
        body = bytearray(160 - HEAD) + struct.pack("<I", 0x51) + file_record(name, a, b)
    else:
        a, b = dt_unpack(pkt[60:72]), dt_unpack(pkt[72:84])
        say("SPANOPEN %d %d" % (a, b))
        files = [r for r in recs if r[1] < b and r[2] > a]
        if not files:
            conn.send(packet(func, b"", result=13, trans=trans))
            return
        first = keyframe_at(max(0, a - files[0][1]) * ARGS["fps"])
        conn.play = {"files": files, "span_start": a, "index": 0, "frame": first}
        body = bytearray(84 - HEAD) + struct.pack("<I", 0x52) + file_record("span", a, b)
    conn.play["iframe"] = False
    conn.send(packet(func, bytes(body), trans=trans))


def keyframe_at(frame):
    frame = min(max(0, frame), len(CLIP) - 1) if CLIP else 0
    while frame > 0 and not CLIP[frame][1]:
        frame -= 1
    return frame


def send_block(conn, trans):
    play = getattr(conn, "play", None)
    if play is None or play["index"] >= len(play["files"]):
        return
    fps = ARGS["fps"]
    sent = 0
    block = setting("block")
    say("GET %d" % play["frame"])
    while sent < block and play["index"] < len(play["files"]):
        name, start, _ = play["files"][play["index"]]
        frame = play["frame"]
        data, key = CLIP[frame]
        nxt = frame + 1
        if play["iframe"]:
            while nxt < len(CLIP) and not CLIP[nxt][1]:
                nxt += 1
        last_of_file = nxt >= len(CLIP)
        last_of_all = last_of_file and play["index"] + 1 >= len(play["files"])
        sent += 1
        state = 2 if last_of_all else (1 if sent >= block else 0)
        kind = 1 if key else 0
        body = bytearray(64 - HEAD)
        body[34 - HEAD] = 1
        body[35 - HEAD] = kind | (state << 4)
        struct.pack_into("<II", body, 40 - HEAD, 0, frame // fps)
        body[48 - HEAD:60 - HEAD] = dt_pack(start + frame // fps)
        conn.send(packet(0x0313, bytes(body) + data, trans=trans))
        if last_of_file:
            play["index"] += 1
            play["frame"] = 0
        else:
            play["frame"] = nxt
        if state:
            break


def file_request(conn, func, pkt, trans):
    play = getattr(conn, "play", None)
    if func == 0x0313:
        send_block(conn, trans)
    elif func in (0x0314, 0x0319) and play is not None:
        if func == 0x0314:
            pos = struct.unpack_from("<I", pkt, 28)[0]
            target = play["files"][min(play["index"], len(play["files"]) - 1)][1] + pos
        else:
            target = dt_unpack(pkt[28:40])
        for i, (_, a, b) in enumerate(play["files"]):
            if a <= target < b:
                play["index"] = i
                play["frame"] = keyframe_at((target - a) * ARGS["fps"])
                break
        say("SEEK %d" % play["frame"])
        conn.send(packet(func, b"", trans=trans))
    elif func == 0x0316 and play is not None:
        play["iframe"] = True
        gop = next((i for i in range(1, len(CLIP)) if CLIP[i][1]), len(CLIP))
        say("IFRAME 1")
        conn.send(packet(func, struct.pack("<IIIii", 0, 0, 0, ARGS["fps"], gop), trans=trans))
    elif func == 0x0317 and play is not None:
        play["iframe"] = False
        say("IFRAME 0")
        conn.send(packet(func, b"", trans=trans))


def device_request(conn, func, pkt, trans):
    """Configuration, users, port, arming and the other device orders; True when handled."""
    if func == 0x0901:
        say("PWD %s %s %s" % (ctext(pkt[20:52]), ctext(pkt[52:84]), ctext(pkt[84:116])))
    elif func in (0x0902, 0x0903):
        cfg_type, = struct.unpack_from("<i", pkt, 24)
        ch = struct.unpack_from("<i", pkt, 32)[0] if len(pkt) >= 36 else -1
        say("CONFIG %04x %d %d %d" % (func, cfg_type, len(pkt) - 32, ch))
        if func == 0x0902:
            n = 1724 if cfg_type == 6 else 64
            data = bytes((cfg_type * 7 + i) & 0xFF for i in range(n))
            conn.send(packet(func, bytes(12) + data, trans=trans))
            return True
    elif func == 0x0931:
        say("ADDUSER %s %s" % (ctext(pkt[24:56]), ctext(pkt[56:88])))
    elif func == 0x0933:
        count = setting("user_rights")
        body = bytearray(64 - HEAD)
        struct.pack_into("<Ii", body, 56 - HEAD, 0xABCD, count)
        body += b"".join(struct.pack("<I", 1000 + i) for i in range(max(0, count)))
        conn.send(packet(func, bytes(body), trans=trans))
        return True
    elif func in (0x0904, 0x0906, 0x0A01, 0x0B01):
        start = {0x0904: 36, 0x0906: 28, 0x0A01: 28, 0x0B01: 32}[func]
        data = b"ANSWER-%04x" % func
        conn.send(packet(func, bytes(start - HEAD) + data, trans=trans))
        return True
    elif func == 0x0B21:
        conn.send(packet(func, bytes(4) + b"VER-0001" + b"BLD-0002", trans=trans))
        return True
    elif func in (0x0B22, 0x0B23, 0x0B24):
        conn.send(packet(func, bytes(4) + struct.pack("<iii", 77, 88, 99), trans=trans))
        return True
    elif func == 0x0C01:
        conn.send(packet(func, struct.pack("<II", 5, 6) + bytes(range(256)), trans=trans))
        return True
    elif func in (0x0501, 0x0502, 0x0921, 0x0922, 0x0923, 0x0905, 0x0932, 0x0934, 0x0B02, 0x0B03, 0x0B25):
        pass
    else:
        return False
    say("REQ %04x" % func)
    conn.send(packet(func, b"", trans=trans))
    if func == 0x0501:
        text = b"motion"
        body = struct.pack("<Ii", 1, 3) + dt_pack(REC_BASE) + struct.pack("<i", 1) + text
        conn.send(packet(0x0503, body, flags=0))
    return True


def talk_request(conn, func, pkt, trans):
    if func == 0x0401:
        conn.kind = "talk"
        ch = struct.unpack_from("<i", pkt, 24)[0]
        say("TALKSTART %d" % ch)
        result = setting("talk_result")
        body = bytearray(8) + struct.pack("<IIII", setting("talk_codec"), 16, 8000, 1)
        conn.send(packet(func, bytes(body), result=result, trans=trans))
        return True
    if func == 0x0E02 and conn.kind == "talk":
        data = pkt[32:]
        say("TALK %d %s" % (len(data), data.hex()))
        return True
    return False


def handle(conn, pkt):
    func, flags, trans = struct.unpack_from("<HBxI", pkt, 8)
    if flags & 3:
        return  # answers to our own requests: nothing to do
    if func == 0x0001:
        if setting("heartbeat"):
            echo = bytearray(pkt)
            echo[10] = (echo[10] & ~3) | 1
            conn.send(bytes(echo))
        return
    if func == 0x0101:
        conn.kind = "command"
        result = setting("consult_result")
        conn.token = os.urandom(16).hex()
        body = bytearray(92)
        struct.pack_into("<H", body, 46 - HEAD, setting("version"))
        body[48 - HEAD:48 - HEAD + 60] = field(conn.token, 60)
        body[108 - HEAD] = setting("pwdmode")
        say("TOKEN %s" % conn.token)
        conn.send(packet(func, bytes(body), result=result, trans=trans))
        return
    if func in (0x0102, 0x0105):
        user = ctext(pkt[20:52])
        digest = ctext(pkt[52:85])
        pwd = "" if setting("empty_password") else ARGS["password"]
        fold = setting("fold")
        if fold == "always" or (fold == "auto" and setting("pwdmode") == 1):
            pwd = fold8(pwd)
        want = hashlib.md5(("%s:%s" % (conn.token, pwd)).encode()).hexdigest()
        ok = user == ARGS["user"] and digest == want
        say("LOGIN %s %s %s" % (user, digest, "OK" if ok else "BAD"))
        extra = 8 if func == 0x0105 else 0
        if func == 0x0105 and len(pkt) >= 316:
            num, n = struct.unpack_from("<iI", pkt, 308)
            say("CUSTOM %d %s" % (num, pkt[556:556 + n].decode("latin-1")))
        result = setting("login_result") or (0 if ok else (3 if user != ARGS["user"] else 4))
        if result:
            conn.send(packet(func, b"", result=result, trans=trans))
            return
        conn.login_id = random.randrange(1, 1 << 30)
        with LOCK:
            SESSIONS[conn.login_id] = user
        body = bytearray(548 + extra - HEAD)
        o = 308 + extra - HEAD
        struct.pack_into("<i", body, o, conn.login_id)
        for off, size, text in ((4, 8, "V2"), (12, 36, "SIM-RECORDER"), (48, 32, "SN0001"),
                                (80, 32, "hw1"), (112, 36, "sw2"), (148, 32, "x"), (180, 24, "y")):
            body[o + off:o + off + size] = field(text, size)
        body[o + 204:o + 207] = bytes([4, 1, 1])
        conn.send(packet(func, bytes(body), trans=trans))
        return
    login_id = struct.unpack_from("<i", pkt, 20)[0] if len(pkt) >= 24 else 0
    with LOCK:
        known = login_id in SESSIONS
    if func in (0x0201, 0x0221) and conn.kind != "command":
        ch, st = struct.unpack_from("<HH", pkt, 24)
        say("OPEN %04x %d %d" % (func, ch, st))
        result = setting("open_result") if known else 6
        body = b""
        if func == 0x0221:
            body = struct.pack("<IIII", login_id, (ch << 16) | st, 0, 0x5000 + ch)
        conn.send(packet(func, body, result=result, trans=trans))
        if result == 0:
            with LOCK:
                conn.kind = "media"
                conn.login_id = login_id
                conn.channel = ch
                conn.stream = st
            threading.Thread(target=stream_media, args=(conn,), daemon=True).start()
        return
    if func == 0x0202:
        ch, st = struct.unpack_from("<HH", pkt, 24)
        with LOCK:
            for c in CONNS:
                if c.kind == "media" and c.login_id == login_id and (c.channel, c.stream) == (ch, st):
                    c.detached = True
        return
    if func == 0x0201:  # on the command connection: the second half of a switch
        ch, st = struct.unpack_from("<HH", pkt, 24)
        with LOCK:
            target = find_switch_target(login_id)
        if target is not None:
            with target.frame_lock, LOCK:
                target.channel, target.stream = ch, st
                target.generation += 1
                target.detached = False
                gen = target.generation
            # The new channel's first frames ahead of the answer, as a device may send them.
            first = setting("media_first")
            deadline = time.monotonic() + 5
            while first > 0 and target.alive and time.monotonic() < deadline:
                with LOCK:
                    if target.sent[0] == gen and target.sent[1] >= first:
                        break
                time.sleep(0.002)
        say("SWITCH %d %d" % (ch, st))
        conn.send(packet(func, b"", result=0 if target is not None else 13, trans=trans))
        return
    if func in (0x0301, 0x0302, 0x0303):
        search(conn, func, pkt, trans)
        return
    if func in (0x0311, 0x0318):
        open_file(conn, func, pkt, trans)
        return
    if func in (0x0312, 0x0313, 0x0314, 0x0316, 0x0317, 0x0319):
        file_request(conn, func, pkt, trans)
        return
    if talk_request(conn, func, pkt, trans) or device_request(conn, func, pkt, trans):
        return
    if func == 0x0203:
        ch, cmd, p1, p2, p3 = struct.unpack_from("<iiIII", pkt, 24)
        say("PTZ %d %d %d %d %d" % (ch, cmd, p1, p2, p3))
        conn.send(packet(func, b"", result=setting("ptz_result"), trans=trans))
        return
    if func in (0x0223, 0x0224, 0x0227):
        conn.send(packet(func, b"", trans=trans))
        return
    if func == 0x0225:
        body = bytearray(12 + 3 * 28)
        struct.pack_into("<i", body, 28 - HEAD, 3)
        for i, (name, value) in enumerate((("HIGH", 1), ("MIDDLE", 2), ("LOW-AND-A-LONG-NAME", 3))):
            o = 32 - HEAD + 28 * i
            raw = name.encode()[:16]
            body[o:o + len(raw)] = raw
            struct.pack_into("<iHHHH", body, o + 16, value, 1920 // value, 1080 // value, 25, value * 100)
        conn.send(packet(func, bytes(body), trans=trans))
        return
    if func == 0x0226:
        conn.send(packet(func, struct.pack("<iii", login_id, 0, 2), trans=trans))
        return
    # Anything else (key frame request included) is not answered.


def serve(sock):
    conn = Conn(sock)
    buf = b""
    try:
        first = sock.recv(65536)
        if first.startswith(b"CTRL"):
            control(sock, first)
            return
        with LOCK:
            CONNS.append(conn)
        buf = first
        while conn.alive:
            while len(buf) >= HEAD:
                magic, length = struct.unpack_from("<II", buf, 0)
                if magic != MAGIC or length < HEAD:
                    buf = b""  # not ours: wait for the next packet
                    break
                if len(buf) < length:
                    break
                handle(conn, buf[:length])
                buf = buf[length:]
            data = sock.recv(65536)
            if not data:
                break
            buf += data
    except OSError:
        pass
    finally:
        conn.alive = False
        with LOCK:
            if conn in CONNS:
                CONNS.remove(conn)
        try:
            sock.close()
        except OSError:
            pass


def control(sock, first):
    global SETTINGS
    buf = first
    while True:
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            words = line.decode().split()[1:]
            if words[:1] == ["set"] and len(words) == 3 and words[1] in DEFAULTS:
                value = words[2]
                if isinstance(DEFAULTS[words[1]], int):
                    value = int(value, 0)
                with LOCK:
                    SETTINGS[words[1]] = value
            elif words == ["reset"]:
                with LOCK:
                    SETTINGS = dict(DEFAULTS)
            elif words[:1] == ["close"] and len(words) == 2:
                with LOCK:
                    victims = [c for c in CONNS if words[1] == "all" or c.kind == words[1]]
                for c in victims:
                    say("CLOSED %s" % c.kind)
                    c.close()
            elif words[:1] == ["garbage"] and len(words) == 2:
                with LOCK:
                    victims = [c for c in CONNS if c.kind == words[1]]
                for c in victims:
                    if words[1] == "media":
                        c.garbage = True
                    else:
                        c.send(bytes(c.rng.randrange(0, 0xEE) for _ in range(64)))
            sock.sendall(b"OK\n")
        data = sock.recv(4096)
        if not data:
            sock.close()
            return
        buf += data


def main():
    global ALAW
    argv = sys.argv[1:]
    opts = {"--width": "320", "--height": "240", "--fps": "25", "--user": "admin",
            "--password": "", "--seed": "1"}
    files = {}
    i = 0
    while i + 1 < len(argv):
        key, value = argv[i], argv[i + 1]
        if key in ("--h264", "--hevc", "--alaw", "--clip"):
            files[key] = value
        else:
            opts[key] = value
        i += 2
    ARGS.update(width=int(opts["--width"]), height=int(opts["--height"]), fps=int(opts["--fps"]),
                user=opts["--user"], password=opts["--password"], seed=int(opts["--seed"]))
    random.seed(ARGS["seed"])
    if "--h264" in files:
        MEDIA[1] = (1, access_units(open(files["--h264"], "rb").read()))
    if "--hevc" in files:
        MEDIA[2] = (4, access_units(open(files["--hevc"], "rb").read(), hevc=True))
    if "--clip" in files:
        CLIP.extend(access_units(open(files["--clip"], "rb").read()))
    if "--alaw" in files:
        ALAW = open(files["--alaw"], "rb").read()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    say("PORT %d" % srv.getsockname()[1])
    while True:
        sock, _ = srv.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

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
Every packet it sends is cut into a few writes at random points.

Frames: the files are cut into access units the way ffmpeg's parsers cut raw H.264 and
HEVC streams (H.264 units begin at the zero byte of a four-byte start code, HEVC units at
the three-byte start code after it), so each frame's bytes hash like ffmpeg's framemd5.

Usage: srsp_device.py [--h264 F] [--hevc F] [--alaw F] [--width W] [--height H]
                      [--fps R] [--user U] [--password P] [--seed N]
Prints "PORT <n>" first, then one line per event: "TOKEN <t>", "LOGIN <user> <digest>
<OK|BAD>", "CUSTOM <number> <data>", "OPEN <func> <channel> <stream>", "SWITCH <channel>
<stream>", "PTZ <channel> <cmd> <p1> <p2> <p3>", "GARBAGE <next frame>", "CLOSED <kind>".

Control: a connection whose first bytes are "CTRL" carries lines "CTRL <command>", each
answered "OK": "set <key> <value>" (keys in DEFAULTS), "reset", "close media|command|all",
"garbage media|command" (64 bytes that are no SRSP head, once).
"""

import hashlib
import os
import random
import socket
import struct
import sys
import threading
import time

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
}

LOCK = threading.Lock()
OUT_LOCK = threading.Lock()
SETTINGS = dict(DEFAULTS)
ARGS = {}
MEDIA = {}  # channel -> (codec value, [(bytes, key)])
ALAW = b""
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

def nal_units(data, hevc):
    """(unit start, payload start, end) of every NAL unit."""
    starts = []
    i = 0
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        s = j
        if not hevc and s > 0 and data[s - 1] == 0:
            s -= 1
        starts.append((s, j + 3))
        i = j + 3
    out = []
    for k, (s, b) in enumerate(starts):
        e = starts[k + 1][0] if k + 1 < len(starts) else len(data)
        out.append((s, b, e))
    return out


def access_units(data, hevc):
    aus = []
    cur = None
    has_vcl = False
    for s, b, e in nal_units(data, hevc):
        if b >= len(data):
            continue
        if hevc:
            t = (data[b] >> 1) & 0x3F
            vcl = t < 32
            first = vcl and b + 2 < len(data) and (data[b + 2] & 0x80) != 0
            opens = t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55
            key = 16 <= t <= 23
        else:
            t = data[b] & 0x1F
            vcl = t in (1, 5)
            first = vcl and b + 1 < len(data) and (data[b + 1] & 0x80) != 0
            opens = t in (6, 7, 8, 9) or 14 <= t <= 18
            key = t == 5
        if cur is None or (has_vcl and (opens or first)):
            if cur is not None:
                aus.append(cur)
            cur = [s, e, False]
            has_vcl = False
        cur[1] = e
        if vcl:
            has_vcl = True
            cur[2] = cur[2] or key
    if cur is not None:
        aus.append(cur)
    if aus:
        aus[0][0] = 0
    return [(data[s:e], k) for s, e, k in aus]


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
        if key in ("--h264", "--hevc", "--alaw"):
            files[key] = value
        else:
            opts[key] = value
        i += 2
    ARGS.update(width=int(opts["--width"]), height=int(opts["--height"]), fps=int(opts["--fps"]),
                user=opts["--user"], password=opts["--password"], seed=int(opts["--seed"]))
    random.seed(ARGS["seed"])
    if "--h264" in files:
        MEDIA[1] = (1, access_units(open(files["--h264"], "rb").read(), False))
    if "--hevc" in files:
        MEDIA[2] = (4, access_units(open(files["--hevc"], "rb").read(), True))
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

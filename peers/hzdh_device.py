#!/usr/bin/env python3
"""A simulated HZDH / HZZL device (a recorder) on a loopback TCP port.

It reads the device's wire format on its own: every packet is a 32-byte head (command at 0,
32-bit little-endian extension length at 4, command fields at 1-3 and 8-31) and the
extension. What it serves:
  0xA0 login (vendor 2020): user and password enciphered with the devices' DES variant (this
       file's own DES: bit order, S-box output order and the exchange of the halves each
       switchable to the standard; triple DES, encipher-decipher-encipher, for keys longer
       than 8 bytes) under the login key. Short form: 8 enciphered bytes each at 8 and 16;
       long form (a value longer than 8): the extension is the cipher of the user and then
       of the password, each NUL-padded to whole 8-byte blocks.
  0xD2 login (vendor 2190): plain user at 8-15 and password at 16-23, or the extension
       "user&&password" in the long form.
       Both are answered 0xB0: byte 8 result, 9 reason, 16 a random login id; a login whose
       user or password does not match is refused (1, 0).
  0xA1 heartbeat: answered 0xB1.
  0xF1 setup on a new connection (the media connection): byte 13 channel + 1; answered 0xF1
       with byte 14 = 0, or 1 when the setup refusal is set. A wrong login id is refused too.
  0x11 stream request on the login connection: binary (channel k below 16: byte 8 + k is 1
       to start) or text ("ChannelName:k ... Operate:1"). A start streams the channel's
       media on its media connection as 0xBC packets cut at random lengths, each sent in
       a few writes split at random points: H.264 access units (cut the way ffmpeg's parser
       cuts raw H.264) and A-law audio in "DHAV" frames (vendor 2020) or "ZLAV" frames
       (vendor 2190), or the bytes of a given container file as they are (--file).
  0x12 PTZ: printed.
  0x1D with byte 8 = 2 and no extension on a new connection (the talk connection): the
       claim, answered 0xC0 with byte 8 = 1 (granted) or 0 when the claim refusal is set.
       0x1D with byte 8 = 3: the release. 0x1D with a "ZLAV" extension: talk audio (printed
       with its sequence number and the A-law bytes in hex).
  0xC0 with byte 12 = 1 on the talk connection: talk start, answered by TALK_RSP packets
       (0x1D, byte 12 the status, a "ZLAV" A-law frame of 160 bytes in the extension);
       byte 12 = 0: talk stop.
  0xA5 record query on the login connection (with --records): byte 8 channel + 1 (255 all),
       9 16-bit year, 11 month, 12 day, 13 hour, 14 minute, 15 second of the page start,
       16 file type. Answered 0xB6 with the record table's files of that channel that end at
       or after the page start, in start order, at most --rec-page of them, as 24-byte
       entries (channel, packed start at 4, packed end at 8, KiB at 12, cluster at 16,
       drive at 20, type at 21), the packet sent in a few writes split at random points.
  0xC2 playback request on the login connection: byte 8 channel + 1, 9-15 the start date,
       16 drive, 17 cluster, 28 packed end. The channel's media (as above) goes to its media
       connection (set up with byte 12 = 4) as 0xBB packets, as fast as the socket takes
       them, then a 0xBB head with byte 15 = 18 (end of file).
  0xCC byte 1 = 0 pauses the playback of channel byte 8 - 1, 1 continues it.
  0xCA seek of channel byte 8 - 1: the playback goes on from the first key frame at or after
       the KiB offset at 16 of the media bytes.
Packed dates: bits 26-31 year - 2000, 22-25 month, 17-21 day, 12-16 hour, 6-11 minute,
0-5 second; the frames carry 2024-05-06 07:08:09 plus one second per 25 pictures.

Usage: hzdh_device.py [--vendor 2020|2190] [--user U] [--password P] [--key K]
                      [--h264 F] [--alaw F] [--width W] [--height H] [--file F]
                      [--seed N] [--refuse R,S]
                      [--silent 1] [--close-login 1] [--setup-refuse 1] [--claim-refuse 1]
                      [--talk-status N] [--junk 1]
                      [--records CH,START,END,KIB,CLUSTER,DRIVE,TYPE;...] [--rec-page N]
                      [--rec-silent 1] [--rec-ext25 1] [--frame-rate R] [--play-close 1]
  --refuse R,S     answer every login with result R and reason S (e.g. 1,0 1,1 1,4 1,6)
  --silent 1       never answer a login
  --close-login 1  close the login connection when a login arrives
  --junk 1         put frames no media head fits between the media frames ("ZLAV" type 0xF1
                   after stray bytes, "DHAV" MPEG-4 key pictures)
  --records        the record table; START and END are local dates YYYYmmddHHMMSS
  --rec-page N     files per 0xB6 page (default 16)
  --rec-silent 1   never answer a record query
  --rec-ext25 1    answer every record query with a 25-byte extension
  --frame-rate R   the frame rate key pictures carry (default 25)
  --play-close 1   close the media connection halfway through a playback
One more use: "hzdh_device.py des FLAGS e|d KEYHEX DATAHEX..." prints the cipher of each
data in hex, one line each (FLAGS 7: standard DES), for checking this DES against other tools;
"hzdh_device.py des" alone reads lines "FLAGS e|d KEYHEX [DATAHEX]" from its input and prints
one hex line for each.
Prints "PORT <n>" first, then one line per event: "LOGIN <user> OK|BAD", "HEARTBEAT",
"SETUP <channel> OK|REFUSED", "MEDIA <channel> <stream> START|STOP", "PTZ <stop> <channel>
<cmd> <p1> <p2> <p3>", "CLAIM", "RELEASE", "TALKSTART", "TALKSTOP",
"TALKAUDIO <seq> <hex>", "SENT <frames>" when a stream ends,
"RECQUERY <channel byte> <YYYYmmddHHMMSS> <type> <entries sent>".
"""

import random
import socket
import struct
import sys
import threading

from peer_media import access_units

HEAD = 32
DEFAULT_KEY = "QwzTrplBxnGu"
LOCK = threading.Lock()
ARGS = {}

# ---------------------------------------------------------------------------------------
# DES, on integers with bits numbered from the most significant bit of each byte.

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
      64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
FP = [IP.index(i) + 1 for i in range(1, 65)]
EXP = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
       16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
PERM = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
        2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3,
       60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37,
       29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
       41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
ROT = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
SBOX = [[int(v) for v in s.split()] for s in (
    "14 4 13 1 2 15 11 8 3 10 6 12 5 9 0 7 0 15 7 4 14 2 13 1 10 6 12 11 9 5 3 8 "
    "4 1 14 8 13 6 2 11 15 12 9 7 3 10 5 0 15 12 8 2 4 9 1 7 5 11 3 14 10 0 6 13",
    "15 1 8 14 6 11 3 4 9 7 2 13 12 0 5 10 3 13 4 7 15 2 8 14 12 0 1 10 6 9 11 5 "
    "0 14 7 11 10 4 13 1 5 8 12 6 9 3 2 15 13 8 10 1 3 15 4 2 11 6 7 12 0 5 14 9",
    "10 0 9 14 6 3 15 5 1 13 12 7 11 4 2 8 13 7 0 9 3 4 6 10 2 8 5 14 12 11 15 1 "
    "13 6 4 9 8 15 3 0 11 1 2 12 5 10 14 7 1 10 13 0 6 9 8 7 4 15 14 3 11 5 2 12",
    "7 13 14 3 0 6 9 10 1 2 8 5 11 12 4 15 13 8 11 5 6 15 0 3 4 7 2 12 1 10 14 9 "
    "10 6 9 0 12 11 7 13 15 1 3 14 5 2 8 4 3 15 0 6 10 1 13 8 9 4 5 11 12 7 2 14",
    "2 12 4 1 7 10 11 6 8 5 3 15 13 0 14 9 14 11 2 12 4 7 13 1 5 0 15 10 3 9 8 6 "
    "4 2 1 11 10 13 7 8 15 9 12 5 6 3 0 14 11 8 12 7 1 14 2 13 6 15 0 9 10 4 5 3",
    "12 1 10 15 9 2 6 8 0 13 3 4 14 7 5 11 10 15 4 2 7 12 9 5 6 1 13 14 0 11 3 8 "
    "9 14 15 5 2 8 12 3 7 0 4 10 1 13 11 6 4 3 2 12 9 5 15 10 11 14 1 7 6 0 8 13",
    "4 11 2 14 15 0 8 13 3 12 9 7 5 10 6 1 13 0 11 7 4 9 1 10 14 3 5 12 2 15 8 6 "
    "1 4 11 13 12 3 7 14 10 15 6 8 0 5 9 2 6 11 13 8 1 4 10 7 9 5 0 15 14 2 3 12",
    "13 2 8 4 6 15 11 1 10 9 3 14 5 0 12 7 1 15 13 8 10 3 7 4 12 5 6 11 0 14 9 2 "
    "7 11 4 1 9 12 14 2 0 6 10 13 15 3 5 8 2 1 14 7 4 10 8 13 15 12 9 0 3 5 6 11")]
BITS, SBOXORDER, SWAP = 1, 2, 4


def _perm(v, table, width):
    out = 0
    for p in table:
        out = (out << 1) | ((v >> (width - p)) & 1)
    return out


def _rev(data):
    return bytes(int("{:08b}".format(b)[::-1], 2) for b in data)


def _keys(k8):
    cd = _perm(int.from_bytes(k8, "big"), PC1, 64)
    c, d = cd >> 28, cd & 0xFFFFFFF
    out = []
    for s in ROT:
        c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF
        d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF
        out.append(_perm((c << 28) | d, PC2, 56))
    return out


def _f(r, k, std):
    x = _perm(r, EXP, 32) ^ k
    out = 0
    for g in range(8):
        six = (x >> (42 - 6 * g)) & 0x3F
        v = SBOX[g][16 * (((six >> 4) & 2) | (six & 1)) + ((six >> 1) & 0xF)]
        if not std & SBOXORDER:
            v = int("{:04b}".format(v)[::-1], 2)
        out = (out << 4) | v
    return _perm(out, PERM, 32)


def _block(b8, keys, back, std):
    m = _perm(int.from_bytes(b8, "big"), IP, 64)
    left, right = m >> 32, m & 0xFFFFFFFF
    if not back:
        for k in keys:
            left, right = right, left ^ _f(right, k, std)
        pre = (right << 32) | left if std & SWAP else (left << 32) | right
    else:
        if std & SWAP:
            left, right = right, left
        for k in reversed(keys):
            left, right = right ^ _f(left, k, std), left
        pre = (left << 32) | right
    return _perm(pre, FP, 64).to_bytes(8, "big")


def des(std, decipher, key, data):
    """ECB over data zero-padded to whole blocks; std: the standard points switched on."""
    triple = len(key) > 8
    if not std & BITS:
        key = _rev(key)
    key = (key + bytes(16))[:16]
    k1, k2 = _keys(key[:8]), _keys(key[8:16])
    data = data + bytes(-len(data) % 8)
    out = bytearray()
    for at in range(0, len(data), 8):
        b = data[at:at + 8]
        if not std & BITS:
            b = _rev(b)
        b = _block(b, k1, decipher, std)
        if triple:
            b = _block(b, k2, not decipher, std)
            b = _block(b, k1, decipher, std)
        if not std & BITS:
            b = _rev(b)
        out += b
    return bytes(out)


# ---------------------------------------------------------------------------------------
# Media.

def packed_date(y, mo, d, h, mi, s):
    return ((y - 2000) << 26) | (mo << 22) | (d << 17) | (h << 12) | (mi << 6) | s


def date_of(picture):
    s = 9 + picture // 25
    return packed_date(2024, 5, 6, 7, 8 + s // 60, s % 60)


def frame(sign, kind, seq, ext, payload, date):
    total = 24 + len(ext) + len(payload) + 8
    head = bytearray(sign + bytes([kind, 0, 0, 0]) + struct.pack("<III", seq, total, date) + bytes([0, 0, len(ext), 0]))
    head[23] = sum(head[:23]) & 0xFF
    return bytes(head) + ext + payload + sign.lower() + struct.pack("<I", total)


def media_stream():
    """The bytes one channel streams."""
    if ARGS.get("file"):
        return open(ARGS["file"], "rb").read()
    video = access_units(open(ARGS["h264"], "rb").read()) if ARGS.get("h264") else []
    alaw = open(ARGS["alaw"], "rb").read() if ARGS.get("alaw") else b""
    zlav = ARGS["vendor"] != 2020
    sign = b"ZLAV" if zlav else b"DHAV"
    rnd = random.Random(ARGS["seed"] + 7)
    out = bytearray()
    seq = 0
    aseq = 0
    apos = 0
    for i, (au, key) in enumerate(video):
        date = date_of(i)
        if zlav:
            ext = bytes([0, 0, 0, 0, 0, 0, 0, ARGS["frame_rate"]]) if key else b""
        else:
            # size / 8 and encoding code 2 on key pictures
            ext = bytes([0x80, 0, ARGS["width"] // 8, ARGS["height"] // 8, 0x81, 0, 2, ARGS["frame_rate"]]) if key else b""
        if ARGS.get("junk") and i % 9 == 4 and zlav:
            out += rnd.randbytes(37).replace(b"ZLAV", b"zzzz")
            out += frame(sign, 0xF1, 0, b"", b"\x55" * 16, date)
        if ARGS.get("junk") and key and i > 0 and not zlav:
            # an MPEG-4 key picture right before a real one: no media head fits it
            out += frame(sign, 0xFD, seq, bytes([0x80, 0, 44, 36, 0x81, 0, 1, 25]), b"\x55" * 40, date)
            seq += 1
        out += frame(sign, 0xFD if key else 0xFC, seq, ext, au, date)
        seq += 1  # pictures and audio frames are counted apart
        if i % 2 == 1 and apos + 320 <= len(alaw):
            chunk = alaw[apos:apos + 320]
            apos += 320
            aext = bytes([0, 0, 0, 0, 0, 0, 14, 0]) if zlav else bytes([0x83, 0x01, 0x0E, 0x02])
            out += frame(sign, 0xF0, aseq, aext, chunk, date)
            aseq += 1
    return bytes(out)


# ---------------------------------------------------------------------------------------
# Connections.

def say(line):
    with LOCK:
        print(line, flush=True)


def send_split(sock, data):
    rnd = random.Random()
    pos = 0
    while pos < len(data):
        n = rnd.randint(1, max(1, min(len(data) - pos, 4000)))
        sock.sendall(data[pos:pos + n])
        pos += n


def packet(cmd, fields=None, ext=b""):
    head = bytearray(HEAD)
    head[0] = cmd
    head[4:8] = struct.pack("<I", len(ext))
    for at, v in (fields or {}).items():
        head[at] = v
    return bytes(head) + ext


def read_packet(sock, buf):
    while True:
        if len(buf) >= HEAD:
            n = HEAD + struct.unpack_from("<I", buf, 4)[0]
            if len(buf) >= n:
                p = bytes(buf[:n])
                del buf[:n]
                return p
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf += chunk


def pad8(b):
    return b + bytes(-len(b) % 8)


def check_login(p):
    user, pwd = ARGS["user"].encode(), ARGS["password"].encode()
    ext = p[HEAD:]
    key = ARGS["key"].encode()
    if p[0] == 0xA0:
        if ext:
            return des(0, True, key, ext) == pad8(user) + pad8(pwd), "?"
        u = des(0, True, key, p[8:16]).rstrip(b"\0") if any(p[8:16]) else b""
        w = des(0, True, key, p[16:24]).rstrip(b"\0") if any(p[16:24]) else b""
        return u == user and w == pwd, u.decode("latin-1")
    if ext:
        return ext == user + b"&&" + pwd, ext.split(b"&&")[0].decode("latin-1")
    u, w = p[8:16].rstrip(b"\0"), p[16:24].rstrip(b"\0")
    return u == user and w == pwd, u.decode("latin-1")


class Device:
    def __init__(self):
        self.login_id = random.getrandbits(31) | 1
        self.media = {}  # channel -> media socket
        self.order_sock = None
        self.playing = {}  # channel -> {"go": Event, "seek": KiB or None}


DEV = Device()


def stream_to(sock, channel):
    data = media_stream()
    rnd = random.Random(ARGS["seed"])
    pos = 0
    try:
        while pos < len(data):
            n = rnd.randint(1, 9000)
            send_split(sock, packet(0xBC, ext=data[pos:pos + n]))
            pos += n
        say("SENT %d" % len(data))
    except OSError:
        pass


def play_to(sock, channel, state):
    data = media_stream()
    sign = b"ZLAV" if ARGS["vendor"] != 2020 else b"DHAV"
    rnd = random.Random(ARGS["seed"])
    pos = 0
    try:
        cut = len(data) // 2 if ARGS.get("play_close") else len(data)
        while pos < len(data):
            if pos >= cut:
                say("PLAYCLOSE %d %d" % (channel, pos))
                sock.shutdown(socket.SHUT_RDWR)
                sock.close()
                return
            state["go"].wait()
            if state["seek"] is not None:
                at = data.find(sign + b"\xfd", state["seek"] * 1024)
                pos = at if at >= 0 else len(data)
                say("SEEKED %d %d" % (channel, pos))
                state["seek"] = None
                continue
            n = min(rnd.randint(1, 9000), len(data) - pos)
            send_split(sock, packet(0xBB, ext=data[pos:pos + n]))
            pos += n
        send_split(sock, packet(0xBB, {15: 18}))
        say("PLAYED %d %d" % (channel, len(data)))
    except OSError:
        pass


def talk_rsp(sock):
    status = ARGS.get("talk_status", 0)
    alaw = bytes((0xD5 + i) & 0xFF for i in range(160))
    for n in range(3):
        f = frame(b"ZLAV", 0xF0, n, bytes([0x83, 0x01, 0x0E, 0x02]), alaw, date_of(0))
        send_split(sock, packet(0x1D, {12: status}, f))


def parse_records(text):
    files = []
    for item in filter(None, text.split(";")):
        ch, start, end, kib, cluster, drive, rtype = item.split(",")
        d = lambda t: tuple(int(x) for x in (t[0:4], t[4:6], t[6:8], t[8:10], t[10:12], t[12:14]))
        files.append((int(ch), d(start), d(end), int(kib), int(cluster), int(drive), int(rtype)))
    return sorted(files, key=lambda f: f[1])


def rec_page(p):
    ch = p[8]
    since = (struct.unpack_from("<H", p, 9)[0], p[11], p[12], p[13], p[14], p[15])
    if ARGS.get("rec_ext25"):
        return ch, since, p[16], -1, packet(0xB6, ext=bytes(25))
    found = [f for f in ARGS["records"] if (ch == 255 or f[0] == ch - 1) and f[2] >= since]
    ext = b"".join(struct.pack("<B3xIIIIBB2x", f[0], packed_date(*f[1]), packed_date(*f[2]), f[3], f[4], f[5],
                               f[6]) for f in found[:ARGS["rec_page"]])
    return ch, since, p[16], len(ext) // 24, packet(0xB6, ext=ext)


def serve(sock):
    buf = bytearray()
    kind = None
    try:
        while True:
            p = read_packet(sock, buf)
            if p is None:
                break
            cmd = p[0]
            if cmd in (0xA0, 0xD2):
                kind = "order"
                DEV.order_sock = sock
                ok, user = check_login(p)
                say("LOGIN %s %s" % (user, "OK" if ok else "BAD"))
                if ARGS.get("close_login"):
                    break
                if ARGS.get("silent"):
                    continue
                refuse = ARGS.get("refuse")
                if refuse:
                    r, s = refuse
                elif ok:
                    r, s = 0, 0
                else:
                    r, s = 1, 0
                sock.sendall(packet(0xB0, {8: r, 9: s}) if r else
                             packet(0xB0, {8: 0, 16: DEV.login_id & 0xFF, 17: (DEV.login_id >> 8) & 0xFF,
                                           18: (DEV.login_id >> 16) & 0xFF, 19: DEV.login_id >> 24}))
            elif cmd == 0xA1:
                say("HEARTBEAT")
                sock.sendall(packet(0xB1))
            elif cmd == 0xF1:
                kind = "media"
                channel = p[13] - 1
                good = struct.unpack_from("<I", p, 8)[0] == DEV.login_id and not ARGS.get("setup_refuse")
                say("SETUP %d %s" % (channel, "OK" if good else "REFUSED"))
                DEV.media[channel] = sock
                sock.sendall(packet(0xF1, {14: 0 if good else 1}))
            elif cmd == 0x11:
                ext = p[HEAD:]
                if p[26] == 8:
                    fields = dict(l.split(":", 1) for l in ext.decode().split("\r\n") if ":" in l)
                    ch, st, start = int(fields["ChannelName"]), int(fields["Stream"]), fields["Operate"] == "1"
                else:
                    ch = next((k for k in range(16) if p[8 + k] in (0, 1) and (p[8 + k] == 1 or
                               all(p[8 + j] == 2 for j in range(16) if j != k))), 0)
                    start = p[8 + ch] == 1
                    st = ext[ch] if len(ext) > ch else 0
                say("MEDIA %d %d %s" % (ch, st, "START" if start else "STOP"))
                if start and ch in DEV.media:
                    threading.Thread(target=stream_to, args=(DEV.media[ch], ch), daemon=True).start()
            elif cmd == 0xC2:
                ch = p[8] - 1
                say("BACKPLAY %d %04d%02d%02d%02d%02d%02d %d %d" % ((ch, struct.unpack_from("<H", p, 9)[0]) +
                    tuple(p[11:16]) + (p[16], struct.unpack_from("<I", p, 17)[0])))
                if ch in DEV.media:
                    state = {"go": threading.Event(), "seek": None}
                    state["go"].set()
                    DEV.playing[ch] = state
                    threading.Thread(target=play_to, args=(DEV.media[ch], ch, state), daemon=True).start()
            elif cmd == 0xCC:
                ch = p[8] - 1
                say("BACKPAUSE %d %d" % (ch, p[1]))
                if ch in DEV.playing:
                    (DEV.playing[ch]["go"].set if p[1] else DEV.playing[ch]["go"].clear)()
            elif cmd == 0xCA:
                ch = p[8] - 1
                kib = struct.unpack_from("<I", p, 16)[0]
                say("BACKSEEK %d %d" % (ch, kib))
                if ch in DEV.playing:
                    DEV.playing[ch]["seek"] = kib
            elif cmd == 0xA5 and ARGS.get("records") is not None:
                ch, since, rtype, n, answer = rec_page(p)
                say("RECQUERY %d %04d%02d%02d%02d%02d%02d %d %d" % ((ch,) + since + (rtype, n)))
                if not ARGS.get("rec_silent"):
                    send_split(sock, answer)
            elif cmd == 0x12:
                say("PTZ %d %d %d %d %d %d" % (p[8], p[9], p[10], p[11], p[12], p[16]))
            elif cmd == 0x1D:
                if len(p) > HEAD:
                    f = p[HEAD:]
                    e = f[22]
                    total = struct.unpack_from("<I", f, 12)[0]
                    say("TALKAUDIO %d %s" % (struct.unpack_from("<I", f, 8)[0], f[24 + e:total - 8].hex()))
                elif p[8] == 2:
                    kind = kind or "talk"
                    say("CLAIM")
                    sock.sendall(packet(0xC0, {8: 0 if ARGS.get("claim_refuse") else 1}))
                elif p[8] == 3:
                    say("RELEASE")
            elif cmd == 0xC0:
                if p[12] == 1:
                    say("TALKSTART")
                    talk_rsp(sock)
                else:
                    say("TALKSTOP")
    except OSError:
        pass
    finally:
        say("CLOSED %s" % (kind or "none"))
        try:
            sock.close()
        except OSError:
            pass


def main():
    argv = sys.argv[1:]
    if argv and argv[0] == "des":
        # The standard's worked example checks this DES before anything is trusted to it.
        if des(7, False, bytes.fromhex("133457799BBCDFF1"), bytes.fromhex("0123456789ABCDEF")).hex() != "85e813540f0ab405":
            raise SystemExit("DES does not reproduce the standard example")
        jobs = [argv[1:4] + [data] for data in argv[4:]]
        if len(argv) == 1:
            jobs = [(line.split() + [""])[:4] for line in sys.stdin if line.split()]
        for flags, op, key, data in jobs:
            print(des(int(flags), op == "d", bytes.fromhex(key), bytes.fromhex(data)).hex())
        return 0
    opts = {"--vendor": "2020", "--user": "admin", "--password": "", "--key": DEFAULT_KEY, "--seed": "1"}
    for i in range(0, len(argv) - 1, 2):
        opts[argv[i]] = argv[i + 1]
    ARGS.update(width=int(opts.get("--width", "352")), height=int(opts.get("--height", "288")),
                vendor=int(opts["--vendor"]), user=opts["--user"], password=opts["--password"],
                key=opts["--key"], seed=int(opts["--seed"]), h264=opts.get("--h264"), alaw=opts.get("--alaw"),
                file=opts.get("--file"), silent=opts.get("--silent") == "1",
                close_login=opts.get("--close-login") == "1", setup_refuse=opts.get("--setup-refuse") == "1",
                claim_refuse=opts.get("--claim-refuse") == "1", talk_status=int(opts.get("--talk-status", "0")),
                junk=opts.get("--junk") == "1", rec_page=int(opts.get("--rec-page", "16")),
                rec_silent=opts.get("--rec-silent") == "1", rec_ext25=opts.get("--rec-ext25") == "1",
                frame_rate=int(opts.get("--frame-rate", "25")), play_close=opts.get("--play-close") == "1")
    if "--records" in opts:
        ARGS["records"] = parse_records(opts["--records"])
    if "--refuse" in opts:
        ARGS["refuse"] = tuple(int(v) for v in opts["--refuse"].split(","))
    random.seed(ARGS["seed"])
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

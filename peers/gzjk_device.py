#!/usr/bin/env python3
"""A simulated GZJK device: packets with the 36-byte head ("JK_O" commands, "JK_V" media;
opcode at 8, body length at 12, in video pieces the frame's total length at 16 and its kind at
20, 1 = key frame), little-endian.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per thing it gets: "HTTP <first
line>" (the preamble, read up to its blank line; further line breaks are skipped), "LOGIN", "VERIFY MATCH user=<name>" or
"VERIFY MISMATCH" (the request against one built from --user and --password, every unwritten
byte zero), "KEEPALIVE", "VIDEO_START", "STREAM_END", "OP <opcode>", "CLOSED". The --video file is H.264, MJPEG or MPEG-4 (--video-kind). No credential is
ever printed.

The preamble gets an HTTP reply. Login (opcode 0) is answered with opcode 1: result 0 and the
format text --format at body offset 16; verify (2) with opcode 3, result 0 when the user and
password match. A keep-alive (255) gets an empty opcode 255 answer. Video start (4) is answered
with opcode 5, result 0, then every access unit of the --video file goes out as "JK_V" 1 pieces
of at most --piece bytes (each carrying the unit's length and key flag), the whole written in
pieces of random size. Audio start (8) is answered with opcode 9, result 0, after the line
"AUDIO plain=<md5> gain=<md5>" (of the --alaw file decoded by audioop.alaw2lin, and that times 8
by audioop.mul, which saturates); the file then goes out as "JK_V" 2 packets of 160 codes. Talk
start (11) is answered with opcode 12 and result --talk-result. Talk packet k ("JK_V" 3) is
checked against audioop.lin2alaw of the talk pattern's block k (sample i of the pattern:
(i x 7919) mod 65536 - 32768, little-endian): "TALK <k> MATCH" or "TALK <k> MISMATCH".

The access-point list request (33) gets opcode 34 with the --aps entries ("ssid:net:security:
signal,..."); a Wi-Fi setting (35) gets opcode 37, result 0, and the line "SET_WIFI ssid=<ssid>
net=<n> security=<n> key=<ok|bad>" (the key against --wifi-key, never printed). A password change
(27) gets opcode 28 with result 0 and "PASSWORD MATCH user=<name>" when user and old password
match --user and --password (its new password must be --new-password), else result 1 and
"PASSWORD MISMATCH". A record query (47) gets the --records names ("a,b,...") in opcode 51 parts
of at most 2 names, the last with the final flag.

Switches: --refuse-login, --refuse-verify (result 1), --silent (never answers the login),
--junk-before N (37 junk bytes before video unit N), --short-bodies (answers carry 1 body byte).
"""
import argparse
import hashlib
import random
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop
import struct

from peer_media import load_media, recv_exact, say, send_split, serve_tcp


def packet(op, body=b"", magic=b"JK_O", body_len=None, total=0, kind=0):
    n = len(body) if body_len is None else body_len
    return magic + struct.pack("<IIIII", 0, op, n, total, kind) + bytes(12) + body


def start_codes(data):
    at = data.find(b"\0\0\1")
    while at >= 0 and at + 3 < len(data):
        yield at, data[at + 3]
        at = data.find(b"\0\0\1", at + 3)


def mpeg4_units(data):
    """(bytes, key) per VOP: the headers before a VOP go with it, as ffmpeg's parser cuts."""
    units, start, vop = [], 0, None
    for at, code in start_codes(data):
        if vop is not None:
            units.append((data[start:at], vop))
            start, vop = at, None
        if code == 0xB6 and at + 4 < len(data):
            vop = (data[at + 4] >> 6) == 0
    if vop is not None:
        units.append((data[start:], vop))
    return units


def mjpeg_units(data):
    """(bytes, True) per picture: each runs from its start-of-image marker to the next."""
    starts = []
    at = data.find(b"\xff\xd8\xff")
    while at >= 0:
        starts.append(at)
        at = data.find(b"\xff\xd8\xff", at + 3)
    return [(data[a:b], True) for a, b in zip(starts, starts[1:] + [len(data)])]


def talk_block(k):
    """Block k (2048 bytes) of the talk pattern."""
    return b"".join(struct.pack("<h", ((k * 1024 + i) * 7919) % 65536 - 32768) for i in range(1024))


def text(value, width):
    raw = value.encode()
    return raw + bytes(width - len(raw))


class Conn:
    def __init__(self, sock, args, units, alaw):
        self.sock = sock
        self.alaw = alaw
        self.args = args
        self.units = units
        self.rng = random.Random()
        self.talk_blocks = 0

    def answer(self, op, body):
        if self.args.short_bodies:
            body = body[:1]
        self.sock.sendall(packet(op, body))

    def run(self):
        try:
            preamble = b""
            while b"\r\n\r\n" not in preamble:
                chunk = self.sock.recv(1)
                if not chunk:
                    raise OSError()
                preamble += chunk
            say("HTTP " + preamble.split(b"\r\n", 1)[0].decode("latin-1"))
            self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            # Line breaks after the blank line (a client may send more than one) are no packet.
            lead = self.sock.recv(1)
            while lead in (b"\r", b"\n"):
                lead = self.sock.recv(1)
            if not lead:
                raise OSError()
            while True:
                head = recv_exact(self.sock, 36 - len(lead))
                head = None if head is None else lead + head
                lead = b""
                if head is None:
                    break
                op, body_len = struct.unpack_from("<II", head, 8)
                if head[:4] not in (b"JK_O", b"JK_V") or body_len > 0x100000:
                    say("BAD_HEAD")
                    break
                body = recv_exact(self.sock, body_len) if body_len else b""
                if body is None:
                    break
                self.handle(head, op, body)
        except OSError:
            pass
        say("CLOSED")
        self.sock.close()

    def handle(self, head, op, body):
        a = self.args
        if head[:4] == b"JK_O" and op == 0:
            say("LOGIN")
            if a.silent:
                return
            reply = bytearray(28)
            struct.pack_into("<H", reply, 0, 1 if a.refuse_login else 0)
            reply[16:20] = a.format.encode()[:4].ljust(4, b"\0")
            self.answer(1, bytes(reply))
        elif head[:4] == b"JK_O" and op == 2:
            match = head + body == packet(2, text(a.user, 14) + text(a.password, 14))
            say("VERIFY MATCH user=%s" % a.user if match else "VERIFY MISMATCH")
            self.answer(3, struct.pack("<HH", 0 if match and not a.refuse_verify else 1, 0))
        elif head[:4] == b"JK_O" and op == 255:
            say("KEEPALIVE")
            self.sock.sendall(packet(255))
        elif head[:4] == b"JK_O" and op == 4:
            say("VIDEO_START")
            self.answer(5, bytes(8))
            stream = b""
            for n, (unit, key) in enumerate(self.units):
                if n == a.junk_before:
                    stream += b"\x55" * 37
                for at in range(0, len(unit), a.piece):
                    stream += packet(1, unit[at:at + a.piece], b"JK_V", total=len(unit), kind=1 if key else 0)
            send_split(self.sock, stream, self.rng)
            say("STREAM_END")
        elif head[:4] == b"JK_O" and op == 8:
            pcm = audioop.alaw2lin(self.alaw, 2)
            say("AUDIO plain=%s gain=%s" % (hashlib.md5(pcm).hexdigest(),
                                            hashlib.md5(audioop.mul(pcm, 2, 8)).hexdigest()))
            self.answer(9, bytes(8))
            stream = b"".join(packet(2, self.alaw[at:at + 160], b"JK_V") for at in range(0, len(self.alaw), 160))
            send_split(self.sock, stream, self.rng)
        elif head[:4] == b"JK_O" and op == 11:
            say("TALK_START")
            self.answer(12, struct.pack("<H", a.talk_result) + bytes(6))
        elif head[:4] == b"JK_V" and op == 3:
            k = self.talk_blocks
            self.talk_blocks += 1
            match = len(body) == 1024 and body == audioop.lin2alaw(talk_block(k), 2)
            say("TALK %d %s" % (k, "MATCH" if match else "MISMATCH"))
        elif head[:4] == b"JK_O" and op == 33:
            entries = b""
            for ap in a.aps:
                ssid, net, sec, signal = ap.split(":")
                entries += text(ssid, 32) + bytes([int(net), int(sec), int(signal) & 0xFF, 0])
            self.answer(34, struct.pack("<I", len(a.aps)) + entries)
        elif head[:4] == b"JK_O" and op == 35 and len(body) == 76:
            ssid = body[:32].split(b"\0", 1)[0].decode("latin-1")
            key_ok = body[32:64] == text(a.wifi_key, 32) and body[66:] == bytes(10)
            say("SET_WIFI ssid=%s net=%d security=%d key=%s" % (ssid, body[64], body[65], "ok" if key_ok else "bad"))
            self.answer(37, struct.pack("<I", 0))
        elif head[:4] == b"JK_O" and op == 27:
            match = head + body == packet(27, text(a.user, 14) + text(a.password, 14) + text(a.new_password, 14))
            say("PASSWORD MATCH user=%s" % a.user if match else "PASSWORD MISMATCH")
            self.answer(28, struct.pack("<hH", 0 if match else 1, 0))
        elif head[:4] == b"JK_O" and op == 47:
            names = a.records
            parts = [names[i:i + 2] for i in range(0, len(names), 2)] or [[]]
            for n, part in enumerate(parts):
                body = bytearray(12)
                body[9] = 1 if n == len(parts) - 1 else 0
                body[10] = len(part)
                self.answer(51, bytes(body) + b"".join(text(name, 24) for name in part))
        else:
            say("OP %d" % op)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--format", default="H264")
    p.add_argument("--video", default="")
    p.add_argument("--video-kind", default="h264", choices=["h264", "mjpeg", "mpeg4"])
    p.add_argument("--piece", type=int, default=1000)
    p.add_argument("--alaw", default="")
    p.add_argument("--talk-result", type=int, default=0)
    p.add_argument("--aps", default="")
    p.add_argument("--wifi-key", default="")
    p.add_argument("--new-password", default="")
    p.add_argument("--records", default="")
    p.add_argument("--refuse-login", action="store_true")
    p.add_argument("--refuse-verify", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--short-bodies", action="store_true")
    p.add_argument("--junk-before", type=int, default=None)
    args = p.parse_args()
    args.aps = [ap for ap in args.aps.split(",") if ap]
    args.records = [r for r in args.records.split(",") if r]
    units = ()
    if args.video and args.video_kind == "h264":
        units = load_media(args.video, "/dev/null")[0]
    elif args.video:
        with open(args.video, "rb") as f:
            raw = f.read()
        units = mjpeg_units(raw) if args.video_kind == "mjpeg" else mpeg4_units(raw)
    alaw = b""
    if args.alaw:
        with open(args.alaw, "rb") as f:
            alaw = f.read()
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

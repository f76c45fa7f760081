#!/usr/bin/env python3
"""A simulated SZQH device: one TCP connection per client, packets with the 24-byte "AAAA"
head (magic, length = total - 8, command, word 12, 10, body length), opened by the device's
64-byte "head" block.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets:
"LOGIN MATCH form=<144|162>" or "LOGIN MISMATCH <hex>" (the login packet against the one
struct builds from --user and --password for the device type, every unwritten byte zero),
"KEEPALIVE", "MONITOR ch=<ch> stream=<s>", "STOP_MONITOR ch=<ch> stream=<s>",
"PTZ ch=<ch> speed=<s> cmd=<c>", "STREAM_END sent=<bytes written on the connection so far>",
"CMD 0x<code>", "CLOSED".

On a monitor request it answers with a media packet of one no-media record, then sends an
audio format record (A-law, 8000 Hz, one channel, 8 bits) and the H.264 file's access units as
video records (codec word 32, frame type 1 for key units), each followed by a record of 320
A-law bytes (behind the 00 01 52 00 marker) while the file lasts. Bytes are written in pieces
of random size.

Switches: --type N (device type in the "head" block), --bad-head (4 in its word at 16),
--silent (never answer the login), --refuse-login N (0x10002 with reason N),
--pack-over N (records longer than N bytes go as "PACK" pieces of at most N data bytes),
--halt-after N (the packet of video unit N carries 4 in its word at 60), --junk-before N
(junk bytes before the packet of video unit N).
"""
import argparse
import random
import socket
import struct
import threading
import time

from peer_media import load_media, say, send_split, serve_tcp

MAGIC = b"AAAA"
MEDIA = 0xA000001
PACK = 0x4B434150


def packet(code, body=b"", word12=0):
    return struct.pack("<4sIIIII", MAGIC, len(body) + 16, code, word12, 10, len(body)) + body


def record(kind, payload, frame_type=0, codec=0, width=0, height=0, rate=0, position=0, time_us=0):
    """A media record: the media packet without its first 8 bytes."""
    head = bytearray(76)
    struct.pack_into("<IIII", head, 0, MEDIA, 0xFFFFFFFF, 0, 76 + len(payload) - 16)
    struct.pack_into("<IIIII", head, 16, frame_type, kind, len(payload), width, height)
    head[45] = rate
    struct.pack_into("<II", head, 48, position, codec)
    struct.pack_into("<Q", head, 60, time_us)
    return bytes(head) + payload


def media_packet(rec):
    return MAGIC + struct.pack("<I", len(rec)) + rec


def pack_pieces(pkt, size):
    """A media data packet as "PACK" pieces of at most size data bytes each."""
    out = b""
    at = 8
    first = True
    while at < len(pkt):
        data = pkt[at:at + size]
        at += len(data)
        head = bytearray(36)
        struct.pack_into("<4sIIII", head, 0, MAGIC, 36 + len(data) - 8, PACK, 0, 10)
        struct.pack_into("<II", head, 20, len(pkt) - 8, 1 if first else 0)
        out += bytes(head) + data
        first = False
    return out


def login_packet(user, password, long_form):
    pwd_size = 90 if long_form else 72
    total = 162 if long_form else 144
    body = struct.pack("<I4s36s", 2, b"", user.encode()[:35]) + password.encode()[:pwd_size - 1].ljust(pwd_size, b"\0")
    body += struct.pack("<I", 10)
    assert 24 + len(body) == total
    return packet(0x1101, body)


class Conn:
    def __init__(self, sock, args, units, alaw):
        self.sock = sock
        self.args = args
        self.units = units
        self.alaw = alaw
        self.lock = threading.Lock()
        self.streaming = False
        self.rng = random.Random(args.seed)
        self.sent = 0

    def send(self, data):
        with self.lock:
            send_split(self.sock, data, self.rng, 900)
            self.sent += len(data)

    def send_record(self, rec, halt=False):
        pkt = bytearray(media_packet(rec))
        if halt:
            struct.pack_into("<I", pkt, 60, 4)
        pkt = bytes(pkt)
        if self.args.pack_over and len(rec) > self.args.pack_over:
            self.send(pack_pieces(pkt, self.args.pack_over))
        else:
            self.send(pkt)

    def stream(self):
        a = self.args
        apos = 0
        try:
            fmt = struct.pack("<HHI4sI", 6, 1, 8000, b"", 8)
            self.send_record(record(4, fmt))
            for n, (unit, key) in enumerate(self.units):
                if not self.streaming:
                    return
                if a.junk_before == n:
                    self.send(b"\x07" * 37)
                self.send_record(
                    record(1, unit, 1 if key else 0, 32, a.width, a.height, 25, n, n * 40000),
                    halt=a.halt_after is not None and n == a.halt_after)
                if apos + 320 <= len(self.alaw):
                    self.send_record(record(7, b"\x00\x01\x52\x00" + self.alaw[apos:apos + 320]))
                    apos += 320
                time.sleep(0.002)
            say("STREAM_END sent=%d" % self.sent)
        except OSError:
            pass

    def run(self):
        a = self.args
        head = bytearray(64)
        struct.pack_into("<4sIiII", head, 0, b"head", 0, a.type, 10, 4 if a.bad_head else 3)
        buf = b""
        try:
            self.send(bytes(head))
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                while len(buf) >= 8:
                    n = struct.unpack_from("<I", buf, 4)[0] + 8
                    if len(buf) < n:
                        break
                    pkt = buf[:n]
                    buf = buf[n:]
                    self.handle(pkt)
        except OSError:
            pass
        finally:
            self.streaming = False
            say("CLOSED")
            self.sock.close()

    def handle(self, pkt):
        a = self.args
        if len(pkt) == 8:
            say("KEEPALIVE")
            self.send(MAGIC + b"\0\0\0\0")
            return
        code = struct.unpack_from("<I", pkt, 8)[0]
        if code == 0x1101:
            long_form = 104 <= a.type <= 113 or a.type == 300
            want = login_packet(a.user, a.password, long_form)
            say("LOGIN MATCH form=%d" % len(pkt) if pkt == want else "LOGIN MISMATCH %s" % pkt.hex())
            if a.silent:
                return
            if a.refuse_login:
                self.send(packet(0x10002, struct.pack("<II", a.refuse_login, 0)))
            else:
                self.send(packet(0x10001, b"\0" * 8))
        elif code in (0x1201, 0x1203) and len(pkt) == 60:
            stream0 = code == 0x1203 or struct.unpack_from("<I", pkt, 24)[0] == 1
            if code == 0x1201:
                ch = (pkt[28] if pkt[28] else pkt[36]) - 1
                stream = 0 if pkt[28] else 1
                say("MONITOR ch=%d stream=%d" % (ch, stream))
                self.send(media_packet(record(3, b"")))
                if not self.streaming:
                    self.streaming = True
                    threading.Thread(target=self.stream, daemon=True).start()
            else:
                ones = [i for i in range(28, 60) if pkt[i] == 1]
                first = ones[0] if ones else -1
                ch, stream = (first - 28, 0) if 28 <= first < 36 and stream0 else (first - 36, 1)
                say("STOP_MONITOR ch=%d stream=%d" % (ch, stream))
                self.streaming = False
        elif code == 0x1702 and len(pkt) == 40:
            ch, speed, cmd = struct.unpack_from("<IIi", pkt, 24)
            say("PTZ ch=%d speed=%d cmd=%d" % (ch, speed, cmd))
            self.send(packet(0x70008))
        else:
            say("CMD 0x%x" % code)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--alaw", required=True)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--type", type=int, default=103)
    p.add_argument("--width", type=int, default=320)
    p.add_argument("--height", type=int, default=240)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--bad-head", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--refuse-login", type=int, default=0)
    p.add_argument("--pack-over", type=int, default=0)
    p.add_argument("--halt-after", type=int, default=None)
    p.add_argument("--junk-before", type=int, default=None)
    args = p.parse_args()
    units, alaw = load_media(args.video, args.alaw)
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

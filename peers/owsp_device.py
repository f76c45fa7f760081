#!/usr/bin/env python3
"""A simulated OWSP device: one TCP connection per client carrying packets of a 32-bit
big-endian length, a 32-bit little-endian word and TLV records (16-bit type, 16-bit length,
little-endian).

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets:
"LOGIN MATCH" or "LOGIN MISMATCH <hex>" (the login packet against the one struct builds from
--user and --password, the password cut to its 16 bytes), "PTZ ch=<ch> code=<c> head=<ok|bad>",
"PACKET <hex>" for anything else, "STREAM_END", "CLOSED".

On a login it answers TLV 42 with 1 (or the --refuse value) and then sends the H.264 file's
access units as TLV 100 (key frames) or 102 records behind a TLV 199 stream format record,
each followed by a TLV 97 record of 320 A-law bytes, in packets of one or more records
written in pieces of random size.

Fault switches: --refuse N (answer the login with N, send nothing more), --silent (never
answer), --video-first (no login answer: the first video record answers it), --close-after N
(close after N frames), --junk (a packet whose record overruns it before each key frame, and
an unknown record before each P frame), --short (a packet too short for a record head before
each frame).
"""
import argparse
import struct

from peer_media import MediaConn, load_media, say, serve_tcp


def tlv(t, value):
    return struct.pack("<HH", t, len(value)) + value


def packet(records, word=1):
    body = struct.pack("<I", word) + records
    return struct.pack(">I", len(body)) + body


class Conn(MediaConn):
    def send_frame(self, n, unit, key, audio):
        a = self.args
        if a.junk:
            if key:
                self.send(packet(tlv(100, b"\0\0\0\1\x65")[:4] + b"\0\0\0\1"))
            else:
                self.send(packet(tlv(4321, b"junk")))
        if a.short:
            self.send(packet(b"\x64\0"))
        records = tlv(100 if key else 102, unit)
        if n == 0:
            records = tlv(199, b"\0" * 16 + bytes([25]) + b"\0" * 3) + records
        chunk = audio.take(320)
        sound = b"" if chunk is None else tlv(97, chunk)
        # Records of a frame in one packet or two, as the device likes.
        if self.rng.random() < 0.5:
            self.send(packet(records + sound))
        else:
            self.send(packet(records) + (packet(sound) if sound else b""))

    def packet_size(self, buf):
        return 4 + struct.unpack_from(">I", buf, 0)[0] if len(buf) >= 4 else None

    def handle(self, pkt):
        a = self.args
        if len(pkt) >= 12 and struct.unpack_from("<H", pkt, 8)[0] == 40:
            user = a.user.encode()[:32]
            pwd = a.password.encode()[:16]
            want = packet(tlv(40, struct.pack("<HH", 4, 4)) + tlv(41, struct.pack("<32s16sI4s", user, pwd, 0, b"")))
            say("LOGIN MATCH" if pkt == want else "LOGIN MISMATCH %s" % pkt.hex())
            if a.silent:
                return
            if a.refuse is not None:
                self.send(packet(tlv(42, struct.pack("<HH", a.refuse, 0))))
                return
            if not a.video_first:
                self.send(packet(tlv(42, struct.pack("<HH", 1, 0))))
            self.start_stream()
        elif len(pkt) == 20 and struct.unpack_from("<HH", pkt, 8) == (51, 8):
            L = struct.unpack_from(">I", pkt, 0)[0]
            word, _, _, zero, ch, code, zero2 = struct.unpack_from("<IHHIBBH", pkt, 4)
            ok = L == 16 and word == 1 and zero == 0 and zero2 == 0
            say("PTZ ch=%d code=%d head=%s" % (ch, code, "ok" if ok else "bad"))
        else:
            say("PACKET %s" % pkt.hex())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--alaw", required=True)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--refuse", type=int, default=None)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--video-first", action="store_true")
    p.add_argument("--close-after", type=int, default=None)
    p.add_argument("--junk", action="store_true")
    p.add_argument("--short", action="store_true")
    args = p.parse_args()
    units, alaw = load_media(args.video, args.alaw)
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A simulated GZJK device: packets with the 36-byte head ("JK_O" commands, "JK_V" media;
opcode at 8, body length at 12, in video pieces the frame's total length at 16 and its kind at
20, 1 = key frame), little-endian.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per thing it gets: "HTTP <first
line>" (the preamble, read up to its blank line), "LOGIN", "VERIFY MATCH user=<name>" or
"VERIFY MISMATCH" (the request against one built from --user and --password, every unwritten
byte zero), "KEEPALIVE", "VIDEO_START", "STREAM_END", "OP <opcode>", "CLOSED". No credential is
ever printed.

The preamble gets an HTTP reply. Login (opcode 0) is answered with opcode 1: result 0 and the
format text --format at body offset 16; verify (2) with opcode 3, result 0 when the user and
password match. A keep-alive (255) gets an empty opcode 255 answer. Video start (4) is answered
with opcode 5, result 0, then every access unit of the --video file goes out as "JK_V" 1 pieces
of at most --piece bytes (each carrying the unit's length and key flag), the whole written in
pieces of random size.

Switches: --refuse-login, --refuse-verify (result 1), --silent (never answers the login),
--junk-before N (37 junk bytes before video unit N), --short-bodies (answers carry 1 body byte).
"""
import argparse
import random
import struct

from peer_media import load_media, say, send_split, serve_tcp


def packet(op, body=b"", magic=b"JK_O", body_len=None, total=0, kind=0):
    n = len(body) if body_len is None else body_len
    return magic + struct.pack("<IIIII", 0, op, n, total, kind) + bytes(12) + body


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def text(value, width):
    raw = value.encode()
    return raw + bytes(width - len(raw))


class Conn:
    def __init__(self, sock, args, units):
        self.sock = sock
        self.args = args
        self.units = units
        self.rng = random.Random()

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
            while True:
                head = recv_exact(self.sock, 36)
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
        else:
            say("OP %d" % op)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--format", default="H264")
    p.add_argument("--video", default="")
    p.add_argument("--piece", type=int, default=1000)
    p.add_argument("--refuse-login", action="store_true")
    p.add_argument("--refuse-verify", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--short-bodies", action="store_true")
    p.add_argument("--junk-before", type=int, default=None)
    args = p.parse_args()
    units = load_media(args.video, "/dev/null")[0] if args.video else ()
    serve_tcp(lambda sock: Conn(sock, args, units).run())


if __name__ == "__main__":
    main()

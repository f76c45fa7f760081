#!/usr/bin/env python3
"""A simulated HMCP device: one TCP connection per camera, every packet framed in the 40-byte
common head (0xFFFFFFFF, total length, function id at 20, result at 32, body length at 36).

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request:
"LOGIN MATCH" or "LOGIN MISMATCH" (user[32] and password[32] against --user and --password),
"OPEN session=<s> ch=<c> stream=<s>", "CLOSE session=<s>", "STREAM_END", "CLOSED".

The login answer carries the session value at body offset 64. After an accepted open it
sends the video file's access units as 0x60102 packets, key frame first: body offset 4 the
60-byte frame head (video, --codec, frame type 1 for key frames and 2 for the others, the
frame number as timestamp, 320x240 at 25 frames a second), body offset 68 the unit's bytes.
Packets are written in pieces of random size.

Fault switches: --refuse-login N, --refuse-open N (answer with result N), --silent (never
answer the login), --close-after N (close the connection after N frames), --bad-total T
(after the open answer, one packet head declaring total T), --bad-first-word (after the
open answer, a packet whose first word is not 0xFFFFFFFF).
"""
import argparse
import random
import struct

from peer_media import access_units, say, send_split, serve_tcp

SESSION = 0x2468ACE0
FUNC_LOGIN, FUNC_OPEN, FUNC_CLOSE, FUNC_MEDIA = 0x60001, 0x60003, 0x60004, 0x60102


def packet(func, body=b"", result=0):
    return struct.pack("<IIIHHHHIIIII", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0x100, 1, func, 0, 0,
                       result & 0xFFFFFFFF, len(body)) + body


def frame_head(codec, key, index):
    words = [0, index, codec, 320, 240, 0, 25, 1 if key else 2, 0, 0, 0, 0, 0, 0, 0]
    return struct.pack("<15i", *words)


def handle(sock, args, units):
    rng = random.Random(args.seed)
    buf = b""
    session = 0
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            buf += data
            while len(buf) >= 40:
                total = struct.unpack_from("<I", buf, 4)[0]
                if len(buf) < total:
                    break
                pkt, buf = buf[:total], buf[total:]
                func = struct.unpack_from("<I", pkt, 20)[0]
                body = pkt[40:]
                if func == FUNC_LOGIN:
                    want = args.user.encode().ljust(32, b"\0") + args.password.encode().ljust(32, b"\0")
                    say("LOGIN MATCH" if body[:64] == want and len(body) == 72 else "LOGIN MISMATCH")
                    if args.silent:
                        continue
                    session = SESSION
                    answer = bytearray(72)
                    struct.pack_into("<I", answer, 64, session)
                    sock.sendall(packet(FUNC_LOGIN, bytes(answer), args.refuse_login))
                elif func == FUNC_OPEN:
                    s, ch, stream = struct.unpack_from("<III", body, 0)
                    say("OPEN session=%d ch=%d stream=%d" % (s, ch, stream))
                    sock.sendall(packet(FUNC_OPEN, b"", args.refuse_open))
                    if args.refuse_open:
                        continue
                    if args.bad_total is not None:
                        sock.sendall(struct.pack("<II", 0xFFFFFFFF, args.bad_total) + bytes(32))
                        continue
                    if args.bad_first_word:
                        sock.sendall(b"\xAB" * 100)
                        continue
                    for i, (unit, key) in enumerate(units):
                        if args.close_after is not None and i >= args.close_after:
                            say("CLOSED")
                            sock.close()
                            return
                        body = struct.pack("<I", 0) + frame_head(args.codec, key, i) + struct.pack("<I", len(unit)) + unit
                        send_split(sock, packet(FUNC_MEDIA, body), rng)
                    say("STREAM_END")
                elif func == FUNC_CLOSE:
                    say("CLOSE session=%d" % struct.unpack_from("<I", body, 0)[0])
                    sock.sendall(packet(FUNC_CLOSE))
    except OSError:
        pass
    say("CLOSED")
    try:
        sock.close()
    except OSError:
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--codec", type=int, default=10)  # 10 H.264, 13 HEVC
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--refuse-login", type=int, default=0)
    p.add_argument("--refuse-open", type=int, default=0)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--close-after", type=int)
    p.add_argument("--bad-total", type=int)
    p.add_argument("--bad-first-word", action="store_true")
    args = p.parse_args()
    with open(args.video, "rb") as f:
        units = access_units(f.read(), hevc=args.codec == 13)
    serve_tcp(lambda sock: handle(sock, args, units))


if __name__ == "__main__":
    main()

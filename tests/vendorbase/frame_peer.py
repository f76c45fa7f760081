"""A simulated device of the frame test protocol, for the vendor frame tests.

Packet: "FT", 16-bit type, 32-bit body length (little-endian), body. It answers a login
(type 1) with 0, or 2004 when the password is "wrong"; a heartbeat (3) with a keep-alive
(4); a play request (5: channel, stream) with a play answer 0 followed by --frames media
frames (7): frame i is one type byte (1 every tenth frame from the first, else 2) and
pseudo_random(1 + (i * 7919) % 6000, i + 1) bytes. Stream 7 sends a bye (9) after the
first half of the frames and the rest behind it in the same write. Prints "PORT <n>"
first, then "ACCEPT" for each connection and "LOGIN <user>" for each login.
"""
import argparse
import socket
import struct
import sys
import threading


def pseudo_random(n, seed):
    s = (seed & 0xFFFFFFFFFFFFFFFF) or 0x9E3779B97F4A7C15
    out = bytearray()
    for _ in range(n):
        s ^= (s << 13) & 0xFFFFFFFFFFFFFFFF
        s ^= s >> 7
        s ^= (s << 17) & 0xFFFFFFFFFFFFFFFF
        out.append((s >> 24) & 0xFF)
    return bytes(out)


def packet(kind, body=b""):
    return b"FT" + struct.pack("<HI", kind, len(body)) + body


def frame(i):
    kind = 1 if i % 10 == 0 else 2
    return packet(7, bytes([kind]) + pseudo_random(1 + (i * 7919) % 6000, i + 1))


print_lock = threading.Lock()


def say(text):
    with print_lock:
        print(text, flush=True)


def serve(conn, frames):
    buf = b""
    with conn:
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            buf += data
            while len(buf) >= 8:
                if buf[:2] != b"FT":
                    return
                kind, n = struct.unpack("<HI", buf[2:8])
                if len(buf) < 8 + n:
                    break
                body, buf = buf[8:8 + n], buf[8 + n:]
                if kind == 1 and n >= 64:
                    user = body[:32].split(b"\0")[0].decode("latin-1")
                    pwd = body[32:64].split(b"\0")[0]
                    say("LOGIN " + user)
                    result = 2004 if pwd == b"wrong" else 0
                    conn.sendall(packet(2, struct.pack("<H", result)))
                elif kind == 3:
                    conn.sendall(packet(4))
                elif kind == 5 and n >= 8:
                    _, stream = struct.unpack("<II", body[:8])
                    out = [packet(6, struct.pack("<H", 0))]
                    for i in range(frames):
                        if stream == 7 and i == frames // 2:
                            out.append(packet(9))
                        out.append(frame(i))
                    conn.sendall(b"".join(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=200)
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    say("PORT %d" % srv.getsockname()[1])
    while True:
        conn, _ = srv.accept()
        say("ACCEPT")
        threading.Thread(target=serve, args=(conn, args.frames), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

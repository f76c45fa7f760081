"""A simulated device for the harness tests: echoes each line it receives on a TCP
connection. A line "CLOSE" closes the connection; "SEND <n> <seed>" answers with n
pseudo-random bytes (xorshift64, byte = bits 24-31 of the state after each step, a seed of
0 replaced by 0x9E3779B97F4A7C15). Prints "PORT <n>" first, then "ACCEPT" for each
connection."""
import socket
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


def serve(conn):
    buf = b""
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                words = line.split()
                if words[:1] == [b"CLOSE"]:
                    return
                if words[:1] == [b"SEND"] and len(words) == 3:
                    conn.sendall(pseudo_random(int(words[1]), int(words[2])))
                else:
                    conn.sendall(line + b"\n")


def main():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        print("ACCEPT", flush=True)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

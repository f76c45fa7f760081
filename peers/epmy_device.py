#!/usr/bin/env python3
"""Simulated device behind a relayed TCP port, for tests: one TCP service on loopback.

Imports no project code. Listens on TCP (--host, default 127.0.0.1; --port, default any) and
serves every connection with the service chosen by --service or the "service" switch:

  echo    every byte goes back;
  sink    bytes are read and counted;
  source  --source-bytes bytes of a fixed pattern are sent, then the writing side is shut;
  http    one "GET <path> HTTP/1.x" request is answered with the file --file (200, with its
          Content-Length) or 404, then the connection is closed.

stdin: JSON lines of switches, each answered with "OK"; end of file ends the peer.
  "service": as above, for connections accepted later;
  "refuse": true closes the listener (connects are refused), false listens again on the port;
  "rst_after": n - a connection is reset (RST) once it has read n bytes (0: off);
  "half_close": true - echo and sink shut their writing side after the first bytes read;
  "slow_reader": true - connections read at most 1024 bytes per 50 ms.
Prints "PORT <port>" first, then "CONN <peer port>" per connection and, when one ends,
"CLOSED <bytes in> <sha256 of bytes in> <bytes out> <sha256 of bytes out> <how>" (how: eof,
rst, reset-by-peer, done). Standard library only.
"""
import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
switches = {"service": "echo", "refuse": False, "rst_after": 0, "half_close": False, "slow_reader": False}
args = None
listener = None
bound_port = 0


def say(text):
    with lock:
        print(text, flush=True)


def pattern(n):
    block = bytes((i * 31 + 7) & 0xFF for i in range(65536))
    out = bytearray()
    while len(out) < n:
        out += block
    return bytes(out[:n])


def serve(conn, peer_port):
    with lock:
        sw = dict(switches)
    hin, hout = hashlib.sha256(), hashlib.sha256()
    nin = nout = 0
    how = "eof"

    def send(data):
        nonlocal nout
        conn.sendall(data)
        hout.update(data)
        nout += len(data)

    try:
        if sw["service"] == "source":
            send(pattern(args.source_bytes))
            conn.shutdown(socket.SHUT_WR)
        shut = False
        request = b""
        while True:
            size = 1024 if sw["slow_reader"] else 65536
            data = conn.recv(size)
            if not data:
                break
            hin.update(data)
            nin += len(data)
            if sw["service"] == "echo" and not shut:
                send(data)
            if sw["half_close"] and not shut and sw["service"] in ("echo", "sink"):
                conn.shutdown(socket.SHUT_WR)
                shut = True
            if sw["rst_after"] and nin >= sw["rst_after"]:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                how = "rst"
                break
            if sw["service"] == "http":
                request += data
                if b"\r\n\r\n" in request:
                    line = request.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
                    if len(line) == 3 and line[0] == "GET" and args.file and os.path.isfile(args.file):
                        with open(args.file, "rb") as f:
                            body = f.read()
                        send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                    else:
                        send(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                    how = "done"
                    break
            if sw["slow_reader"]:
                time.sleep(0.05)
    except ConnectionResetError:
        how = "reset-by-peer"
    except OSError:
        how = "reset-by-peer"
    finally:
        conn.close()
    say("CLOSED %d %s %d %s %s" % (nin, hin.hexdigest(), nout, hout.hexdigest(), how))


def listen():
    global listener, bound_port
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((args.host, bound_port or args.port))
    s.listen(16)
    bound_port = s.getsockname()[1]
    listener = s
    threading.Thread(target=accept_loop, args=(s,), daemon=True).start()


def accept_loop(s):
    while True:
        try:
            conn, addr = s.accept()
        except OSError:
            return
        say("CONN %d" % addr[1])
        threading.Thread(target=serve, args=(conn, addr[1]), daemon=True).start()


def main():
    global args, listener
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--service", default="echo", choices=["echo", "sink", "source", "http"])
    p.add_argument("--source-bytes", type=int, default=1 << 20)
    p.add_argument("--file", default="")
    args = p.parse_args()
    switches["service"] = args.service
    listen()
    say("PORT %d" % bound_port)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
        except ValueError:
            say("ERR bad json")
            continue
        with lock:
            for k, v in cmd.items():
                if k in switches:
                    switches[k] = v
        if "refuse" in cmd:
            if cmd["refuse"] and listener is not None:
                listener.shutdown(socket.SHUT_RDWR)
                listener.close()
                listener = None
            elif not cmd["refuse"] and listener is None:
                listen()
        say("OK")


if __name__ == "__main__":
    main()

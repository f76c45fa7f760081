#!/usr/bin/env python3
"""Simulated platform (authentication) server for tests and local runs.

A second, independent reading of the wire format: it imports no project code.

Wire format: TCP, every packet a 40-byte head (all fields little-endian) and a body:
  0 magic 0xFFFFFFFF | 4 total length (head included) | 8 reserved 0 | 12 flags (16 bit) |
  14 reserved (16 bit) | 16 version 0x0100 (16 bit) | 18 direction 0 request / 1 response
  (16 bit) | 20 function id | 24 transaction id | 28 extra id | 32 result | 36 body length
When (flags & 6) == 2 everything after byte 16 is coded: byte i of that region XORed with
CODEC_TABLE[i % 16].

What it does:
  - heartbeat requests (function 1) are echoed as responses with the same ids;
  - every other request is answered with a response carrying the same function,
    transaction and extra ids: by a canned answer set over the control channel, by a
    handler registered for its function (see HANDLERS), by echoing the body with result
    0 for the function ids in the echo list, or else with result 12 (no such function);
  - an answer always carries a body: one left empty goes out as 4 zero bytes, because
    clients take a reply without body for no reply at all;
  - a packet whose total length is above 0x13FFFFF, whose magic is wrong or whose total
    is below the head closes the connection;
  - pushed packets, coded packets and raw bytes are sent on command;
  - switches: silent (read everything, answer nothing, heartbeats included), slow_ms
    (answers delayed), close_on_request (drop the connection instead of answering),
    bad_magic (answers carry a wrong magic), no_reply (function ids left unanswered),
    empty_body (answers go out without body), echo (function ids echoed), and at start
    --hold-connects (connections are never completed) and --echo F (F echoed; repeatable).

Commands:
  platform_server.py serve [--host H] [--port P] [--control-port C] [--hold-connects]
      [--silent] [--slow-ms N] [--echo F ...] [--tree FILE]
    Prints "PORT <p> CONTROL <c>" on stdout once listening; runs until stdin reaches end
    of file or the process is terminated. --tree FILE: a JSON document with the account
    that signs in ("account": {"user", "password"}) and its device tree ("tree": a list of
    nodes), kept as server.account and server.tree for the handlers (peers/demo/tree.json
    is the demo's).
  platform_server.py cipher
    Reads lines "enc <hex of plain bytes>" or "dec <base64 text>" and writes one line per
    input: the base64 text, the hex of the plain bytes, or "ERR". A line "key <hex>"
    switches to another key (answered "OK").

Control channel (TCP on the host above): one JSON object per line, answered by one JSON
line with "ok". Commands ("cmd"):
  set       any of silent, slow_ms, close_on_request, bad_magic, empty_body (values),
            no_reply, echo (lists of function ids)
  answer    func, result, body (hex), coded (bool): canned answer for a function;
            {"cmd": "answer", "func": f, "clear": true} removes it
  push      func, body (hex), coded, trans, extra, direction, result, byte_ms: a packet
            to every connection (transaction id defaults to one with the top bit clear;
            byte_ms > 0 sends it one byte at a time)
  raw       hex, byte_ms: raw bytes to every connection, one byte at a time with byte_ms
            between bytes when byte_ms > 0
  close     drops every client connection
  received  func (optional): the packets received so far, oldest first
  clear     forgets the packets received
  conns     the number of open client connections and of connections accepted

Extending (later features): register a handler for a function id with
    @handler(0x3010C)
    def login(server, conn, packet):
        return Reply(result=0, body=b"...")
A handler returns a Reply, or None to send nothing. decipher()/encipher() give the
password encipherment the clients use.
"""

import argparse
import base64
import binascii
import json
import os
import socket
import struct
import sys
import threading
import time

MAGIC = 0xFFFFFFFF
HEAD = struct.Struct("<IIIHHHHIIIII")
HEAD_LEN = HEAD.size  # 40
OUTER_LEN = 16
VERSION = 0x0100
HEARTBEAT = 1
WAIT_BIT = 0x80000000
# Largest packet a peer of this protocol takes; a larger total ends the connection.
MAX_PACKET = 0x13FFFFF
# Result of a request for a function the server does not know.
RESULT_NO_FUNCTION = 12
# Body of an answer that has nothing to say.
EMPTY_FILLER = bytes(4)

# The clients' packet codec table (same 16 values on both sides).
CODEC_TABLE = bytes([0x3A, 0xC5, 0x71, 0x9E, 0x0D, 0xE4, 0x58, 0xB2,
                     0x6F, 0x17, 0xA3, 0xD9, 0x44, 0x8C, 0x2B, 0xF0])

# The server's password encipherment key (RC4, the whole text is the key).
PWD_KEY = (b"Zq8Lm2Xv!Tn5Rb7$Wk3Hs9&Jd4Pf6*Gc1Vy0^Ne8Qa2%Ux5Mt7#Ko3Bi9@Ly4Dr6(Sw1Ez0)"
           b"Hg8Fj2+Cp5On7=Iv3Aq9~Yt4Gm6-Rk1Xn0:Pb8Ws2;Ue5Jc7,Zf3Lh9")

assert HEAD_LEN == 40 and len(PWD_KEY) == 127


def code(data):
    """The packet codec over a region (coding twice restores it)."""
    return bytes(b ^ CODEC_TABLE[i % 16] for i, b in enumerate(data))


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def encipher(plain, key=PWD_KEY):
    return base64.b64encode(rc4(key, plain)).decode("ascii")


B64_ALPHABET = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")


def b64_leading(text):
    """Decodes the leading run of Base64 characters and stops at the first other one, "="
    included, as the clients read enciphered texts: "YWJj!" and "YWJj=" give b"abc", "YQ="
    gives b"a". A last character alone in its group carries no whole byte."""
    run = 0
    while run < len(text) and text[run] in B64_ALPHABET:
        run += 1
    if run % 4 == 1:
        run -= 1
    chunk = text[:run]
    return base64.b64decode(chunk + "=" * (-len(chunk) % 4))


def decipher(text, key=PWD_KEY):
    return rc4(key, b64_leading(text))


class Packet:
    def __init__(self, func, trans=0, extra=0, result=0, body=b"", direction=0, flags=0):
        self.func = func
        self.trans = trans
        self.extra = extra
        self.result = result
        self.body = body
        self.direction = direction
        self.flags = flags

    def encode(self, coded=False, magic=MAGIC):
        total = HEAD_LEN + len(self.body)
        flags = (self.flags & ~6) | 2 if coded else self.flags
        raw = HEAD.pack(magic, total, 0, flags, 0, VERSION, self.direction, self.func, self.trans,
                        self.extra, self.result, len(self.body)) + self.body
        if coded:
            raw = raw[:OUTER_LEN] + code(raw[OUTER_LEN:])
        return raw

    def as_dict(self):
        return {"func": self.func, "direction": self.direction, "trans": self.trans,
                "extra": self.extra, "result": self.result, "flags": self.flags,
                "body": self.body.hex()}


class BrokenStream(Exception):
    pass


class Splitter:
    """Takes packets off a TCP byte stream."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        packets = []
        while len(self.buf) >= OUTER_LEN:
            magic, total, _, flags, _ = struct.unpack_from("<IIIHH", self.buf)
            if magic != MAGIC or total < HEAD_LEN:
                raise BrokenStream("bad head")
            if total > MAX_PACKET:
                raise BrokenStream("packet too large")
            if len(self.buf) < total:
                break
            raw, self.buf = self.buf[:total], self.buf[total:]
            if flags & 6 == 2:
                raw = raw[:OUTER_LEN] + code(raw[OUTER_LEN:])
            (_, _, _, flags, _, _, direction, func, trans, extra, result,
             body_len) = HEAD.unpack_from(raw)
            if body_len > total - HEAD_LEN:
                raise BrokenStream("bad body length")
            packets.append(Packet(func, trans, extra, result, raw[HEAD_LEN:HEAD_LEN + body_len],
                                  direction, flags))
        return packets


class Reply:
    def __init__(self, result=0, body=b"", coded=False):
        self.result = result
        self.body = body
        self.coded = coded


# Function id -> handler(server, conn, packet) returning a Reply or None.
HANDLERS = {}


def handler(func):
    def register(fn):
        HANDLERS[func] = fn
        return fn
    return register


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()
        self.open = True

    def send(self, data):
        with self.lock:
            if not self.open:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def close(self):
        with self.lock:
            if not self.open:
                return
            self.open = False
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class PlatformServer:
    def __init__(self, host="127.0.0.1", port=0, hold_connects=False):
        self.lock = threading.Lock()
        self.switches = {"silent": False, "slow_ms": 0, "close_on_request": False,
                         "bad_magic": False, "empty_body": False, "no_reply": set(),
                         "echo": set()}
        self.answers = {}
        self.received = []
        self.conns = set()
        self.accepted = 0
        self.next_push = 1
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.host = host
        self.hold_connects = hold_connects
        self.fillers = []
        if hold_connects:
            # A full accept queue that is never served: further handshakes are dropped,
            # so connects neither succeed nor get refused.
            self.listener.listen(0)
            for _ in range(2):
                f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                f.setblocking(False)
                try:
                    f.connect(self.listener.getsockname())
                except (BlockingIOError, OSError):
                    pass
                self.fillers.append(f)
            time.sleep(0.1)
        else:
            self.listener.listen(64)

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def start(self):
        if not self.hold_connects:
            threading.Thread(target=self._accept_loop, daemon=True).start()

    def _accept_loop(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Connection(sock)
            with self.lock:
                self.conns.add(conn)
                self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        splitter = Splitter()
        try:
            while conn.open:
                try:
                    data = conn.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                try:
                    packets = splitter.feed(data)
                except BrokenStream:
                    break
                for p in packets:
                    self._handle(conn, p)
        finally:
            conn.close()
            with self.lock:
                self.conns.discard(conn)

    def _handle(self, conn, packet):
        with self.lock:
            self.received.append(packet)
            if len(self.received) > 100000:
                del self.received[:50000]
            sw = dict(self.switches)
            canned = self.answers.get(packet.func)
        if sw["silent"] or packet.direction != 0:
            return
        if packet.func == HEARTBEAT:
            echo = Packet(HEARTBEAT, packet.trans, packet.extra, packet.result, packet.body, 1)
            conn.send(echo.encode())
            return
        if packet.func in sw["no_reply"]:
            return
        if sw["close_on_request"]:
            conn.close()
            return
        if canned is not None:
            reply = canned
        elif packet.func in HANDLERS:
            reply = HANDLERS[packet.func](self, conn, packet)
        elif packet.func in sw["echo"]:
            reply = Reply(0, packet.body)
        else:
            reply = Reply(RESULT_NO_FUNCTION)
        if reply is None:
            return
        body = b"" if sw["empty_body"] else reply.body or EMPTY_FILLER
        out = Packet(packet.func, packet.trans, packet.extra, reply.result, body, 1)
        data = out.encode(coded=reply.coded, magic=0x12345678 if sw["bad_magic"] else MAGIC)
        if sw["slow_ms"] > 0:
            t = threading.Timer(sw["slow_ms"] / 1000.0, conn.send, args=(data,))
            t.daemon = True
            t.start()
        else:
            conn.send(data)

    def _all_conns(self):
        with self.lock:
            return list(self.conns)

    def _send_all(self, data, byte_ms):
        conns = self._all_conns()
        if byte_ms > 0:
            for i in range(len(data)):
                for c in conns:
                    c.send(data[i:i + 1])
                time.sleep(byte_ms / 1000.0)
        else:
            for c in conns:
                c.send(data)
        return {"ok": True, "sent": len(conns)}

    def command(self, cmd):
        name = cmd.get("cmd")
        if name == "set":
            with self.lock:
                for key in ("silent", "close_on_request", "bad_magic", "empty_body"):
                    if key in cmd:
                        self.switches[key] = bool(cmd[key])
                if "slow_ms" in cmd:
                    self.switches["slow_ms"] = int(cmd["slow_ms"])
                for key in ("no_reply", "echo"):
                    if key in cmd:
                        self.switches[key] = set(int(f) for f in cmd[key])
            return {"ok": True}
        if name == "answer":
            with self.lock:
                if cmd.get("clear"):
                    self.answers.pop(int(cmd["func"]), None)
                else:
                    self.answers[int(cmd["func"])] = Reply(int(cmd.get("result", 0)),
                                                           bytes.fromhex(cmd.get("body", "")),
                                                           bool(cmd.get("coded", False)))
            return {"ok": True}
        if name == "push":
            with self.lock:
                trans = cmd.get("trans", self.next_push & 0x7FFFFFFF)
                self.next_push += 1
            p = Packet(int(cmd["func"]), int(trans), int(cmd.get("extra", 0)),
                       int(cmd.get("result", 0)), bytes.fromhex(cmd.get("body", "")),
                       int(cmd.get("direction", 0)))
            return self._send_all(p.encode(coded=bool(cmd.get("coded", False))),
                                  int(cmd.get("byte_ms", 0)))
        if name == "raw":
            return self._send_all(bytes.fromhex(cmd.get("hex", "")), int(cmd.get("byte_ms", 0)))
        if name == "close":
            conns = self._all_conns()
            for c in conns:
                c.close()
            return {"ok": True, "closed": len(conns)}
        if name == "received":
            with self.lock:
                packets = [p.as_dict() for p in self.received
                           if "func" not in cmd or p.func == int(cmd["func"])]
            return {"ok": True, "packets": packets}
        if name == "clear":
            with self.lock:
                self.received = []
            return {"ok": True}
        if name == "conns":
            with self.lock:
                return {"ok": True, "open": len(self.conns), "accepted": self.accepted}
        return {"ok": False, "error": "unknown command"}


def serve_control(server, host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)

    def one(sock):
        with sock:
            f = sock.makefile("rwb")
            for line in f:
                try:
                    reply = server.command(json.loads(line))
                except (ValueError, KeyError, TypeError) as e:
                    reply = {"ok": False, "error": str(e)}
                f.write((json.dumps(reply) + "\n").encode())
                f.flush()

    def loop():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=one, args=(sock,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return listener.getsockname()[1]


def load_tree(path):
    """The account and device tree of a --tree file; exits with a message when the file
    is no such document."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        account = doc["account"]
        if not isinstance(account["user"], str) or not isinstance(account["password"], str):
            raise TypeError("account user and password must be texts")
        if not isinstance(doc["tree"], list):
            raise TypeError("tree must be a list of nodes")
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.exit("platform_server: bad --tree file %s: %s" % (path, e))
    return account, doc["tree"]


def run_serve(args):
    server = PlatformServer(args.host, args.port, args.hold_connects)
    if args.tree:
        server.account, server.tree = load_tree(args.tree)
    server.switches["silent"] = args.silent
    server.switches["slow_ms"] = args.slow_ms
    server.switches["echo"] = set(args.echo)
    server.start()
    control = serve_control(server, args.host, args.control_port)
    print("PORT %d CONTROL %d" % (server.port, control), flush=True)
    # Ends with the parent: its end of our stdin closes when it goes away.
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    os._exit(0)


def run_cipher():
    key = PWD_KEY
    for line in sys.stdin:
        parts = line.strip().split(None, 1)
        if not parts:
            continue
        arg = parts[1] if len(parts) > 1 else ""
        try:
            if parts[0] == "enc":
                print(encipher(bytes.fromhex(arg), key))
            elif parts[0] == "dec":
                print(decipher(arg, key).hex())
            elif parts[0] == "key" and arg:
                key = bytes.fromhex(arg)
                print("OK")
            else:
                print("ERR")
        except (ValueError, binascii.Error):
            print("ERR")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("--host", default="127.0.0.1")
    serve.add_argument("--port", type=int, default=0)
    serve.add_argument("--control-port", type=int, default=0)
    serve.add_argument("--hold-connects", action="store_true")
    serve.add_argument("--silent", action="store_true")
    serve.add_argument("--slow-ms", type=int, default=0)
    serve.add_argument("--echo", type=lambda v: int(v, 0), action="append", default=[])
    serve.add_argument("--tree", default="")
    sub.add_parser("cipher")
    args = parser.parse_args()
    if args.mode == "serve":
        run_serve(args)
    else:
        run_cipher()


if __name__ == "__main__":
    main()

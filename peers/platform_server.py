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
    of file or the process is terminated. --tree FILE: the users and their device trees
    (see below; peers/demo/tree.json is the demo's).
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

Users and the device tree (--tree FILE, or the "tree" command): a JSON object
  {"users": {"<user id>": {"password": "...", "belongs": true, "redirect": "<addr>",
   "all_pop": 0|1, "rights": [n, ...], "nodes": [<node>, ...]}}}
with each node {"id", "parent", "type" (0 directory, 1 DVR, 2 camera, 3 IPC), "kind",
"vendor", "name", "dev_id", "conn_mode", "dev_type", "id_type", "conn", "ptz", "talk",
"longlat", "arming", "record", "longitude", "latitude", "prompt", "rights": [bytes]}
(missing numbers are 0, missing texts empty). Served from it:
  - 0x3011D user lookup (84-byte body, user id at 0): the user id echoed at 0, flag at 32
    (1 the user belongs here), the redirect address as char[48] at 36 when it does not;
    an unknown user gets result 3;
  - 0x30160 typed login: the items of the request are read, the enciphered pair is
    deciphered with the server's own code and split at its first CR LF; the token must
    equal the plain token item (else result 13); unknown user result 3, wrong password
    result 4; else a new login id and the typed reply with the rights and every node as
    a typed device record;
  - with a login id at body offset 0, a login id the server did not hand out gets result 6:
    0x30152 alarm switch, 0x30151 character set (no id), 0x3022F push activation, 0x30154
    device list ({login id, count} plain, then typed records), 0x3820F V3 node list
    ({login id, count}, 180-byte records), 0x38302 parameter list (316-byte records of the
    device nodes), 0x38210 V4 node list (76-byte records), 0x30201 add node, 0x30204 add
    device, 0x30205 delete device, 0x30203 node information, 0x38211 node data, 0x30301
    device connection data.
  - 0x30104 logout ({login id}): the login id is forgotten (an unknown one gets result 6).
Every login request is reported on stdout as "LOGIN <user> <result>".
Before it, a login request that could be read is reported as "LOGIN_PARAMS <user> <json>"
(client id, client type, owner, language, custom flag, version, push token).
Switches ("set"): gbk (texts of typed replies in GBK instead of UTF-8), big_strings (the
32-bit length string form in typed replies).
Further commands: tree (path or data), push_node (form "v3" or "nkm", kind, node, cut:
bytes dropped from the body's end), push_delete (node_id, cut), push_rights (all, rights,
cut, count: the count written when it is to differ), logins (the login ids handed out),
forget_logins (every login id becomes unknown).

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
                         "echo": set(), "gbk": False, "big_strings": False}
        self.answers = {}
        self.tree = {"users": {}}
        self.logins = {}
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
                for key in ("silent", "close_on_request", "bad_magic", "empty_body", "gbk",
                            "big_strings"):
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
        if name == "tree":
            tree = cmd["data"] if "data" in cmd else load_tree(cmd["path"])
            with self.lock:
                self.tree = tree
            return {"ok": True}
        if name == "logins":
            with self.lock:
                return {"ok": True, "logins": {str(k): v for k, v in self.logins.items()}}
        if name == "forget_logins":
            with self.lock:
                self.logins = {}
            return {"ok": True}
        if name in ("push_node", "push_delete", "push_rights"):
            func, body = push_body(self, cmd)
            cut = int(cmd.get("cut", 0))
            if cut > 0:
                body = body[:max(0, len(body) - cut)]
            with self.lock:
                trans = self.next_push & 0x7FFFFFFF
                self.next_push += 1
            return self._send_all(Packet(func, trans, 0, 0, body, 0).encode(), 0)
        return {"ok": False, "error": "unknown command"}


# ---- Users, the device tree and the typed items ------------------------------------------

F_LOOKUP = 0x3011D
F_LOGIN = 0x30160
F_CHARSET = 0x30151
F_ALARM_NOTIFY = 0x30152
F_DEV_LIST_V1 = 0x30154
F_ADD_NODE = 0x30201
F_NODE_INFO = 0x30203
F_ADD_DEV = 0x30204
F_DEL_DEV = 0x30205
F_DEV_CONNECT = 0x30301
F_ACTIVATE_PUSH = 0x3022F
F_LIST_V3 = 0x3820F
F_LIST_V4 = 0x38210
F_NODE_DATA = 0x38211
F_PARAM_LIST = 0x38302
F_PUSH_NODE_V3 = 0x30404
F_PUSH_DELETE = 0x30405
F_PUSH_RIGHTS = 0x30406
F_PUSH_NODE_NKM = 0x3040C
F_LOGOUT = 0x30104

RESULT_BAD_PARAM = 13
RESULT_NO_USER = 3
RESULT_BAD_PASSWORD = 4
RESULT_NOT_LOGGED_IN = 6
RESULT_NO_OBJECT = 49

OUT_LOCK = threading.Lock()


def say(line):
    with OUT_LOCK:
        print(line, flush=True)


def load_tree(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def fixed(text, size, encoding="utf-8"):
    raw = text.encode(encoding) if isinstance(text, str) else bytes(text)
    return raw[:size - 1].ljust(size, b"\0")


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


class Items:
    """Writer of typed items: tag (type << 4 | 0x0F), then the value little-endian."""

    def __init__(self, encoding="utf-8", big=False):
        self.out = bytearray()
        self.encoding = encoding
        self.big = big

    def uint(self, v):
        self.out += bytes([0x7F]) + struct.pack("<I", v & 0xFFFFFFFF)

    def int(self, v):
        self.out += bytes([0x6F]) + struct.pack("<i", v)

    def byte(self, v):
        self.out += bytes([0x2F, v & 0xFF])

    def boolean(self, v):
        self.out += bytes([0x3F, 1 if v else 0])

    def ushort(self, v):
        self.out += bytes([0x5F]) + struct.pack("<H", v & 0xFFFF)

    def string(self, text):
        raw = text.encode(self.encoding) + b"\0"
        if self.big:
            self.out += bytes([0xAF]) + struct.pack("<I", len(raw)) + raw
        else:
            self.out += bytes([0x9F]) + struct.pack("<H", len(raw)) + raw

    def byte_array(self, values):
        self.out += bytes([0xBF, 2, 0, 0, 0]) + struct.pack("<I", len(values)) + bytes(v & 0xFF for v in values)


def read_items(body):
    """The typed items of a request: a list of (type, value); texts as bytes up to their zero."""
    items = []
    pos = 0
    while pos < len(body):
        tag = body[pos]
        kind = tag >> 4
        if tag & 0x0F != 0x0F:
            raise ValueError("bad tag")
        if kind == 6:
            items.append((kind, struct.unpack_from("<i", body, pos + 1)[0]))
            pos += 5
        elif kind == 7:
            items.append((kind, struct.unpack_from("<I", body, pos + 1)[0]))
            pos += 5
        elif kind in (9, 10):
            n, head = (struct.unpack_from("<H", body, pos + 1)[0], 3) if kind == 9 else \
                (struct.unpack_from("<I", body, pos + 1)[0], 5)
            raw = body[pos + head:pos + head + n]
            if len(raw) != n:
                raise ValueError("short text")
            items.append((9, raw.split(b"\0", 1)[0]))
            pos += head + n
        else:
            raise ValueError("unexpected item %d" % kind)
    return items


def node_get(node, key, default=0):
    return node.get(key, default)


def device_record(items, node):
    items.uint(node_get(node, "id"))
    items.uint(node_get(node, "parent"))
    items.byte(node_get(node, "type"))
    items.ushort(node_get(node, "vendor"))
    items.string(node_get(node, "name", ""))
    items.string(node_get(node, "dev_id", ""))
    items.int(node_get(node, "conn_mode"))
    items.int(node_get(node, "dev_type"))
    items.int(node_get(node, "id_type"))
    items.string(node_get(node, "conn", ""))
    for key in ("ptz", "talk", "longlat", "arming", "record"):
        items.byte(node_get(node, key))
    items.int(node_get(node, "longitude"))
    items.int(node_get(node, "latitude"))
    items.int(node_get(node, "prompt"))
    items.byte_array(node_get(node, "rights", []))


def v3_record(node):
    """The 180-byte V3 node record."""
    rights = bytes(v & 0xFF for v in node_get(node, "rights", []))[:64]
    return struct.pack("<IIBBH", node_get(node, "id"), node_get(node, "parent"), node_get(node, "type"),
                       node_get(node, "kind"), node_get(node, "vendor")) + \
        fixed(node_get(node, "name", ""), 32) + fixed(node_get(node, "dev_id", ""), 32) + \
        bytes([node_get(node, "ptz"), node_get(node, "talk"), node_get(node, "longlat"),
               node_get(node, "online", 1), node_get(node, "record"), node_get(node, "arming"),
               node_get(node, "id_type") & 0xFF, 0]) + \
        struct.pack("<ii", node_get(node, "longitude"), node_get(node, "latitude")) + \
        rights.ljust(64, b"\0") + struct.pack("<ii", len(rights), node_get(node, "prompt")) + bytes(16)


def param_record(node):
    """The 316-byte device parameter record."""
    return fixed(node_get(node, "dev_id", ""), 32) + \
        struct.pack("<iiI", node_get(node, "conn_mode"), node_get(node, "dev_type"), node_get(node, "vendor")) + \
        fixed(node_get(node, "conn", ""), 256) + \
        bytes([node_get(node, "ptz"), node_get(node, "talk"), node_get(node, "longlat"), 0]) + \
        struct.pack("<iii", node_get(node, "longitude"), node_get(node, "latitude"), node_get(node, "prompt"))


def nkm_body(kind, node):
    """The 532-byte body of push 0x3040C."""
    rights = bytes(v & 0xFF for v in node_get(node, "rights", []))[:64]
    b = bytearray(532)
    struct.pack_into("<III", b, 0, kind, node_get(node, "id"), node_get(node, "parent"))
    b[12] = node_get(node, "type")
    struct.pack_into("<H", b, 14, node_get(node, "vendor"))
    b[16:144] = fixed(node_get(node, "name", ""), 128)
    b[144:176] = fixed(node_get(node, "dev_id", ""), 32)
    struct.pack_into("<iii", b, 176, node_get(node, "conn_mode"), node_get(node, "dev_type"),
                     node_get(node, "id_type"))
    b[188:444] = fixed(node_get(node, "conn", ""), 256)
    b[444] = node_get(node, "ptz")
    b[445] = node_get(node, "talk")
    b[446] = node_get(node, "longlat")
    b[448] = node_get(node, "record")
    b[449] = node_get(node, "arming")
    struct.pack_into("<ii", b, 452, node_get(node, "longitude"), node_get(node, "latitude"))
    b[460:460 + len(rights)] = rights
    struct.pack_into("<ii", b, 524, len(rights), node_get(node, "prompt"))
    return bytes(b)


def push_body(server, cmd):
    name = cmd["cmd"]
    if name == "push_node":
        node = cmd.get("node", {})
        kind = int(cmd.get("kind", 0))
        if cmd.get("form", "v3") == "nkm":
            return F_PUSH_NODE_NKM, nkm_body(kind, node)
        return F_PUSH_NODE_V3, struct.pack("<I", kind) + v3_record(node)[:164]
    if name == "push_delete":
        return F_PUSH_DELETE, struct.pack("<I", int(cmd["node_id"]))
    rights = [int(v) for v in cmd.get("rights", [])]
    count = int(cmd.get("count", len(rights)))
    return F_PUSH_RIGHTS, struct.pack("<Ii", int(cmd.get("all", 0)), count) + \
        b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in rights)


def user_of(server, login_id):
    with server.lock:
        return server.logins.get(login_id)


def user_tree(server, user):
    with server.lock:
        return server.tree.get("users", {}).get(user)


def logged_in(handler_fn):
    """A request whose body begins with a login id: an unknown id gets result 6."""
    def wrapped(server, conn, packet):
        if len(packet.body) < 4:
            return Reply(RESULT_BAD_PARAM)
        user = user_of(server, struct.unpack_from("<I", packet.body)[0])
        if user is None:
            return Reply(RESULT_NOT_LOGGED_IN)
        return handler_fn(server, conn, packet, user)
    return wrapped


@handler(F_LOOKUP)
def lookup(server, conn, packet):
    user = cstr(packet.body[:32])
    entry = user_tree(server, user)
    if entry is None:
        return Reply(RESULT_NO_USER, bytes(84))
    belongs = entry.get("belongs", True)
    body = fixed(user, 32) + struct.pack("<I", 1 if belongs else 0) + \
        fixed("" if belongs else entry.get("redirect", ""), 48)
    return Reply(0, body)


def switches(server):
    with server.lock:
        return ("gbk" if server.switches["gbk"] else "utf-8"), server.switches["big_strings"]


def report_login_params(user, items):
    """What the client says of itself at login, as one line "LOGIN_PARAMS <user> <json>":
    client id, client type, owner, language, custom flag, version and push token (the
    enciphered password pair is left out)."""
    texts = [v.decode("utf-8", "replace") for k, v in items if k == 9]
    ints = [v for k, v in items if k == 6]
    names = ["client_id", "owner", "language", "custom_flag", "version", "push_token"]
    params = dict(zip(names, texts[3:]))
    params["client_type"] = ints[0] if ints else None
    say("LOGIN_PARAMS %s %s" % (user, json.dumps(params, sort_keys=True)))


@handler(F_LOGIN)
def login(server, conn, packet):
    try:
        items = read_items(packet.body)
        texts = [v for k, v in items if k == 9]
        user, pair, token = texts[0].decode(), texts[1].decode("ascii"), texts[2]
    except (ValueError, IndexError, UnicodeDecodeError):
        say("LOGIN ? %d" % RESULT_BAD_PARAM)
        return Reply(RESULT_BAD_PARAM)
    report_login_params(user, items)
    plain = decipher(pair)
    sent_token, _, password = plain.partition(b"\r\n")
    entry = user_tree(server, user)
    if sent_token != token or not token:
        result = RESULT_BAD_PARAM
    elif entry is None:
        result = RESULT_NO_USER
    elif password != entry.get("password", "").encode():
        result = RESULT_BAD_PASSWORD
    else:
        result = 0
    say("LOGIN %s %d" % (user, result))
    if result != 0:
        return Reply(result)
    with server.lock:
        login_id = 0
        while login_id == 0 or login_id in server.logins:
            login_id = int.from_bytes(os.urandom(4), "little") & 0x7FFFFFFF
        server.logins[login_id] = user
    encoding, big = switches(server)
    out = Items(encoding, big)
    nodes = entry.get("nodes", [])
    out.uint(login_id)
    out.uint(int(time.time()) & 0xFFFFFFFF)
    out.string("welcome")
    out.string(entry.get("new_version", "v1.0.0"))
    out.boolean(entry.get("all_pop", 0))
    out.byte_array(entry.get("rights", []))
    out.string(entry.get("login_redirect", ""))
    out.int(len(nodes))
    out.string(entry.get("server_version", "v5.0"))
    for node in nodes:
        device_record(out, node)
    return Reply(0, bytes(out.out))


@handler(F_LOGOUT)
@logged_in
def logout(server, conn, packet, user):
    with server.lock:
        server.logins.pop(struct.unpack_from("<I", packet.body)[0], None)
    say("LOGOUT %s" % user)
    return Reply(0, packet.body[:4])


@handler(F_CHARSET)
def set_charset(server, conn, packet):
    return Reply(0, packet.body)


@handler(F_ALARM_NOTIFY)
@logged_in
def alarm_notify(server, conn, packet, user):
    return Reply(0, packet.body)


@handler(F_ACTIVATE_PUSH)
@logged_in
def activate_push(server, conn, packet, user):
    return Reply(0, packet.body)


def user_nodes(server, user):
    entry = user_tree(server, user) or {}
    return entry.setdefault("nodes", [])


@handler(F_DEV_LIST_V1)
@logged_in
def dev_list_v1(server, conn, packet, user):
    nodes = user_nodes(server, user)
    encoding, big = switches(server)
    out = Items(encoding, big)
    for node in nodes:
        device_record(out, node)
    return Reply(0, struct.pack("<Ii", struct.unpack_from("<I", packet.body)[0], len(nodes)) + bytes(out.out))


@handler(F_LIST_V3)
@logged_in
def list_v3(server, conn, packet, user):
    nodes = user_nodes(server, user)
    return Reply(0, packet.body[:4] + struct.pack("<i", len(nodes)) + b"".join(v3_record(n) for n in nodes))


@handler(F_PARAM_LIST)
@logged_in
def param_list(server, conn, packet, user):
    devices = [n for n in user_nodes(server, user) if n.get("type", 0) != 0]
    return Reply(0, packet.body[:4] + struct.pack("<i", len(devices)) + b"".join(param_record(n) for n in devices))


@handler(F_LIST_V4)
@logged_in
def list_v4(server, conn, packet, user):
    nodes = user_nodes(server, user)
    recs = b"".join(struct.pack("<III", n.get("id", 0), n.get("parent", 0), n.get("type", 0)) +
                    fixed(n.get("name", ""), 32) + fixed(n.get("dev_id", ""), 32) for n in nodes)
    return Reply(0, packet.body[:4] + struct.pack("<i", len(nodes)) + recs)


def find_node(server, user, node_id):
    for n in user_nodes(server, user):
        if n.get("id") == node_id:
            return n
    return None


@handler(F_ADD_NODE)
@logged_in
def add_node(server, conn, packet, user):
    if len(packet.body) != 80:
        return Reply(RESULT_BAD_PARAM)
    node_type, parent = struct.unpack_from("<iI", packet.body, 4)
    nodes = user_nodes(server, user)
    with server.lock:
        node_id = max([n.get("id", 0) for n in nodes] + [0]) + 1
        nodes.append({"id": node_id, "parent": parent, "type": node_type, "name": cstr(packet.body[12:44]),
                      "dev_id": cstr(packet.body[44:80])})
    body = bytearray(packet.body)
    struct.pack_into("<I", body, 76, node_id)
    return Reply(0, bytes(body))


@handler(F_ADD_DEV)
@logged_in
def add_dev(server, conn, packet, user):
    if len(packet.body) != 1072:
        return Reply(RESULT_BAD_PARAM)
    body = bytearray(packet.body)
    dev_id = "dev%08x" % (int.from_bytes(os.urandom(4), "little"))
    body[1040:1072] = fixed(dev_id, 32)
    return Reply(0, bytes(body))


@handler(F_DEL_DEV)
@logged_in
def del_dev(server, conn, packet, user):
    dev_id = cstr(packet.body[4:36])
    nodes = user_nodes(server, user)
    with server.lock:
        before = len(nodes)
        nodes[:] = [n for n in nodes if n.get("dev_id", "") != dev_id]
        gone = before != len(nodes)
    return Reply(0 if gone else RESULT_NO_OBJECT, packet.body)


@handler(F_NODE_INFO)
@logged_in
def node_info(server, conn, packet, user):
    return node_reply(server, packet, user, 80)


@handler(F_NODE_DATA)
@logged_in
def node_data(server, conn, packet, user):
    return node_reply(server, packet, user, 116)


def node_reply(server, packet, user, size):
    if len(packet.body) != size:
        return Reply(RESULT_BAD_PARAM)
    node = find_node(server, user, struct.unpack_from("<I", packet.body, 4)[0])
    if node is None:
        return Reply(RESULT_NO_OBJECT, packet.body)
    body = bytearray(packet.body)
    struct.pack_into("<iI", body, 8, node.get("type", 0), node.get("parent", 0))
    body[16:48] = fixed(node.get("name", ""), 32)
    body[48:80] = fixed(node.get("dev_id", ""), 32)
    if size == 116:
        struct.pack_into("<i", body, 80, node.get("conn_mode", 0))
        body[84:116] = fixed(node.get("conn", ""), 32)
    return Reply(0, bytes(body))


@handler(F_DEV_CONNECT)
@logged_in
def dev_connect(server, conn, packet, user):
    if len(packet.body) != 1464:
        return Reply(RESULT_BAD_PARAM)
    dev_id = cstr(packet.body[4:36])
    node = next((n for n in user_nodes(server, user) if n.get("dev_id") == dev_id and n.get("type", 0) != 0), None)
    if node is None:
        return Reply(RESULT_NO_OBJECT, packet.body)
    body = bytearray(packet.body)
    struct.pack_into("<iiI", body, 168, node.get("dev_type", 0), node.get("conn_mode", 0), node.get("vendor", 0))
    body[180:1204] = fixed(node.get("conn", ""), 1024)
    body[1204:1332] = fixed(node.get("conn_text", ""), 128)
    struct.pack_into("<H", body, 1332, node.get("conn_value", 0))
    body[1334:1462] = fixed(node.get("stream_addr", ""), 128)
    struct.pack_into("<H", body, 1462, node.get("stream_port", 0))
    return Reply(0, bytes(body))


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


def run_serve(args):
    server = PlatformServer(args.host, args.port, args.hold_connects)
    if args.tree:
        try:
            server.tree = load_tree(args.tree)
        except (OSError, ValueError) as e:
            sys.exit("platform_server: bad --tree file %s: %s" % (args.tree, e))
    server.switches["silent"] = args.silent
    server.switches["slow_ms"] = args.slow_ms
    server.switches["echo"] = set(args.echo)
    server.start()
    control = serve_control(server, args.host, args.control_port)
    say("PORT %d CONTROL %d" % (server.port, control))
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

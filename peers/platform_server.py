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
    transaction and extra ids: by a canned answer set over the control channel, for
    function ids in the echo list by echoing the body with result 0 (before any handler), by
    the handler registered for its function (see HANDLERS), or else with result 12 (no such
    function);
  - an answer always carries a body: one left empty goes out as 4 zero bytes, because
    clients take a reply without body for no reply at all;
  - a packet whose total length is above 0x13FFFFF, whose magic is wrong or whose total
    is below the head closes the connection;
  - pushed packets, coded packets and raw bytes are sent on command;
  - switches: silent (read everything, answer nothing, heartbeats included), slow_ms
    (answers delayed), delay_ms ({func: ms}: that function's answers delayed instead), close_on_request (drop the connection instead of answering),
    bad_magic (answers carry a wrong magic), no_reply (function ids left unanswered),
    empty_body (answers go out without body), echo (function ids echoed), and at start
    --hold-connects (connections are never completed) and --echo F (F echoed; repeatable).

Commands:
  platform_server.py serve [--host H] [--port P] [--control-port C] [--hold-connects]
      [--silent] [--slow-ms N] [--echo F ...] [--tree FILE] [--push-changes]
    Prints "PORT <p> CONTROL <c>" on stdout once listening; runs until stdin reaches end
    of file or the process is terminated. --tree FILE: the users and their device trees
    (see below; peers/demo/tree.json is the demo's). --push-changes: the push_changes
    switch (below) on from the start, as a live platform has it.
  platform_server.py cipher
    Reads lines "enc <hex of plain bytes>" or "dec <base64 text>" and writes one line per
    input: the base64 text, the hex of the plain bytes, or "ERR". A line "key <hex>"
    switches to another key (answered "OK").

Control channel (TCP on the host above): one JSON object per line, answered by one JSON
line with "ok". Commands ("cmd"):
  set       any of silent, slow_ms, close_on_request, bad_magic, empty_body (values),
            no_reply, echo (lists of function ids), delay_ms ({func: ms})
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
  - device tree requests (login id at 0; a missing node or device gets result 49):
    0x30207 rename (40: node id at 4, char[32] name at 8), 0x30232 delete a node and its
    subtree (8: node id at 4), 0x30209 device state (40: char[32] device id at 4; the
    node's "state", default 1, at 36), 0x3020B PTZ name (80; kept as "ptz_names"),
    0x30212 / 0x30213 set / clear "longitude" and "latitude" (44 / 36), 0x3020E device id
    list (12: selector at 4; reply {login id, selector, count} and 36-byte entries
    {node id, char[32] device id} of every device node), 0x30206 new connection string
    (1060: char[32] device id at 4, char[1024] at 36), 0x30208 device information (1612:
    device id at 4; reply 36 "dev_type", 40 "conn_mode", 44 "vendor", 48 "conn", 1072
    "text", 1584 "ptz", "longlat", "longitude", "latitude", "state", "value1", "value2"),
    0x3020C PTZ names (40: device id at 4; reply count at 36 (plus count_extra), then
    40-byte entries {first, second, char[32] name} of the names set with 0x3020B),
    0x30210 vendor table (no login needed; from the tree's top-level "vendors": [{"id",
    "name", "num", "params": [{"id", "name", "name2", "raw" (hex), "text", "v1", "v2",
    "v3"}]}], count plus count_extra),
    0x30230 add directory (140: parent at 4, char[128] name at 8; reply node id at 136),
    0x30236 rename (136: node id at 4, char[128] name at 8),
    0x3020D device id of a connection string (1060: char[1024] at 4; reply char[32] at
    1028).
Every login request is reported on stdout as "LOGIN <user> <result>".
Before it, a login request that could be read is reported as "LOGIN_PARAMS <user> <json>"
(client id, client type, owner, language, custom flag, version, push token).
Devices added with 0x30204 are kept in the user's "devices" list ({"dev_id", "dev_type",
"vendor", "conn", "conn_mode"}); 0x30205 removes the device from it and its nodes.
Switches ("set"): stream_server and stream_fallback ([address, port]: the stream server
and its fallback that 0x30301 names at 1204/1332 and 1334/1462 for devices of connect mode 1
or 3 whose node gives no "conn_text"/"conn_value" or "stream_addr"/"stream_port"),
fail_add_node (0x30201 answers result 13), push_changes (every node the tree requests add,
rename, re-connect or delete is pushed to all clients as a V3 node push, kind 0 added, 1
changed, or a delete push, before the reply), cut ({func: n}: that many bytes off the end of every reply body of
the function), count_extra (added to the count of the 0x3020E reply), gbk (texts of typed replies in GBK instead of UTF-8), big_strings (the
32-bit length string form in typed replies).
Alarm receiver: 0x30153 alarm login (284-byte body; unknown user result 3 with the user at
packet offset 40, a user's "alarm_redirect": "addr:port" result 11 with address char[16] at
304 and port at 320, else result 0 and an alarm login id at 300; "ALARM_LOGIN <user> <value>
<texts...> <word at 256> <result>"); command alarm_push (form "dev" 0x30407, "camera"
0x3040A, "camera_v2" 0x3040B, "village" 0x30408 or "anno" 0x30409, fields, cut) sends an
alarm push built from named fields.
0x3011F password-reset mail with a second text (64 bytes; "RESET_MAIL <user> <text>").
0x3010C login token (192 bytes; token char[64] at 128) and 0x3010D fixed-layout login (1668
bytes; login id at reply body 1264; "LOGINEX <user> <result>"); 0x38301 user node list
({login id, 0}; answered as the V4 list, {login id, count} and 76-byte records).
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

from peer_link import serve_control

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


def cut_tail(body, cut):
    """The body without its last cut bytes (all of it for cut <= 0)."""
    return body[:max(0, len(body) - cut)] if cut > 0 else body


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
                         "echo": set(), "gbk": False, "big_strings": False, "cut": {},
                         "count_extra": 0, "fail_add_node": False, "push_changes": False,
                         "stream_server": ("", 0), "stream_fallback": ("", 0), "delay_ms": {}}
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
        elif packet.func in sw["echo"]:
            # Asked for by the test: an echo wins over the function's own handler.
            reply = Reply(0, packet.body)
        elif packet.func in HANDLERS:
            reply = HANDLERS[packet.func](self, conn, packet)
        else:
            reply = Reply(RESULT_NO_FUNCTION)
        if reply is None:
            return
        body = cut_tail(reply.body, sw["cut"].get(packet.func, 0))
        body = b"" if sw["empty_body"] else body or EMPTY_FILLER
        out = Packet(packet.func, packet.trans, packet.extra, reply.result, body, 1)
        data = out.encode(coded=reply.coded, magic=0x12345678 if sw["bad_magic"] else MAGIC)
        wait_ms = sw["delay_ms"].get(packet.func, sw["slow_ms"])
        if wait_ms > 0:
            t = threading.Timer(wait_ms / 1000.0, conn.send, args=(data,))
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

    def push(self, func, body, cut=0):
        """A server push to every connection, cut bytes short at the end when asked."""
        with self.lock:
            trans = self.next_push & 0x7FFFFFFF
            self.next_push += 1
        return self._send_all(Packet(func, trans, 0, 0, cut_tail(body, cut), 0).encode(), 0)

    def command(self, cmd):
        name = cmd.get("cmd")
        if name == "set":
            with self.lock:
                for key in ("silent", "close_on_request", "bad_magic", "empty_body", "gbk",
                            "big_strings", "fail_add_node", "push_changes"):
                    if key in cmd:
                        self.switches[key] = bool(cmd[key])
                for key in ("slow_ms", "count_extra"):
                    if key in cmd:
                        self.switches[key] = int(cmd[key])
                for key in ("no_reply", "echo"):
                    if key in cmd:
                        self.switches[key] = set(int(f) for f in cmd[key])
                if "cut" in cmd:
                    self.switches["cut"] = {int(f): int(n) for f, n in cmd["cut"].items()}
                if "delay_ms" in cmd:
                    self.switches["delay_ms"] = {int(f): int(n) for f, n in cmd["delay_ms"].items()}
                for key in ("stream_server", "stream_fallback"):
                    if key in cmd:
                        addr, port = cmd[key] or ("", 0)
                        self.switches[key] = (str(addr), int(port))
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
            # "then_hex": raw bytes sent after the packet in the same write.
            return self._send_all(p.encode(coded=bool(cmd.get("coded", False))) +
                                  bytes.fromhex(cmd.get("then_hex", "")), int(cmd.get("byte_ms", 0)))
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
        if name == "dump":
            with self.lock:
                return {"ok": True, "tree": json.loads(json.dumps(self.tree))}
        if name == "logins":
            with self.lock:
                return {"ok": True, "logins": {str(k): v for k, v in self.logins.items()}}
        if name == "forget_logins":
            with self.lock:
                self.logins = {}
            return {"ok": True}
        if name in ("push_node", "push_delete", "push_rights"):
            func, body = push_body(self, cmd)
            return self.push(func, body, int(cmd.get("cut", 0)))
        if name in COMMANDS:
            return COMMANDS[name](self, cmd)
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


def logged_in_sized(size):
    """A logged-in request whose body must be exactly size bytes (else result 13)."""
    def wrap(fn):
        @logged_in
        def wrapped(server, conn, packet, user):
            if len(packet.body) != size:
                return Reply(RESULT_BAD_PARAM)
            return fn(server, conn, packet, user)
        return wrapped
    return wrap


def user_request(size, state_of, reshape=False):
    """A logged-in request of size bytes on state kept in the user's tree entry (a user gone
    from the tree gets result 3): the handler gets the body and state_of(entry, body), under
    the server lock. With reshape its answer follows "reply_shape"."""
    def wrap(fn):
        @logged_in_sized(size)
        def wrapped(server, conn, packet, user):
            entry = user_tree(server, user)
            if entry is None:
                return Reply(RESULT_NO_USER)
            with server.lock:
                reply = fn(server, bytearray(packet.body), state_of(entry, packet.body))
            if reshape:
                return Reply(reply.result, reshaped(packet.func, bytes(reply.body)))
            return reply
        return wrapped
    return wrap


def login_result(token_ok, entry, password):
    """The result of a login: 13 for a bad token, 3 for an unknown user, 4 for a wrong
    password, else 0."""
    if not token_ok:
        return RESULT_BAD_PARAM
    if entry is None:
        return RESULT_NO_USER
    if password != entry.get("password", "").encode():
        return RESULT_BAD_PASSWORD
    return 0


def new_login(server, user):
    """Hands out a fresh nonzero login id for the user."""
    with server.lock:
        login_id = 0
        while login_id == 0 or login_id in server.logins:
            login_id = int.from_bytes(os.urandom(4), "little") & 0x7FFFFFFF
        server.logins[login_id] = user
    return login_id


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
    result = login_result(sent_token == token and bool(token), entry, password)
    say("LOGIN %s %d" % (user, result))
    if result != 0:
        return Reply(result)
    login_id = new_login(server, user)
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


# ---- Alarm receiver login and alarm pushes -------------------------------------------

F_ALARM_LOGIN = 0x30153
ALARM_LOGIN_BODY = 284


@handler(F_ALARM_LOGIN)
def alarm_login(server, conn, packet):
    """0x30153 (body 284: char[32] user id, 32-bit login value, char[128], 3 x char[32]
    texts, 32-bit 2 at 256). Reported "ALARM_LOGIN <user> <value> <t1> <t2> <t3> <t4>
    <word256> <result>". Unknown user: result 3 with the user at packet offset 40; a user
    with "alarm_redirect": "addr:port": result 11, address char[16] at packet 304, port at
    320; else result 0 and a new alarm login id at packet 300. The answer body is 284 bytes
    (the "cut" switch shortens it)."""
    body = packet.body
    if len(body) != ALARM_LOGIN_BODY:
        say("ALARM_LOGIN ? %d" % RESULT_BAD_PARAM)
        return Reply(RESULT_BAD_PARAM)
    user = cstr(body[0:32])
    value = struct.unpack_from("<i", body, 32)[0]
    texts = [cstr(body[36:164]), cstr(body[164:196]), cstr(body[196:228]), cstr(body[228:256])]
    word = struct.unpack_from("<i", body, 256)[0]
    entry = user_tree(server, user)
    out = bytearray(ALARM_LOGIN_BODY)
    if entry is None:
        result = RESULT_NO_USER
        out[0:32] = fixed(user, 32)
    elif entry.get("alarm_redirect"):
        result = 11
        addr, _, port = entry["alarm_redirect"].rpartition(":")
        out[264:280] = fixed(addr, 16)
        struct.pack_into("<H", out, 280, int(port))
    else:
        result = 0
        with server.lock:
            server.next_push += 1
            alarm_id = 0x5000 + server.next_push
        struct.pack_into("<I", out, 260, alarm_id)
    say("ALARM_LOGIN %s %d %s %d %d" % (user, value, " ".join(t or "-" for t in texts), word, result))
    return Reply(result, bytes(out))


def alarm_push_body(cmd):
    """The body of an alarm push from named fields: form "dev" (0x30407, 252 bytes),
    "camera" (0x3040A, 284), "camera_v2" (0x3040B, 320), "village" (0x30408, 388) or
    "anno" (0x30409: 32-bit 0 and the text)."""
    form = cmd["form"]
    f = cmd.get("fields", {})

    def text(name, size):
        return fixed(f.get(name, ""), size)

    def u32(name):
        return struct.pack("<I", int(f.get(name, 0)) & 0xFFFFFFFF)

    def u64(name):
        return struct.pack("<Q", int(f.get(name, 0)))
    # From the device id on, every form but "anno" carries the same event fields.
    event = (text("dev_id", 32) + text("name", 64) + u32("type") + u64("time") + u32("channel") +
             u32("level") + text("text", 128) + u32("v1") + u32("v2"))
    if form == "dev":
        return 0x30407, event
    if form == "camera":
        return 0x3040A, text("cam_id", 32) + event
    if form == "camera_v2":
        return 0x3040B, text("cam_id", 32) + text("owner", 32) + u32("kind") + event
    if form == "village":
        return 0x30408, (text("cam_id", 32) + event + text("area", 32) + text("room", 32) +
                         text("phone", 20) + text("owner", 20))
    if form == "anno":
        return 0x30409, bytes(4) + f.get("text", "").encode() + b"\0"
    raise ValueError("unknown alarm form")


def alarm_push(server, cmd):
    func, body = alarm_push_body(cmd)
    return server.push(func, body, int(cmd.get("cut", 0)))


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


@handler(0x38301)
def user_node_list(server, conn, packet):
    """0x38301 {login id, 0}: {login id, count} and the 76-byte records of the V4 list."""
    return list_v4(server, conn, packet)


def new_node_id(nodes):
    return max([n.get("id", 0) for n in nodes] + [0]) + 1


def find_node(server, user, node_id):
    for n in user_nodes(server, user):
        if n.get("id") == node_id:
            return n
    return None


def push_changed(server, nodes=(), kind=0, deleted=None):
    """With the push_changes switch: the changed nodes (or the deleted id) to every client."""
    with server.lock:
        if not server.switches["push_changes"]:
            return
        nodes = [dict(n) for n in nodes]
    for n in nodes:
        server.command({"cmd": "push_node", "form": "v3", "kind": kind, "node": n})
    if deleted is not None:
        server.command({"cmd": "push_delete", "node_id": deleted})


@handler(F_ADD_NODE)
@logged_in_sized(80)
def add_node(server, conn, packet, user):
    with server.lock:
        if server.switches["fail_add_node"]:
            return Reply(RESULT_BAD_PARAM, packet.body)
    node_type, parent = struct.unpack_from("<iI", packet.body, 4)
    nodes = user_nodes(server, user)
    with server.lock:
        node_id = new_node_id(nodes)
        nodes.append({"id": node_id, "parent": parent, "type": node_type, "name": cstr(packet.body[12:44]),
                      "dev_id": cstr(packet.body[44:80])})
        added = nodes[-1]
    push_changed(server, [added])
    body = bytearray(packet.body)
    struct.pack_into("<I", body, 76, node_id)
    return Reply(0, bytes(body))


@handler(F_ADD_DEV)
@logged_in_sized(1072)
def add_dev(server, conn, packet, user):
    body = bytearray(packet.body)
    dev_id = "dev%08x" % (int.from_bytes(os.urandom(4), "little"))
    body[1040:1072] = fixed(dev_id, 32)
    dev_type, vendor = struct.unpack_from("<iI", packet.body, 4)
    entry = user_tree(server, user) or {}
    with server.lock:
        entry.setdefault("devices", []).append(
            {"dev_id": dev_id, "dev_type": dev_type, "vendor": vendor, "conn": cstr(packet.body[12:1036]),
             "conn_mode": struct.unpack_from("<i", packet.body, 1036)[0]})
    return Reply(0, bytes(body))


@handler(F_DEL_DEV)
@logged_in
def del_dev(server, conn, packet, user):
    dev_id = cstr(packet.body[4:36])
    nodes = user_nodes(server, user)
    entry = user_tree(server, user) or {}
    with server.lock:
        before = len(nodes)
        nodes[:] = [n for n in nodes if n.get("dev_id", "") != dev_id]
        gone = before != len(nodes)
        devices = entry.get("devices", [])
        kept = [d for d in devices if d.get("dev_id") != dev_id]
        gone = gone or len(kept) != len(devices)
        devices[:] = kept
    return Reply(0 if gone else RESULT_NO_OBJECT, packet.body)


def node_request(size):
    """A logged-in request of size bytes on the node whose id is at 4 (a missing one gets
    result 49); the handler gets the node."""
    def wrap(fn):
        @logged_in_sized(size)
        def wrapped(server, conn, packet, user):
            node = find_node(server, user, struct.unpack_from("<I", packet.body, 4)[0])
            if node is None:
                return Reply(RESULT_NO_OBJECT, packet.body)
            return fn(server, packet, node)
        return wrapped
    return wrap


def node_fields(body, node):
    """The request body with the node's type, parent, name and device id written from 8."""
    body = bytearray(body)
    struct.pack_into("<iI", body, 8, node.get("type", 0), node.get("parent", 0))
    body[16:48] = fixed(node.get("name", ""), 32)
    body[48:80] = fixed(node.get("dev_id", ""), 32)
    return body


@handler(F_NODE_INFO)
@node_request(80)
def node_info(server, packet, node):
    return Reply(0, bytes(node_fields(packet.body, node)))


@handler(F_NODE_DATA)
@node_request(116)
def node_data(server, packet, node):
    body = node_fields(packet.body, node)
    struct.pack_into("<i", body, 80, node.get("conn_mode", 0))
    body[84:116] = fixed(node.get("conn", ""), 32)
    return Reply(0, bytes(body))


def device_nodes(server, user, dev_id):
    return [n for n in user_nodes(server, user) if n.get("type", 0) != 0 and n.get("dev_id") == dev_id]


def device_request(size):
    """A logged-in request of size bytes on the device whose id is char[32] at 4 (a missing
    one gets result 49); the handler gets the device's nodes, first the first in the tree."""
    def wrap(fn):
        @logged_in_sized(size)
        def wrapped(server, conn, packet, user):
            found = device_nodes(server, user, cstr(packet.body[4:36]))
            if not found:
                return Reply(RESULT_NO_OBJECT, packet.body)
            return fn(server, packet, found)
        return wrapped
    return wrap


@handler(F_DEV_CONNECT)
@device_request(1464)
def dev_connect(server, packet, found):
    node = found[0]
    body = bytearray(packet.body)
    struct.pack_into("<iiI", body, 168, node.get("dev_type", 0), node.get("conn_mode", 0), node.get("vendor", 0))
    body[180:1204] = fixed(node.get("conn", ""), 1024)
    text, value = node.get("conn_text", ""), node.get("conn_value", 0)
    addr, port = node.get("stream_addr", ""), node.get("stream_port", 0)
    if node.get("conn_mode", 0) in (1, 3):
        # Stream-server devices without addresses of their own get the server's settings.
        with server.lock:
            main, fallback = server.switches["stream_server"], server.switches["stream_fallback"]
        if not text and not value:
            text, value = main
        if not addr and not port:
            addr, port = fallback
    body[1204:1332] = fixed(text, 128)
    struct.pack_into("<H", body, 1332, value)
    body[1334:1462] = fixed(addr, 128)
    struct.pack_into("<H", body, 1462, port)
    return Reply(0, bytes(body))


F_MODIFY_NODE_NAME = 0x30207
F_QUERY_DEV_STATE = 0x30209
F_SET_PTZ_NAME = 0x3020B
F_QUERY_DEVLIST = 0x3020E
F_SET_DEV_COOR = 0x30212
F_DEL_DEV_COOR = 0x30213
F_DEL_DEV_NODE = 0x30232


def rename_request(func, size):
    """A node rename: node id at 4, the new name from 8 to the body's end."""
    @handler(func)
    @node_request(size)
    def rename(server, packet, node):
        with server.lock:
            node["name"] = cstr(packet.body[8:size])
        push_changed(server, [node], kind=1)
        return Reply(0, packet.body)


rename_request(F_MODIFY_NODE_NAME, 40)


@handler(F_DEL_DEV_NODE)
@logged_in_sized(8)
def del_dev_node(server, conn, packet, user):
    node_id = struct.unpack_from("<I", packet.body, 4)[0]
    nodes = user_nodes(server, user)
    with server.lock:
        if not any(n.get("id") == node_id for n in nodes):
            return Reply(RESULT_NO_OBJECT, packet.body)
        gone = {node_id}
        grew = True
        while grew:
            below = {n.get("id") for n in nodes if n.get("parent") in gone} - gone
            grew = bool(below)
            gone |= below
        nodes[:] = [n for n in nodes if n.get("id") not in gone]
    push_changed(server, deleted=node_id)
    return Reply(0, packet.body)


@handler(F_QUERY_DEV_STATE)
@device_request(40)
def query_dev_state(server, packet, found):
    return Reply(0, packet.body[:36] + struct.pack("<I", found[0].get("state", 1) & 0xFFFFFFFF))


@handler(F_SET_PTZ_NAME)
@device_request(80)
def set_ptz_name(server, packet, found):
    a, b, c = struct.unpack_from("<iii", packet.body, 36)
    with server.lock:
        found[0].setdefault("ptz_names", []).append([a, b, c, cstr(packet.body[48:80])])
    return Reply(0, packet.body)


def coordinates_request(func, size, values):
    """Sets every node of the device to values(body): longitude, latitude, longlat flag."""
    @handler(func)
    @device_request(size)
    def set_coordinates(server, packet, found):
        lon, lat, flag = values(packet.body)
        with server.lock:
            for n in found:
                n["longitude"], n["latitude"], n["longlat"] = lon, lat, flag
        return Reply(0, packet.body)


coordinates_request(F_SET_DEV_COOR, 44, lambda body: struct.unpack_from("<ii", body, 36) + (1,))
coordinates_request(F_DEL_DEV_COOR, 36, lambda body: (0, 0, 0))


@handler(F_QUERY_DEVLIST)
@logged_in_sized(12)
def query_devlist(server, conn, packet, user):
    devices = [n for n in user_nodes(server, user) if n.get("type", 0) != 0]
    with server.lock:
        extra = server.switches["count_extra"]
    entries = b"".join(struct.pack("<I", n.get("id", 0)) + fixed(n.get("dev_id", ""), 32) for n in devices)
    return Reply(0, packet.body[:8] + struct.pack("<i", len(devices) + extra) + entries)


F_QUERY_PTZ_NAME_LIST = 0x3020C


@handler(F_QUERY_PTZ_NAME_LIST)
@device_request(40)
def query_ptz_name_list(server, packet, found):
    with server.lock:
        names = list(found[0].get("ptz_names", []))
        extra = server.switches["count_extra"]
    entries = b"".join(struct.pack("<II", a & 0xFFFFFFFF, b & 0xFFFFFFFF) + fixed(name, 32)
                       for a, b, _, name in names)
    return Reply(0, packet.body[:36] + struct.pack("<i", len(names) + extra) + entries)


F_QUERY_VENDOR_TABLE = 0x30210


@handler(F_QUERY_VENDOR_TABLE)
def query_vendor_table(server, conn, packet):
    with server.lock:
        vendors = list(server.tree.get("vendors", []))
        extra = server.switches["count_extra"]
    out = struct.pack("<i", len(vendors) + extra)
    for v in vendors:
        params = v.get("params", [])
        out += struct.pack("<I", v.get("id", 0)) + fixed(v.get("name", ""), 64) + \
            struct.pack("<II", v.get("num", 0), len(params))
        for d in params:
            out += struct.pack("<I", d.get("id", 0)) + fixed(d.get("name", ""), 32) + \
                fixed(d.get("name2", ""), 32) + bytes.fromhex(d.get("raw", "")).ljust(16, b"\0")[:16] + \
                fixed(d.get("text", ""), 64) + struct.pack("<III", d.get("v1", 0), d.get("v2", 0), d.get("v3", 0))
    return Reply(0, out)


F_ADD_DIR_NODE = 0x30230
F_KPS_MODIFY_NODE_NAME = 0x30236


@handler(F_ADD_DIR_NODE)
@logged_in_sized(140)
def add_dir_node(server, conn, packet, user):
    parent = struct.unpack_from("<I", packet.body, 4)[0]
    nodes = user_nodes(server, user)
    with server.lock:
        node_id = new_node_id(nodes)
        nodes.append({"id": node_id, "parent": parent, "type": 0, "name": cstr(packet.body[8:136])})
        added = nodes[-1]
    push_changed(server, [added])
    return Reply(0, packet.body[:136] + struct.pack("<I", node_id))

rename_request(F_KPS_MODIFY_NODE_NAME, 136)


# Adding devices and cameras with every field given, and changing their connection data
# (login id at 0; texts NUL-padded):
#   0x30231 add device (380) / 0x30234 add camera (412): parent 4, char[128] name 8, connect
#     mode 136, vendor 140, char[32] cloud id 144 (modes 2, 3 only), char[128] address 176
#     and port 304 (modes 0, 1 only), 0 at 306, char[32] user 308, char[32] password 340,
#     channel count (device) or channel (camera) 372, stream 374. A body whose fields of the
#     other modes are not zero gets result 13. The device gets 1 + channel count nodes (the
#     device under the parent, camera i under the device with channel i - 1); reply: count
#     at 376 (plus count_extra), then 40-byte entries {node id, parent, char[32] device
#     id}. A camera's reply: node id at 376, char[32] device id at 380.
#   0x30235 modify connection (244): node id 4, char[32] cloud id 8, char[128] address 40,
#     port 168, 0 at 170, char[32] user 172, char[32] password 204, channel 236 (0xFFFF
#     keeps it), stream 238, set-stream flag 240.
#   0x30233 modify P2P (144): node id 4, char[32] device id 8, char[32] cloud id 40, char[32]
#     user 72, char[32] password 104, set-stream flag 136, stream 140.
# A modify of a DVR changes its cameras too; a channel given changes camera nodes only.
# Every node added or changed keeps its fields ("srid", "addr", "port", "user", "pwd",
# "channel", "stream") and the connection string the server builds from them ("conn"); a node
# given by its string alone (a tree file) takes the fields a change leaves alone from it.
F_ADD_DEV_NODE = 0x30231
F_MODIFY_P2P_DEV_PARAM = 0x30233
F_ADD_CAMERA_NODE = 0x30234
F_MODIFY_DEV_CONN_PARAM = 0x30235
ADD_BODY = struct.Struct("<II128siI32s128sHH32s32sHH")


def build_conn(n):
    return "VendorId=%d,DevId=%s,DevIp=%s,DevPort=%d,DevUserName=%s,DevUserPwd=%s,DevChNo=%d,DevStreamNo=%d" % (
        n.get("vendor", 0), n.get("srid", ""), n.get("addr", ""), n.get("port", 0), n.get("user", ""),
        n.get("pwd", ""), n.get("channel", 0), n.get("stream", 0))


CONN_FIELDS = (("srid", "DevId", str), ("addr", "DevIp", str), ("port", "DevPort", int), ("user", "DevUserName", str),
               ("pwd", "DevUserPwd", str), ("channel", "DevChNo", int), ("stream", "DevStreamNo", int))


def fields_from_conn(n):
    """Fills the node's missing connection fields from its connection string."""
    pairs = dict(p.split("=", 1) for p in n.get("conn", "").split(",") if "=" in p)
    for field, name, kind in CONN_FIELDS:
        if field not in n and name in pairs:
            try:
                n[field] = kind(pairs[name])
            except ValueError:
                pass


def parse_add_body(body):
    (_, parent, name, mode, vendor, srid, addr, port, zero, user, pwd, channel,
     stream) = ADD_BODY.unpack_from(body, 0)
    f = {"parent": parent, "name": cstr(name), "conn_mode": mode, "vendor": vendor, "srid": cstr(srid),
         "addr": cstr(addr), "port": port, "user": cstr(user), "pwd": cstr(pwd), "channel": channel,
         "stream": stream}
    p2p = mode in (2, 3)
    if zero != 0 or (p2p and (f["addr"] or port)) or (not p2p and f["srid"]):
        return None
    return f


def added_node(nodes, fields, node_id, parent, node_type, name, channel):
    n = dict(fields, id=node_id, parent=parent, type=node_type, name=name, channel=channel,
             dev_id="dev-%d" % node_id, dev_type=0 if node_type == 1 else 1)
    n["conn"] = build_conn(n)
    nodes.append(n)
    return n


@handler(F_ADD_DEV_NODE)
@logged_in_sized(380)
def add_dev_node(server, conn, packet, user):
    f = parse_add_body(packet.body)
    if f is None or f["channel"] == 0:
        return Reply(RESULT_BAD_PARAM)
    nodes = user_nodes(server, user)
    with server.lock:
        extra = server.switches["count_extra"]
        dev = added_node(nodes, f, new_node_id(nodes), f["parent"], 1, f["name"], f["channel"])
        made = [dev]
        for i in range(1, f["channel"] + 1):
            made.append(added_node(nodes, f, new_node_id(nodes), dev["id"], 2, "%s %d" % (f["name"], i), i - 1))
    push_changed(server, made)
    entries = b"".join(struct.pack("<II", n["id"], n["parent"]) + fixed(n["dev_id"], 32) for n in made)
    return Reply(0, packet.body[:376] + struct.pack("<I", len(made) + extra) + entries)


@handler(F_ADD_CAMERA_NODE)
@logged_in_sized(412)
def add_camera_node(server, conn, packet, user):
    f = parse_add_body(packet.body)
    if f is None:
        return Reply(RESULT_BAD_PARAM)
    nodes = user_nodes(server, user)
    with server.lock:
        cam = added_node(nodes, f, new_node_id(nodes), f["parent"], 2, f["name"], f["channel"])
    push_changed(server, [cam])
    return Reply(0, packet.body[:376] + struct.pack("<I", cam["id"]) + fixed(cam["dev_id"], 32))


def modify_connection(server, user, node_id, changes, channel, stream):
    """Applies the changes to the node and, for a DVR, to its cameras; None when missing."""
    nodes = user_nodes(server, user)
    with server.lock:
        root = next((n for n in nodes if n.get("id") == node_id and n.get("type", 0) != 0), None)
        if root is None:
            return None
        group = [root] + ([n for n in nodes if n.get("parent") == node_id] if root.get("type") == 1 else [])
        for n in group:
            fields_from_conn(n)
            n.update(changes)
            if channel is not None and n.get("type") != 1:
                n["channel"] = channel
            if stream is not None:
                n["stream"] = stream
            n["conn"] = build_conn(n)
    return group


@handler(F_MODIFY_DEV_CONN_PARAM)
@logged_in_sized(244)
def modify_dev_conn_param(server, conn, packet, user):
    node_id, srid, addr, port, zero, name, pwd, channel, stream, set_stream = struct.unpack_from(
        "<I32s128sHH32s32sHHi", packet.body, 4)
    if zero != 0:
        return Reply(RESULT_BAD_PARAM)
    changes = {"srid": cstr(srid), "addr": cstr(addr), "port": port, "user": cstr(name), "pwd": cstr(pwd)}
    done = modify_connection(server, user, node_id, changes, None if channel == 0xFFFF else channel,
                             stream if set_stream else None)
    if done is None:
        return Reply(RESULT_NO_OBJECT, packet.body)
    push_changed(server, done, kind=1)
    return Reply(0, packet.body)


@handler(F_MODIFY_P2P_DEV_PARAM)
@logged_in_sized(144)
def modify_p2p_dev_param(server, conn, packet, user):
    node_id, dev_id, srid, name, pwd, set_stream, stream = struct.unpack_from("<I32s32s32s32sii", packet.body, 4)
    changes = {"srid": cstr(srid), "addr": "", "port": 0, "user": cstr(name), "pwd": cstr(pwd)}
    node = find_node(server, user, node_id)
    if node is None or node.get("dev_id") != cstr(dev_id):
        return Reply(RESULT_NO_OBJECT, packet.body)
    done = modify_connection(server, user, node_id, changes, None, stream if set_stream else None)
    push_changed(server, done or [], kind=1)
    return Reply(0, packet.body)


F_MODIFY_CONN_PARAM = 0x30206
F_QUERY_DEV_INFO = 0x30208
F_QUERY_DEVID_BY_CONNPARAM = 0x3020D


@handler(F_MODIFY_CONN_PARAM)
@device_request(1060)
def modify_conn_param(server, packet, found):
    with server.lock:
        for n in found:
            n["conn"] = cstr(packet.body[36:1060])
    return Reply(0, packet.body)


@handler(F_QUERY_DEV_INFO)
@device_request(1612)
def query_dev_info(server, packet, found):
    n = found[0]
    body = bytearray(packet.body)
    struct.pack_into("<iiI", body, 36, n.get("dev_type", 0), n.get("conn_mode", 0), n.get("vendor", 0))
    body[48:1072] = fixed(n.get("conn", ""), 1024)
    body[1072:1584] = fixed(n.get("text", ""), 512)
    struct.pack_into("<iiiiiii", body, 1584, n.get("ptz", 0), n.get("longlat", 0), n.get("longitude", 0),
                     n.get("latitude", 0), n.get("state", 1), n.get("value1", 0), n.get("value2", 0))
    return Reply(0, bytes(body))


@handler(F_QUERY_DEVID_BY_CONNPARAM)
@logged_in_sized(1060)
def query_devid_by_connparam(server, conn, packet, user):
    text = cstr(packet.body[4:1028])
    found = [n for n in user_nodes(server, user) if n.get("type", 0) != 0 and n.get("conn") == text]
    if not found:
        return Reply(RESULT_NO_OBJECT, packet.body)
    return Reply(0, packet.body[:1028] + fixed(found[0].get("dev_id", ""), 32))


# ---- Alarm log ------------------------------------------------------------------------------
# Each user's alarm records come from the tree file: "alarms": [{"id", "dev_id", "name",
# "type", "state", "time": [y, mo, d, h, mi, s], "info"}] and "village_alarms" (the same and
# "texts": five texts of 64, 32, 32, 20 and 68 bytes). Command "reply_shape" {"func", "len_delta",
# "count_delta"} makes the list reply of that function a few bytes longer or shorter, or its
# count disagree with its records (0 for both puts it back).

# Extra control commands: name -> fn(server, cmd).
COMMANDS = {}

F_ALARM_QUERY = 0x30220
F_ALARM_DELETE = 0x30221
F_ALARM_VILLAGE_QUERY = 0x30222
F_ALARM_DELETE_ALL = 0x30227

REPLY_SHAPES = {}
SHAPE_LOCK = threading.Lock()


def reply_shape(server, cmd):
    with SHAPE_LOCK:
        REPLY_SHAPES[int(cmd["func"])] = (int(cmd.get("len_delta", 0)), int(cmd.get("count_delta", 0)))
    return {"ok": True}


COMMANDS["reply_shape"] = reply_shape
COMMANDS["alarm_push"] = lambda server, cmd: alarm_push(server, cmd)


def reshaped(func, body):
    """The body a few bytes longer or shorter as "reply_shape" asks for the function."""
    with SHAPE_LOCK:
        len_delta = REPLY_SHAPES.get(func, (0, 0))[0]
    if len_delta > 0:
        return body + bytes(len_delta)
    return body[:len(body) + len_delta] if len_delta < 0 else body


def shaped(func, head, count_at, count, records):
    with SHAPE_LOCK:
        count_delta = REPLY_SHAPES.get(func, (0, 0))[1]
    body = bytearray(head) + records
    struct.pack_into("<I", body, count_at, (count + count_delta) & 0xFFFFFFFF)
    return reshaped(func, bytes(body))


def six(values):
    """A date and time [y, mo, d, h, mi, s] as given, zeros filling what is missing."""
    return (list(values) + [0] * 6)[:6]


def put_time(values):
    return struct.pack("<HHBBBBI", *six(values), 0)


def get_time(raw):
    return list(struct.unpack_from("<HHBBBB", raw))


def alarm_record(a):
    return fixed(a.get("id", ""), 32) + fixed(a.get("dev_id", ""), 32) + fixed(a.get("name", ""), 32) + \
        struct.pack("<ii", a.get("type", 0), a.get("state", 0)) + put_time(a.get("time", [])) + \
        fixed(a.get("info", ""), 128)


def in_window(a, flag, start, end):
    if flag != 1:
        return True
    return get_time(start) <= six(a.get("time", [])) <= get_time(end)


def alarm_list(server, user, key):
    entry = user_tree(server, user) or {}
    with server.lock:
        return list(entry.get(key, []))


@handler(F_ALARM_QUERY)
@logged_in_sized(72)
def alarm_query(server, conn, packet, user):
    b = packet.body
    dev_id = cstr(b[4:36])
    alarm_type, flag = struct.unpack_from("<iI", b, 36)
    alarms = alarm_list(server, user, "alarms")
    picked = [a for a in alarms
              if (not dev_id or a.get("dev_id") == dev_id) and in_window(a, flag, b[44:56], b[56:68])]
    records = b"".join(alarm_record(a) for a in picked)
    return Reply(0, shaped(F_ALARM_QUERY, b, 68, len(picked), records))


@handler(F_ALARM_VILLAGE_QUERY)
@logged_in_sized(36)
def alarm_village_query(server, conn, packet, user):
    b = packet.body
    flag = struct.unpack_from("<I", b, 4)[0]
    alarms = alarm_list(server, user, "village_alarms")
    picked = [a for a in alarms if in_window(a, flag, b[8:20], b[20:32])]
    records = b""
    for a in picked:
        texts = (list(a.get("texts", [])) + [""] * 5)[:5]
        records += alarm_record(a) + b"".join(fixed(t, n) for t, n in zip(texts, (64, 32, 32, 20, 68)))
    return Reply(0, shaped(F_ALARM_VILLAGE_QUERY, b, 32, len(picked), records))


@handler(F_ALARM_DELETE)
@logged_in_sized(36)
def alarm_delete(server, conn, packet, user):
    record_id = cstr(packet.body[4:36])
    entry = user_tree(server, user) or {}
    with server.lock:
        alarms = entry.get("alarms", [])
        kept = [a for a in alarms if a.get("id") != record_id]
        if len(kept) == len(alarms):
            return Reply(RESULT_NO_OBJECT, packet.body)
        entry["alarms"] = kept
    return Reply(0, packet.body)


@handler(F_ALARM_DELETE_ALL)
@logged_in_sized(40)
def alarm_delete_all(server, conn, packet, user):
    mode = struct.unpack_from("<I", packet.body, 4)[0]
    dev_id = cstr(packet.body[8:40])
    if mode > 1:
        return Reply(RESULT_BAD_PARAM)
    entry = user_tree(server, user) or {}
    with server.lock:
        entry["alarms"] = [a for a in entry.get("alarms", []) if mode == 1 and a.get("dev_id") != dev_id]
    return Reply(0, packet.body)


# ---- Arming ---------------------------------------------------------------------------------
# Per device of a user ("arming": {"<dev id>": {"number", "types", "arm_state",
# "notify_state", "action_state", "notify": [[type, param], ...], "actions": [[type, stop,
# space, total, cruise], ...]}} in the tree file), changed by the arming requests. Command
# "arm_counts" {"notify", "action"} makes the 0x3021E reply carry those counts with every
# slot filled (type i + 1, parameter "t<i>"); {} puts it back. "reply_shape" applies too.

F_ARM_SET = 0x30218
F_ARM_CANCEL = 0x30219
F_ARM_SET_NOTIFY = 0x3021A
F_ARM_CANCEL_NOTIFY = 0x3021B
F_ARM_SET_ACTION = 0x3021C
F_ARM_CANCEL_ACTION = 0x3021D
F_ARM_QUERY = 0x3021E
F_ARM_CTRL = 0x3021F

ARM_COUNTS = {}


def arm_counts(server, cmd):
    with SHAPE_LOCK:
        ARM_COUNTS.clear()
        for key in ("notify", "action"):
            if key in cmd:
                ARM_COUNTS[key] = int(cmd[key])
    return {"ok": True}


COMMANDS["arm_counts"] = arm_counts


def arm_request(size):
    """An arming request of the given body size on a device id at 4; the handler gets the
    device's arming state (under the server lock)."""
    return user_request(size, lambda entry, body: entry.setdefault("arming", {}).setdefault(cstr(body[4:36]), {}))


@handler(F_ARM_SET)
@arm_request(100)
def arm_set(server, body, state):
    state["types"] = cstr(body[36:100])
    state["arm_state"] = 1
    return Reply(0, body)


@handler(F_ARM_CANCEL)
@arm_request(100)
def arm_cancel(server, body, state):
    state["types"] = ""
    state["arm_state"] = 0
    return Reply(0, body)


@handler(F_ARM_SET_NOTIFY)
@arm_request(168)
def arm_set_notify(server, body, state):
    target = [struct.unpack_from("<i", body, 36)[0], cstr(body[40:168])]
    targets = state.setdefault("notify", [])
    if target not in targets:
        targets.append(target)
    return Reply(0, body)


@handler(F_ARM_CANCEL_NOTIFY)
@arm_request(168)
def arm_cancel_notify(server, body, state):
    target = [struct.unpack_from("<i", body, 36)[0], cstr(body[40:168])]
    state["notify"] = [t for t in state.get("notify", []) if list(t) != target]
    return Reply(0, body)


@handler(F_ARM_SET_ACTION)
@arm_request(56)
def arm_set_action(server, body, state):
    action = list(struct.unpack_from("<5i", body, 36))
    state["actions"] = [a for a in state.get("actions", []) if a[0] != action[0]] + [action]
    return Reply(0, body)


@handler(F_ARM_CANCEL_ACTION)
@arm_request(40)
def arm_cancel_action(server, body, state):
    kind = struct.unpack_from("<i", body, 36)[0]
    state["actions"] = [a for a in state.get("actions", []) if a[0] != kind]
    return Reply(0, body)


@handler(F_ARM_CTRL)
@arm_request(40)
def arm_ctrl(server, body, state):
    state["ctrl"] = struct.unpack_from("<i", body, 36)[0]
    return Reply(0, body)


@handler(F_ARM_QUERY)
@arm_request(2884)
def arm_query(server, body, state):
    with SHAPE_LOCK:
        counts = dict(ARM_COUNTS)
    notify = [list(t) for t in state.get("notify", [])][:20]
    actions = [list(a) for a in state.get("actions", [])][:6]
    if "notify" in counts:
        notify = [[i + 1, "t%d" % i] for i in range(20)]
    if "action" in counts:
        actions = [[i + 1, i + 2, i + 3, i + 4, i + 5] for i in range(6)]
    out = bytearray(body[:36])
    out += struct.pack("<I", state.get("number", 0)) + fixed(state.get("types", ""), 64)
    out += struct.pack("<IIIi", state.get("arm_state", 0), state.get("notify_state", 0),
                       state.get("action_state", 0), counts.get("notify", len(notify)))
    for i in range(20):
        t = notify[i] if i < len(notify) else [0, ""]
        out += struct.pack("<I", t[0] & 0xFFFFFFFF) + fixed(t[1], 128)
    out += struct.pack("<i", counts.get("action", len(actions)))
    for i in range(6):
        out += struct.pack("<5i", *(actions[i] if i < len(actions) else [0] * 5))
    assert len(out) == 2884
    return Reply(0, reshaped(F_ARM_QUERY, bytes(out)))


# ---- Push and notification settings -----------------------------------------------------------
# Per user ("push": {"languages": {"<token>": "<language>"}, "alarm_notify", "recv_push",
# "params": [a, b, c, d], "token", "results": {"<record id>": "<result>"}}), changed by the
# setting requests; "reply_shape" {"func", "len_delta"} cuts or lengthens the get replies.

F_VILLAGE_RESULT = 0x30223
F_GET_LANGUAGE = 0x30224
F_SET_LANGUAGE = 0x30225
F_ARM_SET_EX = 0x30226
F_GET_ALARM_NOTIFY = 0x30228
F_SET_ALARM_NOTIFY = 0x30229
F_UPDATE_TOKEN = 0x3022A
F_GET_RECV_PUSH = 0x3022B
F_SET_RECV_PUSH = 0x3022C
F_GET_PUSH_PARAM = 0x3022D
F_SET_PUSH_PARAM = 0x3022E


def push_request(size):
    return user_request(size, lambda entry, body: entry.setdefault("push", {}), reshape=True)


@handler(F_VILLAGE_RESULT)
@push_request(100)
def village_result(server, body, push):
    push.setdefault("results", {})[cstr(body[4:36])] = cstr(body[36:100])
    return Reply(0, body)


@handler(F_GET_LANGUAGE)
@push_request(232)
def get_language(server, body, push):
    body[136:168] = fixed(push.get("languages", {}).get(cstr(body[8:136]), ""), 32)
    return Reply(0, body)


@handler(F_SET_LANGUAGE)
@push_request(232)
def set_language(server, body, push):
    push.setdefault("languages", {})[cstr(body[8:136])] = cstr(body[136:168])
    return Reply(0, body)


@handler(F_ARM_SET_EX)
@push_request(292)
def arm_set_ex(server, body, push):
    push.setdefault("armed_ex", {})[cstr(body[4:36])] = [cstr(body[36:100]), cstr(body[100:228])]
    return Reply(0, body)


def value_pair(get_func, set_func, key):
    @handler(get_func)
    @push_request(8)
    def get_value(server, body, push):
        struct.pack_into("<i", body, 4, push.get(key, 0))
        return Reply(0, body)

    @handler(set_func)
    @push_request(8)
    def set_value(server, body, push):
        push[key] = struct.unpack_from("<i", body, 4)[0]
        return Reply(0, body)


value_pair(F_GET_ALARM_NOTIFY, F_SET_ALARM_NOTIFY, "alarm_notify")
value_pair(F_GET_RECV_PUSH, F_SET_RECV_PUSH, "recv_push")


@handler(F_UPDATE_TOKEN)
@push_request(132)
def update_token(server, body, push):
    push["token"] = cstr(body[4:132])
    return Reply(0, body)


@handler(F_GET_PUSH_PARAM)
@push_request(140)
def get_push_param(server, body, push):
    params = (list(push.get("params", [])) + [0] * 4)[:4]
    struct.pack_into("<ii", body, 132, params[0], params[1])
    return Reply(0, body)


@handler(F_SET_PUSH_PARAM)
@push_request(148)
def set_push_param(server, body, push):
    push["params"] = list(struct.unpack_from("<4i", body, 132))
    push["params_token"] = cstr(body[4:132])
    return Reply(0, body)


# ---- Sharing ----------------------------------------------------------------------------------
# Per device of a user ("shares": {"<dev id>": {"owner": "<user id>", "accepters": [[user,
# text], ...]}}); 0x30214 adds an accepter, 0x30215 withdraws every one, 0x30216 lists them
# ("reply_shape" with len_delta and count_delta applies), 0x30217 names the owner.

F_EMP_GRANT = 0x30214
F_EMP_CANCEL = 0x30215
F_EMP_LIST = 0x30216
F_EMP_OWNER = 0x30217


def share_request(size):
    return user_request(size, lambda entry, body: entry.setdefault("shares", {}).setdefault(cstr(body[4:36]), {}))


@handler(F_EMP_GRANT)
@share_request(420)
def emp_grant(server, body, share):
    share.setdefault("accepters", []).append([cstr(body[36:164]), cstr(body[164:420])])
    return Reply(0, body)


@handler(F_EMP_CANCEL)
@share_request(292)
def emp_cancel(server, body, share):
    share["accepters"] = []
    return Reply(0, body)


@handler(F_EMP_LIST)
@share_request(40)
def emp_list(server, body, share):
    accepters = share.get("accepters", [])
    records = b"".join(fixed(u, 32) + fixed(t, 128) for u, t in accepters)
    return Reply(0, shaped(F_EMP_LIST, body, 36, len(accepters), records))


@handler(F_EMP_OWNER)
@share_request(68)
def emp_owner(server, body, share):
    body[36:68] = fixed(share.get("owner", ""), 32)
    return Reply(0, reshaped(F_EMP_OWNER, bytes(body)))


# ---- Account requests ---------------------------------------------------------------------------
# 0x30107 / 0x30108 answer a user's rights ("rights" of the user, or "rights" of the node with
# that device id); command "rights_count" {"count"} writes that count instead (None puts it
# back). 0x3010A registers by verification code: the password field is deciphered with the
# server's own RC4 and Base64, an empty user id gets a newly allocated one and an empty
# password a new one handed back enciphered (command "reg_password" {"password"} sets what is
# handed back, "" for an empty field, or {"raw": text} for a field as it stands). Every
# deciphered field is kept; command "got" lists them ({"func", "field", "plain"}).

F_USER_GLOBAL_POP = 0x30107
F_USER_DEV_POP = 0x30108
F_REGISTER_BY_CODE = 0x3010A

ACCOUNT = {"rights_count": None, "reg_password": None, "reg_raw": None, "got": [], "next_user": 1}


def account_command(name):
    def run(server, cmd):
        with SHAPE_LOCK:
            if name == "rights_count":
                ACCOUNT["rights_count"] = cmd.get("count")
            elif name == "reg_password":
                ACCOUNT["reg_password"] = cmd.get("password")
                ACCOUNT["reg_raw"] = cmd.get("raw")
            else:
                return {"ok": True, "got": list(ACCOUNT["got"])}
        return {"ok": True}
    return run


for _name in ("rights_count", "reg_password", "got"):
    COMMANDS[_name] = account_command(_name)


def got(func, field, raw):
    try:
        plain = decipher(cstr(raw)).decode("utf-8", "replace") if cstr(raw) else ""
    except (ValueError, binascii.Error):
        plain = None
    with SHAPE_LOCK:
        ACCOUNT["got"].append({"func": func, "field": field, "plain": plain})


def rights_reply(func, body, count_at, rights):
    with SHAPE_LOCK:
        forced = ACCOUNT["rights_count"]
    body = bytearray(body)
    count = len(rights) if forced is None else int(forced)
    struct.pack_into("<i", body, count_at, count)
    filled = list(rights) if forced is None else [1000 + i for i in range(128)]
    for i, v in enumerate(filled[:128]):
        struct.pack_into("<I", body, count_at + 4 + 4 * i, v & 0xFFFFFFFF)
    return Reply(0, reshaped(func, bytes(body)))


def users(server):
    with server.lock:
        return server.tree.setdefault("users", {})


def sized(size):
    """A request without login whose body must be exactly size bytes (else result 13); the
    handler gets the body as a bytearray."""
    def wrap(fn):
        def wrapped(server, conn, packet):
            if len(packet.body) != size:
                return Reply(RESULT_BAD_PARAM)
            return fn(server, bytearray(packet.body))
        return wrapped
    return wrap


def named_user(at, missing, lookup):
    """A sized request on the user whose id is char[32] at the offset, found by
    lookup(server, user id); a user not found gets the result missing. The handler gets the
    body (a bytearray) and the user's entry."""
    def wrap(fn):
        def wrapped(server, body):
            entry = lookup(server, cstr(body[at:at + 32]))
            if entry is None:
                return Reply(missing)
            return fn(server, body, entry)
        return wrapped
    return wrap


@handler(F_USER_GLOBAL_POP)
@sized(556)
@named_user(4, RESULT_NO_USER, user_tree)
def user_global_pop(server, body, entry):
    struct.pack_into("<i", body, 36, int(entry.get("all_pop", 0)))
    return rights_reply(F_USER_GLOBAL_POP, body, 40, entry.get("rights", []))


@handler(F_USER_DEV_POP)
@sized(584)
@named_user(4, RESULT_NO_USER, user_tree)
def user_dev_pop(server, b, entry):
    dev_id = cstr(b[36:68])
    node = next((n for n in entry.get("nodes", []) if n.get("dev_id") == dev_id), None)
    if node is None:
        return Reply(RESULT_NO_OBJECT)
    return rights_reply(F_USER_DEV_POP, b, 68, node.get("rights", []))


@handler(F_REGISTER_BY_CODE)
def register_by_code(server, conn, packet):
    b = packet.body
    if len(b) != 452:
        return Reply(RESULT_BAD_PARAM)
    got(F_REGISTER_BY_CODE, "password", b[68:324])
    body = bytearray(b)
    with SHAPE_LOCK:
        if not cstr(b[36:68]):
            body[36:68] = fixed("u%06d" % ACCOUNT["next_user"], 32)
            ACCOUNT["next_user"] += 1
        handed, raw = ACCOUNT["reg_password"], ACCOUNT["reg_raw"]
    if not cstr(b[68:324]):
        if raw is not None:
            text = raw
        elif handed is None:
            text = encipher(("pw-%08x" % int.from_bytes(os.urandom(4), "little")).encode())
        else:
            text = encipher(handed.encode()) if handed else ""
        body[68:324] = fixed(text, 256)
    return Reply(0, reshaped(F_REGISTER_BY_CODE, bytes(body)))


# ---- Account requests without login -------------------------------------------------------------
# Users are those of the tree file; registrations add users ("password", "email"), an
# unregistration removes one, a password change replaces it; wrong passwords get result 4,
# unknown users result 3. Each enciphered field is deciphered and kept (command "got").
# A user's "email_raw" is answered by 0x30114 as a full 64-byte field without a zero.
# 0x30110 answers the text "MAILED" at 32; 0x30111 allocates "u<n>"; 0x30118 / 0x30119 and
# 0x3011A / 0x3011B keep their values per server.

F_REGISTER = 0x30101
F_UNREGISTER = 0x30102
F_MODIFY_PWD = 0x30106
F_SECURITY_CODE = 0x30109
F_FORGET_PWD = 0x30110
F_ALLOC_USER = 0x30111
F_REG_NO_ACTIVE = 0x30112
F_REG_EMAIL = 0x30114
F_RESET_EMAIL = 0x30115
F_REG_NO_ACTIVE_V2 = 0x30117
F_GET_BIND = 0x30118
F_SET_BIND = 0x30119
F_GET_LIMIT = 0x3011A
F_SET_LIMIT = 0x3011B


def plain_of(raw):
    try:
        return decipher(cstr(raw)).decode("utf-8", "replace")
    except (ValueError, binascii.Error):
        return None


@handler(F_REGISTER)
@sized(640)
def register(server, body):
    got(F_REGISTER, "first", body[0:256])
    got(F_REGISTER, "second", body[256:512])
    return Reply(0, body)


def with_password(server, body, change):
    """For the user at 0 whose password is the enciphered field at 32: change(all users, user,
    entry) under the server lock. Unknown user result 3, wrong password result 4."""
    all_users = users(server)
    user = cstr(body[0:32])
    with server.lock:
        entry = all_users.get(user)
        if entry is None:
            return Reply(RESULT_NO_USER)
        if entry.get("password", "") != plain_of(body[32:288]):
            return Reply(RESULT_BAD_PASSWORD)
        change(all_users, user, entry)
    return Reply(0, body)


@handler(F_UNREGISTER)
@sized(288)
def unregister(server, body):
    got(F_UNREGISTER, "password", body[32:288])
    return with_password(server, body, lambda all_users, user, entry: all_users.pop(user))


@handler(F_MODIFY_PWD)
@sized(544)
def modify_pwd(server, body):
    got(F_MODIFY_PWD, "old", body[32:288])
    got(F_MODIFY_PWD, "new", body[288:544])
    return with_password(server, body,
                         lambda all_users, user, entry: entry.update(password=plain_of(body[288:544])))


@handler(F_SECURITY_CODE)
@sized(260)
def security_code(server, body):
    got(F_SECURITY_CODE, "phone", body[0:256])
    struct.pack_into("<i", body, 256, 60)
    return Reply(0, body)


@handler(F_FORGET_PWD)
@sized(64)
def forget_pwd(server, body):
    body[32:64] = fixed("MAILED", 32)
    return Reply(0, body)


@handler(F_ALLOC_USER)
@sized(160)
def alloc_user(server, body):
    with SHAPE_LOCK:
        body[128:160] = fixed("u%06d" % ACCOUNT["next_user"], 32)
        ACCOUNT["next_user"] += 1
    return Reply(0, reshaped(F_ALLOC_USER, bytes(body)))


def reg_no_active(server, body):
    got(F_REG_NO_ACTIVE, "password", body[164:420])
    all_users = users(server)
    user = cstr(body[132:164])
    with server.lock:
        if user in all_users:
            return Reply(101)
        all_users[user] = {"password": plain_of(body[164:420]), "email": cstr(body[420:484]), "nodes": []}
    return Reply(0, body)


HANDLERS[F_REG_NO_ACTIVE] = sized(524)(reg_no_active)
HANDLERS[F_REG_NO_ACTIVE_V2] = sized(684)(reg_no_active)


def user_entry(server, user):
    return users(server).get(user)


@handler(F_REG_EMAIL)
@sized(96)
@named_user(0, RESULT_NO_USER, user_entry)
def reg_email(server, body, entry):
    if "email_raw" in entry:
        # The field as a server may fill it: all 64 bytes, no terminating zero.
        body[32:96] = entry["email_raw"].encode("utf-8")[:64].ljust(64, b"\0")
    else:
        body[32:96] = fixed(entry.get("email", ""), 64)
    return Reply(0, reshaped(F_REG_EMAIL, bytes(body)))


@handler(F_RESET_EMAIL)
@sized(32)
def reset_email(server, body):
    if cstr(body[0:32]) not in users(server):
        return Reply(RESULT_NO_USER)
    return Reply(0, body)


F_RESET_EMAIL_V2 = 0x3011F


@handler(F_RESET_EMAIL_V2)
@sized(64)
def reset_email_v2(server, body):
    """The password-reset mail with a second text (64: char[32] user id, char[32] text);
    reported "RESET_MAIL <user> <text>"; an unknown user gets result 3."""
    user, text = cstr(body[0:32]), cstr(body[32:64])
    say("RESET_MAIL %s %s" % (user, text))
    if user not in users(server):
        return Reply(RESULT_NO_USER)
    return Reply(0, body)


F_GET_LOGIN_TOKEN = 0x3010C
F_LOGIN_EX = 0x3010D
ISSUED_TOKENS = set()


@handler(F_GET_LOGIN_TOKEN)
@sized(192)
def get_login_token(server, body):
    """0x3010C (192: char[128] client id): a fresh token as char[64] at 128."""
    token = "tok%08x" % int.from_bytes(os.urandom(4), "little")
    with server.lock:
        ISSUED_TOKENS.add(token)
    body[128:192] = fixed(token, 64)
    return Reply(0, body)


@handler(F_LOGIN_EX)
@sized(1668)
def login_ex(server, body):
    """0x3010D (1668: char[32] user id, 32 the enciphered "token\r\npassword" pair (256),
    288 char[128] client id, ...): a token not handed out gets result 13, an unknown user 3,
    a wrong password 4; else a new login id at body 1264. Reported "LOGINEX <user> <result>"."""
    user = cstr(body[0:32])
    try:
        token, _, password = decipher(cstr(body[32:288])).partition(b"\r\n")
    except (ValueError, binascii.Error):
        token, password = b"", b""
    entry = users(server).get(user)
    with server.lock:
        known = token.decode("utf-8", "replace") in ISSUED_TOKENS
    result = login_result(known, entry, password)
    say("LOGINEX %s %d" % (user, result))
    if result != 0:
        return Reply(result)
    out = bytearray(1668)
    struct.pack_into("<I", out, 1264, new_login(server, user))
    return Reply(0, reshaped(F_LOGIN_EX, bytes(out)))


@handler(F_GET_BIND)
@sized(4)
def get_bind(server, body):
    with SHAPE_LOCK:
        value = ACCOUNT.get("bind", 0)
    return Reply(0, reshaped(F_GET_BIND, struct.pack("<i", value)))


@handler(F_SET_BIND)
@sized(4)
def set_bind(server, body):
    with SHAPE_LOCK:
        ACCOUNT["bind"] = struct.unpack_from("<i", body)[0]
    return Reply(0, body)


@handler(F_GET_LIMIT)
@sized(44)
def get_limit(server, body):
    with SHAPE_LOCK:
        v = ACCOUNT.get("limit", {}).get(cstr(body[0:32]), 0)
    struct.pack_into("<iii", body, 32, v, v + 1, v + 2)
    return Reply(0, reshaped(F_GET_LIMIT, bytes(body)))


@handler(F_SET_LIMIT)
@sized(36)
def set_limit(server, body):
    with SHAPE_LOCK:
        ACCOUNT.setdefault("limit", {})[cstr(body[0:32])] = struct.unpack_from("<i", body, 32)[0]
    return Reply(0, body)


# 0x30105 client information update (976 bytes, needs a login): answered with its body.
F_UPDATE_CLIENT_INFO = 0x30105


@handler(F_UPDATE_CLIENT_INFO)
@logged_in_sized(976)
def update_client_info(server, conn, packet, user):
    return Reply(0, packet.body)


# ---- Newest-version query ---------------------------------------------------------------------
# 0x3010F (844 bytes, no login needed): the body echoed with the version fields filled in:
# text at 36, value at 68, text at 72, value at 200, text at 204, text at 460. Command
# "new_ver" {"text1", "value1", "text2", "value2", "text3", "text4"} sets them; the reply's
# length follows "reply_shape".
F_NEW_VER_INFO = 0x3010F

NEW_VER = {"text1": "2.8.14", "value1": 1, "text2": "http://127.0.0.1/update/pkg", "value2": 20480,
           "text3": "Fixes and speed-ups.", "text4": "md5-0011"}


def new_ver_command(server, cmd):
    with SHAPE_LOCK:
        for key in NEW_VER:
            if key in cmd:
                NEW_VER[key] = cmd[key]
    return {"ok": True}


COMMANDS["new_ver"] = new_ver_command


@handler(F_NEW_VER_INFO)
@sized(844)
def new_ver_info(server, body):
    with SHAPE_LOCK:
        v = dict(NEW_VER)
    body[36:68] = fixed(v["text1"], 32)
    struct.pack_into("<i", body, 68, int(v["value1"]))
    body[72:200] = fixed(v["text2"], 128)
    struct.pack_into("<i", body, 200, int(v["value2"]))
    body[204:460] = fixed(v["text3"], 256)
    body[460:588] = fixed(v["text4"], 128)
    return Reply(0, reshaped(F_NEW_VER_INFO, bytes(body)))

# ---- Lists, user information and camera thumbnails --------------------------------------------
# Lists served from the tree file's top level: "custom_config" [{"name", "value"}],
# "custom_vendors" [{"id", "name", "value"}], "sys_msgs" [{"id", "time", "title", "content"}],
# "demos" {"text", "value", "items": [{"t1", "t2", "t3", "x", "y", "t4", "t5"}]}, "thumbs"
# {camera id: {"url", "value", "len" (the length field when it is to differ)}}; a user's
# "info" {"name", "paper_type", "paper_no", "mobile", "email", "validity" [y, mo, d, h, mi, s],
# "v1", "v2", "v3"}.
#   0x3A10E custom configuration (296; count at 292, 192-byte entries), 0x30401 custom vendors
#   (296; count at 292, 104-byte entries), 0x30305 system messages (36; count at 32, then typed
#   records of four texts), 0x30304 demo list (56; text at 32, value at 48, count at 52,
#   552-byte entries), 0x30501 user information (228; an unknown user gets result 101),
#   0x30502 validity (44), 0x30503 modify (216); with a login id at 0: 0x30510 / 0x30511 a
#   camera's thumbnail (44; value at 36, length at 40, address from 44), 0x30512 every
#   thumbnail (40; count at 36, 164-byte entries), 0x30513 enable flag (40; kept as "enabled").
# "reply_shape" {"func", "len_delta", "count_delta"} applies to every reply here.
F_CUSTOM_CONFIG = 0x3A10E
F_VENDOR_LIST = 0x30401
F_SYS_MSG_LIST = 0x30305
F_DEMO_LIST = 0x30304
F_USER_INFO = 0x30501
F_USER_VALIDITY = 0x30502
F_USER_MODIFY = 0x30503
F_THUMB_URL = 0x30510
F_THUMB_UP = 0x30511
F_THUMB_ALL = 0x30512
F_THUMB_ENABLE = 0x30513
RESULT_NOT_FOUND = 101


def tree_list(server, key, default):
    with server.lock:
        return json.loads(json.dumps(server.tree.get(key, default)))


@handler(F_CUSTOM_CONFIG)
@sized(296)
def custom_config(server, body):
    rows = tree_list(server, "custom_config", [])
    records = b"".join(fixed(r.get("name", ""), 64) + fixed(r.get("value", ""), 128) for r in rows)
    return Reply(0, shaped(F_CUSTOM_CONFIG, body, 292, len(rows), records))


@handler(F_VENDOR_LIST)
@sized(296)
def vendor_list(server, body):
    rows = tree_list(server, "custom_vendors", [])
    records = b"".join(struct.pack("<I", r.get("id", 0)) + fixed(r.get("name", ""), 32) +
                       struct.pack("<I", r.get("value", 0)) + bytes(64) for r in rows)
    return Reply(0, shaped(F_VENDOR_LIST, body, 292, len(rows), records))


@handler(F_SYS_MSG_LIST)
@sized(36)
def sys_msg_list(server, body):
    rows = tree_list(server, "sys_msgs", [])
    items = Items()
    for r in rows:
        for key in ("id", "time", "title", "content"):
            items.string(r.get(key, ""))
    return Reply(0, shaped(F_SYS_MSG_LIST, body, 32, len(rows), bytes(items.out)))


@handler(F_DEMO_LIST)
@sized(56)
def demo_list(server, body):
    demos = tree_list(server, "demos", {})
    rows = demos.get("items", [])
    body[32:48] = fixed(demos.get("text", ""), 16)
    struct.pack_into("<H", body, 48, demos.get("value", 0))
    records = b"".join(fixed(r.get("t1", ""), 64) + fixed(r.get("t2", ""), 64) + fixed(r.get("t3", ""), 32) +
                       struct.pack("<ii", r.get("x", 0), r.get("y", 0)) + fixed(r.get("t4", ""), 256) +
                       fixed(r.get("t5", ""), 128) for r in rows)
    return Reply(0, shaped(F_DEMO_LIST, body, 52, len(rows), records))


@handler(F_USER_INFO)
@sized(228)
@named_user(0, RESULT_NOT_FOUND, user_entry)
def user_info(server, body, entry):
    with server.lock:
        info = dict(entry.get("info", {}))
    out = bytearray(body[0:32]) + fixed(info.get("name", ""), 32) + fixed(info.get("paper_type", ""), 12) + \
        fixed(info.get("paper_no", ""), 32) + fixed(info.get("mobile", ""), 32) + \
        fixed(info.get("email", ""), 64) + put_time(info.get("validity", [])) + \
        struct.pack("<iii", info.get("v1", 0), info.get("v2", 0), info.get("v3", 0))
    return Reply(0, reshaped(F_USER_INFO, bytes(out)))


@handler(F_USER_VALIDITY)
@sized(44)
@named_user(0, RESULT_NOT_FOUND, user_entry)
def user_validity(server, body, entry):
    with server.lock:
        entry.setdefault("info", {})["validity"] = get_time(body[32:44])
    return Reply(0, b"")


@handler(F_USER_MODIFY)
@sized(216)
@named_user(0, RESULT_NOT_FOUND, user_entry)
def user_modify(server, body, entry):
    with server.lock:
        info = entry.setdefault("info", {})
        info.update({"name": cstr(body[32:64]), "paper_type": cstr(body[64:76]), "paper_no": cstr(body[76:108]),
                     "mobile": cstr(body[108:140]), "email": cstr(body[140:204]),
                     "validity": get_time(body[204:216])})
    return Reply(0, b"")


def thumb_request(size):
    def wrap(fn):
        @logged_in_sized(size)
        def wrapped(server, conn, packet, user):
            return fn(server, bytearray(packet.body))
        return wrapped
    return wrap


def thumb_url(func):
    def answer(server, body):
        thumbs = tree_list(server, "thumbs", {})
        cam = thumbs.get(cstr(body[4:36]))
        if cam is None:
            return Reply(RESULT_NO_OBJECT)
        raw = cam.get("url", "").encode() + b"\0"
        struct.pack_into("<ii", body, 36, cam.get("value", 0), cam.get("len", len(raw)))
        return Reply(0, reshaped(func, bytes(body) + raw))
    return answer


HANDLERS[F_THUMB_URL] = thumb_request(44)(thumb_url(F_THUMB_URL))
HANDLERS[F_THUMB_UP] = thumb_request(44)(thumb_url(F_THUMB_UP))


@handler(F_THUMB_ALL)
@thumb_request(40)
def thumb_all(server, body):
    thumbs = tree_list(server, "thumbs", {})
    records = b"".join(fixed(cam, 32) + fixed(v.get("url", ""), 128) + struct.pack("<i", v.get("value", 0))
                       for cam, v in thumbs.items())
    return Reply(0, shaped(F_THUMB_ALL, body, 36, len(thumbs), records))


@handler(F_THUMB_ENABLE)
@thumb_request(40)
def thumb_enable(server, body):
    cam = cstr(body[4:36])
    with server.lock:
        entry = server.tree.setdefault("thumbs", {}).get(cam)
        if entry is None:
            return Reply(RESULT_NO_OBJECT)
        entry["enabled"] = struct.unpack_from("<i", body, 36)[0]
    return Reply(0, b"")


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
    server.switches["push_changes"] = args.push_changes
    server.start()
    control = serve_control(server.command, args.host, args.control_port)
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
    serve.add_argument("--push-changes", action="store_true",
                       help="start with the push_changes switch on, as a live platform pushes")
    sub.add_parser("cipher")
    args = parser.parse_args()
    if args.mode == "serve":
        run_serve(args)
    else:
        run_cipher()


if __name__ == "__main__":
    main()

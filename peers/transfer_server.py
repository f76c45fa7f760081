#!/usr/bin/env python3
"""Simulated cloud transfer (UST) server for tests and local runs.

A second, independent reading of the wire formats: it imports no project code.

Datagrams (UDP, every field little-endian). Each starts with a 28-byte head:
  0 magic 0xFFABEFC1 | 4 destination connection id | 8 source connection id |
  12 sequence | 16 acknowledgement | 20 flags (16 bit) | 22 window (16 bit) |
  24 checksum (16 bit) | 26 datagram size (16 bit, head included)
Flags: 0x0100 marker (reliable datagrams), 0x0400 heartbeat (with 0x0800 its answer),
0x0800 ACK, 0x1000 DATA, 0x2000 RST, 0x4000 SYN, 0x8000 FIN, 0x0010 out-of-band.
The checksum is the Internet checksum over the 28 head bytes with the field 0, summing
16-bit words as they lie in memory (little-endian). A plain datagram (marker clear) has a
head that is zero except the magic and the size, and carries one common packet; reliable
datagrams carry stream bytes of a link, which hold common packets back to back.

Common packet: 40-byte head then the body:
  0 magic 0xFFFFFFFF | 4 total length | 8 0 | 12 flags (16 bit; (flags & 6) == 2 coded) |
  14 0 | 16 version 0x0100 | 18 direction 0 request / 1 response (16 bit) |
  20 function | 24 transaction id | 28 extra id | 32 result | 36 body length

Reliable link (server side): a SYN to id 0 opens a connection (SYN+ACK back, sequence 0,
then data from sequence 1); its ACK establishes it. Stream data is acknowledged with the
next byte expected (out-of-order pieces are kept until the gap is filled); the server's
own data goes out in pieces of at most 520 bytes and is resent every 300 ms until
acknowledged. Heartbeat requests (and path probes) are answered with 0x0D00; a FIN is
answered with an ACK and ends the link; an RST ends it silently.

What it serves:
  plain  0x110101 probe (32-byte body): answered with group 1, load 0, the list complete
         bit and no further servers, from the probed address.
         0x110001 / 0x110002 NAT check: kind 1 from the main port, kind 2 from the alt
         port, kind 3 from the other address; the immediate request is answered with the
         address and port as seen. "nat_kinds" picks the kinds answered.
         0x140006 client check (52-byte body): result "check_result", public address and
         port as seen at body 32 and 48.
         0x110004 keep-alive (88-byte body): echoed with response word 1, the sender's
         port at 36 and address at 38.
  link   0x140003 registration (360 bytes): 326 u16 "hole_sec", 328 char[32] "srv_flag".
         0x140005 authentication address (180 bytes): 160 char[16] "auth_addr",
         176 u16 "auth_port".
         0x140008 storage servers (644 bytes): 0 u16 count, 4 count x {char[16], u16, 2};
         "storage" is the list of [addr, port]; "storage_count" claims another count.
         0x140004 device states (8 + 36 n): n, "interval", n x {id, state from
         "dev_states" (0 when unknown)}; "dev_state_extra" appends bytes.
         0x000001 heartbeat: echoed with response word 1.
         0x120001 device setup (524 bytes): answered with the P2P session id of the request
         at 224, "relay_session" at 328 and the fields of the "setup" object: relay
         [addr, port] at 340, dev_local (addresses) with dev_local_count (another count),
         dev_local_port and dev_tcp_port at 360, mode_advice at 432, dev_public
         [addr, port] at 472, capability at 490 and direct_tcp_ports from 494.
         0x120003 session close: recorded, not answered.
         0x120004 TCP relay (252 bytes): the session id, "tcp_relay" [addr, port] at 228 and
         "relay_session" at 248.
Every packet received is recorded (see "received").

Switches ("set"): silent (nothing answered, reliable datagrams included), rudp_silent
(reliable datagrams dropped), no_reply (list of function ids left unanswered), results
(object "func": result code for answers), check_result, nat_kinds, wrong_tick (keep-alive
answers echo another tick), hole_sec, srv_flag, auth_addr, auth_port, storage,
storage_count, dev_states, interval, dev_state_extra, setup, tcp_relay, relay_session.

Commands:
  transfer_server.py [--host H] [--port P] [--other-host O] [--control-port C] [--auth A:Q]
    Prints "PORT <p> ALT <a> CONTROL <c>" once listening; runs until stdin reaches end of
    file or the process is terminated. O (default 127.0.0.2) answers NAT kind 3. --auth
    sets the switches auth_addr and auth_port to A and Q from the start.

Control channel (TCP on the host): one JSON object per line, answered by one JSON line
with "ok". Commands ("cmd"):
  set       any switch above
  push      func, body (hex), direction, trans, result, piece (bytes per send; 0: whole):
            a packet to every established link
  plain     func, body (hex), direction, trans, result, to ([addr, port]; default the last
            plain sender), sock ("main", "alt" or "other"): one plain datagram
  close     ends every link with a FIN ("reset": true sends an RST)
  received  func (optional), via (optional "plain"/"link"): packets so far, oldest first,
            each {"via", "func", "direction", "trans", "result", "body" (hex), "peer"}
  clear     forgets the packets received
  links     the number of established links and of links opened in all
Standard library and peer_link only; later brokering and relay functions plug into
LINK_HANDLERS and PLAIN_HANDLERS.
"""
import argparse
import os
import select
import socket
import struct
import sys
import threading
import time

import peer_link
from peer_link import F_ACK, F_FIN, F_MARK, F_RST, UDP_MAGIC, read_packet, say, serve_control

GCOM_HEARTBEAT = 0x000001
F_PROBE = 0x110101
F_MULT = 0x110001
F_IMM = 0x110002
F_ACTIVE = 0x110004
F_REG = 0x140003
F_SETUP = 0x120001
F_CLOSE_SESSION = 0x120003
F_TCP_RELAY = 0x120004
F_DEV_STATE = 0x140004
F_AUTH = 0x140005
F_CHECK = 0x140006
F_STORAGE = 0x140008

DEFAULTS = {
    "silent": False,
    "rudp_silent": False,
    "no_reply": [],
    "results": {},
    "check_result": 0,
    "nat_kinds": [1, 2, 3],
    "wrong_tick": False,
    "hole_sec": 6,
    "srv_flag": "ust-flag",
    "auth_addr": "127.0.0.1",
    "auth_port": 8000,
    "storage": [["127.0.0.1", 8100]],
    "storage_count": None,
    "dev_states": {},
    "interval": 60,
    "dev_state_extra": 0,
    "setup": {},
    "tcp_relay": ["127.0.0.1", 0],
    "relay_session": 0x5E550001,
}

# Fields of the device setup answer and their defaults ("setup" switch).
SETUP_DEFAULTS = {
    "relay": ["127.0.0.1", 0],
    "dev_local": [],
    "dev_local_count": None,
    "dev_local_port": 0,
    "dev_tcp_port": 0,
    "dev_public": ["127.0.0.1", 0],
    "mode_advice": 0,
    "capability": 0,
    "direct_tcp_ports": [],
}


def fixed(text, size):
    raw = text.encode("utf-8")[: size - 1]
    return raw + b"\0" * (size - len(raw))


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def ip_to_int(text):
    return struct.unpack("!I", socket.inet_aton(text))[0]


def packet(func, body=b"", direction=1, trans=0, result=0):
    return peer_link.packet(func, body, direction, result, trans)


def plain(pkt):
    return struct.pack("<I", UDP_MAGIC) + b"\0" * 22 + struct.pack("<H", 28 + len(pkt)) + pkt


class Link(peer_link.Link):
    """One reliable connection opened by a client."""

    BAD_STREAM = "BAD link stream"
    BAD_PACKET = "BAD link packet"

    def __init__(self, server, peer, peer_id, own_id, expected):
        super().__init__(server.main, peer, peer_id, own_id, expected)
        self.server = server

    def deliver(self, raw, fields):
        self.server.on_link_packet(self, *fields)


class TransferServer(peer_link.Acceptor):
    BAD_DATAGRAM = "BAD reliable datagram"

    def __init__(self, host, port, other_host):
        self.lock = threading.RLock()
        self.host = host
        self.main = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.main.bind((host, port))
        self.rudp_sock = self.main
        self.port = self.main.getsockname()[1]
        self.alt = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.alt.bind((host, 0))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind((other_host, 0))
        self.switches = dict(DEFAULTS)
        self.links = {}  # (peer, peer id) -> Link
        self.opened = 0
        self.next_id = 0x1000
        self.received = []
        self.last_plain_peer = None

    # ---- switches and records ----

    def sw(self, name):
        return self.switches.get(name, DEFAULTS.get(name))

    def answered(self, func):
        return not self.sw("silent") and func not in self.sw("no_reply")

    def result_for(self, func):
        results = self.sw("results")
        return int(results.get(str(func), results.get("0x%x" % func, 0)))

    def record(self, via, peer, func, direction, trans, result, body):
        self.received.append({"via": via, "func": func, "direction": direction, "trans": trans,
                              "result": result, "body": body.hex(), "peer": list(peer)})

    # ---- plain datagrams ----

    def on_plain(self, sock, data, peer):
        if len(data) <= 28 or struct.unpack_from("<H", data, 26)[0] != len(data):
            say("BAD plain datagram")
            return
        fields = read_packet(data[28:])
        if fields is None:
            say("BAD plain packet")
            return
        func, direction, trans, result, body = fields
        self.record("plain", peer, func, direction, trans, result, body)
        self.last_plain_peer = peer
        handler = PLAIN_HANDLERS.get(func)
        if handler is not None and direction == 0 and self.answered(func):
            handler(self, sock, peer, trans, body)

    def plain_probe(self, sock, peer, trans, body):
        if len(body) != 32:
            return
        probed, tick, bits = struct.unpack_from("<IIB", body, 0)
        reply = struct.pack("<IIB3xIHHHH8x", probed, tick, (bits & 0x0F) | 0x10, 0, 0, 1, 0, 0)
        sock.sendto(plain(packet(F_PROBE, reply, trans=trans)), peer)

    def nat_body(self, req_id, kind, peer):
        return struct.pack("<Ii", req_id, kind) + fixed(peer[0], 16) + struct.pack(
            "<HH", peer[1], self.alt.getsockname()[1]) + fixed(self.host, 16)

    def plain_nat_mult(self, sock, peer, trans, body):
        if len(body) < 4:
            return
        req_id = struct.unpack_from("<I", body, 0)[0]
        socks = {1: self.main, 2: self.alt, 3: self.other}
        for kind in self.sw("nat_kinds"):
            socks[kind].sendto(plain(packet(F_MULT, self.nat_body(req_id, kind, peer), trans=trans)), peer)

    def plain_nat_imm(self, sock, peer, trans, body):
        if len(body) < 4:
            return
        req_id = struct.unpack_from("<I", body, 0)[0]
        sock.sendto(plain(packet(F_IMM, self.nat_body(req_id, 1, peer), trans=trans)), peer)

    def plain_check(self, sock, peer, trans, body):
        reply = bytearray(52)
        reply[32:48] = fixed(peer[0], 16)
        struct.pack_into("<H", reply, 48, peer[1])
        sock.sendto(plain(packet(F_CHECK, bytes(reply), trans=trans, result=self.sw("check_result"))), peer)

    def plain_active(self, sock, peer, trans, body):
        if len(body) < 54:
            return
        reply = bytearray(body)
        if self.sw("wrong_tick"):
            tick = struct.unpack_from("<I", reply, 24)[0]
            struct.pack_into("<I", reply, 24, (tick + 1) & 0xFFFFFFFF)
        struct.pack_into("<H", reply, 36, peer[1])
        reply[38:54] = fixed(peer[0], 16)
        sock.sendto(plain(packet(F_ACTIVE, bytes(reply), trans=trans)), peer)

    # ---- reliable datagrams ----

    def ignoring(self):
        return self.sw("silent") or self.sw("rudp_silent")

    def new_link(self, peer, peer_id, own_id, expected):
        return Link(self, peer, peer_id, own_id, expected)

    def link_opened(self, link):
        self.opened += 1

    def drop(self, link):
        self.links = {k: v for k, v in self.links.items() if v is not link}

    def on_link_packet(self, link, func, direction, trans, result, body):
        self.record("link", link.peer, func, direction, trans, result, body)
        handler = LINK_HANDLERS.get(func)
        if handler is not None and direction == 0 and self.answered(func):
            handler(self, link, trans, body)

    def answer(self, link, func, trans, body):
        link.send_stream(packet(func, body, trans=trans, result=self.result_for(func)))

    def link_heartbeat(self, link, trans, body):
        link.send_stream(packet(GCOM_HEARTBEAT, b"", trans=trans))

    def link_reg(self, link, trans, body):
        reply = bytearray(360)
        struct.pack_into("<H", reply, 326, self.sw("hole_sec"))
        reply[328:360] = fixed(self.sw("srv_flag"), 32)
        self.answer(link, F_REG, trans, bytes(reply))

    def link_auth(self, link, trans, body):
        reply = bytearray(180)
        reply[160:176] = fixed(self.sw("auth_addr"), 16)
        struct.pack_into("<H", reply, 176, self.sw("auth_port"))
        self.answer(link, F_AUTH, trans, bytes(reply))

    def link_storage(self, link, trans, body):
        storage = self.sw("storage")
        count = self.sw("storage_count")
        reply = struct.pack("<H2x", len(storage) if count is None else count)
        for addr, port in storage:
            reply += fixed(addr, 16) + struct.pack("<H2x", port)
        self.answer(link, F_STORAGE, trans, reply)

    def link_dev_state(self, link, trans, body):
        if len(body) < 8:
            return
        n = struct.unpack_from("<i", body, 0)[0]
        if n < 0 or len(body) < 8 + 36 * n:
            return
        states = self.sw("dev_states")
        reply = struct.pack("<ii", n, self.sw("interval"))
        for i in range(n):
            dev = cstr(body[8 + 36 * i:8 + 36 * i + 32])
            reply += fixed(dev, 32) + struct.pack("<i", int(states.get(dev, 0)))
        reply += b"\0" * self.sw("dev_state_extra")
        self.answer(link, F_DEV_STATE, trans, reply)

    def link_setup(self, link, trans, body):
        if len(body) < 228:
            return
        conf = dict(SETUP_DEFAULTS)
        conf.update(self.sw("setup"))
        reply = bytearray(494)
        reply[224:228] = body[224:228]  # the P2P session id comes back
        struct.pack_into("<I", reply, 328, self.sw("relay_session"))
        reply[340:356] = fixed(conf["relay"][0], 16)
        struct.pack_into("<H", reply, 356, conf["relay"][1])
        local = conf["dev_local"]
        for i, addr in enumerate(local[:4]):
            reply[360 + 16 * i:376 + 16 * i] = fixed(addr, 16)
        count = len(local) if conf["dev_local_count"] is None else conf["dev_local_count"]
        struct.pack_into("<iHH", reply, 424, count, conf["dev_local_port"], conf["dev_tcp_port"])
        struct.pack_into("<i", reply, 432, conf["mode_advice"])
        reply[472:488] = fixed(conf["dev_public"][0], 16)
        struct.pack_into("<HH", reply, 488, conf["dev_public"][1], conf["capability"])
        for port in conf["direct_tcp_ports"]:
            reply += struct.pack("<H", port)
        self.answer(link, F_SETUP, trans, bytes(reply))

    def link_tcp_relay(self, link, trans, body):
        if len(body) < 228:
            return
        reply = bytearray(252)
        reply[224:228] = body[224:228]
        addr, port = self.sw("tcp_relay")
        reply[228:244] = fixed(addr, 16)
        struct.pack_into("<HxxI", reply, 244, port, self.sw("relay_session"))
        self.answer(link, F_TCP_RELAY, trans, bytes(reply))

    # ---- control ----

    def command(self, cmd):
        with self.lock:
            name = cmd.get("cmd")
            if name == "set":
                for key, value in cmd.items():
                    if key != "cmd":
                        self.switches[key] = value
                return {"ok": True}
            if name == "push":
                pkt = packet(int(cmd["func"]), bytes.fromhex(cmd.get("body", "")), cmd.get("direction", 0),
                             cmd.get("trans", 0), cmd.get("result", 0))
                links = [l for l in self.links.values() if l.established]
                for link in links:
                    link.send_stream(pkt, cmd.get("piece", 0))
                return {"ok": True, "links": len(links)}
            if name == "plain":
                to = tuple(cmd["to"]) if cmd.get("to") else self.last_plain_peer
                if to is None:
                    return {"ok": False, "error": "no peer"}
                sock = {"main": self.main, "alt": self.alt, "other": self.other}[cmd.get("sock", "main")]
                pkt = packet(int(cmd["func"]), bytes.fromhex(cmd.get("body", "")), cmd.get("direction", 1),
                             cmd.get("trans", 0), cmd.get("result", 0))
                sock.sendto(plain(pkt), to)
                return {"ok": True}
            if name == "close":
                for link in list(self.links.values()):
                    link.send_raw(F_MARK | (F_RST if cmd.get("reset") else F_FIN | F_ACK))
                self.links = {}
                return {"ok": True}
            if name == "received":
                func = cmd.get("func")
                via = cmd.get("via")
                rows = [r for r in self.received
                        if (func is None or r["func"] == func) and (via is None or r["via"] == via)]
                return {"ok": True, "packets": rows}
            if name == "clear":
                self.received = []
                return {"ok": True}
            if name == "links":
                return {"ok": True, "established": sum(1 for l in self.links.values() if l.established),
                        "opened": self.opened}
            return {"ok": False, "error": "unknown command"}

    def run(self):
        socks = [self.main, self.alt, self.other]
        while True:
            ready, _, _ = select.select(socks, [], [], 0.05)
            with self.lock:
                for sock in ready:
                    try:
                        data, peer = sock.recvfrom(65536)
                    except OSError:
                        continue
                    if len(data) < 28 or struct.unpack_from("<I", data, 0)[0] != UDP_MAGIC:
                        continue
                    if struct.unpack_from("<H", data, 20)[0] & F_MARK:
                        if sock is self.main:
                            self.on_rudp(data, peer)
                    else:
                        self.on_plain(sock, data, peer)
                now = time.monotonic()
                for link in list(self.links.values()):
                    link.retransmit(now)


PLAIN_HANDLERS = {
    F_PROBE: TransferServer.plain_probe,
    F_MULT: TransferServer.plain_nat_mult,
    F_IMM: TransferServer.plain_nat_imm,
    F_CHECK: TransferServer.plain_check,
    F_ACTIVE: TransferServer.plain_active,
}

LINK_HANDLERS = {
    GCOM_HEARTBEAT: TransferServer.link_heartbeat,
    F_REG: TransferServer.link_reg,
    F_AUTH: TransferServer.link_auth,
    F_STORAGE: TransferServer.link_storage,
    F_DEV_STATE: TransferServer.link_dev_state,
    F_SETUP: TransferServer.link_setup,
    F_TCP_RELAY: TransferServer.link_tcp_relay,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--other-host", default="127.0.0.2")
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--auth", default="", metavar="ADDR:PORT")
    args = parser.parse_args()
    auth = {}
    if args.auth:
        addr, _, port = args.auth.rpartition(":")
        if not addr or not port.isdigit() or not 1 <= int(port) <= 65535:
            parser.error("--auth wants ADDR:PORT")
        auth = {"auth_addr": addr, "auth_port": int(port)}
    server = TransferServer(args.host, args.port, args.other_host)
    server.switches.update(auth)
    control = serve_control(server.command, args.host, args.control_port)
    threading.Thread(target=server.run, daemon=True).start()
    say("PORT %d ALT %d CONTROL %d" % (server.port, server.alt.getsockname()[1], control))
    # Ends with the parent: its end of our stdin closes when it goes away.
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()

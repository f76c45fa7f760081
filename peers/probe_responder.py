"""Simulated cloud transfer servers for the server latency test and the NAT type check.

Listens with UDP on 127.0.0.1 to 127.0.0.9, the same port on every address (chosen at
start; printed first as "PORT <n>"), and on a second port of each address ("ALT <n>" for
127.0.0.1 follows the PORT line). Every datagram must be a plain datagram: a 28-byte head
that is zero except the magic 0xFFABEFC1 (offset 0) and the datagram length (offset 26),
then a 40-byte common packet head (magic 0xFFFFFFFF, total length, version 0x0100,
direction, function id, transaction id, extra id, result, body length; little-endian) and
its body. Requests that break the layout are reported as "BAD <reason>" and not answered.

Probe requests (function 0x110101, body 32 bytes: probed address, send tick, index byte)
are answered after the configured delay from the probed address and port with the
server's group, load, values, list-complete bit and server list; each probe is reported
as "PROBE <addr> <index> <fromname> <tick>".

NAT check requests: 0x110001 (body 44 bytes) is answered with the configured answer kinds:
kind 1 from the asked address and port, kind 2 from the same address's second port, kind 3
from another address; 0x110002 (body 28 bytes) is answered from the asked address with
the client's address and port as seen, another port, another address, or not at all.
Each request is reported as "NATREQ <func> <addr> <id> <client addr> <client port>".

Configuration: --config '<json>' with the keys below; a line of JSON on stdin replaces
the top-level keys it names ("OK" is printed when done).
  "servers": {"<addr>": {"delay": ms, "group": n, "load": n, "value32": n, "value16": n,
               "complete": bool, "list": ["<addr>", ...], "silent": bool,
               "bad_length": bool (one byte too many after the list),
               "wrong_tick": bool (echo another tick),
               "forge_from": "<addr>" (also answer at once from that address, with the
               fields of "forge": {...} in place of the server's)}}
  "nat": {"kinds": [1, 2, 3], "public": null or "<addr>" (reported public address; null
          for the address seen), "public_port": null or n, "second": "<addr>" (second
          server address reported; "" for none), "second_port": null or n (null: the main
          port), "kind3_from": "<addr>", "imm": "same" | "port" | "addr" | "silent",
          "forge": bool (before the real answers send a kind-1 answer from kind3_from
          reporting "forge_public" and the seen port, and a kind-3 answer with another
          request id from the asked address), "forge_public": "<addr>"}
Standard library only.
"""
import argparse
import heapq
import json
import os
import select
import socket
import struct
import sys
import time

ADDRS = ["127.0.0.%d" % i for i in range(1, 10)]
UDP_MAGIC = 0xFFABEFC1
PKT_MAGIC = 0xFFFFFFFF
F_PROBE = 0x110101
F_MULT = 0x110001
F_IMM = 0x110002

DEFAULT_NAT = {
    "kinds": [1, 2, 3],
    "public": None,
    "public_port": None,
    "second": "127.0.0.8",
    "second_port": None,
    "kind3_from": "127.0.0.9",
    "imm": "same",
    "forge": False,
    "forge_public": "127.0.0.66",
}


def say(text):
    print(text, flush=True)


def ip_to_int(text):
    return struct.unpack("!I", socket.inet_aton(text))[0]


def int_to_ip(value):
    return socket.inet_ntoa(struct.pack("!I", value & 0xFFFFFFFF))


def text16(text):
    raw = text.encode("ascii")[:15]
    return raw + b"\0" * (16 - len(raw))


def build(func, trans, body):
    """A plain datagram carrying one response packet."""
    total = 40 + len(body)
    packet = struct.pack("<IIIHHHHIIIII", PKT_MAGIC, total, 0, 0, 0, 0x0100, 1, func, trans, 0, 0, len(body)) + body
    length = 28 + len(packet)
    head = struct.pack("<I", UDP_MAGIC) + b"\0" * 22 + struct.pack("<H", length)
    return head + packet


def parse(data):
    """The request fields, or a reason why the datagram is malformed."""
    if len(data) < 68:
        return None, "short datagram %d" % len(data)
    if struct.unpack_from("<I", data, 0)[0] != UDP_MAGIC:
        return None, "udp magic"
    if any(data[4:26]):
        return None, "udp head not zero"
    if struct.unpack_from("<H", data, 26)[0] != len(data):
        return None, "udp length %d of %d" % (struct.unpack_from("<H", data, 26)[0], len(data))
    (magic, total, res0, flags, res1, version, direction, func, trans, extra, result,
     body_len) = struct.unpack_from("<IIIHHHHIIIII", data, 28)
    if magic != PKT_MAGIC or total != len(data) - 28 or res0 or flags or res1:
        return None, "packet outer head"
    if version != 0x0100 or direction != 0 or extra or result:
        return None, "packet head"
    if body_len != total - 40:
        return None, "body length"
    return (func, trans, data[68:]), None


class Responder:
    def __init__(self, config):
        self.servers = config.get("servers", {})
        self.nat = dict(DEFAULT_NAT)
        self.nat.update(config.get("nat", {}))
        self.main = {}
        self.alt = {}
        self.port = self.bind(config.get("port", 0))
        self.timers = []
        self.seq = 0

    def bind(self, want):
        for _ in range(100):
            socks = {}
            try:
                port = want
                for addr in ADDRS:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    socks[addr] = s
                    s.bind((addr, port))
                    port = s.getsockname()[1]
            except OSError:
                for s in socks.values():
                    s.close()
                if want:
                    raise
                continue
            self.main = socks
            for addr in ADDRS:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((addr, 0))
                self.alt[addr] = s
            return port
        raise OSError("no common port for every address")

    def later(self, delay_ms, sock, data, peer):
        self.seq += 1
        heapq.heappush(self.timers, (time.monotonic() + delay_ms / 1000.0, self.seq, sock, data, peer))

    def on_probe(self, addr, trans, body, peer):
        if len(body) != 32:
            say("BAD probe body %d" % len(body))
            return
        probed, tick, bits = struct.unpack_from("<IIB", body, 0)
        if any(body[9:]) or bits & 0xE0 or (bits & 0x0F) > 2:
            say("BAD probe body bytes")
            return
        if probed != ip_to_int(addr):
            say("BAD probe address %s at %s" % (int_to_ip(probed), addr))
            return
        index = bits & 0x0F
        say("PROBE %s %d %d %d" % (addr, index, 1 if bits & 0x10 else 0, tick))
        cfg = self.servers.get(addr)
        if cfg is None or cfg.get("silent"):
            return
        if cfg.get("forge_from"):
            forged = dict(cfg)
            forged.update(cfg.get("forge", {}))
            self.main[cfg["forge_from"]].sendto(self.answer(addr, trans, tick, index, forged), peer)
        if cfg.get("wrong_tick"):
            tick = (tick + 1) & 0xFFFFFFFF
        self.later(cfg.get("delay", 0), self.main[addr], self.answer(addr, trans, tick, index, cfg), peer)

    def answer(self, addr, trans, tick, index, cfg):
        servers = [ip_to_int(a) for a in cfg.get("list", [])]
        bits = index | (0x10 if cfg.get("complete") else 0)
        body = struct.pack("<IIB3xIHHHH8x", ip_to_int(addr), tick, bits, cfg.get("value32", 0),
                           cfg.get("value16", 0), cfg.get("group", 0), cfg.get("load", 0), len(servers))
        for s in servers:
            body += struct.pack("<I4x", s)
        if cfg.get("bad_length"):
            body += b"\0"
        return build(F_PROBE, trans, body)

    def nat_body(self, req_id, kind, public, public_port):
        nat = self.nat
        second_port = nat["second_port"] if nat["second_port"] is not None else self.port
        return struct.pack("<Ii", req_id, kind) + text16(public) + struct.pack(
            "<HH", public_port & 0xFFFF, second_port if nat["second"] else 0) + text16(nat["second"])

    def on_mult(self, addr, trans, body, peer):
        if len(body) != 44 or any(body[4:]):
            say("BAD mult body")
            return
        req_id = struct.unpack_from("<I", body, 0)[0]
        say("NATREQ %x %s %d %s %d" % (F_MULT, addr, req_id, peer[0], peer[1]))
        nat = self.nat
        public = nat["public"] if nat["public"] is not None else peer[0]
        public_port = nat["public_port"] if nat["public_port"] is not None else peer[1]
        if nat.get("forge"):
            self.main[nat["kind3_from"]].sendto(
                build(F_MULT, trans, self.nat_body(req_id, 1, nat["forge_public"], peer[1])), peer)
            self.main[addr].sendto(
                build(F_MULT, trans, self.nat_body((req_id + 1) & 0xFFFFFFFF, 3, public, public_port)), peer)
        for kind in nat["kinds"]:
            sock = {1: self.main[addr], 2: self.alt[addr], 3: self.main[nat["kind3_from"]]}[kind]
            sock.sendto(build(F_MULT, trans, self.nat_body(req_id, kind, public, public_port)), peer)

    def on_imm(self, addr, trans, body, peer):
        if len(body) != 28 or any(body[4:]):
            say("BAD imm body")
            return
        req_id = struct.unpack_from("<I", body, 0)[0]
        say("NATREQ %x %s %d %s %d" % (F_IMM, addr, req_id, peer[0], peer[1]))
        mode = self.nat["imm"]
        if mode == "silent":
            return
        public, public_port = peer
        if mode == "port":
            public_port = (public_port + 1) & 0xFFFF
        elif mode == "addr":
            public = "127.0.0.77"
        self.main[addr].sendto(build(F_IMM, trans, self.nat_body(req_id, 1, public, public_port)), peer)

    def on_datagram(self, addr, data, peer):
        fields, reason = parse(data)
        if fields is None:
            say("BAD " + reason)
            return
        func, trans, body = fields
        if func == F_PROBE:
            self.on_probe(addr, trans, body, peer)
        elif func == F_MULT:
            self.on_mult(addr, trans, body, peer)
        elif func == F_IMM:
            self.on_imm(addr, trans, body, peer)
        else:
            say("BAD function %x" % func)

    def on_command(self, line):
        change = json.loads(line)
        if "servers" in change:
            self.servers = change["servers"]
        if "nat" in change:
            self.nat = dict(DEFAULT_NAT)
            self.nat.update(change["nat"])
        say("OK")

    def run(self):
        say("PORT %d" % self.port)
        say("ALT %d" % self.alt[ADDRS[0]].getsockname()[1])
        by_fd = {s.fileno(): a for a, s in self.main.items()}
        waitables = list(self.main.values()) + [sys.stdin]
        pending = b""
        while True:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            ready, _, _ = select.select(waitables, [], [], timeout)
            for r in ready:
                if r is sys.stdin:
                    chunk = os.read(sys.stdin.fileno(), 65536)
                    if not chunk:
                        return 0
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        if line.strip():
                            self.on_command(line.decode())
                    continue
                data, peer = r.recvfrom(65536)
                self.on_datagram(by_fd[r.fileno()], data, peer)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, sock, data, peer = heapq.heappop(self.timers)
                sock.sendto(data, peer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", default="{}")
    args = parser.parse_args()
    return Responder(json.loads(args.config)).run()


if __name__ == "__main__":
    sys.exit(main())

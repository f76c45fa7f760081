#!/usr/bin/env python3
"""Simulated entry servers and authentication server for the user lookup.

A second, independent reading of the wire formats: it imports no project code.

UDP (entry servers): one socket on each address of --addrs (default 127.0.0.1), all on the
same port, and one more on --forge-addr (default 127.0.0.9) on that port. Every datagram
is a 28-byte head (0 magic 0xFFABEFC1, 4 16 zero bytes, 20 32-bit 0, 24 16-bit checksum,
26 16-bit total length) and a 40-byte common packet head (0 0xFFFFFFFF, 4 length, 8 0,
12 flags, 14 0, 16 version 0x0100, 18 direction, 20 function, 24 transaction id, 28 extra
id, 32 result, 36 body length); all little-endian. The checksum is the RFC 1071 sum of
bytes 0-27 in 16-bit little-endian words, taken with the checksum field 0.
  - entry query 0x140005 (248 bytes; user id char[32] at 68, second text char[32] at 100):
    answered by a 248-byte datagram with the same ids, result at 60, the authentication
    server's address char[16] at 228 and port at 244;
  - user query 0x30120 (152 bytes; user id at 68): answered by 152 bytes with result at
    60, flag at 100, address char[32] at 104, text char[16] at 136.
Each query is reported as "ENTRY <addr> <trans> <user> <text> <checksum ok 0/1> <length>"
or "UDPUSER <addr> <trans> <user> <checksum ok>".

TCP (authentication server, 127.0.0.1, its own port): common packets.
  - 0x3011D (body char[32] user id, 84 bytes): answered with the same function and ids;
    body: the user id echoed as char[32] at 0, flag at 32 (1 the user belongs here), the
    user's server address as char[48] at 36 (or, with "addr_at": 0, in place of the echoed
    user id at 0); reported "LOOKUP <user>";
  - 0x3011C (76 bytes; user id at 40): answered with the flag at 72; "EXIST <user>";
  - a heartbeat answer from the client is reported "HBECHO <trans> <direction>".

Prints "PORT <udp> TCP <tcp>" once listening. Configuration: --config '<json>'; a JSON line
on stdin replaces the top-level keys it names ("OK" is printed when done). Keys:
  "entry": {"default": {...}, "<addr>": {...}} with
      "mode": "answer" | "silent" | "bad_length" (length field one too many) |
              "wrong_trans" (another transaction id) | "other_port" (from another port) |
              "forge" (from --forge-addr) | "forge_first" (the three wrong answers from
              other ports, ids and addresses first, each naming 127.0.0.6x, then the
              right one),
      "result": n, "auth_addr": "<addr>", "auth_port": n (0: the TCP port)
  "udp_user": {"mode": as above ("answer", "silent", "forge_first"), "result", "flag",
               "addr", "text"}
  "lookup": {"<user>": {"result", "flag", "addr", "addr_at": 36 | 0} or {"close": true}
            (the connection is closed unanswered)}; another user is answered with result 3
  "exist": {"mode": "answer" | "silent" | "heartbeat_first" (a heartbeat request first,
            the answer once its echo came) | "short_then_close" (a packet declaring
            "short_len" bytes, then close) | "wrong_trans_first", "exists": n,
            "short_len": n}
Standard library only.
"""
import argparse
import json
import select
import socket
import struct
import sys
import threading

UDP_MAGIC = 0xFFABEFC1
PKT_MAGIC = 0xFFFFFFFF
F_HEARTBEAT = 1
F_ENTRY = 0x140005
F_UDP_USER = 0x30120
F_EXIST = 0x3011C
F_LOOKUP = 0x3011D
PKT_HEAD = struct.Struct("<IIIHHHHIIIII")

CONFIG = {
    "entry": {},
    "udp_user": {"mode": "answer", "result": 0, "flag": 1, "addr": "127.0.0.1", "text": "t"},
    "lookup": {},
    "exist": {"mode": "answer", "exists": 1, "short_len": 0},
}
LOCK = threading.Lock()
OUT_LOCK = threading.Lock()


def say(text):
    with OUT_LOCK:
        print(text, flush=True)


def checksum(data):
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += data[i] | (data[i + 1] << 8)
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def fixed(value, size):
    data = value.encode("latin-1")[:size - 1]
    return data + b"\0" * (size - len(data))


def packet_head(total, direction, func, trans, extra, result, body_len):
    return PKT_HEAD.pack(PKT_MAGIC, total, 0, 0, 0, 0x0100, direction, func, trans, extra, result,
                         body_len)


def datagram(func, trans, result, body, length_delta=0):
    total = 28 + 40 + len(body)
    head = bytearray(struct.pack("<I16sIHH", UDP_MAGIC, b"\0" * 16, 0, 0, total + length_delta))
    struct.pack_into("<H", head, 24, checksum(bytes(head)))
    return bytes(head) + packet_head(total - 28, 1, func, trans, 0, result, len(body)) + body


ENTRY_DEFAULT = {"mode": "answer", "result": 0, "auth_addr": "127.0.0.1", "auth_port": 0}


def entry_conf(addr):
    with LOCK:
        conf = dict(ENTRY_DEFAULT)
        conf.update(CONFIG["entry"].get("default", {}))
        conf.update(CONFIG["entry"].get(addr, {}))
    return conf


class Udp:
    def __init__(self, addrs, forge_addr):
        self.socks = {}
        self.others = {}
        port = 0
        for _ in range(50):
            try:
                socks = {}
                for addr in addrs + [forge_addr]:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.bind((addr, port))
                    port = s.getsockname()[1]
                    socks[addr] = s
                self.socks = socks
                break
            except OSError:
                for s in socks.values():
                    s.close()
                port = 0
        self.port = port
        self.forge_addr = forge_addr
        for addr in addrs:
            o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            o.bind((addr, 0))
            self.others[addr] = o

    def run(self, tcp_port):
        own = [s for a, s in self.socks.items() if a != self.forge_addr]
        while True:
            ready, _, _ = select.select(own, [], [])
            for s in ready:
                data, peer = s.recvfrom(4096)
                self.handle(s, data, peer, tcp_port)

    def handle(self, sock, data, peer, tcp_port):
        addr = sock.getsockname()[0]
        if len(data) < 68:
            say("BAD short datagram")
            return
        magic, _, _, csum, length = struct.unpack_from("<I16sIHH", data)
        head = bytearray(data[:28])
        struct.pack_into("<H", head, 24, 0)
        csum_ok = 1 if checksum(bytes(head)) == csum else 0
        (pmagic, plen, _, _, _, version, direction, func, trans, extra, result,
         body_len) = PKT_HEAD.unpack_from(data, 28)
        if magic != UDP_MAGIC or length != len(data) or pmagic != PKT_MAGIC or plen != len(data) - 28 \
                or body_len != plen - 40 or version != 0x0100 or direction != 0 or extra != 0 \
                or result != 0:
            say("BAD layout")
            return
        if func == F_ENTRY and len(data) == 248:
            say("ENTRY %s %d %s %s %d %d" % (addr, trans, text(data[68:100]), text(data[100:132]),
                                             csum_ok, len(data)))
            self.answer_entry(sock, addr, peer, trans, tcp_port)
        elif func == F_UDP_USER and len(data) == 152:
            say("UDPUSER %s %d %s %d" % (addr, trans, text(data[68:100]), csum_ok))
            self.answer_user(sock, addr, peer, trans)
        else:
            say("BAD function")

    def entry_body(self, auth_addr, auth_port):
        body = bytearray(180)
        body[160:176] = fixed(auth_addr, 16)
        struct.pack_into("<H", body, 176, auth_port)
        return bytes(body)

    def answer_entry(self, sock, addr, peer, trans, tcp_port):
        conf = entry_conf(addr)
        mode = conf["mode"]
        if mode == "silent":
            return
        port = conf["auth_port"] or tcp_port
        good = datagram(F_ENTRY, trans, conf["result"], self.entry_body(conf["auth_addr"], port))
        if mode in ("other_port", "forge_first"):
            self.others[addr].sendto(
                datagram(F_ENTRY, trans, 0, self.entry_body("127.0.0.61", port)), peer)
        if mode in ("wrong_trans", "forge_first"):
            sock.sendto(datagram(F_ENTRY, trans ^ 0x5A5A, 0, self.entry_body("127.0.0.62", port)), peer)
        if mode in ("forge", "forge_first"):
            self.socks[self.forge_addr].sendto(
                datagram(F_ENTRY, trans, 0, self.entry_body("127.0.0.63", port)), peer)
        if mode == "bad_length":
            sock.sendto(datagram(F_ENTRY, trans, conf["result"], self.entry_body(conf["auth_addr"], port), 1),
                        peer)
        if mode in ("answer", "forge_first"):
            sock.sendto(good, peer)

    def answer_user(self, sock, addr, peer, trans):
        with LOCK:
            conf = dict(CONFIG["udp_user"])
        mode = conf.get("mode", "answer")
        if mode == "silent":
            return

        def body(flag, address, txt):
            b = bytearray(84)
            struct.pack_into("<I", b, 32, flag)
            b[36:68] = fixed(address, 32)
            b[68:84] = fixed(txt, 16)
            return bytes(b)
        if mode == "forge_first":
            self.others[addr].sendto(datagram(F_UDP_USER, trans, 0, body(7, "127.0.0.61", "x")), peer)
            sock.sendto(datagram(F_UDP_USER, trans ^ 0x5A5A, 0, body(7, "127.0.0.62", "x")), peer)
        sock.sendto(datagram(F_UDP_USER, trans, conf.get("result", 0),
                             body(conf.get("flag", 0), conf.get("addr", ""), conf.get("text", ""))), peer)


def read_packet(conn, buf):
    while True:
        if len(buf) >= 40:
            total = struct.unpack_from("<I", buf, 4)[0]
            if len(buf) >= total:
                return buf[:total], buf[total:]
        chunk = conn.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk


def serve_tcp_conn(conn):
    buf = b""
    with conn:
        while True:
            pkt, buf = read_packet(conn, buf)
            if pkt is None:
                return
            (_, total, _, _, _, _, direction, func, trans, extra, _, _) = PKT_HEAD.unpack_from(pkt)
            if func == F_HEARTBEAT:
                say("HBECHO %d %d" % (trans, direction))
                continue
            if func == F_LOOKUP:
                user = text(pkt[40:72])
                say("LOOKUP %s" % user)
                with LOCK:
                    entry = CONFIG["lookup"].get(user)
                if entry is None:
                    entry = {"result": 3, "flag": 0, "addr": ""}
                if entry.get("close"):
                    return
                if entry.get("addr_at", 36) == 0:
                    body = fixed(entry.get("addr", ""), 32) + struct.pack("<I", entry.get("flag", 0)) + \
                        fixed("", 48)
                else:
                    body = fixed(user, 32) + struct.pack("<I", entry.get("flag", 0)) + \
                        fixed(entry.get("addr", ""), 48)
                conn.sendall(packet_head(40 + len(body), 1, F_LOOKUP, trans, extra, entry.get("result", 0),
                                         len(body)) + body)
            elif func == F_EXIST:
                user = text(pkt[40:72])
                say("EXIST %s" % user)
                with LOCK:
                    conf = dict(CONFIG["exist"])
                answer = bytearray(pkt)
                struct.pack_into("<H", answer, 18, 1)
                struct.pack_into("<I", answer, 72, conf.get("exists", 1))
                mode = conf.get("mode", "answer")
                if mode == "silent":
                    continue
                if mode == "short_then_close":
                    short = conf.get("short_len", 0)
                    conn.sendall(struct.pack("<II", PKT_MAGIC, short) + b"\0" * 32)
                    return
                if mode == "wrong_trans_first":
                    wrong = bytearray(answer)
                    struct.pack_into("<I", wrong, 24, trans ^ 0x5A5A)
                    struct.pack_into("<I", wrong, 72, 7)
                    conn.sendall(bytes(wrong))
                if mode == "heartbeat_first":
                    conn.sendall(packet_head(40, 0, F_HEARTBEAT, 0x1234, 0x55, 0, 0))
                    echo, buf = read_packet(conn, buf)
                    if echo is None:
                        return
                    (_, _, _, _, _, _, edir, efunc, etrans, eextra, _, _) = PKT_HEAD.unpack_from(echo)
                    say("HBECHO %d %d %d %d" % (efunc, etrans, eextra, edir))
                conn.sendall(bytes(answer))


def serve_tcp(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_tcp_conn, args=(conn,), daemon=True).start()


def apply(conf):
    with LOCK:
        for key, value in conf.items():
            CONFIG[key] = value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--addrs", default="127.0.0.1")
    parser.add_argument("--forge-addr", default="127.0.0.9")
    parser.add_argument("--config", default="{}")
    args = parser.parse_args()
    apply(json.loads(args.config))
    udp = Udp(args.addrs.split(","), args.forge_addr)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tcp_port = listener.getsockname()[1]
    threading.Thread(target=serve_tcp, args=(listener,), daemon=True).start()
    threading.Thread(target=udp.run, args=(tcp_port,), daemon=True).start()
    say("PORT %d TCP %d" % (udp.port, tcp_port))
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            apply(json.loads(line))
            say("OK")
        except ValueError:
            say("ERR")


if __name__ == "__main__":
    main()

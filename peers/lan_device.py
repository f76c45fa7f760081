#!/usr/bin/env python3
"""A simulated LAN device (or a crowd of them) for the LAN search.

It speaks the two LAN datagram families on its own reading of their layouts:
  - the LAN protocol (16-byte head, magic 0x1FAC07FF): search requests (type 10) are
    answered with V1/V2/V3 replies (types 11/18/19), ECHO (type 1) requests are echoed
    back, trace switches (type 23) start the device's log lines (type 24), and any other
    type is a transaction answered as the configuration says;
  - SDK devices (16-byte head, magic 0xAB8C02FF): search requests (type 2) are answered
    with type 3 replies, trace switches (type 10) start log lines (type 11), debug
    parameters (type 12) are only reported.

Usage: lan_device.py CONFIG.json
       lan_device.py --dump CONFIG.json   prints "REPLY <flag> <hex>" for each device's
                                          first search reply and "SDK <id> <hex>" for each
                                          SDK device's reply, then ends

The configuration (JSON) holds:
  bind            address of the two receiving sockets (default "0.0.0.0")
  ns_port         LAN protocol port (0 or absent: a free one)
  sdk_port        SDK device port (0 or absent: a free one)
  devices         LAN protocol devices, see DEVICE_DEFAULTS; each answers from a socket
                  bound to its "source" address and the LAN protocol port
  generate        {"count": n, "version": v, "source": ip, "kind": k}: n more plain
                  devices
  sdk_devices     SDK devices, see SDK_DEFAULTS
  log_lines       [{"number": n, "text": s, "client": "match"|"other"}]: sent once to a
                  client that switches the trace on
  sdk_log_lines   the same for the SDK trace switch
  transactions    {"<type>": [reply, ...]}: the replies sent, in order, to a request of
                  that type; a reply is {"result": r, "body_hex": h, "id": "same"|"other",
                  "type": t (default the request's), "from": "device"|"other_port",
                  "length_delta": d}; an empty list means silence
  pace            {"every": n, "sleep_ms": ms}: pause after every n search replies

Output (stdout, one line each, flushed):
  READY <ns_port> <sdk_port>
  RECV <socket> <type> <length> <from_ip> <from_port> <hex>   every datagram received
  SENT <kind> <count>                                          after a burst of replies
where <socket> is "ns", "sdk" or "src:<address>".

Commands (stdin, one per line): "silent <flag hex>", "speak <flag hex>", "quit"; each
handled command is reported as "DONE <command>". The peer ends at "quit" or when stdin
closes.
"""

import json
import os
import selectors
import socket
import struct
import sys
import time

NS_MAGIC = 0x1FAC07FF
DPS_MAGIC = 0xAB8C02FF

ECHO = 1
SEARCH_REQU = 10
SEARCH_RSP = {1: 11, 2: 18, 3: 19}
SET_TRACE = 23
LOG_INFO = 24

DPS_SEARCH_REQU = 2
DPS_SEARCH_RSP = 3
DPS_SET_TRACE = 10
DPS_LOG_INFO = 11
DPS_SET_DEBUG = 12

DEVICE_DEFAULTS = {
    "version": 1,
    "source": "127.0.0.1",
    "flag": "000000000001",
    "word": 0,
    "vendor": 0,
    "model": "",
    "sr_model": "",
    "ext_model": "",
    "name": "",
    "dev_id": "",
    "user": "",
    "pwd_set": 0,
    "cloud_addr": "",
    "cloud_port": 0,
    "second_addr": "",
    "dev_port": 0,
    "ch_num": 0,
    "second_dev_port": 0,
    "ext_value": 0,
    "ext_text": "",
    "id_type": 0,
    "allow_set_ip": 0,
    "dhcp": 0,
    "adapter_count": None,  # None: the number of adapters given
    "kind": 0,  # V2/V3: address kind of the answering adapter
    "server_flag": "",
    "mode_a": 0,
    "mode_b": 0,
    "v3_text": "",
    "protocol_ver": 0,
    "adapters": [],
    "answer_echo": True,
    "name_counter": False,  # append "#<n>" (n-th reply) to the name
    "length_delta": 0,  # added to the head's length field
    "cut": None,  # send only this many bytes (the length field says so)
}

SDK_DEFAULTS = {
    "id": 1,
    "lead": 0,
    "text1": "",
    "text2": "",
    "text3": "",
    "data1_hex": "",
    "data2_hex": "",
    "value1": 0,
    "value2": 0,
}

ADAPTER_SIZE = 92


def ip_word(text):
    """Dotted text to the 32-bit host-order value (first octet most significant)."""
    return struct.unpack(">I", socket.inet_aton(text))[0]


def text_field(value, size):
    raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    return raw[:size].ljust(size, b"\0")


def ns_head(length, msg_type, reply_flag, conn_id, result):
    return struct.pack("<IHBBII", NS_MAGIC, length & 0xFFFF, msg_type, reply_flag, conn_id, result & 0xFFFFFFFF)


def dps_head(length, msg_type, session=0):
    return struct.pack("<IHBBII", DPS_MAGIC, length & 0xFFFF, msg_type, 0, session, 0)


def adapter_bytes(a):
    out = bytearray(ADAPTER_SIZE)
    out[0:32] = text_field(a.get("name", ""), 32)
    out[32:38] = bytes(int(x, 16) for x in a.get("mac", "00-00-00-00-00-00").split("-"))
    struct.pack_into("<I", out, 44, ip_word(a.get("gw", "0.0.0.0")))
    struct.pack_into("<I", out, 52, ip_word(a.get("ip", "0.0.0.0")))
    struct.pack_into("<I", out, 56, ip_word(a.get("mask", "0.0.0.0")))
    return bytes(out)


def search_reply(dev, serial):
    """One search reply of the device's version, laid out field by field."""
    v = dev["version"]
    name = dev["name"] + ("#%d" % serial if dev["name_counter"] else "")
    count = dev["adapter_count"] if dev["adapter_count"] is not None else len(dev["adapters"])
    adapters = b"".join(adapter_bytes(a) for a in dev["adapters"])
    if v == 1:
        body = bytearray(284)
        at = {"name": 96, "dev_id": 128, "user": 160, "pwd": 192, "cloud": 196, "cport": 260, "ch": 262,
              "idt": 264, "setip": 268, "dhcp": 272, "count": 280}
    else:
        body = bytearray(420 if v == 2 else 492)
        at = {"name": 112, "dev_id": 144, "user": 176, "pwd": 208, "cloud": 212, "cport": 276, "ch": 296,
              "idt": 368, "setip": 372, "dhcp": 376, "count": 384}
    struct.pack_into("<I", body, 16, dev["word"])
    body[20:26] = bytes.fromhex(dev["flag"])
    struct.pack_into("<I", body, 28, dev["vendor"])
    body[32:64] = text_field(dev["model"], 32)
    body[64:96] = text_field(dev["sr_model"], 32)
    body[at["name"]:at["name"] + 32] = text_field(name, 32)
    body[at["dev_id"]:at["dev_id"] + 32] = text_field(dev["dev_id"], 32)
    body[at["user"]:at["user"] + 32] = text_field(dev["user"], 32)
    struct.pack_into("<I", body, at["pwd"], dev["pwd_set"])
    body[at["cloud"]:at["cloud"] + 64] = text_field(dev["cloud_addr"], 64)
    struct.pack_into("<H", body, at["cport"], dev["cloud_port"])
    struct.pack_into("<H", body, at["ch"], dev["ch_num"])
    struct.pack_into("<i", body, at["idt"], dev["id_type"])
    struct.pack_into("<I", body, at["setip"], dev["allow_set_ip"])
    struct.pack_into("<I", body, at["dhcp"], dev["dhcp"])
    struct.pack_into("<i", body, at["count"], count)
    if v >= 2:
        body[96:112] = text_field(dev["ext_model"], 16)
        body[278:294] = text_field(dev["second_addr"], 16)
        struct.pack_into("<H", body, 294, dev["dev_port"])
        struct.pack_into("<i", body, 300, dev["ext_value"])
        body[304:368] = text_field(dev["ext_text"], 64)
        body[388] = dev["kind"] & 0xFF
        struct.pack_into("<H", body, 390, dev["second_dev_port"])
    if v == 3:
        body[392:424] = text_field(dev["server_flag"], 32)
        body[424] = dev["mode_a"] & 0xFF
        body[425] = dev["mode_b"] & 0xFF
        body[428:444] = text_field(dev["v3_text"], 16)
        struct.pack_into("<H", body, 488, dev["protocol_ver"])
    data = bytes(body) + adapters
    if dev["cut"] is not None:
        data = data[: dev["cut"]]
    data = ns_head(len(data) + dev["length_delta"], SEARCH_RSP[v], 0, 0, 0) + data[16:]
    return data


def sdk_reply(dev):
    body = bytearray(124)
    struct.pack_into("<I", body, 0, dev["lead"])
    struct.pack_into("<I", body, 4, dev["id"])
    body[8:20] = text_field(dev["text1"], 12)
    body[20:52] = text_field(dev["text2"], 32)
    body[52:84] = text_field(dev["text3"], 32)
    body[84:100] = bytes.fromhex(dev["data1_hex"]).ljust(16, b"\0")[:16]
    body[100:116] = bytes.fromhex(dev["data2_hex"]).ljust(16, b"\0")[:16]
    struct.pack_into("<II", body, 116, dev["value1"], dev["value2"])
    return dps_head(16 + len(body), DPS_SEARCH_RSP) + bytes(body)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self, cfg):
        self.cfg = cfg
        self.devices = [dict(DEVICE_DEFAULTS, **d) for d in cfg.get("devices", [])]
        gen = cfg.get("generate")
        if gen:
            for i in range(gen["count"]):
                self.devices.append(dict(DEVICE_DEFAULTS, version=gen.get("version", 1),
                                         source=gen.get("source", "127.0.0.1"),
                                         flag="%012x" % (0x100000 + i), dev_id="GEN%05d" % i,
                                         name="dev%d" % i, kind=gen.get("kind", 0)))
        self.sdk_devices = [dict(SDK_DEFAULTS, **d) for d in cfg.get("sdk_devices", [])]
        self.silent = set()
        self.serial = {}
        self.logs_sent = False
        self.sdk_logs_sent = False
        self.sel = selectors.DefaultSelector()
        bind = cfg.get("bind", "0.0.0.0")
        self.ns = self._socket(bind, cfg.get("ns_port", 0))
        self.ns_port = self.ns.getsockname()[1]
        self.sdk = self._socket(bind, cfg.get("sdk_port", 0))
        self.sdk_port = self.sdk.getsockname()[1]
        self.sel.register(self.ns, selectors.EVENT_READ, "ns")
        self.sel.register(self.sdk, selectors.EVENT_READ, "sdk")
        self.sources = {}
        for dev in self.devices:
            src = dev["source"]
            if src not in self.sources:
                s = self._socket(src, self.ns_port)
                self.sources[src] = s
                self.sel.register(s, selectors.EVENT_READ, "src:" + src)
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))
        self.sel.register(sys.stdin, selectors.EVENT_READ, "stdin")

    @staticmethod
    def _socket(addr, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        s.bind((addr, port))
        return s

    def run(self):
        say("READY %d %d" % (self.ns_port, self.sdk_port))
        while True:
            for key, _ in self.sel.select():
                if key.data == "stdin":
                    line = sys.stdin.readline()
                    if not line or line.strip() == "quit":
                        return
                    self.command(line.split())
                    continue
                try:
                    data, addr = key.fileobj.recvfrom(65536)
                except OSError:
                    continue
                say("RECV %s %d %d %s %d %s" % (key.data, data[6] if len(data) > 6 else -1, len(data),
                                                addr[0], addr[1], data.hex()))
                if key.data == "sdk":
                    self.on_sdk(data, addr)
                else:
                    self.on_ns(key.data, key.fileobj, data, addr)

    def command(self, words):
        if len(words) == 2 and words[0] in ("silent", "speak"):
            (self.silent.add if words[0] == "silent" else self.silent.discard)(words[1].lower())
        say("DONE " + " ".join(words))

    def on_ns(self, where, sock, data, addr):
        if len(data) < 16:
            return
        magic, length, msg_type, reply_flag, conn_id, _ = struct.unpack_from("<IHBBII", data, 0)
        if magic != NS_MAGIC or length != len(data):
            return
        if msg_type == SEARCH_REQU and len(data) >= 28:
            port = struct.unpack_from("<H", data, 24)[0]
            self.answer_search((addr[0], port))
        elif msg_type == ECHO and reply_flag == 0:
            src = where[4:] if where.startswith("src:") else None
            if any(d["answer_echo"] and (src is None or d["source"] == src) for d in self.devices):
                sock.sendto(data[:7] + b"\x01" + data[8:], addr)
        elif msg_type == SET_TRACE and len(data) >= 32:
            on, port = struct.unpack_from("<HH", data, 22)
            client = struct.unpack_from("<I", data, 28)[0]
            if on == 1 and not self.logs_sent:
                self.logs_sent = True
                for line in self.cfg.get("log_lines", []):
                    text = line["text"].encode("utf-8") + b"\0"
                    cid = client if line.get("client", "match") == "match" else client ^ 0x5A5A5A5A
                    body = bytearray(16) + struct.pack("<IIII", 0, 0, cid, line["number"]) + text
                    msg = ns_head(len(body), LOG_INFO, 0, 0, 0) + bytes(body[16:])
                    self.ns.sendto(msg, (addr[0], port))
        elif msg_type not in (ECHO, SEARCH_REQU, SET_TRACE):
            self.answer_transaction(msg_type, conn_id, addr)

    def answer_search(self, to):
        every = self.cfg.get("pace", {}).get("every", 0)
        pause = self.cfg.get("pace", {}).get("sleep_ms", 0) / 1000.0
        sent = 0
        for dev in self.devices:
            if dev["flag"].lower() in self.silent:
                continue
            n = self.serial.get(dev["flag"], 0) + 1
            self.serial[dev["flag"]] = n
            try:
                self.sources[dev["source"]].sendto(search_reply(dev, n), to)
            except OSError:
                continue
            sent += 1
            if every and sent % every == 0:
                time.sleep(pause)
        say("SENT search %d" % sent)

    def answer_transaction(self, msg_type, conn_id, to):
        for r in self.cfg.get("transactions", {}).get(str(msg_type), []):
            body = bytes.fromhex(r.get("body_hex", ""))
            tid = conn_id if r.get("id", "same") == "same" else (conn_id + 1) & 0xFFFFFFFF
            rtype = r.get("type", msg_type)
            msg = ns_head(16 + len(body) + r.get("length_delta", 0), rtype, 0, tid, r.get("result", 0)) + body
            sock = self.ns if r.get("from", "device") == "device" else self.other
            sock.sendto(msg, to)
        say("SENT transaction %d" % msg_type)

    def on_sdk(self, data, addr):
        if len(data) < 16:
            return
        magic, length, msg_type = struct.unpack_from("<IHB", data, 0)
        if magic != DPS_MAGIC or length != len(data):
            return
        if msg_type == DPS_SEARCH_REQU:
            for dev in self.sdk_devices:
                self.sdk.sendto(sdk_reply(dev), addr)
            say("SENT sdk %d" % len(self.sdk_devices))
        elif msg_type == DPS_SET_TRACE and len(data) >= 28:
            on, port = struct.unpack_from("<HH", data, 20)
            client = struct.unpack_from("<I", data, 24)[0]
            if on == 1 and not self.sdk_logs_sent:
                self.sdk_logs_sent = True
                for line in self.cfg.get("sdk_log_lines", []):
                    text = line["text"].encode("utf-8") + b"\0"
                    cid = client if line.get("client", "match") == "match" else client ^ 0x5A5A5A5A
                    body = struct.pack("<III", 0, cid, line["number"]) + text
                    self.sdk.sendto(dps_head(16 + len(body), DPS_LOG_INFO) + body, (addr[0], port))


def dump(cfg):
    for d in cfg.get("devices", []):
        dev = dict(DEVICE_DEFAULTS, **d)
        say("REPLY %s %s" % (dev["flag"], search_reply(dev, 1).hex()))
    for d in cfg.get("sdk_devices", []):
        dev = dict(SDK_DEFAULTS, **d)
        say("SDK %d %s" % (dev["id"], sdk_reply(dev).hex()))


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 2) or (len(args) == 2 and args[0] != "--dump"):
        sys.stderr.write(__doc__)
        return 2
    with open(args[-1], "r", encoding="utf-8") as f:
        cfg = json.load(f)
    if len(args) == 2:
        dump(cfg)
    else:
        Peer(cfg).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

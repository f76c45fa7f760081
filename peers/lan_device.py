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
  vdc_devices     devices reached over the LAN connection (VDC types 2-6), see
                  VDC_DEFAULTS; each keeps its own state (password, DHCP table)
  hzxm_lan        {"port": p, "broadcast": a, "devices": [...]}: HZXM devices of the
                  address dialogue (1530-1533) on UDP port p, see HZXM_LAN_DEFAULTS;
                  their answers are broadcast to a:p
  expect          {"<name>": {field: value}}: what the client must send; every decoded
                  message of that name is compared field by field (names: srsp_0912,
                  srsp_0901, hzxm_1040, hzxm_1488, hzxm_1532, gzjk_27, trans_<type>)

Output (stdout, one line each, flushed):
  READY <ns_port> <sdk_port> <lan_port> (lan_port 0 when no "hzxm_lan")
  RECV <socket> <type> <length> <from_ip> <from_port> <hex> <to_ip>
                                                               every datagram received
  CHECK ok|bad <name> [<field> <got> <want>]                   a compared message
  APPLIED <dev_id> <what>                                      a device changed a setting
  SENT vdc <type>                                              a VDC or dialogue answer
  SENT <kind> <count>                                          after a burst of replies
where <socket> is "ns", "sdk" or "src:<address>".

Commands (stdin, one per line): "silent <flag hex>", "speak <flag hex>", "quit"; each
handled command is reported as "DONE <command>". The peer ends at "quit" or when stdin
closes.
"""

import hashlib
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

VDC_CONNECT = 2
VDC_DISCONNECT = 3
VDC_SEND_DATA = 4
VDC_DEV_DISCONNECT = 5
VDC_DEV_SEND_DATA = 6
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)

VDC_DEFAULTS = {
    "dev_id": "",
    "kind": "srsp",  # "srsp", "hzxm" or "gzjk": the protocol its data carries; "echo" sends it back
    "user": "admin",
    "password": "",
    "connect_result": 0,
    "silent_connect": False,
    "dev_conn_id": 0x5150,
    "answer": True,  # False: no answer to requests (a change is still applied when "apply_on_silence")
    "apply_on_silence": False,
    "result": 0,  # SRSP result byte, GZJK result word
    "foreign_disconnect": False,  # a device disconnect of another connection before each answer
    "close_instead": False,  # this connection's device disconnect instead of the answer
    "session": 0x1234,
    "dhcp": [],  # [{"Interface": name, "Enable": bool}]
    "ret_1041": 100,
    "ret_1489": 100,
    "keepalive_in_wait": False,  # a 1006 before the answers to 1042, 1040 and 1488
}

HZXM_LAN_DEFAULTS = {
    "mac": "00:12:34:56:78:9a",
    "netcommon": None,  # the NetWork.NetCommon object; None: a complete default
    "ret": 100,
    "answer_1533": "json",  # "json", "notjson" or "none"
    "other_mac_first": False,
    "foreign_1533_first": False,
    "stale_1533": False,  # a 1533 with Ret 100 right behind the 1531, before any change is asked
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


def fold(password):
    """The 8-character MD5 fold the HZXM devices compare passwords by."""
    d = hashlib.md5(password.encode("utf-8")).digest()
    out = []
    for i in range(8):
        v = (d[2 * i] + d[2 * i + 1]) % 62
        out.append(chr(ord("0") + v) if v <= 9 else chr(ord("A") + v - 10) if v <= 35 else chr(ord("a") + v - 36))
    return "".join(out)


def ctext(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def ip_text(word):
    return socket.inet_ntoa(struct.pack(">I", word))


def mac_text(raw):
    return "-".join("%02X" % b for b in raw)


def hzxm_packet(msg_id, session, body):
    data = body.encode("utf-8") if isinstance(body, str) else body
    return struct.pack("<BBHIIBBHI", 0xFF, 1, 0, session, 0, 0, 0, msg_id, len(data)) + data


def decode_trans(msg_type, b):
    """The request body of a LAN transaction, field by field."""
    u32 = lambda at: struct.unpack_from("<I", b, at)[0]
    i32 = lambda at: struct.unpack_from("<i", b, at)[0]
    u16 = lambda at: struct.unpack_from("<H", b, at)[0]
    sizes = {7: 200, 8: 164, 9: 68, 12: 60, 13: 80, 14: 172, 15: 76, 16: 38, 17: 70, 20: 176, 21: 176}
    if msg_type not in sizes:
        return None
    if len(b) != sizes[msg_type]:
        return {"length": len(b)}
    d = {"length": len(b)}
    if msg_type == 7:
        d.update(dev_id=ctext(b[0:32]), rest_zero=not any(b[32:]))
    elif msg_type == 8:
        d.update(dev_id=ctext(b[0:32]), addr=ctext(b[32:160]), port=u16(160), pad=u16(162))
    elif msg_type == 9:
        d.update(dev_id=ctext(b[0:32]), a=i32(32), b=i32(36), c=u16(40), pad1=u16(42), d=i32(44),
                 text=ctext(b[48:64]), e=u16(64), pad2=u16(66))
    elif msg_type == 12:
        d.update(vendor=u32(0), dev_id=ctext(b[4:36]), mac=mac_text(b[36:42]), pad=u16(42), ip=ip_text(u32(44)),
                 mask=ip_text(u32(48)), gw=ip_text(u32(52)), fourth=ip_text(u32(56)))
    elif msg_type == 13:
        d.update(vendor=u32(0), dev_id=ctext(b[4:36]), mac=mac_text(b[36:42]), ifname=ctext(b[42:74]), pad=u16(74),
                 enable=u32(76))
    elif msg_type == 14:
        d.update(vendor=u32(0), dev_id=ctext(b[4:36]), mac=mac_text(b[36:42]), old=ctext(b[42:106]),
                 new=ctext(b[106:172]))
    elif msg_type == 15:
        d.update(vendor=i32(0), dev_id=ctext(b[4:36]), mac=mac_text(b[36:42]), name=ctext(b[42:76]))
    elif msg_type == 16:
        d.update(mac=mac_text(b[0:6]), dev_id=ctext(b[6:38]))
    elif msg_type == 17:
        d.update(mac=mac_text(b[0:6]), code=ctext(b[6:70]))
    elif msg_type == 20:
        d.update(mac=mac_text(b[0:6]), rest_zero=not any(b[6:]))
    elif msg_type == 21:
        d.update(mac=mac_text(b[0:6]), pad=u16(6), a=i32(8), text=ctext(b[12:140]), b=i32(140),
                 text2=ctext(b[144:176]))
    return d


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
        self.expect = cfg.get("expect", {})
        self.vdc = [dict(VDC_DEFAULTS, **d) for d in cfg.get("vdc_devices", [])]
        self.conns = {}  # device-side id -> {"dev": device, "conn_id": id, "addr": client address}
        self.next_dev_conn = 0
        lan = cfg.get("hzxm_lan")
        self.lan = None
        if lan:
            self.lan_devices = [dict(HZXM_LAN_DEFAULTS, **d) for d in lan.get("devices", [])]
            self.lan = self._socket("0.0.0.0", lan["port"])
            self.lan_target = (lan.get("broadcast", "127.255.255.255"), self.lan.getsockname()[1])
            self.sel.register(self.lan, selectors.EVENT_READ, "lan")
            # A second sender: answers "from elsewhere".
            self.lan_other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.lan_other.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            self.lan_other.bind(("127.0.0.1", 0))

    @staticmethod
    def _socket(addr, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.bind((addr, port))
        return s

    def run(self):
        say("READY %d %d %d" % (self.ns_port, self.sdk_port,
                                  self.lan.getsockname()[1] if self.lan else 0))
        while True:
            for key, _ in self.sel.select():
                if key.data == "stdin":
                    line = sys.stdin.readline()
                    if not line or line.strip() == "quit":
                        return
                    self.command(line.split())
                    continue
                try:
                    data, anc, _, addr = key.fileobj.recvmsg(65536, 256)
                except OSError:
                    continue
                to_ip = "?"
                for level, kind, value in anc:
                    if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                        to_ip = socket.inet_ntoa(value[8:12])
                say("RECV %s %d %d %s %d %s %s" % (key.data, data[6] if len(data) > 6 else -1, len(data),
                                                   addr[0], addr[1], data.hex(), to_ip))
                if key.data == "lan":
                    self.on_lan(data, addr)
                elif key.data == "sdk":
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
        elif msg_type in (VDC_CONNECT, VDC_DISCONNECT, VDC_SEND_DATA) and self.vdc:
            self.on_vdc(sock, msg_type, reply_flag, conn_id, data, addr)
        elif msg_type not in (ECHO, SEARCH_REQU, SET_TRACE):
            fields = decode_trans(msg_type, data[16:])
            if fields is not None:
                self.check("trans_%d" % msg_type, fields)
            self.answer_transaction(msg_type, conn_id, addr)

    # ---- checks ----

    def check(self, name, got, who="-"):
        """Compares a decoded message with "<name>@<who>" or else "<name>" of the expectations."""
        want = self.expect.get("%s@%s" % (name, who), self.expect.get(name))
        if want is None:
            return
        for field, value in sorted(want.items()):
            if got.get(field) != value:
                say("CHECK bad %s %s %s %s %s" % (name, who, field, json.dumps(got.get(field)), json.dumps(value)))
                return
        say("CHECK ok %s %s" % (name, who))

    # ---- the LAN connection (VDC) ----

    def on_vdc(self, sock, msg_type, reply_flag, conn_id, data, addr):
        if len(data) < 52:
            return
        dev_id = ctext(data[16:48])
        if msg_type == VDC_CONNECT and reply_flag == 0 and len(data) == 180:
            dev = next((d for d in self.vdc if d["dev_id"] == dev_id), None)
            if dev is None or dev["silent_connect"]:
                return
            self.next_dev_conn += 1
            dev_conn = dev["dev_conn_id"] + self.next_dev_conn
            self.conns[dev_conn] = {"dev": dev, "dev_conn": dev_conn, "conn_id": conn_id, "addr": addr, "sock": sock, "session": 0}
            body = bytearray(180)
            body[16:48] = text_field(dev_id, 32)
            struct.pack_into("<I", body, 48, dev_conn)
            body[52:116] = text_field(dev["user"], 64)
            body[116:180] = text_field(dev["password"], 64)
            sock.sendto(ns_head(180, VDC_CONNECT, 1, conn_id, dev["connect_result"]) + bytes(body[16:]), addr)
            say("SENT vdc 2")
            return
        dev_conn = struct.unpack_from("<I", data, 48)[0]
        c = self.conns.get(dev_conn)
        if c is None or c["dev"]["dev_id"] != dev_id:
            return
        if msg_type == VDC_DISCONNECT:
            del self.conns[dev_conn]
            say("VDC closed %s" % dev_id)
            return
        if len(data) < 56 or conn_id != c["conn_id"]:
            return
        n = struct.unpack_from("<I", data, 52)[0]
        if n + 56 != len(data):
            say("CHECK bad vdc_length")
            return
        payload = data[56:]
        kind = c["dev"]["kind"]
        if kind == "srsp":
            self.on_srsp(c, payload)
        elif kind == "hzxm":
            self.on_hzxm(c, payload)
        elif kind == "gzjk":
            self.on_gzjk(c, payload)
        elif kind == "echo":
            self.answer(c, payload)

    def vdc_send(self, c, payload, dev_conn=None, msg_type=VDC_DEV_SEND_DATA):
        body = bytearray(56)
        body[16:48] = text_field(c["dev"]["dev_id"], 32)
        struct.pack_into("<II", body, 48, c["dev_conn"] if dev_conn is None else dev_conn, len(payload))
        msg = bytes(body[16:]) + payload
        c["sock"].sendto(ns_head(16 + len(msg), msg_type, 0, c["conn_id"], 0) + msg, c["addr"])

    def answer(self, c, payload):
        """The device's answer, after the switches that come before it. False: none sent."""
        dev = c["dev"]
        if dev["foreign_disconnect"]:
            self.vdc_send(c, b"", dev_conn=c["dev_conn"] ^ 0x7777, msg_type=VDC_DEV_DISCONNECT)
        if dev["close_instead"]:
            self.vdc_send(c, b"", msg_type=VDC_DEV_DISCONNECT)
            return False
        if not dev["answer"]:
            return False
        self.vdc_send(c, payload)
        return True

    def on_srsp(self, c, p):
        if len(p) < 20:
            return
        magic, length, func, flags = struct.unpack_from("<IIHB", p, 0)
        if magic != 0xFFFFEEEE or length != len(p):
            say("CHECK bad srsp_head")
            return
        dev = c["dev"]
        if func == 0x0912 and len(p) == 110:
            b = p[20:]
            self.check("srsp_0912", who=dev["dev_id"], got={"ifname": ctext(b[0:32]), "mac": mac_text(b[32:38]),
                                     "mode": struct.unpack_from("<I", b, 38)[0], "ip": ctext(b[42:58]),
                                     "mask": ctext(b[58:74]), "gw": ctext(b[74:90])})
        elif func == 0x0901 and len(p) == 116:
            b = p[20:]
            got = {"user": ctext(b[0:32]), "old": ctext(b[32:64]), "new": ctext(b[64:96])}
            self.check("srsp_0901", got, dev["dev_id"])
            if dev["result"] == 0 and got["old"] == dev["password"] and (dev["answer"] or dev["apply_on_silence"]):
                dev["password"] = got["new"]
                say("APPLIED %s password" % dev["dev_id"])
        else:
            say("CHECK bad srsp_function %04x %d" % (func, len(p)))
            return
        reply = struct.pack("<IIHBBII", 0xFFFFEEEE, 20, func, 1, dev["result"] & 0xFF, 0, 0)
        self.answer(c, reply)

    def on_gzjk(self, c, p):
        dev = c["dev"]
        if p.startswith(b"GET "):
            ok = len(p) == 491 and p.startswith(b"GET /cgi-bin/video_stream.cgi HTTP/1.1") and p.endswith(b"\r\n\r\n\r\n")
            say("CHECK %s gzjk_http %s" % ("ok" if ok else "bad", dev["dev_id"]))
            c["http"] = True
            return
        if len(p) != 80 or p[0:4] != b"JK_O":
            say("CHECK bad gzjk_packet %d" % len(p))
            return
        zero, cmd, v = struct.unpack_from("<III", p, 4)
        got = {"zero": zero, "cmd": cmd, "value": v, "http_first": c.get("http", False), "user": ctext(p[36:50]),
               "old": ctext(p[50:64]), "new": ctext(p[64:80])}
        self.check("gzjk_27", got, dev["dev_id"])
        if dev["result"] == 0 and got["old"] == dev["password"] and (dev["answer"] or dev["apply_on_silence"]):
            dev["password"] = got["new"]
            say("APPLIED %s password" % dev["dev_id"])
        reply = bytearray(40)
        reply[0:4] = b"JK_O"
        struct.pack_into("<I", reply, 8, 28)
        struct.pack_into("<H", reply, 36, dev["result"])
        self.answer(c, bytes(reply))

    def hzxm_send(self, c, msg_id, body):
        self.vdc_send(c, hzxm_packet(msg_id, c["session"], json.dumps(body)))

    def keepalive(self, c):
        if c["dev"]["keepalive_in_wait"]:
            # Quote and backslash: the answer must give them back as they are.
            c["ka_text"] = 'K"\\%04X' % (c["session"] & 0xFFFF)
            self.vdc_send(c, hzxm_packet(1006, c["session"] ^ 0xABCD,
                                         json.dumps({"Name": "KeepAlive", "SessionID": c["ka_text"]})))

    def on_hzxm(self, c, p):
        if len(p) < 20 or p[0] != 0xFF:
            say("CHECK bad hzxm_head")
            return
        _, _, _, session, _, _, _, msg_id, n = struct.unpack_from("<BBHIIBBHI", p, 0)
        if n + 20 != len(p):
            say("CHECK bad hzxm_length")
            return
        try:
            obj = json.loads(p[20:].rstrip(b"\0").decode("utf-8"))
        except ValueError:
            say("CHECK bad hzxm_json %d" % msg_id)
            return
        dev = c["dev"]
        sid = "0x%08X" % dev["session"]
        if msg_id == 1000:
            ok = obj.get("UserName") == dev["user"] and obj.get("PassWord") == fold(dev["password"]) and \
                obj.get("EncryptType") == "MD5"
            c["session"] = dev["session"] if ok else 0
            say("LOGIN %s %s" % (dev["dev_id"], "ok" if ok else "bad"))
            body = {"AliveInterval": 20, "ChannelNum": 1, "DeviceType ": "IPC", "ExtraChannel": 0,
                    "Ret": 100 if ok else 203, "SessionID": sid if ok else "0x00000000"}
            self.vdc_send(c, hzxm_packet(1001, c["session"], json.dumps(body)))
            return
        if msg_id == 1007:
            ok = obj.get("Ret") == 100 and obj.get("SessionID") == c.get("ka_text") and \
                session == dev["session"] ^ 0xABCD
            say("CHECK %s hzxm_1007 %s" % ("ok" if ok else "bad", dev["dev_id"]))
            return
        if c["session"] == 0 or session != dev["session"] or obj.get("SessionID") != sid:
            say("CHECK bad hzxm_session %d" % msg_id)
            return
        if msg_id == 1042:
            self.check("hzxm_1042", obj, dev["dev_id"])
            self.keepalive(c)
            self.hzxm_send(c, 1043, {"Name": obj.get("Name"), "Ret": 100, "SessionID": sid,
                                     "NetWork.NetDHCP": dev["dhcp"]})
        elif msg_id == 1040:
            self.check("hzxm_1040", obj, dev["dev_id"])
            applied = dev["ret_1041"] == 100 and not dev["close_instead"] and \
                (dev["answer"] or dev["apply_on_silence"])
            if applied and isinstance(obj.get("NetWork.NetDHCP"), list):
                dev["dhcp"] = obj["NetWork.NetDHCP"]
                say("APPLIED %s dhcp" % dev["dev_id"])
            self.keepalive(c)
            self.answer(c, hzxm_packet(1041, c["session"], json.dumps(
                {"Name": "NetWork.NetDHCP", "Ret": dev["ret_1041"], "SessionID": sid})))
        elif msg_id == 1488:
            want = self.expect.get("hzxm_1488_plain")
            got = dict(obj)
            if want is not None:
                got["NewPassWord_is_fold"] = obj.get("NewPassWord") == fold(want["new"])
            got["PassWord_is_fold"] = obj.get("PassWord") == fold(dev["password"])
            self.check("hzxm_1488", got, dev["dev_id"])
            ok = dev["ret_1489"] == 100 and got["PassWord_is_fold"] and not dev["close_instead"]
            if ok and (dev["answer"] or dev["apply_on_silence"]) and want is not None and \
                    obj.get("NewPassWord") == fold(want["new"]):
                dev["password"] = want["new"]
                say("APPLIED %s password" % dev["dev_id"])
            self.keepalive(c)
            self.answer(c, hzxm_packet(1489, c["session"], json.dumps(
                {"Ret": dev["ret_1489"] if got["PassWord_is_fold"] else 203, "SessionID": sid})))

    # ---- the HZXM address dialogue ----

    def on_lan(self, data, addr):
        if len(data) < 20 or data[0] != 0xFF:
            return
        msg_id, n = struct.unpack_from("<HI", data, 14)
        if msg_id == 1530 and n == 0:
            for dev in self.lan_devices:
                nc = dev["netcommon"] or {
                    "DeviceID": "", "GateWay": "0x0101A8C0", "HostIP": "0x6401A8C0", "HostName": 'Lo"cal\\Host',
                    "HttpPort": 80, "MAC": dev["mac"], "MaxBps": 0, "MonMode": "TCP", "SSLPort": 8443,
                    "Submask": "0x00FFFFFF", "TCPMaxConn": 10, "TCPPort": 34567, "TransferPlan": "Quality",
                    "UDPPort": 34568, "UseHSDownLoad": False}
                if dev["other_mac_first"]:
                    other = dict(nc, MAC="00:00:00:00:00:01")
                    self.lan.sendto(hzxm_packet(1531, 0, json.dumps({"NetWork.NetCommon": other, "Ret": 100})),
                                    self.lan_target)
                self.lan.sendto(hzxm_packet(1531, 0, json.dumps({"NetWork.NetCommon": nc, "Ret": 100})),
                                self.lan_target)
                if dev["stale_1533"]:
                    self.lan.sendto(hzxm_packet(1533, 0, json.dumps({"Ret": 100})), self.lan_target)
            say("SENT vdc 1531")
        elif msg_id == 1532:
            try:
                obj = json.loads(data[20:20 + n].decode("utf-8"))
            except ValueError:
                say("CHECK bad hzxm_1532_json")
                return
            self.check("hzxm_1532", obj, obj.get("MAC", "-"))
            for dev in self.lan_devices:
                if obj.get("MAC") != (dev["netcommon"] or {}).get("MAC", dev["mac"]):
                    continue
                if dev["foreign_1533_first"]:
                    self.lan_other.sendto(hzxm_packet(1533, 0, json.dumps({"Ret": 100})), self.lan_target)
                if dev["answer_1533"] == "json":
                    self.lan.sendto(hzxm_packet(1533, 0, json.dumps({"Ret": dev["ret"]})), self.lan_target)
                elif dev["answer_1533"] == "notjson":
                    self.lan.sendto(hzxm_packet(1533, 0, "Ret: 100"), self.lan_target)
                say("SENT vdc 1533")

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

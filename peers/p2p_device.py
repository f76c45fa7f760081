#!/usr/bin/env python3
"""Simulated device behind the cloud for tests: the device end of device connections.

A second, independent reading of the wire formats: it imports no project code.

One UDP socket (--host, --port) takes:
  plain datagrams   0x120002 test messages: a request (response word 0) is returned to its
                    sender with the response word 1 (hole punching, and the keep-alive of kind
                    200 with its tick left as it came). "no_test_answer" leaves them alone.
  reliable          connections opened by the client (a SYN to id 0 opens one: SYN+ACK back,
                    sequence 0, data from sequence 1; the client's ACK establishes it). Stream
                    data is acknowledged with the next byte expected; own data goes out in
                    pieces of at most 520 bytes, resent every 300 ms until acknowledged.
                    Heartbeats are answered; a FIN is acknowledged and ends the connection.

Datagram head (28 bytes, little-endian): 0 magic 0xFFABEFC1 | 4 destination id | 8 source
id | 12 sequence | 16 acknowledgement | 20 flags (16 bit: 0x0100 reliable marker, 0x0400
heartbeat, 0x0800 ACK, 0x1000 DATA, 0x2000 RST, 0x4000 SYN, 0x8000 FIN, 0x0010 out-of-band) |
22 window | 24 Internet checksum of the head (the field 0, 16-bit little-endian words) |
26 datagram size. A plain datagram's head is zero but for the magic and the size.

Common packet (40-byte head, then the body): 0 0xFFFFFFFF | 4 total length | 8 0 | 12 flags
| 14 0 | 16 version 0x0100 | 18 response word | 20 function | 24 transaction | 28 extra |
32 result | 36 body length.

Packets on a reliable connection (body offsets):
  0x120101 connect (36: 0 client's connection id, 4 char[16] host, 20 u16 port): a TCP
           connection to --target (or to the host and port asked: without --target, or with
           --named-first / "named_first" when the connect names both) bridges the logical
           connection; answered with result 0, body 0 the client's id, 32 our id (result 1
           when the TCP connection fails or "refuse_connect" is set; no answer with
           "silent_connect"). The TCP connect runs on a thread of its own and writes to it
           never block, so the control channel is answered meanwhile.
  0x120103 data (16 + n: 0 receiver id, 4 sender id, 8 n, 12 backlog, data): a request's n
           bytes go to the bridged TCP connection; responses are the client's
           acknowledgements (printed as "ACK <count>"). Bytes from the TCP connection go back
           as data requests of at most 8192 bytes.
  0x120102 disconnect (8: receiver id, sender id): answered with the response word 1, the
           TCP connection closed. A TCP connection closed by the device side sends one.
  0x120105 clear cache (12): a request is answered with the response word 1; the client's
           confirmation (body 8 = 2) prints "CLEARED".
  0x000001 heartbeat: answered.
A connection whose reliable connection ends loses its TCP connection.

Out of band (flag 0x0010, sequence counting from 0, never resent): the client's transfer
mode switch (5, 1, 0, 0, 32-bit mode) prints "SWITCH <mode>" and is confirmed with type 5
(unless "no_switch_confirm"). "media" {"id", "file": raw H.264, "first": first frame number,
"repeat": n, "packet": payload bytes} sends the file's access units as video packets (1; 0
unused x3; 4 frame number; 8 packet count; 10 index; 12 codec 1; 13 frame type 1 key / 2;
14 rate 25; 15 0; 16 width; 18 height; 20 timestamp; 24 payload), then prints "MEDIA <n>".
"oob" {"id", "hex"} sends one out-of-band datagram with those bytes.
"live" {"id", "frames", "fps", "gop", "key_bytes", "p_bytes", "packet"} sends a paced
synthetic stream the same way on a thread of its own (each frame starts with its index and
the monotonic sending time), then prints "LIVE <n>".

stdin: JSON lines of switches ("refuse_connect", "silent_connect", "no_test_answer", "no_link"
(new reliable connections are not answered),
"send" {"id": our connection id or 0 for the latest, "hex": bytes}: one raw packet on that
connection's reliable connection), each answered with "OK"; end of file ends the peer.
Prints "PORT <udp port>" first, then one line per event (TEST kind, LINK, CONNECT client-id
own-id host:port, DATA, ACK count, DISCONNECT own-id, CLEARED, CLOSED).
Standard library, peer_link and peer_media only.
"""
import argparse
import select
import socket
import struct
import threading
import time

import peer_link
import peer_media
from peer_link import F_MARK, F_OOB, UDP_MAGIC, packet, read_packet, say

MAX_FLIGHT = 256  # pieces in flight before the bridged TCP connection is read again

GCOM_HEARTBEAT = 0x000001
F_TEST = 0x120002
F_CONNECT = 0x120101
F_DISCONNECT = 0x120102
F_DATA_PKT = 0x120103
F_CLEAR = 0x120105
OOB_VIDEO = 1
OOB_SWITCH = 5

lock = threading.Lock()
switches = {"refuse_connect": False, "silent_connect": False, "no_test_answer": False, "no_link": False,
            "no_switch_confirm": False, "named_first": False}


class Bridge:
    """One logical connection: the client's id, ours and the TCP connection to the device."""

    def __init__(self, link, client_id, own_id, sock):
        self.link = link
        self.client_id = client_id
        self.own_id = own_id
        self.sock = sock
        self.out = bytearray()  # bytes for the TCP connection not written yet
        self.closing = False  # closed once out is written


class Link(peer_link.Link):
    OOO_WINDOW = 0x100000

    def __init__(self, device, peer, peer_id, own_id, expected):
        super().__init__(device.udp, peer, peer_id, own_id, expected)
        self.device = device
        self.oob_seq = 0

    def deliver(self, raw, fields):
        func, direction, _trans, result, body = fields
        self.device.on_packet(self, raw, func, direction, result, body)

    def send_oob(self, payload):
        self.send_raw(F_MARK | F_OOB, payload, self.oob_seq)
        self.oob_seq = (self.oob_seq + 1) & 0xFFFFFFFF


class Device(peer_link.Acceptor):
    def __init__(self, host, port, target):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.udp.bind((host, port))
        self.rudp_sock = self.udp
        self.target = target
        self.links = {}
        self.bridges = {}  # own id -> Bridge
        self.next_id = 0x2000
        self.next_conn = 0x7000

    # ---- plain ----

    def on_plain(self, data, peer):
        if struct.unpack_from("<H", data, 26)[0] != len(data):
            return
        fields = read_packet(data[28:])
        if fields is None:
            return
        func, direction, _trans, _result, body = fields
        if func != F_TEST or direction != 0 or len(body) < 96:
            return
        kind = struct.unpack_from("<I", body, 92)[0]
        say("TEST %d %s:%d" % (kind, peer[0], peer[1]))
        if switches["no_test_answer"]:
            return
        reply = bytearray(data)
        struct.pack_into("<H", reply, 28 + 18, 1)
        self.udp.sendto(bytes(reply), peer)

    # ---- reliable ----

    def refusing_links(self):
        return switches["no_link"]

    def new_link(self, peer, peer_id, own_id, expected):
        return Link(self, peer, peer_id, own_id, expected)

    def link_opened(self, link):
        say("LINK %s:%d" % link.peer)

    # ---- out of band ----

    def on_oob(self, link, payload):
        if len(payload) >= 8 and payload[0] == OOB_SWITCH and payload[1] == 1:
            mode = struct.unpack_from("<i", payload, 4)[0]
            say("SWITCH %d" % mode)
            if not switches["no_switch_confirm"]:
                link.send_oob(bytes([OOB_SWITCH, 0, 0, 0]) + struct.pack("<i", mode))

    def send_media(self, link, conf):
        """A raw H.264 file as out-of-band video packets, frame numbers counting up from
        "first" (wrapping); "repeat" plays it several times, "packet" is the payload size."""
        with open(conf["file"], "rb") as f:
            data = f.read()
        units = peer_media.access_units(data)
        size = conf.get("packet", 1000)
        number = conf.get("first", 0) & 0xFFFFFFFF
        sent = 0
        for _ in range(conf.get("repeat", 1)):
            for i, (unit, key) in enumerate(units):
                pieces = [unit[j:j + size] for j in range(0, len(unit), size)]
                for index, piece in enumerate(pieces):
                    head = struct.pack("<BBBBIHHBBBBHHI", OOB_VIDEO, 0, 0, 0, number, len(pieces), index, 1,
                                       1 if key else 2, 25, 0, 320, 240, (i * 40) & 0xFFFFFFFF)
                    link.send_oob(head + piece)
                number = (number + 1) & 0xFFFFFFFF
                sent += 1
                time.sleep(0.002)
        say("MEDIA %d" % sent)

    def send_live(self, link, conf):
        """A paced synthetic live stream on its own thread: "frames" frames at "fps", a key
        frame of "key_bytes" every "gop" frames and "p_bytes" otherwise, in packets of
        "packet" bytes. Each frame starts with its index (32 bits) and the sending time
        (64-bit float, seconds of the monotonic clock), so the receiver can time it."""
        def run():
            start = time.monotonic()
            size = conf.get("packet", 1200)
            gop = conf.get("gop", 50)
            for index in range(conf.get("frames", 250)):
                due = start + index / conf.get("fps", 25)
                time.sleep(max(0.0, due - time.monotonic()))
                key = index % gop == 0
                n = conf.get("key_bytes" if key else "p_bytes", 1000)
                frame = struct.pack("<Id", index, time.monotonic())
                frame += bytes((index + i) & 0xFF for i in range(max(0, n - len(frame))))
                pieces = [frame[j:j + size] for j in range(0, len(frame), size)]
                with lock:
                    for k, piece in enumerate(pieces):
                        head = struct.pack("<BBBBIHHBBBBHHI", OOB_VIDEO, 0, 0, 0, index, len(pieces), k, 1,
                                           1 if key else 2, 25, 0, 1920, 1080, index * 40)
                        link.send_oob(head + piece)
            say("LIVE %d" % conf.get("frames", 250))

        threading.Thread(target=run, daemon=True).start()

    def drop(self, link):
        self.links = {k: v for k, v in self.links.items() if v is not link}
        for own, bridge in list(self.bridges.items()):
            if bridge.link is link:
                self.close_bridge(own, tell=False)
        say("CLOSED %s:%d" % link.peer)

    def close_bridge(self, own, tell, flush=False):
        bridge = self.bridges.get(own)
        if bridge is None:
            return
        if flush and bridge.out and bridge.sock is not None:
            # The client's bytes still reach the device before the connection ends.
            bridge.closing = True
            return
        self.bridges.pop(own, None)
        if bridge.sock is not None:
            bridge.sock.close()
        if tell:
            bridge.link.send_stream(packet(F_DISCONNECT, struct.pack("<II", bridge.client_id, own)))

    def write_bridge(self, own):
        """Writes what the TCP connection takes now (it never blocks the loop)."""
        bridge = self.bridges.get(own)
        if bridge is None or bridge.sock is None:
            return
        try:
            while bridge.out:
                n = bridge.sock.send(bridge.out[:65536])
                del bridge.out[:n]
        except BlockingIOError:
            return
        except OSError:
            bridge.out.clear()
            bridge.closing = False
            self.close_bridge(own, tell=True)
            return
        if bridge.closing:
            self.close_bridge(own, tell=False)

    # ---- packets ----

    def on_packet(self, link, raw, func, direction, result, body):
        if func == GCOM_HEARTBEAT:
            if direction == 0:
                link.send_stream(packet(GCOM_HEARTBEAT, b"", 1))
        elif func == F_CONNECT and direction == 0 and len(body) >= 36:
            self.on_connect(link, body)
        elif func == F_DATA_PKT and len(body) >= 16:
            recv_id, _send_id, n, _backlog = struct.unpack_from("<IIiI", body, 0)
            if direction == 1:
                say("ACK %d" % n)
                return
            bridge = self.bridges.get(recv_id)
            if bridge is None or bridge.link is not link or n < 0 or 16 + n > len(body):
                say("BADDATA %d" % recv_id)
                return
            say("DATA %d %d" % (recv_id, n))
            bridge.out += body[16:16 + n]
            self.write_bridge(recv_id)
        elif func == F_DISCONNECT and direction == 0 and len(body) >= 8:
            recv_id = struct.unpack_from("<I", body, 0)[0]
            say("DISCONNECT %d" % recv_id)
            reply = bytearray(raw)
            struct.pack_into("<H", reply, 18, 1)
            link.send_stream(bytes(reply))
            if recv_id in self.bridges and self.bridges[recv_id].link is link:
                self.close_bridge(recv_id, tell=False, flush=True)
        elif func == F_CLEAR and len(body) >= 12:
            if direction == 0:
                reply = bytearray(raw)
                struct.pack_into("<H", reply, 18, 1)
                link.send_stream(bytes(reply))
            elif struct.unpack_from("<I", body, 8)[0] == 2:
                say("CLEARED %d" % struct.unpack_from("<I", body, 0)[0])

    def on_connect(self, link, body):
        client_id = struct.unpack_from("<I", body, 0)[0]
        host = body[4:20].split(b"\0", 1)[0].decode("ascii", "replace")
        port = struct.unpack_from("<H", body, 20)[0]
        self.next_conn += 1
        own = self.next_conn
        say("CONNECT %d %d %s:%d" % (client_id, own, host, port))
        if switches["silent_connect"]:
            return
        named = bool(host) and port != 0
        where = (host, port) if named and (switches["named_first"] or not self.target) else self.target
        refuse = switches["refuse_connect"]

        def connect():
            # Off the loop's lock: a slow connect holds up neither the link nor the control
            # channel.
            sock = None
            if not refuse and where:
                try:
                    sock = socket.create_connection(where, timeout=5)
                    sock.setblocking(False)
                except OSError:
                    sock = None
            reply = bytearray(36)
            struct.pack_into("<I", reply, 0, client_id)
            struct.pack_into("<I", reply, 32, own)
            with lock:
                if sock is not None and link not in self.links.values():
                    sock.close()  # the reliable connection ended meanwhile
                    return
                if sock is not None:
                    self.bridges[own] = Bridge(link, client_id, own, sock)
                link.send_stream(packet(F_CONNECT, bytes(reply), 1, 0 if sock is not None else 1))

        threading.Thread(target=connect, daemon=True).start()

    def on_tcp(self, own):
        bridge = self.bridges.get(own)
        if bridge is None:
            return
        try:
            data = bridge.sock.recv(8192)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.close_bridge(own, tell=True)
            return
        body = struct.pack("<IIiI", bridge.client_id, own, len(data), 0) + data
        bridge.link.send_stream(packet(F_DATA_PKT, body))

    def command(self, cmd):
        for key, value in cmd.items():
            if key == "oob":
                own = value.get("id", 0) or max(self.bridges, default=0)
                bridge = self.bridges.get(own)
                if bridge is not None:
                    bridge.link.send_oob(bytes.fromhex(value["hex"]))
            elif key == "live":
                own = value.get("id", 0) or max(self.bridges, default=0)
                bridge = self.bridges.get(own)
                if bridge is not None:
                    self.send_live(bridge.link, value)
            elif key == "media":
                own = value.get("id", 0) or max(self.bridges, default=0)
                bridge = self.bridges.get(own)
                if bridge is not None:
                    self.send_media(bridge.link, value)
            elif key == "send":
                own = value.get("id", 0) or max(self.bridges, default=0)
                bridge = self.bridges.get(own)
                if bridge is not None:
                    bridge.link.send_stream(bytes.fromhex(value["hex"]))
            else:
                switches[key] = value

    def run(self):
        while True:
            with lock:
                readable = [self.udp] + [b.sock for b in self.bridges.values()
                                         if b.sock is not None and not b.closing and len(b.link.flight) < MAX_FLIGHT]
                writable = [b.sock for b in self.bridges.values() if b.sock is not None and b.out]
            ready, can_write, _ = select.select(readable, writable, [], 0.05)
            with lock:
                for sock in can_write:
                    own = next((o for o, b in self.bridges.items() if b.sock is sock), None)
                    if own is not None:
                        self.write_bridge(own)
                for sock in ready:
                    if sock is self.udp:
                        try:
                            data, peer = self.udp.recvfrom(65536)
                        except OSError:
                            continue
                        if len(data) < 28 or struct.unpack_from("<I", data, 0)[0] != UDP_MAGIC:
                            continue
                        if struct.unpack_from("<H", data, 20)[0] & F_MARK:
                            self.on_rudp(data, peer)
                        else:
                            self.on_plain(data, peer)
                    else:
                        own = next((o for o, b in self.bridges.items() if b.sock is sock), None)
                        if own is not None:
                            self.on_tcp(own)
                now = time.monotonic()
                for link in list(self.links.values()):
                    link.retransmit(now)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--target", default="", help="host:port every logical connection is bridged to")
    parser.add_argument("--named-first", action="store_true",
                        help="a connect that names a host and port goes there, not to --target")
    args = parser.parse_args()
    switches["named_first"] = args.named_first
    device = Device(args.host, args.port, peer_link.host_port(args.target))
    threading.Thread(target=device.run, daemon=True).start()
    say("PORT %d" % device.udp.getsockname()[1])

    def apply(cmd):
        with lock:
            device.command(cmd)

    peer_link.serve_stdin(apply)


if __name__ == "__main__":
    main()

"""What the simulated cloud peers share: the common packet, the accepting end of reliable
connections over UDP, the JSON control channel over TCP and the stdin loop of JSON switches.

Datagram head (28 bytes, little-endian): 0 magic 0xFFABEFC1 | 4 destination id | 8 source
id | 12 sequence | 16 acknowledgement | 20 flags (16 bit) | 22 window | 24 Internet checksum
of the head (the field 0, 16-bit little-endian words) | 26 datagram size.

Common packet (40-byte head, then the body): 0 0xFFFFFFFF | 4 total length | 8 0 | 12 flags
| 14 0 | 16 version 0x0100 | 18 response word | 20 function | 24 transaction | 28 extra |
32 result | 36 body length.

Reliable connection, accepting side: a SYN to id 0 opens one (SYN+ACK back, sequence 0, own
data from sequence 1); stream data is acknowledged with the next byte expected, pieces ahead
of it kept until the gap is filled; own data goes out in pieces of at most 520 bytes, resent
every 300 ms until acknowledged; heartbeats are answered; a FIN is acknowledged and ends the
connection, an RST ends it silently. Standard library only.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

UDP_MAGIC = 0xFFABEFC1
PKT_MAGIC = 0xFFFFFFFF
F_MARK = 0x0100
F_OOB = 0x0010
F_HB = 0x0400
F_ACK = 0x0800
F_DATA = 0x1000
F_RST = 0x2000
F_SYN = 0x4000
F_FIN = 0x8000
MSS = 520
RTO = 0.3
WINDOW = 0xFFFF


_SAY_LOCK = threading.Lock()


def say(text):
    # One write per line under a lock: the stdin loop's "OK" and an event line from the
    # network thread must never run into one another.
    with _SAY_LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def checksum(head):
    total = 0
    for i in range(0, len(head) - 1, 2):
        total += head[i] | (head[i + 1] << 8)
    if len(head) % 2:
        total += head[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def rudp_head(dst, src, seq, ack, flags, payload_len):
    head = bytearray(struct.pack("<IIIIIHHHH", UDP_MAGIC, dst, src, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, flags,
                                 WINDOW, 0, 28 + payload_len))
    struct.pack_into("<H", head, 24, checksum(head))
    return bytes(head)


def packet(func, body=b"", direction=0, result=0, trans=0):
    return struct.pack("<IIIHHHHIIIII", PKT_MAGIC, 40 + len(body), 0, 0, 0, 0x0100, direction, func, trans, 0,
                       result & 0xFFFFFFFF, len(body)) + body


def read_packet(data):
    """(func, direction, trans, result, body) of one whole uncoded packet, or None."""
    if len(data) < 40:
        return None
    magic, total, _, flags = struct.unpack_from("<IIIH", data, 0)
    if magic != PKT_MAGIC or total != len(data) or flags & 6 == 2:
        return None
    _, direction, func, trans, _, result, body_len = struct.unpack_from("<HHIIIII", data, 16)
    if body_len > total - 40:
        return None
    return func, direction, trans, result, bytes(data[40:40 + body_len])


class Link:
    """One reliable connection a client opened. Subclasses take the packets of its stream
    in deliver()."""

    # How far ahead of the next byte expected a piece is still kept.
    OOO_WINDOW = 65536
    BAD_STREAM = "BAD stream"
    BAD_PACKET = "BAD packet"

    def __init__(self, sock, peer, peer_id, own_id, expected):
        self.sock = sock
        self.peer = peer
        self.peer_id = peer_id
        self.own_id = own_id
        self.expected = expected
        self.next_send = 1
        self.established = False
        self.stream = b""
        self.ooo = {}
        self.flight = []  # [seq, payload, last_sent]

    def deliver(self, raw, fields):
        raise NotImplementedError

    def send_raw(self, flags, payload=b"", seq=None):
        seq = self.next_send if seq is None else seq
        self.sock.sendto(rudp_head(self.peer_id, self.own_id, seq, self.expected, flags, len(payload)) + payload,
                         self.peer)

    def send_stream(self, data, piece=0):
        step = MSS if piece <= 0 else min(piece, MSS)
        for i in range(0, len(data), step):
            chunk = data[i:i + step]
            self.flight.append([self.next_send, chunk, time.monotonic()])
            self.send_raw(F_MARK | F_ACK | F_DATA, chunk, self.next_send)
            self.next_send = (self.next_send + len(chunk)) & 0xFFFFFFFF

    def on_ack(self, ack):
        self.flight = [s for s in self.flight if ((ack - ((s[0] + len(s[1])) & 0xFFFFFFFF)) & 0xFFFFFFFF) >= 0x80000000]

    def on_data(self, seq, payload):
        if not payload:
            return
        ahead = (seq - self.expected) & 0xFFFFFFFF
        if ahead == 0:
            self.stream += payload
            self.expected = (self.expected + len(payload)) & 0xFFFFFFFF
            while self.expected in self.ooo:
                more = self.ooo.pop(self.expected)
                self.stream += more
                self.expected = (self.expected + len(more)) & 0xFFFFFFFF
        elif ahead < self.OOO_WINDOW:
            self.ooo.setdefault(seq, payload)
        self.send_raw(F_MARK | F_ACK)
        while len(self.stream) >= 8:
            magic, total = struct.unpack_from("<II", self.stream, 0)
            if magic != PKT_MAGIC or total < 40:
                say(self.BAD_STREAM)
                self.stream = b""
                return
            if len(self.stream) < total:
                return
            one, self.stream = self.stream[:total], self.stream[total:]
            fields = read_packet(one)
            if fields is None:
                say(self.BAD_PACKET)
                continue
            self.deliver(one, fields)

    def retransmit(self, now):
        for seg in self.flight:
            if now - seg[2] >= RTO:
                seg[2] = now
                self.send_raw(F_MARK | F_ACK | F_DATA, seg[1], seg[0])


class Acceptor:
    """Takes the reliable datagrams arriving on rudp_sock. Subclasses set rudp_sock, links
    ({(peer, peer id): Link}) and next_id, make their links in new_link() and end them in
    drop(); the other hooks default to a peer that takes every connection."""

    # The line said for a damaged datagram (None: nothing).
    BAD_DATAGRAM = None

    def new_link(self, peer, peer_id, own_id, expected):
        raise NotImplementedError

    def drop(self, link):
        raise NotImplementedError

    def ignoring(self):
        """True while reliable datagrams go unanswered."""
        return False

    def refusing_links(self):
        """True while new connections go unanswered."""
        return False

    def link_opened(self, link):
        pass

    def on_oob(self, link, payload):
        pass

    def on_rudp(self, data, peer):
        if len(data) < 28:
            return
        magic, dst, src, seq, ack, flags, _window, csum, size = struct.unpack_from("<IIIIIHHHH", data, 0)
        head = bytearray(data[:28])
        struct.pack_into("<H", head, 24, 0)
        if magic != UDP_MAGIC or size != len(data) or checksum(head) != csum:
            if self.BAD_DATAGRAM:
                say(self.BAD_DATAGRAM)
            return
        if self.ignoring():
            return
        payload = data[28:]
        if dst == 0:
            if flags & F_SYN and not flags & F_ACK:
                if self.refusing_links():
                    return
                key = (peer, src)
                link = self.links.get(key)
                if link is None:
                    self.next_id += 1
                    link = self.new_link(peer, src, self.next_id, (seq + 1) & 0xFFFFFFFF)
                    self.links[key] = link
                    self.link_opened(link)
                link.send_raw(F_MARK | F_SYN | F_ACK, seq=0)
            elif flags & F_FIN:
                self.rudp_sock.sendto(rudp_head(src, 0, 0, seq + 1, F_MARK | F_ACK, 0), peer)
            return
        link = next((l for l in self.links.values() if l.own_id == dst and l.peer == peer), None)
        if link is None:
            if flags & F_FIN:
                self.rudp_sock.sendto(rudp_head(src, dst, 0, seq + 1, F_MARK | F_ACK, 0), peer)
            return
        if flags & F_RST:
            self.drop(link)
            return
        if flags & F_OOB:
            self.on_oob(link, payload)
            return
        if flags & F_FIN:
            link.expected = (seq + 1) & 0xFFFFFFFF
            link.send_raw(F_MARK | F_ACK)
            self.drop(link)
            return
        if flags & F_SYN:
            link.send_raw(F_MARK | F_SYN | F_ACK, seq=0)
            return
        if flags & F_ACK and not link.established:
            link.established = True
        if flags & F_HB:
            if not flags & F_ACK:
                link.send_raw(F_MARK | F_ACK | F_HB)
            return
        if flags & F_ACK:
            link.on_ack(ack)
        if flags & F_DATA:
            link.on_data(seq, payload)


def serve_control(command, host, port):
    """The control channel: a TCP listener on host and port (0: a free one) whose clients send
    one JSON object per line, each answered by one JSON line with command(object) (or
    {"ok": false, "error": ...} for a bad line). Returns the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)

    def one(sock):
        with sock:
            f = sock.makefile("rwb")
            for line in f:
                try:
                    reply = command(json.loads(line))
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


def host_port(text):
    """(host, port) of "host:port", None for an empty text."""
    if not text:
        return None
    host, port = text.rsplit(":", 1)
    return host, int(port)


def serve_stdin(apply):
    """apply(command) for every JSON line on stdin, each answered "OK" ("BAD command" for a
    line that is not JSON); ends the process at end of file."""
    try:
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                cmd = json.loads(line)
            except ValueError:
                say("BAD command")
                continue
            apply(cmd)
            say("OK")
    except KeyboardInterrupt:
        pass
    os._exit(0)

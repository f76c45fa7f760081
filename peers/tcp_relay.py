#!/usr/bin/env python3
"""Simulated TCP relay for tests: the device end of device connections relayed over TCP.

Imports no project code. Listens on TCP (--host, --port). A client's first packet must be
the relay setup 0x160101 (200-byte body: 0 char[64] session flag, 64 relay session value,
68 P2P session id); it is answered with the result "setup_result" (default 0; "silent"
leaves it unanswered). After a result 0 the connection carries the packets of all the
client's logical connections to one device, told apart by their connection ids, and this
peer plays the device, bridging each logical connection to a TCP connection to --target (or
to the host and port the client asked):

  0x120101 connect (36: 0 client's id, 4 char[16] host, 20 u16 port): answered with result 0,
           body 0 the client's id, 32 our id (result 1 when the TCP connection fails or
           "refuse_connect" is set).
  0x120103 data (16 + n: 0 receiver id, 4 sender id, 8 n, 12 backlog, data): a request's bytes
           go to the bridged TCP connection; responses are acknowledgements ("ACK <count>").
           Bytes from the bridged TCP connection go back as data requests of at most 8192 bytes.
  0x120102 disconnect: answered with the response word 1; the bridged connection is closed.
           A bridged connection closed by the device side sends one.
  0x120105 clear cache: a request is answered with the response word 1; the confirmation
           (body 8 = 2) prints "CLEARED <our id>".
  0x120106 keep-alive (32 bytes of 0x41): a request is answered with the response word 1;
           responses are ignored.
  0x000001 heartbeat: answered.
Packets: 40-byte head (0 0xFFFFFFFF, 4 total length, 8 0, 12 flags, 14 0, 16 version 0x0100,
18 response word, 20 function, 24 transaction, 28 extra, 32 result, 36 body length), then
the body; little-endian. A stream that does not start with 0xFFFFFFFF is closed.

stdin: JSON lines of switches ("setup_result", "silent", "refuse_connect"), each answered
with "OK"; end of file ends the peer. Prints "PORT <port>" first, then one line per event
(SETUP, CONNECT client-id own-id host:port, DATA, ACK, DISCONNECT, CLEARED, ACTIVE, CLOSED).
Standard library and peer_link only.
"""
import argparse
import select
import socket
import struct
import threading

import peer_link
from peer_link import PKT_MAGIC, packet, say

GCOM_HEARTBEAT = 0x000001
F_SETUP = 0x160101
F_CONNECT = 0x120101
F_DISCONNECT = 0x120102
F_DATA = 0x120103
F_CLEAR = 0x120105
F_ACTIVE = 0x120106

lock = threading.Lock()
switches = {"setup_result": 0, "silent": False, "refuse_connect": False}


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.ready = False

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass


class Relay:
    def __init__(self, host, port, target):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(16)
        self.target = target
        self.clients = []
        self.bridges = {}  # own id -> [client, client id, socket]
        self.next_conn = 0x9000

    def close_client(self, client):
        say("CLOSED")
        client.sock.close()
        self.clients.remove(client)
        for own, bridge in list(self.bridges.items()):
            if bridge[0] is client:
                bridge[2].close()
                del self.bridges[own]

    def on_client(self, client):
        try:
            data = client.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.close_client(client)
            return
        client.buf += data
        while len(client.buf) >= 8:
            magic, total = struct.unpack_from("<II", client.buf, 0)
            if magic != PKT_MAGIC or total < 40:
                say("BAD stream")
                self.close_client(client)
                return
            if len(client.buf) < total:
                return
            one, client.buf = client.buf[:total], client.buf[total:]
            direction, func = struct.unpack_from("<HI", one, 18)
            body_len = struct.unpack_from("<I", one, 36)[0]
            if body_len > total - 40:
                continue
            self.on_packet(client, one, func, direction, one[40:40 + body_len])
            if client not in self.clients:
                return

    def on_packet(self, client, raw, func, direction, body):
        if not client.ready:
            if func != F_SETUP or direction != 0 or len(body) < 72:
                say("BAD first packet")
                self.close_client(client)
                return
            say("SETUP %d" % struct.unpack_from("<I", body, 68)[0])
            if switches["silent"]:
                return
            result = int(switches["setup_result"])
            client.send(packet(F_SETUP, b"", 1, result))
            client.ready = result == 0
            return
        reply = bytearray(raw)
        struct.pack_into("<H", reply, 18, 1)
        if func == GCOM_HEARTBEAT and direction == 0:
            client.send(bytes(reply))
        elif func == F_ACTIVE:
            if direction == 0:
                say("ACTIVE")
                client.send(bytes(reply))
        elif func == F_CONNECT and direction == 0 and len(body) >= 36:
            client_id = struct.unpack_from("<I", body, 0)[0]
            host = body[4:20].split(b"\0", 1)[0].decode("ascii", "replace")
            port = struct.unpack_from("<H", body, 20)[0]
            self.next_conn += 1
            own = self.next_conn
            say("CONNECT %d %d %s:%d" % (client_id, own, host, port))
            sock = None
            if not switches["refuse_connect"]:
                try:
                    sock = socket.create_connection(self.target or (host, port), timeout=5)
                    sock.settimeout(10)
                except OSError:
                    sock = None
            answer = bytearray(36)
            struct.pack_into("<I", answer, 0, client_id)
            struct.pack_into("<I", answer, 32, own)
            client.send(packet(F_CONNECT, bytes(answer), 1, 0 if sock is not None else 1))
            if sock is not None:
                self.bridges[own] = [client, client_id, sock]
        elif func == F_DATA and len(body) >= 16:
            recv_id, _send_id, n = struct.unpack_from("<IIi", body, 0)
            if direction == 1:
                say("ACK %d" % n)
                return
            bridge = self.bridges.get(recv_id)
            if bridge is None or bridge[0] is not client or n < 0 or 16 + n > len(body):
                say("BADDATA %d" % recv_id)
                return
            say("DATA %d %d" % (recv_id, n))
            try:
                bridge[2].sendall(body[16:16 + n])
            except OSError:
                pass
        elif func == F_DISCONNECT and direction == 0 and len(body) >= 8:
            recv_id = struct.unpack_from("<I", body, 0)[0]
            say("DISCONNECT %d" % recv_id)
            client.send(bytes(reply))
            bridge = self.bridges.get(recv_id)
            if bridge is not None and bridge[0] is client:
                bridge[2].close()
                del self.bridges[recv_id]
        elif func == F_CLEAR and len(body) >= 12:
            if direction == 0:
                client.send(bytes(reply))
            elif struct.unpack_from("<I", body, 8)[0] == 2:
                say("CLEARED %d" % struct.unpack_from("<I", body, 0)[0])

    def on_bridge(self, own):
        client, client_id, sock = self.bridges[own]
        try:
            data = sock.recv(8192)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            sock.close()
            del self.bridges[own]
            client.send(packet(F_DISCONNECT, struct.pack("<II", client_id, own)))
            return
        client.send(packet(F_DATA, struct.pack("<IIiI", client_id, own, len(data), 0) + data))

    def run(self):
        while True:
            with lock:
                socks = [self.listener] + [c.sock for c in self.clients] + [b[2] for b in self.bridges.values()]
            ready, _, _ = select.select(socks, [], [], 0.2)
            with lock:
                for sock in ready:
                    if sock is self.listener:
                        conn, _ = self.listener.accept()
                        self.clients.append(Client(conn))
                        continue
                    client = next((c for c in self.clients if c.sock is sock), None)
                    if client is not None:
                        self.on_client(client)
                        continue
                    own = next((o for o, b in self.bridges.items() if b[2] is sock), None)
                    if own is not None:
                        self.on_bridge(own)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--target", default="", help="host:port every logical connection is bridged to")
    args = parser.parse_args()
    relay = Relay(args.host, args.port, peer_link.host_port(args.target))
    threading.Thread(target=relay.run, daemon=True).start()
    say("PORT %d" % relay.listener.getsockname()[1])

    def apply(cmd):
        with lock:
            switches.update(cmd)

    peer_link.serve_stdin(apply)


if __name__ == "__main__":
    main()

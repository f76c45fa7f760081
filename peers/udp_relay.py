#!/usr/bin/env python3
"""Simulated UDP relay for tests: passes datagrams between a client and a device.

One UDP socket (--host, --port). A datagram from the device
(--device host:port) goes to the client that sent last; a datagram from anyone else makes
that sender the client and goes to the device. The datagrams are passed as they are (test
messages, reliable-UDP datagrams alike), so the device answers the client through the relay.

stdin: JSON lines of switches, each answered with "OK": "silent" (true: nothing is passed on).
End of file ends the peer. Prints "PORT <port>" first, then "PASS <n>" after every 100
datagrams passed.
Standard library and peer_link only.
"""
import argparse
import select
import socket
import threading

from peer_link import say, serve_stdin

switches = {"silent": False}


def run(sock, device):
    client = None
    passed = 0
    while True:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            continue
        try:
            data, peer = sock.recvfrom(65536)
        except OSError:
            continue
        if switches["silent"]:
            continue
        if peer == device:
            if client is None:
                continue
            sock.sendto(data, client)
        else:
            client = peer
            sock.sendto(data, device)
        passed += 1
        if passed % 100 == 0:
            say("PASS %d" % passed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--device", required=True, help="host:port of the device")
    args = parser.parse_args()
    host, port = args.device.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    sock.bind((args.host, args.port))
    threading.Thread(target=run, args=(sock, (host, int(port))), daemon=True).start()
    say("PORT %d" % sock.getsockname()[1])
    serve_stdin(switches.update)


if __name__ == "__main__":
    main()

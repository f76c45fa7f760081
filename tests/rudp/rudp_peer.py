#!/usr/bin/env python3
"""A small reliable-UDP peer written from the head's table alone (standard library only).

It waits on 127.0.0.1 (port 0; the port is printed on the first line), takes one
connection opened by the program under test, echoes every stream byte back as its own
stream data, answers heartbeats and MSS probes, and ends when the connection is closed.
Every datagram it receives is checked: magic, size field, Internet checksum of the
28-byte head, marker bit. The last line reads "OK <bytes echoed> <bad datagrams>" or
"FAIL <reason>".
"""
import os
import random
import select
import socket
import struct
import sys
import time

HEAD = struct.Struct("<IIIIIHHHH")
MAGIC = 0xFFABEFC1
F_RUT, F_OOB, F_EFS, F_HB = 0x0100, 0x0010, 0x0020, 0x0400
F_ACK, F_DATA, F_RST, F_SYN, F_FIN = 0x0800, 0x1000, 0x2000, 0x4000, 0x8000
MSS = 500


def checksum(head28):
    total = 0
    for i in range(0, 28, 2):
        total += head28[i] | (head28[i + 1] << 8)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def build(dst, src, seq, ack, flags, window, payload=b""):
    size = 28 + len(payload)
    head = bytearray(HEAD.pack(MAGIC, dst, src, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, flags, window, 0, size))
    struct.pack_into("<H", head, 24, checksum(head))
    return bytes(head) + payload


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)

    my_id = random.randrange(1, 1 << 32)
    peer = None
    peer_id = 0
    rcv_nxt = 0
    snd_nxt = 0
    established = False
    pending = {}   # seq -> payload of out-of-order data
    unacked = {}   # seq -> [payload, last send time]
    echoed = 0
    bad = 0
    deadline = time.monotonic() + 60

    def send(flags, seq, ack, payload=b"", window=0xFFFF):
        sock.sendto(build(peer_id, my_id, seq, ack, F_RUT | flags, window, payload), peer)

    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.05)
        now = time.monotonic()
        for seq, item in list(unacked.items()):
            if now - item[1] > 0.2:
                send(F_DATA | F_ACK, seq, rcv_nxt, item[0], 0)
                item[1] = now
        if not ready:
            continue
        data, addr = sock.recvfrom(70000)
        if len(data) < 28:
            bad += 1
            continue
        magic, dst, src, seq, ack, flags, window, csum, size = HEAD.unpack_from(data)
        head = bytearray(data[:28])
        struct.pack_into("<H", head, 24, 0)
        if magic != MAGIC or size != len(data) or checksum(head) != csum or not flags & F_RUT:
            bad += 1
            continue
        payload = data[28:]
        if dst == 0 and flags & F_SYN and not flags & F_ACK:
            peer, peer_id, rcv_nxt = addr, src, (seq + 1) & 0xFFFFFFFF
            send(F_SYN | F_ACK, 0, rcv_nxt)
            snd_nxt = 1
            continue
        if dst != my_id:
            bad += 1
            continue
        if flags & F_HB:
            if not flags & F_ACK:
                send(F_HB | F_ACK, snd_nxt, rcv_nxt)
            continue
        if flags & F_ACK:
            established = True
            for s in list(unacked):
                if ((ack - s) & 0xFFFFFFFF) - 1 < 0x7FFFFFFF and ((ack - s) & 0xFFFFFFFF) >= len(unacked[s][0]):
                    del unacked[s]
        if flags & F_FIN:
            rcv_nxt = (seq + 1) & 0xFFFFFFFF
            send(F_ACK, snd_nxt, rcv_nxt)
            print("OK %d %d" % (echoed, bad), flush=True)
            return 0
        if flags & F_DATA and payload:
            if (seq - rcv_nxt) & 0xFFFFFFFF < 65536 and seq not in pending:
                pending[seq] = payload
            while rcv_nxt in pending:
                chunk = pending.pop(rcv_nxt)
                rcv_nxt = (rcv_nxt + len(chunk)) & 0xFFFFFFFF
                for off in range(0, len(chunk), MSS):
                    piece = chunk[off:off + MSS]
                    send(F_DATA | F_ACK, snd_nxt, rcv_nxt, piece, 0)
                    unacked[snd_nxt] = [piece, time.monotonic()]
                    snd_nxt = (snd_nxt + len(piece)) & 0xFFFFFFFF
                    echoed += len(piece)
            send(F_ACK, snd_nxt, rcv_nxt)
    print("FAIL timeout established=%s echoed=%d bad=%d" % (established, echoed, bad), flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())

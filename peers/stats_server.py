#!/usr/bin/env python3
"""Simulated statistics server: receives client-state reports over UDP and acknowledges
them on command.

A second, independent reading of the wire format: it imports no project code. Standard
library only.

Report 0x50202 (864 bytes, little-endian): 0 magic 0xFFFFFFFF, 4 total length, 8 0, 12
flags (16 bit; (flags & 6) == 2: the bytes from 16 on are coded: byte i of that region XORed
with TABLE[i % 16]), 14 0, 16 version, 18 direction, 20 function, 24 transaction id, 28 extra
id, 32 result, 36 body-length word; 40 32-bit value1, 44 char[256] text1, 300 char[128]
text2, 428 char[32] text3, 460 value2, 464 value3, 468 char[256] text4, 724 char[128]
text5, 852 16-bit value4, 854 10 bytes.

Usage: stats_server.py --table <32 hex digits> [--host H] [--other-host H2]
Prints "PORT <p> OTHER <q>" once listening (<q> is a port on --other-host, default
127.0.0.2). Every datagram is reported as "REPORT <json>" with its length and decoded
fields (or "BAD <reason>"). A JSON line on stdin sets how reports are answered and is
acknowledged by "OK":
  {"ack": "none"}        no answer (the default)
  {"ack": "ack"}         an 864-byte coded acknowledgement (function 0x50202, result 0)
  {"ack": "short"}       the same, one byte shorter (its length field too)
  {"ack": "long"}        the same, one byte longer
  {"ack": "result"}      result 1
  {"ack": "other_port"}  the acknowledgement from another port of the same address
  {"ack": "other_addr"}  the acknowledgement from --other-host
"""
import argparse
import json
import socket
import struct
import sys
import threading

MAGIC = 0xFFFFFFFF
FUNC = 0x50202
SIZE = 864
HEAD = struct.Struct("<IIIHHHHIIIII")

LOCK = threading.Lock()
MODE = {"ack": "none"}


def say(line):
    with LOCK:
        print(line, flush=True)


def code(table, data):
    return bytes(b ^ table[i % 16] for i, b in enumerate(data))


def text(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def decode_report(table, data):
    if len(data) < 40:
        return None, "short"
    magic, total, _, flags = struct.unpack_from("<IIIH", data)
    if magic != MAGIC:
        return None, "magic"
    plain = data[:16] + code(table, data[16:]) if flags & 6 == 2 else data
    (_, total, reserved, flags, _, version, direction, func, trans, extra, result,
     body_len) = HEAD.unpack_from(plain)
    out = {"len": len(data), "total": total, "flags": flags, "version": version,
           "direction": direction, "func": func, "trans": trans, "extra": extra,
           "result": result, "body_len": body_len}
    if len(plain) >= SIZE:
        out.update({
            "value1": struct.unpack_from("<i", plain, 40)[0],
            "text1": text(plain[44:300]), "text2": text(plain[300:428]),
            "text3": text(plain[428:460]),
            "value2": struct.unpack_from("<I", plain, 460)[0],
            "value3": struct.unpack_from("<I", plain, 464)[0],
            "text4": text(plain[468:724]), "text5": text(plain[724:852]),
            "value4": struct.unpack_from("<H", plain, 852)[0],
            "tail_zero": plain[854:864] == bytes(10)})
    return out, None


def ack(table, trans, size=SIZE, result=0):
    raw = bytearray(HEAD.pack(MAGIC, size, 0, 2, 0, 0x0100, 1, FUNC, trans, 0, result, 4))
    raw += bytes(max(0, size - len(raw)))
    raw = raw[:size]
    return bytes(raw[:16]) + code(table, bytes(raw[16:]))


def serve(sock, other_port, other_addr, table):
    while True:
        data, peer = sock.recvfrom(65536)
        report, err = decode_report(table, data)
        if report is None:
            say("BAD %s" % err)
            continue
        say("REPORT %s" % json.dumps(report, sort_keys=True))
        with LOCK:
            mode = MODE["ack"]
        trans = report["trans"]
        if mode == "ack":
            sock.sendto(ack(table, trans), peer)
        elif mode == "short":
            sock.sendto(ack(table, trans, SIZE - 1), peer)
        elif mode == "long":
            sock.sendto(ack(table, trans, SIZE + 1), peer)
        elif mode == "result":
            sock.sendto(ack(table, trans, result=1), peer)
        elif mode == "other_port":
            other_port.sendto(ack(table, trans), peer)
        elif mode == "other_addr":
            other_addr.sendto(ack(table, trans), peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--other-host", default="127.0.0.2")
    args = parser.parse_args()
    table = bytes.fromhex(args.table)
    if len(table) != 16:
        sys.exit("stats_server: the table has 16 bytes")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.host, 0))
    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((args.host, 0))
    other_addr = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_addr.bind((args.other_host, sock.getsockname()[1]))
    threading.Thread(target=serve, args=(sock, other_port, other_addr, table), daemon=True).start()
    say("PORT %d OTHER %d" % (sock.getsockname()[1], other_addr.getsockname()[1]))
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            with LOCK:
                MODE["ack"] = cmd.get("ack", MODE["ack"])
        except ValueError:
            pass
        say("OK")


if __name__ == "__main__":
    main()

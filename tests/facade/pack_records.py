#!/usr/bin/env python3
"""Packs one record of the client core from field values, for the item type tests.

Usage: pack_records.py JSON - JSON is a list of [KIND, FIELDS]; prints each record's bytes
in hex, one line each.
Texts are given as hex strings ("name_hex") so a test can fill a field to its last byte
without a terminating zero; fields left out are zero.
"""
import json
import struct
import sys

DT = "HHBBBBI"  # year, month, day, hour, minute, second, reserved


def text(v, key, size):
    raw = bytes.fromhex(v.get(key, ""))
    assert len(raw) <= size, key
    return raw


def dt(v, key):
    t = v.get(key, [0, 0, 0, 0, 0, 0, 0])
    return struct.pack("<" + DT, *t)


def node(v):
    pop = bytes(v.get("pop", []))
    flags = v.get("flags", [0] * 6)
    return struct.pack("<IIiBxHB128s32s6B5xii64sii",
                       v.get("id", 0), v.get("parent", 0), v.get("type", 0), v.get("kind", 0),
                       v.get("vendor", 0), v.get("idtype", 0), text(v, "name_hex", 128),
                       text(v, "devid_hex", 32), *flags, v.get("lon", 0), v.get("lat", 0),
                       pop, v.get("popnum", 0), v.get("prompt", 0))


def recfile(v):
    return (struct.pack("<128sII", text(v, "name_hex", 128), v.get("size", 0), v.get("type", 0)) +
            dt(v, "start") + dt(v, "end") +
            struct.pack("<IHHI", v.get("timelen", 0), v.get("p1", 0), v.get("p2", 0), v.get("p3", 0)))


def adapter(a):
    return struct.pack("<32s20s16s16s16si", *(bytes.fromhex(a.get(k, "")) for k in
                                               ("name_hex", "mac_hex", "ip_hex", "mask_hex", "gw_hex")),
                       a.get("kind", 0))


def searchrow(v):
    head = struct.pack("<II32s32s16s32s32s32sI64sH16sHHHH2xi64siIIiii16si",
                       v.get("version", 1), v.get("vendor", 0), text(v, "model_hex", 32),
                       text(v, "srmodel_hex", 32), text(v, "extmodel_hex", 16), text(v, "name_hex", 32),
                       text(v, "devid_hex", 32), text(v, "user_hex", 32), v.get("setpwd", 0),
                       text(v, "cloud_hex", 64), v.get("cloudport", 0), b"", 0, v.get("chnum", 0), 0, 0,
                       0, b"", v.get("idtype", 0), v.get("allowip", 0), v.get("dhcp", 0), 0, 0, 0, b"",
                       v.get("adapters", 0))
    ads = v.get("adapter_list", [])
    body = b"".join(adapter(a) for a in ads) + b"\0" * (104 * (5 - len(ads)))
    return head + body


def alarmrecord(v):
    return (struct.pack("<32s32s128sii", text(v, "id_hex", 32), text(v, "devid_hex", 32),
                        text(v, "show_hex", 128), v.get("type", 0), v.get("state", 0)) +
            dt(v, "time") + struct.pack("<128s", text(v, "info_hex", 128)))


def arminfo(v):
    out = struct.pack("<I64sIIIi", v.get("number", 0), text(v, "types_hex", 64), v.get("arm", 0),
                      v.get("notify", 0), v.get("action", 0), v.get("notifynum", 0))
    targets = v.get("targets", [])
    for i in range(20):
        t = targets[i] if i < len(targets) else {}
        out += struct.pack("<I128s", t.get("type", 0), bytes.fromhex(t.get("param_hex", "")))
    out += struct.pack("<i", v.get("actionnum", 0))
    actions = v.get("actions", [])
    for i in range(6):
        out += struct.pack("<5i", *(actions[i] if i < len(actions) else [0] * 5))
    return out


KINDS = {"node": (node, 268), "recfile": (recfile, 172), "searchrow": (searchrow, 912),
         "alarmrecord": (alarmrecord, 340), "arminfo": (arminfo, 2848)}

if __name__ == "__main__":
    for kind, fields in json.loads(sys.argv[1]):
        fn, size = KINDS[kind]
        rec = fn(fields)
        assert len(rec) == size, (kind, len(rec))
        print(rec.hex())

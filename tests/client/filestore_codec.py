#!/usr/bin/env python3
"""A second, independent reading of the client core's local file store format.

Written from the store's format tables alone (standard library only, no project code):
the masked 32-byte-head image, the masked 12-byte-head v3 image, the unversioned list
files, and the records kept in them. The test programs use it in two directions:

  write DIR MASK SCENARIO   writes the files of a scenario into DIR and prints, one line
                            per record, what a reader must find in them
  read FILE MASK KIND       decodes a file written by the client and prints its head and
                            its records in the same line form

Kinds: dev (v4 device list), node (v4 node list), config, usernode, devparam.
Lines are printed as UTF-8 bytes; texts are shown as they are stored.
"""

import os
import struct
import sys

FLAG = 0xFFAABBCC

# ---------------------------------------------------------------- image layer


def checksum(data):
    """Internet checksum over little-endian 16-bit words; an odd last byte is added as it is."""
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += data[i] | (data[i + 1] << 8)
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def mask(data, m):
    return bytes(b ^ m for b in data)


def encode_image(version, count, data, m):
    head = struct.pack("<IIHHi16s", FLAG, len(data), checksum(data) if data else 0, version, count, b"\0" * 16)
    return mask(head + data, m)


def decode_image(raw, m):
    img = mask(raw, m)
    if len(img) < 32:
        raise ValueError("short image")
    flag, length, csum, version, count, zero = struct.unpack_from("<IIHHi16s", img, 0)
    data = img[32:]
    return {
        "flag": flag,
        "len": length,
        "sum_ok": int(csum == (checksum(data) if data else 0)),
        "zero_ok": int(zero == b"\0" * 16),
        "ver": version,
        "count": count,
        "real_len": len(data),
    }, data


def encode_old_image(data, m):
    head = struct.pack("<IIH2s", FLAG, len(data), checksum(data) if data else 0, b"\0\0")
    return mask(head + data, m)


# ---------------------------------------------------------------- fields


def text(value, size):
    raw = value.encode("utf-8")
    if len(raw) >= size:
        raise ValueError("text too long for its field: %r" % value)
    return raw + b"\0" * (size - len(raw))


def untext(raw):
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


def conn_string(vendor, dev_id, ip, port, user, pwd, ch, stream):
    return ("VendorId=%d,DevId=%s,DevIp=%s,DevPort=%d,DevUserName=%s,DevUserPwd=%s,DevChNo=%d,DevStreamNo=%d"
            % (vendor, dev_id, ip, port, user, pwd, ch, stream))


# ---------------------------------------------------------------- offline list records

# Local device: id[32] type vendor conn mode p1 p2 srid[32] state time(64) and 8 zero bytes.
def pack_dev(d, size):
    if size == 360:
        return (text(d["id"], 32) + struct.pack("<iI", d["type"], d["vendor"]) + text(d["conn"], 256)
                + struct.pack("<iii", d["mode"], d["p1"], d["p2"]) + text(d["srid_field"], 32)
                + struct.pack("<iq", d["state"], d["time"]) + b"\0" * 8)
    rec = (text(d["id"], 32) + struct.pack("<iI", d["type"], d["vendor"]) + text(d["conn"], 128)
           + struct.pack("<iii", d["mode"], d["p1"], d["p2"]))
    if size == 232:
        return rec + text(d["srid_field"], 32) + struct.pack("<iq", d["state"], d["time"]) + b"\0" * 8
    assert size == 192
    return rec + b"\0" * 12


def unpack_dev(rec):
    d = {
        "id": untext(rec[0:32]),
        "conn": untext(rec[40:296]),
        "srid": untext(rec[308:340]),
    }
    d["type"], d["vendor"] = struct.unpack_from("<iI", rec, 32)
    d["mode"], d["p1"], d["p2"] = struct.unpack_from("<iii", rec, 296)
    d["state"], d["time"] = struct.unpack_from("<iq", rec, 340)
    d["tail_zero"] = int(rec[352:360] == b"\0" * 8)
    return d


def dev_line(d):
    return b"dev id=%s type=%d vendor=%d conn=%s mode=%d p1=%d p2=%d srid=%s state=%d time=%s" % (
        d["id"], d["type"], d["vendor"], d["conn"], d["mode"], d["p1"], d["p2"], d["srid"], d["state"],
        str(d["time"]).encode())


# Local node: id type parent name[128] dev[32] and 8 zero bytes; older: name[32] at 12, dev[32] at 44.
def pack_node(n, size):
    head = struct.pack("<III", n["id"], n["type"], n["parent"])
    if size == 180:
        return head + text(n["name"], 128) + text(n["dev"], 32) + b"\0" * 8
    return head + text(n["name"], 32) + text(n["dev"], 32) + b"\0" * (size - 76)


def unpack_node(rec):
    n = {"name": untext(rec[12:140]), "dev": untext(rec[140:172])}
    n["id"], n["type"], n["parent"] = struct.unpack_from("<III", rec, 0)
    n["tail_zero"] = int(rec[172:180] == b"\0" * 8)
    return n


def node_line(n):
    return b"node id=%d type=%d parent=%d name=%s dev=%s" % (n["id"], n["type"], n["parent"], n["name"], n["dev"])


# ---------------------------------------------------------------- device tree records

def pack_dev_node(n):
    return (struct.pack("<IIiBBHB", n["id"], n["parent"], n["type"], n["kind"], 0, n["vendor"], n["idtype"])
            + text(n["name"], 128) + text(n["dev"], 32)
            + bytes([n["ptz"], n["talk"], n["ll"], n["online"], n["rec"], n["arm"]]) + b"\0" * 5
            + struct.pack("<ii", n["lon"], n["lat"]) + n["pop"].ljust(64, b"\0")
            + struct.pack("<ii", n["popnum"], n["prompt"]))


def unpack_dev_node(r):
    n = {"name": untext(r[17:145]), "dev": untext(r[145:177])}
    n["id"], n["parent"], n["type"], n["kind"], _, n["vendor"], n["idtype"] = struct.unpack_from("<IIiBBHB", r, 0)
    n["ptz"], n["talk"], n["ll"], n["online"], n["rec"], n["arm"] = r[177:183]
    n["lon"], n["lat"] = struct.unpack_from("<ii", r, 188)
    n["pop"] = r[196:260]
    n["popnum"], n["prompt"] = struct.unpack_from("<ii", r, 260)
    return n


def dev_node_line(n):
    return (b"devnode id=%d parent=%d type=%d kind=%d vendor=%d idtype=%d name=%s dev=%s flags=%d%d%d%d%d%d "
            b"lon=%d lat=%d popnum=%d pop=%s prompt=%d" % (
                n["id"], n["parent"], n["type"], n["kind"], n["vendor"], n["idtype"], n["name"], n["dev"],
                n["ptz"], n["talk"], n["ll"], n["online"], n["rec"], n["arm"], n["lon"], n["lat"], n["popnum"],
                n["pop"][:max(0, min(64, n["popnum"]))].hex().encode(), n["prompt"]))


def pack_dev_param(d):
    return (text(d["id"], 32) + struct.pack("<iiI", d["mode"], d["type"], d["vendor"]) + text(d["conn"], 256)
            + bytes([d["ptz"], d["talk"], d["ll"], 0]) + struct.pack("<iii", d["lon"], d["lat"], d["prompt"]))


def unpack_dev_param(r):
    d = {"id": untext(r[0:32]), "conn": untext(r[44:300])}
    d["mode"], d["type"], d["vendor"] = struct.unpack_from("<iiI", r, 32)
    d["ptz"], d["talk"], d["ll"] = r[300:303]
    d["lon"], d["lat"], d["prompt"] = struct.unpack_from("<iii", r, 304)
    return d


def dev_param_line(d):
    return b"devparam id=%s mode=%d type=%d vendor=%d conn=%s flags=%d%d%d lon=%d lat=%d prompt=%d" % (
        d["id"], d["mode"], d["type"], d["vendor"], d["conn"], d["ptz"], d["talk"], d["ll"], d["lon"], d["lat"],
        d["prompt"])


# ---------------------------------------------------------------- configuration record

IN_TEXTS = [  # (offset, size, name) of the login parameter record's texts
    (4, 32, "old1"), (36, 32, "devmodel"), (68, 32, "old3"), (100, 32, "progver"), (132, 32, "old5"),
    (172, 32, "old6"), (204, 32, "old7"), (236, 32, "old8"), (268, 32, "old9"), (300, 64, "old10"),
    (364, 32, "owner"), (396, 32, "lang"), (428, 32, "custom"), (460, 128, "token"), (812, 32, "verno"),
]


def pack_config(c):
    rec = bytearray(1356)
    struct.pack_into("<I", rec, 0, c["ver"])
    rec[4:132] = text(c["entry"], 128)
    struct.pack_into("<H", rec, 132, c["entry_port"])
    rec[136:152] = text(c["trans"], 16)
    struct.pack_into("<H", rec, 152, c["trans_port"])
    rec[156:172] = text(c["auth"], 16)
    struct.pack_into("<H", rec, 172, c["auth_port"])
    rec[176:208] = text(c["bustext"], 32)
    struct.pack_into("<II", rec, 208, c["v1"], c["v2"])
    rec[216:248] = text(c["user"], 32)
    rec[248:312] = text(c["pwd"], 64)
    rec[312:440] = text(c["client"], 128)
    struct.pack_into("<i", rec, 440, c["clienttype"])
    struct.pack_into("<ii", rec, 440 + 164, c["oldv1"], c["oldv2"])
    for off, size, name in IN_TEXTS:
        rec[440 + off:440 + off + size] = text(c[name], size)
    struct.pack_into("<I", rec, 1284, c["allpop"])
    rec[1288:1352] = c["pop"].ljust(64, b"\0")
    struct.pack_into("<i", rec, 1352, c["popnum"])
    return bytes(rec)


def unpack_config(r):
    c = {
        "entry": untext(r[4:132]), "trans": untext(r[136:152]), "auth": untext(r[156:172]),
        "bustext": untext(r[176:208]), "user": untext(r[216:248]), "pwd": untext(r[248:312]),
        "client": untext(r[312:440]), "pop": r[1288:1352],
    }
    (c["ver"],) = struct.unpack_from("<I", r, 0)
    (c["entry_port"],) = struct.unpack_from("<H", r, 132)
    (c["trans_port"],) = struct.unpack_from("<H", r, 152)
    (c["auth_port"],) = struct.unpack_from("<H", r, 172)
    c["v1"], c["v2"] = struct.unpack_from("<II", r, 208)
    (c["clienttype"],) = struct.unpack_from("<i", r, 440)
    c["oldv1"], c["oldv2"] = struct.unpack_from("<ii", r, 440 + 164)
    for off, size, name in IN_TEXTS:
        c[name] = untext(r[440 + off:440 + off + size])
    c["reserved_zero"] = int(r[440 + 588:440 + 812] == b"\0" * 224)
    (c["allpop"],) = struct.unpack_from("<I", r, 1284)
    (c["popnum"],) = struct.unpack_from("<i", r, 1352)
    c["port_pads_zero"] = int(r[134:136] + r[154:156] + r[174:176] == b"\0" * 6)
    return c


def config_line(c):
    parts = [b"cfg ver=%d entry=%s:%d trans=%s:%d auth=%s:%d bustext=%s v=%d,%d user=%s pwd=%s client=%s" % (
        c["ver"], c["entry"], c["entry_port"], c["trans"], c["trans_port"], c["auth"], c["auth_port"],
        c["bustext"], c["v1"], c["v2"], c["user"], c["pwd"], c["client"])]
    parts.append(b"clienttype=%d oldv=%d,%d" % (c["clienttype"], c["oldv1"], c["oldv2"]))
    for _, _, name in IN_TEXTS:
        parts.append(name.encode() + b"=" + c[name])
    parts.append(b"allpop=%d popnum=%d pop=%s" % (c["allpop"], c["popnum"],
                                                  c["pop"][:max(0, min(64, c["popnum"]))].hex().encode()))
    return b" ".join(parts)


# ---------------------------------------------------------------- scenarios

def sample_devices():
    return [
        {"id": "256", "type": 0, "vendor": 2060, "mode": 2, "p1": 7, "p2": -3,
         "conn": conn_string(2060, "xm0123456789abcd", "", 0, "admin", "pw1", 0, 1),
         "srid_field": "xm0123456789abcd", "srid": "xm0123456789abcd", "state": 1, "time": 1700000000},
        {"id": "513", "type": 1, "vendor": 1009, "mode": 0, "p1": 0, "p2": 0,
         "conn": conn_string(1009, "", "192.168.1.20", 5800, "admin", "", 0, 0),
         "srid_field": "stale", "srid": "", "state": 0, "time": 0},
        {"id": "770", "type": 1, "vendor": 2020, "mode": 2, "p1": 0, "p2": 0,
         "conn": conn_string(2020, "dh0123456789", "", 0, "u", "p", 1, 0),
         "srid_field": "", "srid": "dh0123456789", "state": 0, "time": 1600000000},
    ]


def sample_nodes():
    return [
        {"id": 0x10001, "type": 0, "parent": 0, "name": "Home", "dev": ""},
        {"id": 0x20005, "type": 1, "parent": 0x10001, "name": "DVR \u95e8\u53e3", "dev": "256"},
        {"id": 0x30007, "type": 2, "parent": 0x20005, "name": "Cam 1", "dev": "770"},
        {"id": 0x40002, "type": 3, "parent": 0x10001, "name": "IPC", "dev": "513"},
    ]


def sample_config():
    c = {
        "ver": 258, "entry": "entry.example.test", "entry_port": 8300, "trans": "10.1.2.3", "trans_port": 8000,
        "auth": "10.1.2.4", "auth_port": 8301, "bustext": "bus-text", "v1": 11, "v2": 4000000000,
        "user": "alice", "pwd": "hunter2-legacy", "client": "client-serial-01", "clienttype": 7,
        "oldv1": -1, "oldv2": 2, "allpop": 1, "pop": bytes(range(1, 11)), "popnum": 10,
    }
    for _, _, name in IN_TEXTS:
        c[name] = ""
    c.update({"devmodel": "desktop", "progver": "1.0.0", "owner": "owner", "lang": "English",
              "custom": "macclient", "token": "push-token", "verno": "2.7.6"})
    return c


def sample_dev_nodes():
    return [
        {"id": 0x10001, "parent": 0, "type": 0, "kind": 0, "vendor": 0, "idtype": 0, "name": "Root", "dev": "",
         "ptz": 0, "talk": 0, "ll": 0, "online": 1, "rec": 0, "arm": 0, "lon": 0, "lat": 0, "pop": b"",
         "popnum": 0, "prompt": 0},
        {"id": 0x20002, "parent": 0x10001, "type": 2, "kind": 3, "vendor": 2060, "idtype": 5,
         "name": "\u6444\u50cf\u673a 1", "dev": "xm0123456789abcd", "ptz": 1, "talk": 1, "ll": 1, "online": 0,
         "rec": 1, "arm": 1, "lon": -122419, "lat": 37774, "pop": bytes([9, 8, 7]), "popnum": 3, "prompt": 42},
    ]


def sample_dev_params():
    return [
        {"id": "xm0123456789abcd", "mode": 2, "type": 1, "vendor": 2060,
         "conn": conn_string(2060, "xm0123456789abcd", "", 0, "admin", "pw", 0, 0),
         "ptz": 1, "talk": 0, "ll": 1, "lon": 1, "lat": -1, "prompt": 3},
    ]


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def scenario(directory, m, name):
    devs = sample_devices()
    nodes = sample_nodes()
    lines = []
    join = os.path.join
    if name in ("v4", "v4old", "badcount", "badver"):
        dsize, nsize, ver = (360, 180, 259) if name != "v4old" else (232, 80, 258)
        dcount = len(devs) + (2 if name == "badcount" else 0)
        write_file(join(directory, "tbx_mpi_mon_v4_local_dev_list.dat"),
                   encode_image(ver, dcount, b"".join(pack_dev(d, dsize) for d in devs), m))
        write_file(join(directory, "tbx_mpi_mon_v4_local_node_list.dat"),
                   encode_image(300 if name == "badver" else ver, len(nodes),
                                b"".join(pack_node(n, nsize) for n in nodes), m))
        if name != "badcount":
            lines += [dev_line(enc(d)) for d in devs]
    elif name == "v3":
        write_file(join(directory, "tbx_mpi_mon_v3_local_dev_list.dat"),
                   encode_old_image(b"".join(pack_dev(d, 232) for d in devs), m))
        write_file(join(directory, "tbx_mpi_mon_v3_local_node_list.dat"),
                   encode_old_image(b"".join(pack_node(n, 88) for n in nodes), m))
        lines += [dev_line(enc(d)) for d in devs]
    elif name == "v1":
        write_file(join(directory, "tbx_local_dev_list.dat"), b"".join(pack_dev(d, 192) for d in devs))
        write_file(join(directory, "tbx_local_node_list.dat"), b"".join(pack_node(n, 88) for n in nodes))
        for d in devs:
            e = enc(d)
            e["state"], e["time"] = 1, "NOW"
            lines.append(dev_line(e))
    elif name == "config":
        c = sample_config()
        write_file(join(directory, "tbx_mpi_mon_v5_config.dat"), encode_image(257, 0, pack_config(c), m))
        lines.append(config_line(encode_all(c)))
        return lines
    elif name == "caches":
        dn = sample_dev_nodes()
        dp = sample_dev_params()
        write_file(join(directory, "tbx_mpi_mon_v5_user_node_alice@example.com.dat"),
                   encode_image(257, len(dn), b"".join(pack_dev_node(n) for n in dn), m))
        write_file(join(directory, "tbx_mpi_mon_v5_dev_param_alice@example.com.dat"),
                   encode_image(257, len(dp), b"".join(pack_dev_param(d) for d in dp), m))
        return [dev_node_line(encode_all(n)) for n in dn] + [dev_param_line(encode_all(d)) for d in dp]
    else:
        raise SystemExit("unknown scenario " + name)
    if name != "badver":
        lines += [node_line(encode_all(n)) for n in nodes]
    return lines


def encode_all(d):
    return {k: (v.encode("utf-8") if isinstance(v, str) else v) for k, v in d.items()}


enc = encode_all


def read(path, m, kind):
    with open(path, "rb") as f:
        raw = f.read()
    head, data = decode_image(raw, m)
    out = [b"head flag=%08x len=%d real_len=%d sum_ok=%d zero_ok=%d ver=%d count=%d" % (
        head["flag"], head["len"], head["real_len"], head["sum_ok"], head["zero_ok"], head["ver"], head["count"])]
    sizes = {"dev": 360, "node": 180, "usernode": 268, "devparam": 316, "config": 1356}
    size = sizes[kind]
    if len(data) % size:
        out.append(b"partial record")
    for i in range(0, len(data) - size + 1, size):
        rec = data[i:i + size]
        if kind == "dev":
            d = unpack_dev(rec)
            out.append(dev_line(d) + (b"" if d["tail_zero"] else b" TAIL"))
        elif kind == "node":
            n = unpack_node(rec)
            out.append(node_line(n) + (b"" if n["tail_zero"] else b" TAIL"))
        elif kind == "usernode":
            out.append(dev_node_line(unpack_dev_node(rec)))
        elif kind == "devparam":
            out.append(dev_param_line(unpack_dev_param(rec)))
        else:
            c = unpack_config(rec)
            out.append(config_line(c) + (b"" if c["reserved_zero"] and c["port_pads_zero"] else b" NONZERO"))
    return out


def main(argv):
    if len(argv) != 5 or argv[1] not in ("write", "read"):
        sys.stderr.write(__doc__)
        return 2
    m = int(argv[3], 0)
    if argv[1] == "write":
        lines = scenario(argv[2], m, argv[4])
    else:
        lines = read(argv[2], m, argv[4])
    sys.stdout.buffer.write(b"".join(line + b"\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Lists the boxes of an MP4 file and the fields the recording tests check, one per line:
   box <path> <offset> <size>       every box, path like moov/trak/mdia/mdhd
   <name> <field>=<value> ...       mvhd, tkhd, mdhd, hdlr, avcC, stts, stss, stsc, stsz, stco
Fails (exit 1) when a box runs past its parent or the file."""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"udta"}


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def fields(name, b):
    """b: the box body (after the 8-byte head)."""
    if name == b"mvhd":
        return {"timescale": u32(b, 12), "duration": u32(b, 16), "next_track": u32(b, 96)}
    if name == b"tkhd":
        return {"flags": u32(b, 0) & 0xFFFFFF, "track": u32(b, 12), "duration": u32(b, 20),
                "width": u32(b, 76) >> 16, "height": u32(b, 80) >> 16}
    if name == b"mdhd":
        return {"timescale": u32(b, 12), "duration": u32(b, 16)}
    if name == b"hdlr":
        return {"handler": b[8:12].decode("latin-1"), "name": b[24:].rstrip(b"\0").decode("latin-1")}
    if name == b"stts":
        n = u32(b, 4)
        return {"entries": ";".join("%d:%d" % (u32(b, 8 + 8 * i), u32(b, 12 + 8 * i)) for i in range(n))}
    if name == b"stss":
        n = u32(b, 4)
        return {"samples": ",".join(str(u32(b, 8 + 4 * i)) for i in range(n))}
    if name == b"stsc":
        n = u32(b, 4)
        return {"entries": ";".join("%d:%d:%d" % struct.unpack_from(">III", b, 8 + 12 * i) for i in range(n))}
    if name == b"stsz":
        n = u32(b, 8)
        return {"sample_size": u32(b, 4), "count": n,
                "sizes": ",".join(str(u32(b, 12 + 4 * i)) for i in range(n))}
    if name == b"stco":
        n = u32(b, 4)
        return {"count": n, "offsets": ",".join(str(u32(b, 8 + 4 * i)) for i in range(n))}
    if name == b"ftyp":
        return {"major": b[0:4].decode("latin-1"), "minor": u32(b, 4),
                "compatible": b[8:].decode("latin-1")}
    return None


def avcc(b):
    version, profile, compat, level, lensize, nsps = b[0], b[1], b[2], b[3], b[4], b[5]
    o = 6
    spslen = struct.unpack_from(">H", b, o)[0]
    sps = b[o + 2:o + 2 + spslen]
    o += 2 + spslen
    npps = b[o]
    ppslen = struct.unpack_from(">H", b, o + 1)[0]
    pps = b[o + 3:o + 3 + ppslen]
    if o + 3 + ppslen != len(b):
        raise ValueError("avcC length")
    return {"version": version, "profile": profile, "compat": compat, "level": level,
            "lensize": lensize, "nsps": nsps, "sps": sps.hex() or "-", "npps": npps, "pps": pps.hex() or "-"}


def walk(data, start, end, path, out):
    o = start
    while o < end:
        if o + 8 > end:
            raise ValueError("short box head at %d" % o)
        size = u32(data, o)
        name = data[o + 4:o + 8]
        if size < 8 or o + size > end:
            raise ValueError("box %r at %d size %d runs past %d" % (name, o, size, end))
        p = path + [name.decode("latin-1")]
        out.append("box %s %d %d" % ("/".join(p), o, size))
        body = data[o + 8:o + size]
        if name in CONTAINERS:
            walk(data, o + 8, o + size, p, out)
        elif name == b"stsd":
            out.append("stsd count=%d" % u32(body, 4))
            walk(data, o + 16, o + size, p, out)
        elif name == b"avc1":
            out.append("avc1 width=%d height=%d" % struct.unpack_from(">HH", body, 24))
            walk(data, o + 8 + 78, o + size, p, out)
        elif name == b"avcC":
            out.append("avcC " + " ".join("%s=%s" % kv for kv in avcc(body).items()))
        elif name == b"dref":
            walk(data, o + 16, o + size, p, out)
        else:
            f = fields(name, body)
            if f is not None:
                out.append(name.decode("latin-1") + " " + " ".join("%s=%s" % kv for kv in f.items()))
        o += size


def main():
    data = open(sys.argv[1], "rb").read()
    out = []
    try:
        walk(data, 0, len(data), [], out)
    except (ValueError, struct.error, IndexError) as e:
        print("error", e)
        return 1
    print("\n".join(out))
    return 0


sys.exit(main())

#!/usr/bin/env python3
"""Wraps raw H.264 access units and A-law audio units in "DHAV" frames.

Frame: "DHAV", type (0xFD key picture, 0xFC other picture, 0xF0 audio), 3 zero bytes,
sequence number (pictures and audio frames counted apart), total length L, packed date, 16-bit milliseconds, extension length E and
the check byte (8-bit sum of bytes 0-22); E extension bytes; the payload; "dhav" and L.

usage: write_dhav.py VIDEO.h264 AUDIO.alaw OUT.dav [--junk]
With --junk, frames the parser must skip are put between the media frames: heads with a
wrong check byte followed by stray bytes, and key pictures of an unknown encoding code.
"""
import random
import sys

import srcunits
from srcunits import le16, le32


def frame(ftype, seq, ext, payload, date, ms):
    total = 24 + len(ext) + len(payload) + 8
    head = bytearray(b'DHAV' + bytes([ftype, 0, 0, 0]) + le32(seq) + le32(total) + le32(date) +
                     le16(ms & 0xFFFF) + bytes([len(ext), 0]))
    head[23] = sum(head[:23]) & 0xFF
    return bytes(head) + ext + payload + b'dhav' + le32(total)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    junk = '--junk' in sys.argv
    video = srcunits.load(args[0], 'h264')
    audio = srcunits.load(args[1], 'alaw', ['-ar', '8000', '-ac', '1'], keys=False)
    rnd = random.Random(19)
    date = srcunits.packed_date(2024, 5, 6, 7, 8, 9)
    out = bytearray()
    seq = 1
    aseq = 1
    for n, (kind, i) in enumerate(srcunits.interleave(video, audio)):
        if junk and n % 7 == 3:
            bad = bytearray(frame(0xFC, seq, b'', bytes(40), date, 0)[:24])
            bad[23] ^= 0x5A
            stray = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 60)))
            out += bad + stray.replace(b'DHAV', b'dhav')
        if junk and n % 11 == 5:
            ext = bytes([0x80, 0, 352 // 8, 288 // 8, 0x81, 0, 9, 25])
            out += frame(0xFD, seq, ext, bytes(rnd.randrange(256) for _ in range(300)), date, 0)
            seq += 1
        if kind == 'video':
            u = video[i]
            if u.key:
                ext = bytes([0x80, 0, 352 // 8, 288 // 8, 0x81, 0, 2, 25])
                out += frame(0xFD, seq, ext, u.data, date, i * 40)
            else:
                out += frame(0xFC, seq, b'', u.data, date, i * 40)
            seq += 1
        else:
            out += frame(0xF0, aseq, bytes([0x83, 1, 14, 2]), audio[i].data, date, i * 40)
            aseq += 1
    open(args[2], 'wb').write(out)


if __name__ == '__main__':
    main()

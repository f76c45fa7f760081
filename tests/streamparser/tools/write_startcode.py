#!/usr/bin/env python3
"""Wraps ffmpeg's access units in start-code units 00 00 01 Fx.

usage: write_startcode.py KIND VIDEO AUDIO.alaw OUT [--junk] [--chunks-per-second=N]
  new  VIDEO is raw H.264: key pictures as FD units (12-byte head: flags, rate, width/8,
       height/8, packed date, 24-bit length, sequence byte), other pictures as FC units
       (24-bit length, sequence byte), audio as F0 units (type 14, rate code 2, 16-bit
       length). With --junk, information units F1 (4- and 12-byte heads) stand between them.
  sh   VIDEO is a raw MPEG-4 stream, cut into 1024-byte F2 chunks (12-byte head: rate in the
       high 5 bits of byte 1, packed size in bytes 2-3, UTC seconds, chunk sequence number
       from 1); audio as F0 units with a 12-byte head. The last chunk is padded with zeros.
       The UTC seconds step every N chunks (default 8; a 4 Mbit/s camera sends about 488).
  raw  VIDEO is a raw MPEG-4 stream left as it is; an F0 audio unit (8-byte head) after every
       second picture; with --junk also F1 information units.
"""
import random
import sys

import srcunits
from srcunits import le16, le24, le32

WIDTH, HEIGHT, RATE = 352, 288, 25


def f0(payload, head_len):
    head = bytes([14, 2]) + le16(len(payload))
    return b'\x00\x00\x01\xf0' + head + bytes(head_len - len(head)) + payload


def f1(rnd, long_head):
    if long_head:
        body = bytes(rnd.randrange(1, 256) for _ in range(rnd.randrange(0, 40)))
        return b'\x00\x00\x01\xf1' + bytes([8, 0, 0, 0, 0, 0, 0, 0]) + le32(len(body)) + body
    return b'\x00\x00\x01\xf1' + bytes([2, 1, 0x11, 0x11]) + bytes([5, 6, 7, 8])


def write_new(video, audio, junk):
    rnd = random.Random(19)
    date = srcunits.packed_date(2024, 5, 6, 7, 8, 9)
    out = bytearray()
    seq = 0
    for n, (kind, i) in enumerate(srcunits.interleave(video, audio)):
        if junk and n % 5 == 2:
            out += f1(rnd, n % 2 == 0)
        if kind == 'audio':
            out += f0(audio[i].data, 4)
            continue
        u = video[i]
        seq = (seq + 1) & 0xFF
        if u.key:
            head = bytes([0x21, RATE, WIDTH // 8, HEIGHT // 8]) + le32(date) + le24(len(u.data)) + bytes([seq])
            out += b'\x00\x00\x01\xfd' + head + u.data
        else:
            out += b'\x00\x00\x01\xfc' + le24(len(u.data)) + bytes([seq]) + u.data
    return out


def write_sh(video, audio, per_second=8):
    stream = b''.join(u.data for u in video)
    w16, h16 = WIDTH // 16, HEIGHT // 16
    b2 = ((w16 & 0x1F) << 3)
    b3 = (h16 << 1) | ((w16 >> 5) & 1)
    out = bytearray()
    ai = 0
    chunks = (len(stream) + 1023) // 1024
    for k in range(chunks):
        piece = stream[k * 1024:(k + 1) * 1024]
        piece += bytes(1024 - len(piece))
        head = bytes([0, RATE << 3, b2, b3]) + le32(1700000000 + k // per_second) + le32(k + 1)
        out += b'\x00\x00\x01\xf2' + head + piece
        if k % 3 == 2 and ai < len(audio):
            out += f0(audio[ai].data, 12)
            ai += 1
    return out


def write_raw(video, audio, junk):
    rnd = random.Random(19)
    out = bytearray()
    for n, (kind, i) in enumerate(srcunits.interleave(video, audio)):
        if kind == 'video':
            out += video[i].data
        else:
            out += f0(audio[i].data, 4)
            if junk:
                out += f1(rnd, False)
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    junk = '--junk' in sys.argv
    per_second = 8
    for a in sys.argv[1:]:
        if a.startswith('--chunks-per-second='):
            per_second = max(1, int(a.split('=', 1)[1]))
    kind = args[0]
    audio = srcunits.load(args[2], 'alaw', ['-ar', '8000', '-ac', '1'], keys=False)
    for u in audio:
        # Audio bytes must not look like a unit code of the stream around them.
        if b'\x00\x00\x01' in u.data or b'01wb' in u.data:
            raise SystemExit('audio unit holds a start code')
    if kind == 'new':
        out = write_new(srcunits.load(args[1], 'h264'), audio, junk)
    elif kind == 'sh':
        out = write_sh(srcunits.load(args[1], 'm4v'), audio, per_second)
    elif kind == 'raw':
        out = write_raw(srcunits.load(args[1], 'm4v'), audio, junk)
    else:
        raise SystemExit('unknown kind ' + kind)
    open(args[3], 'wb').write(out)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Re-packs ffmpeg's access units into an MPEG-2 program stream, one PES packet per unit.

usage: write_ps.py KIND VIDEO AUDIO.alaw OUT [--rescode N] [--rate N]
  KIND h264  VIDEO is raw H.264 (PSM stream type 0x1B)
       m4v   VIDEO is raw MPEG-4 Part 2 (PSM stream type 0x10)

Every unit gets a pack of its own (00 00 01 BA, 14 bytes, no stuffing). A key picture's pack
also holds a system header (00 00 01 BB, two streams) and a program stream map (00 00 01 BC)
whose video entry carries one private descriptor placing the resolution code (--rescode,
default 3: 352 x 288) at byte 80 of the pack and the frame rate (--rate, default 25) at byte 81.
Pictures go in PES packets 00 00 01 E0 with a PTS, audio units in 00 00 01 C0.

An MPEG-4 picture too long for one packet is sent in pieces: a first packet in its pack with
PES length 0xFFFC, then bare packets 00 00 01 E0 (PTS and DTS, so that byte 10 after the start
code is the first DTS byte) of 65522, 65512 or 65510 payload bytes, and a last one of another
length. H.264 pictures must fit one packet.
"""
import sys

import srcunits

MIDDLE_PIECES = (65522, 65512, 65510)
FIRST_PIECE_N = 0xFFFC


def ts_bytes(prefix, t):
    return bytes([(prefix << 4) | (((t >> 30) & 7) << 1) | 1,
                  (t >> 22) & 0xFF, (((t >> 15) & 0x7F) << 1) | 1,
                  (t >> 7) & 0xFF, ((t & 0x7F) << 1) | 1])


def pack_header(scr):
    mux_rate = 25200  # units of 50 bytes/s
    return (b'\x00\x00\x01\xba' +
            bytes([0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3),
                   (scr >> 20) & 0xFF,
                   (((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3),
                   (scr >> 5) & 0xFF,
                   ((scr & 0x1F) << 3) | 4,
                   1,
                   (mux_rate >> 14) & 0xFF, (mux_rate >> 6) & 0xFF, ((mux_rate & 0x3F) << 2) | 3,
                   0xF8]))


def system_header():
    rate_bound = 25200
    body = bytes([0x80 | (rate_bound >> 15), (rate_bound >> 7) & 0xFF, ((rate_bound & 0x7F) << 1) | 1,
                  0x04, 0xE1, 0x7F,
                  0xE0, 0xE0, 0xE8,   # video: buffer scale 1, 232 x 1024 bytes
                  0xC0, 0xC0, 0x20])  # audio: buffer scale 0, 32 x 128 bytes
    return b'\x00\x00\x01\xbb' + len(body).to_bytes(2, 'big') + body


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def stream_map(video_type, rescode, rate):
    # The descriptor's data begin at byte 50 of the pack: bytes 80 and 81 are its 31st and 32nd.
    desc_data = bytearray(32)
    desc_data[30] = rescode
    desc_data[31] = rate
    descriptor = bytes([0x80, len(desc_data)]) + desc_data
    es_map = (bytes([video_type, 0xE0]) + len(descriptor).to_bytes(2, 'big') + descriptor +
              bytes([0x90, 0xC0, 0, 0]))
    body = bytes([0x80, 0x01, 0, 0]) + len(es_map).to_bytes(2, 'big') + es_map
    psm = b'\x00\x00\x01\xbc' + (len(body) + 4).to_bytes(2, 'big') + body
    return psm + crc32_mpeg(psm).to_bytes(4, 'big')


def pes(stream_id, payload, pts, dts=None):
    if dts is None:
        head = bytes([0x80, 0x80, 5]) + ts_bytes(2, pts)
    else:
        head = bytes([0x80, 0xC0, 10]) + ts_bytes(3, pts) + ts_bytes(1, dts)
    n = len(head) + len(payload)
    if n > 0xFFFF:
        raise SystemExit('PES packet too long')
    return b'\x00\x00\x01' + bytes([stream_id]) + n.to_bytes(2, 'big') + head + payload


def pieces(data):
    """Payload sizes of a picture sent in pieces: first, middle ones, last."""
    first = FIRST_PIECE_N - 8
    rest = len(data) - first
    if rest <= 0:
        raise SystemExit('picture of exactly one first piece')
    sizes = [first]
    while True:
        if 0 < rest <= 65522 and rest not in MIDDLE_PIECES:
            sizes.append(rest)
            return sizes
        for m in MIDDLE_PIECES:
            left = rest - m
            if left > 0 and left not in MIDDLE_PIECES:
                sizes.append(m)
                rest = left
                break


def main():
    args, opts = [], {}
    argv = sys.argv[1:]
    while argv:
        a = argv.pop(0)
        if a.startswith('--'):
            opts[a] = argv.pop(0)
        else:
            args.append(a)
    rescode = int(opts.get('--rescode', 3))
    rate = int(opts.get('--rate', 25))
    kind, video_path, audio_path, out_path = args[:4]
    video = srcunits.load(video_path, kind)
    video_type = 0x1B if kind == 'h264' else 0x10
    audio = srcunits.load(audio_path, 'alaw', ['-ar', '8000', '-ac', '1'], keys=False)
    for u in audio:
        if b'\x00\x00\x01' in u.data:
            raise SystemExit('audio unit holds a start code')
    out = bytearray()
    for kind_, i in srcunits.interleave(video, audio):
        pts = 90000 + i * 3600
        scr = pts - 9000
        if kind_ == 'audio':
            out += pack_header(scr) + pes(0xC0, audio[i].data, pts)
            continue
        u = video[i]
        out += pack_header(scr)
        if u.key:
            out += system_header() + stream_map(video_type, rescode, rate)
        if len(u.data) + 8 < FIRST_PIECE_N:
            out += pes(0xE0, u.data, pts)
            continue
        if kind == 'h264':
            raise SystemExit('H.264 picture %d does not fit one PES packet' % i)
        sizes = pieces(u.data)
        at = 0
        for k, size in enumerate(sizes):
            part = u.data[at:at + size]
            at += size
            out += pes(0xE0, part, pts, dts=None if k == 0 else pts)
    open(out_path, 'wb').write(out)


if __name__ == '__main__':
    main()

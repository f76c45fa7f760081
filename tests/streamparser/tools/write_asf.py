#!/usr/bin/env python3
"""Wraps a start-code stream in ASF data packets behind an ASF header made by ffmpeg.

usage: write_asf.py HEADER.asf VIDEO.h264 AUDIO.alaw OUT

HEADER.asf is any file of ffmpeg's asf muxer with a video stream and an audio stream and equal
minimum and maximum packet sizes P; its header object and data object head are kept (sizes and
packet counts rewritten), its data packets and index are replaced.

The video stream's media objects are start-code units around the H.264 access units (key
pictures 00 00 01 FD with a 12-byte head, others 00 00 01 FC with a 4-byte head); the audio
stream's media objects are the 320-byte A-law units, each placed between two video objects.
Data packets have no error correction data, no packet length and no sequence (length type
flags 0x10, or 0x11 with several payloads; property flags 0x5D; 16-bit padding length), then
send time (32-bit) and duration (16-bit). A payload head is stream number (bit 7 set for a key
picture), media object number, 32-bit offset into the object, replicated data length 8 and the
replicated data (object size, presentation time); in a packet of several payloads (payload
flags 0x80 | count) a 16-bit payload length follows. A video object larger than a packet is
cut into fragments of single-payload packets; shorter rests, and audio, go either alone in a
padded single-payload packet or together into packets of several payloads.
"""
import random
import struct
import sys

import srcunits
from srcunits import le16, le24, le32

HEADER_GUID = bytes.fromhex('3026b2758e66cf11a6d900aa0062ce6c')
DATA_GUID = bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c')
FILE_PROPS_GUID = bytes.fromhex('a1dcab8c47a9cf118ee400c00c205365')
STREAM_PROPS_GUID = bytes.fromhex('9107dcb7b7a9cf118ee600c00c205365')
VIDEO_GUID = bytes.fromhex('c0ef19bc4d5bcf11a8fd00805f5c442b')
AUDIO_GUID = bytes.fromhex('409e69f84d5bcf11a8fd00805f5c442b')
MAX_PAYLOADS = 31


class Obj:
    def __init__(self, stream, number, data, ms, key):
        self.stream, self.number, self.data, self.ms, self.key = stream, number, data, ms, key


def read_header(path):
    d = open(path, 'rb').read()
    if d[:16] != HEADER_GUID:
        raise SystemExit('no ASF header object')
    hsize = struct.unpack('<Q', d[16:24])[0]
    streams = {}
    fprops = None
    at = 30
    while at < hsize:
        guid, size = d[at:at + 16], struct.unpack('<Q', d[at + 16:at + 24])[0]
        if guid == FILE_PROPS_GUID:
            fprops = at
        elif guid == STREAM_PROPS_GUID:
            streams[d[at + 24:at + 40]] = d[at + 72] & 0x7F
        at += size
    if fprops is None or d[hsize:hsize + 16] != DATA_GUID:
        raise SystemExit('ASF header without file properties or data object')
    pmin, pmax = struct.unpack('<II', d[fprops + 92:fprops + 100])
    if pmin != pmax:
        raise SystemExit('ASF packets of varying size')
    return bytearray(d[:hsize + 50]), hsize, fprops, pmin, streams[VIDEO_GUID], streams[AUDIO_GUID]


def payload_head(obj, offset):
    return (bytes([obj.stream | (0x80 if obj.key else 0), obj.number & 0xFF]) + le32(offset) +
            bytes([8]) + le32(len(obj.data)) + le32(obj.ms))


def packet(size, payloads, send_ms, several):
    """payloads: (obj, offset, fragment) in order."""
    if several:
        body = bytes([0x80 | len(payloads)])
        for obj, offset, frag in payloads:
            body += payload_head(obj, offset) + le16(len(frag)) + frag
    else:
        obj, offset, frag = payloads[0]
        body = payload_head(obj, offset) + frag
    padding = size - 10 - len(body)
    if padding < 0:
        raise SystemExit('packet overfull')
    return (bytes([0x11 if several else 0x10, 0x5D]) + le16(padding) + le32(send_ms) + le16(40) +
            body + bytes(padding))


def main():
    header, hsize, fprops, size, vno, ano = read_header(sys.argv[1])
    video = srcunits.load(sys.argv[2], 'h264')
    audio = srcunits.load(sys.argv[3], 'alaw', ['-ar', '8000', '-ac', '1'], keys=False)
    date = srcunits.packed_date(2024, 5, 6, 7, 8, 9)
    objs = []
    seq = 0
    for n, (kind, i) in enumerate(srcunits.interleave(video, audio)):
        if kind == 'audio':
            objs.append(Obj(ano, i, audio[i].data, 3100 + i * 40, False))
            continue
        u = video[i]
        seq = (seq + 1) & 0xFF
        if u.key:
            unit = (b'\x00\x00\x01\xfd' + bytes([0x21, 25, 352 // 8, 288 // 8]) + le32(date) +
                    le24(len(u.data)) + bytes([seq]) + u.data)
        else:
            unit = b'\x00\x00\x01\xfc' + le24(len(u.data)) + bytes([seq]) + u.data
        objs.append(Obj(vno, i, unit, 3100 + i * 40, u.key))
    rnd = random.Random(20)
    single = size - 25
    packets = []
    k, off = 0, 0
    while k < len(objs):
        obj = objs[k]
        rest = len(obj.data) - off
        if rest >= single or rnd.random() < 0.3:
            frag = obj.data[off:off + single]
            packets.append(packet(size, [(obj, off, frag)], obj.ms, False))
            off += len(frag)
            if off == len(obj.data):
                k, off = k + 1, 0
            continue
        room = size - 11
        payloads = []
        while k < len(objs) and len(payloads) < MAX_PAYLOADS:
            obj = objs[k]
            rest = len(obj.data) - off
            take = min(rest, room - 17)
            if take <= 0 or (obj.stream == ano and take < rest):
                break
            payloads.append((obj, off, obj.data[off:off + take]))
            room -= 17 + take
            off += take
            if off == len(obj.data):
                k, off = k + 1, 0
        packets.append(packet(size, payloads, payloads[0][0].ms, True))
    data = b''.join(packets)
    struct.pack_into('<Q', header, hsize + 16, 50 + len(data))
    struct.pack_into('<Q', header, hsize + 40, len(packets))
    struct.pack_into('<Q', header, fprops + 40, len(header) + len(data))
    struct.pack_into('<Q', header, fprops + 56, len(packets))
    open(sys.argv[4], 'wb').write(bytes(header) + data)


if __name__ == '__main__':
    main()

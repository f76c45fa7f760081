"""Access units of a raw media file as ffmpeg cuts them.

The units are the packets that `ffmpeg -c copy -f framemd5` lists, with the key flags that
ffprobe reports. For raw streams the packets lie back to back in the file; every unit's bytes
are checked against ffmpeg's MD5 before they are used.
"""
import hashlib
import struct
import subprocess


class Unit:
    def __init__(self, data, key, md5):
        self.data = data
        self.key = key
        self.md5 = md5


def _run(args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def load(path, fmt, in_args=(), keys=True):
    """Units of `path` read with demuxer `fmt` (extra input options in `in_args`); with
    `keys` the key flags come from ffprobe, else every unit counts as a key unit."""
    data = open(path, 'rb').read()
    md5_out = _run(['ffmpeg', '-v', 'error', '-f', fmt, *in_args, '-i', path,
                    '-c', 'copy', '-f', 'framemd5', '-'])
    rows = [l.split(',') for l in md5_out.splitlines() if l and not l.startswith('#')]
    if keys:
        flag_out = _run(['ffprobe', '-v', 'error', '-f', fmt, *in_args, '-show_packets',
                         '-show_entries', 'packet=flags', '-of', 'csv=p=0', path])
        flags = [l.strip() for l in flag_out.splitlines() if l.strip()]
    else:
        flags = ['K'] * len(rows)
    if len(flags) != len(rows):
        raise SystemExit('%s: ffprobe lists %d packets, ffmpeg %d' % (path, len(flags), len(rows)))
    units = []
    pos = 0
    for row, flag in zip(rows, flags):
        size = int(row[4])
        md5 = row[5].strip()
        piece = data[pos:pos + size]
        if len(piece) != size or hashlib.md5(piece).hexdigest() != md5:
            raise SystemExit('%s: packet at %d is not the file bytes' % (path, pos))
        units.append(Unit(piece, flag.startswith('K'), md5))
        pos += size
    if pos != len(data):
        raise SystemExit('%s: packets cover %d of %d bytes' % (path, pos, len(data)))
    return units


def interleave(video, audio):
    """Video and audio units in one order: one audio unit after every second picture."""
    order = []
    ai = 0
    for vi in range(len(video)):
        order.append(('video', vi))
        if vi % 2 == 1 and ai < len(audio):
            order.append(('audio', ai))
            ai += 1
    while ai < len(audio):
        order.append(('audio', ai))
        ai += 1
    return order


def packed_date(year, month, day, hour, minute, second):
    return ((year - 2000) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second


def le16(v):
    return struct.pack('<H', v)


def le24(v):
    return struct.pack('<I', v)[:3]


def le32(v):
    return struct.pack('<I', v)

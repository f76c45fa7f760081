"""What the simulated devices share: H.264 and HEVC files cut into access units as ffmpeg's
parsers cut a raw stream, report lines on stdout, and sends in random TCP pieces."""

import sys


def nal_units(data, hevc=False):
    """(unit start, payload start) of every NAL unit. A zero byte before 00 00 01 opens the
    unit in H.264 streams and closes the previous one in HEVC streams."""
    out = []
    i = 0
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            return out
        start = j - 1 if j > 0 and data[j - 1] == 0 and not hevc else j
        out.append((start, j + 3))
        i = j + 3


def access_units(data, hevc=False):
    """(bytes, key) per access unit: SEI, parameter sets and delimiters open a new unit, as
    does the first slice of a picture; the first unit starts at the file's first byte."""
    starts = []  # [start, key]
    has_vcl = False
    for start, hdr in nal_units(data, hevc):
        if hdr >= len(data):
            continue
        if hevc:
            t = (data[hdr] >> 1) & 0x3F
            vcl = t < 32
            first = vcl and hdr + 2 < len(data) and (data[hdr + 2] & 0x80) != 0
            opener = t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55
            key = 16 <= t <= 23
        else:
            t = data[hdr] & 0x1F
            vcl = 1 <= t <= 5
            first = vcl and hdr + 1 < len(data) and (data[hdr + 1] & 0x80) != 0
            opener = t in (6, 7, 8, 9) or 14 <= t <= 18
            key = t == 5
        if not starts or (has_vcl and (first or opener)):
            starts.append([0 if not starts else start, False])
            has_vcl = False
        if vcl:
            has_vcl = True
            starts[-1][1] = starts[-1][1] or key
    out = []
    for k, (start, key) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else len(data)
        out.append((data[start:end], key))
    return out


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def send_split(sock, data, rng, most=700):
    """Sends data in pieces of 1 to most bytes: the module must join whatever TCP hands it."""
    i = 0
    while i < len(data):
        n = rng.randint(1, most)
        sock.sendall(data[i:i + n])
        i += n


def load_media(video_path, alaw_path):
    """The access units of an H.264 file and the bytes of an A-law file."""
    with open(video_path, "rb") as f:
        units = access_units(f.read())
    with open(alaw_path, "rb") as f:
        alaw = f.read()
    return units, alaw


def serve_tcp(handle):
    """Listens on a free loopback port, says "PORT <n>", then runs handle(sock) on a thread of
    its own for every connection, for ever."""
    import socket
    import threading
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    say("PORT %d" % srv.getsockname()[1])
    while True:
        sock, _ = srv.accept()
        threading.Thread(target=handle, args=(sock,), daemon=True).start()

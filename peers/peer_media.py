"""What the simulated devices share: H.264 and HEVC files cut into access units as ffmpeg's
parsers cut a raw stream, report lines on stdout, sends in random TCP pieces, the
connection that streams a file, and the A-law coding devices expect of talk audio."""

import random
import socket
import struct
import sys
import threading
import time

SEG_END = (0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF)


def alaw_code(x):
    """One 16-bit sample as A-law the way devices code talk: a negative sample's magnitude is
    -x - 8 (0 at the least); the segment is the first whose end is at least the magnitude."""
    if x >= 0:
        mask, mag = 0xD5, x
    else:
        mask, mag = 0x55, max(-x - 8, 0)
    seg = next((i for i, end in enumerate(SEG_END) if mag <= end), 8)
    if seg == 8:
        return 0x7F ^ mask
    quant = (mag >> 4 if seg < 2 else mag >> (seg + 3)) & 0xF
    return ((seg << 4) | quant) ^ mask


def lin2alaw(pcm):
    """16-bit little-endian samples to their A-law codes (alaw_code)."""
    return bytes(alaw_code(x) for (x,) in struct.iter_unpack("<h", pcm[:len(pcm) // 2 * 2]))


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


def recv_exact(sock, n):
    """Exactly n bytes from the socket, or None when the connection ends first."""
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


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
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    say("PORT %d" % srv.getsockname()[1])
    while True:
        sock, _ = srv.accept()
        threading.Thread(target=handle, args=(sock,), daemon=True).start()


class Audio:
    """The A-law file handed out in chunks of one size while whole chunks are left."""

    def __init__(self, alaw):
        self.alaw = alaw
        self.pos = 0

    def take(self, size):
        if self.pos + size > len(self.alaw):
            return None
        chunk = self.alaw[self.pos:self.pos + size]
        self.pos += size
        return chunk


class MediaConn:
    """One client connection of a simulated device that streams the video file: sends in
    random pieces (seeded by --seed) under a lock, a read loop handing each whole packet to
    handle(), and a stream thread sending the access units one frame every 2 ms. When the
    connection ends the stream stops and the closed line is said."""

    # The largest piece a send writes at once.
    MOST = 700

    def __init__(self, sock, args, units, alaw):
        self.sock = sock
        self.args = args
        self.units = units
        self.alaw = alaw
        self.lock = threading.Lock()
        self.streaming = False
        self.rng = random.Random(args.seed)

    def send(self, data):
        with self.lock:
            send_split(self.sock, data, self.rng, self.MOST)

    def packet_size(self, buf):
        """The size of the packet buf starts with, None while its head is incomplete, or a
        negative number to end the connection."""
        raise NotImplementedError

    def handle(self, pkt):
        raise NotImplementedError

    def greet(self):
        """What the device sends first on a new connection."""

    def closed_line(self):
        return "CLOSED"

    def run(self):
        buf = b""
        try:
            self.greet()
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                while True:
                    n = self.packet_size(buf)
                    if n is None:
                        break
                    if n < 0:
                        return
                    if len(buf) < n:
                        break
                    pkt, buf = buf[:n], buf[n:]
                    self.handle(pkt)
        except OSError:
            pass
        finally:
            self.streaming = False
            say(self.closed_line())
            self.sock.close()

    def start_stream(self):
        if not self.streaming:
            self.streaming = True
            threading.Thread(target=self.stream, daemon=True).start()

    def stream_start(self):
        """What goes out before the first frame."""

    def send_frame(self, n, unit, key, audio):
        """Frame n (a key frame or not) and the audio that goes with it (audio.take())."""
        raise NotImplementedError

    def stream_end_line(self):
        return "STREAM_END"

    def stream(self):
        # Devices without --close-after stream to the end.
        close_after = getattr(self.args, "close_after", None)
        audio = Audio(self.alaw)
        try:
            self.stream_start()
            for n, (unit, key) in enumerate(self.units):
                if not self.streaming:
                    return
                if close_after is not None and n >= close_after:
                    self.sock.shutdown(socket.SHUT_RDWR)
                    return
                self.send_frame(n, unit, key, audio)
                time.sleep(0.002)
            say(self.stream_end_line())
        except OSError:
            pass

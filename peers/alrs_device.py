#!/usr/bin/env python3
"""A simulated ALRS device: 16-byte command packets on an order connection (login, heartbeat,
PTZ) and a media connection per playing camera (play request, then frames cut into numbered
packets that open with an "RSFm" frame head).

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets:
"LOGIN MATCH" or "LOGIN MISMATCH <hex>" (the login packet against the one struct builds from
--user and --password), "HEARTBEAT", "PTZ code=<c> stop=<s> action=<a> ch=<ch> head=<ok|bad>",
"PLAY ch=<ch> stream=<s> login=<id>", "STREAM_END", "CLOSED <order|media>".

On a play request it answers type 71 and sends the H.264 file's access units as frames ('I'
or 'P' by their slices), each followed by an 'A' frame of 320 A-law bytes while the file
lasts; frames are cut into packets of random payload size and written in pieces of random
size.

Fault switches: --refuse-login N (answer the login with result N), --short-login (an
acceptance of 100 bytes, without the login id), --silent (never answer the login),
--refuse-play N (answer the play request with N, then stream all the same), --close-after N
(close the media connection after N frames), --junk-before N (junk bytes before frame N),
--skip-index N (leave out the second packet of frame N).
"""
import argparse
import struct

from peer_media import MediaConn, load_media, say, serve_tcp

HEAD = 16
LOGIN_ID = 0x1234ABCD


def command(msg_type, body=b"", result=0, ptz=0):
    return struct.pack("<HHHHII", 0, result, msg_type, ptz, len(body), 0) + body


def frame_head(kind, width, height, rate, bits, sample_rate, channels):
    head = b"RSFm" + kind + b"\0" * 27
    if kind == b"A":
        head += struct.pack("<IBB", sample_rate, channels, bits) + b"\0\0"
    else:
        head += struct.pack("<HHBB", width, height, rate, 0) + b"\0\0"
    assert len(head) == 40
    return head


class Conn(MediaConn):
    def __init__(self, sock, args, units, alaw):
        super().__init__(sock, args, units, alaw)
        self.kind = None

    def frame(self, head, data, skip=False):
        """One frame as media packets: the head and data cut into random payloads."""
        payload = head + data
        pieces = []
        i = 0
        while i < len(payload):
            # The first payload holds the whole 40-byte frame head.
            m = self.rng.randint(40, 1400) if i == 0 else self.rng.randint(1, 1400)
            pieces.append(payload[i:i + m])
            i += m
        out = b""
        for idx, p in enumerate(pieces):
            if skip and idx == 1:
                continue
            out += struct.pack("<HHIHH", 0, len(pieces), 0, idx, len(p)) + p
        self.send(out)

    def send_frame(self, n, unit, key, audio):
        a = self.args
        if a.junk_before == n:
            self.send(b"\x07" * 31)
        skip = a.skip_index is not None and n == a.skip_index
        self.frame(frame_head(b"I" if key else b"P", a.width, a.height, 25, 0, 0, 0), unit, skip)
        chunk = audio.take(320)
        if chunk is not None:
            self.frame(frame_head(b"A", 0, 0, 0, 8, 8000, 1), chunk)

    def packet_size(self, buf):
        return HEAD + struct.unpack_from("<I", buf, 8)[0] if len(buf) >= HEAD else None

    def closed_line(self):
        return "CLOSED %s" % (self.kind or "none")

    def handle(self, pkt):
        a = self.args
        zero, result, msg_type, ptz, n, zero2 = struct.unpack_from("<HHHHII", pkt, 0)
        body = pkt[HEAD:]
        if msg_type == 31:
            self.kind = "order"
            want = command(31, struct.pack("<36s36sIB3s", a.user.encode(), a.password.encode(), 0, 0, b""))
            say("LOGIN MATCH" if pkt == want else "LOGIN MISMATCH %s" % pkt.hex())
            if a.silent:
                return
            if a.refuse_login:
                self.send(command(31, b"\0" * 164, result=a.refuse_login))
            elif a.short_login:
                self.send(command(31, b"\0" * 84))
            else:
                self.send(command(31, b"\0" * 160 + struct.pack("<I", LOGIN_ID)))
        elif msg_type == 32:
            say("HEARTBEAT")
            self.send(command(32))
        elif msg_type == 101:
            ch, stop, action = struct.unpack_from("<III", body, 0) if len(body) >= 12 else (-1, -1, -1)
            ok = zero == 0 and result == 0 and n == 12 and zero2 == 0
            say("PTZ code=%d stop=%d action=%d ch=%d head=%s" % (ptz, stop, action, ch, "ok" if ok else "bad"))
        elif msg_type == 71:
            self.kind = "media"
            ch, stream, login = struct.unpack_from("<IB3xI", body, 0) if len(body) >= 12 else (-1, -1, -1)
            say("PLAY ch=%d stream=%d login=%d" % (ch, stream, login))
            self.send(command(71, b"", result=a.refuse_play))
            self.start_stream()
        else:
            say("TYPE %d" % msg_type)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--alaw", required=True)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--width", type=int, default=320)
    p.add_argument("--height", type=int, default=240)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--refuse-login", type=int, default=0)
    p.add_argument("--short-login", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--refuse-play", type=int, default=0)
    p.add_argument("--close-after", type=int, default=None)
    p.add_argument("--junk-before", type=int, default=None)
    p.add_argument("--skip-index", type=int, default=None)
    args = p.parse_args()
    units, alaw = load_media(args.video, args.alaw)
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

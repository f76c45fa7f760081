#!/usr/bin/env python3
"""A simulated GZQH device: "MO_O"/"MO_V" packets over TCP, no login.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets
("VIDEO_START", "AUDIO_START", "VIDEO_END", "AUDIO_END", "CONTROL <code> <arg>",
"KEEP_ALIVE", "CLOSED"). On a video start it answers opcode 5 and sends the H.264 file's
access units as "MO_V" 1 packets (each followed by a 160-byte "MO_V" 2 audio packet of the
A-law file while it lasts), written in pieces of random size.

Fault switches: --refuse N (answer video start with N and send nothing), --silent (never
answer), --close-after N (close after N frames), --junk (junk bytes before each key frame),
--short-audio (audio packets cut below their rate word).
"""
import argparse
import struct

from peer_media import MediaConn, load_media, say, serve_tcp

HEAD = 23


def packet(tag, opcode, body=b""):
    return tag + struct.pack("<H", opcode) + b"\0" * 9 + struct.pack("<I", len(body)) + b"\0" * 4 + body


class Device(MediaConn):
    def send_frame(self, n, unit, key, audio):
        if self.args.junk and key:
            self.send(b"\x07" * 31)
        self.send(packet(b"MO_V", 1, b"\0" * 13 + unit))
        chunk = audio.take(160)
        if chunk is not None:
            body = b"\0" * 17 + chunk + struct.pack("<H", 8000)
            if self.args.short_audio:
                body = body[:170]
            self.send(packet(b"MO_V", 2, body))

    def packet_size(self, buf):
        if len(buf) < HEAD:
            return None
        if buf[:4] not in (b"MO_O", b"MO_V"):
            say("BAD_TAG")
            return -1
        return HEAD + struct.unpack_from("<I", buf, 15)[0]

    def handle(self, pkt):
        op = struct.unpack_from("<H", pkt, 4)[0]
        body = pkt[HEAD:]
        if op == 4:
            say("VIDEO_START %s" % body.hex())
            if self.args.silent:
                return
            self.send(packet(b"MO_O", 5, struct.pack("<H", self.args.refuse) + b"\0\0"))
            if self.args.refuse == 0:
                self.start_stream()
        elif op == 8:
            say("AUDIO_START %s" % body.hex())
        elif op == 6:
            self.streaming = False
            say("VIDEO_END")
        elif op == 10:
            say("AUDIO_END")
        elif op == 250:
            say("CONTROL %d %d" % (body[0], body[1]) if len(body) >= 2 else "CONTROL short")
        elif op == 255:
            say("KEEP_ALIVE")
            self.send(packet(b"MO_O", 255))
        else:
            say("OP %d" % op)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--alaw", required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--refuse", type=int, default=0)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--close-after", type=int, default=None)
    p.add_argument("--junk", action="store_true")
    p.add_argument("--short-audio", action="store_true")
    args = p.parse_args()
    units, alaw = load_media(args.video, args.alaw)
    serve_tcp(lambda sock: Device(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A simulated BJHB device: packets with the 16-byte "SDVR" head (magic, session id at 4,
command at 8, body length at 10, status at 12, error code at 14), little-endian.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets:
"CHALLENGE <byte>" (the challenge it handed out), "LOGIN MATCH user=<name>" or
"LOGIN MISMATCH" (the login packet against the one built from --user, --password, the last
challenge and --salt with hashlib, every unwritten byte zero), "KEEPALIVE session=<ok|bad>",
"LOGOUT session=<ok|bad>", "MONITOR ch=<ch> stream=<s>", "STREAM_END",
"STREAM_INFO ch=<ch> session=<ok|bad>", "TALK session=<ok|bad>", "CMD <code>", "CLOSED", and
for each talk media packet "TALK_DATA n=<data bytes> total=<bytes so far> head=<ok|bad>
match=<yes|no|->" (head ok: 28 in bits 0-8 and the data length in bits 9-27 of the word at 4,
64 in the word at 8, bytes 12-27 zero; match: the bytes after the first packet, which is 160
zero bytes of silence, against the A-law devices expect (peer_media.lin2alaw) of the --talk-pcm
file's samples).

A monitor request (command 2) on a connection is answered with status 1, then the H.264 file's
access units go out as video packets of the kind --kind ("hbms", "msv2" with each unit padded
with zeros to a multiple of 4, "ff62" with 4 zero bytes between head and unit), each followed
by an audio packet of 64 A-law bytes of the --alaw file while it lasts (64: "HBMS" audio needs
bits 16-18 of its word at 4, which the payload length shares, to be 0), written in pieces of
random size.

A stream information request (command 44) is answered with the 46-byte reply: the channel
at 16, --main-fps at 30 and --sub-fps at 42, status --stream-info-status. A talk request
(command 27) is answered with status 1 (0 with --refuse-talk); talk media packets
(tag 0xFF620068, 28-byte head) may follow on that connection.

A challenge request (command 64) is answered with a 20-byte reply carrying a random challenge
byte at 16; a login (command 0 with its 56-byte body) with status 1 and session id --session
when the digest and user match, else status 0. A keep-alive gets a reply with session word 0;
with --flags "block:channel,..." (block 0 probe input, 1 video loss, 2 motion, 3 tampering,
4 device fault) it carries the 528-byte flag body with those flags set.

Switches: --refuse-challenge (status 0 to the challenge), --refuse-login, --silent (never
answer the login), --salt HEX (the 16-byte salt the module shares), --junk-before N (37 junk
bytes before the packet of video unit N), --huge-before N (an "MSV2" head declaring about 2 MiB,
and nothing behind it, before the packet of video unit N).
"""
import argparse
import hashlib
import random
import struct
import threading

from peer_media import lin2alaw, load_media, recv_exact, say, send_split, serve_tcp

MAGIC = 0x52564453
TALK_TAG = 0xFF620068
challenge_lock = threading.Lock()
last_challenge = [None]


def packet(cmd, body=b"", session=0, status=1, error=0):
    return struct.pack("<IIHHHH", MAGIC, session, cmd, len(body), status, error) + body


def media_packet(kind, payload, video, key):
    """One media packet of the kind; video frame type 1 for key units, else 0 (P)."""
    if kind == "ff62":
        if video:
            payload = bytes(4) + payload
        code = (1 if key else 2) if video else 0
        head = struct.pack("<IIII", 0xFF620068, 32 | (code << 16), 0, len(payload)) + bytes(16)
        return head + payload
    tag = 0x534D4248 if kind == "hbms" else 0x3256534D
    if kind == "msv2":
        payload += bytes(-len(payload) % 4)
        field = len(payload) // 4
    else:
        field = len(payload)
    word4 = 12 | (field << 9) | ((3 << 28) if video else 0)
    return struct.pack("<III", tag, word4, (1 if key else 0) if video else 0) + payload


class Conn:
    def __init__(self, sock, args, units=(), alaw=b""):
        self.sock = sock
        self.args = args
        self.units = units
        self.alaw = alaw
        self.rng = random.Random()
        self.talk = b""

    def run(self):
        try:
            while True:
                head = recv_exact(self.sock, 16)
                if head is None:
                    break
                magic, session, cmd, body_len, _, _ = struct.unpack("<IIHHHH", head)
                if magic == TALK_TAG:
                    rest = recv_exact(self.sock, 12)
                    if rest is None or not self.talk_packet(head + rest):
                        break
                    continue
                if magic != MAGIC:
                    say("BAD_MAGIC")
                    break
                body = recv_exact(self.sock, body_len) if body_len else b""
                if body is None:
                    break
                self.handle(head, session, cmd, body)
        except OSError:
            pass
        say("CLOSED")
        self.sock.close()

    def talk_packet(self, head):
        word4, word8 = struct.unpack_from("<II", head, 4)
        n = (word4 >> 9) & 0x7FFFF
        data = recv_exact(self.sock, n) if n else b""
        if data is None:
            return False
        ok = (word4 & 0x1FF) == 28 and (word8 & 0x1FF) == 64 and head[12:28] == bytes(16)
        first = not self.talk
        self.talk += data
        match = "-"
        if first:
            match = "yes" if data == bytes(160) else "no"
        elif self.args.talk_pcm:
            expect = bytes(160) + self.args.talk_alaw
            match = "yes" if self.talk == expect[:len(self.talk)] else "no"
        say("TALK_DATA n=%d total=%d head=%s match=%s" % (n, len(self.talk), "ok" if ok else "bad", match))
        return True

    def handle(self, head, session, cmd, body):
        a = self.args
        if cmd == 64:
            byte = self.rng.randrange(256)
            with challenge_lock:
                last_challenge[0] = byte
            say("CHALLENGE %d" % byte)
            self.sock.sendall(packet(64, bytes([byte, 0, 0, 0]), status=0 if a.refuse_challenge else 1))
        elif cmd == 0 and len(body) == 56:
            with challenge_lock:
                byte = last_challenge[0]
            expect = bytearray(72)
            user = a.user.encode()
            struct.pack_into("<IIHH", expect, 0, MAGIC, 0, 0, 56)
            expect[16:16 + len(user)] = user
            if byte is not None:
                md5 = hashlib.md5(bytes([byte]) + a.password.encode() + bytes.fromhex(a.salt)).digest()
                expect[48:64] = md5
            struct.pack_into("<II", expect, 64, len(user), 16)
            match = byte is not None and head + body == bytes(expect)
            say("LOGIN MATCH user=%s" % a.user if match else "LOGIN MISMATCH")
            if a.silent:
                return
            ok = match and not a.refuse_login
            self.sock.sendall(packet(0, session=a.session if ok else 0, status=1 if ok else 0))
        elif cmd == 0:
            say("LOGOUT session=%s" % ("ok" if session == a.session else "bad"))
        elif cmd == 255:
            say("KEEPALIVE session=%s" % ("ok" if session == a.session else "bad"))
            if a.flags:
                flags = bytearray(528)
                for block, channel in a.flags:
                    flags[block * 128 + channel] = 1
                self.sock.sendall(packet(255, bytes(flags)))
            else:
                self.sock.sendall(packet(255))
        elif cmd == 2 and len(body) >= 2:
            say("MONITOR ch=%d stream=%d" % (body[0], body[1]))
            self.sock.sendall(packet(2, session=session))
            stream = b""
            for n, (unit, key) in enumerate(self.units):
                if n == a.junk_before:
                    stream += b"\x55" * 37
                if n == a.huge_before:
                    stream += struct.pack("<III", 0x3256534D, 12 | (0x7FFFF << 9) | (3 << 28), 1)
                stream += media_packet(a.kind, unit, True, key)
                audio = self.alaw[n * 64:(n + 1) * 64]
                if len(audio) == 64:
                    stream += media_packet(a.kind, audio, False, False)
            send_split(self.sock, stream, self.rng)
            say("STREAM_END")
        elif cmd == 44 and len(body) >= 1:
            say("STREAM_INFO ch=%d session=%s" % (body[0], "ok" if session == a.session else "bad"))
            reply = bytearray(30)
            reply[0] = body[0]
            struct.pack_into("<i", reply, 14, a.main_fps)
            struct.pack_into("<i", reply, 26, a.sub_fps)
            self.sock.sendall(packet(44, bytes(reply), session=session, status=a.stream_info_status))
        elif cmd == 27:
            say("TALK session=%s" % ("ok" if session == a.session else "bad"))
            self.sock.sendall(packet(27, session=session, status=0 if a.refuse_talk else 1))
        else:
            say("CMD %d" % cmd)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--salt", required=True)
    p.add_argument("--session", type=int, default=0x5A17)
    p.add_argument("--flags", default="")
    p.add_argument("--video", default="")
    p.add_argument("--alaw", default="")
    p.add_argument("--kind", default="hbms", choices=["hbms", "msv2", "ff62"])
    p.add_argument("--refuse-challenge", action="store_true")
    p.add_argument("--refuse-login", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--junk-before", type=int, default=None)
    p.add_argument("--huge-before", type=int, default=None)
    p.add_argument("--main-fps", type=int, default=25)
    p.add_argument("--sub-fps", type=int, default=12)
    p.add_argument("--stream-info-status", type=int, default=1)
    p.add_argument("--refuse-talk", action="store_true")
    p.add_argument("--talk-pcm", default="")
    args = p.parse_args()
    args.talk_alaw = b""
    if args.talk_pcm:
        with open(args.talk_pcm, "rb") as f:
            args.talk_alaw = lin2alaw(f.read())
    args.flags = [tuple(int(v) for v in f.split(":")) for f in args.flags.split(",") if f]
    units, alaw = load_media(args.video, args.alaw) if args.video else ((), b"")
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A simulated SZQH device: one TCP connection per client, packets with the 24-byte "AAAA"
head (magic, length = total - 8, command, word 12, 10, body length), opened by the device's
64-byte "head" block.

Prints "PORT <n>" once it listens on 127.0.0.1, then one line per request it gets:
"LOGIN MATCH form=<144|162>" or "LOGIN MISMATCH <hex>" (the login packet against the one
struct builds from --user and --password for the device type, every unwritten byte zero),
"KEEPALIVE", "MONITOR ch=<ch> stream=<s>", "STOP_MONITOR ch=<ch> stream=<s>",
"PTZ ch=<ch> speed=<s> cmd=<c>", "STREAM_END sent=<bytes written on the connection so far>",
"TALK_BEGIN", "TALK SILENCE <ok|bad>", "TALK <MATCH|MISMATCH> form=<plain|dvr> n=<bytes>" (the
audio against the device's own coding of the --talk-pcm file: A-law for most device types (as
peer_media.lin2alaw codes it), python's audioop IMA ADPCM blocks of 00 01 52 00, the 4-byte coder state and 160 codes for types 104-113 and 300),
"TALK_STOP", "SEARCH ch=<ch> start=<t> end=<t> type=<devtype> sel=<2|3>", "PLAY ch=<ch> start=<t>
end=<t>", "PLAY_END sent=<bytes>", "STOP_PLAY", "PROFRAME pos=<n>", "CFG_ENTER",
"CFG_READ item=<item>", "CFG_WRITE item=<item> on=<channels switched on, comma-separated>"
(alarm items: the channels whose part of the item holds the switched-on pattern),
"CFG_WRITE item=278 <PWD_MATCH|PWD_MISMATCH>" (the password at body 128 against
--new-password, zeros behind it), "CFG_EXIT", "ALARMS sent", "CMD 0x<code>", "CLOSED".

On a monitor request it answers with a media packet of one no-media record, then sends an
audio format record (A-law, 8000 Hz, one channel, 8 bits) and the H.264 file's access units as
video records (codec word 32, frame type 1 for key units), each followed by a record of 320
A-law bytes (behind the 00 01 52 00 marker) while the file lasts. Bytes are written in pieces
of random size.

A record search answers with the entries of the record store (--records "type:ch:start:end,...")
on the searched channel that overlap the searched window and match its type. A play request
streams the H.264 file's units as video records stamped start + n / 25 s (position word n) with
A-law records between, from the requested start on. The configuration store holds one body per
item (alarm items long enough for 32 channels, the user information 200 bytes);
reads answer 0x40002 with the stored body, writes store the body and answer 0x40001. After each
CFG_EXIT and once after the login the device sends the alarm reports of --alarms.

Switches: --type N (device type in the "head" block), --bad-head (4 in its word at 16),
--silent (never answer the login), --refuse-login N (0x10002 with reason N),
--pack-over N (records longer than N bytes go as "PACK" pieces of at most N data bytes),
--halt-after N (the packet of video unit N carries 4 in its word at 60), --junk-before N
(junk bytes before the packet of video unit N), --no-search-reply, --no-read-reply,
--cfg-refuse STEP (0x40004 to the configuration step enter, read or write),
--short-bodies (alarm item bodies too short for channel 2's part, and a 151-byte user
information body).
"""
import argparse
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import audioop  # noqa: E402  (deprecated; the reference coder here)
import struct  # noqa: E402
import threading  # noqa: E402

from peer_media import MediaConn, lin2alaw, load_media, say, send_split, serve_tcp  # noqa: E402

MAGIC = b"AAAA"
MEDIA = 0xA000001
PACK = 0x4B434150


def packet(code, body=b"", word12=0):
    return struct.pack("<4sIIIII", MAGIC, len(body) + 16, code, word12, 10, len(body)) + body


def record(kind, payload, frame_type=0, codec=0, width=0, height=0, rate=0, position=0, time_us=0):
    """A media record: the media packet without its first 8 bytes."""
    head = bytearray(76)
    struct.pack_into("<IIII", head, 0, MEDIA, 0xFFFFFFFF, 0, 76 + len(payload) - 16)
    struct.pack_into("<IIIII", head, 16, frame_type, kind, len(payload), width, height)
    head[45] = rate
    struct.pack_into("<II", head, 48, position, codec)
    struct.pack_into("<Q", head, 60, time_us)
    return bytes(head) + payload


def media_packet(rec):
    return MAGIC + struct.pack("<I", len(rec)) + rec


def pack_pieces(pkt, size):
    """A media data packet as "PACK" pieces of at most size data bytes each."""
    out = b""
    at = 8
    first = True
    while at < len(pkt):
        data = pkt[at:at + size]
        at += len(data)
        head = bytearray(36)
        struct.pack_into("<4sIIII", head, 0, MAGIC, 36 + len(data) - 8, PACK, 0, 10)
        struct.pack_into("<II", head, 20, len(pkt) - 8, 1 if first else 0)
        out += bytes(head) + data
        first = False
    return out


def login_packet(user, password, long_form):
    pwd_size = 90 if long_form else 72
    total = 162 if long_form else 144
    body = struct.pack("<I4s36s", 2, b"", user.encode()[:35]) + password.encode()[:pwd_size - 1].ljust(pwd_size, b"\0")
    body += struct.pack("<I", 10)
    assert 24 + len(body) == total
    return packet(0x1101, body)


ALARM_ITEMS = {1284: (20, 1344, 1344), 1286: (20, 1344, 1344), 2049: (20, 8, 8), 2050: (20, 8, 8),
               2305: (20, 8, 8), 2306: (32, 652, 640)}


def switched_on(item, body, ch):
    """Whether channel ch's part of an alarm item body holds the switched-on pattern."""
    base, stride, size = ALARM_ITEMS[item]
    at = base + stride * ch
    part = body[at:at + size]
    if len(part) < size:
        return False
    if item in (1284, 1286):
        return part == (b"\x0f" + b"\xff" * 7) * (size // 8)
    if item == 2306:
        return part == b"\xff" * size
    return part == struct.pack("<Q", 1)


def config_body(item, short):
    """A configuration body: 12-byte head, the item head (code, 0, data length, 0), data."""
    if item in ALARM_ITEMS:
        base, stride, size = ALARM_ITEMS[item]
        length = base + stride * (2 if short else 32)
        data = bytes((i * 7 + item) & 0x7F for i in range(length - 20))
    else:
        length = 151 if short else 200
        data = bytes((i * 5 + 1) & 0x7F for i in range(length - 20))
    return b"\x01" * 12 + struct.pack("<HHHH", item, 0, length - 20, 0) + data


def talk_reference(pcm, adpcm):
    """The talk bytes the device must get for the PCM, coded in one run."""
    if not adpcm:
        return lin2alaw(pcm[:len(pcm) // 320 * 320])
    out = b""
    state = None
    for at in range(0, len(pcm) - 639, 640):
        codes, state = audioop.lin2adpcm(pcm[at:at + 640], 2, state)
        out += b"\x00\x01\x52\x00" + struct.pack("<hBB", state[0], state[1], 0) + codes
    return out


class Conn(MediaConn):
    def __init__(self, sock, args, units, alaw):
        super().__init__(sock, args, units, alaw)
        self.sent = 0
        self.playing = 0  # generation of the playback stream; 0 none
        self.talk = None  # the talk bytes expected, and how many came
        self.talk_at = 0
        self.config = {}

    def send(self, data):
        with self.lock:
            send_split(self.sock, data, self.rng, 900)
            self.sent += len(data)

    def send_record(self, rec, halt=False):
        pkt = bytearray(media_packet(rec))
        if halt:
            struct.pack_into("<I", pkt, 60, 4)
        pkt = bytes(pkt)
        if self.args.pack_over and len(rec) > self.args.pack_over:
            self.send(pack_pieces(pkt, self.args.pack_over))
        else:
            self.send(pkt)

    def stream_start(self):
        self.send_record(record(4, struct.pack("<HHI4sI", 6, 1, 8000, b"", 8)))

    def send_frame(self, n, unit, key, audio):
        a = self.args
        if a.junk_before == n:
            self.send(b"\x07" * 37)
        self.send_record(
            record(1, unit, 1 if key else 0, 32, a.width, a.height, 25, n, n * 40000),
            halt=a.halt_after is not None and n == a.halt_after)
        chunk = audio.take(320)
        if chunk is not None:
            self.send_record(record(7, b"\x00\x01\x52\x00" + chunk))

    def stream_end_line(self):
        return "STREAM_END sent=%d" % self.sent

    def play(self, gen, start):
        a = self.args
        apos = 0
        try:
            fmt = struct.pack("<HHI4sI", 6, 1, 8000, b"", 8)
            self.send_record(record(4, fmt))
            for n, (unit, key) in enumerate(self.units):
                if self.playing != gen:
                    return
                self.send_record(record(1, unit, 1 if key else 0, 32, a.width, a.height, 25, n,
                                        start * 1000000 + n * 40000))
                if apos + 320 <= len(self.alaw):
                    self.send_record(record(7, b"\x00\x01\x52\x00" + self.alaw[apos:apos + 320]))
                    apos += 320
            say("PLAY_END sent=%d" % self.sent)
        except OSError:
            pass

    def send_alarms(self):
        for code in self.args.alarms:
            self.send(packet(code))
        say("ALARMS sent")

    def greet(self):
        head = bytearray(64)
        struct.pack_into("<4sIiII", head, 0, b"head", 0, self.args.type, 10, 4 if self.args.bad_head else 3)
        self.send(bytes(head))

    def packet_size(self, buf):
        return struct.unpack_from("<I", buf, 4)[0] + 8 if len(buf) >= 8 else None

    def handle(self, pkt):
        a = self.args
        if len(pkt) == 8:
            say("KEEPALIVE")
            self.send(MAGIC + b"\0\0\0\0")
            return
        code = struct.unpack_from("<I", pkt, 8)[0]
        if code == 0x1101:
            long_form = 104 <= a.type <= 113 or a.type == 300
            want = login_packet(a.user, a.password, long_form)
            say("LOGIN MATCH form=%d" % len(pkt) if pkt == want else "LOGIN MISMATCH %s" % pkt.hex())
            if a.silent:
                return
            if a.refuse_login:
                self.send(packet(0x10002, struct.pack("<II", a.refuse_login, 0)))
            else:
                self.send(packet(0x10001, b"\0" * 8))
                self.send_alarms()
        elif code in (0x1201, 0x1203) and len(pkt) == 60:
            stream0 = code == 0x1203 or struct.unpack_from("<I", pkt, 24)[0] == 1
            if code == 0x1201:
                ch = (pkt[28] if pkt[28] else pkt[36]) - 1
                stream = 0 if pkt[28] else 1
                say("MONITOR ch=%d stream=%d" % (ch, stream))
                self.send(media_packet(record(3, b"")))
                self.start_stream()
            else:
                ones = [i for i in range(28, 60) if pkt[i] == 1]
                first = ones[0] if ones else -1
                ch, stream = (first - 28, 0) if 28 <= first < 36 and stream0 else (first - 36, 1)
                say("STOP_MONITOR ch=%d stream=%d" % (ch, stream))
                self.streaming = False
        elif code == 0x1702 and len(pkt) == 40:
            ch, speed, cmd = struct.unpack_from("<IIi", pkt, 24)
            say("PTZ ch=%d speed=%d cmd=%d" % (ch, speed, cmd))
            self.send(packet(0x70008))
        elif code == 0x1B01:
            say("TALK_BEGIN")
            self.talk = None
            self.send(packet(0xB0001))
        elif code == 0x1B02 and len(pkt) >= 84:
            n = struct.unpack_from("<I", pkt, 32)[0]
            audio = pkt[84:84 + n]
            form = "dvr" if struct.unpack_from("<I", pkt, 12)[0] == 0xFFFFFFFF else "plain"
            if self.talk is None:
                say("TALK SILENCE %s" % ("ok" if audio == b"\0" * 1024 and form == "plain" else "bad"))
                with open(a.talk_pcm, "rb") as f:
                    self.talk = talk_reference(f.read(), 104 <= a.type <= 113 or a.type == 300)
                self.talk_at = 0
                return
            want = self.talk[self.talk_at:self.talk_at + n]
            self.talk_at += n
            say("TALK %s form=%s n=%d" % ("MATCH" if audio == want else "MISMATCH", form, n))
        elif code == 0x1B03:
            say("TALK_STOP")
        elif code == 0x1501 and len(pkt) == 68:
            sel, _, mask, _, start, end, _, rtype = struct.unpack_from("<IIQQIIIi", pkt, 24)
            ch = (mask & 0xFFFFFFFF).bit_length() - 1
            say("SEARCH ch=%d start=%d end=%d type=%d sel=%d" % (ch, start, end, rtype, sel))
            if a.no_search_reply:
                return
            entries = b""
            for (t, c, s0, e0) in a.records:
                if c == ch and s0 < end and e0 > start and (rtype == -1 or rtype == t):
                    entries += struct.pack("<IIiiII", 0, 0, t, c, s0, e0)
            self.send(packet(0x50001, b"\0" * 16 + entries))
        elif code == 0x1502 and len(pkt) == 68:
            mask, _, start, end = struct.unpack_from("<QQII", pkt, 32)
            ch = (mask & 0xFFFFFFFF).bit_length() - 1
            say("PLAY ch=%d start=%d end=%d" % (ch, start, end))
            self.playing += 1
            threading.Thread(target=self.play, args=(self.playing, start), daemon=True).start()
        elif code == 0x1507:
            say("STOP_PLAY")
            self.playing += 1
        elif code == 0x150B and len(pkt) == 68:
            say("PROFRAME pos=%d" % struct.unpack_from("<I", pkt, 56)[0])
        elif code == 0x1401:
            say("CFG_ENTER")
            self.send(packet(0x40004 if a.cfg_refuse == "enter" else 0x40001))
        elif code == 0x1403 and len(pkt) >= 26:
            item = struct.unpack_from("<H", pkt, 24)[0]
            say("CFG_READ item=%d" % item)
            if a.no_read_reply:
                return
            if a.cfg_refuse == "read":
                self.send(packet(0x40004))
                return
            body = self.config.setdefault(item, config_body(item, a.short_bodies))
            self.send(packet(0x40002, body))
        elif code == 0x1404 and len(pkt) >= 40:
            body = pkt[24:]
            item = struct.unpack_from("<H", body, 12)[0]
            if item in ALARM_ITEMS:
                on = [str(c) for c in range(32) if switched_on(item, body, c)]
                say("CFG_WRITE item=%d on=%s" % (item, ",".join(on)))
            elif item == 278:
                pwd = a.new_password.encode()
                field = body[128:160]
                ok = field == (pwd + b"\0" * 32)[:32] and body[:128] == config_body(278, a.short_bodies)[:128]
                say("CFG_WRITE item=278 %s" % ("PWD_MATCH" if ok else "PWD_MISMATCH"))
            else:
                say("CFG_WRITE item=%d" % item)
            if a.cfg_refuse == "write":
                self.send(packet(0x40004))
                return
            self.config[item] = body
            self.send(packet(0x40001))
        elif code == 0x1402:
            say("CFG_EXIT")
            self.send_alarms()
        else:
            say("CMD 0x%x" % code)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--video", required=True)
    p.add_argument("--alaw", required=True)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="pw")
    p.add_argument("--type", type=int, default=103)
    p.add_argument("--width", type=int, default=320)
    p.add_argument("--height", type=int, default=240)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--bad-head", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--refuse-login", type=int, default=0)
    p.add_argument("--pack-over", type=int, default=0)
    p.add_argument("--halt-after", type=int, default=None)
    p.add_argument("--junk-before", type=int, default=None)
    p.add_argument("--talk-pcm", default="")
    p.add_argument("--records", default="")
    p.add_argument("--no-search-reply", action="store_true")
    p.add_argument("--no-read-reply", action="store_true")
    p.add_argument("--cfg-refuse", default="")
    p.add_argument("--short-bodies", action="store_true")
    p.add_argument("--new-password", default="")
    p.add_argument("--alarms", default="")
    args = p.parse_args()
    args.records = [tuple(int(v) for v in r.split(":")) for r in args.records.split(",") if r]
    args.alarms = [int(v, 0) for v in args.alarms.split(",") if v]
    units, alaw = load_media(args.video, args.alaw)
    serve_tcp(lambda sock: Conn(sock, args, units, alaw).run())


if __name__ == "__main__":
    main()

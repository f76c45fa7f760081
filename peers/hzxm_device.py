"""A simulated HZXM device for tests: TCP packets of a 20-byte head (0xFF, version, reserved,
session id, sequence, total, index, message id, body length; little-endian) and a JSON or
binary body. Many sessions at once, one thread per connection.

What it does:
  login (1000)        checks the user and the password's 8-character MD5 fold, answers 1001
                      with a fresh session id; afterwards it sends one keep-alive request of
                      its own (1006) and checks the answer (1007);
  keep-alive (1006)   answered with 1007;
  monitor claim (1413, on a media connection)  answered 1414; the connection is bound to
                      (session, channel, stream);
  monitor (1410)      "Start" starts sending the claimed stream (1412) on its media
                      connection, "Stop" stops it; media goes out only after the start;
  PTZ (1400)          answered 1401;
  talk claim (1434)   answered 1435; talk (1430) "Start" starts sending the device's audio
                      (1433) on the talk connection and "Stop" ends it; talk audio from the
                      client (1432) is checked packet by packet and counted.

The media of a channel: channel 1 the --video1 file (H.264 Annex B), channel 2 the --video2
file (HEVC Annex B), from frame --start-frame on; after every video frame one audio frame of
the --alaw file (320 bytes). Video frames are split into access units here, independently of
the client, and go out as key frames (0xFC, for IDR/IRAP access units) or P frames (0xFD).

Fault switches by user name: "locked" gets Ret 205, "odd" Ret 150, "silent" no answer at all,
"closer" is logged in and has its command connection closed 300 ms later; "eager" has its
claimed stream start at once, up to two frames past its first key frame sent ahead of the
claim's answer (the start request then finds it running); any other unknown
user gets 106 and a wrong password 203. By channel: 5 sends no media, 7 never answers the
claim, 8 refuses the claim (Ret 101), 9 closes the media connection right after the start.
A talk claim of user "notalk" is refused (Ret 101).

Prints "PORT <n>" first, then one line per event (LOGIN, KEEPALIVE, DEVKA, CLAIM, EAGER, START, STOP,
STREAMED, PTZ, TALKCLAIM, TALK, TALKPKT, TALKBAD, TALKEND, BADSESSION, MSG).
Standard library only.
"""
import argparse
import hashlib
import json
import os
import random
import socket
import struct
import sys
import threading
import time

LOCK = threading.Lock()
SESSIONS = {}  # session id -> {"user":..., "claims": {(ch, stream): conn}, "streams": {...}}
ARGS = None
MEDIA = {}  # channel -> list of (key, payload)
ALAW = b""


def say(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def fold(password):
    d = hashlib.md5(password.encode("utf-8")).digest()
    out = []
    for i in range(8):
        v = (d[2 * i] + d[2 * i + 1]) % 62
        if v <= 9:
            out.append(chr(ord("0") + v))
        elif v <= 35:
            out.append(chr(ord("A") + v - 10))
        else:
            out.append(chr(ord("a") + v - 36))
    return "".join(out)


def packet(msg_id, session, body, version=1):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return struct.pack("<BBHIIBBHI", 0xFF, version, 0, session, 0, 0, 0, msg_id, len(body)) + body


def send_json(conn, msg_id, session, obj):
    data = packet(msg_id, session, json.dumps(obj))
    with conn["wlock"]:
        conn["sock"].sendall(data)


# ---------------------------------------------------------------------------------------
# Annex B access units, split as a decoder's parser would: a picture begins at its first
# slice (first_mb_in_slice 0 / first_slice_segment_in_pic_flag 1) or at a parameter set,
# AUD or prefix SEI that follows a picture; the start code belongs to the unit it opens.


def nal_units(data, hevc):
    """(start of the start code, start of the NAL header) for each NAL unit. A zero byte
    before 00 00 01 opens the unit in H.264 streams and closes the previous one in HEVC
    streams, as their parsers cut them."""
    out = []
    i = 0
    n = len(data)
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        start = j - 1 if j > 0 and data[j - 1] == 0 and not hevc else j
        out.append((start, j + 3))
        i = j + 3
    return out


def access_units(data, hevc):
    nals = nal_units(data, hevc)
    units = []  # (start offset, key)
    cur_start = None
    cur_has_vcl = False
    cur_key = False
    for start, hdr in nals:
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
        new = cur_start is None or (cur_has_vcl and (first or opener))
        if new:
            if cur_start is not None:
                units.append((cur_start, cur_key))
            cur_start = 0 if cur_start is None else start
            cur_has_vcl = False
            cur_key = False
        if vcl:
            cur_has_vcl = True
            cur_key = cur_key or key
    if cur_start is not None:
        units.append((cur_start, cur_key))
    frames = []
    for k, (start, key) in enumerate(units):
        end = units[k + 1][0] if k + 1 < len(units) else len(data)
        frames.append((key, data[start:end]))
    return frames


def frame_bytes(key, payload, hevc, index):
    if key:
        codec = 0x13 if hevc else 0x00
        head = b"\x00\x00\x01\xFC" + bytes([codec, ARGS.fps & 0x1F, ARGS.width // 8, ARGS.height // 8])
        head += struct.pack("<II", 0x10000000 + index, len(payload))
        return head + payload
    return b"\x00\x00\x01\xFD" + struct.pack("<I", len(payload)) + payload


def audio_bytes(chunk):
    return b"\x00\x00\x01\xFA" + bytes([14, 2]) + struct.pack("<H", len(chunk)) + chunk


# ---------------------------------------------------------------------------------------


def stream_bytes(ch):
    """The channel's stream from the start frame on, and (end of its bytes, key) per frame."""
    frames = MEDIA.get(ch)
    if frames is None:
        return None, []
    hevc = ch == 2
    out = bytearray()
    ends = []
    for i in range(ARGS.start_frame, len(frames)):
        key, payload = frames[i]
        out += frame_bytes(key, payload, hevc, i)
        chunk = ALAW[i * 320:(i + 1) * 320]
        if chunk:
            out += audio_bytes(chunk)
        ends.append((len(out), key))
    return out, ends


def send_stream(conn, session, out, pos, end, rnd, stop_event):
    """Sends out[pos:end] in packets of varying size, so that frames span packets."""
    while pos < end and not stop_event.is_set():
        size = min(rnd.randint(500, 6000), end - pos)
        data = packet(1412, session, bytes(out[pos:pos + size]))
        with conn["wlock"]:
            conn["sock"].sendall(data)
        pos += size
        if ARGS.pace_ms > 0:
            time.sleep(ARGS.pace_ms / 1000.0)
    return pos


def stream_media(conn, session, ch, stream, stop_event, out=None, ends=None, pos=0):
    if out is None:
        out, ends = stream_bytes(ch)
        if out is None:
            return
    rnd = random.Random(ch * 7919 + ARGS.start_frame + pos)
    try:
        send_stream(conn, session, out, pos, len(out), rnd, stop_event)
    except OSError:
        return
    if not stop_event.is_set():
        say("STREAMED ch=%d frames=%d" % (ch, len(ends)))


def talk_audio(conn, session, stop_event):
    data = bytearray()
    for i in range(0, len(ALAW), 320):
        data += audio_bytes(ALAW[i:i + 320])
    pos = 0
    try:
        while pos < len(data) and not stop_event.is_set():
            piece = bytes(data[pos:pos + 1000])
            with conn["wlock"]:
                conn["sock"].sendall(packet(1433, session, piece))
            pos += 1000
    except OSError:
        pass


def check_session(conn, head_session, obj, msg_id):
    text = obj.get("SessionID") if isinstance(obj, dict) else None
    with LOCK:
        s = SESSIONS.get(head_session)
    if s is None or text != "0x%08X" % head_session:
        say("BADSESSION %d" % msg_id)
        return None
    return s


def handle(conn, head, body):
    (_, version, _, session, _, _, index, msg_id, blen) = head
    if msg_id == 1432:
        # Talk audio: version 0, the session, the audio frame tag and length.
        ok = (version == 0 and len(body) >= 8 and body[:4] == b"\x00\x00\x01\xFA" and body[4] == 14
              and body[5] == 2 and struct.unpack_from("<H", body, 6)[0] == len(body) - 8
              and session in SESSIONS)
        if not ok:
            say("TALKBAD len=%d" % len(body))
            return
        conn["talk_md5"].update(body[8:])
        conn["talk_bytes"] += len(body) - 8
        say("TALKPKT %d" % (len(body) - 8))
        return
    try:
        obj = json.loads(body.decode("utf-8")) if body else {}
    except (UnicodeDecodeError, ValueError):
        say("MSG %d badjson" % msg_id)
        return
    if msg_id == 1000:
        user = obj.get("UserName", "")
        pw = obj.get("PassWord", "")
        if user == "silent":
            say("LOGIN %s silent" % user)
            return
        if user == "locked":
            ret = 205
        elif user == "odd":
            ret = 150
        elif user not in ("admin", "closer", "notalk", "eager"):
            ret = 106
        elif pw != fold(ARGS.password) or obj.get("EncryptType") != "MD5":
            ret = 203
        else:
            ret = 100
        say("LOGIN %s %d" % (user, ret))
        if ret != 100:
            send_json(conn, 1001, 0, {"Ret": ret, "SessionID": "0x00000000"})
            return
        sid = random.randint(1, 0x7FFFFFFF)
        with LOCK:
            SESSIONS[sid] = {"user": user, "claims": {}, "streams": {}, "talk": None}
        conn["session"] = sid
        send_json(conn, 1001, sid, {"AliveInterval": 20, "ChannelNum": 4, "DeviceType ": "DVR",
                                    "ExtraChannel": 0, "Ret": 100, "SessionID": "0x%08X" % sid})
        # The device's own keep-alive, answered by the client.
        time.sleep(0.05)
        send_json(conn, 1006, sid, {"Name": "KeepAlive", "SessionID": "0x%08X" % sid})
        if user == "closer":
            threading.Timer(0.3, lambda: close_sock(conn)).start()
        return
    if msg_id == 1007:
        ok = obj.get("Ret") == 100 and obj.get("SessionID") == "0x%08X" % session and session == conn["session"]
        say("DEVKA %s" % ("ok" if ok else "bad"))
        return
    s = check_session(conn, session, obj, msg_id)
    if s is None:
        return
    if msg_id == 1006:
        say("KEEPALIVE")
        send_json(conn, 1007, session, {"Name": "KeepAlive", "Ret": 100, "SessionID": "0x%08X" % session})
        return
    if msg_id == 1413:
        p = obj.get("OPMonitor", {}).get("Parameter", {})
        ch = p.get("Channel", -1)
        stream = p.get("StreamType", "")
        say("CLAIM ch=%d stream=%s" % (ch, stream))
        if ch == 7:
            return
        ret = 101 if ch == 8 else 100
        if ret == 100:
            with LOCK:
                s["claims"][(ch, stream)] = conn
        if ret == 100 and s["user"] == "eager":
            out, ends = stream_bytes(ch)
            if out is not None and ends:
                ev = threading.Event()
                with LOCK:
                    s["streams"][(ch, stream)] = ev
                first_key = next((i for i, (_, key) in enumerate(ends) if key), 0)
                head = ends[min(first_key + 2, len(ends) - 1)][0]
                pos = send_stream(conn, session, out, 0, head, random.Random(ch), ev)
                say("EAGER ch=%d bytes=%d" % (ch, pos))
                send_json(conn, 1414, session, {"Name": "", "Ret": ret, "SessionID": "0x%08X" % session})
                threading.Thread(target=stream_media, args=(conn, session, ch, stream, ev, out, ends, pos),
                                 daemon=True).start()
                return
        send_json(conn, 1414, session, {"Name": "", "Ret": ret, "SessionID": "0x%08X" % session})
        return
    if msg_id == 1410:
        m = obj.get("OPMonitor", {})
        p = m.get("Parameter", {})
        ch = p.get("Channel", -1)
        stream = p.get("StreamType", "")
        action = m.get("Action", "")
        key = (ch, stream)
        with LOCK:
            media = s["claims"].get(key)
            # An eager stream started with its claim and goes on.
            started = action == "Start" and s["user"] == "eager" and key in s["streams"]
            running = None if started else s["streams"].pop(key, None)
        if running is not None:
            running.set()
        if started:
            say("START ch=%d stream=%s" % (ch, stream))
            send_json(conn, 1411, session, {"Name": "", "Ret": 100, "SessionID": "0x%08X" % session})
            return
        if action == "Start":
            say("START ch=%d stream=%s" % (ch, stream))
            send_json(conn, 1411, session, {"Name": "", "Ret": 100 if media else 102,
                                            "SessionID": "0x%08X" % session})
            if media is None:
                return
            if ch == 9:
                close_sock(media)
                return
            ev = threading.Event()
            with LOCK:
                s["streams"][key] = ev
            threading.Thread(target=stream_media, args=(media, session, ch, stream, ev), daemon=True).start()
        else:
            say("STOP ch=%d stream=%s" % (ch, stream))
            with LOCK:
                s["claims"].pop(key, None)
            send_json(conn, 1411, session, {"Name": "", "Ret": 100, "SessionID": "0x%08X" % session})
        return
    if msg_id == 1400:
        c = obj.get("OPPTZControl", {})
        p = c.get("Parameter", {})
        say("PTZ %s %d %d %d %d" % (c.get("Command", ""), p.get("Channel", -1), p.get("Step", -999),
                                   p.get("Preset", -999), p.get("Tour", -999)))
        send_json(conn, 1401, session, {"Name": "OPPTZControl", "Ret": 100, "SessionID": "0x%08X" % session})
        return
    if msg_id == 1434:
        fmt = obj.get("OPTalk", {}).get("AudioFormat", {})
        say("TALKCLAIM %s %d %d %d" % (fmt.get("EncodeType"), fmt.get("BitRate", 0), fmt.get("SampleBit", 0),
                                      fmt.get("SampleRate", 0)))
        ret = 101 if s["user"] == "notalk" else 100
        if ret == 100:
            with LOCK:
                s["talk"] = conn
        send_json(conn, 1435, session, {"Name": "", "Ret": ret, "SessionID": "0x%08X" % session})
        return
    if msg_id == 1430:
        action = obj.get("OPTalk", {}).get("Action", "")
        say("TALK %s" % action)
        with LOCK:
            talk = s["talk"]
        send_json(conn, 1431, session, {"Name": "", "Ret": 100 if talk else 102, "SessionID": "0x%08X" % session})
        if action == "Start" and talk is not None:
            ev = threading.Event()
            talk["talk_stop"] = ev
            threading.Thread(target=talk_audio, args=(talk, session, ev), daemon=True).start()
        elif talk is not None and talk.get("talk_stop") is not None:
            talk["talk_stop"].set()
        return
    say("MSG %d" % msg_id)


def close_sock(conn):
    try:
        conn["sock"].shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def serve(sock):
    conn = {"sock": sock, "wlock": threading.Lock(), "session": 0, "talk_md5": hashlib.md5(), "talk_bytes": 0}
    buf = b""
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            buf += data
            while len(buf) >= 20:
                head = struct.unpack_from("<BBHIIBBHI", buf, 0)
                if head[0] != 0xFF:
                    say("MSG garbage")
                    buf = b""
                    break
                total = 20 + head[8]
                if len(buf) < total:
                    break
                body = buf[20:total]
                buf = buf[total:]
                handle(conn, head, body)
    except OSError:
        pass
    finally:
        if conn["talk_bytes"] > 0:
            say("TALKEND %d %s" % (conn["talk_bytes"], conn["talk_md5"].hexdigest()))
        if conn.get("talk_stop") is not None:
            conn["talk_stop"].set()
        try:
            sock.close()
        except OSError:
            pass


def main():
    global ARGS, ALAW
    ap = argparse.ArgumentParser()
    ap.add_argument("--video1", default="")
    ap.add_argument("--video2", default="")
    ap.add_argument("--alaw", default="")
    ap.add_argument("--start-frame", type=int, default=0)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--password", default="pw-3141")
    ap.add_argument("--pace-ms", type=int, default=0)
    ARGS = ap.parse_args()
    if ARGS.video1:
        with open(ARGS.video1, "rb") as f:
            MEDIA[1] = access_units(f.read(), False)
    if ARGS.video2:
        with open(ARGS.video2, "rb") as f:
            MEDIA[2] = access_units(f.read(), True)
    if ARGS.alaw:
        with open(ARGS.alaw, "rb") as f:
            ALAW = f.read()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    while True:
        sock, _ = srv.accept()
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        os._exit(0)

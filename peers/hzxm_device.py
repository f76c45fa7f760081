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
                      client (1432) is checked packet by packet and counted; with
                      --talk-out FILE its A-law is appended to FILE as well.

The media of a channel: channel 1 the --video1 file (H.264 Annex B), channel 2 the --video2
file (HEVC Annex B), and any channel N the file of --video N=FILE (H.264) or --hevc N=FILE
(HEVC), each option repeatable (as a DVR numbers its channels: the first is 0), from frame
--start-frame on; after every video frame one audio frame of
the --alaw file (320 bytes). Video frames are split into access units here, independently of
the client, and go out as key frames (0xFC, for IDR/IRAP access units) or P frames (0xFD).
By default the file goes out once, as fast as the connection takes it (or a packet every
--pace-ms). As a camera does: with --real-time frame n goes out at n / --fps seconds after the
start (a sender more than a second late starts its clock again rather than bursting); with
--loop the file starts over after its last frame (frame numbers in the heads go on counting,
"LOOP ch=<c> frames=<n>" is said each time) for as long as the stream is watched.

Recordings (--record-video, an H.264 Annex B clip played as every recording):
  file query (1440)   answered 1441 with the files of the channel (see record_files): four
                      files, one of them with a device file name of 96 characters; channel 6
                      has none (Ret 119), channel 7 never answers, channel 8 fails (Ret 105);
                      channel 10 lists two more files between them, with device file names of
                      128 and 300 characters;
  play claim (1424, on a new connection)  answered 1425 (refused, Ret 101, for a file whose
                      name holds "refuse"); the connection waits for its start;
  playback (1420, on the command connection)  "Start" streams the clip from the key frame at
                      or before "StartTime" as 1422 packets on the claimed connection and ends
                      with an empty 1422 whose head byte 13 is 1 (1423 for a play by time);
                      "Pause" and "Continue" hold and resume the sending, "Locate" starts over
                      at the new "StartTime", "Stop" ends it; "DownloadStart" streams the clip
                      as 1426 packets, the last one with byte 13 set to 1. Key frames carry the
                      device's packed date and time.

Configuration (each session starts from the same settings, see default_config):
  get (1042), set (1040, the text must be valid JSON: it is stored), system information
  (1020), ability (1360), time (1452, 1450: a year before 2001 is refused with Ret 103),
  channel titles (1048, 1046), disk clear (1460), password (1488: the old password's fold must
  match), arming (1500, which is followed by three alarm reports: channel 1 "VideoMotion"
  "Start", channel 1 "VideoMotion" "Stop" and channel 9 "LocalIO" "Start"; 1502), the
  transparent serial channel (1578) and serial data (1576). "Detect.MotionDetect.[7]" is never
  answered.

It listens on 127.0.0.1, on the port --port (default: any free one), so that a test can end
it and start it again where the client looks for it.

With --record-at HH:MM:SS every channel lists one more file first: ten seconds from that time of
the recordings' day.

With --range-filter a file query lists only the files that overlap its BeginTime-EndTime
(Ret 100 and an empty list when none does); with --login-delay-ms N every login is answered
N ms late (printed as LOGINWAIT when it arrives).

Fault switches by user name: "locked" gets Ret 205, "odd" Ret 150, "silent" no answer at all,
"closer" is logged in and has its command connection closed 300 ms later; "eager" has its
claimed stream start at once, up to two frames past its first key frame sent ahead of the
claim's answer (the start request then finds it running); any other unknown
user gets 106 and a wrong password 203. By channel: 5 sends no media, 7 never answers the
claim, 8 refuses the claim (Ret 101), 9 closes the media connection right after the start.
A talk claim of user "notalk" is refused (Ret 101).

Prints "PORT <n>" first, then one line per event (LOGIN, LOGINWAIT, KEEPALIVE, DEVKA, CLAIM, EAGER, START, STOP,
STREAMED, LOOP, PTZ, TALKCLAIM, TALK, TALKPKT, TALKBAD, TALKEND, BADSESSION, MSG, FILEQUERY,
PLAYCLAIM, PLAY, PLAYSENT, GET, SET, SYSINFO, ABILITY, TIMEQUERY, TIMESET, TITLES, TITLESET,
DISKCLEAR, PASSWORD, GUARD, UNGUARD, OPTRANS, SERIAL).
Standard library only.
"""
import argparse
import copy
import datetime
import hashlib
import json
import os
import random
import socket
import struct
import sys
import threading
import time

from peer_media import access_units

LOCK = threading.Lock()
SESSIONS = {}  # session id -> {"user":..., "claims": {(ch, stream): conn}, "streams": {...}}
ARGS = None
MEDIA = {}  # channel -> list of (key, payload)
HEVC = set()  # the channels whose media is HEVC
ALAW = b""
RECORD = []  # the recording clip: list of (key, payload)
PASSWORD = None  # the current password (changed by 1488)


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


def packet(msg_id, session, body, version=1, index=0):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return struct.pack("<BBHIIBBHI", 0xFF, version, 0, session, 0, 0, index, msg_id, len(body)) + body


def send_json(conn, msg_id, session, obj):
    data = packet(msg_id, session, json.dumps(obj))
    with conn["wlock"]:
        conn["sock"].sendall(data)


# ---------------------------------------------------------------------------------------
# Annex B access units, split as a decoder's parser would: a picture begins at its first
# slice (first_mb_in_slice 0 / first_slice_segment_in_pic_flag 1) or at a parameter set,
# AUD or prefix SEI that follows a picture; the start code belongs to the unit it opens.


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
    hevc = ch in HEVC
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


def stream_live(conn, session, ch, stop_event):
    """The channel's frames as a camera sends them: at their own times (--real-time), again
    and again (--loop)."""
    frames = MEDIA.get(ch)
    if not frames or ARGS.start_frame >= len(frames):
        return
    hevc = ch in HEVC
    clip = frames[ARGS.start_frame:]
    rnd = random.Random(ch * 7919 + ARGS.start_frame)
    period = 1.0 / max(ARGS.fps, 1)
    start = time.monotonic()
    n = 0
    try:
        while not stop_event.is_set():
            i = n % len(clip)
            if n > 0 and i == 0:
                if not ARGS.loop:
                    say("STREAMED ch=%d frames=%d" % (ch, n))
                    return
                say("LOOP ch=%d frames=%d" % (ch, n))
            if ARGS.real_time:
                late = time.monotonic() - (start + n * period)
                if late > 1.0:
                    start += late
                elif late < 0 and stop_event.wait(-late):
                    return
            key, payload = clip[i]
            data = frame_bytes(key, payload, hevc, ARGS.start_frame + n)
            at = (ARGS.start_frame + i) * 320
            chunk = ALAW[at:at + 320]
            if chunk:
                data += audio_bytes(chunk)
            send_stream(conn, session, data, 0, len(data), rnd, stop_event)
            n += 1
    except OSError:
        return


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
        if ARGS.talk_out:
            # The received talk A-law, appended as it comes (for sox -t al).
            with LOCK:
                with open(ARGS.talk_out, "ab") as f:
                    f.write(body[8:])
        say("TALKPKT %d" % (len(body) - 8))
        return
    if msg_id == 1576:
        ok = version == 0 and session in SESSIONS and head[4] == 0 and head[5] == 0
        say("SERIAL %s %d %s" % ("ok" if ok else "bad", len(body), hashlib.md5(body).hexdigest()))
        send_packet(conn, packet(1577, session, b"", version=0))
        return
    try:
        obj = json.loads(body.decode("utf-8")) if body else {}
    except (UnicodeDecodeError, ValueError):
        say("MSG %d badjson" % msg_id)
        return
    if msg_id == 1000:
        user = obj.get("UserName", "")
        pw = obj.get("PassWord", "")
        if ARGS.login_delay_ms > 0:
            say("LOGINWAIT %s" % user)
            time.sleep(ARGS.login_delay_ms / 1000.0)
        if user == "silent":
            say("LOGIN %s silent" % user)
            return
        if user == "locked":
            ret = 205
        elif user == "odd":
            ret = 150
        elif user not in ("admin", "closer", "notalk", "eager"):
            ret = 106
        elif pw != fold(PASSWORD) or obj.get("EncryptType") != "MD5":
            ret = 203
        else:
            ret = 100
        say("LOGIN %s %d" % (user, ret))
        if ret != 100:
            send_json(conn, 1001, 0, {"Ret": ret, "SessionID": "0x00000000"})
            return
        sid = random.randint(1, 0x7FFFFFFF)
        with LOCK:
            SESSIONS[sid] = {"user": user, "claims": {}, "streams": {}, "talk": None, "claims_pb": [], "jobs": {},
                             "config": default_config(), "time": "2024-03-05 10:11:12",
                             "titles": ["CAM%02d" % (i + 1) for i in range(4)]}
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
            if ARGS.loop or ARGS.real_time:
                threading.Thread(target=stream_live, args=(media, session, ch, ev), daemon=True).start()
            else:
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
    if msg_id == 1440:
        handle_file_query(conn, session, obj)
        return
    if msg_id == 1424:
        handle_play_claim(conn, session, s, obj)
        return
    if msg_id == 1420:
        handle_play(conn, head, session, s, obj)
        return
    if handle_config(conn, head, session, s, msg_id, obj, body):
        return
    say("MSG %d" % msg_id)



# ---------------------------------------------------------------------------------------
# Recordings.

REC_DAY = "2024-03-05"


def record_files(ch):
    """The files of a channel: (name, begin, end, length in KB)."""
    d = "/idea0/%s/%03d/" % (REC_DAY, ch)
    long95 = d + "x" * (95 - len(d) - 5) + ".h264"
    long96 = d + "y" * (96 - len(d) - 5) + ".h264"
    extra = []
    if ARGS is not None and ARGS.record_at:
        # One more file of ten seconds at that time of the day.
        b = datetime.datetime.strptime(REC_DAY + " " + ARGS.record_at, "%Y-%m-%d %H:%M:%S")
        e = b + datetime.timedelta(seconds=10)
        extra = [(d + "%s-%s[R][@5][0].h264" % (b.strftime("%H.%M.%S"), e.strftime("%H.%M.%S")),
                  b.strftime("%Y-%m-%d %H:%M:%S"), e.strftime("%Y-%m-%d %H:%M:%S"), 0x200)]
    overlong = []
    if ch == 10:
        # Names longer than a client's field for them, between the ordinary files.
        overlong = [(d + "z" * (n - len(d) - 5) + ".h264", REC_DAY + " 10:05:00", REC_DAY + " 10:05:10", 0x10)
                    for n in (128, 300)]
    return extra + [
        (d + "10.00.00-10.00.10[R][@1][0].h264", REC_DAY + " 10:00:00", REC_DAY + " 10:00:10", 0x200),
    ] + overlong + [
        (d + "10.10.00-10.10.05[M][@2][0].h264", REC_DAY + " 10:10:00", REC_DAY + " 10:10:05", 0x100),
        (long95, REC_DAY + " 11:00:00", REC_DAY + " 11:00:10", 0x10),
        (long96, REC_DAY + " 12:00:00", REC_DAY + " 12:00:10", 0x10),
    ]


def file_begin(name):
    for ch in range(0, 64):
        for f in record_files(ch):
            if f[0] == name:
                return datetime.datetime.strptime(f[1], "%Y-%m-%d %H:%M:%S")
    return None


def packed_time(t):
    return ((t.year - 2000) << 26) | (t.month << 22) | (t.day << 17) | (t.hour << 12) | (t.minute << 6) | t.second


def record_stream(begin, first):
    """The clip from frame first on, in the device's framing, with packed times."""
    out = bytearray()
    for i in range(first, len(RECORD)):
        key, payload = RECORD[i]
        if key:
            t = begin + datetime.timedelta(seconds=i // ARGS.fps)
            head = b"\x00\x00\x01\xFC" + bytes([0x00, ARGS.fps & 0x1F, ARGS.width // 8, ARGS.height // 8])
            out += head + struct.pack("<II", packed_time(t), len(payload)) + payload
        else:
            out += b"\x00\x00\x01\xFD" + struct.pack("<I", len(payload)) + payload
    return bytes(out)


def key_frame_at(seconds):
    """The last key frame at or before that many seconds into the clip."""
    target = max(0, min(int(seconds * ARGS.fps), len(RECORD) - 1))
    while target > 0 and not RECORD[target][0]:
        target -= 1
    return target


def send_packet(conn, data):
    with conn["wlock"]:
        conn["sock"].sendall(data)


def play_stream(job):
    """Sends a recording on its claimed connection; job holds the controls."""
    conn = job["conn"]
    session = job["session"]
    download = job["download"]
    msg = 1426 if download else 1422
    data = record_stream(job["begin"], job["first"])
    pos = 0
    rnd = random.Random(len(data) + job["first"])
    sent = 0
    try:
        while pos < len(data):
            if job["stop"].is_set():
                return
            if not job["run"].wait(0.05):
                continue
            size = rnd.randint(500, 4000)
            piece = data[pos:pos + size]
            pos += size
            last = download and pos >= len(data)
            send_packet(conn, packet(msg, session, piece, index=1 if last else 0))
            sent += 1
        if not download:
            if job["bytime"]:
                send_packet(conn, packet(1423, session, b""))
            else:
                send_packet(conn, packet(1422, session, b"", index=1))
    except OSError:
        return
    say("PLAYSENT %s first=%d packets=%d" % ("download" if download else "play", job["first"], sent))


def handle_file_query(conn, session, obj):
    q = obj.get("OPFileQuery", {})
    ch = q.get("Channel", -1)
    say("FILEQUERY ch=%d type=%s event=%s begin=%s end=%s" % (ch, q.get("Type"), q.get("Event"),
                                                              q.get("BeginTime"), q.get("EndTime")))
    if ch == 7:
        return
    if ch == 6:
        send_json(conn, 1441, session, {"Name": "OPFileQuery", "Ret": 119, "SessionID": "0x%08X" % session})
        return
    if ch == 8:
        send_json(conn, 1441, session, {"Name": "OPFileQuery", "Ret": 105, "SessionID": "0x%08X" % session})
        return
    listed = record_files(ch)
    if ARGS.range_filter:
        # Only the files that overlap the asked range; none is an empty list.
        lo, hi = q.get("BeginTime", ""), q.get("EndTime", "")
        listed = [f for f in listed if f[2] >= lo and f[1] <= hi]
    files = [{"BeginTime": b, "DiskNo": 0, "EndTime": e, "FileLength": "0x%08X" % kb, "FileName": n,
              "SerialNo": i} for i, (n, b, e, kb) in enumerate(listed)]
    send_json(conn, 1441, session, {"Name": "OPFileQuery", "OPFileQuery": files, "Ret": 100,
                                    "SessionID": "0x%08X" % session})


def handle_play_claim(conn, session, s, obj):
    p = obj.get("OPPlayBack", {})
    par = p.get("Parameter", {})
    name = par.get("FileName", "")
    say("PLAYCLAIM %s %s %s %s" % (par.get("PlayMode"), name, p.get("StartTime"), p.get("EndTime")))
    ret = 101 if "refuse" in name else 100
    if ret == 100:
        with LOCK:
            s["claims_pb"].append({"conn": conn, "file": name, "used": False})
    send_json(conn, 1425, session, {"Name": "", "Ret": ret, "SessionID": "0x%08X" % session})


def handle_play(conn, head, session, s, obj):
    p = obj.get("OPPlayBack", {})
    par = p.get("Parameter", {})
    action = p.get("Action", "")
    name = par.get("FileName", "")
    mode = par.get("PlayMode", "")
    start = p.get("StartTime", "")
    say("PLAY %s ch=%d mode=%s start=%s end=%s" % (action, head[5], mode, start, p.get("EndTime")))
    send_json(conn, 1421, session, {"Name": "", "Ret": 100, "SessionID": "0x%08X" % session})
    with LOCK:
        jobs = s["jobs"]
        job = jobs.get(name) if action not in ("Start", "DownloadStart") else None
    if action in ("Start", "DownloadStart"):
        with LOCK:
            claim = next((c for c in s["claims_pb"] if c["file"] == name and not c["used"]), None)
            if claim is not None:
                claim["used"] = True
            elif action == "Start" and name in jobs:
                # A play by time starts again (stop, start) on the connection it claimed.
                jobs[name]["stop"].set()
                claim = {"conn": jobs[name]["conn"]}
        if claim is None:
            return
        bytime = mode == "ByTime"
        begin = datetime.datetime.strptime(start, "%Y-%m-%d %H:%M:%S") if bytime else file_begin(name)
        if begin is None:
            return
        first = 0
        if not bytime:
            offset = (datetime.datetime.strptime(start, "%Y-%m-%d %H:%M:%S") - begin).total_seconds()
            first = key_frame_at(offset)
        job = {"conn": claim["conn"], "session": session, "download": action == "DownloadStart", "begin": begin,
               "first": first, "bytime": bytime, "run": threading.Event(), "stop": threading.Event()}
        job["run"].set()
        if action == "Start":
            with LOCK:
                jobs[name] = job
        threading.Thread(target=play_stream, args=(job,), daemon=True).start()
        return
    if job is None:
        return
    if action == "Pause":
        job["run"].clear()
    elif action == "Continue":
        job["run"].set()
    elif action == "Stop":
        job["stop"].set()
    elif action == "Locate":
        job["stop"].set()
        offset = (datetime.datetime.strptime(start, "%Y-%m-%d %H:%M:%S") - job["begin"]).total_seconds()
        again = dict(job)
        again["first"] = key_frame_at(offset)
        again["run"] = threading.Event()
        again["stop"] = threading.Event()
        # A locate comes between a pause and a continue.
        with LOCK:
            jobs[name] = again
        threading.Thread(target=play_stream, args=(again,), daemon=True).start()


# ---------------------------------------------------------------------------------------
# Configuration.


def addr(text):
    """Dotted IPv4 -> the device's form, first octet in the low byte."""
    a = [int(x) for x in text.split(".")]
    return "0x%08X" % (a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24)


def widget_attr(blend, pos):
    return {"BackColor": "0x80000000", "EncodeBlend": blend, "FrontColor": "0xF0FFFFFF", "PreviewBlend": True,
            "RelativePos": list(pos)}


def default_config(channels=4):
    sections = [["%d 00:00:00-24:00:00" % (1 if e == 0 else 0) for e in range(6)] for _ in range(7)]
    handler = {"AlarmOutEnable": False, "AlarmOutLatch": 10, "BeepEnable": False, "MailEnable": False,
               "RecordEnable": True, "RecordLatch": 30, "SnapEnable": False, "TimeSection": sections}
    cfg = {
        "NetWork.NetCommon": {"DeviceID": "", "GateWay": addr("192.168.1.1"), "HostIP": addr("192.168.1.10"),
                              "HostName": "dvr", "HttpPort": 80, "MAC": "00:12:31:aa:bb:cc", "MaxBps": 0,
                              "MonMode": "TCP", "SSLPort": 8443, "Submask": addr("255.255.255.0"),
                              "TCPMaxConn": 10, "TCPPort": 34567, "TransferPlan": "Quality", "UDPPort": 34568,
                              "UseHSDownLoad": False},
        "NetWork.NetDHCP": [{"Enable": True, "Interface": "eth0"}, {"Enable": False, "Interface": "eth1"},
                            {"Enable": False, "Interface": "eth2"}, {"Enable": False, "Interface": "bond0"}],
        "NetWork.Wifi": {"Auth": "WPA2", "Channel": 6, "Enable": True, "EncrypType": "AES",
                         "GateWay": addr("192.168.2.1"), "HostIP": addr("192.168.2.10"), "KeyType": 1,
                         "Keys": "old-key-77", "NetType": "Infra", "SSID": "home-net",
                         "Submask": addr("255.255.255.0")},
        "NetWork.NetEmail": {"Enable": True, "MailServer": {"Anonymity": False, "Name": "smtp.example.net",
                                                            "Password": "mail-pw-9", "Port": 25, "UserName": "cam"},
                             "Recievers": ["ops@example.net", "", "", "", ""],
                             "Schedule": ["1 08:00:00-18:00:00", "0 00:00:00-24:00:00"],
                             "SendAddr": "cam@example.net", "Title": "Alarm", "UseSSL": False},
        "Simplify.Encode": [],
        "AVEnc.VideoWidget": [],
    }
    for ch in range(channels):
        fmt = lambda res, comp: {"AudioEnable": False, "Video": {"BitRate": 1024, "BitRateControl": "VBR",
                                                                 "Compression": comp, "FPS": 25, "GOP": 2,
                                                                 "Quality": 4, "Resolution": res},
                                 "VideoEnable": True}
        cfg["Simplify.Encode"].append({"ExtraFormat": fmt("CIF", "H.264"),
                                       "MainFormat": fmt("720P", "H.265" if ch == 3 else "H.264")})
        cfg["Detect.MotionDetect.[%d]" % ch] = {"Enable": True, "EventHandler": copy.deepcopy(handler), "Level": 3,
                                                "Region": ["0x003FFFFF"] * 32}
        cfg["Alarm.LocalAlarm.[%d]" % ch] = {"Enable": False, "EventHandler": copy.deepcopy(handler),
                                             "SensorType": "NC"}
        cfg["Camera.Param.[%d]" % ch] = {"AeSensitivity": 4, "PictureFlip": "0x00000000",
                                         "PictureMirror": "0x00000001"}
        cfg["AVEnc.VideoWidget"].append({
            "ChannelTitle": {"Name": "CAM%02d" % (ch + 1), "SerialNo": "S%d" % ch},
            "ChannelTitleAttribute": widget_attr(True, (6144, 6144, 0, 0)),
            "Covers": [widget_attr(False, (100 * c, 100 * c, 100 * c + 50, 100 * c + 50)) for c in range(8)],
            "CoversNum": 0, "TimeTitleAttribute": widget_attr(True, (0, 0, 0, 0))})
    return cfg


SYSINFO = {
    "WifiAP": {"Numbers": 2, "WifiAP": [
        {"Auth": "WPA2PSK", "Channel": 11, "EncrypType": "AES", "NetType": "Infra", "RSSI": "Good",
         "SSID": "office-ap"},
        {"Auth": "WEP", "Channel": 1, "EncrypType": "WEP", "NetType": "Adhoc", "RSSI": "Poor", "SSID": "lab"}]},
    "StorageInfo": [{"PartNumber": 2, "Partition": [
        {"LogicSerialNo": 0, "RemainSpace": "0x00000800", "TotalSpace": "0x00001000"},
        {"LogicSerialNo": 1, "RemainSpace": "0x00000100", "TotalSpace": "0x00000400"}]}],
    "SystemInfo": {"AlarmInChannel": 4, "AlarmOutChannel": 1, "BuildTime": "2023-11-02 10:20:30",
                   "CombineSwitch": 0, "DeviceRunTime": "0x00000400", "ExtraChannel": 0, "HardWare": "HW-4",
                   "SerialNo": "SN0123456789", "SoftWareVersion": "V4.02.R11", "TalkInChannel": 1,
                   "iTalkOutChannel": 1, "VideoInChannel": 4, "VideoOutChannel": 1},
}

ABILITY = {"EncodeInfo": [
    {"CompressionMask": "0x00000080", "Enable": True, "HaveAudio": True, "ResolutionMask": "0x00000181",
     "StreamType": "MainStream"},
    {"CompressionMask": "0x00000080", "Enable": True, "HaveAudio": False, "ResolutionMask": "0x00000044",
     "StreamType": "ExtraStream"}]}


def reply_ret(conn, msg_id, session, ret, **more):
    body = {"Ret": ret, "SessionID": "0x%08X" % session}
    body.update(more)
    send_json(conn, msg_id, session, body)


def alarm_reports(conn, session):
    time.sleep(0.05)
    for ch, event, status in ((1, "VideoMotion", "Start"), (1, "VideoMotion", "Stop"), (9, "LocalIO", "Start")):
        send_json(conn, 1504, session, {"AlarmInfo": {"Channel": ch, "Event": event,
                                                      "StartTime": "2024-03-05 10:11:12", "Status": status},
                                        "Name": "AlarmInfo", "SessionID": "0x%08X" % session})


def handle_config(conn, head, session, s, msg_id, obj, body):
    """1040 to 1048, 1020, 1360, 1450 to 1460, 1488 to 1502, 1576, 1578; True when handled."""
    cfg = s["config"]
    name = obj.get("Name", "") if isinstance(obj, dict) else ""
    if msg_id == 1042:
        say("GET %s" % name)
        if name == "Detect.MotionDetect.[7]":
            return True
        if name not in cfg:
            reply_ret(conn, 1043, session, 107, Name=name)
            return True
        reply_ret(conn, 1043, session, 100, Name=name, **{name: cfg[name]})
        return True
    if msg_id == 1040:
        value = obj.get(name)
        say("SET %s %s" % (name, json.dumps(value, sort_keys=True, separators=(",", ":"))))
        if value is None:
            reply_ret(conn, 1041, session, 102, Name=name)
            return True
        cfg[name] = value
        reply_ret(conn, 1041, session, 100, Name="")
        return True
    if msg_id == 1020:
        say("SYSINFO %s" % name)
        if name not in SYSINFO:
            reply_ret(conn, 1021, session, 107, Name=name)
            return True
        reply_ret(conn, 1021, session, 100, Name=name, **{name: SYSINFO[name]})
        return True
    if msg_id == 1360:
        say("ABILITY %s" % name)
        reply_ret(conn, 1361, session, 100, Name="EncodeCapability", EncodeCapability=ABILITY)
        return True
    if msg_id == 1452:
        say("TIMEQUERY")
        reply_ret(conn, 1453, session, 100, Name="OPTimeQuery", OPTimeQuery=s["time"])
        return True
    if msg_id == 1450:
        t = obj.get("OPTimeSetting", "")
        say("TIMESET %s" % t)
        ok = len(t) == 19 and t[:4] > "2000"
        if ok:
            s["time"] = t
        reply_ret(conn, 1451, session, 100 if ok else 103)
        return True
    if msg_id == 1048:
        say("TITLES")
        reply_ret(conn, 1049, session, 100, Name="ChannelTitle", ChannelTitle=s["titles"])
        return True
    if msg_id == 1046:
        titles = obj.get("ChannelTitle", [])
        say("TITLESET %s" % json.dumps(titles, separators=(",", ":")))
        s["titles"] = titles
        reply_ret(conn, 1047, session, 100, Name="ChannelTitle")
        return True
    if msg_id == 1460:
        m = obj.get("OPStorageManager", {})
        say("DISKCLEAR %s %s %d" % (m.get("Action"), m.get("Type"), m.get("SerialNo", -1)))
        reply_ret(conn, 1461, session, 100)
        return True
    if msg_id == 1488:
        # The change holds for this session only, so that later logins of other tests work.
        ok = (obj.get("PassWord") == fold(PASSWORD) and obj.get("EncryptType") == "MD5"
              and obj.get("UserName") == s["user"])
        say("PASSWORD %s %s new=%s" % (obj.get("UserName"), "ok" if ok else "bad", obj.get("NewPassWord")))
        reply_ret(conn, 1489, session, 100 if ok else 203)
        return True
    if msg_id == 1500:
        say("GUARD")
        reply_ret(conn, 1501, session, 100)
        threading.Thread(target=alarm_reports, args=(conn, session), daemon=True).start()
        return True
    if msg_id == 1502:
        say("UNGUARD")
        reply_ret(conn, 1503, session, 100)
        return True
    if msg_id == 1578:
        t = obj.get("OPTrans", {})
        say("OPTRANS %s %s v=0x%02X" % (t.get("Action"), t.get("CommName"), head[1]))
        reply_ret(conn, 1579, session, 100, Name="OPTrans")
        return True
    return False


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
    ap.add_argument("--video", action="append", default=[], metavar="CH=FILE")
    ap.add_argument("--hevc", action="append", default=[], metavar="CH=FILE")
    ap.add_argument("--alaw", default="")
    ap.add_argument("--start-frame", type=int, default=0)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--password", default="pw-3141")
    ap.add_argument("--pace-ms", type=int, default=0)
    ap.add_argument("--real-time", action="store_true")
    ap.add_argument("--loop", action="store_true")
    ap.add_argument("--record-video", default="")
    ap.add_argument("--talk-out", default="")
    ap.add_argument("--range-filter", action="store_true")
    ap.add_argument("--login-delay-ms", type=int, default=0)
    ap.add_argument("--record-at", default="")
    ap.add_argument("--port", type=int, default=0)
    ARGS = ap.parse_args()
    global RECORD, PASSWORD
    PASSWORD = ARGS.password
    if ARGS.record_video:
        with open(ARGS.record_video, "rb") as f:
            RECORD = [(key, unit) for unit, key in access_units(f.read())]
    videos = [(1, ARGS.video1, False), (2, ARGS.video2, True)]
    for option, hevc in ((ARGS.video, False), (ARGS.hevc, True)):
        for pair in option:
            ch, sep, path = pair.partition("=")
            if not sep or not ch.isdigit() or not path:
                ap.error("'%s' is no CH=FILE" % pair)
            videos.append((int(ch), path, hevc))
    for ch, path, hevc in videos:
        if not path:
            continue
        with open(path, "rb") as f:
            MEDIA[ch] = [(key, unit) for unit, key in access_units(f.read(), hevc=hevc)]
        if hevc:
            HEVC.add(ch)
        else:
            HEVC.discard(ch)
    if ARGS.alaw:
        with open(ARGS.alaw, "rb") as f:
            ALAW = f.read()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", ARGS.port))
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

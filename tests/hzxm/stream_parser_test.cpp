// The HZXM media stream parser: frame heads written from the frame table, each frame type at
// lengths n - 1, n and n + 1, per-stream key-frame state, stream errors and resynchronisation
// without any help from the caller, and real H.264 and HEVC access units made by ffmpeg and
// split by ffprobe, carried through the parser in packet-sized pieces.
#include "TBX_PVM_DP_HZXM_StreamParser.h"
#include "test_support.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using hzxmtest::Growable;
using hzxmtest::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends x little-endian, low byte first: 0x12345678 is written as 78 56 34 12.
void Put32(Bytes& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

// The key frame the tests expect from the device: start code 00 00 01, type 0xFC, then codec,
// rate, width and height bytes, a little-endian timestamp and payload length, then the payload.
// The head is 16 bytes, the value the cases below use to find where the payload starts.
Bytes KeyFrame(const Bytes& payload, uint8_t codec, uint8_t rate, uint8_t w8, uint8_t h8, uint32_t ts) {
    Bytes f = {0, 0, 1, 0xFC, codec, rate, w8, h8};
    Put32(f, ts);
    Put32(f, static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A P frame head has only the start code, 0xFD and a 4-byte length, so it is 8 bytes; the tests
// expect its timestamp and codec to come from the last key frame in the stream state.
Bytes PFrame(const Bytes& payload) {
    Bytes f = {0, 0, 1, 0xFD};
    Put32(f, static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Uses the 16-byte key frame layout with type 0xFE and a zero codec byte.
Bytes Picture(const Bytes& payload, uint8_t rate, uint8_t w8, uint8_t h8, uint32_t ts) {
    Bytes f = {0, 0, 1, 0xFE, 0, rate, w8, h8};
    Put32(f, ts);
    Put32(f, static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The audio length takes two little-endian bytes, so only payloads up to 65535 bytes fit; the
// tests use 320 and 160.
Bytes Audio(const Bytes& payload, uint8_t format, uint8_t rate) {
    Bytes f = {0,
               0,
               1,
               0xFA,
               format,
               rate,
               static_cast<uint8_t>(payload.size()),
               static_cast<uint8_t>(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Has no length field: 4 head bytes padded with 0x33 to a fixed 16, and the tests treat all 16 as
// head, so the payload is empty.
Bytes Info() {
    Bytes f = {0, 0, 1, 0xF9};
    f.resize(16, 0x33);
    return f;
}

// Joins the parts in order, giving several frames back to back in one buffer as a device would
// send them.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Payload bytes without a zero, so they never hold a start code.
Bytes Payload(size_t n, uint64_t seed) {
    // x | 0x10 is at least 0x10, so no byte is zero and no 00 00 01 can form inside a payload.
    Bytes b = tbxtest::PseudoRandomBytes(n, seed);
    for (uint8_t& x : b) {
        x |= 0x10;
    }
    return b;
}

// One stream: its buffer, its state and the payload buffer.
struct Stream {
    // buf may be longer than len; the parser only sees the first len bytes.
    Bytes buf;
    // Passed to the parser by address; the parser lowers it by the bytes a call consumes, and the
    // tests read it to see what was kept.
    int len = 0;
    // Carried from call to call: the tests below show P frames taking the last key frame's
    // timestamp and codec from it.
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE state{};
    Growable payload;
    // The tests read 1 after a call that dropped bytes as damaged, and 0 after a call that did
    // not.
    unsigned int error = 0;

    // Grows buf only when needed and writes at len, so the bytes the parser left at the front stay
    // there and the new data follows them.
    void Append(const Bytes& b) {
        if (buf.size() < len + b.size()) {
            buf.resize(len + b.size());
        }
        memcpy(buf.data() + len, b.data(), b.size());
        len += static_cast<int>(b.size());
    }
    Bytes Held() const { return Bytes(buf.begin(), buf.begin() + len); }
    // One parser call over the held bytes: 1 with head and payload filled when a whole frame is at
    // the front, otherwise 0. The payload's pointer, capacity and length are passed by address so
    // the parser may update all three.
    int Cut(_TBX_S_MON_MEDIA_FRAME_HEAD* head) {
        return TBX_F_PVM_DP_HZXM_SP_GetFrameData(buf.data(), &len, head, &payload.p, &payload.cap,
                                                 &payload.len, &error, &state);
    }
    Bytes Payload() const { return Bytes(payload.p, payload.p + payload.len); }
};

// For each frame type the frame is fed one byte short, exactly whole, and with one extra byte. The
// short case must wait and keep every byte. The other two must cut the frame and leave exactly len
// - n bytes behind: none, or the one trailing 0x00.
TEST(HzxmStream, EachFrameTypeAtLengthsNMinus1NAndNPlus1) {
    struct Case {
        const char* what;
        Bytes frame;
        size_t head;
    };
    // head is the size of each frame's head; the payload is the frame minus the head. For example,
    // a 100-byte key frame payload gives n = 116.
    const Case cases[] = {
        {"key frame", KeyFrame(Payload(100, 1), 0x00, 25, 44, 30, 1000), 16},
        {"P frame", PFrame(Payload(100, 2)), 8},
        {"picture", Picture(Payload(50, 3), 1, 80, 45, 7), 16},
        {"audio", Audio(Payload(320, 4), 14, 2), 8},
        {"stream information", Info(), 16},
        {"empty P frame", PFrame({}), 8},
    };
    for (const Case& c : cases) {
        const size_t n = c.frame.size();
        // For the empty P frame, n - 1 is 7, one short of the 8-byte head, so that case is still a
        // wait.
        for (size_t len : {n - 1, n, n + 1}) {
            Stream s;
            Bytes bytes(c.frame.begin(), c.frame.begin() + static_cast<long>(std::min(len, n)));
            if (len > n) {
                bytes.push_back(0x00); // the first byte of the next frame
            }
            s.Append(bytes);
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            const int r = s.Cut(&h);
            EXPECT_EQ(s.error, 0u) << c.what << " " << len;
            if (len < n) {
                EXPECT_EQ(r, 0) << c.what;
                EXPECT_EQ(s.Held(), bytes) << c.what << ": nothing is dropped while waiting";
            } else {
                EXPECT_EQ(r, 1) << c.what << " " << len;
                // The expected payload is everything after the head; for stream information the
                // head is the whole frame, so it is empty.
                EXPECT_EQ(s.Payload(), Bytes(c.frame.begin() + static_cast<long>(c.head), c.frame.end()))
                    << c.what;
                EXPECT_EQ(s.len, static_cast<int>(len - n)) << c.what;
            }
        }
        // Every shorter prefix, down to one byte, waits as well.
        for (size_t len = 1; len < c.head; ++len) {
            Stream s;
            s.Append(Bytes(c.frame.begin(), c.frame.begin() + static_cast<long>(len)));
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            EXPECT_EQ(s.Cut(&h), 0) << c.what << " " << len;
            EXPECT_EQ(s.len, static_cast<int>(len));
            EXPECT_EQ(s.error, 0u);
        }
    }
}

TEST(HzxmStream, HeadsOfEachKindAndTheKeyFrameStateOfPFrames) {
    Stream s;
    s.Append(Cat({KeyFrame(Payload(10, 1), 0x13, 0x19, 0x50, 0x2D, 0x12345678), PFrame(Payload(20, 2)),
                  Picture(Payload(5, 3), 0x21, 0x10, 0x0C, 99), Audio(Payload(320, 4), 14, 2), Info()}));
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iAudioCodecId = 77; // fields a kind does not set stay as the caller left them
    h.iPlayEndMark = 5;
    ASSERT_EQ(s.Cut(&h), 1);
    EXPECT_EQ(h.iMediaType, 0);
    EXPECT_EQ(h.dwTimestamp, 0x12345678u);
    // Codec byte 0x13 is expected as codec id 13.
    EXPECT_EQ(h.iVideoCodecId, 13);
    // The width and height bytes are multiplied by 8: 0x50 = 80 gives 640 and 0x2D = 45 gives 360.
    // The rate byte 0x19 is 25.
    EXPECT_EQ(h.iWidth, 640);
    EXPECT_EQ(h.iHeight, 360);
    EXPECT_EQ(h.iFrameRate, 25);
    EXPECT_EQ(h.iFrameType, 1);
    EXPECT_EQ(h.iModuleWord, 0);
    EXPECT_EQ(h.iAudioCodecId, 77);
    EXPECT_EQ(h.iPlayEndMark, 5);

    // Zeroing the head and setting iWidth to 11 shows that a P frame writes 0 to width, height and
    // rate rather than leaving them alone.
    h = {};
    h.iWidth = 11;
    ASSERT_EQ(s.Cut(&h), 1);
    EXPECT_EQ(h.iMediaType, 0);
    EXPECT_EQ(h.dwTimestamp, 0x12345678u) << "the key frame's timestamp";
    EXPECT_EQ(h.iVideoCodecId, 13) << "the key frame's codec";
    EXPECT_EQ(h.iWidth, 0);
    EXPECT_EQ(h.iHeight, 0);
    EXPECT_EQ(h.iFrameRate, 0);
    EXPECT_EQ(h.iFrameType, 2);
    EXPECT_EQ(s.payload.len, 20);

    h = {};
    ASSERT_EQ(s.Cut(&h), 1);
    EXPECT_EQ(h.iMediaType, 2);
    EXPECT_EQ(h.dwTimestamp, 99u);
    // A picture reports codec id 12 with a zero codec byte. 0x10 and 0x0C times 8 give 128 and 96,
    // and of rate 0x21 only 0x21 & 0x1F = 1 is kept.
    EXPECT_EQ(h.iVideoCodecId, 12);
    EXPECT_EQ(h.iWidth, 128);
    EXPECT_EQ(h.iHeight, 96);
    EXPECT_EQ(h.iFrameRate, 1) << "low 5 bits";
    EXPECT_EQ(h.iFrameType, 1);

    h = {};
    // Presetting the timestamp shows that an audio frame writes 0 over it.
    h.dwTimestamp = 5;
    ASSERT_EQ(s.Cut(&h), 1);
    EXPECT_EQ(h.iMediaType, 1);
    EXPECT_EQ(h.dwTimestamp, 0u);
    // Format byte 14 is expected as audio codec 21, with the rate code passed through unchanged
    // and one channel.
    EXPECT_EQ(h.iAudioCodecId, 21);
    EXPECT_EQ(h.iAudioBitsPerSample, 0);
    EXPECT_EQ(h.iAudioSampleRate, 2) << "the device's rate code";
    EXPECT_EQ(h.iAudioChannels, 1);
    EXPECT_EQ(s.payload.len, 320);

    h = {};
    ASSERT_EQ(s.Cut(&h), 1);
    // Stream information comes out as media type 99 with no payload, and it empties the buffer
    // because it was the last frame.
    EXPECT_EQ(h.iMediaType, 99);
    EXPECT_EQ(s.payload.len, 0);
    EXPECT_EQ(s.len, 0);

    // H.264 for any codec byte other than 0x03 and 0x13.
    for (uint8_t codec : {0x00, 0x02, 0x12, 0x14, 0xFF, 0x03}) {
        Stream t;
        // The P frame after each key frame must report the same id, taken from the state the key
        // frame set.
        t.Append(Cat({KeyFrame(Payload(4, 5), codec, 0, 1, 1, 1), PFrame(Payload(4, 6))}));
        ASSERT_EQ(t.Cut(&h), 1);
        EXPECT_EQ(h.iVideoCodecId, codec == 0x03 ? 13 : 10) << int(codec);
        ASSERT_EQ(t.Cut(&h), 1);
        EXPECT_EQ(h.iVideoCodecId, codec == 0x03 ? 13 : 10) << int(codec);
    }
}

// Calls alternate between two streams, so each P frame must take codec and timestamp from its own
// state: 13 and 100 for one stream, 10 and 200 for the other.
TEST(HzxmStream, EachStreamKeepsItsOwnKeyFrameState) {
    Stream hevc, avc;
    hevc.Append(
        Cat({KeyFrame(Payload(8, 1), 0x13, 25, 1, 1, 100), PFrame(Payload(8, 2)), PFrame(Payload(8, 3))}));
    avc.Append(
        Cat({KeyFrame(Payload(8, 4), 0x00, 25, 1, 1, 200), PFrame(Payload(8, 5)), PFrame(Payload(8, 6))}));
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(hevc.Cut(&h), 1);
        EXPECT_EQ(h.iVideoCodecId, 13);
        EXPECT_EQ(h.dwTimestamp, 100u);
        ASSERT_EQ(avc.Cut(&h), 1);
        EXPECT_EQ(h.iVideoCodecId, 10);
        EXPECT_EQ(h.dwTimestamp, 200u);
    }
    // Before any key frame a P frame has the state's zero values.
    Stream fresh;
    fresh.Append(PFrame(Payload(3, 7)));
    ASSERT_EQ(fresh.Cut(&h), 1);
    EXPECT_EQ(h.dwTimestamp, 0u);
    // A zeroed state gives timestamp 0 and codec id 10, the id the tests expect for H.264 codec
    // bytes.
    EXPECT_EQ(h.iVideoCodecId, 10);
}

TEST(HzxmStream, StreamErrorsDropUpToTheNextLikelyFrameAndSayWhy) {
    const Bytes next = PFrame(Payload(40, 9));
    struct Case {
        const char* what;
        Bytes bad;
        const char* log; // or null
    };
    // A key frame's length sits at bytes 12 to 15; overwriting them announces a length with no
    // payload behind it.
    Bytes tooLongKey = KeyFrame({}, 0, 25, 1, 1, 0);
    tooLongKey[12] = 0x00, tooLongKey[13] = 0x00, tooLongKey[14] = 0x30; // 3 MiB
    Bytes tooLongP = {0, 0, 1, 0xFD, 0x00, 0x00, 0x20, 0x00};            // 2 MiB
    Bytes tooLongPicture = Picture({}, 1, 1, 1, 0);
    // Only the two high bytes of the picture's length, at offsets 14 and 15, are set.
    tooLongPicture[14] = 0x40;
    tooLongPicture[15] = 0x01; // 0x01400000: 20 MiB
    const Case cases[] = {
        {"no start code", Cat({{0, 0, 2}, Payload(50, 1)}), nullptr},
        {"one stray byte", {0x47}, nullptr},
        {"unknown type", Cat({{0, 0, 1, 0xF0}, Payload(20, 2)}),
         "TBX_F_PVM_DP_HZXM_SP_GetFrameData frame type error.0xf0"},
        {"key frame of 3 MiB", Cat({tooLongKey, Payload(200, 3)}),
         "TBX_F_PVM_DP_HZXM_SP_GetFrameData 0xFC frame too len."},
        {"P frame of 2 MiB", Cat({tooLongP, Payload(200, 4)}),
         "TBX_F_PVM_DP_HZXM_SP_GetFrameData 0xFD frame too len."},
        {"picture of 20 MiB", Cat({tooLongPicture, Payload(200, 5)}),
         "TBX_F_PVM_DP_HZXM_SP_GetFrameData 0xFE frame too len."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Alone: everything goes, the flag tells the caller data was lost.
        Stream alone;
        alone.Append(c.bad);
        _TBX_S_MON_MEDIA_FRAME_HEAD h{};
        // With nothing to resynchronise onto, the call consumes the whole buffer, returns 0 and
        // raises the error flag.
        EXPECT_EQ(alone.Cut(&h), 0) << c.what;
        EXPECT_EQ(alone.error, 1u) << c.what;
        EXPECT_EQ(alone.len, 0) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Saw(c.log)) << c.what << "\n" << log.All();
        }
        // Followed by a frame: the frame is kept and cut by the next call.
        Stream s;
        // The trailing 00 00 01 FA puts a start code behind the P frame, which the
        // resynchronisation test below needs to confirm a frame.
        s.Append(Cat({c.bad, next, {0, 0, 1, 0xFA}}));
        EXPECT_EQ(s.Cut(&h), 0) << c.what;
        EXPECT_EQ(s.error, 1u) << c.what;
        EXPECT_EQ(s.Held(), Cat({next, {0, 0, 1, 0xFA}})) << c.what;
        // The next call cuts the kept frame and sets error back to 0, so the flag describes only
        // the latest call.
        EXPECT_EQ(s.Cut(&h), 1) << c.what;
        EXPECT_EQ(s.error, 0u);
        EXPECT_EQ(s.Payload(), Bytes(next.begin() + 8, next.end())) << c.what;
    }
    // Long frames that are whole or announce less than the limit are not errors.
    Stream big;
    // A key frame with a 1 MiB payload, its last 1000 bytes hidden by lowering len. It must wait
    // without an error. buf still holds those bytes, so raising len again makes the frame whole.
    big.Append(KeyFrame(Payload(0x100000, 7), 0, 25, 1, 1, 0));
    big.len -= 1000;
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    EXPECT_EQ(big.Cut(&h), 0);
    EXPECT_EQ(big.error, 0u) << "a 1 MiB key frame is waited for";
    big.len += 1000;
    EXPECT_EQ(big.Cut(&h), 1);
}

TEST(HzxmStream, AfterAnErrorAFrameThatIsStillArrivingIsKept) {
    // Garbage, then the first part of a key frame: the frame's start stays for the rest.
    const Bytes key = KeyFrame(Payload(3000, 1), 0x13, 25, 40, 30, 77);
    Stream s;
    // 100 bytes of garbage, then the first 1000 bytes of a 3016-byte key frame. The parser must
    // drop the garbage, set the error flag and keep the partial frame at the front.
    s.Append(Cat({Payload(100, 2), Bytes(key.begin(), key.begin() + 1000)}));
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    EXPECT_EQ(s.Cut(&h), 0);
    EXPECT_EQ(s.error, 1u);
    EXPECT_EQ(s.Held(), Bytes(key.begin(), key.begin() + 1000));
    // Append writes at len, straight after the kept start, so the frame becomes whole.
    s.Append(Bytes(key.begin() + 1000, key.end()));
    ASSERT_EQ(s.Cut(&h), 1);
    EXPECT_EQ(h.dwTimestamp, 77u);
    EXPECT_EQ(s.payload.len, 3000);
}

TEST(HzxmStream, EveryCallConsumesBytesOrNeedsMore) {
    // Random bytes with frame starts of every kind scattered in them.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Bytes data = tbxtest::PseudoRandomBytes(20000, seed);
        Bytes starts = tbxtest::PseudoRandomBytes(64, seed + 100);
        const uint8_t types[] = {0xF9, 0xFA, 0xFC, 0xFD, 0xFE, 0xF0};
        for (size_t i = 0; i + 1 < starts.size(); i += 2) {
            // at is kept below size - 8 so the four start-code bytes always fit. Each seed places
            // 32 starts, cycling through six types that include the unknown 0xF0.
            const size_t at = (starts[i] * 256u + starts[i + 1]) % (data.size() - 8);
            data[at] = 0, data[at + 1] = 0, data[at + 2] = 1, data[at + 3] = types[i % 6];
        }
        Stream s;
        s.Append(data);
        _TBX_S_MON_MEDIA_FRAME_HEAD h{};
        int calls = 0;
        for (;;) {
            const int before = s.len;
            const int r = s.Cut(&h);
            ++calls;
            // Each call that makes progress removes at least one of the 20000 bytes, so more than
            // 20001 calls means some call made no progress.
            ASSERT_LE(calls, 20001) << "seed " << seed;
            // A cut or an error must shorten len. Any other call is a wait and must drop nothing,
            // which ends the loop.
            if (r == 1 || s.error == 1) {
                ASSERT_LT(s.len, before) << "seed " << seed;
                continue;
            }
            ASSERT_EQ(s.len, before) << "a call that needs more drops nothing";
            break;
        }
    }
}

TEST(HzxmStream, ResynchronisationConfirmsAFrameByTheStartCodeBehindIt) {
    const Bytes frame = PFrame(Payload(30, 1));
    // Holds two start codes that must not be taken: a stream information type, and a P frame whose
    // length FF FF 00 00 (65535) runs past the data with no start code behind it.
    const Bytes garbage = {0x11, 0x00, 0x00, 0x01, 0xF9, 0x22, 0x00, 0x00,
                           0x01, 0xFD, 0xFF, 0xFF, 0x00, 0x00, 0x33};
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        // dropped is the number of leading bytes the call removes; len must fall by exactly that,
        // and the rest must sit at the front of b.
        size_t dropped;
    };
    const Case cases[] = {
        {"garbage, frame, next frame start", Cat({garbage, frame, {0, 0, 1, 0xFA}}), 1, garbage.size()},
        {"frame start with fewer than 4 bytes behind it", Cat({garbage, frame, {0, 0, 1}}), 0,
         garbage.size() + 3},
        {"four bytes or fewer", {0x00, 0x00, 0x01, 0xFD}, 0, 0},
        {"no start code at all", Payload(100, 2), 0, 0},
        {"already at a confirmed frame", Cat({frame, frame}), 1, 0},
        {"stream information is no candidate", Cat({Info(), frame, {0, 0, 1, 0xF9}}), 1, 16},
    };
    for (const Case& c : cases) {
        Bytes b = c.bytes;
        int len = static_cast<int>(b.size());
        // The function works in place: it moves the kept bytes to the front of b and updates len.
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(b.data(), &len), c.result) << c.what;
        ASSERT_EQ(len, static_cast<int>(c.bytes.size() - c.dropped)) << c.what;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + len),
                  Bytes(c.bytes.begin() + static_cast<long>(c.dropped), c.bytes.end()))
            << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Real access units

struct AccessUnit {
    Bytes bytes;
    // True when ffprobe's flags column for the packet contains K.
    bool key;
};

// Makes 3 s of 320x240 video at 10 frames per second, key frame every 10 frames, and splits
// it into access units as ffprobe reports them. Empty when the tools are missing.
std::vector<AccessUnit> RealVideo(const std::string& codec) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("ffprobe")) {
        return {};
    }
    // The encoded file is cached. It is written as .part and renamed only if ffmpeg succeeds, so a
    // failed run leaves nothing under the final name.
    const std::string file = tbxtest::CacheDir() + "/hzxm_320x240." + codec;
    if (tbxtest::ReadFile(file).empty()) {
        // A key frame every 10 frames and no B frames, so every access unit maps onto a key frame
        // or a P frame.
        const std::string enc = codec == "h264"
                                    ? "-c:v libx264 -g 10 -bf 0 -f h264"
                                    : "-c:v libx265 -x265-params log-level=error:keyint=10:bframes=0 -f hevc";
        const std::string tmp = file + ".part";
        if (tbxtest::RunCommand(
                "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 3 -pix_fmt yuv420p " + enc +
                " " + tmp + " && mv " + tmp + " " + file) != 0) {
            return {};
        }
    }
    std::string listing;
    // With csv and p=0, ffprobe prints one "size,flags" line per packet, in file order.
    if (tbxtest::RunCommand("ffprobe -v error -show_entries packet=size,flags -of csv=p=0 " + file,
                            &listing) != 0) {
        return {};
    }
    const Bytes all = tbxtest::ReadFile(file);
    std::vector<AccessUnit> units;
    std::istringstream in(listing);
    std::string line;
    size_t at = 0;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        const size_t size = std::stoul(line.substr(0, comma));
        // The reported sizes must not run past the file, and below they must cover it exactly.
        // Otherwise the result is empty and the caller skips the test.
        if (at + size > all.size()) {
            return {};
        }
        units.push_back(
            {Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size)),
             line.find('K', comma) != std::string::npos});
        at += size;
    }
    if (at != all.size()) {
        return {};
    }
    return units;
}

// The device's stream: stream information, then each access unit as a key or P frame with an
// audio frame after it.
Bytes DeviceStream(const std::vector<AccessUnit>& units, uint8_t codecByte,
                   std::vector<size_t>* frameStarts) {
    // frameStarts gets the offset of each video frame's head, which the loss cases use as cut
    // points.
    Bytes stream = Info();
    for (size_t i = 0; i < units.size(); ++i) {
        frameStarts->push_back(stream.size());
        // Key frames get timestamps 1000 + 100 * i, and the width and height bytes 40 and 30
        // decode to 320 and 240.
        const Bytes f = units[i].key
                            ? KeyFrame(units[i].bytes, codecByte, 10, 320 / 8, 240 / 8, 1000 + 100 * i)
                            : PFrame(units[i].bytes);
        stream.insert(stream.end(), f.begin(), f.end());
        const Bytes a = Audio(Payload(160, i), 14, 2);
        stream.insert(stream.end(), a.begin(), a.end());
    }
    return stream;
}

struct CutFrame {
    _TBX_S_MON_MEDIA_FRAME_HEAD head;
    Bytes payload;
};

// Feeds the stream without the bytes [lostFrom, lostTo) in pieces like media packets, and
// cuts frames after each piece as the live handler does, without any resynchronisation call
// of its own.
std::vector<CutFrame> FeedLikeLive(const Bytes& stream, size_t lostFrom, size_t lostTo, int* errors) {
    // received is the stream without [lostFrom, lostTo); with both at 0 nothing is lost.
    Bytes received(stream.begin(), stream.begin() + static_cast<long>(lostFrom));
    received.insert(received.end(), stream.begin() + static_cast<long>(lostTo), stream.end());
    Stream s;
    std::vector<CutFrame> frames;
    const Bytes sizes = tbxtest::PseudoRandomBytes(4096, 17);
    size_t at = 0;
    for (size_t k = 0; at < received.size(); ++k) {
        // Pieces are 200 to 200 + 255 * 8 = 2240 bytes, and the last piece is clipped to what
        // remains.
        const size_t piece = std::min<size_t>(received.size() - at, 200 + sizes[k % sizes.size()] * 8);
        s.Append(Bytes(received.begin() + static_cast<long>(at),
                       received.begin() + static_cast<long>(at + piece)));
        at += piece;
        // Keeps cutting until a call neither cuts nor errors. An error call is counted and the
        // loop goes on, because that call already dropped bytes.
        for (;;) {
            CutFrame f{};
            if (s.Cut(&f.head) == 1) {
                f.payload = s.Payload();
                frames.push_back(f);
            } else if (s.error == 1) {
                ++*errors;
            } else {
                break;
            }
        }
    }
    return frames;
}

// The video payloads of the frames, in order.
std::vector<Bytes> VideoPayloads(const std::vector<CutFrame>& frames) {
    std::vector<Bytes> v;
    for (const CutFrame& f : frames) {
        // Media type 0 is what key and P frames report; audio (1) and stream information (99) are
        // left out.
        if (f.head.iMediaType == 0) {
            v.push_back(f.payload);
        }
    }
    return v;
}

void CheckRealStream(const std::string& codec, uint8_t codecByte, int expectedCodecId) {
    const std::vector<AccessUnit> units = RealVideo(codec);
    if (units.empty()) {
        GTEST_SKIP() << tbxtest::Missing("ffmpeg with " + codec);
    }
    std::vector<size_t> starts;
    const Bytes stream = DeviceStream(units, codecByte, &starts);
    int errors = 0;
    const std::vector<CutFrame> frames = FeedLikeLive(stream, 0, 0, &errors);
    EXPECT_EQ(errors, 0);
    // One stream information frame plus a video frame and an audio frame per unit; for example, 30
    // units give 61 frames.
    ASSERT_EQ(frames.size(), 1 + 2 * units.size());
    EXPECT_EQ(frames[0].head.iMediaType, 99);
    Bytes elementary, original;
    uint32_t keyTs = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const CutFrame& v = frames[1 + 2 * i];
        EXPECT_EQ(v.head.iMediaType, 0);
        EXPECT_EQ(v.head.iVideoCodecId, expectedCodecId);
        EXPECT_EQ(v.head.iFrameType, units[i].key ? 1 : 2) << i;
        if (units[i].key) {
            // keyTs holds the latest key frame's timestamp, which each following P frame must
            // repeat.
            keyTs = 1000 + 100 * static_cast<uint32_t>(i);
            EXPECT_EQ(v.head.iWidth, 320);
            EXPECT_EQ(v.head.iHeight, 240);
            EXPECT_EQ(v.head.iFrameRate, 10);
        }
        EXPECT_EQ(v.head.dwTimestamp, keyTs) << i;
        EXPECT_EQ(frames[2 + 2 * i].head.iMediaType, 1);
        EXPECT_EQ(frames[2 + 2 * i].payload.size(), 160u);
        elementary.insert(elementary.end(), v.payload.begin(), v.payload.end());
        original.insert(original.end(), units[i].bytes.begin(), units[i].bytes.end());
    }
    // The video payloads joined in order must equal the access units joined in order.
    EXPECT_TRUE(elementary == original) << "the access units come out byte for byte";

    // Bytes lost from the start of a frame on: the rest of that frame is skipped by the
    // parser itself and every frame that starts after the loss comes out whole.
    const size_t mid = units.size() / 2;
    struct Loss {
        size_t from;
        size_t to;
        size_t wholeFrom; // the first access unit that must come out whole
    };
    // The first loss removes 100 bytes from the middle frame's head on. The second runs through
    // the next frame's head and 30 bytes beyond it.
    const Loss losses[] = {
        {starts[mid], starts[mid] + 100, mid + 1},
        {starts[mid], starts[mid + 1] + 30, mid + 2},
        // Lost inside a frame's payload: its head promises bytes of the audio frame behind
        // it, which is damaged; the next access unit comes out whole.
        {starts[mid] + 50, starts[mid] + 60, mid + 1},
    };
    for (const Loss& loss : losses) {
        errors = 0;
        const std::vector<Bytes> video = VideoPayloads(FeedLikeLive(stream, loss.from, loss.to, &errors));
        EXPECT_GE(errors, 1) << "the caller learns that data was lost";
        // Only the last whole video payloads are compared, counted from the end, because frames
        // near the loss may be damaged or missing. With 30 units, mid is 15 and the first loss
        // checks the last 14.
        const size_t whole = units.size() - loss.wholeFrom;
        ASSERT_GE(video.size(), whole);
        for (size_t k = 0; k < whole; ++k) {
            EXPECT_TRUE(video[video.size() - whole + k] == units[loss.wholeFrom + k].bytes)
                << loss.from << " unit " << loss.wholeFrom + k;
        }
    }
}

TEST(HzxmStream, RealH264AccessUnitsThroughTheParser) {
    // Codec byte 0x02 is expected to come out as codec id 10.
    CheckRealStream("h264", 0x02, 10);
}

TEST(HzxmStream, RealHevcAccessUnitsThroughTheParser) {
    // Codec byte 0x13 is expected to come out as codec id 13.
    CheckRealStream("hevc", 0x13, 13);
}

} // namespace

// SZQH wire format: request layouts byte by byte from the protocol's tables, the packet
// cutter and its resynchronisation, the media record parser, "PACK" reassembly and the
// configuration item edits.
#include "TBX_PVM_DP_SZQH_Packets.h"
#include "TBX_SYS_ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using tbxbo::Get16;
using tbxbo::Get32;
using tbxbo::Get64;

// An "AAAA" packet with the given command and body.
Bytes Packet(uint32_t cmd, const Bytes& body, uint32_t word12 = 0) {
    // Lays out the 24-byte head: the magic word, a length word counting every byte after the first
    // 8 (16 head bytes plus the body), the command, word12, the constant 10, then the body length.
    // A 12-byte body gives a length word of 28 and a 36-byte packet.
    Bytes p(24);
    tbxbo::Put32(p.data(), 0x41414141u);
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(body.size() + 16));
    tbxbo::Put32(p.data() + 8, cmd);
    tbxbo::Put32(p.data() + 12, word12);
    tbxbo::Put32(p.data() + 16, 10);
    tbxbo::Put32(p.data() + 20, static_cast<uint32_t>(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The defaults make a record the parser turns into one video frame. Each test then changes one
// field to make it fail or select another path.
struct MediaRecord {
    uint32_t word4 = 0xFFFFFFFFu;
    uint32_t frameType = 1;
    uint32_t kind = 1;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint8_t rate = 25;
    uint32_t position = 77;
    uint32_t codec = 32;
    uint64_t timeUs = 7250000;
    Bytes payload;
    // Bytes behind the payload inside the record, and a payload length word that lies.
    int tail = 0;
    // A negative value means the real payload size is written. Any other value is written as it
    // stands, so the word can point past the end of the record.
    int64_t payloadWord = -1;
};

// A media record as the stream buffer holds it (the media packet without its first 8 bytes).
Bytes Record(const MediaRecord& m) {
    // The fixed part is 76 bytes, followed by the payload and then the tail bytes. The word at 12
    // counts every byte after the first 16: a 6-byte payload with no tail gives 66 in an 82-byte
    // record.
    Bytes r(76);
    tbxbo::Put32(r.data(), 0x0A000001u);
    tbxbo::Put32(r.data() + 4, m.word4);
    tbxbo::Put32(r.data() + 12, static_cast<uint32_t>(76 + m.payload.size() + m.tail - 16));
    tbxbo::Put32(r.data() + 16, m.frameType);
    tbxbo::Put32(r.data() + 20, m.kind);
    tbxbo::Put32(r.data() + 24, m.payloadWord >= 0 ? static_cast<uint32_t>(m.payloadWord)
                                                   : static_cast<uint32_t>(m.payload.size()));
    tbxbo::Put32(r.data() + 28, m.width);
    tbxbo::Put32(r.data() + 32, m.height);
    r[45] = m.rate;
    tbxbo::Put32(r.data() + 48, m.position);
    tbxbo::Put32(r.data() + 52, m.codec);
    tbxbo::Put64(r.data() + 60, m.timeUs);
    r.insert(r.end(), m.payload.begin(), m.payload.end());
    // The tail is counted by the length word at 12 but not by the payload word. The parser must
    // therefore skip it rather than take it as payload.
    r.resize(r.size() + static_cast<size_t>(m.tail), 0xEE);
    return r;
}

// Builds a kind 4 record whose 24-byte payload holds the format tag at 0, channels at 2, the
// sample rate at 4 and bits per sample at 12. The audio test adds one of these ahead of two audio
// records and expects only two frames, so this record gives no frame of its own.
Bytes AudioFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bits) {
    MediaRecord m;
    m.kind = 4;
    m.payload.assign(24, 0);
    tbxbo::Put16(m.payload.data(), tag);
    tbxbo::Put16(m.payload.data() + 2, channels);
    tbxbo::Put32(m.payload.data() + 4, rate);
    tbxbo::Put32(m.payload.data() + 12, bits);
    return Record(m);
}

// The stream buffer and the parser's outputs.
struct Stream {
    // Kept across Drain calls. It carries the audio format set by earlier records and the bTalkOn
    // switch that the drop test reads.
    _TBX_S_PVM_DP_SZQH_MEDIA_STATE state;
    Bytes buf;
    // The count of valid bytes at the front of buf. The parser lowers it as it consumes records.
    int len = 0;
    // The parser's output buffer and its capacity, passed by address so the parser can grow it. It
    // is released in the destructor.
    unsigned char* data = nullptr;
    int cap = 0;
    ~Stream() { TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(data); }
    void Add(const Bytes& b) {
        // Cuts buf back to len before appending. The parser shifts consumed bytes out and reports
        // only what is left, so bytes beyond len are stale and would otherwise be read again.
        buf.resize(static_cast<size_t>(len));
        buf.insert(buf.end(), b.begin(), b.end());
        len = static_cast<int>(buf.size());
    }
    struct Frame {
        _TBX_S_MON_MEDIA_FRAME_HEAD head;
        Bytes data;
    };
    // Every frame until the parser needs more; *broken set when one call reported it.
    std::vector<Frame> Drain(bool* broken = nullptr) {
        std::vector<Frame> out;
        for (;;) {
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            // Set to -1 so a return without a length is not read as an empty frame.
            int dataLen = -1;
            bool br = false;
            const int ok = TBX_F_PVM_DP_SZQH_SP_GetFrameData(&state, buf.data(), &len, &head, &data, &cap,
                                                             &dataLen, &br);
            // Only ever set to true, so a report from any call in the loop is kept for the caller.
            if (broken != nullptr && br) {
                *broken = true;
            }
            // A return of 0 ends the drain. That happens both when a record is incomplete and when
            // the buffer was emptied as bad.
            if (ok == 0) {
                return out;
            }
            out.push_back({head, Bytes(data, data + dataLen)});
        }
    }
};

// The receive buffer and the cutter's outputs.
struct Cutter {
    Bytes buf;
    int len = 0;
    unsigned char* out = nullptr;
    int cap = 0;
    ~Cutter() { TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(out); }
    void Add(const Bytes& b) {
        buf.resize(static_cast<size_t>(len));
        buf.insert(buf.end(), b.begin(), b.end());
        len = static_cast<int>(buf.size());
    }
    std::vector<Bytes> Drain() {
        std::vector<Bytes> got;
        int outLen = 0;
        // Each return of 1 yields one whole packet in out. It is copied at once, because the next
        // call reuses the same buffer.
        while (TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket(buf.data(), &len, &out, &cap, &outLen) == 1) {
            got.emplace_back(out, out + outLen);
        }
        return got;
    }
};

// Checks the head against the packet's real size. For a 60-byte request the length word at 4 must
// be 52 and the body length at 20 must be 36.
void ExpectHead(const Bytes& p, uint32_t cmd, uint32_t word12) {
    ASSERT_GE(p.size(), 24u);
    EXPECT_EQ(Get32(p.data()), 0x41414141u);
    EXPECT_EQ(Get32(p.data() + 4), p.size() - 8);
    EXPECT_EQ(Get32(p.data() + 8), cmd);
    EXPECT_EQ(Get32(p.data() + 12), word12);
    EXPECT_EQ(Get32(p.data() + 16), 10u);
    EXPECT_EQ(Get32(p.data() + 20), p.size() - 24);
}

// Builds a request in a work buffer full of leftovers, as the module's shared buffer is.
Bytes Build(const std::function<int(unsigned char*, int)>& gen) {
    // The work buffer is filled with 0xAA, so any body byte a generator fails to write shows up as
    // 0xAA. RequestCase then finds it, since it demands zeros.
    Bytes work(4096, 0xAA);
    const int n = gen(work.data(), static_cast<int>(work.size()));
    // A zero or negative result gives an empty vector, so the size assertion reports the failure.
    work.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return work;
}

// The body bytes a request sets, as (offset, 32-bit value); every other body byte must be 0.
struct RequestCase {
    const char* name;
    std::function<int(unsigned char*, int)> gen;
    uint32_t cmd;
    uint32_t word12;
    size_t total;
    // Offsets count from the start of the packet, so 24 is the first body byte. Each value is
    // written as a 32-bit word.
    std::vector<std::pair<int, uint32_t>> words;
};

TEST(SzqhRequests, EachRequestHasItsHeadItsFieldsAndZerosElsewhere) {
    const std::vector<RequestCase> cases = {
        {"monitor stream 0 ch 2",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_MONITOR_REQ(b, c, 2, 0); },
         0x1201,
         0,
         60,
         {{24, 1}, {28, 3}}},
        {"monitor stream 1 ch 2",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_MONITOR_REQ(b, c, 2, 1); },
         0x1201,
         0,
         60,
         {{36, 3}}},
        {"stop monitor stream 0 ch 5",
         [](unsigned char* b, int c) {
             return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_StopMONITOR_REQ(b, c, 5, 0);
         },
         0x1203,
         0,
         60,
         {{32, 1u << 8}}},
        {"stop monitor stream 1 ch 1",
         [](unsigned char* b, int c) {
             return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_StopMONITOR_REQ(b, c, 1, 1);
         },
         0x1203,
         0,
         60,
         {{36, 1u << 8}}},
        // (8 * 8) / 15 = 4; (1 * 8) / 15 = 0.
        {"ptz s 8",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_PTZ_REQ(b, c, 3, 8, 12); },
         0x1702,
         0,
         40,
         {{24, 3}, {28, 4}, {32, 12}}},
        {"ptz s 1",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_PTZ_REQ(b, c, 3, 1, 1); },
         0x1702,
         0,
         40,
         {{24, 3}, {32, 1}}},
        {"search ch 2 type 1",
         [](unsigned char* b, int c) {
             return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_SEARCHREC_REQ(b, c, 2, 1000, 2000, 1);
         },
         0x1501,
         0,
         68,
         {{24, 2}, {28, 1}, {32, 4}, {40, 4}, {48, 1000}, {52, 2000}, {60, 1}}},
        {"search all types",
         [](unsigned char* b, int c) {
             return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_SEARCHREC_REQ(b, c, 0, 5, 6, -1);
         },
         0x1501,
         0,
         68,
         {{24, 3}, {28, 1}, {32, 1}, {40, 1}, {48, 5}, {52, 6}, {60, 0xFFFFFFFFu}}},
        {"play ch 1",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PLAY(b, c, 1, 7, 9); },
         0x1502,
         0,
         68,
         {{24, 0xFFFFFFFFu}, {28, 1}, {32, 2}, {40, 2}, {48, 7}, {52, 9}, {60, 0xFFFFFFFFu}}},
        {"stop play",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_STOP_PLAY(b, c); },
         0x1507,
         0,
         68,
         {{28, 1}}},
        {"frame request",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PROFRAME(b, c, 4242); },
         0x150B,
         0,
         68,
         {{28, 1}, {56, 4242}}},
        {"talk begin",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_BEGIN(b, c); },
         0x1B01,
         0xFFFFFFFFu,
         24,
         {}},
        {"talk stop",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_STOP(b, c); },
         0x1B03,
         0xFFFFFFFFu,
         24,
         {}},
        {"cfg enter",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_ENTER(b, c); },
         0x1401,
         0,
         24,
         {}},
        {"cfg exit",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_EXIT(b, c); },
         0x1402,
         0,
         24,
         {}},
        {"cfg read 278",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_GETUserInfo(b, c); },
         0x1403,
         0,
         32,
         {{24, 278}}},
        {"cfg read 2306",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(b, c, 2306); },
         0x1403,
         0,
         32,
         {{24, 2306}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Bytes p = Build(tc.gen);
        ASSERT_EQ(p.size(), tc.total);
        ExpectHead(p, tc.cmd, tc.word12);
        // The expected packet reuses the real head, which ExpectHead checks on its own. Everything
        // after it is zero except the listed words, so the comparison proves no other body byte
        // was written.
        Bytes expect(p.begin(), p.begin() + 24);
        expect.resize(tc.total, 0);
        for (const auto& [off, value] : tc.words) {
            tbxbo::Put32(expect.data() + off, value);
        }
        EXPECT_EQ(p, expect);
    }
}

TEST(SzqhRequests, ChannelMaskIsSignExtendedFromThirtyTwoBits) {
    // A mask of 4 is bit 2. Channel 34 yields the same bit as 2, and channel 31 comes back with
    // all 32 upper bits set.
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_ChannelMask(2), 4u);
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_ChannelMask(34), 4u);
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_ChannelMask(31), 0xFFFFFFFF80000000ull);
}

TEST(SzqhRequests, LoginFormsPlaceTextsInTheirFieldsWithZerosBehindAfterALongerPassword) {
    // The same buffer serves every login, so bytes of the long first password past "pw" would
    // break the equality below unless the generator zeroes the whole field.
    Bytes work(4096, 0xAA);
    // Another device's longer password first: its bytes must not survive the next login.
    ASSERT_EQ(TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(work.data(), 4096, "administrator",
                                                          "a-much-longer-secret"),
              144);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        const int n = form == 0
                          ? TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(work.data(), 4096, "adm", "pw")
                          : TBX_F_PVM_DP_SZQH_PGT_Generate_300_LOGIN_REQ(work.data(), 4096, "adm", "pw");
        // The password field is 72 bytes in the short form and 90 in the long one. That explains
        // the 18-byte difference between 144 and 162.
        const int pwdSize = form == 0 ? 72 : 90;
        ASSERT_EQ(n, form == 0 ? 144 : 162);
        const Bytes p(work.begin(), work.begin() + n);
        ExpectHead(p, 0x1101, 0);
        Bytes expect(p.begin(), p.begin() + 24);
        expect.resize(static_cast<size_t>(n), 0);
        tbxbo::Put32(expect.data() + 24, 2);
        memcpy(expect.data() + 32, "adm", 3);
        memcpy(expect.data() + 68, "pw", 2);
        // The user name starts at 32 and the password at 68. The trailing word 10 follows the
        // password field, at 140 in the short form.
        tbxbo::Put32(expect.data() + 68 + pwdSize, 10); // unaligned at 158 in the long form
        EXPECT_EQ(p, expect);
    }
    // Texts longer than their fields are cut, NUL-terminated inside them.
    const std::string longPwd(200, 'x');
    // The user field ends at 67 and the password field at 139. A 50-character name keeps 35
    // characters plus a NUL, and a 200-character password keeps 71 plus a NUL. The word at 140 is
    // untouched by the cut.
    ASSERT_EQ(TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(work.data(), 4096, std::string(50, 'u').c_str(),
                                                          longPwd.c_str()),
              144);
    EXPECT_EQ(work[67], 0);
    EXPECT_EQ(work[66], 'u');
    EXPECT_EQ(work[139], 0);
    EXPECT_EQ(work[138], 'x');
    EXPECT_EQ(Get32(work.data() + 140), 10u);
}

TEST(SzqhRequests, TalkMediaFormsCarryTheAudioAfterTheir84ByteHead) {
    const Bytes audio = {1, 2, 3, 4, 5};
    for (const bool dvr : {false, true}) {
        const Bytes p = Build([&](unsigned char* b, int c) {
            return dvr ? TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA_DVR(b, c, audio.data(), 5)
                       : TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(b, c, audio.data(), 5);
        });
        // 89 is the 84-byte head plus 5 audio bytes. The dvr form differs only in word12.
        ASSERT_EQ(p.size(), 89u);
        ExpectHead(p, 0x1B02, dvr ? 0xFFFFFFFFu : 0);
        Bytes expect(p.begin(), p.begin() + 24);
        expect.resize(84, 0);
        tbxbo::Put32(expect.data() + 28, 7);
        // Here this equals the audio length of 5.
        tbxbo::Put32(expect.data() + 32, 5);
        tbxbo::Put32(expect.data() + 60, 512);
        expect.insert(expect.end(), audio.begin(), audio.end());
        EXPECT_EQ(p, expect);
    }
    // Too little room: nothing is built.
    Bytes small(88);
    // 88 bytes is one short of the 89 the packet needs, so the generator returns 0.
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(small.data(), 88, audio.data(), 5), 0);
}

TEST(SzqhRequests, KeepAliveIsEightBytesAndConfigWriteChangesOnlyTheCommand) {
    const Bytes ka = Build(TBX_F_PVM_DP_SZQH_PGT_Generate_C1_KEEPALIVE_REQ);
    // The keep-alive is only the magic and a zero length word, with no 24-byte head behind it.
    EXPECT_EQ(ka, (Bytes{'A', 'A', 'A', 'A', 0, 0, 0, 0}));
    Bytes body(40);
    for (size_t i = 0; i < body.size(); ++i) {
        // Distinct byte values, wrapping at 256, so a shifted or reordered copy would not compare
        // equal.
        body[i] = static_cast<unsigned char>(i * 7);
    }
    const Bytes answer = Packet(0x40002u, body);
    const Bytes write = Build([&](unsigned char* b, int c) {
        return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_Write(b, c, answer.data(),
                                                            static_cast<int>(answer.size()));
    });
    Bytes expect = answer;
    // The write is the device's answer copied whole, with only the command word at 8 replaced.
    tbxbo::Put32(expect.data() + 8, 0x1404);
    EXPECT_EQ(write, expect);
}

TEST(SzqhPretest, HeadBlockIsValidOnlyWithTenAndThreeAndItsTypeSelectsTheLoginForm) {
    Bytes block(64);
    // A valid block needs the tag, the device type at 8, 10 at 12, 3 at 16 and all 64 bytes. The
    // 63-byte read and the 4 at 16 each return 0.
    memcpy(block.data(), "head", 4);
    tbxbo::Put32(block.data() + 8, 104);
    tbxbo::Put32(block.data() + 12, 10);
    tbxbo::Put32(block.data() + 16, 3);
    _TBX_S_PVM_DP_SZQH_PretestToSend h;
    ASSERT_EQ(TBX_F_PVM_DP_SZQH_ReadPretest(block.data(), 64, &h), 1);
    EXPECT_EQ(h.iDevType, 104);
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_ReadPretest(block.data(), 63, &h), 0);
    Bytes bad = block;
    tbxbo::Put32(bad.data() + 16, 4);
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_ReadPretest(bad.data(), 64, &h), 0);
    // Types 104, 113 and 300 select the 162-byte login form. 103, 114 and 0 keep the short one.
    for (const auto& [type, long300] : std::vector<std::pair<int, bool>>{
             {103, false}, {104, true}, {113, true}, {114, false}, {300, true}, {0, false}}) {
        EXPECT_EQ(TBX_F_PVM_DP_SZQH_IsType300(type), long300) << type;
    }
}

TEST(SzqhCutter, PacketsComeOutWholeWhateverTheirPiecesAndJunkBeforeIsDropped) {
    const Bytes a = Packet(0x10001u, Bytes(12, 1));
    const Bytes b = Packet(0xA000001u, Bytes(100, 2), 0xFFFFFFFFu);
    Bytes head(64, 0);
    memcpy(head.data(), "head", 4);
    Bytes all = {'x', 'y', 'z', 0, 0xFF}; // five junk bytes first
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), b.begin(), b.end());
    const Bytes ka = {'A', 'A', 'A', 'A', 0, 0, 0, 0};
    all.insert(all.end(), ka.begin(), ka.end());
    // The same stream is fed whole, one byte at a time, and in 7-byte pieces. Every split must
    // give the same four packets in order, with the five junk bytes dropped and the 64-byte "head"
    // block passed through.
    for (const size_t piece : {all.size(), size_t{1}, size_t{7}}) {
        SCOPED_TRACE(piece);
        Cutter c;
        std::vector<Bytes> got;
        // Draining after each piece forces the cutter to keep a partial packet between calls and
        // finish it later.
        for (size_t at = 0; at < all.size(); at += piece) {
            c.Add(Bytes(all.begin() + static_cast<long>(at),
                        all.begin() + static_cast<long>(std::min(all.size(), at + piece))));
            for (auto& p : c.Drain()) {
                got.push_back(std::move(p));
            }
        }
        EXPECT_EQ(got, (std::vector<Bytes>{a, head, b, ka}));
        EXPECT_EQ(c.len, 0);
    }
}

TEST(SzqhCutter, ResynchronisationNeedsASmallLengthWordAndItsPacketPlusEightBytes) {
    const Bytes good = Packet(0x50001u, Bytes(20, 3));
    // An "AAAA" whose length word is 0x100000 is passed over; the real packet behind it is cut.
    Bytes fake = {1, 2, 'A', 'A', 'A', 'A', 0, 0, 0x10, 0};
    Cutter c;
    c.Add(fake);
    c.Add(good);
    // The packet is whole, but the resynchronisation point needs 8 bytes more to be taken.
    EXPECT_TRUE(c.Drain().empty());
    // Nothing is consumed, not even the two leading junk bytes, while the cutter waits.
    EXPECT_EQ(c.len, static_cast<int>(fake.size() + good.size()));
    c.Add(Bytes(8, 0));
    EXPECT_EQ(c.Drain(), std::vector<Bytes>{good});
    // The 8 padding bytes stay behind as the start of the next packet.
    EXPECT_EQ(c.len, 8);
    // A "head" block is no resynchronisation point: junk then "head" waits.
    Cutter h;
    Bytes junkHead = {9, 9};
    junkHead.insert(junkHead.end(), {'h', 'e', 'a', 'd'});
    // 80 bytes is more than a 64-byte block after the two junk bytes, yet the cutter keeps all of
    // it.
    junkHead.resize(80, 0);
    h.Add(junkHead);
    EXPECT_TRUE(h.Drain().empty());
    EXPECT_EQ(h.len, 80);
}

TEST(SzqhCutter, HeadBlockWaitsForSixtyFourBytesAndTwoMebibytePacketsEmptyTheBuffer) {
    Cutter c;
    Bytes head(63, 0);
    memcpy(head.data(), "head", 4);
    c.Add(head);
    EXPECT_TRUE(c.Drain().empty());
    c.Add({0});
    EXPECT_EQ(c.Drain().size(), 1u);

    Cutter big;
    Bytes huge = {'A', 'A', 'A', 'A'};
    huge.resize(8);
    // A length word of 0x200000 - 8 makes the whole packet exactly 2 MiB. That size is dropped
    // along with the rest of the buffer, while 0x200000 - 9 is waited for.
    tbxbo::Put32(huge.data() + 4, 0x200000 - 8);
    huge.resize(100, 5);
    big.Add(huge);
    EXPECT_TRUE(big.Drain().empty());
    EXPECT_EQ(big.len, 0);
    // One byte less is waited for.
    tbxbo::Put32(huge.data() + 4, 0x200000 - 9);
    // big.len is 0 here, so the 100 bytes start at the front of the buffer.
    big.Add(huge);
    EXPECT_TRUE(big.Drain().empty());
    EXPECT_EQ(big.len, 100);
}

TEST(SzqhMedia, VideoRecordFillsTheHead) {
    Stream s;
    MediaRecord m;
    m.payload = {0, 0, 0, 1, 0x65, 9};
    s.Add(Record(m));
    const auto frames = s.Drain();
    ASSERT_EQ(frames.size(), 1u);
    const auto& h = frames[0].head;
    EXPECT_EQ(h.iMediaType, 0);
    // A codec word of 32 is expected to come out as video codec id 10, and the position field of
    // 77 as iModuleWord.
    EXPECT_EQ(h.iVideoCodecId, 10);
    EXPECT_EQ(h.iWidth, 1280);
    EXPECT_EQ(h.iHeight, 720);
    EXPECT_EQ(h.iFrameRate, 25);
    EXPECT_EQ(h.iFrameType, 1);
    EXPECT_EQ(h.iModuleWord, 77);
    // For timeUs 7250000 the head is expected to carry position 7 and timestamp 0.
    EXPECT_EQ(h.dwPosition, 7u);
    EXPECT_EQ(h.dwTimestamp, 0u);
    EXPECT_EQ(frames[0].data, m.payload);
    EXPECT_EQ(s.len, 0);
}

TEST(SzqhMedia, AudioTakesTheDeviceFormatAndLosesItsMarker) {
    Stream s;
    s.Add(AudioFormat(6, 1, 8000, 16));
    MediaRecord a;
    a.kind = 7;
    // A kind 7 record is expected to lose its first 4 payload bytes. Only 0xD5 0x55 remain, while
    // the kind 2 record keeps its payload whole.
    a.payload = {0x00, 0x01, 0x52, 0x00, 0xD5, 0x55};
    s.Add(Record(a));
    MediaRecord live = a;
    live.kind = 2;
    live.payload = {0x11, 0x22};
    s.Add(Record(live));
    const auto frames = s.Drain();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.head.iMediaType, 1);
        // Format tag 6 is expected to map to audio codec id 21. Both frames take the rate,
        // channels and bits of the earlier format record.
        EXPECT_EQ(f.head.iAudioCodecId, 21);
        EXPECT_EQ(f.head.iAudioSampleRate, 8000);
        EXPECT_EQ(f.head.iAudioChannels, 1);
        EXPECT_EQ(f.head.iAudioBitsPerSample, 16);
    }
    EXPECT_EQ(frames[0].data, (Bytes{0xD5, 0x55}));
    EXPECT_EQ(frames[1].data, (Bytes{0x11, 0x22}));
    // Tags 7 and 17 map to 22 and 23; other tags keep the codec.
    for (const auto& [tag, id] : std::vector<std::pair<uint16_t, int>>{{7, 22}, {17, 23}, {99, 23}}) {
        s.Add(AudioFormat(tag, 2, 16000, 8));
        // Each format record gives no frame. Only the state is checked afterwards.
        s.Drain();
        EXPECT_EQ(s.state.iAudioCodecId, id) << tag;
    }
}

TEST(SzqhMedia, RecordsWithoutAHeadOfTheirOwnOrAPayloadPastTheirEndAreDroppedAndTheNextStillParses) {
    MediaRecord next;
    next.payload = {0x42};
    // Default records, each changed in one way. A good record follows each, so the test checks
    // that a drop removes exactly one record and leaves the next aligned.
    std::vector<MediaRecord> dropped(5);
    dropped[0].codec = 5; // not H.264
    dropped[1].kind = 9;  // other
    dropped[2].kind = 2;  // live audio while talk is on
    dropped[3].kind = 3;  // no media
    dropped[4].tail = 0;  // payload word reaching past the record
    dropped[4].payloadWord = 1000;
    for (size_t i = 0; i < dropped.size(); ++i) {
        SCOPED_TRACE(i);
        Stream s;
        // Set so the kind 2 record counts as live audio during talk and is dropped.
        s.state.bTalkOn = true;
        dropped[i].payload = {1, 2, 3};
        s.Add(Record(dropped[i]));
        s.Add(Record(next));
        bool broken = false;
        const auto frames = s.Drain(&broken);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, next.payload);
        // A quiet drop does not raise the broken flag.
        EXPECT_FALSE(broken);
    }
}

TEST(SzqhMedia, BadRecordsEmptyTheBuffer) {
    struct Case {
        const char* name;
        MediaRecord m;
        bool broken;
    };
    // Unlike the drops, these cases take the following good record with them and leave len at 0.
    // Only the word 4 case reports broken.
    std::vector<Case> cases(3);
    cases[0] = {"word 4 not all ones", {}, true};
    cases[0].m.word4 = 0;
    cases[1] = {"frame type 2", {}, false};
    cases[1].m.frameType = 2;
    cases[2] = {"payload of 2 MiB", {}, false};
    cases[2].m.payloadWord = 0x200000;
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Stream s;
        tc.m.payload = {1, 2};
        s.Add(Record(tc.m));
        MediaRecord good;
        good.payload = {3};
        s.Add(Record(good));
        bool broken = false;
        EXPECT_TRUE(s.Drain(&broken).empty());
        EXPECT_EQ(broken, tc.broken);
        EXPECT_EQ(s.len, 0);
    }
    // A record still arriving is waited for.
    Stream part;
    MediaRecord m;
    m.payload = {1, 2, 3};
    const Bytes r = Record(m);
    // One byte short of a whole record: nothing is consumed, and the last byte completes it.
    part.Add(Bytes(r.begin(), r.end() - 1));
    EXPECT_TRUE(part.Drain().empty());
    EXPECT_EQ(part.len, static_cast<int>(r.size()) - 1);
    part.Add({r.back()});
    EXPECT_EQ(part.Drain().size(), 1u);
}

// A media packet cut into "PACK" pieces of the given data sizes.
std::vector<Bytes> Pieces(const Bytes& packet, const std::vector<size_t>& sizes) {
    std::vector<Bytes> out;
    // Pieces carry the packet without its first 8 bytes. Reassembly is expected to restore them,
    // because the result must equal the whole packet.
    size_t at = 8;
    for (size_t i = 0; i < sizes.size(); ++i) {
        Bytes p(36);
        tbxbo::Put32(p.data(), 0x41414141u);
        tbxbo::Put32(p.data() + 8, 0x4B434150u);
        // Every piece repeats the packet's length word at 20. The word at 24 is 1 only on the
        // first piece.
        tbxbo::Put32(p.data() + 20, Get32(packet.data() + 4));
        tbxbo::Put32(p.data() + 24, i == 0 ? 1 : 0);
        // Clamps the last piece to what is left. The 384-byte packet below leaves 376 bytes after
        // its head, so sizes 100, 100 and 200 give pieces of 100, 100 and 176.
        const size_t n = std::min(sizes[i], packet.size() - at);
        p.insert(p.end(), packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + n));
        at += n;
        tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(p.size() - 8));
        out.push_back(p);
    }
    return out;
}

TEST(SzqhPack, PiecesReassembleIntoTheMediaPacket) {
    MediaRecord m;
    m.payload.assign(300, 0x5A);
    Bytes packet = {'A', 'A', 'A', 'A', 0, 0, 0, 0};
    const Bytes rec = Record(m);
    packet.insert(packet.end(), rec.begin(), rec.end());
    tbxbo::Put32(packet.data() + 4, static_cast<uint32_t>(packet.size() - 8));
    _TBX_S_PVM_DP_SZQH_PACK_STATE st;
    Bytes out;
    // A piece whose start was never seen is dropped.
    const auto stray = Pieces(packet, {50, 50});
    // The second piece of another cut comes with no first piece before it, so it is refused.
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_PACK_AddPiece(&st, stray[1].data(), static_cast<int>(stray[1].size()), out),
              0);
    const auto pieces = Pieces(packet, {100, 100, 200});
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Only the piece that completes the packet returns 1 and fills out. After it vBuf is empty
        // again.
        EXPECT_EQ(
            TBX_F_PVM_DP_SZQH_PACK_AddPiece(&st, pieces[i].data(), static_cast<int>(pieces[i].size()), out),
            i + 1 == pieces.size() ? 1 : 0);
    }
    EXPECT_EQ(out, packet);
    EXPECT_TRUE(st.vBuf.empty());
    // A packet declaring 2 MiB is refused at its first piece.
    Bytes bigPiece = pieces[0];
    // Declaring 0x200000 - 8 makes the whole packet 2 MiB. It is refused at its first piece and
    // nothing is buffered.
    tbxbo::Put32(bigPiece.data() + 20, 0x200000 - 8);
    EXPECT_EQ(TBX_F_PVM_DP_SZQH_PACK_AddPiece(&st, bigPiece.data(), static_cast<int>(bigPiece.size()), out),
              0);
    EXPECT_TRUE(st.vBuf.empty());
}

TEST(SzqhConfig, PasswordNeedsRoomForItselfAndItsNul) {
    const std::string pwd(30, 'p');
    struct Case {
        int len;
        const char* pwd;
        int result;
    };
    const std::vector<Case> cases = {
        {151, "ab", 0}, {152, "ab", 1}, {158, pwd.c_str(), 0}, {159, pwd.c_str(), 1}, {200, "ab", 1}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.len);
        Bytes body(static_cast<size_t>(tc.len), 0xCC);
        const Bytes before = body;
        ASSERT_EQ(TBX_F_PVM_SZQH_Cfi_ChangePWD(body.data(), tc.len, tc.pwd), tc.result);
        if (tc.result == 0) {
            EXPECT_EQ(body, before);
            continue;
        }
        const size_t n = strlen(tc.pwd);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 128)), tc.pwd);
        // From the end of the password up to 160, or the end of a shorter body, every byte must be
        // zero. The first 128 bytes must stay 0xCC.
        for (size_t i = 128 + n; i < std::min<size_t>(160, body.size()); ++i) {
            EXPECT_EQ(body[i], 0) << i;
        }
        EXPECT_TRUE(std::all_of(body.begin(), body.begin() + 128, [](unsigned char b) { return b == 0xCC; }));
    }
}

TEST(SzqhConfig, AlarmEditsStayInsideTheBody) {
    struct Case {
        int item;
        int channel;
        int first;  // first byte the edit changes
        int needed; // body length it needs
    };
    // The item code is the 16-bit word at 12. Items 1284 and 1286 edit a 1344-byte block per
    // channel from 20, so channel 3 starts at 4052 and needs 5396 bytes. Items 2049, 2050 and 2305
    // write one 8-byte value at 20 + 8 × channel, which for channel 5 is 60. Item 2306 fills 640
    // bytes at 32 + 652 × channel.
    const std::vector<Case> cases = {
        {1284, 0, 20, 20 + 1344},
        {1286, 3, 20 + 1344 * 3, 20 + 1344 * 4},
        {2049, 0, 20, 28},
        {2050, 31, 20 + 8 * 31, 20 + 8 * 32},
        {2305, 5, 60, 68},
        {2306, 0, 32, 672},
        {2306, 2, 32 + 652 * 2, 32 + 652 * 2 + 640},
    };
    for (const auto& tc : cases) {
        for (const int len : {tc.needed - 1, tc.needed}) {
            SCOPED_TRACE(std::to_string(tc.item) + " ch " + std::to_string(tc.channel) + " len " +
                         std::to_string(len));
            Bytes body(static_cast<size_t>(len), 0);
            tbxbo::Put16(body.data() + 12, static_cast<uint16_t>(tc.item));
            const Bytes before = body;
            // The function returns 1 even when the body is one byte too short. In that case it
            // must change nothing.
            EXPECT_EQ(TBX_F_PVM_SZQH_Cfi_RecvAlarm(tc.channel, body.data(), len), 1);
            if (len < tc.needed) {
                EXPECT_EQ(body, before);
                continue;
            }
            Bytes expect = before;
            if (tc.item == 1284 || tc.item == 1286) {
                for (int i = 0; i < 1344; i += 8) {
                    // Every 8-byte entry of the block becomes 0x0F followed by seven 0xFF bytes.
                    expect[static_cast<size_t>(tc.first + i)] = 0x0F;
                    memset(expect.data() + tc.first + i + 1, 0xFF, 7);
                }
            } else if (tc.item == 2306) {
                memset(expect.data() + tc.first, 0xFF, 640);
            } else {
                tbxbo::Put64(expect.data() + tc.first, 1);
            }
            EXPECT_EQ(body, expect);
        }
    }
    // Another item, or a channel outside 0-31, leaves the body as it is.
    Bytes other(4000, 0);
    tbxbo::Put16(other.data() + 12, 278);
    const Bytes before = other;
    // Item 278 is not one of the edited items, so a 4000-byte body passes through unchanged.
    TBX_F_PVM_SZQH_Cfi_RecvAlarm(0, other.data(), 4000);
    EXPECT_EQ(other, before);
    tbxbo::Put16(other.data() + 12, 2049);
    const Bytes before2 = other;
    // Channels -1 and 32 fall outside 0 to 31, so item 2049 is not written.
    TBX_F_PVM_SZQH_Cfi_RecvAlarm(-1, other.data(), 4000);
    TBX_F_PVM_SZQH_Cfi_RecvAlarm(32, other.data(), 4000);
    EXPECT_EQ(other, before2);
}

} // namespace

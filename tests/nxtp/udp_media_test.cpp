// The frame collector of the UDP media path on its own: packets in, finished frames out.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McUdpMedia.h"
#include "TBX_SYS_ByteOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD Head;

// A packet of a video frame: key frames are type 1, others type 2.
struct Pk {
    uint32_t no;
    uint16_t count;
    uint16_t index;
    char kind; // 'I', 'P', 'A' (audio) or 'X' (a key frame of an unknown codec)
};

// Audio gets media kind 1 and frame type 0; 'X' takes codec 9 where the others take 1, and both
// 'I' and 'X' are frame type 1.
Head HeadOf(const Pk& p) {
    Head h;
    h.dwFrameNo = p.no;
    h.usPackNum = p.count;
    h.usPackIndex = p.index;
    h.usMediaKind = p.kind == 'A' ? 1 : 0;
    h.usCodec = p.kind == 'X' ? 9 : 1;
    h.usVideoFrameType = p.kind == 'I' || p.kind == 'X' ? 1 : p.kind == 'P' ? 2 : 0;
    return h;
}

// Payload "<no>.<index>;", so the order of the joined data shows.
std::string Payload(const Pk& p) {
    // For packet {7, 3, 2} this gives "7.2;".
    return std::to_string(p.no) + "." + std::to_string(p.index) + ";";
}

// Feeds the packets and returns what came out, one text per frame.
std::vector<std::string> Feed(_TBX_S_NXTP_UDP_MEDIA_LIST& list, const std::vector<Pk>& packets) {
    std::vector<std::string> got;
    for (const Pk& p : packets) {
        // A fresh output vector per packet; frames finished by that packet are appended in
        // delivery order, so the result lists every frame in the order it left the collector.
        std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT> out;
        const std::string data = Payload(p);
        TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, HeadOf(p),
                                                  reinterpret_cast<const unsigned char*>(data.data()),
                                                  static_cast<int>(data.size()), &out);
        for (const auto& f : out) {
            got.emplace_back(f.vData.begin(), f.vData.end());
        }
    }
    return got;
}

TEST(UdpMediaCollector, OrdersJoinsAndCleansUpAsTheTableSays) {
    struct Case {
        const char* name;
        // Any value other than -1 presets the next expected frame number and marks a key frame as
        // seen, so P frames are accepted at once.
        int64_t next; // -1: nothing delivered yet
        std::vector<Pk> packets;
        std::vector<std::string> want;
        size_t queued;  // frames left in the list
        uint32_t front; // the first of them
    };
    // 0xFFFFFFF0 is 4294967280, which is why the wrap cases expect frames named 4294967280 and up;
    // top + 15 is the largest frame number.
    const uint32_t top = 0xFFFFFFF0u;
    const Case cases[] = {
        {"three packets arriving 3, 1, 2 give one frame in order",
         -1,
         {{7, 3, 2, 'I'}, {7, 3, 0, 'I'}, {7, 3, 1, 'I'}},
         {"7.0;7.1;7.2;"},
         0,
         0},
        {"audio before the first key frame is discarded",
         -1,
         {{1, 1, 0, 'A'}, {2, 1, 0, 'A'}, {3, 1, 0, 'I'}, {4, 1, 0, 'A'}},
         {"3.0;", "4.0;"},
         0,
         0},
        {"the window ends 1000 frames after the next expected one",
         100,
         {{1101, 1, 0, 'I'}, {1100, 1, 0, 'I'}},
         {"1100.0;"},
         0,
         0},
        {"frame numbers wrap: 5 queues after the top ones",
         top,
         {{5, 1, 0, 'P'}, {top + 1, 1, 0, 'P'}, {top, 1, 0, 'I'}},
         {"4294967280.0;", "4294967281.0;"},
         1,
         5},
        {"wrapped frames are delivered once the run before them is complete",
         top + 14,
         {{1, 1, 0, 'P'}, {top + 15, 1, 0, 'P'}, {0, 1, 0, 'P'}, {top + 14, 1, 0, 'I'}},
         {"4294967294.0;", "4294967295.0;", "0.0;", "1.0;"},
         0,
         0},
        {"a key frame discarded for its codec opens nothing",
         -1,
         {{1, 1, 0, 'X'}, {2, 1, 0, 'P'}, {3, 1, 0, 'I'}},
         {"3.0;"},
         0,
         0},
        {"a duplicate packet changes nothing",
         -1,
         {{9, 2, 0, 'I'}, {9, 2, 0, 'I'}, {9, 2, 1, 'I'}, {9, 2, 1, 'I'}},
         {"9.0;9.1;"},
         0,
         0},
        {"a complete key frame drops the incomplete frames before it",
         -1,
         {{1, 1, 0, 'I'}, {2, 2, 0, 'P'}, {3, 1, 0, 'P'}, {4, 1, 0, 'I'}, {2, 2, 1, 'P'}},
         {"1.0;", "4.0;"},
         0,
         0},
        {"a missing frame holds back the ones after it",
         -1,
         {{1, 1, 0, 'I'}, {3, 1, 0, 'P'}, {4, 1, 0, 'P'}},
         {"1.0;"},
         2,
         3},
        {"more than four incomplete key frames: everything before the second one goes",
         -1,
         {{10, 2, 0, 'I'},
          {11, 1, 0, 'P'},
          {12, 2, 0, 'I'},
          {13, 2, 0, 'I'},
          {14, 2, 0, 'I'},
          {15, 2, 0, 'I'}},
         {},
         4,
         12},
        {"an index beyond the packet count is refused", -1, {{1, 2, 2, 'I'}, {1, 0, 0, 'I'}}, {}, 0, 0},
    };
    // Each case starts from a fresh list and frees it at the end, so no case sees another's
    // frames; in the wrap case, 5 is held because after top + 1 the next expected frame is top +
    // 2.
    for (const Case& c : cases) {
        _TBX_S_NXTP_UDP_MEDIA_LIST list;
        if (c.next >= 0) {
            list.dwNextFrameNo = static_cast<uint32_t>(c.next);
            list.iNextValid = 1;
            list.iKeyFrameSeen = 1;
        }
        EXPECT_EQ(Feed(list, c.packets), c.want) << c.name;
        // Besides what came out, the frames still held and the first of them are checked, e.g. the
        // missing-frame case leaves 3 and 4 waiting behind the absent 2.
        ASSERT_EQ(list.lstFrame.size(), c.queued) << c.name;
        if (c.queued != 0) {
            EXPECT_EQ(list.lstFrame.front().tHead.dwFrameNo, c.front) << c.name;
        }
        TBX_F_NXTP_MC_UDP_MEDIA_FreeList(&list);
    }
}

TEST(UdpMediaCollector, FrameHeadComesFromThePacketAndBadCodesDiscard) {
    struct Case {
        uint8_t type;
        uint8_t codec;
        uint8_t frameType;
        bool delivered;
        int videoCodec;
        int audioCodec;
    };
    // By this table, video codec 1 becomes 10 and 4 becomes 13 while 5 is discarded, frame type 6
    // is discarded while 5 passes, and audio codec 1 becomes 20 and 6 becomes 25 while 7 is
    // discarded.
    const Case cases[] = {{1, 1, 1, true, 10, 0}, {1, 4, 5, true, 13, 0}, {1, 5, 1, false, 0, 0},
                          {1, 1, 6, false, 0, 0}, {2, 1, 0, true, 0, 20}, {2, 6, 0, true, 0, 25},
                          {2, 7, 0, false, 0, 0}};
    for (const Case& c : cases) {
        // Raw packet layout as this test builds it: byte 0 type (1 video, 2 audio), bytes 4..7
        // frame number, 8..9 packet count, 12 codec; video then has frame type, frame rate, width,
        // height and timestamp up to byte 23, audio has channels, sample rate and timestamp up to
        // byte 19.
        unsigned char p[26] = {};
        p[0] = c.type;
        tbxbo::Put32(p + 4, 77);
        tbxbo::Put16(p + 8, 1);
        p[12] = c.codec;
        if (c.type == 1) {
            p[13] = c.frameType;
            p[14] = 25;
            tbxbo::Put16(p + 16, 1920);
            tbxbo::Put16(p + 18, 1080);
            tbxbo::Put32(p + 20, 123456);
        } else {
            p[13] = 2;
            tbxbo::Put16(p + 14, 8000);
            tbxbo::Put32(p + 16, 654321);
        }
        Head h;
        const unsigned char* payload = nullptr;
        int len = 0;
        ASSERT_EQ(TBX_F_NXTP_UDP_MEDIA_ReadPacket(p, sizeof p, &h, &payload, &len), 1);
        // The payload is what follows the header: 26 - 24 = 2 bytes for video, 26 - 20 = 6 for
        // audio.
        EXPECT_EQ(len, c.type == 1 ? 2 : 6);
        _TBX_S_NXTP_UDP_MEDIA_LIST list;
        // Marking a key frame as seen lets the single-packet frame through whatever its frame
        // type.
        list.iKeyFrameSeen = 1;
        std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT> out;
        TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, h, payload, len, &out);
        ASSERT_EQ(out.size(), c.delivered ? 1u : 0u) << int(c.type) << "/" << int(c.codec);
        if (!c.delivered) {
            continue;
        }
        const _TBX_S_MON_MEDIA_FRAME_HEAD& f = out[0].tHead;
        EXPECT_EQ(f.iVideoCodecId, c.videoCodec);
        EXPECT_EQ(f.iAudioCodecId, c.audioCodec);
        if (c.type == 1) {
            EXPECT_EQ(f.iMediaType, 0);
            EXPECT_EQ(f.dwTimestamp, 123456u);
            EXPECT_EQ(f.iWidth, 1920);
            EXPECT_EQ(f.iHeight, 1080);
            EXPECT_EQ(f.iFrameRate, 25);
            EXPECT_EQ(f.iFrameType, c.frameType);
        } else {
            EXPECT_EQ(f.iMediaType, 1);
            EXPECT_EQ(f.dwTimestamp, 654321u);
            EXPECT_EQ(f.iAudioSampleRate, 8000);
            EXPECT_EQ(f.iAudioChannels, 2);
            EXPECT_EQ(f.iAudioBitsPerSample, 0);
        }
    }
    // Too short to carry a payload byte: video needs 25 bytes, audio 21.
    unsigned char shortOnes[2][24] = {{1}, {2}};
    Head h;
    const unsigned char* payload = nullptr;
    int len = 0;
    // 24 bytes is only a video header and 20 only an audio header, so both are refused; 21 bytes
    // leave audio one payload byte and are read.
    EXPECT_EQ(TBX_F_NXTP_UDP_MEDIA_ReadPacket(shortOnes[0], 24, &h, &payload, &len), 0);
    EXPECT_EQ(TBX_F_NXTP_UDP_MEDIA_ReadPacket(shortOnes[1], 20, &h, &payload, &len), 0);
    EXPECT_EQ(TBX_F_NXTP_UDP_MEDIA_ReadPacket(shortOnes[1], 21, &h, &payload, &len), 1);
}

TEST(UdpMediaCollector, PacketCountsAndHeldBytesAreCapped) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    _TBX_S_NXTP_UDP_MEDIA_LIST list;
    std::vector<unsigned char> big(64 * 1024, 0x11);
    Head h;
    h.usCodec = 1;
    h.usVideoFrameType = 1;
    // More packets in a frame than a frame may have: refused, nothing allocated.
    h.usPackNum = 0xFFFF;
    // A count of 0xFFFF is above the largest allowed, so the packet is refused with 0 and the list
    // stays empty.
    h.usPackIndex = 0xFFFE;
    EXPECT_EQ(TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, h, big.data(), 100, nullptr), 0);
    EXPECT_TRUE(list.lstFrame.empty());
    // One frame of the largest packet count: its bytes stop at the frame cap.
    h.usPackNum = TBX_D_NXTP_UDP_MEDIA_MAX_PACK_NUM;
    int taken = 0;
    // Each accepted packet returns 1, so taken counts the 64 KiB packets that fitted before the
    // frame byte cap; the expected value is the integer quotient of the cap by the packet size.
    for (uint16_t i = 0; i < TBX_D_NXTP_UDP_MEDIA_MAX_PACK_NUM; ++i) {
        h.usPackIndex = i;
        taken += TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, h, big.data(), static_cast<int>(big.size()),
                                                           nullptr);
    }
    EXPECT_EQ(taken, TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES / static_cast<int>(big.size()));
    ASSERT_EQ(list.lstFrame.size(), 1u);
    EXPECT_LE(list.lstFrame.front().iTotalLen, TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES);
    // Many incomplete frames: the connection never holds more than its cap; the oldest go.
    for (uint32_t no = 1; no < 40; ++no) {
        h.dwFrameNo = no;
        h.usVideoFrameType = 2;
        for (uint16_t i = 0; i < 40; ++i) {
            h.usPackIndex = i;
            TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, h, big.data(), static_cast<int>(big.size()),
                                                      nullptr);
        }
        EXPECT_LE(list.nHeldBytes, static_cast<size_t>(TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES));
    }
    // Eviction removes from the front, so the newest frame, 39, is still the last one held.
    EXPECT_EQ(list.lstFrame.back().tHead.dwFrameNo, 39u);
    TBX_F_NXTP_MC_UDP_MEDIA_FreeList(&list);
}

} // namespace

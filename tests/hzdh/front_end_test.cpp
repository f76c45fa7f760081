// The stream parser front end and the adapter: the format chosen for each fixture written by
// tests/streamparser/tools matches the container ffprobe names, the order of priority when
// several marks stand in one input, the ASF media GUIDs in the byte order files hold them, and
// the media heads the adapter makes (or does not make) of parsed frames.
#include "../streamparser/media_helper.h"
#include "DhStreamParser.h"
#include "TBX_PVM_DP_HZDH_StreamAdapter.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using sptest::Bytes;

std::string FfprobeFormat(const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + path, &out) !=
        0) {
        return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

int TypeOf(const Bytes& bytes) {
    DhStreamParser p;
    const Bytes head(bytes.begin(),
                     bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 64 * 1024)));
    p.InputData(head.data(), static_cast<int>(head.size()));
    return p.GetStreamType();
}

TEST(HzdhFrontEnd, TheChosenTypeMatchesFfprobesFormatForEachFixture) {
    sptest::Media m;
    std::string why;
    if (!sptest::EnsureMedia(&m, &why))
        GTEST_SKIP() << why;
    const std::string dir = tbxtest::CacheDir() + "/streamparser";
    const std::string dhav = dir + "/hzdh-front.dav";
    const std::string ps = dir + "/hzdh-front.ps";
    const std::string header = dir + "/hzdh-front-header.asf";
    const std::string asf = dir + "/hzdh-front.asf";
    ASSERT_TRUE(sptest::RunWriter("write_dhav.py", {m.h264, m.alaw, dhav}, dhav));
    ASSERT_TRUE(sptest::RunWriter("write_ps.py", {"h264", m.h264, m.alaw, ps}, ps));
    ASSERT_TRUE(sptest::MakeFile(header,
                                 "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=8000 -t 0.2 -c:v libx264 "
                                 "-c:a pcm_alaw -packet_size 3200 -f asf"));
    ASSERT_TRUE(sptest::RunWriter("write_asf.py", {header, m.h264, m.alaw, asf}, asf));
    struct Case {
        std::string path, format;
        int type;
    };
    const Case cases[] = {
        {dhav, "dhav", 8}, {ps, "mpeg", 7}, {asf, "asf", 9}, {m.avi, "avi", 1}, {m.m4v, "m4v", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FfprobeFormat(c.path), c.format);
        EXPECT_EQ(TypeOf(tbxtest::ReadFile(c.path)), c.type);
    }
}

// A "DHAV" head of a key picture with its check byte.
Bytes DhavHead(bool goodCheck) {
    Bytes h = sptest::Cat({{'D', 'H', 'A', 'V', 0xFD, 0, 0, 0},
                           sptest::Le(1, 4),
                           sptest::Le(48, 4),
                           sptest::Le(0, 4),
                           {0, 0, 0, 0}});
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += h[static_cast<size_t>(i)];
    h[23] = static_cast<uint8_t>(sum + (goodCheck ? 0 : 1));
    return sptest::Cat({h, sptest::Pay(16, 3), {'d', 'h', 'a', 'v'}, sptest::Le(48, 4)});
}

// A 00 00 01 F2 head of a 352x288 picture (b2 >= 8), and FD with 352x288 at 25 fps.
Bytes ShHead() {
    return sptest::Cat({sptest::Code(0xF2), {0x00, 0x08, 0xB0, 0x24}, sptest::Pay(20, 4)});
}
Bytes FdHead() {
    return sptest::Cat({sptest::Code(0xFD), {0x00, 25, 44, 36}, sptest::Pay(20, 5)});
}
Bytes B6() {
    return sptest::Cat({sptest::Code(0xB6), sptest::Pay(8, 6)});
}
Bytes F0() {
    return sptest::Cat({sptest::Code(0xF0), sptest::Pay(16, 7)});
}

TEST(HzdhFrontEnd, MarksAndPriorities) {
    const Bytes pad = sptest::Pay(64, 9);
    EXPECT_EQ(TypeOf(sptest::Cat({DhavHead(true), pad})), 8);
    EXPECT_EQ(TypeOf(sptest::Cat({DhavHead(false), pad})), 0);
    EXPECT_EQ(TypeOf(sptest::Cat({DhavHead(true), ShHead(), pad})), 5) << "ShStream comes first";
    EXPECT_EQ(TypeOf(sptest::Cat({B6(), B6(), pad})), 0) << "two MPEG-4 pictures are not enough";
    EXPECT_EQ(TypeOf(sptest::Cat({B6(), B6(), B6(), pad})), 1);
    // Audio units alone: type 6, and the front end keeps scanning until a richer format shows.
    DhStreamParser p;
    const Bytes audio = sptest::Cat({F0(), pad});
    EXPECT_EQ(p.InputData(audio.data(), static_cast<int>(audio.size())), 0);
    EXPECT_EQ(p.GetStreamType(), 6);
    const Bytes video = sptest::Cat({FdHead(), pad});
    EXPECT_EQ(p.InputData(video.data(), static_cast<int>(video.size())), 0);
    EXPECT_EQ(p.GetStreamType(), 4);
    EXPECT_EQ(p.InputData(nullptr, 4), -1);
}

// The ASF header object, then a stream properties object for each stream in the order given
// (audio first here), as the files hold them: GUIDs with their first three fields little-endian.
Bytes AsfHeader(const std::vector<std::pair<bool, int>>& streams) {
    const Bytes headerGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const Bytes videoGuid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    const Bytes audioGuid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    Bytes out = sptest::Cat({headerGuid, Bytes(106, 0), sptest::Le(3200, 4), Bytes(40, 0)});
    for (const auto& [video, number] : streams) {
        Bytes obj = sptest::Cat(
            {video ? videoGuid : audioGuid, Bytes(32, 0), {static_cast<uint8_t>(number)}, Bytes(120, 0)});
        out = sptest::Cat({out, obj});
    }
    return out;
}

TEST(HzdhFrontEnd, AsfHeadersWithAudioFirstAreRecognised) {
    for (const auto& streams : std::vector<std::vector<std::pair<bool, int>>>{
             {{false, 1}, {true, 2}}, {{false, 2}, {true, 1}}, {{false, 1}}, {{true, 3}, {false, 1}}}) {
        const Bytes h = AsfHeader(streams);
        DhStreamParser p;
        EXPECT_EQ(p.InputData(h.data(), static_cast<int>(h.size())), 0);
        EXPECT_EQ(p.GetStreamType(), 9);
    }
}

TEST(HzdhAdapter, FramesBecomeMediaHeadsOrAreSkipped) {
    setenv("TZ", "UTC", 1);
    tzset();
    // "DHAV" frames: an H.264 key picture, an MPEG-4 key picture, audio of encodings 14, 13
    // and 99, then an H.264 key picture and a predicted one.
    auto frame = [](uint8_t type, uint32_t seq, const Bytes& ext, const Bytes& body) {
        const uint32_t total = static_cast<uint32_t>(24 + ext.size() + body.size() + 8);
        Bytes h =
            sptest::Cat({{'D', 'H', 'A', 'V', type, 0, 0, 0},
                         sptest::Le(seq, 4),
                         sptest::Le(total, 4),
                         sptest::Le((24u << 26) | (5u << 22) | (6u << 17) | (7u << 12) | (8u << 6) | 9u, 4),
                         {0, 0, static_cast<uint8_t>(ext.size()), 0}});
        unsigned sum = 0;
        for (int i = 0; i < 23; ++i)
            sum += h[static_cast<size_t>(i)];
        h[23] = static_cast<uint8_t>(sum);
        return sptest::Cat({h, ext, body, {'d', 'h', 'a', 'v'}, sptest::Le(total, 4)});
    };
    const Bytes h264 = {0x80, 0, 44, 36, 0x81, 0, 2, 25};
    const Bytes mpeg4 = {0x80, 0, 44, 36, 0x81, 0, 1, 25};
    const Bytes in =
        sptest::Cat({frame(0xFD, 1, h264, sptest::Pay(100, 1)), frame(0xFD, 2, mpeg4, sptest::Pay(90, 2)),
                     frame(0xF0, 1, {0x83, 1, 14, 2}, sptest::Pay(80, 3)),
                     frame(0xF0, 2, {0x83, 1, 13, 2}, sptest::Pay(70, 4)),
                     frame(0xF0, 3, {0x83, 1, 99, 2}, sptest::Pay(60, 5)),
                     frame(0xFD, 3, h264, sptest::Pay(50, 6)), frame(0xFC, 4, {}, sptest::Pay(40, 7))});
    _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* a = TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(TBX_F_PVM_DP_HZDH_SP_AddMediaData(a, in.data(), static_cast<int>(in.size())), 1);
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    unsigned char* buf = nullptr;
    int cap = 0, len = 0;
    struct Got {
        int media, vcodec, acodec, frame;
        int len;
    };
    std::vector<Got> got;
    int skipped = 0;
    for (;;) {
        const int r = TBX_F_PVM_DP_HZDH_SP_GetFrameData(a, &head, &buf, &cap, &len);
        if (r == TBX_D_PVM_DP_HZDH_SP_NO_FRAME)
            break;
        if (r == TBX_D_PVM_DP_HZDH_SP_SKIPPED) {
            ++skipped;
            continue;
        }
        EXPECT_EQ(head.dwTimestamp, 1714979289u);
        got.push_back({head.iMediaType, head.iVideoCodecId, head.iAudioCodecId, head.iFrameType, len});
        head = {};
    }
    TBX_F_PVM_DP_HZDH_SP_ReleaseDataBuf(&buf, &cap, &len);
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(a);
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(nullptr);
    // The MPEG-4 picture and the audio of encoding 99 are passed over and the frames after
    // them still come out.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(got[0].vcodec, 10);
    EXPECT_EQ(got[0].frame, 1);
    EXPECT_EQ(got[0].len, 100);
    EXPECT_EQ(got[1].media, 1);
    EXPECT_EQ(got[1].acodec, 21);
    EXPECT_EQ(got[2].acodec, 23);
    EXPECT_EQ(got[3].len, 50);
    EXPECT_EQ(got[4].frame, 2);
    EXPECT_EQ(got[4].len, 40);
}

} // namespace

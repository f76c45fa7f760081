// Order bodies: every body of every order, reply and event against a byte fixture written
// from its layout table, in both directions; short bodies refused without reading past
// their end; reply fields the only bytes an in-place answer changes; search reply entries.
#include "TBX_PVM_OrderBody.h"
#include "fixture_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The connection id has its top bit set, so a reader that sign-extends or masks the first word
// would not reproduce it in the round trip.
constexpr uint32_t kId = 0x8ABC0005u;
// The members run year, month, day, hour, minute, second and a last word, which is 0 here; the
// fixtures for kStart pass only the first six values to time().
const _TBX_S_TD_DATE_TIME kStart{2024, 2, 29, 23, 59, 58, 0};
// The last word 0x01020304 has four distinct bytes, so the fixture pins that word's byte order,
// and the whole-struct memcmp in DateTimeRecord shows that a reader keeps it.
const _TBX_S_TD_DATE_TIME kEnd{2025, 12, 1, 0, 1, 2, 0x01020304};

// Distinct words for a frame head, with a negative and a large unsigned one.
const uint32_t kHeadWords[15] = {1,  0x89ABCDEF, 13,   1920, 1080, 0xFFFFFFFE, 25,  2,
                                 21, 16,         8000, 1,    2,    0xFEDCBA98, 3600};
// Builds the frame head by encoding the 15 words into a buffer and running the head reader over
// it. The struct then matches whatever frameHead(offset, kHeadWords) puts into a fixture, without
// the test naming the head's fields.
_TBX_S_MON_MEDIA_FRAME_HEAD HeadFromWords() {
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    // 15 words of 4 bytes each make the 60-byte head.
    unsigned char b[60];
    for (int i = 0; i < 15; ++i) {
        TBX_F_PVM_MSG_SetU32(b + 4 * i, kHeadWords[i]);
    }
    TBX_F_MON_MEDIA_FRAME_HEAD_Read(b, 60, &h);
    return h;
}

// Is true only for types that have a pData member. Those are the bodies with trailing data, where
// a read must leave a pointer into the input, so ExpectBody checks that pointer instead of
// comparing raw struct bytes.
template <class T> constexpr bool kHasData = requires(T t) {
    t.pData;
};

// Writes value and compares with the fixture; reads the fixture back; refuses every
// prefix shorter than the layout (each in a heap block of exactly that size, so a read
// past its end is caught by the address sanitizer) and leaves the output untouched then.
template <class T>
void ExpectBody(const char* name, const T& value, const std::vector<uint8_t>& fixture, int layoutLen) {
    // One test calls ExpectBody many times, so each failure is tagged with the body's name.
    SCOPED_TRACE(name);
    const int size = static_cast<int>(fixture.size());
    // For a data body, the size includes the appended data. For example, get config is a 12-byte
    // layout plus 37 data bytes, giving 49.
    ASSERT_EQ(TBX_F_PVM_OB_GetSize(&value), size);

    // The buffer is 8 bytes longer than needed and filled with 0xEE, so any byte written past size
    // shows at out[size].
    std::vector<uint8_t> out(fixture.size() + 8, 0xEE);
    ASSERT_EQ(TBX_F_PVM_OB_Write(&value, out.data(), size), size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), fixture);
    EXPECT_EQ(out[fixture.size()], 0xEE);

    // A buffer one byte short must make the write return 0 and leave every byte 0xEE, so the
    // writer has to check capacity before it writes anything.
    std::vector<uint8_t> small(fixture.size() - 1, 0xEE);
    EXPECT_EQ(TBX_F_PVM_OB_Write(&value, small.data(), size - 1), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(fixture.size() - 1, 0xEE));

    // The read runs on a copy that stays alive for the rest of the check, so the pData comparison
    // below refers to a live buffer.
    std::vector<uint8_t> in = fixture;
    T got;
    // got starts as 0x5A bytes, so a field the reader skips keeps that fill and shows up in the
    // rewrite or in the memcmp.
    memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(TBX_F_PVM_OB_Read(in.data(), size, &got), 1);
    std::vector<uint8_t> again(fixture.size());
    // Writing the read struct again and comparing it with the fixture checks every field of the
    // round trip without naming any of them.
    ASSERT_EQ(TBX_F_PVM_OB_Write(&got, again.data(), size), size);
    EXPECT_EQ(again, fixture);
    // if constexpr discards the branch that names pData for types without that member, so the
    // template still compiles for fixed bodies.
    if constexpr (kHasData<T>) {
        // The data must alias the input right after the layout, and its length is the rest of the
        // body. For example, media data of 68 + 300 bytes gives pData = in + 68 and iDataLen =
        // 300.
        EXPECT_EQ(got.pData, in.data() + layoutLen);
        EXPECT_EQ(got.iDataLen, size - layoutLen);
    } else {
        // A fixed body must read back byte for byte equal to the value it was written from, over
        // the whole struct.
        EXPECT_EQ(memcmp(&got, &value, sizeof got), 0);
    }

    // Every prefix below the layout length, from 0 upward, must be refused and must leave probe as
    // it was. For data bodies layoutLen excludes the data, so lengths between the layout and the
    // full size are not probed here.
    for (int len = 0; len < layoutLen; ++len) {
        std::vector<uint8_t> part(fixture.begin(), fixture.begin() + len);
        T untouched;
        memset(&untouched, 0x5A, sizeof untouched);
        // probe is a copy of the 0x5A fill, so after the call the memcmp compares it against
        // exactly that fill.
        T probe = untouched;
        // A zero length is passed as nullptr, because data() of an empty vector need not be null;
        // the reader must handle a null pointer with length 0.
        EXPECT_EQ(TBX_F_PVM_OB_Read(part.empty() ? nullptr : part.data(), len, &probe), 0)
            << "length " << len;
        EXPECT_EQ(memcmp(&probe, &untouched, sizeof probe), 0) << "length " << len;
    }
}

// Makes easily told-apart bytes first, first+7, first+14 and so on, wrapping modulo 256. For
// example, Seq(4, 1) gives 1, 8, 15, 22, and in Seq(300, 9) index 36 gives 9 + 252 = 261, stored
// as 5.
std::vector<uint8_t> Seq(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i * 7);
    }
    return v;
}

TEST(OrderBody, ConnectionAndLiveViewOrders) {
    {
        _TBX_S_PVM_OB_CAMERA_CONNECT v{};
        v.dwCameraConnId = kId;
        // The text includes an empty value after "DevId=", which must travel as plain bytes like
        // the rest.
        const std::string param = "VendorId=1009,DevId=,DevIp=127.0.0.1,DevPort=5800,DevChNo=2";
        const std::string flag3(1023, 'x'); // the longest text the field holds
        strcpy(v.sConnParam, param.c_str());
        strcpy(v.sVendorClientFlag1, "vrql");
        strcpy(v.sVendorClientFlag2, "second");
        v.iClientFlag = -7;
        v.iRealMediaTransMode = 1;
        // Copying 1024 bytes takes the 1023 characters plus their terminator, so the field is
        // exactly full. It spans 588 to 1612, where the last int begins.
        memcpy(v.sVendorClientFlag3, flag3.c_str(), 1024);
        v.iVendorClientNum = 0x7FFFFFFE;
        // The offsets follow from the field sizes: 4 + 512 = 516, 516 + 32 = 548, 548 + 32 = 580,
        // and the last int at 1612 ends the 1616-byte layout.
        ExpectBody("camera connect", v,
                   Fix(1616)
                       .u32(0, kId)
                       .str(4, param)
                       .str(516, "vrql")
                       .str(548, "second")
                       .s32(580, -7)
                       .s32(584, 1)
                       .str(588, flag3)
                       .s32(1612, 0x7FFFFFFE)
                       .b,
                   1616);
    }
    {
        // The smallest body, holding only the connection id.
        _TBX_S_PVM_OB_CAMERA_ID v{kId};
        ExpectBody("camera id", v, Fix(4).u32(0, kId).b, 4);
    }
    {
        // A mode of -2 must appear as the two's-complement word in the fixture and read back as
        // -2.
        _TBX_S_PVM_OB_SWITCH_TRANS_MODE v{kId, -2};
        ExpectBody("switch trans mode", v, Fix(8).u32(0, kId).s32(4, -2).b, 8);
    }
    {
        _TBX_S_PVM_OB_QUERY_CONN_MODE v{kId, 3};
        ExpectBody("query conn mode", v, Fix(8).u32(0, kId).s32(4, 3).b, 8);
    }
    {
        // The third member is 0 and the fixture sets nothing at offset 8, so the writer must put
        // zero bytes in that word.
        _TBX_S_PVM_OB_OPEN_REALPLAY v{kId, 1, 0};
        ExpectBody("open realplay", v, Fix(12).u32(0, kId).s32(4, 1).b, 12);
    }
    {
        // The words 0xFFFFFFF0 and 0x80000003 have their high bits set and must survive as
        // unsigned values.
        _TBX_S_PVM_OB_PTZ v{kId, 21, 0xFFFFFFF0u, 2, 0x80000003u};
        ExpectBody("ptz", v,
                   Fix(20).u32(0, kId).s32(4, 21).u32(8, 0xFFFFFFF0u).u32(12, 2).u32(16, 0x80000003u).b, 20);
    }
    {
        // The two 16-bit fields sit at 4 and 6, and 0xFFFF tests the top of their range.
        _TBX_S_PVM_OB_SWITCH_CHANNEL v{kId, 0xFFFF, 1};
        ExpectBody("switch channel", v, Fix(8).u32(0, kId).u16(4, 0xFFFF).u16(6, 1).b, 8);
    }
    {
        _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO v{kId, 3, 0x8001};
        ExpectBody("query channel stream", v, Fix(8).u32(0, kId).u16(4, 3).u16(6, 0x8001).b, 8);
    }
    {
        // Each level entry is 28 bytes: a 16-byte name, an int and four 16-bit words, so level 0
        // spans 8 to 36 and level 1 spans 36 to 64. 8 + 8 × 28 = 232, so the list has room for
        // eight levels, and the unused ones must be written as zeros.
        _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP v{};
        v.dwCameraConnId = kId;
        v.tLevelList.iLevelNum = 2;
        v.tLevelList.tLevel[0] = {"high", -1, 1, 2, 3, 0xFFFF};
        // 15 characters plus the terminator fill the 16-byte name exactly.
        v.tLevelList.tLevel[1] = {"fifteen chars..", 7, 8, 9, 10, 11};
        ExpectBody("video quality cap", v,
                   Fix(232)
                       .u32(0, kId)
                       .s32(4, 2)
                       .str(8, "high")
                       .s32(24, -1)
                       .u16(28, 1)
                       .u16(30, 2)
                       .u16(32, 3)
                       .u16(34, 0xFFFF)
                       .str(36, "fifteen chars..")
                       .s32(52, 7)
                       .u16(56, 8)
                       .u16(58, 9)
                       .u16(60, 10)
                       .u16(62, 11)
                       .b,
                   232);
    }
    {
        _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL v{kId, 4};
        ExpectBody("get video quality level", v, Fix(8).u32(0, kId).s32(4, 4).b, 8);
        // Get and set level share one shape: the id, then a signed level at 4.
        _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL s{kId, -3};
        ExpectBody("set video quality level", s, Fix(8).u32(0, kId).s32(4, -3).b, 8);
    }
    {
        _TBX_S_PVM_OB_CTRL_MEDIA_STREAM v{kId, 1, 2};
        ExpectBody("ctrl media stream", v, Fix(12).u32(0, kId).s32(4, 1).s32(8, 2).b, 12);
        _TBX_S_PVM_OB_ONLY_I_FRAME o{kId, 1};
        ExpectBody("only I frame", o, Fix(8).u32(0, kId).s32(4, 1).b, 8);
    }
    {
        // Order of the talk words: codec, sample rate, bits per sample, 0, 1.
        _TBX_S_PVM_OB_START_TALK v{kId, 21, 8000, 16, 0, 1};
        // The fourth value is 0, so the fixture leaves 16 to 20 unset.
        ExpectBody("start talk", v, Fix(24).u32(0, kId).s32(4, 21).s32(8, 8000).s32(12, 16).s32(20, 1).b, 24);
    }
}

TEST(OrderBody, RecordSearchPlaybackAndDownloadOrders) {
    {
        // The id and two 12-byte times fill 4 to 28, and 255 goes at 28. The last member is 0, and
        // the word at 32 is the one a reply fills in as the file count.
        _TBX_S_PVM_OB_QUERY_RECFILE v{kId, kStart, kEnd, 255, 0};
        ExpectBody("query recfile", v,
                   Fix(36)
                       .u32(0, kId)
                       .time(4, 2024, 2, 29, 23, 59, 58)
                       .time(16, 2025, 12, 1, 0, 1, 2, 0x01020304)
                       .u32(28, 255)
                       .b,
                   36);
    }
    {
        // Four query words sit at 4 to 20, 16 caller bytes at 20 to 36, their length at 36, the
        // two times at 40 and 52, and the file count at 64, which ends the 68-byte layout.
        _TBX_S_PVM_OB_NSP_QUERY_FILE v{};
        v.dwCameraConnId = kId;
        v.iQueryParam[0] = -1;
        // The second query word is 0, so the fixture leaves 8 to 12 unset.
        v.iQueryParam[1] = 0;
        v.iQueryParam[2] = 2;
        v.iQueryParam[3] = 3;
        std::vector<uint8_t> data = Seq(16, 1);
        memcpy(v.byCallerData, data.data(), 16);
        v.iCallerDataLen = 16;
        v.tStartTime = kStart;
        v.tEndTime = kEnd;
        v.iFileNum = 5;
        ExpectBody("nsp query file", v,
                   Fix(68)
                       .u32(0, kId)
                       .s32(4, -1)
                       .s32(12, 2)
                       .s32(16, 3)
                       .bytes(20, data)
                       .s32(36, 16)
                       .time(40, 2024, 2, 29, 23, 59, 58)
                       .time(52, 2025, 12, 1, 0, 1, 2, 0x01020304)
                       .s32(64, 5)
                       .b,
                   68);
    }
    // The 33-character path fits the 128-byte name field that runs from 4 to 132.
    const std::string file = "/record/ch02/20240229-235958.h264";
    {
        _TBX_S_PVM_OB_START_PLAY_RECFILE v{};
        v.dwCameraConnId = kId;
        strcpy(v.sFileName, file.c_str());
        // The time-section flag sits at 132, right after the name, and the two times follow at 136
        // and 148.
        v.dwTimeSectFlag = 1;
        v.tStartTime = kStart;
        v.tEndTime = kEnd;
        ExpectBody("start play recfile", v,
                   Fix(160)
                       .u32(0, kId)
                       .str(4, file)
                       .u32(132, 1)
                       .time(136, 2024, 2, 29, 23, 59, 58)
                       .time(148, 2025, 12, 1, 0, 1, 2, 0x01020304)
                       .b,
                   160);
    }
    {
        _TBX_S_PVM_OB_CTRL_PLAY_RECFILE v{kId, 4, 3600};
        ExpectBody("ctrl play recfile", v, Fix(12).u32(0, kId).s32(4, 4).u32(8, 3600).b, 12);
        _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT t{kId, kStart, kEnd};
        ExpectBody(
            "playback by timesect", t,
            Fix(28).u32(0, kId).time(4, 2024, 2, 29, 23, 59, 58).time(16, 2025, 12, 1, 0, 1, 2, 0x01020304).b,
            28);
    }
    {
        // Unlike start play, this body has no flag word, so 132 to 136 stays zero. The download id
        // at 160 is the field a reply fills in.
        _TBX_S_PVM_OB_REC_DOWNLOAD_START v{};
        v.dwCameraConnId = kId;
        strcpy(v.sFileName, file.c_str());
        v.tStartTime = kStart;
        v.tEndTime = kEnd;
        v.dwDownloadId = 0x90000001u;
        ExpectBody("rec download start", v,
                   Fix(164)
                       .u32(0, kId)
                       .str(4, file)
                       .time(136, 2024, 2, 29, 23, 59, 58)
                       .time(148, 2025, 12, 1, 0, 1, 2, 0x01020304)
                       .u32(160, 0x90000001u)
                       .b,
                   164);
        _TBX_S_PVM_OB_REC_DOWNLOAD_STOP s{kId, 0x90000001u};
        ExpectBody("rec download stop", s, Fix(8).u32(0, kId).u32(4, 0x90000001u).b, 8);
    }
}

TEST(OrderBody, ConfigurationUserAndDeviceOrders) {
    // 37 is odd, so the appended data ends on an unaligned length.
    const std::vector<uint8_t> data = Seq(37, 3);
    const int n = static_cast<int>(data.size());
    {
        // The fixture writes nothing at 8 and appends the data at 12, so get config carries no
        // length word. A reader takes the data length from the body's end, and the writer sends
        // the data bytes after the layout.
        _TBX_S_PVM_OB_GET_CONFIG v{kId, 40, 0, data.data(), n};
        ExpectBody("get config", v, Fix(12).u32(0, kId).s32(4, 40).append(data).b, 12);
        _TBX_S_PVM_OB_SET_CONFIG s{kId, 6, data.data(), n};
        // Set config, by contrast, writes its length word n = 37 at 8, ahead of the data.
        ExpectBody("set config", s, Fix(12).u32(0, kId).s32(4, 6).s32(8, n).append(data).b, 12);
        _TBX_S_PVM_OB_GET_DEF_CONFIG d{kId, 7, -1, 0};
        ExpectBody("get def config", d, Fix(16).u32(0, kId).s32(4, 7).s32(8, -1).b, 16);
        // Import config has an 8-byte layout with zero at 4 and no length word; the data starts at
        // 8.
        _TBX_S_PVM_OB_IEC_IMP_CONFIG i{kId, 0, data.data(), n};
        ExpectBody("import config", i, Fix(8).u32(0, kId).append(data).b, 8);
        _TBX_S_PVM_OB_IEC_EXP_CONFIG e{kId, 0};
        ExpectBody("export config", e, Fix(8).u32(0, kId).b, 8);
    }
    {
        // Three 32-byte texts sit at 4, 36 and 68. The 31-character new password plus its
        // terminator fills the last field, which ends the 100-byte layout.
        _TBX_S_PVM_OB_MODIFY_DEV_PWD v{};
        v.dwCameraConnId = kId;
        strcpy(v.sUserName, "admin");
        strcpy(v.sOldPwd, "0ld-secret");
        strcpy(v.sNewPwd, "thirty-one characters long pass");
        ExpectBody("modify dev pwd", v,
                   Fix(100)
                       .u32(0, kId)
                       .str(4, "admin")
                       .str(36, "0ld-secret")
                       .str(68, "thirty-one characters long pass")
                       .b,
                   100);
    }
    {
        // The nested port settings are six ints at 4 to 28; the fourth is 0, so 16 to 20 stays
        // unset in the fixture.
        _TBX_S_PVM_OB_COM_OPEN v{kId, {9600, 8, 1, 0, -1, 0x7FFFFFFF}};
        ExpectBody("com open", v,
                   Fix(28).u32(0, kId).s32(4, 9600).s32(8, 8).s32(12, 1).s32(20, -1).s32(24, 0x7FFFFFFF).b,
                   28);
        _TBX_S_PVM_OB_COM_CLOSE c{kId, {1, -2}};
        ExpectBody("com close", c, Fix(12).u32(0, kId).s32(4, 1).s32(8, -2).b, 12);
        // This body's length word comes at 12, after two ints, and the data follows at 16.
        _TBX_S_PVM_OB_COM_SEND_DATA s{kId, 5, -6, data.data(), n};
        ExpectBody("com send data", s, Fix(16).u32(0, kId).s32(4, 5).s32(8, -6).s32(12, n).append(data).b,
                   16);
    }
    {
        // The layout holds a 32-byte name and a 32-byte password, then the right word at 68, the
        // count at 72, and 64 rights words from 76 to 332.
        _TBX_S_PVM_OB_UNS_ADD_USER v{};
        v.dwCameraConnId = kId;
        strcpy(v.sUserName, "guest");
        strcpy(v.sUserPwd, "pw");
        v.dwRightWord = 0xF000000Fu;
        v.iRightNum = 64;
        Fix f(332);
        f.u32(0, kId).str(4, "guest").str(36, "pw").u32(68, 0xF000000Fu).s32(72, 64);
        for (int i = 0; i < 64; ++i) {
            // Each right has a distinct top byte; for example, i = 2 gives 0x02000001, so a
            // swapped byte order in any word would show.
            v.dwRight[i] = 0x01000000u * static_cast<uint32_t>(i) + 1;
            f.u32(76 + 4 * i, v.dwRight[i]);
        }
        ExpectBody("uns add user", v, f.b, 332);

        _TBX_S_PVM_OB_UNS_DEL_USER d{};
        d.dwCameraConnId = kId;
        strcpy(d.sUserName, "guest");
        ExpectBody("uns del user", d, Fix(36).u32(0, kId).str(4, "guest").b, 36);

        // Get and set user pop share one 300-byte layout with no password: the right word is at
        // 36, the count at 40, and the rights run from 44, since 44 + 256 = 300.
        _TBX_S_PVM_OB_UNS_GET_USER_POP g{};
        _TBX_S_PVM_OB_UNS_SET_USER_POP s{};
        g.dwCameraConnId = s.dwCameraConnId = kId;
        strcpy(g.sUserName, "guest");
        strcpy(s.sUserName, "guest");
        g.dwRightWord = s.dwRightWord = 0x12345678u;
        g.iRightNum = s.iRightNum = 3;
        Fix fp(300);
        fp.u32(0, kId).str(4, "guest").u32(36, 0x12345678u).s32(40, 3);
        for (int i = 0; i < 64; ++i) {
            g.dwRight[i] = s.dwRight[i] = 0xA0000000u + static_cast<uint32_t>(i);
            fp.u32(44 + 4 * i, g.dwRight[i]);
        }
        ExpectBody("uns get user pop", g, fp.b, 300);
        ExpectBody("uns set user pop", s, fp.b, 300);
    }
    {
        _TBX_S_PVM_OB_CUSTOM c{kId, -9, data.data(), n};
        ExpectBody("custom", c, Fix(12).u32(0, kId).s32(4, -9).s32(8, n).append(data).b, 12);
        // The last member is 0, so 8 to 12 stays unset.
        _TBX_S_PVM_OB_RMY_QUERY_ABILITY a{kId, 11, 0};
        ExpectBody("query ability", a, Fix(12).u32(0, kId).s32(4, 11).b, 12);
    }
    {
        // Four 16-bit words fill 4 to 12, then four 32-bit words fill 12 to 28.
        _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO v{kId, {1, 2, 0xFFFF, 4}, {5, 0x80000006u, 7, 8}};
        ExpectBody("dev ver info", v,
                   Fix(28)
                       .u32(0, kId)
                       .u16(4, 1)
                       .u16(6, 2)
                       .u16(8, 0xFFFF)
                       .u16(10, 4)
                       .u32(12, 5)
                       .u32(16, 0x80000006u)
                       .u32(20, 7)
                       .u32(24, 8)
                       .b,
                   28);
        _TBX_S_PVM_OB_DUP_REQU_UPGRADE r{kId, 0x0102, 0xFFFE, -3, 0xC0000001u};
        ExpectBody("requ upgrade", r,
                   Fix(16).u32(0, kId).u16(4, 0x0102).u16(6, 0xFFFE).s32(8, -3).u32(12, 0xC0000001u).b, 16);
        _TBX_S_PVM_OB_DUP_QUERY_PROGRESS p{kId, 0xC0000001u, 55};
        ExpectBody("query progress", p, Fix(12).u32(0, kId).u32(4, 0xC0000001u).s32(8, 55).b, 12);
        _TBX_S_PVM_OB_DUP_UPGRADE_DATA d{kId, 0xC0000001u, data.data(), n};
        ExpectBody("upgrade data", d, Fix(12).u32(0, kId).u32(4, 0xC0000001u).s32(8, n).append(data).b, 12);
    }
    {
        _TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR a{kId};
        // Only the id is set, so the other 132 bytes of the layout must be written as zeros.
        ExpectBody("public ip addr", a, Fix(136).u32(0, kId).b, 136);
        _TBX_S_PVM_OB_TIMER_SNAPSHOT t{kId, 1, 3};
        ExpectBody("timer snapshot", t, Fix(780).u32(0, kId).s32(4, 1).s32(8, 3).b, 780);
    }
}

TEST(OrderBody, MediaRawAndEventBodies) {
    const std::vector<uint8_t> data = Seq(300, 9);
    const int n = static_cast<int>(data.size());
    {
        // The head fills 4 to 64 and the length word sits at 64. The member given as 0 in the
        // value does not reach the wire; the fixture holds 300 there, which is the data length.
        _TBX_S_PVM_OB_MEDIA_DATA v{kId, HeadFromWords(), 0, data.data(), n};
        ExpectBody("media data", v, Fix(68).u32(0, kId).frameHead(4, kHeadWords).u32(64, 300).append(data).b,
                   68);
        // The raw body has its length word at 4 and its data from 8.
        _TBX_S_PVM_OB_RAW_DATA r{kId, 0, data.data(), n};
        ExpectBody("raw data", r, Fix(8).u32(0, kId).u32(4, 300).append(data).b, 8);
        // The head is shifted by the download id at 4, so it spans 8 to 68, the length word sits
        // at 68, and the data starts at 72.
        _TBX_S_PVM_OB_REC_DOWNLOAD_DATA d{kId, 0x90000001u, HeadFromWords(), 0, data.data(), n};
        ExpectBody(
            "download data", d,
            Fix(72).u32(0, kId).u32(4, 0x90000001u).frameHead(8, kHeadWords).u32(68, 300).append(data).b, 72);
        _TBX_S_PVM_OB_REC_DOWNLOAD_STATE s{kId, 0x90000001u, 2, 100};
        ExpectBody("download state", s, Fix(16).u32(0, kId).u32(4, 0x90000001u).s32(8, 2).s32(12, 100).b, 16);
    }
    {
        // The source is 32 bytes at 4, the type at 36, the time from 40 to 52, the state at 52,
        // the 512-byte text from 56 to 568, and the two params at 568 and 572.
        _TBX_S_PVM_OB_ALARM_DATA v{};
        v.dwCameraConnId = kId;
        strcpy(v.sAlarmSource, "IO-1");
        v.iAlarmType = 2;
        v.tAlarmTime = kStart;
        v.iAlarmState = 1;
        strcpy(v.sAlarmText, "\xD2\xC6\xB6\xAF"); // GBK text is carried as bytes
        v.iParam1 = -1;
        v.iParam2 = 0x7FFFFFFF;
        ExpectBody("alarm data", v,
                   Fix(576)
                       .u32(0, kId)
                       .str(4, "IO-1")
                       .s32(36, 2)
                       .time(40, 2024, 2, 29, 23, 59, 58)
                       .s32(52, 1)
                       .str(56, "\xD2\xC6\xB6\xAF")
                       .s32(568, -1)
                       .s32(572, 0x7FFFFFFF)
                       .b,
                   576);
        _TBX_S_PVM_OB_NOTIFY_DISCONNECT d{};
        d.dwCameraConnId = kId;
        d.iReason = 200;
        strcpy(d.sText, "command channel closed");
        // The 64-byte text field runs from 8 to the end of the 72-byte layout.
        ExpectBody("notify disconnect", d, Fix(72).u32(0, kId).s32(4, 200).str(8, "command channel closed").b,
                   72);
    }
}

// Fixed layout length of every order code, from the body table.
const std::vector<std::pair<int, int>> kLayouts = {
    {0x201, 1616}, {0x202, 4},  {0x203, 8},   {0x204, 8},   {0x210, 12},  {0x211, 4},   {0x212, 20},
    {0x213, 4},    {0x214, 8},  {0x215, 8},   {0x216, 232}, {0x217, 8},   {0x218, 8},   {0x220, 36},
    {0x221, 68},   {0x303, 68}, {0x223, 160}, {0x224, 4},   {0x225, 12},  {0x226, 28},  {0x230, 24},
    {0x231, 4},    {0x240, 4},  {0x241, 4},   {0x250, 12},  {0x251, 8},   {0x260, 164}, {0x261, 8},
    {0x270, 12},   {0x271, 12}, {0x272, 16},  {0x273, 8},   {0x274, 8},   {0x280, 100}, {0x281, 28},
    {0x282, 12},   {0x283, 16}, {0x285, 332}, {0x286, 36},  {0x287, 300}, {0x288, 300}, {0x290, 12},
    {0x296, 12},   {0x297, 4},  {0x298, 4},   {0x299, 28},  {0x29A, 16},  {0x29B, 12},  {0x29C, 4},
    {0x29D, 12},   {0x2A0, 68}, {0x2A1, 576}, {0x2A2, 72},  {0x2A3, 8},   {0x2A4, 136}, {0x2A5, 780},
    {0x301, 72},   {0x302, 16},
};

// For every listed code the layout length must match, every shorter body must be refused, and an
// all-zero body of exactly the layout length must pass, including any zero length word it holds.
TEST(OrderBody, EveryCodeRefusesABodyShorterThanItsLayout) {
    for (auto [code, len] : kLayouts) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TBX_F_PVM_OB_GetLayoutLen(code), len);
        for (int l = 0; l < len; ++l) {
            std::vector<uint8_t> body(static_cast<size_t>(l), 0);
            ASSERT_EQ(TBX_F_PVM_OB_CheckBody(code, body.empty() ? nullptr : body.data(), l), 0)
                << "length " << l;
        }
        std::vector<uint8_t> whole(static_cast<size_t>(len), 0);
        EXPECT_EQ(TBX_F_PVM_OB_CheckBody(code, whole.data(), len), 1);
    }
    // Codes outside the table, including the largest int and -1, have no layout and are refused
    // even with 2048 bytes.
    for (int code : {0x101, 0x151, 0x152, 0x200, 0x222, 0x2A6, 0x7FFFFFFF, -1}) {
        EXPECT_EQ(TBX_F_PVM_OB_GetLayoutLen(code), -1) << code;
        std::vector<uint8_t> body(2048, 0);
        EXPECT_EQ(TBX_F_PVM_OB_CheckBody(code, body.data(), 2048), 0) << code;
    }
}

TEST(OrderBody, DataLengthWordMustNotClaimMoreThanArrived) {
    const std::vector<uint8_t> data = Seq(10, 1);
    struct Case {
        int code;
        int prefix;
        int word; // offset of the length word
    };
    // Each case gives the fixed prefix and the offset of its length word, and 10 data bytes always
    // follow the prefix.
    for (Case c : {Case{ORDER_SET_CONFIG, 12, 8}, Case{ORDER_COM_SEND_DATA, 16, 12},
                   Case{ORDER_CUSTOM, 12, 8}, Case{ORDER_DUP_UPGRADE_DATA, 12, 8}}) {
        SCOPED_TRACE(c.code);
        // A stated length of 10, 4 or 0 against 10 arrived bytes passes, while 11, -1 and
        // 0x7FFFFFFF fail. With the last one, prefix plus stated exceeds the range of int.
        for (auto [stated, ok] : std::vector<std::pair<int32_t, bool>>{
                 {10, true}, {4, true}, {0, true}, {11, false}, {-1, false}, {0x7FFFFFFF, false}}) {
            Fix f(static_cast<size_t>(c.prefix));
            f.u32(0, kId).s32(static_cast<size_t>(c.word), stated).append(data);
            EXPECT_EQ(TBX_F_PVM_OB_CheckBody(c.code, f.b.data(), static_cast<int>(f.b.size())), ok ? 1 : 0)
                << stated;
        }
    }
    // The length actually used is the word's.
    Fix f(12);
    // The length word says 4 while 10 bytes arrived; the read takes 4, starts the data at 12 and
    // ignores the other 6.
    f.u32(0, kId).s32(4, 6).s32(8, 4).append(data);
    _TBX_S_PVM_OB_SET_CONFIG s;
    ASSERT_EQ(TBX_F_PVM_OB_Read(f.b.data(), static_cast<int>(f.b.size()), &s), 1);
    EXPECT_EQ(s.iDataLen, 4);
    EXPECT_EQ(s.pData, f.b.data() + 12);
}

TEST(OrderBody, MediaAndRawDataRunToTheEndOfTheBody) {
    // The receivers take the data length from the message length; the word is reported.
    const std::vector<uint8_t> data = Seq(10, 1);
    // The length word is 0 but 10 bytes follow the 68-byte layout. The read reports 78 - 68 = 10
    // as the data length and returns the word unchanged in dwStatedLen.
    std::vector<uint8_t> media = Fix(68).u32(0, kId).u32(64, 0).append(data).b;
    _TBX_S_PVM_OB_MEDIA_DATA m;
    ASSERT_EQ(TBX_F_PVM_OB_Read(media.data(), static_cast<int>(media.size()), &m), 1);
    EXPECT_EQ(m.iDataLen, 10);
    EXPECT_EQ(m.dwStatedLen, 0u);

    // An event of exactly 92 message bytes carries a frame with no data.
    std::vector<uint8_t> empty = Fix(68).u32(0, kId).b;
    ASSERT_EQ(TBX_F_PVM_OB_Read(empty.data(), 68, &m), 1);
    EXPECT_EQ(m.iDataLen, 0);

    // Talk audio with no samples is still a whole 68-byte body (92 with the head).
    _TBX_S_PVM_OB_MEDIA_DATA talk{};
    talk.dwCameraConnId = kId;
    talk.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    EXPECT_EQ(TBX_F_PVM_OB_GetSize(&talk), 68);
    // A data length without data is refused by the writer.
    talk.iDataLen = 5;
    EXPECT_EQ(TBX_F_PVM_OB_GetSize(&talk), 0);
    unsigned char buf[80];
    EXPECT_EQ(TBX_F_PVM_OB_Write(&talk, buf, sizeof buf), 0);

    // The raw body's length word is 0, yet the read takes the 10 bytes after offset 8 as the data.
    std::vector<uint8_t> raw = Fix(8).u32(0, kId).u32(4, 0).append(data).b;
    _TBX_S_PVM_OB_RAW_DATA r;
    ASSERT_EQ(TBX_F_PVM_OB_Read(raw.data(), static_cast<int>(raw.size()), &r), 1);
    EXPECT_EQ(r.iDataLen, 10);
    EXPECT_EQ(memcmp(r.pData, data.data(), 10), 0);
}

TEST(OrderBody, TextsAreCutToTheirFieldAndAlwaysTerminated) {
    _TBX_S_PVM_OB_MODIFY_DEV_PWD v{};
    v.dwCameraConnId = kId;
    // The 32-byte name has no terminator. The writer sends 31 'u' followed by a zero at offset 35,
    // as the expected fixture shows.
    memset(v.sUserName, 'u', sizeof v.sUserName); // no terminator at all
    strcpy(v.sOldPwd, "a");
    strcpy(v.sNewPwd, "b");
    std::vector<uint8_t> out(100);
    ASSERT_EQ(TBX_F_PVM_OB_Write(&v, out.data(), 100), 100);
    EXPECT_EQ(out, Fix(100).u32(0, kId).str(4, std::string(31, 'u')).str(36, "a").str(68, "b").b);

    // A field received without its terminator reads as its first size - 1 characters.
    std::vector<uint8_t> in =
        Fix(100).u32(0, kId).str(4, std::string(32, 'u')).str(36, std::string(32, 'p')).b;
    _TBX_S_PVM_OB_MODIFY_DEV_PWD got;
    ASSERT_EQ(TBX_F_PVM_OB_Read(in.data(), 100, &got), 1);
    EXPECT_EQ(std::string(got.sUserName), std::string(31, 'u'));
    EXPECT_EQ(std::string(got.sOldPwd), std::string(31, 'p'));
}

// Body bytes each order's in-place answer may change, from the body table: [from, to).
const std::vector<std::pair<int, std::vector<std::pair<int, int>>>> kReplyBytes = {
    {ORDER_CAMERA_QUERY_CONN_MODE, {{4, 8}}},
    {ORDER_QUERY_CUR_CHSTREAMNO, {{4, 8}}},
    {ORDER_GET_VIDEO_QUALITY_CAP, {{4, 232}}},
    {ORDER_GET_VIDEO_QUALITY_LEVEL, {{4, 8}}},
    {ORDER_QUERY_RECFILE, {{32, 36}}},
    {ORDER_NSP_QUERY_FILE, {{64, 68}}},
    {ORDER_NSP_QUERY_FILE_RANGE, {{64, 68}}},
    {ORDER_REC_DOWNLOAD_START, {{160, 164}}},
    {ORDER_GET_CONFIG, {{12, 1 << 20}}},
    {ORDER_GET_DEF_CONFIG, {{16, 1 << 20}}},
    {ORDER_IEC_EXP_CONFIG, {{8, 1 << 20}}},
    {ORDER_UNS_GET_USER_POP, {{36, 300}}},
    {ORDER_CUSTOM, {{12, 1 << 20}}},
    {ORDER_RMY_QUERY_ABILITY, {{12, 1 << 20}}},
    {ORDER_DUP_QUERY_DEV_VER_INFO, {{4, 28}}},
    {ORDER_DUP_REQU_UPGRADE, {{12, 16}}},
    {ORDER_DUP_QUERY_PROGRESS, {{8, 12}}},
    {ORDER_Dev_PublicIpAddr, {{0, 1 << 20}}},
    {ORDER_TIMER_SNAPSHOT, {{0, 1 << 20}}},
    // The module writes the channel and stream in force back into a channel switch.
    {ORDER_SWITCH_CHANNEL, {{4, 8}}},
};

// For every code, at every offset up to 40 past the layout, IsReplyByte must be 1 exactly inside
// that code's ranges. An end of 1 << 20 stands for the rest of the body, so returned data past the
// layout counts too. A code with no entry has no reply byte.
TEST(OrderBody, ReplyBytesAreExactlyTheReplyFields) {
    for (auto [code, layout] : kLayouts) {
        SCOPED_TRACE(code);
        std::vector<std::pair<int, int>> ranges;
        // The lookup keeps the last match; each code is listed once, so it finds at most one set
        // of ranges.
        for (const auto& [c, r] : kReplyBytes) {
            if (c == code) {
                ranges = r;
            }
        }
        // Offsets run 40 bytes beyond the layout, so a code whose range ends at the layout must
        // answer 0 there.
        for (int off = 0; off < layout + 40; ++off) {
            bool want = false;
            for (auto [from, to] : ranges) {
                want = want || (off >= from && off < to);
            }
            // The entries of a search reply follow the fixed layout; they are new bytes,
            // which the in-place rule does not cover.
            if ((code == ORDER_QUERY_RECFILE || code == ORDER_NSP_QUERY_FILE ||
                 code == ORDER_NSP_QUERY_FILE_RANGE) &&
                off >= layout) {
                continue;
            }
            ASSERT_EQ(TBX_F_PVM_OB_IsReplyByte(code, off), want ? 1 : 0) << "offset " << off;
        }
    }
}

TEST(OrderBody, WriteReplyFieldsTouchesNothingElse) {
    // The body starts as 0xAA, so any byte written outside the reply fields shows. The id and name
    // in pop differ from the body, yet they must not be written.
    std::vector<uint8_t> body(300, 0xAA);
    _TBX_S_PVM_OB_UNS_GET_USER_POP pop{};
    pop.dwCameraConnId = 1;
    strcpy(pop.sUserName, "not written");
    pop.dwRightWord = 0x11223344u;
    pop.iRightNum = 2;
    pop.dwRight[0] = 5;
    pop.dwRight[1] = 6;
    ASSERT_EQ(TBX_F_PVM_OB_WriteReplyFields(&pop, body.data(), 300), 1);
    Fix want(300);
    std::fill(want.b.begin(), want.b.end(), 0xAA);
    // The reply fields run from 36: the right word, the count, and all 64 rights. Rights beyond
    // the two that are set are written as zeros rather than skipped.
    want.u32(36, 0x11223344u).s32(40, 2).u32(44, 5).u32(48, 6);
    for (int i = 2; i < 64; ++i) {
        want.u32(44 + 4 * i, 0);
    }
    EXPECT_EQ(body, want.b);

    // A body shorter than the layout is refused and left alone.
    std::vector<uint8_t> shortBody(299, 0xAA);
    // A body of 299 bytes, one short of the 300-byte layout, is refused and left as all 0xAA.
    EXPECT_EQ(TBX_F_PVM_OB_WriteReplyFields(&pop, shortBody.data(), 299), 0);
    EXPECT_EQ(shortBody, std::vector<uint8_t>(299, 0xAA));

    std::vector<uint8_t> ch(8, 0xAA);
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO q{7, 0x0102, 0x0304};
    ASSERT_EQ(TBX_F_PVM_OB_WriteReplyFields(&q, ch.data(), 8), 1);
    // The channel 0x0102 and stream 0x0304 land at 4 to 8 low byte first, as 02 01 04 03, and the
    // id bytes stay 0xAA.
    EXPECT_EQ(ch, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0x02, 0x01, 0x04, 0x03}));
}

TEST(OrderBody, ExactReplyLengthsAndReplyData) {
    const std::vector<std::pair<int, int>> exact = {
        {ORDER_QUERY_CUR_CHSTREAMNO, 8},    {ORDER_GET_VIDEO_QUALITY_CAP, 232},
        {ORDER_GET_VIDEO_QUALITY_LEVEL, 8}, {ORDER_UNS_GET_USER_POP, 300},
        {ORDER_DUP_QUERY_DEV_VER_INFO, 28}, {ORDER_DUP_REQU_UPGRADE, 16},
        {ORDER_DUP_QUERY_PROGRESS, 12}};
    for (auto [code, layout] : kLayouts) {
        int want = -1;
        for (auto [c, l] : exact) {
            // Each code keeps -1 unless it appears in exact, in which case it takes that length.
            want = c == code ? l : want;
        }
        EXPECT_EQ(TBX_F_PVM_OB_GetExactReplyLen(code), want) << code;
    }

    // Each pair gives the offset where a reply's returned data starts, for example 12 for get
    // config, so a 40-byte reply yields 28 data bytes.
    const std::vector<std::pair<int, int>> dataFrom = {
        {ORDER_GET_CONFIG, 12},   {ORDER_GET_DEF_CONFIG, 16},    {ORDER_IEC_EXP_CONFIG, 8},
        {ORDER_CUSTOM, 12},       {ORDER_RMY_QUERY_ABILITY, 12}, {ORDER_Dev_PublicIpAddr, 0},
        {ORDER_TIMER_SNAPSHOT, 0}};
    std::vector<uint8_t> reply = Seq(40, 1);
    for (auto [code, from] : dataFrom) {
        const unsigned char* p = nullptr;
        int n = -1;
        ASSERT_EQ(TBX_F_PVM_OB_GetReplyData(code, reply.data(), 40, &p, &n), 1) << code;
        EXPECT_EQ(p, reply.data() + from);
        EXPECT_EQ(n, 40 - from);
        // A body one byte short of the data start is refused. Codes whose data starts at 0 have no
        // shorter case to try.
        if (from > 0) {
            std::vector<uint8_t> shorter(static_cast<size_t>(from - 1));
            EXPECT_EQ(TBX_F_PVM_OB_GetReplyData(code, shorter.data(), from - 1, &p, &n), 0) << code;
        }
    }
    const unsigned char* p = nullptr;
    int n = 0;
    // PTZ has no reply data, so asking for it fails.
    EXPECT_EQ(TBX_F_PVM_OB_GetReplyData(ORDER_PTZ, reply.data(), 40, &p, &n), 0);
}

// A 172-byte record-file entry written from its table.
std::vector<uint8_t> RecFileEntry(const std::string& name, uint32_t size, uint32_t type) {
    // The 128-byte name is followed by the record length at 128, size at 132, type at 136, the two
    // times at 140 and 152, two 16-bit params at 164 and 166, and a 32-bit param at 168.
    return Fix(172)
        .str(0, name)
        .u32(128, 600)
        .u32(132, size)
        .u32(136, type)
        .time(140, 2024, 2, 29, 23, 59, 58)
        .time(152, 2025, 12, 1, 0, 1, 2, 0x01020304)
        .u16(164, 0xFFFF)
        .u16(166, 2)
        .u32(168, 0x80000003u)
        .b;
}

TEST(OrderBody, RecordFileEntriesOfASearchReply) {
    _TBX_S_PVM_REC_FILE_INFO info{};
    strcpy(info.sFileName, "a.h264");
    info.dwRecTimeLen = 600;
    info.dwFileSize = 0xF0000000u;
    info.dwFileType = 2;
    info.tStartTime = kStart;
    info.tEndTime = kEnd;
    info.usParam1 = 0xFFFF;
    info.usParam2 = 2;
    info.dwParam3 = 0x80000003u;
    std::vector<uint8_t> out(172);
    // The writer returns the 172 bytes it wrote, and a 171-byte buffer is refused.
    ASSERT_EQ(TBX_F_PVM_OB_WriteRecFileInfo(&info, out.data(), 172), 172);
    EXPECT_EQ(out, RecFileEntry("a.h264", 0xF0000000u, 2));
    EXPECT_EQ(TBX_F_PVM_OB_WriteRecFileInfo(&info, out.data(), 171), 0);

    // Reply: the 36-byte request with the count at 32, then the entries.
    auto reply = [](int32_t count, int entries) {
        Fix f(36);
        f.u32(0, kId).s32(32, count);
        for (int i = 0; i < entries; ++i) {
            f.append(RecFileEntry("file" + std::to_string(i), 1000u + static_cast<uint32_t>(i), 1));
        }
        return f.b;
    };
    std::vector<uint8_t> two = reply(2, 2);
    _TBX_S_PVM_REC_FILE_INFO got;
    // Index 1 is the second entry, at 36 + 172 = 208.
    ASSERT_EQ(TBX_F_PVM_OB_GetRecFileInfo(two.data(), static_cast<int>(two.size()), 1, &got), 1);
    EXPECT_STREQ(got.sFileName, "file1");
    EXPECT_EQ(got.dwFileSize, 1001u);
    EXPECT_EQ(got.dwRecTimeLen, 600u);
    EXPECT_EQ(got.tEndTime.dwReserved, 0x01020304u);
    EXPECT_EQ(got.usParam1, 0xFFFF);
    EXPECT_EQ(got.dwParam3, 0x80000003u);
    // With a count of 2, index 2 is past the last entry and is refused.
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(two.data(), static_cast<int>(two.size()), 2, &got), 0);

    // A count of 0 is a valid empty result; a count that claims more than arrived, or a
    // negative one, yields no entry beyond what was received.
    std::vector<uint8_t> none = reply(0, 0);
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(none.data(), 36, 0, &got), 0);
    // A count of 3 with 2 entries sent gives 36 + 2 × 172 = 380 bytes, so index 1 is read and
    // index 2 is refused.
    std::vector<uint8_t> claims = reply(3, 2);
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(claims.data(), static_cast<int>(claims.size()), 1, &got), 1);
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(claims.data(), static_cast<int>(claims.size()), 2, &got), 0);
    // Entry 1 spans 208 to 380, and the 379-byte cut body ends one byte early, so that entry is
    // refused.
    std::vector<uint8_t> cut(claims.begin(), claims.end() - 1); // last entry one byte short
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(cut.data(), static_cast<int>(cut.size()), 1, &got), 0);
    std::vector<uint8_t> negative = reply(-1, 2);
    // A negative count yields no entry, even though two entries arrived.
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(negative.data(), static_cast<int>(negative.size()), 0, &got), 0);
    std::vector<uint8_t> big = reply(0x7FFFFFFF, 1);
    // 36 + 0x7FFFFFFE × 172 lies far beyond the range of int and beyond the 208 bytes that
    // arrived; the lookup must still refuse.
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(big.data(), static_cast<int>(big.size()), 0x7FFFFFFE, &got), 0);
}

TEST(OrderBody, RecordFileAsTheCameraHandsItOut) {
    // A name that fills its 128 bytes without a terminator is cut to 127 characters.
    std::vector<uint8_t> entry = RecFileEntry(std::string(128, 'n'), 4096, 8);
    _TBX_S_PVM_REC_FILE_INFO info;
    // The entry reader returns the number of bytes it consumed, one whole 172-byte entry.
    ASSERT_EQ(TBX_F_PVM_OB_ReadRecFileInfo(entry.data(), 172, &info), 172);
    _TBX_S_MPI_MON_REC_FILE f;
    // The target starts as 0x5A bytes, so each field checked below must have been written by the
    // conversion.
    memset(&f, 0x5A, sizeof f);
    ASSERT_EQ(TBX_F_PVM_OB_RecFileInfoToMonRecFile(&info, &f), 1);
    EXPECT_EQ(std::string(f.sFileName), std::string(127, 'n'));
    EXPECT_EQ(f.dwFileSize, 4096u);
    EXPECT_EQ(f.dwFileType, 8u);
    EXPECT_EQ(f.dwRecTimeLen, 600u);
    EXPECT_EQ(f.tStartTime.bySecond, 58);
    EXPECT_EQ(f.tEndTime.dwReserved, 0x01020304u);
    EXPECT_EQ(f.usParam1, 0xFFFF);
    EXPECT_EQ(f.usParam2, 2);
    EXPECT_EQ(f.dwParam3, 0x80000003u);
    // The target struct keeps the record length at 160, while the wire entry has it at 128. The
    // conversion therefore maps fields one by one rather than copying the block.
    EXPECT_EQ(offsetof(_TBX_S_MPI_MON_REC_FILE, dwRecTimeLen), 160u); // the facade's order
}

TEST(OrderBody, FileHeadEntriesAndTheirRanges) {
    Fix e(224);
    e.str(0, "f.h265").u32(128, 2).u32(132, 0x80000000u).s32(136, 1).s32(140, 3).s32(144, 15);
    e.time(148, 2024, 2, 29, 23, 59, 58).time(160, 2025, 12, 1, 0, 1, 2, 0x01020304);
    // The fields after the times fill 172 to 200, and 0xFFFE at 200 tests the sign of the 16-bit
    // word there.
    e.u32(172, 0x11).u32(176, 0x22).s32(180, -3).s32(184, 4).s32(188, 13).s32(192, 5).u32(196, 6);
    e.u16(200, 0xFFFE).u16(202, 7).s32(204, 21);
    _TBX_S_MON_FILE_HEAD_INFO info;
    // The reader consumes 224 bytes, and writing the result back must reproduce the entry exactly.
    ASSERT_EQ(TBX_F_PVM_OB_ReadFileHeadInfo(e.b.data(), 224, &info), 224);
    std::vector<uint8_t> back(224);
    ASSERT_EQ(TBX_F_PVM_OB_WriteFileHeadInfo(&info, back.data(), 224), 224);
    EXPECT_EQ(back, e.b);
    EXPECT_EQ(info.iRecordKind, 3);
    // 0xFFFE at 200 reads as -2, so that word is a signed 16-bit value.
    EXPECT_EQ(info.sWord200[0], -2);
    EXPECT_EQ(info.iAudioCodecId, 21);

    // The reply is the 68-byte file query with a count of 1 at 64, followed by one entry at 68.
    std::vector<uint8_t> reply = Fix(68).u32(0, kId).s32(64, 1).append(e.b).b;
    _TBX_S_MON_FILE_HEAD_INFO got;
    ASSERT_EQ(TBX_F_PVM_OB_GetFileHeadInfo(reply.data(), static_cast<int>(reply.size()), 0, &got), 1);
    EXPECT_EQ(memcmp(&got, &info, sizeof got), 0);
    _TBX_S_MON_FILE_RANGE_INFO range;
    // The range record takes its values from the same entry: the kind from 140, the file type from
    // 144, both times, and the word at 172.
    ASSERT_EQ(TBX_F_PVM_OB_GetFileRangeInfo(reply.data(), static_cast<int>(reply.size()), 0, &range), 1);
    EXPECT_EQ(range.iRecordKind, 3);
    EXPECT_EQ(range.iFileType, 15);
    EXPECT_EQ(range.tStartTime.bySecond, 58);
    EXPECT_EQ(range.tEndTime.dwReserved, 0x01020304u);
    EXPECT_EQ(range.dwValue, 0x11u);
    // One byte short of the entry's end, the range lookup is refused.
    EXPECT_EQ(TBX_F_PVM_OB_GetFileRangeInfo(reply.data(), static_cast<int>(reply.size()) - 1, 0, &range), 0);
}

TEST(OrderBody, DateTimeRecord) {
    std::vector<uint8_t> want = Fix(12).time(0, 2025, 12, 1, 0, 1, 2, 0x01020304).b;
    // 13 bytes with a sentinel at the end check that the 12-byte record writes nothing past offset
    // 11.
    std::vector<uint8_t> out(13, 0xEE);
    ASSERT_EQ(TBX_F_PVM_OB_WriteDateTime(&kEnd, out.data(), 12), 12);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), want);
    EXPECT_EQ(out[12], 0xEE);
    _TBX_S_TD_DATE_TIME t{};
    ASSERT_EQ(TBX_F_PVM_OB_ReadDateTime(want.data(), 12, &t), 12);
    EXPECT_EQ(memcmp(&t, &kEnd, sizeof t), 0);
    // 11 bytes are too few for the 12-byte record, so both the read and the write return 0.
    EXPECT_EQ(TBX_F_PVM_OB_ReadDateTime(want.data(), 11, &t), 0);
    EXPECT_EQ(TBX_F_PVM_OB_WriteDateTime(&kEnd, out.data(), 11), 0);
}

} // namespace

// Record queries of the HZDH module on a fake bus: the device's answer pages written from the
// wire layout, local times checked against python's time module under a pinned zone, the
// record-file name and its parser, one query per device with the rest waiting in turn.
#include "TBX_PVM_DP_HZDH_Record.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "hzdh_helper.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

namespace {

using namespace hzdhtest;
using tbxharness::MakeOrder;

// Camera id that SetUp logs in and that every order body names by default; kCam + 9 is used as an
// id the module answers with RESOURCE_NOT_EXIST.
constexpr uint32_t kCam = 0x2A010001u;
using Ymdhms = std::array<int, 6>;

// Time values of local dates and the local date one second after each, from python under
// the zone given.
struct PyTimes {
    // One time value per input date, in input order, as python's mktime gave it.
    std::vector<long> t;
    // For each t, the first six fields of localtime(t + 1), so a caller can see the date that
    // follows a skipped hour.
    std::vector<Ymdhms> next;
};
// Runs one python3 process with TZ set only for that command and reads back seven numbers per
// line. If popen fails or python prints nothing usable, the result is short or empty, and callers
// assert its size against the input so a missing python fails the test instead of passing it.
PyTimes PythonMktime(const std::string& zone, const std::vector<Ymdhms>& dates) {
    std::string list;
    for (const Ymdhms& d : dates) {
        // Each tuple ends with weekday 0, yearday 0 and isdst -1 so that mktime decides daylight
        // saving itself. For example {2026,3,29,0,10,0} becomes "(2026,3,29,0,10,0,0,0,-1),", and
        // python accepts the trailing comma.
        list += "(" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) + "," +
                std::to_string(d[3]) + "," + std::to_string(d[4]) + "," + std::to_string(d[5]) + ",0,0,-1),";
    }
    // The newlines inside the single-quoted program give python the import, the loop and its
    // one-space body; each printed line is t followed by year, month, day, hour, minute and
    // second.
    const std::string cmd = "TZ=" + zone + " python3 -c 'import time\nfor d in [" + list +
                            "]:\n t=int(time.mktime(d)); n=time.localtime(t+1)\n print(t, *n[:6])'";
    PyTimes out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    long t;
    Ymdhms n;
    // Stops at end of output or at the first line that does not yield all seven fields.
    while (fscanf(p, "%ld %d %d %d %d %d %d", &t, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 7) {
        out.t.push_back(t);
        out.next.push_back(n);
    }
    pclose(p);
    return out;
}

// Packs a date into 32 bits: year minus 2000 from bit 26, month from 22, day from 17, hour from
// 12, minute from 6 and seconds in the low 6 bits. For example 2024-05-06 07:08:09 gives 24<<26 |
// 5<<22 | 6<<17 | 7<<12 | 8<<6 | 9 = 1632399881.
uint32_t Packed(const Ymdhms& d) {
    return static_cast<uint32_t>((d[0] - 2000) << 26 | d[1] << 22 | d[2] << 17 | d[3] << 12 | d[4] << 6 |
                                 d[5]);
}

// Writes the 8-byte date layout used in order bodies: year and month as 16-bit fields, then day,
// hour, minute and second as single bytes. Returns f so that calls can be chained.
Fix& Date(Fix& f, size_t at, const Ymdhms& d) {
    return f.u16(at, static_cast<uint16_t>(d[0]))
        .u16(at + 2, static_cast<uint16_t>(d[1]))
        .u8(at + 4, static_cast<uint8_t>(d[2]))
        .u8(at + 5, static_cast<uint8_t>(d[3]))
        .u8(at + 6, static_cast<uint8_t>(d[4]))
        .u8(at + 7, static_cast<uint8_t>(d[5]));
}

// Reads the same 8-byte layout back, low byte first. at() throws on a short buffer, so a truncated
// answer fails the test instead of reading past the end.
Ymdhms DateAt(const std::vector<uint8_t>& b, size_t at) {
    return {b.at(at) | b.at(at + 1) << 8,
            b.at(at + 2) | b.at(at + 3) << 8,
            b.at(at + 4),
            b.at(at + 5),
            b.at(at + 6),
            b.at(at + 7)};
}

// One file as the device lists it. The same values are what the answer record and the parsed name
// must carry back; kib is the length in units of 1024 bytes.
struct DevFile {
    int ch;
    Ymdhms start, end;
    uint32_t kib;
    uint8_t drive;
    uint32_t cluster;
    uint8_t type;
};

// Builds a page extension of 24-byte entries laid end to end with no count field. Byte 0 holds the
// channel, start and end are packed dates at 4 and 8, kib is at 12, cluster at 16, drive at 20 and
// type at 21, and every other byte is zero.
std::vector<uint8_t> Entries(const std::vector<DevFile>& files) {
    std::vector<uint8_t> ext;
    for (const DevFile& f : files) {
        Fix e(24);
        e.u8(0, static_cast<uint8_t>(0xA0 | f.ch)) // high bits are not the channel
            .u32(4, Packed(f.start))
            .u32(8, Packed(f.end))
            .u32(12, f.kib)
            .u32(16, f.cluster)
            .u8(20, f.drive)
            .u8(21, f.type);
        ext.insert(ext.end(), e.b.begin(), e.b.end());
    }
    return ext;
}

// Expected record-file name: RF_, then channel, start, end, kib, drive, cluster and type joined by
// underscores, then .dat. kib and cluster go through int, so 0xFFFFFFFF is written as -1 and
// 0x80000000 as -2147483648.
std::string NameOf(const DevFile& f, long start, long end) {
    return "RF_" + std::to_string(f.ch) + "_" + std::to_string(start) + "_" + std::to_string(end) + "_" +
           std::to_string(static_cast<int>(f.kib)) + "_" + std::to_string(f.drive) + "_" +
           std::to_string(static_cast<int>(f.cluster)) + "_" + std::to_string(f.type) + ".dat";
}

// Takes a fixed n-byte field and cuts it at the first NUL. With no NUL, find returns npos and all
// n bytes are kept.
std::string CStr(const std::vector<uint8_t>& b, size_t at, size_t n) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    return s.substr(0, s.find('\0'));
}

// Each test gets a fake bus set up for the HZDH vendor, with camera kCam logged in on channel 2.
// The resulting link carries the device pages that the tests deliver.
class HzdhRecQuery : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus.Init(TBX_D_VENDOR_ID_HZDH), 1);
        Target t = kDevice;
        t.ch = 2;
        // The channel is stored 0-based here; every request the tests expect carries 3 for it.
        link = ConnectAndLogin(bus, kCam, t, 0x5501);
    }
    void TearDown() override {
        // Checked after every test in this fixture. TZ is then cleared, because it is process-wide
        // and Zone's setting would otherwise reach later tests.
        EXPECT_EQ(bus.BadUpCalls(), 0);
        unsetenv("TZ");
        tzset();
    }
    // Sets the zone for this process's mktime and localtime. tzset is needed so the change takes
    // effect at once; python gets its zone separately through PythonMktime.
    static void Zone(const std::string& z) {
        setenv("TZ", z.c_str(), 1);
        tzset();
    }
    // Wraps a body into a vendor order with the given code and transaction id. Returns everything
    // the module sent up: both wire writes to the device and order answers.
    std::vector<UpMsg> Order(int code, const std::vector<uint8_t>& body, uint32_t trans) {
        return bus.Order(MakeOrder(code, TBX_D_VENDOR_ID_HZDH, trans, body));
    }
    // ORDER_QUERY_RECFILE body of 36 bytes: camera at 0, start date at 4, end date at 16 and
    // file-type mask at 28.
    std::vector<uint8_t> RecFileBody(const Ymdhms& s, const Ymdhms& e, uint32_t mask, uint32_t cam = kCam) {
        Fix b(36);
        b.u32(0, cam).u32(28, mask);
        Date(b, 4, s);
        Date(b, 16, e);
        return b.b;
    }
    // 68-byte body for the NSP orders: camera at 0, signed channel at 4 (-1 asks for all
    // channels), start date at 40 and end date at 52.
    std::vector<uint8_t> NspBody(int32_t ch, const Ymdhms& s, const Ymdhms& e) {
        Fix b(68);
        b.u32(0, kCam).s32(4, ch);
        Date(b, 40, s);
        Date(b, 52, e);
        return b.b;
    }
    // Delivers one device answer page, packet 0xB6 with an empty head and the entries as its
    // extension, over the logged-in link.
    std::vector<UpMsg> Page(const std::vector<DevFile>& files) {
        return bus.DeliverData(link.logic, link.busId, Packet(0xB6, {}, Entries(files)));
    }
    // Keeps only order messages and drops the wire writes meant for the device.
    static std::vector<UpMsg> Answers(const std::vector<UpMsg>& ups) {
        std::vector<UpMsg> out;
        for (const UpMsg& m : ups) {
            if (m.IsOrder())
                out.push_back(m);
        }
        return out;
    }

    // module must be declared before bus, because members are built in declaration order and bus
    // is given &module.
    TestModule module;
    FakeBus bus{&module};
    Link link;
};

// The query request as laid out: channel byte, start date, file-type byte.
void ExpectRequest(const std::vector<UpMsg>& ups, uint8_t ch, const Ymdhms& from, uint8_t type) {
    // Because this ASSERT sits in a void helper, a failure only leaves the helper and the calling
    // test goes on. The request is 32 bytes: 0xA5 at 0, the date from byte 9, and zeros everywhere
    // not written.
    const auto w = Wires(ups);
    ASSERT_EQ(w.size(), 1u);
    Fix want(32);
    want.u8(0, 0xA5).u8(8, ch).u16(9, static_cast<uint16_t>(from[0]));
    want.u8(11, static_cast<uint8_t>(from[1])).u8(12, static_cast<uint8_t>(from[2]));
    want.u8(13, static_cast<uint8_t>(from[3])).u8(14, static_cast<uint8_t>(from[4]));
    want.u8(15, static_cast<uint8_t>(from[5])).u8(16, type);
    EXPECT_EQ(Hex(w[0]), Hex(want.b));
}

TEST_F(HzdhRecQuery, PagesAcrossADaylightSavingChangeComeBackAsOneAnswer) {
    const std::string zone = "Europe/Berlin"; // clocks go from 02:00 to 03:00 this day
    Zone(zone);
    const Ymdhms qs{2026, 3, 29, 0, 0, 0}, qe{2026, 3, 29, 23, 59, 59};
    const std::vector<DevFile> files = {
        {2, {2026, 3, 29, 0, 10, 0}, {2026, 3, 29, 0, 40, 0}, 10000, 1, 0x12345, 0},
        {2, {2026, 3, 29, 1, 50, 0}, {2026, 3, 29, 1, 59, 59}, 1, 0, 0xFFFFFFFFu, 3},
        {2, {2026, 3, 29, 3, 0, 0}, {2026, 3, 29, 3, 30, 0}, 0x80000000u, 255, 7, 255},
        {2, {2026, 3, 29, 3, 30, 1}, {2026, 3, 29, 5, 0, 0}, 4096, 2, 0x10001, 1},
        {2, {2026, 3, 29, 23, 0, 0}, {2026, 3, 29, 23, 59, 59}, 5, 3, 9, 2},
    };
    std::vector<Ymdhms> dates;
    for (const DevFile& f : files) {
        dates.push_back(f.start);
        dates.push_back(f.end);
    }
    const PyTimes py = PythonMktime(zone, dates);
    ASSERT_EQ(py.t.size(), dates.size());
    // dates[3] is files[1]'s end, 01:59:59. One second later is 03:00:00 because 02:00 to 02:59:59
    // does not exist that day, so this line confirms that python's zone data has the change.
    EXPECT_EQ(py.next[3], (Ymdhms{2026, 3, 29, 3, 0, 0})) << "the zone has its change this day";

    // Mask 2 is sent as type byte 2, and channel 2 is sent as 3.
    ExpectRequest(Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 2), 0x100), 3, qs, 2);
    // Pages of two: each next request starts one second after the last end, in local time.
    ExpectRequest(Page({files[0], files[1]}), 3, py.next[3], 2);
    // py.next[7] follows files[3]'s end of 05:00:00, giving 05:00:01. The third page's only file
    // ends exactly at the query end, so no further request is sent and the answer collects all
    // five files from the three pages.
    ExpectRequest(Page({files[2], files[3]}), 3, py.next[7], 2);
    const auto ans = Answers(Page({files[4]}));
    ASSERT_EQ(ans.size(), 1u);
    const UpMsg& a = ans[0];
    EXPECT_EQ(a.OrderCode(), ORDER_QUERY_RECFILE);
    EXPECT_EQ(a.MsgType(), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    EXPECT_EQ(a.TransId(), 0x100u);
    EXPECT_EQ(a.Result(), 0);
    // A 60-byte head plus 172 bytes per file: 60 + 5 × 172 = 920.
    ASSERT_EQ(a.data.size(), 60u + 5 * 172);
    // The length field counts what follows the first 24 bytes: 920 − 24 = 896.
    EXPECT_EQ(a.S32(20), static_cast<int32_t>(a.data.size() - 24));
    EXPECT_EQ(a.S32(56), 5);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const DevFile& f = files[i];
        // Per record: a 128-byte name, then duration, byte length, a 1, the start date at 140, a
        // zero, the end date at 152, a word at 164 holding 1 in its low half and the cluster's low
        // 16 bits in its high half (0x12345 gives 0x23450001), and the type at 168.
        const size_t at = 60 + i * 172;
        // s and e are this file's start and end in python's reckoning, at 2i and 2i + 1 in the
        // order the dates were pushed.
        const long s = py.t[2 * i], e = py.t[2 * i + 1];
        EXPECT_EQ(CStr(a.data, at, 128), NameOf(f, s, e));
        EXPECT_EQ(a.U32(at + 128), static_cast<uint32_t>(e - s));
        EXPECT_EQ(a.U32(at + 132), f.kib * 1024u);
        EXPECT_EQ(a.U32(at + 136), 1u);
        EXPECT_EQ(DateAt(a.data, at + 140), f.start);
        EXPECT_EQ(a.U32(at + 148), 0u);
        EXPECT_EQ(DateAt(a.data, at + 152), f.end);
        EXPECT_EQ(a.U32(at + 164), 1u | (f.cluster & 0xFFFF) << 16);
        EXPECT_EQ(a.U32(at + 168), f.type);
        // The name reads back to the same file.
        _TBX_S_PVM_DP_HZDH_REC_FILE back{};
        const std::string name = CStr(a.data, at, 128);
        // The parser returns 1 on success. Fields printed negative in the name, such as cluster
        // 0xFFFFFFFF written as -1, must still read back to their unsigned values.
        ASSERT_EQ(TBX_F_PVM_HZDH_BACK_ParserBackFileName(name.c_str(), 128, &back), 1);
        EXPECT_EQ(back.iChannel, f.ch);
        EXPECT_EQ(back.llStart, s);
        EXPECT_EQ(back.llEnd, e);
        EXPECT_EQ(back.dwLenKb, f.kib);
        EXPECT_EQ(back.byDrive, f.drive);
        EXPECT_EQ(back.dwCluster, f.cluster);
        EXPECT_EQ(back.byRecType, f.type);
    }
    // The second file does not cross the change, so its duration is plain clock time: 599 s.
    EXPECT_EQ(a.U32(60 + 172 + 128), 599u) << "01:50:00 to 01:59:59";
}

TEST_F(HzdhRecQuery, FileHeadLayoutForAllChannelsStopsAtTheQueryEnd) {
    Zone("UTC");
    const Ymdhms qs{2025, 1, 2, 0, 0, 0}, qe{2025, 1, 2, 12, 0, 0};
    const DevFile in{5, {2025, 1, 2, 11, 0, 0}, {2025, 1, 2, 11, 59, 0}, 777, 4, 0x10203, 1};
    // Starts at the query's end: not taken, and nothing after it is read.
    const DevFile at{6, {2025, 1, 2, 12, 0, 0}, {2025, 1, 2, 12, 30, 0}, 1, 1, 1, 1};
    // A channel of -1 (all channels) is sent as 255, and the NSP query sends type 0.
    ExpectRequest(Order(ORDER_NSP_QUERY_FILE, NspBody(-1, qs, qe), 0x200), 255, qs, 0);
    // The second entry starts exactly at qe. It is not taken, and the third entry, though inside
    // the range again, is never read, so the count is 1.
    const auto ans = Answers(Page({in, at, in}));
    ASSERT_EQ(ans.size(), 1u);
    const UpMsg& a = ans[0];
    EXPECT_EQ(a.OrderCode(), ORDER_NSP_QUERY_FILE);
    // The NSP answer has a 92-byte head, with its count at 88, and 224 bytes per file: a 128-byte
    // name followed by a 96-byte tail.
    ASSERT_EQ(a.data.size(), 92u + 224);
    EXPECT_EQ(a.S32(20), static_cast<int32_t>(a.data.size() - 24));
    EXPECT_EQ(a.S32(88), 1);
    const long s = 1735815600, e = s + 59 * 60; // 2025-01-02 11:00:00 UTC
    EXPECT_EQ(CStr(a.data, 92, 128), NameOf(in, s, e));
    Fix want(96);
    // The tail holds channel 5 at 0, the start date at 20, the end date at 32, 3540 s at 44, and
    // the length at 48 in KiB as the device gave it, not multiplied as in the RECFILE answer.
    want.u32(0, 5).u32(8, 1).u32(44, 59 * 60).u32(48, 777).u32(52, 1).u32(60, 1).u32(64, 25);
    Date(want, 20, in.start);
    Date(want, 32, in.end);
    EXPECT_EQ(Hex(std::vector<uint8_t>(a.data.begin() + 92 + 128, a.data.end())), Hex(want.b));
    // A named channel is sent 1-based.
    ExpectRequest(Order(ORDER_NSP_QUERY_FILE, NspBody(7, qs, qe), 0x201), 8, qs, 0);
}

TEST_F(HzdhRecQuery, FileTypeMaskAndEmptyPage) {
    Zone("UTC");
    const Ymdhms qs{2025, 6, 1, 0, 0, 0}, qe{2025, 6, 1, 1, 0, 0};
    // Pairs of mask and the type byte the request must carry. Masks 4, 10 and 0 all send 0.
    const std::pair<uint32_t, uint8_t> masks[] = {{2, 2}, {8, 1}, {4, 0}, {10, 0}, {0, 0}};
    for (const auto& [mask, type] : masks) {
        SCOPED_TRACE(mask);
        // Reusing 0x300 is possible because each round's empty page has already ended the previous
        // query.
        ExpectRequest(Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, mask), 0x300), 3, qs, type);
        // An empty page ends the query at once with result 0, count 0 and only the 60-byte head.
        const auto ans = Answers(Page({}));
        ASSERT_EQ(ans.size(), 1u);
        EXPECT_EQ(ans[0].Result(), 0);
        EXPECT_EQ(ans[0].S32(56), 0);
        EXPECT_EQ(ans[0].data.size(), 60u);
    }
}

TEST_F(HzdhRecQuery, QueriesRunOneAtATimeInArrivalOrder) {
    Zone("UTC");
    const Ymdhms qs{2025, 6, 1, 0, 0, 0}, qe{2025, 6, 1, 1, 0, 0};
    const DevFile f{2, {2025, 6, 1, 0, 10, 0}, {2025, 6, 1, 0, 20, 0}, 10, 1, 1, 0};
    // This query runs. Every order below it either waits or is answered at once.
    ExpectRequest(Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 1), 3, qs, 0);
    // Waiting: nothing is sent and nothing answered.
    EXPECT_TRUE(Order(ORDER_NSP_QUERY_FILE, NspBody(0, qs, qe), 2).empty());
    EXPECT_TRUE(Order(ORDER_NSP_QUERY_FILE_RANGE, NspBody(0, qs, qe), 3).empty());
    EXPECT_TRUE(Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 8), 4).empty());
    // A camera nobody knows is answered at once.
    const auto unknown = Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0, kCam + 9), 5);
    // An unknown camera is refused while another query runs; it is never queued.
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].Result(), TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);

    auto ups = Page({f}); // ends before the query's end: asks again
    ASSERT_EQ(Wires(ups).size(), 1u);
    EXPECT_TRUE(Answers(ups).empty());
    // The empty page ends query 1, whose count of 1 comes from the earlier page. The same batch
    // also holds the request for query 2, whose channel 0 is sent as 1.
    ups = Page({});
    auto ans = Answers(ups);
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].TransId(), 1u);
    EXPECT_EQ(ans[0].S32(56), 1);
    ExpectRequest(ups, 1, qs, 0); // the second, for channel 0
    // The range query the module does not know ends at once and the fourth starts.
    EXPECT_EQ(Wires(Page({f, f})).size(), 1u);
    // One batch ends query 2 with count 2, refuses the range query 3 without touching the device,
    // and starts query 4. Query 4's mask 8 is sent as type 1.
    ups = Page({});
    ans = Answers(ups);
    ASSERT_EQ(ans.size(), 2u);
    EXPECT_EQ(ans[0].TransId(), 2u);
    EXPECT_EQ(ans[0].S32(88), 2);
    EXPECT_EQ(ans[1].TransId(), 3u);
    EXPECT_EQ(ans[1].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    ExpectRequest(ups, 3, qs, 1);
    ans = Answers(Page({}));
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].TransId(), 4u);
    // Idle again: the range query is answered at once and leaves nothing running.
    const auto range = Order(ORDER_NSP_QUERY_FILE_RANGE, NspBody(0, qs, qe), 6);
    ASSERT_EQ(range.size(), 1u);
    EXPECT_EQ(range[0].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    ExpectRequest(Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 7), 3, qs, 0);
    // A page out of turn is dropped.
    Answers(Page({}));
    // Query 7 ended on the empty page before this one, so a page with no query running yields no
    // up messages at all.
    EXPECT_TRUE(Page({f}).empty());
}

TEST_F(HzdhRecQuery, BadPagesSilenceAndFloodsEndWith1001AndTheNextStarts) {
    Zone("UTC");
    const Ymdhms qs{2025, 6, 1, 0, 0, 0}, qe{2025, 6, 1, 1, 0, 0};
    // Query 1 runs and query 2 waits; their up messages are not needed here.
    Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 1);
    Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 2), 2);
    // An extension of 25 bytes: one entry and a stray byte.
    auto ups = bus.DeliverData(link.logic, link.busId, Packet(0xB6, {}, std::vector<uint8_t>(25, 0)));
    // 25 bytes is not a whole number of 24-byte entries. Query 1 ends with SYSTEM_ERROR, and query
    // 2's request (mask 2, type 2) goes out in the same batch.
    auto ans = Answers(ups);
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].TransId(), 1u);
    EXPECT_EQ(ans[0].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    ExpectRequest(ups, 3, qs, 2);
    // The second is never answered by the device: 30 s later it ends.
    for (int i = 0; i < 29; ++i) {
        // Each step moves the module clock by 1000 and fires the timer; for 29 steps query 2 is
        // still running.
        module.now += 1000;
        EXPECT_TRUE(Answers(bus.Timer()).empty());
    }
    // The thirtieth step reaches the limit and query 2 is answered with SYSTEM_ERROR.
    module.now += 1000;
    ans = Answers(bus.Timer());
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].TransId(), 2u);
    EXPECT_EQ(ans[0].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    // Waiting queries are bounded: the ones beyond are answered at once.
    Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 10);
    int refused = 0;
    // The first MAX_WAITING of these are queued silently and the last three are refused. The
    // transaction id check shows that the refused ones are the later arrivals.
    for (int i = 0; i < TBX_D_PVM_DP_HZDH_REC_MAX_WAITING + 3; ++i) {
        for (const UpMsg& m : Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 100 + i)) {
            EXPECT_EQ(m.Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            EXPECT_GE(m.TransId(), 100u + TBX_D_PVM_DP_HZDH_REC_MAX_WAITING);
            ++refused;
        }
    }
    EXPECT_EQ(refused, 3);
}

TEST_F(HzdhRecQuery, ResultsAreBounded) {
    Zone("UTC");
    // The query spans a whole day, so each page of files ending at 00:00:02 is far from qe and
    // leads to another request.
    const Ymdhms qs{2025, 6, 1, 0, 0, 0}, qe{2025, 6, 2, 0, 0, 0};
    Order(ORDER_QUERY_RECFILE, RecFileBody(qs, qe, 0), 1);
    // A device that sends the same early file again and again.
    const std::vector<DevFile> page(512,
                                    DevFile{2, {2025, 6, 1, 0, 0, 1}, {2025, 6, 1, 0, 0, 2}, 1, 1, 1, 0});
    std::vector<UpMsg> ans;
    for (int i = 0; i < TBX_D_PVM_DP_HZDH_REC_MAX_RESULTS / 512 + 1 && ans.empty(); ++i)
        ans = Answers(Page(page));
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
}

TEST(HzdhRecName, ParserRefusesWhatLaterStepsCannotUse) {
    struct Case {
        const char* name;
        int ok;
    };
    // The accepted cases show that the prefix letters and the text after the dot are not checked,
    // but the dot itself must follow the last field. Channels 16 and -1, start 0, drive or type
    // 256, cluster 2^32, a missing or empty field, a non-digit and a 20-digit value are all
    // refused.
    const Case cases[] = {
        {"RF_3_1700000000_1700000600_6000_1_70000_2.dat", 1},
        {"RF_15_1_2_-1_255_-1_255.dat", 1}, // lengths past 2^31 as the maker writes them
        {"XY_0_1700000000_1700000600_1_0_0_0.", 1},
        {"RF_3_1700000600_1700000600_6000_1_7_2.dat", 0}, // end = start
        {"RF_3_1700000600_1700000000_6000_1_7_2.dat", 0}, // end before start
        {"RF_3_1700000000_1700000600_0_1_7_2.dat", 0},    // length 0
        {"RF_16_1700000000_1700000600_6000_1_7_2.dat", 0},
        {"RF_-1_1700000000_1700000600_6000_1_7_2.dat", 0},
        {"RF_3_0_1700000600_6000_1_7_2.dat", 0},
        {"RF_3_1700000000_1700000600_6000_256_7_2.dat", 0},
        {"RF_3_1700000000_1700000600_6000_1_7_256.dat", 0},
        {"RF_3_1700000000_1700000600_6000_1_4294967296_2.dat", 0},
        {"RF_3_1700000000_1700000600_6000_1_7_2", 0},
        {"RF_3_1700000000_1700000600_6000_1_7.dat", 0},
        {"RF_3_1700000000__6000_1_7_2.dat", 0},
        {"RF_3_17x0000000_1700000600_6000_1_7_2.dat", 0},
        {"RF_3_99999999999999999999_1700000600_6000_1_7_2.dat", 0},
        {"RF", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _TBX_S_PVM_DP_HZDH_REC_FILE f{};
        // Preset to a value the parser would never write, so that a refused name can be shown to
        // leave the output untouched.
        f.iChannel = 99;
        EXPECT_EQ(TBX_F_PVM_HZDH_BACK_ParserBackFileName(c.name, 128, &f), c.ok);
        if (c.ok == 0) {
            EXPECT_EQ(f.iChannel, 99) << "untouched";
        }
    }
    // Bounded by the size given: the name need not end in NUL.
    const char cut[] = "RF_3_1700000000_1700000600_6000_1_7_2.dat";
    _TBX_S_PVM_DP_HZDH_REC_FILE f{};
    // 20 bytes end inside the start time value, so the parse fails even though the full string is
    // valid.
    EXPECT_EQ(TBX_F_PVM_HZDH_BACK_ParserBackFileName(cut, 20, &f), 0);
    // A name too long for its field is not made.
    char small[16];
    // Names in the form built above take at least 20 characters (seven one-digit fields), more
    // than the 16 bytes given.
    EXPECT_EQ(TBX_F_PVM_HZDH_BACK_MakeBackFileName(f, small, sizeof small), 0);
}

// ------------------------------------------------------------------ play ranges and seeks

TEST(HzdhPlayRange, SeekPositionsStayInsideTheAmount) {
    struct Case {
        int64_t seconds;
        uint32_t amount, span, pos;
    };
    // The cases fit (seconds − 3) × amount / span, held between 1 and amount. For example 4 s
    // gives 1 × 6000 / 600 = 10, 63 s gives 600, and 3 s or less gives 1; the third-to-last case
    // needs a 64-bit product.
    const Case cases[] = {
        {2, 6000, 600, 1},
        {3, 6000, 600, 1},
        {4, 6000, 600, 10},
        {63, 6000, 600, 600},
        {-5, 6000, 600, 1},
        {100000, 6000, 600, 6000},              // past the end: the amount
        {1000, 4000000000u, 1000, 3988000000u}, // the product needs 64 bits
        {600, 0xFFFFFFFFu, 600, 4273492458u},   // 597 x (2^32 - 1) / 600
        {10, 6000, 0, 6000},                    // no span: never a division by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TBX_F_PVM_HZDH_BACK_SeekPosition(c.seconds, c.amount, c.span), c.pos);
    }
}

TEST(HzdhPlayRange, StartOrderRangeAndAmount) {
    // This test has no fixture, so it sets TZ itself and clears it at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    const long f0 = 1700000000; // 2023-11-14 22:13:20 UTC
    const std::string name = "RF_3_1700000000_1700000600_6000_1_70000_2.dat";
    // A 184-byte start-play order: order code at 0, file name at 28, flag at 156, start date at
    // 160 and end date at 172.
    auto order = [&](const std::string& n, uint32_t flag, const Ymdhms& s, const Ymdhms& e) {
        Fix m(184);
        m.u32(0, ORDER_START_PLAY_RECFILE).str(28, n).u32(156, flag);
        Date(m, 160, s);
        Date(m, 172, e);
        return m.b;
    };
    const Ymdhms at0{2023, 11, 14, 22, 13, 20}, at60{2023, 11, 14, 22, 14, 20},
        at100{2023, 11, 14, 22, 15, 0}, at300{2023, 11, 14, 22, 18, 20}, at360{2023, 11, 14, 22, 19, 20},
        at600{2023, 11, 14, 22, 23, 20}, before{2023, 11, 14, 22, 13, 19}, after{2023, 11, 14, 22, 23, 21};
    const std::vector<uint8_t> whole = order(name, 0, at0, at0);
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        int result;
        long from, to;
        uint32_t amount;
    };
    // Flag 0 plays the whole file whatever the dates, as the first case with out-of-file dates
    // shows. With flag 1 the range must lie within the file's 600 s, and "inside" asks for 300 of
    // them, giving 3000 of 6000.
    const Case cases[] = {
        {"whole file", order(name, 0, before, before), 0, f0, f0 + 600, 6000},
        {"from the file start", order(name, 1, at0, at300), 0, f0, f0 + 300, 6000},
        {"to the file end", order(name, 1, at100, at600), 0, f0 + 100, f0 + 600, 6000},
        {"inside", order(name, 1, at60, at360), 0, f0 + 60, f0 + 360, 3000},
        {"starts before the file", order(name, 1, before, at300), 2002, 0, 0, 0},
        {"ends after the file", order(name, 1, at60, after), 2002, 0, 0, 0},
        {"empty", order(name, 1, at60, at60), 2002, 0, 0, 0},
        {"backwards", order(name, 1, at360, at60), 2002, 0, 0, 0},
        {"end = start in the name", order("RF_3_1700000000_1700000000_6000_1_7_2.dat", 0, at0, at0), 1001, 0,
         0, 0},
        {"short order", std::vector<uint8_t>(whole.begin(), whole.begin() + 28), 1001, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _TBX_S_PVM_DP_HZDH_REC_FILE f{};
        _TBX_S_PVM_DP_HZDH_PLAY_RANGE r{};
        ASSERT_EQ(
            TBX_F_PVM_HZDH_BACK_ReadStartPlayOrder(c.msg.data(), static_cast<int>(c.msg.size()), &f, &r),
            c.result);
        if (c.result == 0) {
            EXPECT_EQ(r.llFrom, c.from);
            EXPECT_EQ(r.llTo, c.to);
            EXPECT_EQ(r.dwSpan, static_cast<uint32_t>(c.to - c.from));
            EXPECT_EQ(r.dwAmountKb, c.amount);
            // The cluster comes from the name's sixth field.
            EXPECT_EQ(f.dwCluster, 70000u);
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(HzdhPlayRange, TimeSectionClipsEachFile) {
    // A file from 1000 to 1600 holding 1000 KiB.
    const _TBX_S_PVM_DP_HZDH_REC_FILE file{0, 1000, 1600, 1000, 1, 5, 0};
    struct Case {
        int64_t s, e;
        int ok;
        int64_t from, to;
        uint32_t amount;
    };
    // The amount is the share of the file's time kept. 200 of 600 s gives 333.3, truncated to 333;
    // 300 s gives 500; a section that only touches the file at one end is refused.
    const Case cases[] = {
        {900, 2000, 1, 1000, 1600, 1000},                           // covers the file
        {1100, 1300, 1, 1100, 1300, 333},                           // a third, truncated
        {1000, 1300, 1, 1000, 1300, 500},                           // clipped at one end
        {1300, 5000, 1, 1300, 1600, 500}, {1600, 2000, 0, 0, 0, 0}, // the file ends at the section start
        {400, 1000, 0, 0, 0, 0},                                    // the file begins at the section end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        _TBX_S_PVM_DP_HZDH_PLAY_RANGE r{};
        ASSERT_EQ(TBX_F_PVM_HZDH_BACK_ClipFile(file, c.s, c.e, &r), c.ok);
        if (c.ok == 1) {
            EXPECT_EQ(r.llFrom, c.from);
            EXPECT_EQ(r.llTo, c.to);
            EXPECT_EQ(r.dwAmountKb, c.amount);
        }
    }
}

TEST(HzdhPlayRange, PlaybackCommandsAsLaidOut) {
    unsigned char h[32];
    const _TBX_S_TD_DATE_TIME start{2024, 5, 6, 7, 8, 9, 0};
    const uint32_t end = Packed({2024, 5, 6, 7, 18, 9});
    // The channel is sent plus one (3 becomes 4), followed by the date at 9 to 15, the value 2 at
    // 16, the 32-bit word at 17, a 1 at 27 and the packed end at 28.
    TBX_F_PVM_HZDH_BACK_BuildBackplayReq(3, start, end, 2, 0xA1B2C3D4u, h);
    Fix req(32);
    req.u8(0, 0xC2).u8(8, 4).u16(9, 2024).u8(11, 5).u8(12, 6).u8(13, 7).u8(14, 8).u8(15, 9).u8(16, 2);
    req.u32(17, 0xA1B2C3D4u).u8(27, 1).u32(28, end);
    EXPECT_EQ(Hex(std::vector<uint8_t>(h, h + 32)), Hex(req.b));
    TBX_F_PVM_HZDH_BACK_BuildBackplayPause(3, false, h);
    EXPECT_EQ(Hex(std::vector<uint8_t>(h, h + 32)), Hex(Fix(32).u8(0, 0xCC).u8(8, 4).b));
    // The flag sets byte 1, and channel 0 is sent as 1.
    TBX_F_PVM_HZDH_BACK_BuildBackplayPause(0, true, h);
    EXPECT_EQ(Hex(std::vector<uint8_t>(h, h + 32)), Hex(Fix(32).u8(0, 0xCC).u8(1, 1).u8(8, 1).b));
    // Channel 15 is sent as 16, with 0xFFFFFFFF at 9 and the position at 16.
    TBX_F_PVM_HZDH_BACK_BuildBackplaySeek(15, 600, h);
    EXPECT_EQ(Hex(std::vector<uint8_t>(h, h + 32)),
              Hex(Fix(32).u8(0, 0xCA).u8(8, 16).u32(9, 0xFFFFFFFFu).u32(16, 600).b));
    // The packed date both ways.
    EXPECT_EQ(TBX_F_PVM_HZDH_TdToPackedDate(start), Packed({2024, 5, 6, 7, 8, 9}));
    _TBX_S_TD_DATE_TIME back{};
    TBX_F_PVM_HZDH_PackedDateToTd(end, &back);
    EXPECT_EQ(back.usYear, 2024);
    EXPECT_EQ(back.byMinute, 18);
}

TEST(HzdhPlayRange, PacingPeriodFromTheFrameRate) {
    // The cases fit 1000 / rate truncated with a floor of 10 ms: 15 gives 66, 25 gives 40, and 255
    // would give 3 but is held at 10. Rate 0 gives the same 66 as 15, while negative rates give
    // 1000.
    const std::pair<int, int> cases[] = {{0, 66},   {15, 66},  {25, 40},  {1, 1000},
                                         {100, 10}, {255, 10}, {-3, 1000}};
    for (const auto& [rate, ms] : cases) {
        EXPECT_EQ(TBX_F_PVM_HZDH_BACK_PacingPeriodMs(rate), ms) << rate;
    }
}

} // namespace

// JSON replies of HZXM devices turned into result records: every record kind, the reading
// order and the members that must be present, texts that fill their fields, counts that are
// cut or refused, and the address conversions.
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using hzxmtest::Growable;
using hzxmtest::LogCapture;
using hzxmtest::MakePacket;

namespace {

// The output packet of one reply; empty when the parse failed.
struct Parsed {
    std::vector<uint8_t> out;
    bool ok = false;
    // Views the bytes after the 20-byte packet head as the record type T. The tests call it after
    // the parse has succeeded, or on a reply from a case already asserted to succeed.
    template <typename T> const T& Rec() const { return *reinterpret_cast<const T*>(out.data() + 20); }
    // Bytes 16 to 19 of the head hold the record length, read as a little-endian 32-bit value.
    uint32_t RecordLen() const { return hzxmtest::Le32(out.data() + 16); }
};

// Wraps the body in a packet with the given message id and session, and runs the single-packet
// parser on it. The result is ok only when the parser returns 1; any other return counts as a
// failed parse.
Parsed Parse(uint16_t id, const std::string& body, uint32_t session = 0x1B) {
    const std::vector<uint8_t> packet = MakePacket(id, session, body);
    // The parser gets the address of the buffer pointer, capacity and length, so it can write the
    // output packet into this Growable.
    Growable o;
    Parsed p;
    p.ok = TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &o.p,
                                                    &o.cap, &o.len) == 1;
    // The output is copied only on success, so a failed parse leaves out empty and the two checks
    // below are skipped.
    if (p.ok) {
        p.out.assign(o.p, o.p + o.len);
        // Bytes 0-15 as received; the record length is what follows the 20-byte head.
        EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + 16, p.out.begin()));
        EXPECT_EQ(p.RecordLen(), p.out.size() - 20);
    }
    return p;
}

// Reads a fixed-size char field up to its first NUL. The tests that cut texts rely on the parser
// always ending a field with a terminator.
std::string Text(const char* field) {
    return std::string(field);
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// ---------------------------------------------------------------------------------------

TEST(HzxmRecords, LoginReplyIsReadInFullWhenRetIs100) {
    // The device-type member is read under the key "DeviceType " with a trailing blank. The case
    // table below shows that a key without the blank fails the whole login reply.
    Parsed p = Parse(1001, "{ \"AliveInterval\" : 21, \"ChannelNum\" : 8, \"DeviceType \" : \"HVR\", "
                           "\"ExtraChannel\" : 2, \"Ret\" : 100, \"SessionID\" : \"0x0000001B\" }");
    ASSERT_TRUE(p.ok);
    // A Ret of 100 makes the parser read every member, so the record spans the whole login struct.
    ASSERT_EQ(p.RecordLen(), sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP));
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP>();
    EXPECT_EQ(r.iRet, 100);
    EXPECT_EQ(r.iAliveInterval, 21);
    EXPECT_EQ(r.iChannelNum, 8);
    EXPECT_EQ(r.iExtraChannel, 2);
    EXPECT_EQ(Text(r.sDeviceType), "HVR");
    EXPECT_EQ(Text(r.sSessionID), "0x0000001B");
}

TEST(HzxmRecords, LoginReplyCases) {
    struct Case {
        const char* what;
        std::string body;
        bool ok;
    };
    // Holds the four numeric members, so most cases differ only in the type and session texts.
    const std::string rest =
        "\"AliveInterval\" : 21, \"ChannelNum\" : 8, \"ExtraChannel\" : 2, \"Ret\" : 100, ";
    // The first case shows that Ret alone is enough when it is not 100. The next cases show that a
    // type of 11 characters is kept whole while 12 fail the parse rather than being cut. A session
    // of 31 characters fits. A number sent as text is refused, while a negative number is still a
    // valid number.
    const Case cases[] = {
        {"refused login: only Ret", "{ \"Ret\" : 203 }", true},
        {"type member without its trailing blank",
         "{ " + rest + "\"DeviceType\" : \"DVR\", \"SessionID\" : \"s\" }", false},
        {"type of 11 characters fills the field",
         "{ " + rest + "\"DeviceType \" : \"" + Repeat('T', 11) + "\", \"SessionID\" : \"s\" }", true},
        {"type of 12 characters does not fit",
         "{ " + rest + "\"DeviceType \" : \"" + Repeat('T', 12) + "\", \"SessionID\" : \"s\" }", false},
        {"session of 31 characters",
         "{ " + rest + "\"DeviceType \" : \"D\", \"SessionID\" : \"" + Repeat('s', 31) + "\" }", true},
        {"a number as text",
         "{ \"AliveInterval\" : \"21\", \"ChannelNum\" : 8, \"ExtraChannel\" : 2, \"Ret\" : 100, "
         "\"DeviceType \" : \"D\", \"SessionID\" : \"s\" }",
         false},
        {"a negative channel count is a number",
         "{ \"AliveInterval\" : 21, \"ChannelNum\" : -1, \"ExtraChannel\" : "
         "2, \"Ret\" : 100, \"DeviceType \" : \"D\", \"SessionID\" : \"s\" }",
         true},
    };
    // Only success or failure is compared here; the record contents of chosen cases are checked
    // below.
    for (const Case& c : cases) {
        Parsed p = Parse(1001, c.body);
        EXPECT_EQ(p.ok, c.ok) << c.what;
    }
    // With Ret 203 the sent SessionID is not read. The record keeps Ret and leaves the channel
    // count and session at zero.
    Parsed refused = Parse(1001, "{ \"Ret\" : 203, \"SessionID\" : \"x\" }");
    ASSERT_TRUE(refused.ok);
    const auto& r = refused.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP>();
    EXPECT_EQ(r.iRet, 203);
    EXPECT_EQ(r.iChannelNum, 0);
    EXPECT_EQ(r.sSessionID[0], '\0');
    // cases[2] is the 11-character device type; reparsing it shows the full text lands in
    // sDeviceType.
    Parsed full = Parse(1001, cases[2].body);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(Text(full.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP>().sDeviceType), Repeat('T', 11));
}

TEST(HzxmRecords, DeviceKeepAliveRequest) {
    // Message id 1006 is a request the device sends. Its Name member is required: the reply with
    // only a SessionID fails.
    Parsed p = Parse(1006, "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x00000031\" }");
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ>();
    EXPECT_EQ(Text(r.sName), "KeepAlive");
    EXPECT_EQ(Text(r.sSessionID), "0x00000031");
    EXPECT_FALSE(Parse(1006, "{ \"SessionID\" : \"0x00000031\" }").ok);
}

TEST(HzxmRecords, ShortRepliesInTheirThreeLayouts) {
    // full carries Name, Ret and SessionID; noName drops Name, to find which layouts need it.
    const std::string full = "{ \"Name\" : \"OPMonitor\", \"Ret\" : 103, \"SessionID\" : \"0x0000001B\" }";
    const std::string noName = "{ \"Ret\" : 103, \"SessionID\" : \"0x0000001B\" }";
    // The first layout, used by ids 1007, 1401 and 1047, is a 68-byte record. It requires Name, so
    // noName fails for each of them.
    for (uint16_t id : {1007, 1401, 1047}) {
        Parsed p = Parse(id, full);
        ASSERT_TRUE(p.ok) << id;
        ASSERT_EQ(p.RecordLen(), 68u) << id;
        const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP>();
        EXPECT_EQ(Text(r.sName), "OPMonitor");
        EXPECT_EQ(Text(r.sSessionID), "0x0000001B");
        EXPECT_EQ(r.iRet, 103);
        EXPECT_FALSE(Parse(id, noName).ok) << id;
    }
    // These ids use the session-name-ret record, also 68 bytes. All of them require Name except
    // 1431.
    for (uint16_t id : {1041, 1411, 1414, 1421, 1425, 1431, 1435}) {
        Parsed p = Parse(id, full);
        ASSERT_TRUE(p.ok) << id;
        ASSERT_EQ(p.RecordLen(), 68u) << id;
        const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>();
        EXPECT_EQ(Text(r.sSessionID), "0x0000001B");
        // The talk reply's name is not read.
        EXPECT_EQ(Text(r.sName), id == 1431 ? "" : "OPMonitor") << id;
        EXPECT_EQ(r.iRet, 103);
        EXPECT_EQ(Parse(id, noName).ok, id == 1431) << id;
    }
    for (uint16_t id : {1451, 1461, 1489, 1501, 1503}) {
        Parsed p = Parse(id, noName);
        ASSERT_TRUE(p.ok) << id;
        ASSERT_EQ(p.RecordLen(), 36u) << id;
        const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>();
        EXPECT_EQ(Text(r.sSessionID), "0x0000001B");
        EXPECT_EQ(r.iRet, 103);
        EXPECT_FALSE(Parse(id, "{ \"SessionID\" : \"0x0000001B\" }").ok) << id;
    }
}

TEST(HzxmRecords, TimeQueryReplyGivesTheDeviceTime) {
    Parsed p =
        Parse(1453, "{ \"Name\" : \"OPTimeQuery\", \"OPTimeQuery\" : \"2017-03-08 09:05:00\", \"Ret\" : 100, "
                    "\"SessionID\" : \"0x1B\" }");
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP>();
    EXPECT_EQ(r.iRet, 100);
    EXPECT_EQ(Text(r.sSessionID), "0x1B");
    EXPECT_EQ(r.tDevTime.usYear, 2017);
    EXPECT_EQ(r.tDevTime.usMonth, 3);
    EXPECT_EQ(r.tDevTime.byDay, 8);
    EXPECT_EQ(r.tDevTime.byHour, 9);
    EXPECT_EQ(r.tDevTime.byMinute, 5);
    EXPECT_EQ(r.tDevTime.bySecond, 0);
    // An empty time text fails the reply, as does a 40-character one below; neither is stored cut
    // or empty.
    EXPECT_FALSE(Parse(1453, "{ \"OPTimeQuery\" : \"\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }").ok);
    EXPECT_FALSE(Parse(1453, "{ \"OPTimeQuery\" : \"" + Repeat('2', 40) +
                                 "\", \"Ret\" : 100, \"SessionID\" : "
                                 "\"0x1B\" }")
                     .ok);
}

// Builds a ChannelTitle reply of count titles, each exactly titleLen characters long: titleLen-2
// 'a's plus a two-digit suffix. Example: with titleLen 63, title 0 is 61 'a's and "10". titleLen
// must be at least 2.
std::string TitlesReply(int count, size_t titleLen) {
    std::string body = "{ \"ChannelTitle\" : [ ";
    for (int i = 0; i < count; ++i) {
        // 10 + i % 90 stays within 10..99, so the suffix is always two digits and the length stays
        // fixed.
        body += (i ? ", \"" : "\"") + std::string(titleLen - 2, 'a') + std::to_string(10 + i % 90) + "\"";
    }
    return body + " ], \"Name\" : \"ChannelTitle\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }";
}

TEST(HzxmRecords, ChannelTitlesAreCutAt64AndEachFitsItsField) {
    // 65 titles of 63 characters: the count is cut to 64 and each 63-character title still fits
    // its field.
    Parsed p = Parse(1049, TitlesReply(65, 63));
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>();
    EXPECT_EQ(r.iTitleNum, 64);
    EXPECT_EQ(Text(r.sName), "ChannelTitle");
    EXPECT_EQ(Text(r.sTitle[0]), std::string(61, 'a') + "10");
    // The last stored title is index 63, so its suffix is 10 + 63 = 73.
    EXPECT_EQ(Text(r.sTitle[63]), std::string(61, 'a') + "73");
    Parsed few = Parse(1049, TitlesReply(2, 5));
    ASSERT_TRUE(few.ok);
    EXPECT_EQ(few.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>().iTitleNum, 2);
    // With 2 titles, slot 2 is left empty, so unused slots hold no leftover text.
    EXPECT_EQ(Text(few.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>().sTitle[2]), "");
    // Unlike the count, an over-long title is not cut: a single one fails the whole reply.
    EXPECT_FALSE(Parse(1049, TitlesReply(3, 64)).ok) << "a title of 64 characters does not fit";
}

// Builds one file entry from i: hour "0i" in both times, DiskNo i, FileLength "0x000012Ai" and
// SerialNo 10+i. It suits i from 1 to 9 only, where i is one digit.
std::string FileEntry(int i) {
    return "{ \"BeginTime\" : \"2017-03-08 0" + std::to_string(i) +
           ":00:00\", \"DiskNo\" : " + std::to_string(i) + ", \"EndTime\" : \"2017-03-08 0" +
           std::to_string(i) + ":30:00\", \"FileLength\" : \"0x000012A" + std::to_string(i) +
           "\", \"FileName\" : \"/idea0/2017-03-08/001/0" + std::to_string(i) + ".00.00-0" +
           std::to_string(i) + ".30.00[R][@1a][0].h264\", \"SerialNo\" : " + std::to_string(10 + i) + " }";
}

TEST(HzxmRecords, RecordFileReplyHasOneEntryPerFile) {
    const std::string body = "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : [ " + FileEntry(1) + ", " +
                             FileEntry(2) + ", " + FileEntry(3) +
                             " ], \"Ret\" : 100, \"SessionID\" : \"0x0000001B\" }";
    Parsed p = Parse(1441, body);
    ASSERT_TRUE(p.ok);
    // Three files in a 612-byte record: a 72-byte fixed part plus 180 bytes for each file (72 + 3
    // * 180).
    EXPECT_EQ(p.RecordLen(), 612u);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>();
    EXPECT_EQ(r.iRet, 100);
    EXPECT_EQ(r.iFileNum, 3);
    EXPECT_EQ(Text(r.sSessionID), "0x0000001B");
    EXPECT_EQ(r.sReserved[0], '\0');
    for (int i = 0; i < 3; ++i) {
        const _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO& f = r.stFileInfo[i];
        EXPECT_EQ(f.iDiskNo, i + 1);
        EXPECT_EQ(f.iSerialNo, 11 + i);
        // The hex text "0x000012A1" of file 1 is read as the number 0x12A1, and the files that
        // follow go up by one.
        EXPECT_EQ(f.dwFileLength, 0x12A1u + i);
        EXPECT_EQ(Text(f.sBeginTime), "2017-03-08 0" + std::to_string(i + 1) + ":00:00");
        EXPECT_EQ(Text(f.sEndTime), "2017-03-08 0" + std::to_string(i + 1) + ":30:00");
        EXPECT_EQ(Text(f.sFileName).substr(0, 23), "/idea0/2017-03-08/001/0");
    }
    struct Case {
        std::string body;
        bool ok;
        uint32_t len;
    };
    const std::string longSession = "\"SessionID\" : \"" + Repeat('x', 100) + "\"";
    // A Ret of 102 keeps the entry list unread and gives the bare 72 bytes, as does a reply with
    // no list. An entry with only FileName fails the parse. A 100-character session is accepted,
    // while a 128-character one fails.
    const Case cases[] = {
        {"{ \"OPFileQuery\" : [ " + FileEntry(1) + " ], \"Ret\" : 102, \"SessionID\" : \"s\" }", true, 72},
        {"{ \"Ret\" : 100, \"SessionID\" : \"s\" }", true, 72},
        {"{ \"OPFileQuery\" : [ { \"FileName\" : \"x\" } ], \"Ret\" : 100, \"SessionID\" : \"s\" }", false,
         0},
        {"{ \"OPFileQuery\" : [ ], \"Ret\" : 100, " + longSession + " }", true, 72},
        {"{ \"OPFileQuery\" : [ ], \"Ret\" : 100, \"SessionID\" : \"" + Repeat('x', 128) + "\" }", false, 0},
    };
    for (const Case& c : cases) {
        Parsed q = Parse(1441, c.body);
        EXPECT_EQ(q.ok, c.ok) << c.body;
        if (q.ok) {
            EXPECT_EQ(q.RecordLen(), c.len) << c.body;
            // Whatever the sent length, the stored session ends within 31 characters.
            EXPECT_EQ(strlen(q.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>().sSessionID) <= 31, true);
        }
    }
    // cases[3] has the 100-character session; it is stored cut to its first 31 characters.
    Parsed cut = Parse(1441, cases[3].body);
    EXPECT_EQ(Text(cut.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>().sSessionID), Repeat('x', 31));
}

// FileEntry(i) with one of its texts replaced.
std::string FileEntryWith(int i, const std::string& from, const std::string& to) {
    // Replaces only the first occurrence of from; the entry comes back unchanged when from is
    // absent.
    std::string e = FileEntry(i);
    const size_t at = e.find(from);
    return at == std::string::npos ? e : e.replace(at, from.size(), to);
}

TEST(HzxmRecords, AFileNameTooLongForItsFieldCostsOnlyThatFile) {
    // The exact FileName member that FileEntry(1) produces, so named() can swap in another name.
    const std::string name1 = "\"FileName\" : \"/idea0/2017-03-08/001/01.00.00-01.30.00[R][@1a][0].h264\"";
    // File 1's entry (or the one given) with another name.
    auto named = [&](const std::string& n, const std::string& entry = FileEntry(1)) {
        std::string e = entry;
        // Replaces that member in the given entry with one holding the name n.
        return e.replace(e.find(name1), name1.size(), "\"FileName\" : \"" + n + "\"");
    };
    // Joins the entries into an OPFileQuery reply with Ret 100, the case where the file list is
    // read.
    auto reply = [](const std::vector<std::string>& entries) {
        std::string list;
        for (size_t i = 0; i < entries.size(); ++i) {
            list += (i ? ", " : "") + entries[i];
        }
        return "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : [ " + list +
               " ], \"Ret\" : 100, \"SessionID\" : \"0x1B\" }";
    };
    struct Case {
        std::string what;
        std::vector<std::string> entries;
        bool ok;
        // A 128-character name drops only its own file: FileEntry(2) and FileEntry(3) stay, so
        // kept has two entries. A lone 600-character name leaves zero files and the parse still
        // succeeds. An over-long begin time fails the whole reply. A missing DiskNo fails it even
        // when that entry's name is also too long.
        std::vector<std::string> kept; // the file names of the record ("": a file of FileEntry)
    } cases[] = {
        {"127 characters fit", {FileEntry(2), named(Repeat('a', 127))}, true, {"", Repeat('a', 127)}},
        {"128 characters", {FileEntry(2), named(Repeat('b', 128)), FileEntry(3)}, true, {"", ""}},
        {"600 characters, alone", {named(Repeat('c', 600))}, true, {}},
        // Every other member keeps the reader's rule.
        {"a begin time too long",
         {FileEntry(2), FileEntryWith(3, "2017-03-08 03:00:00", Repeat('9', 20))},
         false,
         {}},
        {"a too long name beside a missing member",
         {named(Repeat('d', 200), FileEntryWith(1, "\"DiskNo\" : 1,", "")), FileEntry(2)},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = Parse(1441, reply(c.entries));
        ASSERT_EQ(p.ok, c.ok);
        if (!c.ok) {
            continue;
        }
        // Example: the 128-character case keeps two files, so 72 + 180 * 2 = 432 bytes; a skipped
        // file takes no space.
        EXPECT_EQ(p.RecordLen(), 72u + 180u * c.kept.size()) << "the record holds only the files kept";
        const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>();
        ASSERT_EQ(r.iFileNum, static_cast<int>(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); ++i) {
            const std::string got = Text(r.stFileInfo[i].sFileName);
            // An empty expected name means a FileEntry file, checked only by its common prefix.
            if (c.kept[i].empty()) {
                EXPECT_EQ(got.substr(0, 23), "/idea0/2017-03-08/001/0") << i;
            } else {
                EXPECT_EQ(got, c.kept[i]) << i;
            }
        }
    }
    // The kept files are whole: the one after a skipped name has its own fields.
    Parsed p = Parse(1441, reply(cases[1].entries));
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>();
    EXPECT_EQ(r.stFileInfo[1].iDiskNo, 3);
    EXPECT_EQ(r.stFileInfo[1].iSerialNo, 13);
    EXPECT_EQ(r.stFileInfo[1].dwFileLength, 0x12A3u);
    EXPECT_EQ(Text(r.stFileInfo[1].sBeginTime), "2017-03-08 03:00:00");
}

TEST(HzxmRecords, AlarmPushFromTheDevice) {
    Parsed p = Parse(
        1504, "{ \"AlarmInfo\" : { \"Channel\" : 1, \"Event\" : \"VideoMotion\", \"StartTime\" : "
              "\"2017-03-08 09:05:00\", \"Status\" : \"Stop\" }, \"Name\" : \"AlarmInfo\", \"SessionID\" : "
              "\"0x1B\" }");
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ>();
    EXPECT_EQ(Text(r.sSessionID), "0x1B");
    EXPECT_EQ(r.iChannel, 1);
    EXPECT_EQ(Text(r.sEvent), "VideoMotion");
    EXPECT_EQ(Text(r.sStartTime), "2017-03-08 09:05:00");
    EXPECT_EQ(Text(r.sStatus), "Stop");
}

// ---------------------------------------------------------------------------------------
// System information, ability and configuration keep the reply's text behind the record.

template <typename T> std::string RawText(const Parsed& p) {
    // Record types that carry text store the reply's JSON after their fixed part.
    const T& r = p.Rec<T>();
    // The record length is the struct size, plus iJsonDataLen text bytes, plus one terminating
    // NUL. This checks that nothing else follows.
    EXPECT_EQ(p.RecordLen(), sizeof(T) + static_cast<size_t>(r.iJsonDataLen) + 1);
    EXPECT_EQ(r.sJsonData[r.iJsonDataLen], '\0');
    // Returns the stored text, so callers can compare it with the body as sent.
    return std::string(r.sJsonData, static_cast<size_t>(r.iJsonDataLen));
}

TEST(HzxmRecords, SystemInformationWifiAccessPoints) {
    const std::string body =
        "{ \"Name\" : \"WifiAP\", \"Ret\" : 100, \"SessionID\" : \"0x1B\", \"WifiAP\" : { \"Numbers\" : 2, "
        "\"WifiAP\" "
        ": [ { \"Auth\" : \"WPA2\", \"Channel\" : 6, \"EncrypType\" : \"AES\", \"NetType\" : \"Infra\", "
        "\"RSSI\" : "
        "\"-40\", \"SSID\" : \"home \\\"net\\\"\" }, { \"Auth\" : \"OPEN\", \"Channel\" : 11, \"EncrypType\" "
        ": "
        "\"NONE\", \"NetType\" : \"Infra\", \"RSSI\" : \"-70\", \"SSID\" : \"cafe\" } ] } }";
    Parsed p = Parse(1021, body);
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>();
    EXPECT_EQ(r.iRet, 100);
    // A Name of WifiAP selects kind 104 and the stWifiAp member of the union.
    EXPECT_EQ(r.iType, 104);
    EXPECT_EQ(RawText<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>(p), body);
    const auto& w = r.uBody.stWifiAp;
    EXPECT_EQ(w.iWifiApNum, 2);
    EXPECT_EQ(Text(w.stWifiAp[0].sSSID), "home \"net\"");
    EXPECT_EQ(w.stWifiAp[1].iChannel, 11);
    EXPECT_EQ(Text(w.stWifiAp[1].sRSSI), "-70");
    EXPECT_EQ(Text(w.stWifiAp[1].sEncrypType), "NONE");

    std::string tooMany = body;
    // A Numbers count of 33 fails the parse; the count is checked, not only the array length.
    tooMany.replace(tooMany.find("\"Numbers\" : 2"), 13, "\"Numbers\" : 33");
    EXPECT_FALSE(Parse(1021, tooMany).ok);
}

TEST(HzxmRecords, SystemInformationStorageSkipsBrokenPartitionsAndTrustsNoCount) {
    auto part = [](int serial, const char* total, const char* remain) {
        return "{ \"LogicSerialNo\" : " + std::to_string(serial) + ", \"RemainSpace\" : \"" + remain +
               "\", \"TotalSpace\" : \"" + total + "\" }";
    };
    auto reply = [](const std::string& number, const std::string& parts) {
        return "{ \"Name\" : \"StorageInfo\", \"Ret\" : 100, \"SessionID\" : \"0x1B\", \"StorageInfo\" : [ { "
               "\"PartNumber\" : " +
               number + ", \"Partition\" : [ " + parts + " ], \"PlysicalNo\" : 0 } ] }";
    };
    // The middle partition has only its serial, so it has no space members. It is skipped and
    // logged by its index in the sent array, and the partitions around it are kept.
    const std::string three =
        part(0, "0x0003A2C8", "0x00000010") + ", { \"LogicSerialNo\" : 1 }, " + part(2, "0xFFFFFFFF", "0x0");
    // Collects log lines while it lives, so Saw can check a message below.
    LogCapture log;
    Parsed p = Parse(1021, reply("3", three));
    ASSERT_TRUE(p.ok);
    const auto& s = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>().uBody.stStorageInfo;
    EXPECT_EQ(p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>().iType, 105);
    // iPartNum counts the stored partitions (2), not the PartNumber sent (3).
    ASSERT_EQ(s.iPartNum, 2);
    EXPECT_EQ(s.stPartition[0].iLogicSerialNo, 0);
    EXPECT_EQ(s.stPartition[0].dwTotalSpace, 0x3A2C8u);
    EXPECT_EQ(s.stPartition[0].dwRemainSpace, 0x10u);
    EXPECT_EQ(s.stPartition[1].iLogicSerialNo, 2);
    // "0xFFFFFFFF" is read as the full unsigned value.
    EXPECT_EQ(s.stPartition[1].dwTotalSpace, 0xFFFFFFFFu);
    EXPECT_TRUE(log.Saw("Partition[1] skipped."));

    // A count far above the partitions present ends with the partitions.
    Parsed huge = Parse(1021, reply("2147483647", part(5, "0x10", "0x1")));
    ASSERT_TRUE(huge.ok);
    EXPECT_EQ(huge.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>().uBody.stStorageInfo.iPartNum, 1);

    // At most 16 partitions are stored.
    std::string many;
    for (int i = 0; i < 20; ++i) {
        many += (i ? ", " : "") + part(i, "0x1", "0x1");
    }
    Parsed cut = Parse(1021, reply("20", many));
    ASSERT_TRUE(cut.ok);
    const auto& c = cut.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>().uBody.stStorageInfo;
    EXPECT_EQ(c.iPartNum, 16);
    // The first 16 partitions are kept in order, so the last stored one has serial 15.
    EXPECT_EQ(c.stPartition[15].iLogicSerialNo, 15);
}

TEST(HzxmRecords, SystemInformationSystemInfoTextsAreAlwaysTerminated) {
    const std::string serial32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // fills SerialNo[32]
    // HardWare has 40 characters and SerialNo 32. Both members are sent as TalkOutChannel 9 and
    // iTalkOutChannel 1, and VideoOutChannel is sent as text.
    const std::string body =
        "{ \"Name\" : \"SystemInfo\", \"Ret\" : 100, \"SessionID\" : \"0x1B\", \"SystemInfo\" : { "
        "\"AlarmInChannel\" : 4, \"AlarmOutChannel\" : 1, \"BuildTime\" : \"2016-05-20 10:24:11\", "
        "\"CombineSwitch\" : 0, \"DeviceRunTime\" : \"0x00001234\", \"EncryptVersion\" : \"x\", "
        "\"ExtraChannel\" : 0, \"HardWare\" : \"" +
        Repeat('H', 40) + "\", \"SerialNo\" : \"" + serial32 +
        "\", \"SoftWareVersion\" : \"V4.02.R11\", \"TalkInChannel\" : 1, \"TalkOutChannel\" : 9, "
        "\"iTalkOutChannel\" : 1, \"VideoInChannel\" : 4, \"VideoOutChannel\" : \"1\" } }";
    Parsed p = Parse(1021, body);
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>();
    // A Name of SystemInfo selects kind 109 and the stSystemInfo member of the union.
    EXPECT_EQ(r.iType, 109);
    const auto& s = r.uBody.stSystemInfo;
    EXPECT_EQ(s.iAlarmInChannel, 4);
    EXPECT_EQ(s.iAlarmOutChannel, 1);
    EXPECT_EQ(s.iReserved, 0);
    EXPECT_EQ(Text(s.sBuildTime), "2016-05-20 10:24:11");
    EXPECT_EQ(Text(s.sDeviceRunTime), "0x00001234");
    // Texts longer than their field are cut to 31 characters and terminated, never refused here.
    EXPECT_EQ(Text(s.sHardWare), Repeat('H', 31));
    EXPECT_EQ(Text(s.sSerialNo), serial32.substr(0, 31));
    EXPECT_EQ(Text(s.sSoftWareVersion), "V4.02.R11");
    EXPECT_EQ(s.iTalkInChannel, 1);
    EXPECT_EQ(s.iTalkOutChannel, 1) << "read from iTalkOutChannel";
    EXPECT_EQ(s.iVideoInChannel, 4);
    EXPECT_EQ(s.iVideoOutChannel, 0) << "a member of another type counts as missing";

    // Without a SystemInfo object the reply still parses, and its numbers stay zero.
    Parsed empty = Parse(1021, "{ \"Name\" : \"SystemInfo\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>().uBody.stSystemInfo.iVideoInChannel, 0);
}

TEST(HzxmRecords, RefusedInformationKeepsRetAndTextOnly) {
    const std::string body = "{ \"Name\" : \"SystemInfo\", \"Ret\" : 607, \"SessionID\" : \"0x1B\" }";
    // ids 1021, 1043 and 1361 are the system information, configuration and ability replies.
    for (uint16_t id : {1021, 1043, 1361}) {
        Parsed p = Parse(id, body);
        ASSERT_TRUE(p.ok) << id;
        // The three records share their first fields: session, Ret, kind.
        const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>();
        EXPECT_EQ(r.iRet, 607);
        // A Ret other than 100 leaves the kind at 0 and the session empty, even though the reply
        // carries a known name.
        EXPECT_EQ(r.iType, 0);
        EXPECT_EQ(r.sSessionID[0], '\0');
    }
    // The reply text is still stored after the record, so a refusal can be inspected.
    EXPECT_EQ(RawText<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(Parse(1043, body)), body);
    EXPECT_EQ(RawText<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP>(Parse(1361, body)), body);
}

TEST(HzxmRecords, UnknownInformationNamesFail) {
    LogCapture log;
    // Each of the three readers fails on a name it does not know, and logs its own "sName error"
    // line.
    EXPECT_FALSE(Parse(1021, "{ \"Name\" : \"Other\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }").ok);
    EXPECT_FALSE(
        Parse(1043, "{ \"Name\" : \"General.General\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }").ok);
    EXPECT_FALSE(
        Parse(1361, "{ \"Name\" : \"SystemFunction\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }").ok);
    EXPECT_TRUE(log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserBody_C2_SYSINFO_RSP sName error."));
    EXPECT_TRUE(log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_GET_RSP sName error."));
    EXPECT_TRUE(log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserBody_C12_ABILITY_RSP sName error."));
}

TEST(HzxmRecords, EncodeCapability) {
    const std::string info = "{ \"CompressionMask\" : \"0xC0\", \"Enable\" : true, \"HaveAudio\" : false, "
                             "\"ResolutionMask\" : \"0x000001C0\", \"StreamType\" : \"MainStream\" }, { "
                             "\"CompressionMask\" : \"0x80\", \"Enable\" : false, \"HaveAudio\" : true, "
                             "\"ResolutionMask\" : \"0x00000044\", \"StreamType\" : \"ExtraStream\" }";
    const std::string body =
        "{ \"EncodeCapability\" : { \"EncodeInfo\" : [ " + info +
        " ] }, \"Name\" : \"EncodeCapability\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }";
    Parsed p = Parse(1361, body);
    ASSERT_TRUE(p.ok);
    const auto& r = p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP>();
    // A Name of EncodeCapability selects kind 108. Booleans are stored as 1 for true and 0 for
    // false.
    EXPECT_EQ(r.iType, 108);
    EXPECT_EQ(r.iEncodeInfoNum, 2);
    EXPECT_EQ(Text(r.stEncodeInfo[0].sCompressionMask), "0xC0");
    EXPECT_EQ(r.stEncodeInfo[0].bEnable, 1);
    EXPECT_EQ(r.stEncodeInfo[0].bHaveAudio, 0);
    EXPECT_EQ(Text(r.stEncodeInfo[1].sStreamType), "ExtraStream");
    EXPECT_EQ(r.stEncodeInfo[1].bHaveAudio, 1);
    EXPECT_EQ(RawText<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP>(p), body);
    std::string numbersForBools = body;
    // A boolean sent as the number 1 fails the parse: booleans must be JSON true or false.
    numbersForBools.replace(numbersForBools.find("true"), 4, "1");
    EXPECT_FALSE(Parse(1361, numbersForBools).ok);
}

// ---------------------------------------------------------------------------------------
// Configuration replies

Parsed Config(const std::string& name, const std::string& value) {
    // Builds a configuration reply (id 1043) in which Name and the member holding the value share
    // the same text, with Ret 100.
    return Parse(1043, "{ \"Name\" : \"" + name + "\", \"" + name + "\" : " + value +
                           ", \"Ret\" : 100, \"SessionID\" : \"0x0000001B\" }");
}

const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP& Cfg(const Parsed& p) {
    return p.Rec<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>();
}

// Addresses are sent as hex texts that the reader turns into dotted form. Example: "0x0101A8C0"
// read from its lowest byte up is C0, A8, 01, 01, which gives 192.168.1.1.
const std::string kNetCommon =
    "{ \"DeviceID\" : \"dev-1\", \"GateWay\" : \"0x0101A8C0\", \"HostIP\" : \"0x6401A8C0\", \"HostName\" : "
    "\"LocalHost\", \"HttpPort\" : 80, \"MAC\" : \"00:12:31:ab:cd:ef\", \"MaxBps\" : 0, \"MonMode\" : "
    "\"TCP\", "
    "\"SSLPort\" : 8443, \"Submask\" : \"0x00FFFFFF\", \"TCPMaxConn\" : 10, \"TCPPort\" : 34567, "
    "\"TransferPlan\" : "
    "\"Quality\", \"UDPPort\" : 34568, \"UseHSDownLoad\" : false }";

TEST(HzxmRecords, NetworkCommonSettingsWithAddressesAsDottedDecimal) {
    Parsed p = Config("NetWork.NetCommon", kNetCommon);
    ASSERT_TRUE(p.ok);
    // The exact name NetWork.NetCommon selects kind 101 and stNetCommon.
    EXPECT_EQ(Cfg(p).iType, 101);
    EXPECT_EQ(Text(Cfg(p).sSessionID), "0x0000001B");
    const auto& n = Cfg(p).uBody.stNetCommon;
    EXPECT_EQ(Text(n.sDeviceID), "dev-1");
    EXPECT_EQ(Text(n.sGateWay), "192.168.1.1");
    EXPECT_EQ(Text(n.sHostIP), "192.168.1.100");
    // "0x00FFFFFF" read from its lowest byte up gives 255.255.255.0.
    EXPECT_EQ(Text(n.sSubmask), "255.255.255.0");
    EXPECT_EQ(Text(n.sHostName), "LocalHost");
    EXPECT_EQ(n.iHttpPort, 80);
    EXPECT_EQ(Text(n.sMAC), "00:12:31:ab:cd:ef");
    EXPECT_EQ(Text(n.sMonMode), "TCP");
    EXPECT_EQ(n.iSSLPort, 8443);
    EXPECT_EQ(n.iTCPMaxConn, 10);
    EXPECT_EQ(n.iTCPPort, 34567);
    EXPECT_EQ(Text(n.sTransferPlan), "Quality");
    EXPECT_EQ(n.iUDPPort, 34568);
    EXPECT_EQ(n.bUseHSDownLoad, 0);

    LogCapture log;
    std::string dotted = kNetCommon;
    // A gateway sent already dotted fails the conversion. The whole reply then fails, and the log
    // names the member.
    dotted.replace(dotted.find("0x0101A8C0"), 10, "192.168.1.1");
    EXPECT_FALSE(Config("NetWork.NetCommon", dotted).ok);
    EXPECT_TRUE(log.Saw("GateWay trans ip fail."));
    // The name is compared whole, so an extra character at the end makes it unknown.
    EXPECT_FALSE(Config("NetWork.NetCommonX", kNetCommon).ok) << "the whole name must match";
}

TEST(HzxmRecords, DhcpAndWifiSettings) {
    // Five DHCP interfaces are sent; the record keeps the first four in order.
    Parsed d = Config("NetWork.NetDHCP",
                      "[ { \"Enable\" : true, \"Interface\" : \"eth0\" }, { \"Enable\" : false, "
                      "\"Interface\" : \"eth1\" }, { \"Enable\" : true, \"Interface\" : \"eth2\" }, "
                      "{ \"Enable\" : false, \"Interface\" : \"bond0\" }, { \"Enable\" : true, "
                      "\"Interface\" : \"eth9\" } ]");
    ASSERT_TRUE(d.ok);
    const auto& h = Cfg(d).uBody.stNetDhcp;
    EXPECT_EQ(Cfg(d).iType, 102);
    EXPECT_EQ(h.iNum, 4) << "at most four interfaces";
    EXPECT_EQ(Text(h.stNetDhcp[2].sInterface), "eth2");
    EXPECT_EQ(h.stNetDhcp[2].bEnable, 1);
    EXPECT_EQ(Text(h.stNetDhcp[3].sInterface), "bond0");

    Parsed w = Config("NetWork.Wifi",
                      "{ \"Auth\" : \"WPA2\", \"Channel\" : 6, \"Enable\" : true, \"EncrypType\" : "
                      "\"AES\", \"GateWay\" : \"0x0100000A\", \"HostIP\" : \"0x0700000A\", \"KeyType\" "
                      ": 1, \"Keys\" : \"k\\\\ey\", \"NetType\" : \"Infra\", \"SSID\" : \"home\", "
                      "\"Submask\" : \"0x0000FFFF\" }");
    ASSERT_TRUE(w.ok);
    const auto& f = Cfg(w).uBody.stNetWifi;
    EXPECT_EQ(Cfg(w).iType, 103);
    EXPECT_EQ(f.bEnable, 1);
    EXPECT_EQ(Text(f.sSSID), "home");
    EXPECT_EQ(f.iChannel, 6);
    EXPECT_EQ(f.iKeyType, 1);
    EXPECT_EQ(Text(f.sKeys), "k\\ey");
    EXPECT_EQ(Text(f.sAuth), "WPA2");
    // "0x0700000A" read from its lowest byte up gives 10.0.0.7.
    EXPECT_EQ(Text(f.sHostIP), "10.0.0.7");
    EXPECT_EQ(Text(f.sSubmask), "255.255.0.0");
    EXPECT_EQ(Text(f.sGateWay), "10.0.0.1");
}

// One stream format; only the bit rate and the resolution text vary per call.
std::string EncodeFormat(int bitrate, const char* resolution) {
    return "{ \"AudioEnable\" : false, \"Video\" : { \"BitRate\" : " + std::to_string(bitrate) +
           ", \"BitRateControl\" : \"VBR\", \"Compression\" : \"H.264\", \"FPS\" : 25, \"GOP\" : 2, "
           "\"Quality\" : 4, "
           "\"Resolution\" : \"" +
           resolution + "\" }, \"VideoEnable\" : true }";
}

TEST(HzxmRecords, EncoderSettingsPerChannel) {
    std::string channels;
    for (int i = 0; i < 2; ++i) {
        // Channel i gets a main bit rate of 2048+i and an extra bit rate of 256+i, so each stored
        // value shows its source channel.
        channels += std::string(i ? ", " : "") + "{ \"ExtraFormat\" : " + EncodeFormat(256 + i, "CIF") +
                    ", \"MainFormat\" : " + EncodeFormat(2048 + i, "1080P") + " }";
    }
    Parsed p = Config("Simplify.Encode", "[ " + channels + " ]");
    ASSERT_TRUE(p.ok);
    const auto& e = Cfg(p).uBody.stEncode;
    // The name Simplify.Encode selects kind 106 and stEncode.
    EXPECT_EQ(Cfg(p).iType, 106);
    EXPECT_EQ(e.iChNum, 2);
    EXPECT_EQ(e.stChannel[1].stMainFormat.iBitRate, 2049);
    EXPECT_EQ(Text(e.stChannel[1].stMainFormat.sResolution), "1080P");
    EXPECT_EQ(e.stChannel[1].stExtraFormat.iBitRate, 257);
    EXPECT_EQ(Text(e.stChannel[0].stExtraFormat.sResolution), "CIF");
    EXPECT_EQ(Text(e.stChannel[0].stMainFormat.sCompression), "H.264");
    EXPECT_EQ(Text(e.stChannel[0].stMainFormat.sBitRateControl), "VBR");
    EXPECT_EQ(e.stChannel[0].stMainFormat.bVideoEnable, 1);
    EXPECT_EQ(e.stChannel[0].stMainFormat.bAudioEnable, 0);
    EXPECT_EQ(e.stChannel[0].stMainFormat.iFPS, 25);
    EXPECT_EQ(e.stChannel[0].stMainFormat.iGOP, 2);
    EXPECT_EQ(e.stChannel[0].stMainFormat.iQuality, 4);
    // An empty channel array fails the parse.
    EXPECT_FALSE(Config("Simplify.Encode", "[ ]").ok) << "at least one channel";
}

// Builds 7 days of 6 section texts each. Every section is "0 00:00:00-24:00:00" except the first
// of day 0, which is given. As the motion test shows, the leading digit becomes iEnable.
std::string TimeSections(const char* first) {
    std::string days = "[ ";
    for (int d = 0; d < 7; ++d) {
        days += d ? ", [ " : "[ ";
        for (int e = 0; e < 6; ++e) {
            days +=
                std::string(e ? ", " : "") + "\"" + (d == 0 && e == 0 ? first : "0 00:00:00-24:00:00") + "\"";
        }
        days += " ]";
    }
    return days + " ]";
}

// Builds n region texts, all "0x00000000" except index 5, which is "0x003FFFFF".
std::string Regions(int n) {
    std::string r = "[ ";
    for (int i = 0; i < n; ++i) {
        r += std::string(i ? ", " : "") + (i == 5 ? "\"0x003FFFFF\"" : "\"0x00000000\"");
    }
    return r + " ]";
}

std::string Motion(const std::string& regions, const std::string& sections) {
    return "{ \"Enable\" : true, \"EventHandler\" : { \"AlarmOutEnable\" : false, \"AlarmOutLatch\" : 10, "
           "\"BeepEnable\" : true, \"MailEnable\" : true, \"RecordEnable\" : true, \"RecordLatch\" : 30, "
           "\"SnapEnable\" : false, \"TimeSection\" : " +
           sections + " }, \"Level\" : 3, \"Region\" : " + regions + " }";
}

TEST(HzxmRecords, MotionDetectionWithRegionsAndTimeSections) {
    // The channel comes from the bracketed number in the name, [3]. The name selects kind 201 and
    // stMotionDetect.
    Parsed p = Config("Detect.MotionDetect.[3]", Motion(Regions(32), TimeSections("1 08:00:00-17:30:00")));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Cfg(p).iType, 201);
    const auto& m = Cfg(p).uBody.stMotionDetect;
    EXPECT_EQ(m.iChannel, 3);
    EXPECT_EQ(m.bEnable, 1);
    EXPECT_EQ(m.iLevel, 3);
    EXPECT_EQ(m.dwRegion[5], 0x3FFFFFu);
    // Each region row is stored twice, as the number 0x3FFFFF and as its original text.
    EXPECT_EQ(Text(m.sRegion[5]), "0x003FFFFF");
    EXPECT_EQ(m.dwRegion[6], 0u);
    EXPECT_EQ(m.bSnapEnable, 0);
    EXPECT_EQ(m.bRecordEnable, 1);
    EXPECT_EQ(m.bMailEnable, 1);
    EXPECT_EQ(m.iRecordLatch, 30);
    EXPECT_EQ(m.bAlarmOutEnable, 0);
    EXPECT_EQ(m.iAlarmOutLatch, 10);
    EXPECT_EQ(m.bBeepEnable, 1);
    const auto& t = m.stTimeSection[0][0];
    // "1 08:00:00-17:30:00" gives enable 1, start 08:00 and end 17:30.
    EXPECT_EQ(t.iEnable, 1);
    EXPECT_EQ(t.tStartTime.byHour, 8);
    EXPECT_EQ(t.tStartTime.byMinute, 0);
    EXPECT_EQ(t.tEndTime.byHour, 17);
    EXPECT_EQ(t.tEndTime.byMinute, 30);
    EXPECT_EQ(m.stTimeSection[6][5].iEnable, 0);
    // An end hour of 24 is accepted and stored as 24.
    EXPECT_EQ(m.stTimeSection[6][5].tEndTime.byHour, 24);

    struct Case {
        const char* what;
        std::string name;
        std::string value;
        const char* log;
    };
    // A name without a bracketed channel, or with one that is not a number, fails the parse. So
    // does a region count other than exactly 32, or fewer than seven days of sections. Each case
    // logs its own message.
    const Case bad[] = {
        {"no channel in the name", "Detect.MotionDetect",
         Motion(Regions(32), TimeSections("1 00:00:00-24:00:00")),
         "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_GET_RSP get channel from sNameStr fail."},
        {"channel that is no number", "Detect.MotionDetect.[x]",
         Motion(Regions(32), TimeSections("1 00:00:00-24:00:00")), "sNameStr fail."},
        {"31 region rows", "Detect.MotionDetect.[0]",
         Motion(Regions(31), TimeSections("1 00:00:00-24:00:00")),
         "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_GET_RSP Region node num fail."},
        {"33 region rows", "Detect.MotionDetect.[0]",
         Motion(Regions(33), TimeSections("1 00:00:00-24:00:00")), "Region node num fail."},
        {"six days", "Detect.MotionDetect.[0]", Motion(Regions(32), "[ [ ], [ ], [ ], [ ], [ ], [ ] ]"),
         "TimeSection node num fail."},
    };
    for (const Case& c : bad) {
        LogCapture log;
        EXPECT_FALSE(Config(c.name, c.value).ok) << c.what;
        // On a failure the whole captured log is printed, to show which message was written
        // instead.
        EXPECT_TRUE(log.Saw(c.log)) << c.what << "\n" << log.All();
    }
}

TEST(HzxmRecords, BlindLossLocalAlarmAndCameraSettings) {
    const std::string blind =
        "{ \"Enable\" : true, \"EventHandler\" : { \"AlarmOutEnable\" : true, \"AlarmOutLatch\" "
        ": 7, \"BeepEnable\" : false, \"RecordEnable\" : true } }";
    Parsed b = Config("Detect.BlindDetect.[2]", blind);
    ASSERT_TRUE(b.ok);
    // Blind detection is kind 202 and loss detection kind 203. Both are read into stBlindDetect,
    // with the channel taken from the name.
    EXPECT_EQ(Cfg(b).iType, 202);
    EXPECT_EQ(Cfg(b).uBody.stBlindDetect.iChannel, 2);
    EXPECT_EQ(Cfg(b).uBody.stBlindDetect.iAlarmOutLatch, 7);
    EXPECT_EQ(Cfg(b).uBody.stBlindDetect.bRecordEnable, 1);
    Parsed l = Config("Detect.LossDetect.[12]", blind);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(Cfg(l).iType, 203);
    EXPECT_EQ(Cfg(l).uBody.stBlindDetect.iChannel, 12);

    auto local = [](const char* sensor) {
        return "{ \"Enable\" : true, \"EventHandler\" : { \"AlarmOutEnable\" : false, \"AlarmOutLatch\" : "
               "10, "
               "\"BeepEnable\" : false, \"RecordEnable\" : true, \"RecordLatch\" : 30, \"SnapEnable\" : "
               "true, "
               "\"TimeSection\" : " +
               TimeSections("1 00:00:00-24:00:00") + " }, \"SensorType\" : \"" + sensor + "\" }";
    };
    // Local alarm is kind 204. SensorType "NO" is stored as 1, "NC" as 0, and any other text fails
    // the parse.
    Parsed a = Config("Alarm.LocalAlarm.[1]", local("NO"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(Cfg(a).iType, 204);
    EXPECT_EQ(Cfg(a).uBody.stLocalAlarm.iChannel, 1);
    EXPECT_EQ(Cfg(a).uBody.stLocalAlarm.iSensorType, 1);
    EXPECT_EQ(Cfg(a).uBody.stLocalAlarm.bSnapEnable, 1);
    EXPECT_EQ(Cfg(a).uBody.stLocalAlarm.iRecordLatch, 30);
    EXPECT_EQ(Cfg(a).uBody.stLocalAlarm.stTimeSection[0][0].iEnable, 1);
    Parsed nc = Config("Alarm.LocalAlarm.[1]", local("NC"));
    ASSERT_TRUE(nc.ok);
    EXPECT_EQ(Cfg(nc).uBody.stLocalAlarm.iSensorType, 0);
    EXPECT_FALSE(Config("Alarm.LocalAlarm.[1]", local("OPEN")).ok);

    struct Flag {
        const char* text;
        uint32_t value;
    };
    // Every nonzero text here, with or without 0x, gives 1, and every zero text gives 0. For
    // example "0x00000010" becomes 1, so the field holds a flag, not the sent number.
    const Flag flags[] = {{"0x00000000", 0}, {"0x00000001", 1}, {"0x00000010", 1}, {"0", 0}, {"7", 1}};
    for (const Flag& f : flags) {
        Parsed c = Config("Camera.Param.[0]", std::string("{ \"PictureFlip\" : \"") + f.text +
                                                  "\", \"PictureMirror\" : \"0x00000001\" }");
        ASSERT_TRUE(c.ok) << f.text;
        EXPECT_EQ(Cfg(c).iType, 301);
        EXPECT_EQ(Cfg(c).uBody.stCameraParam.dwPictureFlip, f.value) << f.text;
        EXPECT_EQ(Cfg(c).uBody.stCameraParam.dwPictureMirror, 1u);
    }
}

TEST(HzxmRecords, EmailSettingsKeepTheFirstReceiverAndTwoSchedules) {
    const std::string mail =
        "{ \"Enable\" : true, \"MailServer\" : { \"Anonymity\" : false, \"Name\" : \"smtp.example.org\", "
        "\"Password\" "
        ": \"p\\\"w\", \"Port\" : 465, \"UserName\" : \"cam\" }, \"Recievers\" : [ \"a@example.org\", "
        "\"b@example.org\", \"\", \"\", \"\" ], \"Schedule\" : [ \"1 01:00:00-23:00:00\", \"0 "
        "00:00:00-24:00:00\", "
        "\"1 02:00:00-03:00:00\" ], \"SendAddr\" : \"cam@example.org\", \"Title\" : \"Alarm\", \"UseSSL\" : "
        "true }";
    // Only the first receiver is stored, and two schedules are read from the three sent. The
    // password's escaped quote is decoded to p"w.
    Parsed p = Config("NetWork.NetEmail", mail);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Cfg(p).iType, 107);
    const auto& e = Cfg(p).uBody.stNetEmail;
    EXPECT_EQ(Text(e.sServerName), "smtp.example.org");
    EXPECT_EQ(Text(e.sUserName), "cam");
    EXPECT_EQ(Text(e.sPassword), "p\"w");
    EXPECT_EQ(e.iPort, 465);
    EXPECT_EQ(Text(e.sRecievers), "a@example.org");
    EXPECT_EQ(Text(e.sSendAddr), "cam@example.org");
    EXPECT_EQ(Text(e.sTitle), "Alarm");
    EXPECT_EQ(e.stSchedule[0].iEnable, 1);
    EXPECT_EQ(e.stSchedule[0].tStartTime.byHour, 1);
    // The second schedule "0 00:00:00-24:00:00" keeps end hour 24; its enable digit is 0.
    EXPECT_EQ(e.stSchedule[1].tEndTime.byHour, 24);
    EXPECT_EQ(e.bUseSSL, 1);
    EXPECT_EQ(e.bEnable, 1);
    std::string numberReceiver = mail;
    // Only the first receiver is stored, yet a number in the second place still fails the parse,
    // so every receiver is type-checked.
    numberReceiver.replace(numberReceiver.find("\"b@example.org\""), 15, "5");
    EXPECT_FALSE(Config("NetWork.NetEmail", numberReceiver).ok) << "receivers must be texts";
}

// One display attribute whose first relative position is pos; the other three are always 1, 2 and
// 3.
std::string Attr(int pos) {
    return "{ \"BackColor\" : \"0x00000000\", \"EncodeBlend\" : true, \"FrontColor\" : \"0xF0FFFFFF\", "
           "\"PreviewBlend\" : false, \"RelativePos\" : [ " +
           std::to_string(pos) + ", 1, 2, 3 ] }";
}

// Builds one channel with 8 covers, where cover i has first position 100*ch+i. Example: channel
// 63, cover 7 gives 6307.
std::string WidgetChannel(int ch) {
    std::string covers = "[ ";
    for (int i = 0; i < 8; ++i) {
        covers += std::string(i ? ", " : "") + Attr(100 * ch + i);
    }
    return "{ \"ChannelTitle\" : { \"Name\" : \"CAM" + std::to_string(ch) +
           "\", \"SerialNo\" : \"SN\" }, \"ChannelTitleAttribute\" : " + Attr(7) +
           ", \"Covers\" : " + covers + " ], \"CoversNum\" : 0, \"TimeTitleAttribute\" : " + Attr(9) + " }";
}

TEST(HzxmRecords, VideoWidgetsForUpTo64Channels) {
    std::string channels;
    // 66 channels are sent; the record keeps the first 64.
    for (int ch = 0; ch < 66; ++ch) {
        channels += std::string(ch ? ", " : "") + WidgetChannel(ch);
    }
    Parsed p = Config("AVEnc.VideoWidget", "[ " + channels + " ]");
    ASSERT_TRUE(p.ok);
    // The name AVEnc.VideoWidget selects kind 302 and stVideoWidget.
    EXPECT_EQ(Cfg(p).iType, 302);
    const auto& w = Cfg(p).uBody.stVideoWidget;
    EXPECT_EQ(w.iChNum, 64);
    const auto& c = w.stChannel[63];
    EXPECT_EQ(Text(c.sChannelTitleName), "CAM63");
    EXPECT_EQ(Text(c.sChannelTitleSerialNo), "SN");
    EXPECT_EQ(c.stChannelTitleAttribute.iRelativePos[0], 7);
    EXPECT_EQ(c.stCovers[7].iRelativePos[0], 6307);
    EXPECT_EQ(c.stCovers[7].iRelativePos[3], 3);
    EXPECT_EQ(c.stCovers[7].bEncodeBlend, 1);
    EXPECT_EQ(Text(c.stCovers[7].sFrontColor), "0xF0FFFFFF");
    EXPECT_EQ(c.stTimeTitleAttribute.iRelativePos[0], 9);
    // CoversNum is stored as sent (0), independent of the eight covers that were read.
    EXPECT_EQ(c.iCoversNum, 0);
    // Even with 64 full channels, the raw text's length agrees with iJsonDataLen.
    EXPECT_EQ(RawText<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(p).size(),
              static_cast<size_t>(Cfg(p).iJsonDataLen));
}

TEST(HzxmRecords, AddressConversionsBothWays) {
    struct Case {
        const char* device;
        const char* dotted;
    };
    // Each pair is converted both ways. Lowercase hex digits are accepted on input, and the
    // dotted-to-hex direction writes uppercase digits after "0x".
    const Case both[] = {
        {"0x0101A8C0", "192.168.1.1"}, {"0x00000000", "0.0.0.0"},       {"0xFFFFFFFF", "255.255.255.255"},
        {"0x0100007F", "127.0.0.1"},   {"0x6401a8c0", "192.168.1.100"},
    };
    for (const Case& c : both) {
        char dotted[16] = {};
        ASSERT_EQ(TBX_F_PVM_DP_HZXM_PPR_TransXmIpaddrStrToCommIpaddrStr(c.device, dotted), 1) << c.device;
        EXPECT_STREQ(dotted, c.dotted);
        // 11 bytes hold "0x", eight hex digits and a NUL.
        char device[11] = {};
        ASSERT_EQ(TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(c.dotted, device), 1) << c.dotted;
        std::string upper = c.device;
        for (char& ch : upper) {
            // Uppercases every character except the 'x' of the prefix, matching the form the
            // converter writes.
            ch = static_cast<char>(ch == 'x' ? 'x' : toupper(ch));
        }
        EXPECT_EQ(std::string(device), upper);
    }
    for (const char* bad :
         {"0x0101A8C", "0x0101A8C00", "0X0101A8C0", "0x0101A8G0", "192.168.1.1", "", "0x 101A8C0"}) {
        char out[16] = "untouched";
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_TransXmIpaddrStrToCommIpaddrStr(bad, out), 0) << bad;
        // On failure the output buffer is left untouched, not even cleared.
        EXPECT_STREQ(out, "untouched");
    }
    // Refused dotted texts: three parts, a part above 255, a host name, an empty text and the hex
    // device form each return 0.
    for (const char* bad : {"192.168.1", "192.168.1.256", "host", "", "0x0101A8C0"}) {
        char out[11] = {};
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(bad, out), 0) << bad;
    }
}

} // namespace

// HZXM request packets and texts: the head the generator writes, every request text against
// its template, and every text with hostile values checked by python's json module (the
// values must stay inside their strings and add no members).
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_TOOLS_Md5.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Must equal HOSTILE in check_templates.py: quote, brace and member text, backslash,
// control characters, DEL, slash, UTF-8 (two, three bytes, U+2028).
const char* const kHostile =
    "q\"}, \"Injected\" : { \"x\" : \"\\\x01\n\t\x7f/\xc3\xa9\xe4\xb8\xad\xe2\x80\xa8";
// A shorter one for fields of 16 bytes.
const char* const kHostileShort = "a\"b\\c\x01}";

// Runs one builder on a buffer of the documented text size and returns its text. The buffer is
// pre-filled with 'X' rather than zeros, so an expected text only matches if the builder writes
// its own terminator. A builder must hand back the start of the buffer it was given. A null result
// becomes an empty string, so the comparison fails with a readable diff instead of building a
// string from null.
std::string Build(const std::function<char*(char*, int)>& f) {
    std::vector<char> buf(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE, 'X');
    char* r = f(buf.data(), static_cast<int>(buf.size()));
    EXPECT_EQ(r, buf.data());
    return r != nullptr ? std::string(r) : std::string();
}

// Checks the 20-byte head byte by byte, then round-trips it through the head reader and writer.
TEST(HzxmRequests, PacketHeadIsWrittenAsTheTableSays) {
    unsigned char* packet = nullptr;
    int len = 0;
    // For message 1413, session 0x1B and body "{ }", the expected 23 bytes are 20 head bytes plus
    // the 3 body bytes, with no terminator sent. The head is 0xFF, version 1, two zero bytes, the
    // session as 1B 00 00 00, six zero bytes, and 1413 = 0x0585 written low byte first as 85 05.
    // The body length 3 follows as 03 00 00 00.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(1413, 0x1B, "{ }", &packet, &len), 1);
    const std::vector<uint8_t> expected = {0xFF, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x85, 0x05,
                                           0x03, 0x00, 0x00, 0x00, '{',  ' ',  '}'};
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + len), expected);
    // The packet is allocated by the generator and released by the caller; this test releases it
    // with free.
    free(packet);

    // An empty body gives a head-only packet of exactly 20 bytes. A session with four distinct
    // bytes shows where each byte lands.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(1530, 0xA1B2C3D4u, "", &packet, &len), 1);
    ASSERT_EQ(len, 20);
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    // The reader returns the number of bytes it consumed, which is the head size of 20.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(packet, len, &head), 20);
    EXPECT_EQ(head.byHeadFlag, 0xFF);
    EXPECT_EQ(head.byVersion, 1);
    EXPECT_EQ(head.dwSessionId, 0xA1B2C3D4u);
    EXPECT_EQ(packet[4], 0xD4) << "little-endian";
    EXPECT_EQ(head.wMessageId, 1530);
    EXPECT_EQ(head.dwDataLen, 0u);
    unsigned char again[20] = {};
    // Writing the parsed head back must reproduce the generator's bytes exactly, so the reader and
    // writer agree on every field, including the zero bytes.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(&head, again, 20), 20);
    EXPECT_EQ(memcmp(again, packet, 20), 0);
    free(packet);

    // A null body is refused with 0 rather than being treated as an empty one.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(1000, 0, nullptr, &packet, &len), 0);
    // Nineteen bytes cannot hold a head, so the reader reports 0 consumed.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(again, 19, &head), 0);
}

// Each request builder's whole text is compared with a literal. Key order and spacing therefore
// matter, not just the JSON meaning.
TEST(HzxmRequests, TextsFollowTheirTemplates) {
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = 2017;
    t.usMonth = 3;
    t.byDay = 8;
    t.byHour = 9;
    t.byMinute = 5;
    t.bySecond = 7;
    // Three titles in a fixed 64-byte row layout, the shape the channel-title setter takes.
    const char titles[3][64] = {"Door", "Yard", "Gate"};
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP dhcp{};
    const char* ifs[4] = {"eth0", "eth1", "eth2", "bond0"};
    // Even indices are enabled, so the expected array reads true, false, true, false for eth0,
    // eth1, eth2, bond0.
    for (int i = 0; i < 4; ++i) {
        strcpy(dhcp.stNetDhcp[i].sInterface, ifs[i]);
        dhcp.stNetDhcp[i].bEnable = i % 2 == 0 ? 1 : 0;
    }
    dhcp.iNum = 4;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI wifi{};
    wifi.bEnable = 1;
    strcpy(wifi.sSSID, "home");
    wifi.iChannel = 6;
    wifi.iKeyType = 1;
    strcpy(wifi.sKeys, "secret");
    strcpy(wifi.sAuth, "WPA2");
    strcpy(wifi.sEncrypType, "AES");
    strcpy(wifi.sNetType, "Infra");
    strcpy(wifi.sHostIP, "192.168.1.100");
    strcpy(wifi.sSubmask, "255.255.255.0");
    strcpy(wifi.sGateWay, "192.168.1.1");
    // Unlike the Wi-Fi record, this record already holds hex address strings, and the expected
    // 1532 text carries them unchanged.
    _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA addr{};
    strcpy(addr.sDeviceID, "dev");
    strcpy(addr.sGateWay, "0x0101A8C0");
    strcpy(addr.sHostIP, "0x6401A8C0");
    strcpy(addr.sHostName, "LocalHost");
    addr.iHttpPort = 80;
    strcpy(addr.sMAC, "00:12:31:ab:cd:ef");
    addr.iMaxBps = 0;
    strcpy(addr.sMonMode, "TCP");
    addr.iSSLPort = 8443;
    strcpy(addr.sSubmask, "0x00FFFFFF");
    addr.iTCPMaxConn = 10;
    addr.iTCPPort = 34567;
    strcpy(addr.sTransferPlan, "Quality");
    addr.iUDPPort = 34568;
    addr.bUseHSDownLoad = 1;
    // Nine bytes are the eight-character fold plus its terminator. The test folds with the same
    // routine the builders use, so here it only checks that the fold, not the plain password, is
    // placed in the text. Python checks the fold itself later.
    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, "admin1");
    char foldNew[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(foldNew, "admin2");

    // One literal case: a label for failures, a builder bound to this test's local records, and
    // the exact text it must produce.
    struct Case {
        const char* what;
        std::function<char*(char*, int)> build;
        std::string expected;
    };
    const Case cases[] = {
        {"1000",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ("admin", "admin1", b, n); },
         std::string("{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"") + fold +
             "\", \"UserName\" : \"admin\" }"},
        {"1006",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ("0x1B", b, n); },
         "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x1B\" }"},
        {"1007",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP("0x1B", 100, b, n); },
         "{ \"Name\" : \"KeepAlive\", \"Ret\" : 100, \"SessionID\" : \"0x1B\" }"},
        {"1413",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM("0x1B", 3, 0, b, n); },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { "
         "\"Channel\" : 3, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Main\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : "
         "\"0x1B\" "
         "}"},
        {"1410 start",
         [&](char* b, int n) {
             // The pair 1, 7 yields Action "Start". Both monitor cases name StreamType "Extra1"
             // even though their last two numbers differ.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ("0x1B", 2, 1, 7, b, n);
         },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", \"Parameter\" : { "
         "\"Channel\" : 2, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Extra1\", \"TransMode\" : \"TCP\" } }, \"SessionID\" "
         ": "
         "\"0x1B\" }"},
        {"1410 stop",
         [&](char* b, int n) {
             // The pair 5, 0 yields Action "Stop" for the same channel 2.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ("0x1B", 2, 5, 0, b, n);
         },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Stop\", \"Parameter\" : { \"Channel\" "
         ": 2, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Extra1\", \"TransMode\" : \"TCP\" } }, \"SessionID\" "
         ": "
         "\"0x1B\" }"},
        {"1400",
         [&](char* b, int n) {
             // Channel 1, Step 5, Preset 2 and Tour 3 come from the arguments. The last number,
             // 99, appears nowhere in the text, and AUX, MenuOpts, POINT and Pattern are fixed.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ("0x1B", "DirectionUp", 1, 5, 2, 3, 99, b, n);
         },
         "{ \"Name\" : \"OPPTZControl\", \"OPPTZControl\" : { \"Command\" : \"DirectionUp\", \"Parameter\" : "
         "{ "
         "\"AUX\" : { \"Number\" : 0, \"Status\" : \"On\" }, \"Channel\" : 1, \"MenuOpts\" : \"Enter\", "
         "\"POINT\" : { "
         "\"bottom\" : 0, \"left\" : 0, \"right\" : 0, \"top\" : 0 }, \"Pattern\" : \"SetBegin\", \"Preset\" "
         ": 2, "
         "\"Step\" : 5, \"Tour\" : 3 } }, \"SessionID\" : \"0x1B\" }"},
        {"1420",
         [&](char* b, int n) {
             // Stream_Type follows the number passed (1), and PlayMode is fixed at "ByTime".
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_REQ(
                 "0x1B", "Start", 1, "/a.h264", "2017-03-08 09:00:00", "2017-03-08 10:00:00", b, n);
         },
         "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"Start\", \"EndTime\" : \"2017-03-08 "
         "10:00:00\", \"Parameter\" : { \"FileName\" : \"/a.h264\", \"PlayMode\" : \"ByTime\", "
         "\"Stream_Type\" : 1, "
         "\"TransMode\" : \"TCP\", \"Value\" : 0 }, \"StartTime\" : \"2017-03-08 09:00:00\" }, \"SessionID\" "
         ": "
         "\"0x1B\" }"},
        {"1424",
         [&](char* b, int n) {
             // The claim passes 0 yet the text says Stream_Type 1, and PlayMode becomes "ByName".
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM("0x1B", 0, "/a.h264", "2017-03-08 09:00:00",
                                                                  "2017-03-08 10:00:00", b, n);
         },
         "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"Claim\", \"EndTime\" : \"2017-03-08 "
         "10:00:00\", \"Parameter\" : { \"FileName\" : \"/a.h264\", \"PlayMode\" : \"ByName\", "
         "\"Stream_Type\" : 1, "
         "\"TransMode\" : \"TCP\", \"Value\" : 0 }, \"StartTime\" : \"2017-03-08 09:00:00\" }, \"SessionID\" "
         ": "
         "\"0x1B\" }"},
        {"1430 announces 128, 8 and 8000 whatever is passed",
         [&](char* b, int n) {
             // The action still comes from the second argument; EncodeType is fixed at G711_ALAW.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ("0x1B", "Start", 64, 16, 16000, b, n);
         },
         "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"Start\", \"AudioFormat\" : { \"BitRate\" : "
         "128, "
         "\"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : 8, \"SampleRate\" : 8000 } }, \"SessionID\" : "
         "\"0x1B\" }"},
        {"1434",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM("0x1B", 1, 2, 3, b, n); },
         "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"Claim\", \"AudioFormat\" : { \"BitRate\" : "
         "128, "
         "\"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : 8, \"SampleRate\" : 8000 } }, \"SessionID\" : "
         "\"0x1B\" }"},
        {"1440",
         [&](char* b, int n) {
             // The plain search writes the channel number as is, and DriverTypeMask is a fixed
             // string.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C17_FILESEARCH_REQ(
                 "0x1B", 2, "h264", "*", "2017-03-08 00:00:00", "2017-03-08 23:59:59", b, n);
         },
         "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : { \"BeginTime\" : \"2017-03-08 00:00:00\", "
         "\"Channel\" : 2, "
         "\"DriverTypeMask\" : \"0x0000FFFF\", \"EndTime\" : \"2017-03-08 23:59:59\", \"Event\" : \"*\", "
         "\"Type\" : "
         "\"h264\" }, \"SessionID\" : \"0x1B\" }"},
        {"1444",
         [&](char* b, int n) {
             // The time-section search turns channel 5 into the bit mask 1 << 5 = 32 in
             // LowChannel. HighChannel and both stream types stay zero.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ(
                 "0x1B", 5, "h264", "*", "2017-03-08 00:00:00", "2017-03-08 23:59:59", b, n);
         },
         "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : { \"BeginTime\" : \"2017-03-08 00:00:00\", "
         "\"EndTime\" : "
         "\"2017-03-08 23:59:59\", \"Event\" : \"*\", \"HighChannel\" : 0, \"HighStreamType\" : "
         "\"0x00000000\", "
         "\"LowChannel\" : 32, \"LowStreamType\" : \"0x00000000\", \"Sync\" : 0, \"Type\" : \"h264\" }, "
         "\"SessionID\" "
         ": \"0x1B\" }"},
        {"1500", [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ("0x1B", b, n); },
         "{ \"SessionID\" : \"0x1B\" }"},
        {"1502", [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_UNGUARD_REQ("0x1B", b, n); },
         "{ \"SessionID\" : \"0x1B\" }"},
        {"1505",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_ALARM_RSP("0x1B", 100, b, n); },
         "{ \"SessionID\" : \"0x1B\", \"Ret\" : 100 }"},
        {"1042",
         [&](char* b, int n) {
             // The config name is placed as the Name value without change, brackets included.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET("0x1B", "Camera.Param.[0]", b, n);
         },
         "{ \"Name\" : \"Camera.Param.[0]\", \"SessionID\" : \"0x1B\" }"},
        {"1488",
         [&](char* b, int n) {
             // Both the old and the new password are folded: PassWord carries the fold of "admin1"
             // and NewPassWord the fold of "admin2".
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ("0x1B", "admin", "admin1", "admin2",
                                                                          b, n);
         },
         std::string("{ \"EncryptType\" : \"MD5\", \"NewPassWord\" : \"") + foldNew +
             "\", \"PassWord\" : \"" + fold + "\", \"SessionID\" : \"0x1B\", \"UserName\" : \"admin\" }"},
        {"1450",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C18_SYSMANAGER_REQ("0x1B", &t, b, n); },
         "{ \"Name\" : \"OPTimeSetting\", \"OPTimeSetting\" : \"2017-03-08 09:05:07\", \"SessionID\" : "
         "\"0x1B\" }"},
        {"1452",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C18_TIMEQUERY_REQ("0x1B", b, n); },
         "{ \"Name\" : \"OPTimeQuery\", \"SessionID\" : \"0x1B\" }"},
        {"1048",
         [&](char* b, int n) {
             // The request name stays "ChannelTitle" whatever the builder is called.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET("0x1B", b, n);
         },
         "{ \"Name\" : \"ChannelTitle\", \"SessionID\" : \"0x1B\" }"},
        {"1046",
         [&](char* b, int n) {
             // Only the first 3 rows are written, in order, as a JSON array of strings.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET("0x1B", titles, 3, b, n);
         },
         "{ \"Name\" : \"ChannelTitle\", \"ChannelTitle\" : [ \"Door\", \"Yard\", \"Gate\" ], \"SessionID\" "
         ": "
         "\"0x1B\" }"},
        {"1460",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C19_DSIKMANAGER_REQ("0x1B", 2, b, n); },
         "{ \"Name\" : \"OPStorageManager\", \"OPStorageManager\" : { \"Action\" : \"Clear\", \"PartNo\" : "
         "0, "
         "\"SerialNo\" : 2, \"Type\" : \"Data\" }, \"SessionID\" : \"0x1B\" }"},
        {"1578 start",
         [&](char* b, int n) {
             // The pair 1, 1 gives Start on RS485; the stop case below shows 0, 0 giving Stop on
             // RS232.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ("0x1B", 1, 1, b, n);
         },
         "{ \"Name\" : \"OPTrans\", \"OPTrans\" : { \"Action\" : \"Start\", \"CommName\" : \"RS485\" }, "
         "\"SessionID\" : \"0x1B\" }"},
        {"1578 stop",
         [&](char* b, int n) {
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ("0x1B", 0, 0, b, n);
         },
         "{ \"Name\" : \"OPTrans\", \"OPTrans\" : { \"Action\" : \"Stop\", \"CommName\" : \"RS232\" }, "
         "\"SessionID\" "
         ": \"0x1B\" }"},
        {"1040 DHCP",
         [&](char* b, int n) {
             // Each bEnable of 1 or 0 becomes JSON true or false, and all four entries are written
             // because iNum is 4.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETDHCP("0x1B", &dhcp, b, n);
         },
         "{ \"Name\" : \"NetWork.NetDHCP\", \"NetWork.NetDHCP\" : [ { \"Enable\" : true, \"Interface\" : "
         "\"eth0\" }, "
         "{ \"Enable\" : false, \"Interface\" : \"eth1\" }, { \"Enable\" : true, \"Interface\" : \"eth2\" }, "
         "{ "
         "\"Enable\" : false, \"Interface\" : \"bond0\" } ], \"SessionID\" : \"0x1B\" }"},
        {"1040 Wi-Fi",
         [&](char* b, int n) {
             // Enable 1 becomes true, and the three dotted addresses come out in the hex form
             // traced above. SSID, keys and the other strings pass through unchanged.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETWIFI("0x1B", &wifi, b, n);
         },
         "{ \"Name\" : \"NetWork.Wifi\", \"NetWork.Wifi\" : { \"Auth\" : \"WPA2\", \"Channel\" : 6, "
         "\"Enable\" : "
         "true, \"EncrypType\" : \"AES\", \"GateWay\" : \"0x0101A8C0\", \"HostIP\" : \"0x6401A8C0\", "
         "\"KeyType\" : 1, "
         "\"Keys\" : \"secret\", \"NetType\" : \"Infra\", \"SSID\" : \"home\", \"Submask\" : \"0x00FFFFFF\" "
         "}, "
         "\"SessionID\" : \"0x1B\" }"},
        {"1040 RS485",
         [&](char* b, int n) {
             // The first number 1 selects the RS485 object name. Baud 9600 and data bits 8 fill
             // the Attribute array around a fixed "None" and 1, and DeviceNo, PortNo and
             // ProtocolName are fixed.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART("0x1B", 1, 9600, 8, b, n);
         },
         "{ \"Name\" : \"Uart.RS485.[0]\", \"SessionID\" : \"0x1B\", \"Uart.RS485.[0]\" : { \"Attribute\" : "
         "[ 9600, "
         "\"None\", 8, 1 ], \"DeviceNo\" : 1, \"NumberInMatrixs\" : 0, \"PortNo\" : 2, \"ProtocolName\" : "
         "\"Transparent\" } }"},
        {"1040 RS232",
         [&](char* b, int n) {
             // The first number 0 selects RS232, and 4800 and 7 land in the same Attribute slots.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART("0x1B", 0, 4800, 7, b, n);
         },
         "{ \"Name\" : \"Uart.RS232.[0]\", \"SessionID\" : \"0x1B\", \"Uart.RS232.[0]\" : { \"Attribute\" : "
         "[ 4800, "
         "\"None\", 7, 1 ], \"DeviceNo\" : 1, \"NumberInMatrixs\" : 0, \"PortNo\" : 2, \"ProtocolName\" : "
         "\"Transparent\" } }"},
        {"1040 LAN",
         [&](char* b, int n) {
             // The object text is inserted as raw JSON, not quoted, under the given name. Here
             // SessionID comes first, unlike the other config texts.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_OBJECT(
                 "0x1B", "NetWork.NetDHCP", "[ { \"Enable\" : true, \"Interface\" : \"eth0\" } ]", b, n);
         },
         "{ \"SessionID\" : \"0x1B\", \"Name\" : \"NetWork.NetDHCP\", \"NetWork.NetDHCP\" : [ { \"Enable\" : "
         "true, "
         "\"Interface\" : \"eth0\" } ] }"},
        {"1042 LAN",
         [&](char* b, int n) {
             // This LAN getter writes SessionID before Name, the reverse of the plain config
             // getter's order.
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET_LAN("0x1B", "NetWork.NetDHCP", b, n);
         },
         "{ \"SessionID\" : \"0x1B\", \"Name\" : \"NetWork.NetDHCP\" }"},
        {"1532",
         [&](char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_LAN_MODIFY_NETADDR_REQ(&addr, b, n); },
         "{ \"DeviceID\" : \"dev\", \"GateWay\" : \"0x0101A8C0\", \"HostIP\" : \"0x6401A8C0\", \"HostName\" "
         ": "
         "\"LocalHost\", \"HttpPort\" : 80, \"MAC\" : \"00:12:31:ab:cd:ef\", \"MaxBps\" : 0, \"MonMode\" : "
         "\"TCP\", "
         "\"SSLPort\" : 8443, \"Submask\" : \"0x00FFFFFF\", \"TCPMaxConn\" : 10, \"TCPPort\" : 34567, "
         "\"TransferPlan\" : \"Quality\", \"UDPPort\" : 34568, \"UseHSDownLoad\" : true }"},
    };
    // Every case runs even after a failure, and the label shows which text differed.
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.build), c.expected) << c.what;
    }
}

// The single "name : value" fragment writer, checked for strings, integers and doubles.
TEST(HzxmRequests, NameValueFragments) {
    char b[128];
    // The quote inside the value is escaped as \" so it cannot close the string early.
    EXPECT_STREQ(TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString("Name", "x\"y", b, sizeof b),
                 "\"Name\" : \"x\\\"y\"");
    EXPECT_STREQ(TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString("Ret", 100, b, sizeof b), "\"Ret\" : 100");
    struct Case {
        double value;
        const char* text;
    };
    // Doubles keep at least one decimal (2.0, -3.0, 100.0) but drop trailing zeros (1.5,
    // 1234567.125). Small values are written out in full, never in exponent form.
    const Case cases[] = {{1.5, "1.5"},
                          {2.0, "2.0"},
                          {1.25, "1.25"},
                          {-3.0, "-3.0"},
                          {100.0, "100.0"},
                          {0.000001, "0.000001"},
                          {1234567.125, "1234567.125"}};
    // Each value is written into the same buffer, so each result is copied into a std::string
    // before the next call overwrites it.
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString("V", c.value, b, sizeof b)),
                  std::string("\"V\" : ") + c.text);
    }
}

// LowChannel is the mask 1 << ch. Channel 31 gives 2147483648, which only matches if the mask is
// written unsigned.
TEST(HzxmRequests, ChannelMaskCoversChannels0To31Only) {
    char b[1024];
    for (int ch : {0, 30, 31}) {
        const char* t = TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ("s", ch, "h264", "*", "a",
                                                                                   "b", b, sizeof b);
        ASSERT_NE(t, nullptr) << ch;
        EXPECT_NE(std::string(t).find("\"LowChannel\" : " + std::to_string(1ull << ch) + ","),
                  std::string::npos);
    }
    // Channels outside 0 to 31 have no bit in the 32-bit mask, so the builder refuses them with
    // null.
    for (int ch : {-1, 32, 1000}) {
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ("s", ch, "h264", "*", "a", "b",
                                                                             b, sizeof b),
                  nullptr)
            << ch;
    }
}

// A builder either writes its whole text or returns null; it never leaves a cut-off prefix.
TEST(HzxmRequests, ATextThatDoesNotFitIsRefusedWhole) {
    const std::string full = "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x1B\" }";
    // The buffer is the text length plus one byte for the terminator, the exact minimum.
    std::vector<char> b(full.size() + 1);
    EXPECT_NE(TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ("0x1B", b.data(), static_cast<int>(b.size())),
              nullptr);
    EXPECT_EQ(std::string(b.data()), full);
    // One byte less no longer fits the terminator, so the whole request is refused.
    EXPECT_EQ(
        TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ("0x1B", b.data(), static_cast<int>(b.size()) - 1),
        nullptr);
    // On refusal the first byte is cleared, so a caller that ignores the null result still finds
    // an empty text.
    EXPECT_EQ(b[0], '\0') << "no cut text is left to send";
    // A null session or a null buffer is refused before anything is written.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(nullptr, b.data(), static_cast<int>(b.size())),
              nullptr);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ("0x1B", nullptr, 100), nullptr);
    // 64 titles of 63 characters that all need escaping fit the documented size.
    char titles[64][64];
    memset(titles, '\x01', sizeof titles);
    for (auto& t : titles) {
        t[63] = '\0';
    }
    std::vector<char> big(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
    EXPECT_NE(TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET("0x1B", titles, 64, big.data(),
                                                                       static_cast<int>(big.size())),
              nullptr);
    // One title past 64 is refused even though each title is the same size.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET("0x1B", titles, 65, big.data(),
                                                                       static_cast<int>(big.size())),
              nullptr);
    // The do-nothing builder leaves the buffer alone.
    char keep[4] = "abc";
    // With a null record this builder still returns the buffer it was given, not null.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_DETECT_MOTION("s", nullptr, keep, 4), keep);
    EXPECT_STREQ(keep, "abc");
}

// Every builder with benign values ("v") and with hostile ones, for python to compare.
TEST(HzxmRequests, HostileValuesStayInsideTheirStringsForPython) {
    // The comparison is done by an outside python3 script, so without it the test is skipped
    // rather than failed.
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    using Make = std::function<char*(const char* T, const char* S, char* b, int n)>;
    struct Builder {
        const char* name;
        Make make;
    };
    // Only the date is set; the time fields stay zero from value-initialisation.
    _TBX_S_TD_DATE_TIME now{};
    now.usYear = 2020;
    now.usMonth = 1;
    now.byDay = 2;
    const Builder builders[] = {
        {"1006", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(T, b, n); }},
        {"1007", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(T, 100, b, n); }},
        {"1000", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(T, "pw", b, n); }},
        {"1413", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM(T, 1, 1, b, n); }},
        {"1410", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(T, 1, 0, 1, b, n); }},
        {"1400", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ(T, T, 1, 2, 3, 4, 5, b, n); }},
        {"1420", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_REQ(T, T, 1, T, T, T, b, n); }},
        {"1424", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM(T, 0, T, T, T, b, n); }},
        {"1430", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(T, T, 1, 2, 3, b, n); }},
        {"1434", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM(T, 1, 2, 3, b, n); }},
        {"1440", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C17_FILESEARCH_REQ(T, 1, T, T, T, T, b, n); }},
        {"1444", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ(T, 1, T, T, T, T, b, n); }},
        {"1500", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ(T, b, n); }},
        {"1502", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_UNGUARD_REQ(T, b, n); }},
        {"1505", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_ALARM_RSP(T, 100, b, n); }},
        {"1042", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET(T, T, b, n); }},
        {"1488", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ(T, T, "o", "n", b, n); }},
        {"1450", [&](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C18_SYSMANAGER_REQ(T, &now, b, n); }},
        {"1452", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C18_TIMEQUERY_REQ(T, b, n); }},
        {"1048", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET(T, b, n); }},
        {"1046", [](const char* T, const char*, char* b, int n) {
             // T must fit a 64-byte title row with its terminator for strcpy to stay in bounds.
             char titles[3][64] = {};
             for (auto& t : titles) {
                 strcpy(t, T);
             }
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET(T, titles, 3, b, n);
         }},
        {"1460", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C19_DSIKMANAGER_REQ(T, 1, b, n); }},
        {"1578", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ(T, 1, 1, b, n); }},
        {"1040 DHCP", [](const char* T, const char* S, char* b, int n) {
             // Interface names are 16-byte fields, so each entry gets the short value S.
             _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP d{};
             for (auto& e : d.stNetDhcp) {
                 strcpy(e.sInterface, S);
             }
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETDHCP(T, &d, b, n);
         }},
        {"1040 Wi-Fi", [](const char* T, const char* S, char* b, int n) {
             // The SSID takes the long value and the short fields take S. The addresses stay valid
             // dotted text because the builder converts them to hex rather than copying them.
             _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI w{};
             strcpy(w.sSSID, T);
             strcpy(w.sKeys, S);
             strcpy(w.sAuth, S);
             strcpy(w.sEncrypType, S);
             strcpy(w.sNetType, S);
             strcpy(w.sHostIP, "10.0.0.2");
             strcpy(w.sSubmask, "255.0.0.0");
             strcpy(w.sGateWay, "10.0.0.1");
             return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETWIFI(T, &w, b, n);
         }},
        {"1040 UART", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART(T, 1, 9600, 8, b, n); }},
        {"1040 LAN", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_OBJECT(T, T, "{ \"a\" : [ 1, \"b\" ] }", b, n); }},
        {"1042 LAN", [](const char* T, const char*, char* b, int n) { return TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET_LAN(T, T, b, n); }},
        {"1532", [](const char*, const char* S, char* b, int n) {
             // All eight string fields get S and the numbers stay zero. T is not used by this
             // builder at all.
             _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA a{};
             for (char* f : {a.sDeviceID, a.sGateWay, a.sHostIP, a.sHostName, a.sMAC, a.sMonMode, a.sSubmask,
                             a.sTransferPlan}) {
                 strcpy(f, S);
             }
             return TBX_F_PVM_DP_HZXM_PGT_Generate_LAN_MODIFY_NETADDR_REQ(&a, b, n);
         }},
        {"name and value", [](const char* T, const char*, char* b, int n) {
             // The fragment is wrapped in braces so that python receives a whole JSON object; a
             // refused fragment is passed on as null.
             char fragment[1024];
             if (TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(T, T, fragment, sizeof fragment) == nullptr) {
                 return static_cast<char*>(nullptr);
             }
             snprintf(b, static_cast<size_t>(n), "{ %s }", fragment);
             return b;
         }},
    };
    // One tab-separated line per builder: "pair", name, benign text, hostile text. The format
    // holds only if the builders escape the tab and newline inside kHostile, since a raw one would
    // split the record.
    std::string cases;
    for (const Builder& b : builders) {
        // Fresh zeroed buffers per builder, so one builder's text cannot leak into the next.
        std::vector<char> benign(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE), hostile(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
        // Both calls must succeed; a refused hostile value would leave nothing to compare.
        ASSERT_NE(b.make("v", "v", benign.data(), static_cast<int>(benign.size())), nullptr) << b.name;
        ASSERT_NE(b.make(kHostile, kHostileShort, hostile.data(), static_cast<int>(hostile.size())), nullptr)
            << b.name;
        // The lines are collected in builder order, so python's count of cases matches the
        // builders array plus the fold lines.
        cases += std::string("pair\t") + b.name + "\t" + benign.data() + "\t" + hostile.data() + "\n";
    }
    // Passwords are sent only as their folds (MD5 computed by python's hashlib).
    const char* password = "p\xc3\xa4ss\"w\\rd";
    // This value goes in as the new password, so the 1488 text holds two different folds.
    const char* reversed = "dr\\w\"ss\xc3\xa4p"; // reversed by characters, as python does
    char b[1024];
    // Each concatenation copies the builder's text into cases before b is reused by the next call.
    cases += std::string("fold\t1000\t") +
             TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ("admin", password, b, sizeof b) + "\t" + password +
             "\n";
    cases +=
        std::string("fold\t1488\t") +
        TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ("s", "admin", password, reversed, b, sizeof b) +
        "\t" + password + "\n";
    // At this point b holds the 1488 text, so only that text is searched for the plain password
    // bytes.
    EXPECT_EQ(std::string(b).find("\xc3\xa4ss"), std::string::npos) << "no plain password";

    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("cases.txt"), std::vector<uint8_t>(cases.begin(), cases.end())));
    std::string output;
    // Stderr is merged into the output, so a python traceback shows up in the failure message.
    const int status =
        tbxtest::RunCommand("python3 " + tbxtest::SourceDir() + "/tests/hzxm/check_templates.py " +
                                dir.file("cases.txt") + " 2>&1",
                            &output);
    EXPECT_EQ(status, 0) << output;
    // Success is exactly "ok" followed by the number of lines checked: one per builder plus the
    // two fold lines.
    EXPECT_EQ(output, "ok " + std::to_string(std::size(builders) + 2) + "\n");
}

} // namespace

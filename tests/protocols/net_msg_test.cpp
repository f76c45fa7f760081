// Net messages between the bus and a module, both directions, against fixtures written
// from the net message table; readers refuse short messages without reading past them.
#include "TBX_PVM_NetMsg.h"
#include "fixture_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Two distinct nonzero ids; every builder and reader takes both, so a logical id and a bus id
// written to each other's offsets change the compared bytes.
constexpr uint32_t kLogic = 0x3A1B0007u;
constexpr uint32_t kBus = 0x9C0D0102u;

// Byte i is 0xF0 minus i, cut to eight bits, so Data(3) is F0 EF EE; a payload copied from the
// wrong offset or in the wrong order no longer matches.
std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(0xF0 - i);
    }
    return v;
}

// Every prefix shorter than minLen is refused, each in a heap block of exactly its size.
template <class T, class R> void ExpectShortRefused(R read, const std::vector<uint8_t>& msg, int minLen) {
    // Each prefix is copied into a vector of exactly len bytes, so any read past len leaves the
    // block; length 0 passes nullptr, and the reader must return 0 for every length below minLen.
    for (int len = 0; len < minLen; ++len) {
        std::vector<uint8_t> part(msg.begin(), msg.begin() + len);
        T out;
        ASSERT_EQ(read(part.empty() ? nullptr : part.data(), len, &out), 0) << "length " << len;
    }
}

// The head is five 32-bit fields at offsets 0, 4, 8, 12 and 16; NET_SEND_DATA is written as 3 at
// offset 0.
TEST(NetMsg, HeadBothDirections) {
    _TBX_S_PVM_NET_MSG_HEAD h{NET_SEND_DATA, 1, 7, -1003, 0x12345678};
    std::vector<uint8_t> want = Fix(20).s32(0, 3).s32(4, 1).s32(8, 7).s32(12, -1003).s32(16, 0x12345678).b;
    std::vector<uint8_t> out(20);
    // WriteHead returns the 20 bytes it wrote and needs all 20 of them, so 19 gives 0 below.
    ASSERT_EQ(TBX_F_PVM_NET_WriteHead(&h, out.data(), 20), 20);
    EXPECT_EQ(out, want);
    _TBX_S_PVM_NET_MSG_HEAD got{};
    // got starts zeroed, so the memcmp over the whole struct also covers any bytes the reader
    // leaves alone.
    ASSERT_EQ(TBX_F_PVM_NET_ReadHead(want.data(), 20, &got), 20);
    EXPECT_EQ(memcmp(&got, &h, sizeof h), 0);
    ExpectShortRefused<_TBX_S_PVM_NET_MSG_HEAD>(TBX_F_PVM_NET_ReadHead, want, 20);
    EXPECT_EQ(TBX_F_PVM_NET_WriteHead(&h, out.data(), 19), 0);
}

// Offset 16 holds the length after the 20-byte head: 344 - 20 = 324.
TEST(NetMsg, TcpConnectRequestOfAModule) {
    // The buffer has one more byte than the 344 passed, filled with 0xEE, so a write past the
    // stated size would change out[344].
    std::vector<uint8_t> out(345, 0xEE);
    ASSERT_EQ(
        TBX_F_PVM_NET_BuildTcpConnectRequ(out.data(), 344, "A1B2C3D4", "192.168.1.10", 34567, kLogic, 1),
        344);
    EXPECT_EQ(out[344], 0xEE);
    out.resize(344);
    // The last argument, 1, lands as the byte at 321, and the logical id as an unsigned word at
    // 316.
    EXPECT_EQ(out, Fix(344)
                       .s32(0, 1)
                       .s32(16, 324)
                       .str(20, "A1B2C3D4")
                       .str(52, "192.168.1.10")
                       .u16(180, 34567)
                       .u32(316, kLogic)
                       .u8(321, 1)
                       .b);
    // One byte short of the 344-byte layout, and the builder writes nothing and returns 0.
    EXPECT_EQ(TBX_F_PVM_NET_BuildTcpConnectRequ(out.data(), 343, "", "h", 1, kLogic, 0), 0);
}

TEST(NetMsg, TcpConnectEveryFieldBothDirections) {
    _TBX_S_PVM_NET_TCP_CONNECT m{};
    m.tHead.iMsgType = 1;
    m.tHead.iResult = 1003;
    // 31 characters plus the terminator fill the 32 bytes from offset 20 up to the host at 52.
    strcpy(m.sDevId, std::string(31, 'd').c_str());
    strcpy(m.sHost, "255.255.255.255");
    m.usPort = 0xFFFE;
    strcpy(m.sReachedAddr, "10.0.0.2");
    m.usReachedPort = 5800;
    m.usConnectValue = 0x1234;
    m.dwLogicConnId = kLogic;
    m.byConnFlags = 0x5A;
    m.byTransMode = 3;
    m.dwBusConnId = kBus;
    m.iConnState = 2;
    m.iConnPath = 3;
    m.dwLanFallback = 1;
    // The strings span up to the next field: the host runs from 52 to 179, the reached address
    // from 182 to 309.
    std::vector<uint8_t> want = Fix(344)
                                    .s32(0, 1)
                                    .s32(4, 1)
                                    .s32(12, 1003)
                                    .s32(16, 324)
                                    .str(20, std::string(31, 'd'))
                                    .str(52, "255.255.255.255")
                                    .u16(180, 0xFFFE)
                                    .str(182, "10.0.0.2")
                                    .u16(310, 5800)
                                    .u16(312, 0x1234)
                                    .u32(316, kLogic)
                                    .u8(320, 0x5A)
                                    .u8(321, 3)
                                    .u32(328, kBus)
                                    .s32(332, 2)
                                    .s32(336, 3)
                                    .u32(340, 1)
                                    .b;
    std::vector<uint8_t> out(344);
    ASSERT_EQ(TBX_F_PVM_NET_WriteTcpConnect(&m, out.data(), 344), 344);
    EXPECT_EQ(out, want);
    _TBX_S_PVM_NET_TCP_CONNECT got;
    // Filling got with 0x5A means any field the reader skips keeps 0x5A, and the rewrite below
    // would then differ from want.
    memset(&got, 0x5A, sizeof got);
    // The reader returns 1 on success, while the writer returns the byte count.
    ASSERT_EQ(TBX_F_PVM_NET_ReadTcpConnect(want.data(), 344, &got), 1);
    std::vector<uint8_t> again(344);
    ASSERT_EQ(TBX_F_PVM_NET_WriteTcpConnect(&got, again.data(), 344), 344);
    EXPECT_EQ(again, want);
    EXPECT_STREQ(got.sReachedAddr, "10.0.0.2");
    EXPECT_EQ(got.iConnPath, 3);
    ExpectShortRefused<_TBX_S_PVM_NET_TCP_CONNECT>(TBX_F_PVM_NET_ReadTcpConnect, want, 344);
}

// SetTcpConnectAnswer changes a request already built, in place; its arguments are buffer, length,
// result, bus id, state, path, reached address and port.
TEST(NetMsg, ConnectAnswerFillsTheKeptRequest) {
    std::vector<uint8_t> request(344);
    ASSERT_EQ(TBX_F_PVM_NET_BuildTcpConnectRequ(request.data(), 344, "", "127.0.0.1", 5800, kLogic, 0), 344);
    // The acknowledgement: type 1, the bus id, state 1; nothing else.
    std::vector<uint8_t> ack = request;
    ASSERT_EQ(TBX_F_PVM_NET_SetTcpConnectAnswer(ack.data(), 344, 0, kBus, 1, 0, nullptr, 0), 1);
    // The fixture starts from the request's own bytes, so only the offsets the answer changes are
    // listed.
    Fix f(0);
    f.b = request;
    EXPECT_EQ(ack, f.s32(4, 1).u32(328, kBus).s32(332, 1).b);
    // The final answer: result, state 2, path, reached address (at most 15 characters)
    // and port.
    std::vector<uint8_t> fin = request;
    ASSERT_EQ(TBX_F_PVM_NET_SetTcpConnectAnswer(fin.data(), 344, 0, kBus, 2, 1, "123.123.123.123-long", 6001),
              1);
    Fix g(0);
    g.b = request;
    EXPECT_EQ(
        fin, g.s32(4, 1).u32(328, kBus).s32(332, 2).s32(336, 1).str(182, "123.123.123.123").u16(310, 6001).b);
    // A 343-byte buffer is refused with 0 even with no address to write.
    EXPECT_EQ(TBX_F_PVM_NET_SetTcpConnectAnswer(fin.data(), 343, 0, kBus, 2, 1, nullptr, 0), 0);
}

TEST(NetMsg, ConnectionNotices) {
    for (int func : {NET_TCP_DISCONNECT, NET_REDIRECT_DATA, NET_REQU_CLEAR_CACHE}) {
        SCOPED_TRACE(func);
        // All three functions share one 28-byte layout; offset 16 is 28 - 20 = 8.
        std::vector<uint8_t> want = Fix(28).s32(0, func).s32(16, 8).u32(20, kLogic).u32(24, kBus).b;
        std::vector<uint8_t> out(28);
        ASSERT_EQ(TBX_F_PVM_NET_BuildConnMsg(out.data(), 28, func, 0, kLogic, kBus), 28);
        EXPECT_EQ(out, want);
        EXPECT_EQ(TBX_F_PVM_NET_BuildConnMsg(out.data(), 27, func, 0, kLogic, kBus), 0);
        _TBX_S_PVM_NET_CONN_MSG got{};
        ASSERT_EQ(TBX_F_PVM_NET_ReadConnMsg(want.data(), 28, &got), 1);
        EXPECT_EQ(got.tHead.iMsgFunc, func);
        EXPECT_EQ(got.dwLogicConnId, kLogic);
        EXPECT_EQ(got.dwBusConnId, kBus);
        // A redirect may be 24 bytes: the logical id is all it needs.
        std::vector<uint8_t> shorter(want.begin(), want.begin() + 24);
        // got still holds kBus from the 28-byte read, so a bus id of 0 shows the reader clears the
        // field when the message stops at 24.
        ASSERT_EQ(TBX_F_PVM_NET_ReadConnMsg(shorter.data(), 24, &got), 1);
        EXPECT_EQ(got.dwLogicConnId, kLogic);
        EXPECT_EQ(got.dwBusConnId, 0u);
        ExpectShortRefused<_TBX_S_PVM_NET_CONN_MSG>(TBX_F_PVM_NET_ReadConnMsg, want, 24);
    }
}

TEST(NetMsg, SendDataBothDirections) {
    const std::vector<uint8_t> data = Data(17);
    // Module to bus: backlog word 0, data kind 1 (talk).
    std::vector<uint8_t> out(57);
    // 57 = 40-byte layout + 17 data bytes; offset 16 is 57 - 20 = 37, offset 28 the data length,
    // offset 36 the kind 1.
    ASSERT_EQ(TBX_F_PVM_NET_BuildSendData(out.data(), 57, kLogic, kBus, 0, 1, data.data(), 17), 57);
    EXPECT_EQ(
        out,
        Fix(40).s32(0, 3).s32(16, 37).u32(20, kLogic).u32(24, kBus).s32(28, 17).s32(36, 1).append(data).b);
    // Each call is refused: the buffer is one byte short, the data pointer is null, or the length
    // is negative.
    EXPECT_EQ(TBX_F_PVM_NET_BuildSendData(out.data(), 56, kLogic, kBus, 0, 1, data.data(), 17), 0);
    EXPECT_EQ(TBX_F_PVM_NET_BuildSendData(out.data(), 57, kLogic, kBus, 0, 1, nullptr, 17), 0);
    EXPECT_EQ(TBX_F_PVM_NET_BuildSendData(out.data(), 57, kLogic, kBus, 0, 1, data.data(), -1), 0);

    // Bus to module: the backlog at 32; the data length comes from the message length.
    std::vector<uint8_t> in = Fix(40)
                                  .s32(0, 3)
                                  .s32(16, 37)
                                  .u32(20, kLogic)
                                  .u32(24, kBus)
                                  .s32(28, 999)
                                  .u32(32, 70000)
                                  .append(data)
                                  .b;
    _TBX_S_PVM_NET_SEND_DATA got{};
    // Offset 28 says 999, but the reader sets iDataLen from the message length instead: 57 - 40 =
    // 17.
    ASSERT_EQ(TBX_F_PVM_NET_ReadSendData(in.data(), 57, &got), 1);
    EXPECT_EQ(got.dwLogicConnId, kLogic);
    EXPECT_EQ(got.dwBusConnId, kBus);
    EXPECT_EQ(got.dwBacklog, 70000u);
    // The stated length is kept apart from iDataLen, so a caller can compare the two.
    EXPECT_EQ(got.iStatedLen, 999);
    EXPECT_EQ(got.iDataLen, 17);
    // pData points into the input at offset 40, so it is valid only while the input buffer lives.
    EXPECT_EQ(got.pData, in.data() + 40);
    // Exactly 40 bytes: no payload.
    ASSERT_EQ(TBX_F_PVM_NET_ReadSendData(in.data(), 40, &got), 1);
    EXPECT_EQ(got.iDataLen, 0);
    ExpectShortRefused<_TBX_S_PVM_NET_SEND_DATA>(TBX_F_PVM_NET_ReadSendData, in, 40);
}

TEST(NetMsg, SwitchModeOutOfBandAndMediaFrame) {
    std::vector<uint8_t> sw(32);
    // A negative mode, -4, is written and read back as signed at offset 28.
    ASSERT_EQ(TBX_F_PVM_NET_BuildSwitchMediaTransMode(sw.data(), 32, kLogic, kBus, -4), 32);
    EXPECT_EQ(sw, Fix(32).s32(0, 6).s32(16, 12).u32(20, kLogic).u32(24, kBus).s32(28, -4).b);
    _TBX_S_PVM_NET_SWITCH_MODE s{};
    ASSERT_EQ(TBX_F_PVM_NET_ReadSwitchMediaTransMode(sw.data(), 32, &s), 1);
    EXPECT_EQ(s.iTransMode, -4);
    ExpectShortRefused<_TBX_S_PVM_NET_SWITCH_MODE>(TBX_F_PVM_NET_ReadSwitchMediaTransMode, sw, 32);

    const std::vector<uint8_t> data = Data(9);
    std::vector<uint8_t> oob(41);
    ASSERT_EQ(TBX_F_PVM_NET_BuildOobData(oob.data(), 41, kLogic, kBus, data.data(), 9), 41);
    // The out-of-band layout is 32 bytes, so 41 = 32 + 9 and offset 16 is 41 - 20 = 21.
    EXPECT_EQ(oob, Fix(32).s32(0, 10).s32(16, 21).u32(20, kLogic).u32(24, kBus).s32(28, 9).append(data).b);
    _TBX_S_PVM_NET_OOB_DATA o{};
    ASSERT_EQ(TBX_F_PVM_NET_ReadOobData(oob.data(), 41, &o), 1);
    EXPECT_EQ(o.iDataLen, 9);
    EXPECT_EQ(o.pData, oob.data() + 32);
    ExpectShortRefused<_TBX_S_PVM_NET_OOB_DATA>(TBX_F_PVM_NET_ReadOobData, oob, 32);

    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = 1;
    h.iAudioCodecId = 21;
    h.iAudioSampleRate = 8000;
    h.dwTotal = 0xFFFFFFFFu;
    std::vector<uint8_t> mf(101);
    // Offset 28 holds 69, which is the frame head from 32 to 91 (60 bytes) plus 9 data bytes;
    // offset 16 is 101 - 20 = 81.
    ASSERT_EQ(TBX_F_PVM_NET_BuildRecvMediaFrame(mf.data(), 101, kLogic, kBus, &h, data.data(), 9), 101);
    EXPECT_EQ(mf, Fix(92)
                      .s32(0, 12)
                      .s32(16, 81)
                      .u32(20, kLogic)
                      .u32(24, kBus)
                      .s32(28, 69)
                      .s32(32, 1)
                      .s32(64, 21)
                      .s32(72, 8000)
                      .u32(88, 0xFFFFFFFFu)
                      .append(data)
                      .b);
    _TBX_S_PVM_NET_MEDIA_FRAME m{};
    ASSERT_EQ(TBX_F_PVM_NET_ReadRecvMediaFrame(mf.data(), 101, &m), 1);
    EXPECT_EQ(m.tFrameHead.iAudioSampleRate, 8000);
    // The largest unsigned value survives the trip unchanged, so dwTotal is read as unsigned.
    EXPECT_EQ(m.tFrameHead.dwTotal, 0xFFFFFFFFu);
    EXPECT_EQ(m.iStatedLen, 69);
    EXPECT_EQ(m.iDataLen, 9);
    // Exactly 92 bytes: a frame without data.
    ASSERT_EQ(TBX_F_PVM_NET_ReadRecvMediaFrame(mf.data(), 92, &m), 1);
    EXPECT_EQ(m.iDataLen, 0);
    ExpectShortRefused<_TBX_S_PVM_NET_MEDIA_FRAME>(TBX_F_PVM_NET_ReadRecvMediaFrame, mf, 92);
    // 100 bytes cannot hold 92 + 9, so the builder returns 0.
    EXPECT_EQ(TBX_F_PVM_NET_BuildRecvMediaFrame(mf.data(), 100, kLogic, kBus, &h, data.data(), 9), 0);
}

TEST(NetMsg, LayoutLengthPerFunction) {
    // Each pair is a function number and the fixed length of its layout, the same lengths the
    // tests above build and read.
    const std::vector<std::pair<int, int>> table = {{1, 344}, {2, 28}, {3, 40},  {4, 24},
                                                    {5, 28},  {6, 32}, {10, 32}, {12, 92}};
    for (auto [func, len] : table) {
        EXPECT_EQ(TBX_F_PVM_NET_GetLayoutLen(func), len) << func;
    }
    // Numbers with no layout, including 0 and a negative one, give -1.
    for (int func : {0, 7, 8, 9, 11, 13, -1}) {
        EXPECT_EQ(TBX_F_PVM_NET_GetLayoutLen(func), -1) << func;
    }
}

} // namespace

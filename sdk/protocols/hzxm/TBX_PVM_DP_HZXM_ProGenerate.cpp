/*
 * Builds the HZXM protocol's outgoing messages: the 20-byte packet head in its wire form, whole
 * packets of head plus body, and JSON bodies printed into the caller's buffer. Every caller text
 * that lands inside a JSON string goes through Esc first. Passwords go out only as MD5 folds.
 * Print turns any overflow into a failure rather than leave half a JSON text. Each generator
 * returns the caller's buffer on success and null on failure, emptying the buffer when it has
 * room. A body made here is then handed, with its message id and session id, to
 * TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket to get the bytes to send.
 */
#include "TBX_PVM_DP_HZXM_ProGenerate.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_JSON_PrWork.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_TOOLS_Md5.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A text as the inside of a JSON string; at most in_ulMax bytes of it are taken (fields of
// records need not be terminated). Empty when the text is missing.
std::optional<std::string> Esc(const char* in_sText, size_t in_ulMax = SIZE_MAX) {
    // A null text is the only missing case; an empty text escapes to an empty string and succeeds.
    if (in_sText == nullptr) {
        return std::nullopt;
    }
    // strnlen stops at in_ulMax, so a fixed-size record field that fills its whole array is read
    // only up to its end.
    const size_t len = strnlen(in_sText, in_ulMax);
    // The limit keeps len * 6 + 1 within int for the cast below. Example: INT_MAX / 6 - 1 is
    // 357913940, and 357913940 * 6 + 1 is 2147483641, which is at most INT_MAX.
    if (len > static_cast<size_t>(INT_MAX / 6 - 1)) {
        return std::nullopt;
    }
    const std::string plain(in_sText, len);
    // The buffer leaves room for six output bytes per input byte, plus the terminator.
    std::vector<char> buf(len * 6 + 1);
    const int n = TBX_F_JSON_PR_EscapeString(plain.c_str(), buf.data(), static_cast<int>(buf.size()));
    // A negative count from the escaper is taken as failure, so the whole generator fails rather
    // than print unescaped text.
    if (n < 0) {
        return std::nullopt;
    }
    // Only the n bytes the escaper reports are kept, not the whole oversized buffer.
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Gives the common failure result: null, with the caller's buffer made an empty string when it has
// at least one byte.
char* Fail(char* out_sBuf, int in_iBufSize) {
    if (out_sBuf != nullptr && in_iBufSize > 0) {
        // An empty buffer keeps a caller that ignores the null return from sending a stale or
        // truncated body.
        out_sBuf[0] = '\0';
    }
    return nullptr;
}

// printf into the caller's buffer, all or nothing; the format attribute lets the compiler check
// each generator's arguments against its format.
__attribute__((format(printf, 3, 4))) char* Print(char* out_sBuf, int in_iBufSize, const char* in_sFormat,
                                                  ...) {
    // With no usable buffer there is nothing to empty, so null is returned at once.
    if (out_sBuf == nullptr || in_iBufSize <= 0) {
        return nullptr;
    }
    va_list args;
    va_start(args, in_sFormat);
    const int n = vsnprintf(out_sBuf, static_cast<size_t>(in_iBufSize), in_sFormat, args);
    va_end(args);
    // vsnprintf reports the length it needed. Example: with a 10-byte buffer, a 10-character
    // result needs 11 bytes, n is 10, which is at least 10, so the call fails and the buffer is
    // emptied.
    if (n < 0 || n >= in_iBufSize) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return out_sBuf;
}

// Any nonzero value counts as true, so the record "bool" fields print as JSON literals even if
// they hold something other than 1.
const char* TrueFalse(int32_t in_iValue) {
    return in_iValue != 0 ? "true" : "false";
}

// The 8-character MD5 fold of a password.
std::string Fold(const char* in_sPassword) {
    // The nine bytes are zeroed first, so the string read back ends inside the array.
    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, in_sPassword);
    return std::string(fold);
}

} // namespace

// Writes the fields one by one in head order, so the structure's own padding and byte order never
// reach the wire.
int TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(const _TBX_S_PVM_DP_HZXM_PRO_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
        return 0;
    }
    // The writer is bounded to exactly 20 bytes even when the buffer is larger.
    tbxbo::Writer w(out_pBuf, TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
    w.U8(in_pHead->byHeadFlag);
    w.U8(in_pHead->byVersion);
    w.U16(in_pHead->wReserved);
    w.U32(in_pHead->dwSessionId);
    w.U32(in_pHead->dwSequenceNum);
    w.U8(in_pHead->byTotalPacket);
    w.U8(in_pHead->byCurPacket);
    w.U16(in_pHead->wMessageId);
    w.U32(in_pHead->dwDataLen);
    // 20 is returned only when the writer reports that every field fitted.
    return w.Ok() ? TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE : 0;
}

int TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(const unsigned char* in_pBuf, int in_iLen,
                                    _TBX_S_PVM_DP_HZXM_PRO_HEAD* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
        return 0;
    }
    // Only the first 20 bytes are read; any body behind them is left for the caller.
    tbxbo::Reader r(in_pBuf, TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
    out_pHead->byHeadFlag = r.U8();
    out_pHead->byVersion = r.U8();
    out_pHead->wReserved = r.U16();
    out_pHead->dwSessionId = r.U32();
    out_pHead->dwSequenceNum = r.U32();
    out_pHead->byTotalPacket = r.U8();
    out_pHead->byCurPacket = r.U8();
    out_pHead->wMessageId = r.U16();
    out_pHead->dwDataLen = r.U32();
    // Fields are assigned as they are read, so a reader that reports failure can still leave the
    // head partly changed.
    return r.Ok() ? TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE : 0;
}

// Makes one heap packet of head plus body and passes its ownership to the caller; it was allocated
// with calloc, so it is released with free. Returns 1 on success, 0 with the outputs untouched on
// failure.
int TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(int in_iMessageId, unsigned int in_uiSessionId,
                                              const char* in_sBody, unsigned char** out_ppPacket,
                                              int* out_piPacketLen) {
    if (in_sBody == nullptr || out_ppPacket == nullptr || out_piPacketLen == nullptr) {
        return 0;
    }
    // The body is a zero-terminated text. Its terminator is not sent and is not counted in
    // dwDataLen.
    const size_t bodyLen = strlen(in_sBody);
    // The bound keeps the total of body plus head within int. Example: a body "{}" gives bodyLen
    // 2, total 22 and dwDataLen 2.
    if (bodyLen > static_cast<size_t>(INT_MAX - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE)) {
        return 0;
    }
    const int total = static_cast<int>(bodyLen) + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
    // calloc zeroes the whole packet, which covers the head fields left at 0 (reserved, sequence
    // number, packet counts).
    unsigned char* packet = static_cast<unsigned char*>(calloc(static_cast<size_t>(total), 1));
    if (packet == nullptr) {
        return 0;
    }
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    head.byHeadFlag = TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG;
    head.byVersion = TBX_D_PVM_DP_HZXM_PRO_VERSION;
    head.dwSessionId = in_uiSessionId;
    // Only the low 16 bits of the message id are kept; every id in the table fits.
    head.wMessageId = static_cast<uint16_t>(in_iMessageId);
    head.dwDataLen = static_cast<uint32_t>(bodyLen);
    // The result is not checked: total is at least 20 and packet is not null, so this write has
    // room.
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(&head, packet, total);
    memcpy(packet + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, in_sBody, bodyLen);
    *out_ppPacket = packet;
    *out_piPacketLen = total;
    return 1;
}

// Prints one "name" : "value" member with both sides escaped, without braces, for a caller to join
// into a larger object.
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, const char* in_sValue, char* out_sBuf,
                                                 int in_iBufSize) {
    auto n = Esc(in_sName);
    auto v = Esc(in_sValue);
    if (!n || !v) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "\"%s\" : \"%s\"", n->c_str(), v->c_str());
}

// Same as above with a bare decimal integer value.
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, int in_iValue, char* out_sBuf,
                                                 int in_iBufSize) {
    auto n = Esc(in_sName);
    if (!n) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "\"%s\" : %d", n->c_str(), in_iValue);
}

// Same as above with a number value printed as fixed-point and stripped of redundant zeros.
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, double in_dValue, char* out_sBuf,
                                                 int in_iBufSize) {
    auto n = Esc(in_sName);
    if (!n) {
        return Fail(out_sBuf, in_iBufSize);
    }
    // %f of the largest double prints about 316 characters, so 400 bytes holds any finite value.
    char number[400];
    snprintf(number, sizeof number, "%f", in_dValue);
    const char* point = strchr(number, '.');
    if (point != nullptr) {
        size_t len = strlen(number);
        // keep counts the digits up to the point plus one more, so at least one decimal digit
        // stays. Example: 2.5 prints as 2.500000 and becomes 2.5; 3.0 becomes 3.0, not 3.
        const size_t keep = static_cast<size_t>(point - number) + 2; // one digit after the point
        while (len > keep && number[len - 1] == '0') {
            number[--len] = '\0';
        }
    }
    return Print(out_sBuf, in_iBufSize, "\"%s\" : %s", n->c_str(), number);
}

// Login body: the user name is escaped, and the password is sent only as its MD5 fold, which needs
// no escaping.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(const char* in_sUserName, const char* in_sPassword,
                                                  char* out_sBuf, int in_iBufSize) {
    auto user = Esc(in_sUserName);
    if (!user || in_sPassword == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"%s\", \"UserName\" : "
        "\"%s\" }",
        Fold(in_sPassword).c_str(), user->c_str());
}

// Keep-alive request: its only variable part is the session id.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(const char* in_sSession, char* out_sBuf,
                                                      int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"%s\" }", s->c_str());
}

// Reply to a keep-alive that the device sends, with the caller's result code.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(const char* in_sSession, int in_iRet, char* out_sBuf,
                                                      int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"Name\" : \"KeepAlive\", \"Ret\" : %d, \"SessionID\" : \"%s\" }",
                 in_iRet, s->c_str());
}

// Stream 0 asks for "Main"; any other value asks for "Extra1".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM(const char* in_sSession, int in_iChannel,
                                                       int in_iStream, char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { \"Channel\" "
        ": %d, \"CombinMode\" : \"NONE\", \"StreamType\" : \"%s\", \"TransMode\" : \"TCP\" } }, "
        "\"SessionID\" "
        ": \"%s\" }",
        in_iChannel, in_iStream == 0 ? "Main" : "Extra1", s->c_str());
}

// Start or stop of a live stream: a nonzero in_uiStart sends "Start", zero sends "Stop"; the
// stream is picked as in the claim.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(const char* in_sSession, int in_iChannel, int in_iStream,
                                                     unsigned int in_uiStart, char* out_sBuf,
                                                     int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"%s\", \"Parameter\" : { \"Channel\" : "
        "%d, \"CombinMode\" : \"NONE\", \"StreamType\" : \"%s\", \"TransMode\" : \"TCP\" } }, \"SessionID\" "
        ": "
        "\"%s\" }",
        in_uiStart != 0 ? "Start" : "Stop", in_iChannel, in_iStream == 0 ? "Main" : "Extra1", s->c_str());
}

// PTZ control: only the command, channel, preset, step and tour vary. The AUX, POINT, MenuOpts and
// Pattern members are fixed, and in_iReserved is not used.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ(const char* in_sSession, const char* in_sCommand,
                                                 int in_iChannel, int in_iStep, int in_iPreset, int in_iTour,
                                                 int in_iReserved, char* out_sBuf, int in_iBufSize) {
    (void)in_iReserved;
    auto s = Esc(in_sSession);
    auto c = Esc(in_sCommand);
    if (!s || !c) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPPTZControl\", \"OPPTZControl\" : { \"Command\" : \"%s\", \"Parameter\" : { \"AUX\" "
        ": { \"Number\" : 0, \"Status\" : \"On\" }, \"Channel\" : %d, \"MenuOpts\" : \"Enter\", \"POINT\" : "
        "{ \"bottom\" : 0, \"left\" : 0, \"right\" : 0, \"top\" : 0 }, \"Pattern\" : \"SetBegin\", "
        "\"Preset\" : %d, \"Step\" : %d, \"Tour\" : %d } }, \"SessionID\" : \"%s\" }",
        c->c_str(), in_iChannel, in_iPreset, in_iStep, in_iTour, s->c_str());
}

// Playback control. A zero in_iByTime gives "ByName" and any other value "ByTime". All five texts
// must be present, even the ones the chosen mode may not need.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_REQ(const char* in_sSession, const char* in_sAction,
                                                  int in_iByTime, const char* in_sFileName,
                                                  const char* in_sStartTime, const char* in_sEndTime,
                                                  char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto a = Esc(in_sAction);
    auto f = Esc(in_sFileName);
    auto b = Esc(in_sStartTime);
    auto e = Esc(in_sEndTime);
    if (!s || !a || !f || !b || !e) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"%s\", \"EndTime\" : \"%s\", "
        "\"Parameter\" : { \"FileName\" : \"%s\", \"PlayMode\" : \"%s\", \"Stream_Type\" : 1, \"TransMode\" "
        ": \"TCP\", \"Value\" : 0 }, \"StartTime\" : \"%s\" }, \"SessionID\" : \"%s\" }",
        a->c_str(), e->c_str(), f->c_str(), in_iByTime == 0 ? "ByName" : "ByTime", b->c_str(), s->c_str());
}

// Playback claim, built like the playback request but with the action fixed to "Claim".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM(const char* in_sSession, int in_iByTime,
                                                    const char* in_sFileName, const char* in_sStartTime,
                                                    const char* in_sEndTime, char* out_sBuf,
                                                    int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto f = Esc(in_sFileName);
    auto b = Esc(in_sStartTime);
    auto e = Esc(in_sEndTime);
    if (!s || !f || !b || !e) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"Claim\", \"EndTime\" : \"%s\", "
        "\"Parameter\" : { \"FileName\" : \"%s\", \"PlayMode\" : \"%s\", \"Stream_Type\" : 1, \"TransMode\" "
        ": \"TCP\", \"Value\" : 0 }, \"StartTime\" : \"%s\" }, \"SessionID\" : \"%s\" }",
        e->c_str(), f->c_str(), in_iByTime == 0 ? "ByName" : "ByTime", b->c_str(), s->c_str());
}

// Talk start or stop with the caller's action text; the audio format is fixed at G711 A-law, 128,
// 8 bits, 8000.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(const char* in_sSession, const char* in_sAction,
                                                  int in_iBitRate, int in_iSampleBit, int in_iSampleRate,
                                                  char* out_sBuf, int in_iBufSize) {
    // The device is always asked for the one format the talk path encodes.
    (void)in_iBitRate;
    (void)in_iSampleBit;
    (void)in_iSampleRate;
    auto s = Esc(in_sSession);
    auto a = Esc(in_sAction);
    if (!s || !a) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"%s\", \"AudioFormat\" : { \"BitRate\" : %d, "
        "\"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : %d, \"SampleRate\" : %d } }, \"SessionID\" : "
        "\"%s\" }",
        a->c_str(), 128, 8, 8000, s->c_str());
}

// Talk claim: same fixed audio format, action fixed to "Claim".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM(const char* in_sSession, int in_iBitRate,
                                                    int in_iSampleBit, int in_iSampleRate, char* out_sBuf,
                                                    int in_iBufSize) {
    (void)in_iBitRate;
    (void)in_iSampleBit;
    (void)in_iSampleRate;
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"Claim\", \"AudioFormat\" : { \"BitRate\" : "
        "%d, \"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : %d, \"SampleRate\" : %d } }, \"SessionID\" : "
        "\"%s\" }",
        128, 8, 8000, s->c_str());
}

// Record search for one channel number. DriverTypeMask is fixed; type, event and times come from
// the caller as texts.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C17_FILESEARCH_REQ(const char* in_sSession, int in_iChannel,
                                                        const char* in_sType, const char* in_sEvent,
                                                        const char* in_sBeginTime, const char* in_sEndTime,
                                                        char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto t = Esc(in_sType);
    auto ev = Esc(in_sEvent);
    auto b = Esc(in_sBeginTime);
    auto e = Esc(in_sEndTime);
    if (!s || !t || !ev || !b || !e) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : { \"BeginTime\" : \"%s\", \"Channel\" : %d, "
        "\"DriverTypeMask\" : \"0x0000FFFF\", \"EndTime\" : \"%s\", \"Event\" : \"%s\", \"Type\" : \"%s\" }, "
        "\"SessionID\" : \"%s\" }",
        b->c_str(), in_iChannel, e->c_str(), ev->c_str(), t->c_str(), s->c_str());
}

// Search by time section: the channel goes in as a bit of LowChannel, and HighChannel and both
// stream masks stay 0.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ(const char* in_sSession, int in_iChannel,
                                                                 const char* in_sType, const char* in_sEvent,
                                                                 const char* in_sBeginTime,
                                                                 const char* in_sEndTime, char* out_sBuf,
                                                                 int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto t = Esc(in_sType);
    auto ev = Esc(in_sEvent);
    auto b = Esc(in_sBeginTime);
    auto e = Esc(in_sEndTime);
    // The channel becomes a bit of a 32-bit mask; other channels have no bit.
    if (!s || !t || !ev || !b || !e || in_iChannel < 0 || in_iChannel > 31) {
        return Fail(out_sBuf, in_iBufSize);
    }
    // Example: channel 0 gives LowChannel 1, channel 5 gives 32, and channel 31 gives 2147483648,
    // which is why %u is used.
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : { \"BeginTime\" : \"%s\", \"EndTime\" : \"%s\", "
        "\"Event\" : \"%s\", \"HighChannel\" : 0, \"HighStreamType\" : \"0x00000000\", \"LowChannel\" : %u, "
        "\"LowStreamType\" : \"0x00000000\", \"Sync\" : 0, \"Type\" : \"%s\" }, \"SessionID\" : \"%s\" }",
        b->c_str(), e->c_str(), ev->c_str(), 1u << in_iChannel, t->c_str(), s->c_str());
}

// Guard body: an object with only the session id.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ(const char* in_sSession, char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"SessionID\" : \"%s\" }", s->c_str());
}

// The unguard body is the same as the guard body; the two differ only in the message id given at
// packet time.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_UNGUARD_REQ(const char* in_sSession, char* out_sBuf,
                                                     int in_iBufSize) {
    return TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ(in_sSession, out_sBuf, in_iBufSize);
}

// Reply to a device alarm, with the session id and the caller's result code.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_ALARM_RSP(const char* in_sSession, int in_iRet, char* out_sBuf,
                                                   int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"SessionID\" : \"%s\", \"Ret\" : %d }", s->c_str(), in_iRet);
}

// Configuration read by name; the name is escaped and sent in the Name member.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET(const char* in_sSession, const char* in_sName,
                                                   char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto n = Esc(in_sName);
    if (!s || !n) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"Name\" : \"%s\", \"SessionID\" : \"%s\" }", n->c_str(),
                 s->c_str());
}

char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_DETECT_MOTION(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_SET* in_pSet, char* out_sBuf,
    int in_iBufSize) {
    (void)in_sSession;
    (void)in_pSet;
    (void)in_iBufSize;
    return out_sBuf;
}

// Password change. Both passwords go out as MD5 folds and only the session id and user name are
// escaped. A null password fails before any fold is made.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ(const char* in_sSession, const char* in_sUserName,
                                                            const char* in_sOldPassword,
                                                            const char* in_sNewPassword, char* out_sBuf,
                                                            int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto u = Esc(in_sUserName);
    if (!s || !u || in_sOldPassword == nullptr || in_sNewPassword == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"EncryptType\" : \"MD5\", \"NewPassWord\" : \"%s\", \"PassWord\" : \"%s\", \"SessionID\" : "
        "\"%s\", \"UserName\" : \"%s\" }",
        Fold(in_sNewPassword).c_str(), Fold(in_sOldPassword).c_str(), s->c_str(), u->c_str());
}

// Time setting: each field is zero-padded to its width. Example: month 3 prints as 03, and a year
// below 1000 gets leading zeros to four digits.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C18_SYSMANAGER_REQ(const char* in_sSession,
                                                        const _TBX_S_TD_DATE_TIME* in_pTime, char* out_sBuf,
                                                        int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s || in_pTime == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPTimeSetting\", \"OPTimeSetting\" : \"%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d\", "
        "\"SessionID\" : \"%s\" }",
        in_pTime->usYear, in_pTime->usMonth, in_pTime->byDay, in_pTime->byHour, in_pTime->byMinute,
        in_pTime->bySecond, s->c_str());
}

// Time query: only the fixed name and the session id.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C18_TIMEQUERY_REQ(const char* in_sSession, char* out_sBuf,
                                                       int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"Name\" : \"OPTimeQuery\", \"SessionID\" : \"%s\" }", s->c_str());
}

// Channel title read: only the fixed name and the session id.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET(const char* in_sSession, char* out_sBuf,
                                                               int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"Name\" : \"ChannelTitle\", \"SessionID\" : \"%s\" }",
                 s->c_str());
}

// Writes up to 64 titles from 64-byte fields as a JSON array. A null title table is accepted only
// when the count is 0, which gives an empty array.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET(const char* in_sSession,
                                                               const char (*in_pTitles)[64], int in_iTitleNum,
                                                               char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s || in_iTitleNum < 0 || in_iTitleNum > TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE ||
        (in_iTitleNum > 0 && in_pTitles == nullptr)) {
        return Fail(out_sBuf, in_iBufSize);
    }
    std::string list;
    for (int i = 0; i < in_iTitleNum; ++i) {
        // Each title is read at most to its 64-byte field end, so a full field needs no
        // terminator.
        auto t = Esc(in_pTitles[i], sizeof in_pTitles[i]);
        if (!t) {
            return Fail(out_sBuf, in_iBufSize);
        }
        // The separator goes before every title but the first, so the array has no trailing comma.
        if (i > 0) {
            list += ", ";
        }
        list += '"';
        list += *t;
        list += '"';
    }
    return Print(out_sBuf, in_iBufSize,
                 "{ \"Name\" : \"ChannelTitle\", \"ChannelTitle\" : [ %s ], \"SessionID\" : \"%s\" }",
                 list.c_str(), s->c_str());
}

// Storage clear: the action, partition 0 and type "Data" are fixed; only the serial number varies.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C19_DSIKMANAGER_REQ(const char* in_sSession, int in_iSerialNo,
                                                         char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"OPStorageManager\", \"OPStorageManager\" : { \"Action\" : \"Clear\", \"PartNo\" : 0, "
        "\"SerialNo\" : %d, \"Type\" : \"Data\" }, \"SessionID\" : \"%s\" }",
        in_iSerialNo, s->c_str());
}

// Transparent serial channel: a nonzero in_iStart sends "Start", and a nonzero in_iRs485 selects
// "RS485" instead of "RS232".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ(const char* in_sSession, int in_iStart,
                                                              int in_iRs485, char* out_sBuf,
                                                              int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize,
                 "{ \"Name\" : \"OPTrans\", \"OPTrans\" : { \"Action\" : \"%s\", \"CommName\" : \"%s\" }, "
                 "\"SessionID\" : \"%s\" }",
                 in_iStart != 0 ? "Start" : "Stop", in_iRs485 != 0 ? "RS485" : "RS232", s->c_str());
}

// DHCP setting. All four entries are always written, and iNum is not read.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETDHCP(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp, char* out_sBuf,
    int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s || in_pDhcp == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    std::optional<std::string> i[4];
    for (int k = 0; k < 4; ++k) {
        // Each interface name is bounded by its 16-byte field.
        i[k] = Esc(in_pDhcp->stNetDhcp[k].sInterface, sizeof in_pDhcp->stNetDhcp[k].sInterface);
        if (!i[k]) {
            return Fail(out_sBuf, in_iBufSize);
        }
    }
    const auto& d = in_pDhcp->stNetDhcp;
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"NetWork.NetDHCP\", \"NetWork.NetDHCP\" : [ { \"Enable\" : %s, \"Interface\" : \"%s\" "
        "}, { \"Enable\" : %s, \"Interface\" : \"%s\" }, { \"Enable\" : %s, \"Interface\" : \"%s\" }, { "
        "\"Enable\" : %s, \"Interface\" : \"%s\" } ], \"SessionID\" : \"%s\" }",
        TrueFalse(d[0].bEnable), i[0]->c_str(), TrueFalse(d[1].bEnable), i[1]->c_str(),
        TrueFalse(d[2].bEnable), i[2]->c_str(), TrueFalse(d[3].bEnable), i[3]->c_str(), s->c_str());
}

// Wi-Fi setting. The record holds dotted-decimal addresses, and they are converted to the device's
// form before printing.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETWIFI(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI* in_pWifi, char* out_sBuf,
    int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s || in_pWifi == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI& w = *in_pWifi;
    char gate[16] = {}, host[16] = {}, mask[16] = {};
    char gateXm[11] = {}, hostXm[11] = {}, maskXm[11] = {};
    // Copying 15 of the 16 bytes into zeroed arrays makes each address zero-terminated even when
    // the record's field is full.
    memcpy(gate, w.sGateWay, sizeof gate - 1);
    memcpy(host, w.sHostIP, sizeof host - 1);
    memcpy(mask, w.sSubmask, sizeof mask - 1);
    // A conversion result other than 1 fails the whole body, so no address is sent unconverted.
    if (TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(gate, gateXm) != 1 ||
        TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(host, hostXm) != 1 ||
        TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(mask, maskXm) != 1) {
        return Fail(out_sBuf, in_iBufSize);
    }
    // Each text field is escaped up to its own array size.
    auto auth = Esc(w.sAuth, sizeof w.sAuth);
    auto enc = Esc(w.sEncrypType, sizeof w.sEncrypType);
    auto keys = Esc(w.sKeys, sizeof w.sKeys);
    auto net = Esc(w.sNetType, sizeof w.sNetType);
    auto ssid = Esc(w.sSSID, sizeof w.sSSID);
    if (!auth || !enc || !keys || !net || !ssid) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"NetWork.Wifi\", \"NetWork.Wifi\" : { \"Auth\" : \"%s\", \"Channel\" : %d, "
        "\"Enable\" : %s, \"EncrypType\" : \"%s\", \"GateWay\" : \"%s\", \"HostIP\" : \"%s\", \"KeyType\" : "
        "%d, \"Keys\" : \"%s\", \"NetType\" : \"%s\", \"SSID\" : \"%s\", \"Submask\" : \"%s\" }, "
        "\"SessionID\" : \"%s\" }",
        auth->c_str(), w.iChannel, TrueFalse(w.bEnable), enc->c_str(), gateXm, hostXm, w.iKeyType,
        keys->c_str(), net->c_str(), ssid->c_str(), maskXm, s->c_str());
}

// Serial port setting. The same port name is both the Name value and the object key; the caller
// sets the first and third Attribute entries, and the other members are fixed.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART(const char* in_sSession, int in_iRs485,
                                                        int in_iAttribute1, int in_iAttribute2,
                                                        char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    if (!s) {
        return Fail(out_sBuf, in_iBufSize);
    }
    const char* port = in_iRs485 != 0 ? "Uart.RS485.[0]" : "Uart.RS232.[0]";
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"Name\" : \"%s\", \"SessionID\" : \"%s\", \"%s\" : { \"Attribute\" : [ %d, \"None\", %d, 1 ], "
        "\"DeviceNo\" : 1, \"NumberInMatrixs\" : 0, \"PortNo\" : 2, \"ProtocolName\" : \"Transparent\" } }",
        port, s->c_str(), port, in_iAttribute1, in_iAttribute2);
}

// Sets any configuration object by name. in_sObjectText is inserted as it stands, so it must
// already be a valid JSON value; the escaped name is both the Name value and the object key.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_OBJECT(const char* in_sSession, const char* in_sName,
                                                          const char* in_sObjectText, char* out_sBuf,
                                                          int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto n = Esc(in_sName);
    if (!s || !n || in_sObjectText == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"SessionID\" : \"%s\", \"Name\" : \"%s\", \"%s\" : %s }",
                 s->c_str(), n->c_str(), n->c_str(), in_sObjectText);
}

// Configuration read for the LAN dialogue: same members as the session read, with SessionID first.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET_LAN(const char* in_sSession, const char* in_sName,
                                                       char* out_sBuf, int in_iBufSize) {
    auto s = Esc(in_sSession);
    auto n = Esc(in_sName);
    if (!s || !n) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(out_sBuf, in_iBufSize, "{ \"SessionID\" : \"%s\", \"Name\" : \"%s\" }", s->c_str(),
                 n->c_str());
}

// LAN address change: no session id. The record's texts are escaped and sent as they are stored,
// so the addresses go out in whatever form the record holds.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_LAN_MODIFY_NETADDR_REQ(
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* in_pAddr, char* out_sBuf, int in_iBufSize) {
    if (in_pAddr == nullptr) {
        return Fail(out_sBuf, in_iBufSize);
    }
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA& a = *in_pAddr;
    // Each field is bounded by its array size, because the record's texts need not be terminated.
    auto id = Esc(a.sDeviceID, sizeof a.sDeviceID);
    auto gate = Esc(a.sGateWay, sizeof a.sGateWay);
    auto host = Esc(a.sHostIP, sizeof a.sHostIP);
    auto name = Esc(a.sHostName, sizeof a.sHostName);
    auto mac = Esc(a.sMAC, sizeof a.sMAC);
    auto mode = Esc(a.sMonMode, sizeof a.sMonMode);
    auto mask = Esc(a.sSubmask, sizeof a.sSubmask);
    auto plan = Esc(a.sTransferPlan, sizeof a.sTransferPlan);
    if (!id || !gate || !host || !name || !mac || !mode || !mask || !plan) {
        return Fail(out_sBuf, in_iBufSize);
    }
    return Print(
        out_sBuf, in_iBufSize,
        "{ \"DeviceID\" : \"%s\", \"GateWay\" : \"%s\", \"HostIP\" : \"%s\", \"HostName\" : \"%s\", "
        "\"HttpPort\" : %d, \"MAC\" : \"%s\", \"MaxBps\" : %d, \"MonMode\" : \"%s\", \"SSLPort\" : %d, "
        "\"Submask\" : \"%s\", \"TCPMaxConn\" : %d, \"TCPPort\" : %d, \"TransferPlan\" : \"%s\", "
        "\"UDPPort\" : %d, \"UseHSDownLoad\" : %s }",
        id->c_str(), gate->c_str(), host->c_str(), name->c_str(), a.iHttpPort, mac->c_str(), a.iMaxBps,
        mode->c_str(), a.iSSLPort, mask->c_str(), a.iTCPMaxConn, a.iTCPPort, plan->c_str(), a.iUDPPort,
        TrueFalse(a.bUseHSDownLoad));
}

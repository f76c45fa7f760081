/*
 * Turns parsed device configuration into fixed-layout binary answers for get orders, and turns
 * binary set records back into the device's JSON text. For a get, NewAnswer allocates a zeroed
 * answer of a fixed size, builds the response head from the order and sets the data length; each
 * Answer function then writes its fields at hard-coded message offsets. The Fill functions write
 * the same kind of layout into the order buffer in place. For a set, SetLength and SetOrderFits
 * check the order length. Rewrite then picks a ModifyJsonMsg function by function ID; each one
 * reads the record through RecordReader, patches the JSON text, drops "Ret" and copies the text
 * with its terminating zero into the caller's output buffer.
 */
#include "TBX_PVM_DP_HZXM_CfgRecord.h"

#include "TBX_JSON_Reader.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Message offset where a record body starts. An answer's data length is counted from here, and the
// record offsets in the namespaces below are message offsets minus this value.
constexpr int kRec = TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET;

// Fields of a new answer at their message offsets.
void PutS32(std::vector<unsigned char>* io_pBuf, int in_iOffset, int32_t in_iValue) {
    // There is no bounds check, so the caller must have sized the answer through NewAnswer so that
    // offset + 4 lies inside it. A negative value keeps its bit pattern through the unsigned cast.
    tbxbo::Put32(io_pBuf->data() + in_iOffset, static_cast<uint32_t>(in_iValue));
}
void PutText(std::vector<unsigned char>* io_pBuf, int in_iOffset, const char* in_sText, int in_iSize) {
    // in_iSize is the field's width in the message layout, for example 16 for an address or 128
    // for a mail text.
    tbxbo::PutText(io_pBuf->data() + in_iOffset, in_sText, in_iSize);
}

// A fixed text field of a record the parser filled (it may fill one to its last byte):
// at most in_ulFieldSize characters of it.
std::string FieldText(const char* in_sField, size_t in_ulFieldSize) {
    // strnlen stops at the field size, so a 16-byte field filled to its last byte gives all 16
    // characters and never reads past the array.
    return std::string(in_sField, strnlen(in_sField, in_ulFieldSize));
}
// The argument must be a real array, because sizeof of a pointer would give the pointer's size.
// The temporary string lives until the end of the full expression, so its c_str() stays valid for
// the call it is passed to.
#define FIELD(f) FieldText((f), sizeof(f)).c_str()

// A time-section entry of a record: enabled, then two times of day of 4 bytes each.
void PutTimeSection(std::vector<unsigned char>* io_pBuf, int in_iOffset,
                    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION& in_tEntry) {
    // An entry is 12 bytes: a 4-byte enable, start hour, minute and second at 4 to 6, and end at 8
    // to 10. Bytes 7 and 11 are not written and keep what the buffer held, which is zero in a new
    // answer.
    unsigned char* p = io_pBuf->data() + in_iOffset;
    // Any non-zero enable in the struct goes out as 1.
    tbxbo::Put32(p, in_tEntry.iEnable != 0 ? 1 : 0);
    p[4] = in_tEntry.tStartTime.byHour;
    p[5] = in_tEntry.tStartTime.byMinute;
    p[6] = in_tEntry.tStartTime.bySecond;
    p[8] = in_tEntry.tEndTime.byHour;
    p[9] = in_tEntry.tEndTime.byMinute;
    p[10] = in_tEntry.tEndTime.bySecond;
}

void PutTimeTable(
    std::vector<unsigned char>* io_pBuf, int in_iOffset,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION (*in_pTable)[TBX_D_PVM_DP_HZXM_TIMESECTION_NUM]) {
    // Entries are laid out day by day, with each day's entries next to each other. Entry (d, e)
    // sits at (d * TIMESECTION_NUM + e) * 12 from the table start, the same formula RewriteHandler
    // uses to read it back.
    for (int d = 0; d < TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS; ++d) {
        for (int e = 0; e < TBX_D_PVM_DP_HZXM_TIMESECTION_NUM; ++e) {
            PutTimeSection(io_pBuf, in_iOffset + (d * TBX_D_PVM_DP_HZXM_TIMESECTION_NUM + e) * 12,
                           in_pTable[d][e]);
        }
    }
}

// The event handler block of a motion or alarm-input answer (see HandlerLayout), from either
// set the device sent.
template <class Set>
void PutHandler(std::vector<unsigned char>* io_pBuf, int in_iOffset, const Set& in_tSet) {
    // Six 4-byte values occupy 0 to 20, and the time table follows at 24. Set may be any struct
    // with these members; here that is the motion-detect struct and the local-alarm struct.
    PutS32(io_pBuf, in_iOffset, in_tSet.bSnapEnable);
    PutS32(io_pBuf, in_iOffset + 4, in_tSet.bRecordEnable);
    PutS32(io_pBuf, in_iOffset + 8, in_tSet.iRecordLatch);
    PutS32(io_pBuf, in_iOffset + 12, in_tSet.bAlarmOutEnable);
    PutS32(io_pBuf, in_iOffset + 16, in_tSet.iAlarmOutLatch);
    PutS32(io_pBuf, in_iOffset + 20, in_tSet.bBeepEnable);
    PutTimeTable(io_pBuf, in_iOffset + 24, in_tSet.stTimeSection);
}

// An attribute takes 88 bytes: back color 32, encode blend at 32, front color 32 at 36, preview
// blend at 68, and four relative positions at 72 to 84. The widget answer steps covers by 88, and
// the widget rewrite reads the blend at +32 and the positions at +72, so all three must change
// together.
void PutWidgetAttr(std::vector<unsigned char>* io_pBuf, int in_iOffset,
                   const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR& in_tAttr) {
    PutText(io_pBuf, in_iOffset, FIELD(in_tAttr.sBackColor), 32);
    PutS32(io_pBuf, in_iOffset + 32, in_tAttr.bEncodeBlend);
    PutText(io_pBuf, in_iOffset + 36, FIELD(in_tAttr.sFrontColor), 32);
    PutS32(io_pBuf, in_iOffset + 68, in_tAttr.bPreviewBlend);
    for (int i = 0; i < 4; ++i) {
        PutS32(io_pBuf, in_iOffset + 72 + 4 * i, in_tAttr.iRelativePos[i]);
    }
}

// Reading a set record: a cursor at a record offset (counted from offset 36 of the order).
class RecordReader {
  public:
    // A null pointer or a negative length becomes length 0. Every read past offset 0 then falls
    // back to 0 or an empty string instead of touching memory.
    RecordReader(const unsigned char* in_pRecord, int in_iLen)
        : m_pRecord(in_pRecord), m_iLen(in_pRecord == nullptr || in_iLen < 0 ? 0 : in_iLen) {}
    // True when the record holds bytes up to in_iEnd, exclusive. Has(0) is true even for an empty
    // record.
    bool Has(int in_iEnd) const { return in_iEnd >= 0 && in_iEnd <= m_iLen; }
    // Negative or out-of-range offsets read as 0, so a short record makes a member look off or
    // zero rather than failing. Each rewrite therefore checks the full record length with Has
    // first.
    int32_t S32(int in_iAt) const {
        return in_iAt >= 0 && Has(in_iAt + 4) ? tbxbo::Get32s(m_pRecord + in_iAt) : 0;
    }
    uint32_t U32(int in_iAt) const { return static_cast<uint32_t>(S32(in_iAt)); }
    // Unlike FieldText, this takes at most in_iSize - 1 characters: a 128-byte field filled to the
    // end gives 127 characters. A field that does not fit in the record gives an empty string.
    std::string Text(int in_iAt, int in_iSize) const {
        if (in_iAt < 0 || in_iSize <= 0 || !Has(in_iAt + in_iSize)) {
            return std::string();
        }
        const char* p = reinterpret_cast<const char*>(m_pRecord + in_iAt);
        return std::string(p, strnlen(p, static_cast<size_t>(in_iSize - 1)));
    }
    // Follows the same rule as S32: a byte outside the record reads as 0.
    uint8_t U8(int in_iAt) const { return in_iAt >= 0 && Has(in_iAt + 1) ? m_pRecord[in_iAt] : 0; }

  private:
    const unsigned char* m_pRecord;
    int m_iLen;
};

// Record offsets (message offset - 36) of the sets that are rewritten.
// Both alarm sets carry the event handler block (HandlerLayout) and its five change flags.
namespace motion {
// Each offset is the answer's message offset minus 36. For example, kLevel 36 is the level the
// motion answer writes at 72, kHandler 168 is the block at 204, and kMail 696 is the mail flag at
// 732.
constexpr int kEnable = 4, kFlags = 8, kLevel = 36, kRegion = 40, kHandler = 168, kMail = 696;
// Change flags, in the record's order.
constexpr int kFlagLevel = 0, kFlagRegion = 1, kFlagHandler = 2;
} // namespace motion
namespace probe {
// The sensor flag and the five handler flags cover 8 to 28 and end at kSensor, 32. The handler
// block at 36 matches message offset 72 in the probe answer.
constexpr int kEnable = 4, kFlags = 8, kSensor = 32, kHandler = 36;
constexpr int kFlagSensor = 0, kFlagHandler = 1;
} // namespace probe
namespace email {
// The 128-byte texts run back to back; anonymity and port sit after the first three texts. After
// the title (648 + 128 = 776) there is a 24-byte gap, where the answer writes its schedule entries
// from message offset 812; this rewrite does not read them. UseSSL and Enable come after the gap.
constexpr int kServer = 0, kUser = 128, kPassword = 256, kAnonymity = 384, kPort = 388, kReceiver = 392,
              kSendAddr = 520, kTitle = 648, kUseSsl = 800, kEnable = 804;
} // namespace email

// One rewrite with the path functions: the document, the top-level name and the failure
// line naming the member.
class PathRewrite {
  public:
    // If the document cannot be created or has no top-level "Name", the object is marked failed.
    // Every later member write is then skipped and Finish returns 0, so callers can issue all
    // writes without checking each one.
    PathRewrite(const char* in_sFunc, const char* in_sJson) : m_sFunc(in_sFunc) {
        m_pDoc = in_sJson != nullptr ? TBX_F_JSON_READER_CreateJsonReader(in_sJson) : nullptr;
        char name[64] = {};
        if (m_pDoc == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_JSON_READER_CreateJsonReader fail.", m_sFunc);
            m_bOk = false;
            return;
        }
        if (TBX_F_JSON_READER_GetValueString(m_pDoc, "/Name", sizeof name, name) != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s Name fail.", m_sFunc);
            m_bOk = false;
            return;
        }
        // Each path is the quoted top-level name followed by the member path: a Name of X turns
        // "/Enable" into /"X"/Enable.
        m_sPrefix = std::string("/\"") + name + "\"";
    }
    // The destructor destroys the reader. Copying is deleted so that two objects can never destroy
    // the same document.
    ~PathRewrite() {
        if (m_pDoc != nullptr) {
            TBX_F_JSON_READER_DestroyJsonReader(m_pDoc);
        }
    }
    PathRewrite(const PathRewrite&) = delete;
    PathRewrite& operator=(const PathRewrite&) = delete;

    bool Ok() const { return m_bOk; }
    // The value is normalized, so any non-zero record value sets the node to true.
    void Bool(const char* in_sMember, const std::string& in_sPart, int32_t in_iValue) {
        Apply(in_sMember, in_sPart, [&](const char* path) {
            return TBX_F_JSON_READER_ModifyNodeBoolean(m_pDoc, path, in_iValue != 0 ? 1 : 0);
        });
    }
    void Int(const char* in_sMember, const std::string& in_sPart, int32_t in_iValue) {
        Apply(in_sMember, in_sPart,
              [&](const char* path) { return TBX_F_JSON_READER_ModifyNodeInt(m_pDoc, path, in_iValue); });
    }
    void Text(const char* in_sMember, const std::string& in_sPart, const std::string& in_sValue) {
        Apply(in_sMember, in_sPart, [&](const char* path) {
            return TBX_F_JSON_READER_ModifyNodeString(m_pDoc, path, in_sValue.c_str());
        });
    }
    // Deletes the top-level "Ret" and puts the text with its zero into the output buffer.
    int Finish(unsigned char** io_ppOut, int* io_piCap, int* io_piLen) {
        // A failed construction or any failed member write makes the whole rewrite return 0, and
        // no partial text is produced.
        if (!m_bOk) {
            return 0;
        }
        // The delete's result is ignored, so a text without "Ret" still goes out.
        TBX_F_JSON_READER_DeleteNode(m_pDoc, "/Ret"); // absent in some texts
        const char* text = TBX_F_JSON_READER_OutputJsonDoc(m_pDoc);
        if (text == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_JSON_READER_OutputJsonDoc fail.", m_sFunc);
            return 0;
        }
        // The +1 copies the terminating zero as well, so the output buffer holds a C string.
        const size_t len = strlen(text) + 1;
        if (len > INT32_MAX) {
            return 0;
        }
        return TBX_F_MEM_MG_SetDataToBuf(io_ppOut, io_piCap, io_piLen, text, static_cast<int>(len));
    }

  private:
    // Once one write fails, later writes are skipped, so only the first failing member is logged.
    // Writes made before it stay in the document, but Finish then returns 0 without output.
    template <class F> void Apply(const char* in_sMember, const std::string& in_sPart, F in_fWrite) {
        if (!m_bOk) {
            return;
        }
        const std::string path = m_sPrefix + in_sPart;
        if (in_fWrite(path.c_str()) != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s %s fail.", m_sFunc, in_sMember);
            m_bOk = false;
        }
    }

    const char* m_sFunc;
    _TBX_S_JSON_DOCUMENT_DATA* m_pDoc = nullptr;
    std::string m_sPrefix;
    bool m_bOk = true;
};

// snprintf truncates anything longer than 63 characters instead of overflowing. The paths built
// here are far shorter than that.
std::string Printf(const char* in_sFormat, int in_iA) {
    char text[64];
    snprintf(text, sizeof text, in_sFormat, in_iA);
    return text;
}
std::string Printf(const char* in_sFormat, int in_iA, int in_iB) {
    char text[64];
    snprintf(text, sizeof text, in_sFormat, in_iA, in_iB);
    return text;
}

// "1 08:00:00-17:30:00" from a 12-byte entry of a record.
std::string TimeSectionText(const RecordReader& in_tRec, int in_iAt) {
    // The enable shows as 1 for any non-zero value, and %2.2d pads each byte to two digits, so 7
    // becomes 07. Bytes 7 and 11 of the entry are skipped, as they are in PutTimeSection.
    char text[64];
    snprintf(text, sizeof text, "%d %2.2d:%2.2d:%2.2d-%2.2d:%2.2d:%2.2d", in_tRec.S32(in_iAt) != 0 ? 1 : 0,
             in_tRec.U8(in_iAt + 4), in_tRec.U8(in_iAt + 5), in_tRec.U8(in_iAt + 6), in_tRec.U8(in_iAt + 8),
             in_tRec.U8(in_iAt + 9), in_tRec.U8(in_iAt + 10));
    return text;
}

// The event handler block the motion and alarm-input sets share: at its offset snap, record,
// record latch, alarm out, alarm out latch and beep (4 bytes each), then the time table; its
// change flags, 4 bytes apart, are snap, record, alarm out, beep and time sections. Each
// member is written when its flag is set.
struct HandlerLayout {
    bool withSnap; // the motion rewrite writes its snap member before the mail member
    int flags;     // record offset of the snap flag
    int values;    // record offset of the snap value
};

void RewriteHandler(PathRewrite& io_tDoc, const RecordReader& in_tRec, const HandlerLayout& in_tLayout) {
    // flag(i) reads the i-th of the five handler flags and value(i) the i-th 4-byte handler value.
    // The indices differ because record and alarm out each carry a value and a latch: flag 1
    // covers values 1 and 2, flag 2 covers 3 and 4, and flag 3 covers 5. For motion, value 1 is at
    // record offset 172 and its latch at 176.
    const auto flag = [&](int i) { return in_tRec.S32(in_tLayout.flags + 4 * i) != 0; };
    const auto value = [&](int i) { return in_tRec.S32(in_tLayout.values + 4 * i); };
    // For the probe the flags start at 12 and the values at 36, so the snap flag is read at 12 and
    // the snap value at 36.
    if (in_tLayout.withSnap && flag(0)) {
        io_tDoc.Bool("SnapEnable", "/EventHandler/SnapEnable", value(0));
    }
    if (flag(1)) {
        io_tDoc.Bool("RecordEnable", "/EventHandler/RecordEnable", value(1));
        io_tDoc.Int("RecordLatch", "/EventHandler/RecordLatch", value(2));
    }
    if (flag(2)) {
        io_tDoc.Bool("AlarmOutEnable", "/EventHandler/AlarmOutEnable", value(3));
        io_tDoc.Int("AlarmOutLatch", "/EventHandler/AlarmOutLatch", value(4));
    }
    if (flag(3)) {
        io_tDoc.Bool("BeepEnable", "/EventHandler/BeepEnable", value(5));
    }
    if (flag(4)) {
        // Entry (d, e) is read at values + 24 + (d * TIMESECTION_NUM + e) * 12. For motion, entry
        // (0, 1) is at 168 + 24 + 12 = 204 of the record and is written as text to
        // TimeSection[0][1].
        for (int d = 0; d < TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS; ++d) {
            for (int e = 0; e < TBX_D_PVM_DP_HZXM_TIMESECTION_NUM; ++e) {
                const int at = in_tLayout.values + 24 + (d * TBX_D_PVM_DP_HZXM_TIMESECTION_NUM + e) * 12;
                io_tDoc.Text("TimeSection", Printf("/EventHandler/TimeSection[%d][%d]", d, e),
                             TimeSectionText(in_tRec, at));
            }
        }
    }
}

// Names of the encoder codes.
const char* const kCompression[] = {"H.264", "MPEG4", "MJPG"}; // 10, 11, 12
// Resolution codes start at 1 in table order, so "720P" is 2 and "UXGA" is 13. FillCodec maps text
// to index + 1, and the codec rewrite maps a code back to code - 1.
const char* const kResolution[] = {"1080P", "720P", "D1",   "HD1",   "BCIF",  "CIF", "QCIF",
                                   "VGA",   "QVGA", "SVCD", "QQVGA", "SXVGA", "UXGA"}; // 1 to 13
const char* const kBitRateControl[] = {"CBR", "VBR", "MBR"};                           // 1, 2, 3

// Matches exactly and case-sensitively on at most in_ulMax characters of the field. It returns
// in_iFirst plus the table index: "MJPG" with a first code of 10 gives 12. It returns -1 when
// nothing matches, which includes an empty field.
template <size_t N>
int CodeOf(const char* const (&in_aNames)[N], int in_iFirst, const char* in_sText, size_t in_ulMax) {
    const std::string text = FieldText(in_sText, in_ulMax);
    for (size_t i = 0; i < N; ++i) {
        if (text == in_aNames[i]) {
            return in_iFirst + static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Answers of a get

int TBX_F_PVM_DP_HZXM_CFG_NewAnswer(const unsigned char* in_pOrder, int in_iOrderLen, int in_iResult,
                                    int in_iSize, std::vector<unsigned char>* out_pAnswer) {
    // Rejects a null order or output, an order shorter than the bytes copied into the answer, and
    // a size smaller than kRec, which would make the data length negative.
    if (in_pOrder == nullptr || out_pAnswer == nullptr ||
        in_iOrderLen < TBX_D_PVM_DP_HZXM_CFG_ANSWER_COPY_LEN || in_iSize < kRec) {
        return 0;
    }
    // The answer is zero-filled, so every field an Answer function leaves unwritten goes out as 0.
    out_pAnswer->assign(static_cast<size_t>(in_iSize), 0);
    // The builder must report exactly in_iSize bytes; any other count fails. out_pAnswer is then
    // left sized but possibly half-built, so callers must ignore it when 0 is returned.
    if (TBX_F_PVM_ORDER_BuildNewResponse(in_pOrder, in_iOrderLen, TBX_D_PVM_DP_HZXM_CFG_ANSWER_COPY_LEN,
                                         in_iResult, in_iSize, out_pAnswer->data(), in_iSize) != in_iSize) {
        return 0;
    }
    // The data length is the number of bytes after the record start, in_iSize - kRec.
    PutS32(out_pAnswer, TBX_D_PVM_DP_HZXM_CFG_DATALEN_OFFSET, in_iSize - kRec);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_DhcpOf(const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                 const char* in_sInterface) {
    if (in_pDhcp == nullptr || in_sInterface == nullptr) {
        return 0;
    }
    // The first entry whose interface name equals the text decides the result. No match, or a null
    // input, counts as DHCP off.
    for (const auto& entry : in_pDhcp->stNetDhcp) {
        if (FieldText(entry.sInterface, sizeof entry.sInterface) == in_sInterface) {
            return entry.bEnable != 0 ? 1 : 0;
        }
    }
    return 0;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerNetCommon(const unsigned char* in_pOrder, int in_iOrderLen,
                                          const _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* in_pNet,
                                          const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                          std::vector<unsigned char>* out_pAnswer) {
    if (in_pNet == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_NETWORK_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    // Only eth0's DHCP state is reported here; the wifi answer reports eth2's.
    PutS32(out_pAnswer, 100, TBX_F_PVM_DP_HZXM_CFG_DhcpOf(in_pDhcp, "eth0"));
    PutText(out_pAnswer, 104, FIELD(in_pNet->sHostIP), 16);
    PutText(out_pAnswer, 120, FIELD(in_pNet->sSubmask), 16);
    PutText(out_pAnswer, 136, FIELD(in_pNet->sGateWay), 16);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerWifi(const unsigned char* in_pOrder, int in_iOrderLen,
                                     const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI* in_pWifi,
                                     const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                     std::vector<unsigned char>* out_pAnswer) {
    if (in_pWifi == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_WIFI_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    // This layout matches what ReadWifiSet reads back: enable at 100, SSID at 104, keys at 136,
    // the set-parameters flag at 256, DHCP at 260, and addresses at 264, 280 and 296.
    PutS32(out_pAnswer, 100, in_pWifi->bEnable);
    PutText(out_pAnswer, 104, FIELD(in_pWifi->sSSID), 32);
    PutText(out_pAnswer, 136, FIELD(in_pWifi->sKeys), 32);
    // These are fixed values, not taken from the wifi struct, as is the 1 at 256; offsets 180 and
    // 252 stay zero.
    PutS32(out_pAnswer, 168, 1);
    PutS32(out_pAnswer, 172, 1);
    PutS32(out_pAnswer, 176, 1);
    PutText(out_pAnswer, 184, FIELD(in_pWifi->sAuth), 32);
    PutText(out_pAnswer, 216, FIELD(in_pWifi->sEncrypType), 32);
    PutS32(out_pAnswer, 248, in_pWifi->iChannel);
    PutS32(out_pAnswer, 256, 1);
    PutS32(out_pAnswer, 260, TBX_F_PVM_DP_HZXM_CFG_DhcpOf(in_pDhcp, "eth2"));
    PutText(out_pAnswer, 264, FIELD(in_pWifi->sHostIP), 16);
    PutText(out_pAnswer, 280, FIELD(in_pWifi->sSubmask), 16);
    PutText(out_pAnswer, 296, FIELD(in_pWifi->sGateWay), 16);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerWifiAp(const unsigned char* in_pOrder, int in_iOrderLen,
                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP* in_pAp,
                                       std::vector<unsigned char>* out_pAnswer) {
    if (in_pAp == nullptr) {
        return 0;
    }
    // The count is clamped to the range 0 to MAX_WIFI_AP. A count of -3 gives 0 entries, and the
    // answer is then the head alone.
    int n = in_pAp->iWifiApNum < 0 ? 0 : in_pAp->iWifiApNum;
    n = n > TBX_D_PVM_DP_HZXM_MAX_WIFI_AP ? TBX_D_PVM_DP_HZXM_MAX_WIFI_AP : n;
    // The answer size grows with the count, head + entry size * n, so only the clamped entries are
    // allocated.
    if (!TBX_F_PVM_DP_HZXM_CFG_NewAnswer(
            in_pOrder, in_iOrderLen, 0,
            TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_HEAD + TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_ENTRY * n, out_pAnswer)) {
        return 0;
    }
    PutS32(out_pAnswer, kRec, n);
    for (int i = 0; i < n; ++i) {
        const auto& ap = in_pAp->stWifiAp[i];
        // Each entry holds SSID, auth and encryption texts of 32 bytes, the channel at 96, and a
        // fixed 100 at 100 whatever the access point reports.
        const int at = TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_HEAD + TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_ENTRY * i;
        PutText(out_pAnswer, at, FIELD(ap.sSSID), 32);
        PutText(out_pAnswer, at + 32, FIELD(ap.sAuth), 32);
        PutText(out_pAnswer, at + 64, FIELD(ap.sEncrypType), 32);
        PutS32(out_pAnswer, at + 96, ap.iChannel);
        PutS32(out_pAnswer, at + 100, 100);
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerMotion(const unsigned char* in_pOrder, int in_iOrderLen,
                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT* in_pMotion,
                                       std::vector<unsigned char>* out_pAnswer) {
    if (in_pMotion == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_MOTION_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    const auto& m = *in_pMotion;
    PutS32(out_pAnswer, 36, m.iChannel);
    PutS32(out_pAnswer, 40, m.bEnable);
    // The seven 1s fill the change flags at 44 to 68. These are the slots the set record uses for
    // level, region and the five handler flags (record offsets 8 to 32), so the answer marks every
    // member.
    for (int i = 0; i < 7; ++i) {
        PutS32(out_pAnswer, 44 + 4 * i, 1);
    }
    PutS32(out_pAnswer, 72, m.iLevel);
    // Region rows start at 76, which is record offset 40 in the set, and the handler block follows
    // at 204.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_REGION_ROWS; ++i) {
        PutS32(out_pAnswer, 76 + 4 * i, static_cast<int32_t>(m.dwRegion[i]));
    }
    PutHandler(out_pAnswer, 204, m);
    PutS32(out_pAnswer, 732, m.bMailEnable);
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_REGION_ROWS; ++i) {
        // Region names are 32 bytes each, starting at 736.
        PutText(out_pAnswer, 736 + 32 * i, FIELD(m.sRegion[i]), 32);
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(const unsigned char* in_pOrder, int in_iOrderLen,
                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM* in_pProbe,
                                      std::vector<unsigned char>* out_pAnswer) {
    if (in_pProbe == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_PROBE_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    const auto& p = *in_pProbe;
    PutS32(out_pAnswer, 36, p.iChannel);
    PutS32(out_pAnswer, 40, p.bEnable);
    // Six 1s fill the change flags at 44 to 64, record offsets 8 to 28: the sensor flag and the
    // five handler flags.
    for (int i = 0; i < 6; ++i) {
        PutS32(out_pAnswer, 44 + 4 * i, 1);
    }
    // The sensor type is sent raw; the probe rewrite maps it back with 0 as "NC" and anything else
    // as "NO".
    PutS32(out_pAnswer, 68, p.iSensorType);
    PutHandler(out_pAnswer, 72, p);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerEmail(const unsigned char* in_pOrder, int in_iOrderLen,
                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL* in_pEmail,
                                      std::vector<unsigned char>* out_pAnswer) {
    if (in_pEmail == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    const auto& e = *in_pEmail;
    // Record offsets are these offsets minus 36, and they are the ones the email rewrite reads,
    // for example the server at 0 and the port at 388.
    PutText(out_pAnswer, 36, FIELD(e.sServerName), 128);
    PutText(out_pAnswer, 164, FIELD(e.sUserName), 128);
    PutText(out_pAnswer, 292, FIELD(e.sPassword), 128);
    PutS32(out_pAnswer, 420, e.bAnonymity);
    PutS32(out_pAnswer, 424, e.iPort);
    PutText(out_pAnswer, 428, FIELD(e.sRecievers), 128);
    PutText(out_pAnswer, 556, FIELD(e.sSendAddr), 128);
    PutText(out_pAnswer, 684, FIELD(e.sTitle), 128);
    // Schedule entries are 12 bytes each from 812 and must end by 836, where UseSSL sits.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_EMAIL_SCHEDULE_NUM; ++i) {
        PutTimeSection(out_pAnswer, 812 + 12 * i, e.stSchedule[i]);
    }
    PutS32(out_pAnswer, 836, e.bUseSSL);
    PutS32(out_pAnswer, 840, e.bEnable);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerEncodeCapability(
    const unsigned char* in_pOrder, int in_iOrderLen,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP* in_pAbility, std::vector<unsigned char>* out_pAnswer) {
    if (in_pAbility == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_ENCODE_CAP_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    const int n = 2; // the device always reports two streams
    PutS32(out_pAnswer, 36, n);
    for (int i = 0; i < n; ++i) {
        const auto& c = in_pAbility->stEncodeInfo[i];
        // Each stream entry is 104 bytes: compression mask 32, enable 4, audio 4, resolution mask
        // 32 and stream type 32.
        const int at = 40 + 104 * i;
        PutText(out_pAnswer, at, FIELD(c.sCompressionMask), 32);
        PutS32(out_pAnswer, at + 32, c.bEnable);
        PutS32(out_pAnswer, at + 36, c.bHaveAudio);
        PutText(out_pAnswer, at + 40, FIELD(c.sResolutionMask), 32);
        PutText(out_pAnswer, at + 72, FIELD(c.sStreamType), 32);
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerTime(const unsigned char* in_pOrder, int in_iOrderLen,
                                     const _TBX_S_TD_DATE_TIME* in_pTime,
                                     std::vector<unsigned char>* out_pAnswer) {
    // A null time still produces an answer, carrying result 220 and a zeroed body; a time that is
    // present gets result 0.
    if (!TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, in_pTime != nullptr ? 0 : 220,
                                         TBX_D_PVM_DP_HZXM_CFG_TIME_SIZE, out_pAnswer)) {
        return 0;
    }
    if (in_pTime != nullptr) {
        // The date and time fill DATE_TIME_SIZE bytes from the record start.
        TBX_F_PVM_OB_WriteDateTime(in_pTime, out_pAnswer->data() + kRec, TBX_D_PVM_DATE_TIME_SIZE);
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(const unsigned char* in_pOrder, int in_iOrderLen, int in_iDevType,
                                        int in_iChannelNum, std::vector<unsigned char>* out_pAnswer) {
    if (!TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_DEV_INFO_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    // Codes 1 to 3 map to three-letter names, and each fits the 4-byte field with its terminator.
    // Any other code gives "NON".
    const char* type = in_iDevType == 1 ? "DVR" : in_iDevType == 2 ? "DVS" : in_iDevType == 3 ? "IPC" : "NON";
    PutText(out_pAnswer, 36, type, 4);
    PutS32(out_pAnswer, 212, in_iChannelNum);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerSystemInfo(const unsigned char* in_pOrder, int in_iOrderLen,
                                           const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO* in_pInfo,
                                           std::vector<unsigned char>* out_pAnswer) {
    if (in_pInfo == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_SYSTEM_INFO_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    const auto& s = *in_pInfo;
    // Offset 44 is not written and stays 0.
    PutS32(out_pAnswer, 36, s.iAlarmInChannel);
    PutS32(out_pAnswer, 40, s.iAlarmOutChannel);
    PutText(out_pAnswer, 48, FIELD(s.sBuildTime), 32);
    PutS32(out_pAnswer, 80, s.iCombineSwitch);
    PutText(out_pAnswer, 84, FIELD(s.sDeviceRunTime), 16);
    PutS32(out_pAnswer, 100, s.iExtraChannel);
    PutText(out_pAnswer, 104, FIELD(s.sHardWare), 32);
    PutText(out_pAnswer, 136, FIELD(s.sSerialNo), 32);
    PutText(out_pAnswer, 168, FIELD(s.sSoftWareVersion), 64);
    PutS32(out_pAnswer, 232, s.iTalkInChannel);
    PutS32(out_pAnswer, 236, s.iTalkOutChannel);
    PutS32(out_pAnswer, 240, s.iVideoInChannel);
    PutS32(out_pAnswer, 244, s.iVideoOutChannel);
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerCameraParam(const unsigned char* in_pOrder, int in_iOrderLen,
                                            const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM* in_pParam,
                                            std::vector<unsigned char>* out_pAnswer) {
    if (in_pParam == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_CAMERA_PARAM_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    PutS32(out_pAnswer, 36, in_pParam->iChannel);
    // Flip and mirror at 40 and 44 are record offsets 4 and 8, which the camera rewrite reads
    // back. The casts keep the bit pattern.
    PutS32(out_pAnswer, 40, static_cast<int32_t>(in_pParam->dwPictureFlip));
    PutS32(out_pAnswer, 44, static_cast<int32_t>(in_pParam->dwPictureMirror));
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(const unsigned char* in_pOrder, int in_iOrderLen,
                                        const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO* in_pStorage,
                                        std::vector<unsigned char>* out_pAnswer) {
    if (in_pStorage == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_STORAGE_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    // The partition count is clamped to the range 0 to MAX_STORAGE_PART. The answer size is fixed,
    // so 40 + 12 * MAX_STORAGE_PART must fit inside it.
    int n = in_pStorage->iPartNum < 0 ? 0 : in_pStorage->iPartNum;
    n = n > TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART ? TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART : n;
    PutS32(out_pAnswer, 36, n);
    for (int i = 0; i < n; ++i) {
        const auto& part = in_pStorage->stPartition[i];
        PutS32(out_pAnswer, 40 + 12 * i, part.iLogicSerialNo);
        // Space above INT32_MAX keeps its bits but reads as negative when taken as signed.
        PutS32(out_pAnswer, 44 + 12 * i, static_cast<int32_t>(part.dwTotalSpace));
        PutS32(out_pAnswer, 48 + 12 * i, static_cast<int32_t>(part.dwRemainSpace));
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_AnswerVideoWidget(const unsigned char* in_pOrder, int in_iOrderLen,
                                            const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET* in_pWidget,
                                            std::vector<unsigned char>* out_pAnswer) {
    if (in_pWidget == nullptr ||
        !TBX_F_PVM_DP_HZXM_CFG_NewAnswer(in_pOrder, in_iOrderLen, 0, TBX_D_PVM_DP_HZXM_CFG_WIDGET_SIZE,
                                         out_pAnswer)) {
        return 0;
    }
    // The channel count is clamped like the other lists, and the fixed answer size must hold that
    // many channel blocks.
    int n = in_pWidget->iChNum < 0 ? 0 : in_pWidget->iChNum;
    n = n > TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH ? TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH : n;
    PutS32(out_pAnswer, 36, n);
    for (int ch = 0; ch < n; ++ch) {
        const auto& c = in_pWidget->stChannel[ch];
        // Each channel block holds the name (128), serial number (128), title attribute at 256,
        // 88-byte covers from 344, cover count at 1048, and time attribute at 1052, which ends at
        // 1140. Covers fit before 1048 only up to (1048 - 344) / 88 = 8.
        const int at = TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD + TBX_D_PVM_DP_HZXM_CFG_WIDGET_CH_SIZE * ch;
        PutText(out_pAnswer, at, FIELD(c.sChannelTitleName), 128);
        PutText(out_pAnswer, at + 128, FIELD(c.sChannelTitleSerialNo), 128);
        PutWidgetAttr(out_pAnswer, at + 256, c.stChannelTitleAttribute);
        for (int i = 0; i < TBX_D_PVM_DP_HZXM_WIDGET_COVERS; ++i) {
            PutWidgetAttr(out_pAnswer, at + 344 + 88 * i, c.stCovers[i]);
        }
        PutS32(out_pAnswer, at + 1048, c.iCoversNum);
        PutWidgetAttr(out_pAnswer, at + 1052, c.stTimeTitleAttribute);
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_CFG_FillCodec(unsigned char* io_pOrder, int in_iOrderLen,
                                    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE* in_pEncode) {
    // Fills the order in place. It returns -1 for bad arguments or a wrong length, a result code
    // for a bad channel or unknown text, and 0 on success.
    if (io_pOrder == nullptr || in_pEncode == nullptr || in_iOrderLen != TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE) {
        return -1;
    }
    // The channel at 36 must be below both the device's channel count and the size of the channel
    // array.
    const int32_t ch = tbxbo::Get32s(io_pOrder + 36);
    if (ch < 0 || ch >= in_pEncode->iChNum || ch >= TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC iChNo error.");
        return TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_CHANNEL;
    }
    // The main format goes first and the extra format second. Each is a 52-byte block from 44:
    // main at 44 and extra at 96. The nine 4-byte fields fill 0 to 32, and bytes 36 to 51 of each
    // block keep what the order held.
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO* formats[2] = {
        &in_pEncode->stChannel[ch].stMainFormat, &in_pEncode->stChannel[ch].stExtraFormat};
    for (int f = 0; f < 2; ++f) {
        const auto& e = *formats[f];
        unsigned char* p = io_pOrder + 44 + 52 * f;
        tbxbo::Put32(p, static_cast<uint32_t>(e.bVideoEnable));
        tbxbo::Put32(p + 4, static_cast<uint32_t>(e.bAudioEnable));
        const int compression = CodeOf(kCompression, 10, e.sCompression, sizeof e.sCompression);
        // On text that is not in the table the function returns at once. Fields already written,
        // which may be the whole main format, stay in the order.
        if (compression < 0) {
            TBX_F_LOG_SR_WriteLogF(2,
                                   "TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC sCompression error[%s,%d]",
                                   FIELD(e.sCompression), ch);
            return TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_COMPRESSION;
        }
        tbxbo::Put32(p + 8, static_cast<uint32_t>(compression));
        const int resolution = CodeOf(kResolution, 1, e.sResolution, sizeof e.sResolution);
        if (resolution < 0) {
            TBX_F_LOG_SR_WriteLogF(2,
                                   "TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC sResolution error[%s,%d]",
                                   FIELD(e.sResolution), ch);
            return TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_RESOLUTION;
        }
        tbxbo::Put32(p + 12, static_cast<uint32_t>(resolution));
        const int control = CodeOf(kBitRateControl, 1, e.sBitRateControl, sizeof e.sBitRateControl);
        if (control < 0) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC sBitRateControl error[%s,%d]",
                FIELD(e.sBitRateControl), ch);
            return TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_BITRATE_CONTROL;
        }
        tbxbo::Put32(p + 16, static_cast<uint32_t>(control));
        // Bitrate, frame rate, GOP and quality are copied bit for bit, without range checks.
        tbxbo::Put32(p + 20, static_cast<uint32_t>(e.iBitRate));
        tbxbo::Put32(p + 24, static_cast<uint32_t>(e.iFPS));
        tbxbo::Put32(p + 28, static_cast<uint32_t>(e.iGOP));
        tbxbo::Put32(p + 32, static_cast<uint32_t>(e.iQuality));
    }
    return 0;
}

int TBX_F_PVM_DP_HZXM_CFG_FillChannelTitles(
    unsigned char* io_pOrder, int in_iOrderLen,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP* in_pTitles) {
    if (io_pOrder == nullptr || in_pTitles == nullptr || in_iOrderLen != TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE) {
        return 0;
    }
    // The channel at 36 only has to be a valid title index. All n titles are then written, 64
    // bytes each from 40, not only that channel's title.
    const int32_t ch = tbxbo::Get32s(io_pOrder + 36);
    int n = in_pTitles->iTitleNum < 0 ? 0 : in_pTitles->iTitleNum;
    n = n > TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE ? TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE : n;
    if (ch < 0 || ch >= TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE || ch >= n) {
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        tbxbo::PutText(io_pOrder + 40 + 64 * i, FIELD(in_pTitles->sTitle[i]), 64);
    }
    // The data length is a fixed constant, whatever n is.
    tbxbo::Put32(io_pOrder + TBX_D_PVM_DP_HZXM_CFG_DATALEN_OFFSET, TBX_D_PVM_DP_HZXM_CFG_CH_NAME_DATA_LEN);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Records of a set

int TBX_F_PVM_DP_HZXM_CFG_ReadWifiSet(const unsigned char* in_pOrder, int in_iOrderLen,
                                      _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET* out_pSet) {
    // The order must be at least the size of a wifi answer, since the set carries the same layout.
    if (in_pOrder == nullptr || out_pSet == nullptr || in_iOrderLen < TBX_D_PVM_DP_HZXM_CFG_WIFI_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pOrder, static_cast<size_t>(in_iOrderLen));
    // Fields are gathered in a zeroed local and copied out only after r.Ok(), so out_pSet stays
    // untouched on failure.
    _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET s{};
    r.Skip(100);
    s.bEnable = r.I32();
    r.Text(s.sSSID, sizeof s.sSSID);
    r.Text(s.sKeys, sizeof s.sKeys);
    // The skip moves from 168 to 256. It lands there only when the SSID and keys fields together
    // span 64 bytes (104 + 64 = 168), matching the answer's SSID at 104 and keys at 136.
    r.Skip(256 - 168);
    s.bIfSetNetParam = r.I32();
    s.bDhcpOn = r.I32();
    r.Text(s.sHostIP, sizeof s.sHostIP);
    r.Text(s.sSubmask, sizeof s.sSubmask);
    r.Text(s.sGateWay, sizeof s.sGateWay);
    if (!r.Ok()) {
        return 0;
    }
    *out_pSet = s;
    return 1;
}

// These sets must arrive with exactly this many bytes; every other function ID gets -1.
int TBX_F_PVM_DP_HZXM_CFG_SetLength(int in_iFuncId) {
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
        return TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
        return TBX_D_PVM_DP_HZXM_CFG_MOTION_SIZE;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
        return TBX_D_PVM_DP_HZXM_CFG_PROBE_SIZE;
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
        return TBX_D_PVM_DP_HZXM_CFG_CAMERA_PARAM_SIZE;
    default:
        return -1;
    }
}

bool TBX_F_PVM_DP_HZXM_CFG_SetOrderFits(int in_iFuncId, const unsigned char* in_pOrder, int in_iOrderLen) {
    if (in_pOrder == nullptr) {
        return false;
    }
    // Exact-length sets fail on any other length, even a longer one. The sets below only need a
    // minimum.
    const int exact = TBX_F_PVM_DP_HZXM_CFG_SetLength(in_iFuncId);
    if (exact > 0) {
        return in_iOrderLen == exact;
    }
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI:
        return in_iOrderLen >= TBX_D_PVM_DP_HZXM_CFG_WIFI_SIZE;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
        return in_iOrderLen >= TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE;
    case TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET: {
        if (in_iOrderLen < TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD) {
            return false;
        }
        // The count is at 36 and must be in range, then the order must hold HEAD + n * CH_SIZE
        // bytes; n = 2 needs two full channel blocks. The sum is computed in 64 bits so it cannot
        // wrap.
        const int32_t n = tbxbo::Get32s(in_pOrder + 36);
        return n >= 0 && n <= TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH &&
               static_cast<int64_t>(TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD) +
                       static_cast<int64_t>(n) * TBX_D_PVM_DP_HZXM_CFG_WIDGET_CH_SIZE <=
                   in_iOrderLen;
    }
    // Any other function passes with any length, provided the order is not null.
    default:
        return true;
    }
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_MOTION_DETECT(const unsigned char* in_pRecord, int in_iRecordLen,
                                                     const char* in_sJson, unsigned char** io_ppOut,
                                                     int* io_piCap, int* io_piLen) {
    using namespace motion;
    const RecordReader rec(in_pRecord, in_iRecordLen);
    // The whole record must be present: the set size minus the lead before the record.
    if (!rec.Has(TBX_D_PVM_DP_HZXM_CFG_MOTION_SIZE - kRec)) {
        return 0;
    }
    // The document is built even for a null text; every write is then skipped and Finish returns
    // 0.
    PathRewrite doc("TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_MOTION_DETECT", in_sJson);
    const auto flag = [&](int i) { return rec.S32(kFlags + 4 * i) != 0; };
    // Enable has no change flag and is always written.
    doc.Bool("Enable", "/Enable", rec.S32(kEnable));
    if (flag(kFlagLevel)) {
        doc.Int("Level", "/Level", rec.S32(kLevel));
    }
    if (flag(kFlagRegion)) {
        for (int i = 0; i < TBX_D_PVM_DP_HZXM_REGION_ROWS; ++i) {
            char text[16];
            // The value is written as 8 uppercase hex digits, so 255 becomes "0x000000FF". Each
            // row goes to its own /Region[i] path.
            snprintf(text, sizeof text, "0x%8.8X", rec.U32(kRegion + 4 * i));
            doc.Text("Region", Printf("/Region[%d]", i), text);
        }
    }
    if (flag(kFlagHandler)) { // the handler block starts with snap
        doc.Bool("SnapEnable", "/EventHandler/SnapEnable", rec.S32(kHandler));
    }
    // MailEnable has no change flag gating it and is always written.
    doc.Bool("MailEnable", "/EventHandler/MailEnable", rec.S32(kMail));
    // Snap was handled above, so withSnap is false. The flags start at kFlags + 8, which makes
    // handler flag 1 (record) record flag 3; the values start at 168.
    RewriteHandler(doc, rec, HandlerLayout{false, kFlags + 4 * kFlagHandler, kHandler});
    return doc.Finish(io_ppOut, io_piCap, io_piLen);
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_PROBE(const unsigned char* in_pRecord, int in_iRecordLen,
                                             const char* in_sJson, unsigned char** io_ppOut, int* io_piCap,
                                             int* io_piLen) {
    using namespace probe;
    const RecordReader rec(in_pRecord, in_iRecordLen);
    if (!rec.Has(TBX_D_PVM_DP_HZXM_CFG_PROBE_SIZE - kRec)) {
        return 0;
    }
    PathRewrite doc("TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_PROBE", in_sJson);
    // Enable is always written.
    doc.Bool("Enable", "/Enable", rec.S32(kEnable));
    if (rec.S32(kFlags + 4 * kFlagSensor) != 0) {
        // 0 becomes "NC" and any other value becomes "NO".
        doc.Text("SensorType", "/SensorType", rec.S32(kSensor) == 0 ? "NC" : "NO");
    }
    // The handler flags start at record flag 1 (offset 12) and the values at 36. Snap is written
    // inside RewriteHandler, since withSnap is true.
    RewriteHandler(doc, rec, HandlerLayout{true, kFlags + 4 * kFlagHandler, kHandler});
    return doc.Finish(io_ppOut, io_piCap, io_piLen);
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_CAMERA_PARAM(const unsigned char* in_pRecord, int in_iRecordLen,
                                                    const char* in_sJson, unsigned char** io_ppOut,
                                                    int* io_piCap, int* io_piLen) {
    const RecordReader rec(in_pRecord, in_iRecordLen);
    if (!rec.Has(TBX_D_PVM_DP_HZXM_CFG_CAMERA_PARAM_SIZE - kRec)) {
        return 0;
    }
    PathRewrite doc("TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_CAMERA_PARAM", in_sJson);
    char text[16];
    // The value is written as lowercase hex, so 1 becomes "0x00000001". Flip and mirror have no
    // change flags and are always written; the 16-byte buffer holds the 10 characters and the
    // zero.
    snprintf(text, sizeof text, "0x%8.8x", rec.U32(4));
    doc.Text("PictureFlip", "/PictureFlip", text);
    snprintf(text, sizeof text, "0x%8.8x", rec.U32(8));
    doc.Text("PictureMirror", "/PictureMirror", text);
    return doc.Finish(io_ppOut, io_piCap, io_piLen);
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_EMAIL(const unsigned char* in_pRecord, int in_iRecordLen,
                                                 const char* in_sJson, unsigned char** io_ppOut,
                                                 int* io_piCap, int* io_piLen) {
    using namespace email;
    const RecordReader rec(in_pRecord, in_iRecordLen);
    if (!rec.Has(TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE - kRec)) {
        return 0;
    }
    PathRewrite doc("TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_EMAIL", in_sJson);
    // Enable is always written. The server settings below are only written when mail is enabled,
    // so turning mail off leaves them as they were in the text.
    doc.Bool("Enable", "/Enable", rec.S32(kEnable));
    if (rec.S32(kEnable) != 0) {
        doc.Bool("Anonymity", "/MailServer/Anonymity", rec.S32(kAnonymity));
        // Each 128-byte field gives at most 127 characters.
        doc.Text("Name", "/MailServer/Name", rec.Text(kServer, 128));
        doc.Int("Port", "/MailServer/Port", rec.S32(kPort));
        doc.Text("UserName", "/MailServer/UserName", rec.Text(kUser, 128));
        doc.Text("Password", "/MailServer/Password", rec.Text(kPassword, 128));
        // Only the first receiver element is replaced.
        doc.Text("Recievers", "/Recievers[0]", rec.Text(kReceiver, 128));
        doc.Text("Title", "/Title", rec.Text(kTitle, 128));
        doc.Text("SendAddr", "/SendAddr", rec.Text(kSendAddr, 128));
        doc.Bool("UseSSL", "/UseSSL", rec.S32(kUseSsl));
    }
    return doc.Finish(io_ppOut, io_piCap, io_piLen);
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_VideoWidget(const unsigned char* in_pRecord, int in_iRecordLen,
                                                       const char* in_sJson, unsigned char** io_ppOut,
                                                       int* io_piCap, int* io_piLen) {
    const RecordReader rec(in_pRecord, in_iRecordLen);
    // The count is at record offset 0, which is message offset 36. A short record reads 0 here and
    // then fails Has(4).
    const int32_t n = rec.S32(0);
    // Full channel blocks must be present for all n channels, measured from the record start.
    if (!rec.Has(4) || n < 0 || n > TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH ||
        !rec.Has(TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD - kRec + n * TBX_D_PVM_DP_HZXM_CFG_WIDGET_CH_SIZE)) {
        return 0;
    }
    PathRewrite doc("TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_VideoWidget", in_sJson);
    for (int ch = 0; ch < n; ++ch) {
        const int at = TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD - kRec + TBX_D_PVM_DP_HZXM_CFG_WIDGET_CH_SIZE * ch;
        // The quoted name is followed directly by [ch], so the top-level member is addressed as an
        // array of channels.
        doc.Text("ChannelTitle Name", Printf("[%d]/ChannelTitle/Name", ch), rec.Text(at, 128));
        // The encode blend sits at +32 of each attribute, following the PutWidgetAttr layout: the
        // title attribute at 256 and the time attribute at 1052.
        doc.Bool("ChannelTitleAttribute EncodeBlend", Printf("[%d]/ChannelTitleAttribute/EncodeBlend", ch),
                 rec.S32(at + 256 + 32));
        doc.Bool("TimeTitleAttribute EncodeBlend", Printf("[%d]/TimeTitleAttribute/EncodeBlend", ch),
                 rec.S32(at + 1052 + 32));
        for (int c = 0; c < TBX_D_PVM_DP_HZXM_WIDGET_COVERS; ++c) {
            const int cover = at + 344 + 88 * c;
            const int32_t blend = rec.S32(cover + 32);
            doc.Bool("Covers EncodeBlend", Printf("[%d]/Covers[%d]/EncodeBlend", ch, c), blend);
            // Positions are written only for covers whose blend is non-zero; a disabled cover
            // keeps its old positions.
            if (blend != 0) {
                for (int i = 0; i < 4; ++i) {
                    char part[64];
                    snprintf(part, sizeof part, "[%d]/Covers[%d]/RelativePos[%d]", ch, c, i);
                    doc.Int("Covers RelativePos", part, rec.S32(cover + 72 + 4 * i));
                }
            }
        }
    }
    return doc.Finish(io_ppOut, io_piCap, io_piLen);
}

int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_SimplifyEncode(const unsigned char* in_pRecord, int in_iRecordLen,
                                                      const char* in_sJson, unsigned char** io_ppOut,
                                                      int* io_piCap, int* io_piLen) {
    const char* func = "TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_SimplifyEncode";
    const RecordReader rec(in_pRecord, in_iRecordLen);
    // The text is needed for strlen below, so a null text fails here instead of inside the parser.
    if (in_sJson == nullptr || !rec.Has(TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE - kRec)) {
        return 0;
    }
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        Json::Value root;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* end = in_sJson + strlen(in_sJson);
        // The text must parse and its root must be an object.
        if (!reader->parse(in_sJson, end, &root, &errors) || !root.isObject()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s parse fail.", func);
            return 0;
        }
        const int32_t ch = rec.S32(0);
        // Indexing a non-const root inserts a null member when the key is missing, and a null
        // fails the array check below.
        const Json::Value& array = root["Simplify.Encode"];
        if (!array.isArray() || ch < 0 || static_cast<Json::ArrayIndex>(ch) >= array.size() ||
            !array[static_cast<Json::ArrayIndex>(ch)].isObject()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s channel fail.", func);
            return 0;
        }
        char name[64];
        snprintf(name, sizeof name, "Simplify.Encode.[%d]", ch);
        // The element is copied, and the edits go to this copy, which is stored under a new key
        // below.
        Json::Value element = array[static_cast<Json::ArrayIndex>(ch)];
        const char* const formats[2] = {"MainFormat", "ExtraFormat"};
        for (int f = 0; f < 2; ++f) {
            // Record offset 8 is the main format and 60 the extra format, matching message offsets
            // 44 and 96 where FillCodec writes.
            const int at = 8 + 52 * f; // the format's record offset
            Json::Value& format = element[formats[f]];
            // A null format or Video becomes an object once a member is assigned. Any other
            // non-object fails the whole rewrite.
            if (!format.isObject() && !format.isNull()) {
                TBX_F_LOG_SR_WriteLogF(2, "%s %s fail.", func, formats[f]);
                return 0;
            }
            Json::Value& video = format["Video"];
            if (!video.isObject() && !video.isNull()) {
                TBX_F_LOG_SR_WriteLogF(2, "%s Video fail.", func);
                return 0;
            }
            // The offsets follow FillCodec's block layout. Bitrate, GOP, compression and video
            // enable are not written back.
            video["Quality"] = rec.S32(at + 32);
            const int32_t control = rec.S32(at + 16);
            // Codes outside 1 to 3 leave the text's existing BitrateControl as it was; resolution
            // codes outside 1 to 13 do the same.
            if (control >= 1 && control <= 3) {
                video["BitrateControl"] = kBitRateControl[control - 1];
            }
            video["FPS"] = rec.S32(at + 24);
            format["AudioEnable"] = rec.S32(at + 4) != 0;
            const int32_t resolution = rec.S32(at + 12);
            if (resolution >= 1 && resolution <= 13) {
                video["Resolution"] = kResolution[resolution - 1];
            }
        }
        // For channel 1 the edited element is stored as "Simplify.Encode.[1]" and Name is set to
        // the same string. Removing the array and "Ret" leaves one channel element in the output.
        root[name] = element;
        root["Name"] = name;
        root.removeMember("Simplify.Encode");
        root.removeMember("Ret");
        Json::StreamWriterBuilder writer;
        // The output is indented with tabs.
        writer["indentation"] = "\t";
        const std::string text = Json::writeString(writer, root);
        // Empty output counts as failure. The +1 copies the terminating zero.
        if (text.empty() || text.size() + 1 > static_cast<size_t>(INT32_MAX)) {
            return 0;
        }
        return TBX_F_MEM_MG_SetDataToBuf(io_ppOut, io_piCap, io_piLen, text.c_str(),
                                         static_cast<int>(text.size() + 1));
    } catch (const std::exception&) {
        // jsoncpp may throw on a type mismatch or a memory failure. Any std::exception ends the
        // rewrite with 0 and one log line.
        TBX_F_LOG_SR_WriteLogF(2, "%s fail.", func);
        return 0;
    }
}

int TBX_F_PVM_DP_HZXM_CFG_Rewrite(int in_iFuncId, const unsigned char* in_pRecord, int in_iRecordLen,
                                  const char* in_sJson, unsigned char** io_ppOut, int* io_piCap,
                                  int* io_piLen) {
    // Six function IDs have a rewrite: the codec set goes through jsoncpp, and the others through
    // PathRewrite. Any other ID, the wifi set among them, returns 0 with no log.
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_MOTION_DETECT(in_pRecord, in_iRecordLen, in_sJson, io_ppOut,
                                                                io_piCap, io_piLen);
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_PROBE(in_pRecord, in_iRecordLen, in_sJson, io_ppOut,
                                                        io_piCap, io_piLen);
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_CAMERA_PARAM(in_pRecord, in_iRecordLen, in_sJson, io_ppOut,
                                                               io_piCap, io_piLen);
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_EMAIL(in_pRecord, in_iRecordLen, in_sJson, io_ppOut,
                                                            io_piCap, io_piLen);
    case TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_VideoWidget(in_pRecord, in_iRecordLen, in_sJson,
                                                                  io_ppOut, io_piCap, io_piLen);
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
        return TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_SimplifyEncode(in_pRecord, in_iRecordLen, in_sJson,
                                                                 io_ppOut, io_piCap, io_piLen);
    default:
        return 0;
    }
}

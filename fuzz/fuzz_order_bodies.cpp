// The order-body readers on untrusted bytes, every body the cameras and the modules exchange
// (playback, configuration, upgrade, users, serial data and the rest): a body the reader
// takes writes back to no more bytes than it came in, reads back to the same bytes, is
// known as well formed by the per-code check, and answered in place changes only the
// bytes a module may fill. Search replies hand out only entries that were received whole,
// and reply data lies inside the reply.
//
// Input: byte 0 picks the order code, byte 1 the entry index of a search reply, the rest
// is the body.
#include "TBX_PVM_OrderBody.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A failed check aborts, which the fuzzer reports as a crash with this input.
void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Runs the round trip for one body type: read, compare with the per-code check, write, re-read,
// write again, then answer in place.
template <class T> void Body(int in_iCode, const unsigned char* in_pBody, int in_iLen) {
    T s;
    // The 0xA5 fill, and the different 0x3C fill of the re-read below, make any field a reader
    // leaves unset show up as differing bytes when the two writes are compared.
    memset(&s, 0xA5, sizeof s);
    const int ok = TBX_F_PVM_OB_Read(in_pBody, in_iLen, &s);
    // The per-code check must accept and refuse exactly the bodies the typed reader accepts and
    // refuses.
    Check(TBX_F_PVM_OB_CheckBody(in_iCode, in_pBody, in_iLen) == ok);
    if (ok != 1) {
        return;
    }
    const int n = TBX_F_PVM_OB_GetSize(&s);
    // A body that was read writes back to at least 1 byte and never more than it came in with.
    Check(n > 0 && n <= in_iLen);
    std::vector<unsigned char> a(static_cast<size_t>(n));
    Check(TBX_F_PVM_OB_Write(&s, a.data(), n) == n);
    // One byte short: refused, nothing written.
    std::vector<unsigned char> shortBuf(static_cast<size_t>(n) - 1, 0x5C);
    // With one byte too little, the write must return 0 and leave every 0x5C byte as it was.
    Check(TBX_F_PVM_OB_Write(&s, shortBuf.data(), n - 1) == 0);
    for (unsigned char c : shortBuf) {
        Check(c == 0x5C);
    }
    T again;
    memset(&again, 0x3C, sizeof again);
    Check(TBX_F_PVM_OB_Read(a.data(), n, &again) == 1);
    std::vector<unsigned char> b(static_cast<size_t>(n));
    Check(TBX_F_PVM_OB_Write(&again, b.data(), n) == n);
    Check(a == b);
    // Answered in place: only the bytes a module may fill change.
    std::vector<unsigned char> answered(in_pBody, in_pBody + in_iLen);
    // The reply fields are written into a copy of the original input. Every byte that changes must
    // be one that IsReplyByte allows for this code.
    Check(TBX_F_PVM_OB_WriteReplyFields(&again, answered.data(), in_iLen) == 1);
    for (int i = 0; i < in_iLen; ++i) {
        if (answered[static_cast<size_t>(i)] != in_pBody[i]) {
            Check(TBX_F_PVM_OB_IsReplyByte(in_iCode, i) == 1);
        }
    }
}

// Pairs an order code with the Body instance for its struct. Several codes share one struct, for
// example disconnect, stop play and reboot.
struct Entry {
    int code;
    void (*fn)(int, const unsigned char*, int);
};

// data[0] taken modulo the row count picks a row, so inserting or reordering rows changes which
// code each existing input reaches.
const Entry kEntries[] = {
    {ORDER_CAMERA_CONNECT, Body<_TBX_S_PVM_OB_CAMERA_CONNECT>},
    {ORDER_CAMERA_DISCONNECT, Body<_TBX_S_PVM_OB_CAMERA_ID>},
    {ORDER_CAMERA_SWITCH_TRANS_MODE, Body<_TBX_S_PVM_OB_SWITCH_TRANS_MODE>},
    {ORDER_CAMERA_QUERY_CONN_MODE, Body<_TBX_S_PVM_OB_QUERY_CONN_MODE>},
    {ORDER_OPEN_REALPLAY, Body<_TBX_S_PVM_OB_OPEN_REALPLAY>},
    {ORDER_PTZ, Body<_TBX_S_PVM_OB_PTZ>},
    {ORDER_SWITCH_CHANNEL, Body<_TBX_S_PVM_OB_SWITCH_CHANNEL>},
    {ORDER_QUERY_CUR_CHSTREAMNO, Body<_TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO>},
    {ORDER_GET_VIDEO_QUALITY_CAP, Body<_TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP>},
    {ORDER_GET_VIDEO_QUALITY_LEVEL, Body<_TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL>},
    {ORDER_SET_VIDEO_QUALITY_LEVEL, Body<_TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL>},
    {ORDER_QUERY_RECFILE, Body<_TBX_S_PVM_OB_QUERY_RECFILE>},
    {ORDER_NSP_QUERY_FILE, Body<_TBX_S_PVM_OB_NSP_QUERY_FILE>},
    {ORDER_NSP_QUERY_FILE_RANGE, Body<_TBX_S_PVM_OB_NSP_QUERY_FILE>},
    {ORDER_START_PLAY_RECFILE, Body<_TBX_S_PVM_OB_START_PLAY_RECFILE>},
    {ORDER_STOP_PLAY_RECFILE, Body<_TBX_S_PVM_OB_CAMERA_ID>},
    {ORDER_CTRL_PLAY_RECFILE, Body<_TBX_S_PVM_OB_CTRL_PLAY_RECFILE>},
    {ORDER_PLAYBACK_BY_TIMESECT, Body<_TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT>},
    {ORDER_START_TALK, Body<_TBX_S_PVM_OB_START_TALK>},
    {ORDER_CTRL_MEDIA_STREAM, Body<_TBX_S_PVM_OB_CTRL_MEDIA_STREAM>},
    {ORDER_ONLY_I_FRAME, Body<_TBX_S_PVM_OB_ONLY_I_FRAME>},
    {ORDER_REC_DOWNLOAD_START, Body<_TBX_S_PVM_OB_REC_DOWNLOAD_START>},
    {ORDER_REC_DOWNLOAD_STOP, Body<_TBX_S_PVM_OB_REC_DOWNLOAD_STOP>},
    {ORDER_GET_CONFIG, Body<_TBX_S_PVM_OB_GET_CONFIG>},
    {ORDER_SET_CONFIG, Body<_TBX_S_PVM_OB_SET_CONFIG>},
    {ORDER_GET_DEF_CONFIG, Body<_TBX_S_PVM_OB_GET_DEF_CONFIG>},
    {ORDER_IEC_IMP_CONFIG, Body<_TBX_S_PVM_OB_IEC_IMP_CONFIG>},
    {ORDER_IEC_EXP_CONFIG, Body<_TBX_S_PVM_OB_IEC_EXP_CONFIG>},
    {ORDER_MODIFY_DEV_PWD, Body<_TBX_S_PVM_OB_MODIFY_DEV_PWD>},
    {ORDER_COM_OPEN, Body<_TBX_S_PVM_OB_COM_OPEN>},
    {ORDER_COM_CLOSE, Body<_TBX_S_PVM_OB_COM_CLOSE>},
    {ORDER_COM_SEND_DATA, Body<_TBX_S_PVM_OB_COM_SEND_DATA>},
    {ORDER_UNS_ADD_USER, Body<_TBX_S_PVM_OB_UNS_ADD_USER>},
    {ORDER_UNS_DEL_USER, Body<_TBX_S_PVM_OB_UNS_DEL_USER>},
    {ORDER_UNS_GET_USER_POP, Body<_TBX_S_PVM_OB_UNS_GET_USER_POP>},
    {ORDER_UNS_SET_USER_POP, Body<_TBX_S_PVM_OB_UNS_SET_USER_POP>},
    {ORDER_CUSTOM, Body<_TBX_S_PVM_OB_CUSTOM>},
    {ORDER_RMY_QUERY_ABILITY, Body<_TBX_S_PVM_OB_RMY_QUERY_ABILITY>},
    {ORDER_RMY_REBOOT, Body<_TBX_S_PVM_OB_CAMERA_ID>},
    {ORDER_DUP_QUERY_DEV_VER_INFO, Body<_TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO>},
    {ORDER_DUP_REQU_UPGRADE, Body<_TBX_S_PVM_OB_DUP_REQU_UPGRADE>},
    {ORDER_DUP_QUERY_PROGRESS, Body<_TBX_S_PVM_OB_DUP_QUERY_PROGRESS>},
    {ORDER_DUP_UPGRADE_DATA, Body<_TBX_S_PVM_OB_DUP_UPGRADE_DATA>},
    {ORDER_MEDIA_DATA, Body<_TBX_S_PVM_OB_MEDIA_DATA>},
    {ORDER_RAW_DATA, Body<_TBX_S_PVM_OB_RAW_DATA>},
    {ORDER_Dev_PublicIpAddr, Body<_TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR>},
    {ORDER_TIMER_SNAPSHOT, Body<_TBX_S_PVM_OB_TIMER_SNAPSHOT>},
    {ORDER_ALARM_DATA, Body<_TBX_S_PVM_OB_ALARM_DATA>},
    {ORDER_NOTIFY_DISCONNECT, Body<_TBX_S_PVM_OB_NOTIFY_DISCONNECT>},
    {EVENT_REC_DOWNLOAD_DATA, Body<_TBX_S_PVM_OB_REC_DOWNLOAD_DATA>},
    {EVENT_REC_DOWNLOAD_STATE, Body<_TBX_S_PVM_OB_REC_DOWNLOAD_STATE>},
};

// The entries of a search reply: each handed out was received whole and reads back the same.
void SearchEntries(int in_iCode, const unsigned char* in_pBody, int in_iLen, int in_iIndex) {
    // Entry i starts at the entry offset plus i times the entry size. An entry that was handed out
    // must end inside the body, e.g. index 2 needs offset + 3 × size <= len. It must then write,
    // read and write back to identical bytes and convert to a terminated file name.
    if (in_iCode == ORDER_QUERY_RECFILE) {
        _TBX_S_PVM_REC_FILE_INFO info;
        if (TBX_F_PVM_OB_GetRecFileInfo(in_pBody, in_iLen, in_iIndex, &info) == 1) {
            Check(TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET + (in_iIndex + 1) * TBX_D_PVM_REC_FILE_INFO_SIZE <=
                  in_iLen);
            unsigned char b[TBX_D_PVM_REC_FILE_INFO_SIZE];
            Check(TBX_F_PVM_OB_WriteRecFileInfo(&info, b, sizeof b) == TBX_D_PVM_REC_FILE_INFO_SIZE);
            _TBX_S_PVM_REC_FILE_INFO again;
            Check(TBX_F_PVM_OB_ReadRecFileInfo(b, sizeof b, &again) == TBX_D_PVM_REC_FILE_INFO_SIZE);
            unsigned char c[TBX_D_PVM_REC_FILE_INFO_SIZE];
            Check(TBX_F_PVM_OB_WriteRecFileInfo(&again, c, sizeof c) == TBX_D_PVM_REC_FILE_INFO_SIZE);
            Check(memcmp(b, c, sizeof b) == 0);
            _TBX_S_MPI_MON_REC_FILE file;
            TBX_F_PVM_OB_RecFileInfoToMonRecFile(&info, &file);
            Check(memchr(file.sFileName, 0, sizeof file.sFileName) != nullptr);
        }
        return;
    }
    if (in_iCode != ORDER_NSP_QUERY_FILE && in_iCode != ORDER_NSP_QUERY_FILE_RANGE) {
        return;
    }
    // Head and range entries are held to the same end, computed from the head-info size.
    const int end =
        TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET + (in_iIndex + 1) * TBX_D_MON_FILE_HEAD_INFO_SIZE;
    _TBX_S_MON_FILE_HEAD_INFO head;
    if (TBX_F_PVM_OB_GetFileHeadInfo(in_pBody, in_iLen, in_iIndex, &head) == 1) {
        Check(end <= in_iLen);
        unsigned char b[TBX_D_MON_FILE_HEAD_INFO_SIZE];
        Check(TBX_F_PVM_OB_WriteFileHeadInfo(&head, b, sizeof b) == TBX_D_MON_FILE_HEAD_INFO_SIZE);
        _TBX_S_MON_FILE_HEAD_INFO again;
        Check(TBX_F_PVM_OB_ReadFileHeadInfo(b, sizeof b, &again) == TBX_D_MON_FILE_HEAD_INFO_SIZE);
    }
    _TBX_S_MON_FILE_RANGE_INFO range;
    if (TBX_F_PVM_OB_GetFileRangeInfo(in_pBody, in_iLen, in_iIndex, &range) == 1) {
        Check(end <= in_iLen);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    // The row comes from byte 0 and the search index, 0..7, from byte 1. The body is everything
    // after those two bytes.
    const Entry& e = kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])];
    const int index = data[1] % 8;
    const int len = static_cast<int>(size - 2);
    // An exact-size heap copy, so a read past the body is caught.
    unsigned char* body = static_cast<unsigned char*>(malloc(size - 2 > 0 ? size - 2 : 1));
    memcpy(body, data + 2, size - 2);
    e.fn(e.code, body, len);
    SearchEntries(e.code, body, len, index);
    const unsigned char* reply = nullptr;
    int replyLen = -1;
    // Reply data that is handed out must lie wholly within the body, from its first byte to its
    // end.
    if (TBX_F_PVM_OB_GetReplyData(e.code, body, len, &reply, &replyLen) == 1) {
        Check(reply >= body && replyLen >= 0 && reply + replyLen <= body + len);
    }
    free(body);
    return 0;
}

// What the sources of the NXTP camera's operations share: the table of operations with their
// order and texts (TBX_VPI_NXTP_CameraOpTable.cpp), and the small helpers that write order
// bodies. TBX_VPI_NXTP_CameraOps.cpp holds the common forms and the device operations,
// TBX_VPI_NXTP_CameraRecord.cpp record search, file queries, playback and download.
#pragma once

#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_VPI_NXTP_Camera.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// Texts of one operation (English, Chinese; the Chinese success log in the GBK code page like
// every log line).
struct _TBX_S_VPI_NXTP_OP_TEXTS {
    const char* sNoConnEn;
    const char* sNoConnCn;
    const char* sNoPlayEn;
    const char* sNoPlayCn;
    const char* sNameEn;
    const char* sNameCn;
    const char* sOkEn;
    const char* sOkCn; // GBK
};

namespace tbxnxtpops {

using Texts = _TBX_S_VPI_NXTP_OP_TEXTS;

// How an operation's order goes (TBX_C_VPI_NXTP_Camera::RunOp):
enum class Form {
    kOwn,          // its own steps, with the row's order and texts
    kPlain,        // connected; the order; the failure table; the success log
    kPlainPlaying, // kPlain, and only while a play is started
    kGeneric,      // connected; the order, its call failure and refusal named; the success log
    kReply,        // kGeneric, the reply as long as the body copied back over it and read
};

// One operation: its order, its form and its texts.
struct OpRow {
    int32_t iOrderCode;
    Form eForm;
    Texts t;
};

enum OpIndex {
    kOpPtzControl,
    kOpCtrlMediaStream,
    kOpOnlyIFrame,
    kOpSwitchChannel,
    kOpStartGetAlarmInfo,
    kOpStopGetAlarmInfo,
    kOpModifyDevPwd,
    kOpSetConfig,
    kOpQueryChannelStreamNo,
    kOpDevPublicIpAddr,
    kOpComOpen,
    kOpComClose,
    kOpComSendData,
    kOpAddUser,
    kOpDeleteUser,
    kOpGetUserPop,
    kOpSetUserPop,
    kOpImportConfig,
    kOpDevReboot,
    kOpDevClose,
    kOpQueryDevVerInfo,
    kOpRequestUpgrade,
    kOpQueryUpgradeProgress,
    kOpSendUpgradeFileData,
    kOpStartPlayFile,
    kOpStartPlaybackByTimeSect,
    kOpStartTalk,
    kOpStopTalk,
    kOpRequForceIFrame,
    kOpGetVideoQualityCapList,
    kOpGetCurVideoQualityLevel,
    kOpSetVideoQualityLevel,
    kOpGetConfig,
    kOpGetDefConfig,
    kOpExportConfig,
    kOpQueryAbility,
    kOpCallCustomFunc,
    kOpTimerSnapshot,
    kOpRecFileStartDown,
    kOpRecFileStopDown,
    kOpCount
};

// The operations, indexed by OpIndex.
extern const OpRow kOps[kOpCount];

// Longest user name, password and file name the bodies carry whole.
constexpr size_t kMaxUserText = 31;
constexpr size_t kMaxFileName = 127;

// A body in its byte form, in a buffer of its own size (null when memory runs out).
template <typename T> std::unique_ptr<unsigned char[]> MakeBody(const T& in_tBody, int* out_piLen) {
    *out_piLen = 0;
    const int size = TBX_F_PVM_OB_GetSize(&in_tBody);
    if (size <= 0) {
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (buf == nullptr) {
        return nullptr;
    }
    *out_piLen = TBX_F_PVM_OB_Write(&in_tBody, buf.get(), size);
    if (*out_piLen <= 0) {
        return nullptr;
    }
    return buf;
}

// A fixed-size body on the stack.
template <typename T, size_t N> int WriteFixed(const T& in_tBody, unsigned char (&out_buf)[N]) {
    return TBX_F_PVM_OB_Write(&in_tBody, out_buf, static_cast<int>(N));
}

inline void CopyField(const char* in_sText, char* out_sField, size_t in_iSize) {
    memset(out_sField, 0, in_iSize);
    if (in_sText != nullptr) {
        memcpy(out_sField, in_sText, strnlen(in_sText, in_iSize - 1));
    }
}

inline void ReleaseReply(unsigned char*& io_pReply) {
    TBX_F_NXTP_SYN_ReleaseDataBuf(io_pReply);
    io_pReply = nullptr;
}

} // namespace tbxnxtpops

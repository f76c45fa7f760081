// The NXTP camera's record operations: record search and file queries, playback of recorded
// files and time sections, and downloads.
#include "TBX_VPI_NXTP_CameraOps.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_Random.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace tbxnxtpops;

namespace {

// Vendors whose record search pages.
constexpr uint32_t kPagingVendorA = 2060;
constexpr uint32_t kPagingVendorB = 1009;
// Most caller bytes of a file query.
constexpr int kMaxQueryData = 16;

// Orders two date-times by packing each into one 64-bit key, year highest and second lowest, so a
// single integer compare decides. For example, on the same day 10:05:00 against 9:59:59 gives 1,
// because the hour byte at bit 16 outranks the minute and second below it. The result is -1, 0 or
// 1.
int CompareTime(const _TBX_S_TD_DATE_TIME& a, const _TBX_S_TD_DATE_TIME& b) {
    const uint64_t ka = (static_cast<uint64_t>(a.usYear) << 40) | (static_cast<uint64_t>(a.usMonth) << 32) |
                        (static_cast<uint64_t>(a.byDay) << 24) | (static_cast<uint64_t>(a.byHour) << 16) |
                        (static_cast<uint64_t>(a.byMinute) << 8) | a.bySecond;
    const uint64_t kb = (static_cast<uint64_t>(b.usYear) << 40) | (static_cast<uint64_t>(b.usMonth) << 32) |
                        (static_cast<uint64_t>(b.byDay) << 24) | (static_cast<uint64_t>(b.byHour) << 16) |
                        (static_cast<uint64_t>(b.byMinute) << 8) | b.bySecond;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Record search and file queries

void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                       _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                       uint32_t in_dwFileTypeMask) {
    // Returns a list of _TBX_S_MPI_MON_REC_FILE entries, which the caller frees with
    // FileList_Release, or null. The connection is checked first, so a disconnected camera reports
    // that even when the times are null.
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Query file no connect camera.",
                     "查询文件失败，原因：未连接设备.");
        return nullptr;
    }
    if (in_pStartTime == nullptr || in_pEndTime == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Query file param error.", "查询文件失败，原因：参数错误.");
        return nullptr;
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file create list fail.",
                     "查询文件失败，原因：创建列表失败.");
        return nullptr;
    }
    // Only the two paging vendors ask for more than one page; for any other vendor the first reply
    // is the whole answer. From page to page only the request's start time moves; its last field
    // stays 0.
    const bool paging = m_dwNxtpVendorId == kPagingVendorA || m_dwNxtpVendorId == kPagingVendorB;
    _TBX_S_PVM_OB_QUERY_RECFILE request{connId, *in_pStartTime, *in_pEndTime, in_dwFileTypeMask, 0};
    // Entries already handed out (name and start): a page that overlaps the last one adds
    // nothing twice.
    std::set<std::string> seen;
    for (int page = 0; page < TBX_D_VPI_NXTP_SEARCH_PAGE_MAX; ++page) {
        // The request is written again for each page, so a later page sends the moved start time.
        unsigned char buf[40];
        const int len = WriteFixed(request, buf);
        uint32_t result = 0;
        unsigned char* reply = nullptr;
        int32_t replyLen = 0;
        const int ret = CallOrder(ORDER_QUERY_RECFILE, buf, len, m_iOrderTimeout, &result, &reply, &replyLen);
        // A failed order on the first page frees the list and gives null. On a later page the
        // entries already collected are returned, without the success log.
        if (OrderResult(ret, result, "Query file", "查询文件") != 0) {
            ReleaseReply(reply);
            if (page == 0) {
                TBX_F_TOOLS_LIST_ReleaseList(list);
                return nullptr;
            }
            return list;
        }
        // A reply too short to reach its first entry is handled like a failed order, with the same
        // split between the first page and later ones.
        if (reply == nullptr || replyLen < TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET) {
            ReleaseReply(reply);
            SetLastError(TBX_D_CAMERA_ERR_OTHER, "Query file resp data error.",
                         "查询文件失败，原因：应答数据错误.");
            if (page == 0) {
                TBX_F_TOOLS_LIST_ReleaseList(list);
                return nullptr;
            }
            return list;
        }
        // The count the reply claims, bounded by the entries it carries.
        const int claimed = TBX_F_PVM_MSG_GetS32(reply + 32);
        const int carried =
            (replyLen - TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET) / TBX_D_PVM_REC_FILE_INFO_SIZE;
        // For example, a reply that claims 50 entries but whose length past the entry offset holds
        // only 20 whole ones gives a count of 20. A negative claim gives 0, so the loop never
        // reads past the reply.
        const int count = claimed < 0 ? 0 : (claimed > carried ? carried : claimed);
        _TBX_S_PVM_REC_FILE_INFO info{};
        bool failed = false;
        // info keeps the last entry parsed, whether or not it was a duplicate, and the paging step
        // below takes that entry's end time as the next start.
        for (int i = 0; i < count; ++i) {
            // A parse failure ends this page early without being an error; the entries before it
            // stay in the list.
            if (TBX_F_PVM_OB_GetRecFileInfo(reply, replyLen, i, &info) != 1) {
                break;
            }
            _TBX_S_MPI_MON_REC_FILE file{};
            TBX_F_PVM_OB_RecFileInfoToMonRecFile(&info, &file);
            // The duplicate key is the file name, then a NUL, then the start time in its wire
            // bytes. The NUL keeps a name that is a prefix of another from running into the time
            // bytes, and the same name at two start times stays two entries.
            unsigned char timeKey[TBX_D_PVM_DATE_TIME_SIZE];
            TBX_F_PVM_OB_WriteDateTime(&file.tStartTime, timeKey, sizeof timeKey);
            std::string key(file.sFileName);
            key.push_back('\0');
            key.append(reinterpret_cast<const char*>(timeKey), sizeof timeKey);
            if (!seen.insert(key).second) {
                continue;
            }
            // A failed add stops at once and returns the list filled so far, with the last error
            // set and no success log; the caller still owns the list.
            if (TBX_F_TOOLS_LIST_AddData(list, &file, sizeof file) == 0) {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file add data to list fail.",
                             "查询文件失败，原因：添加数据到列表失败.");
                failed = true;
                break;
            }
        }
        ReleaseReply(reply);
        if (failed) {
            return list;
        }
        // A page whose clamped count is below TBX_D_VPI_NXTP_SEARCH_PAGE_SIZE is taken as the last
        // one. Duplicates dropped by the key set still count here, so they do not end paging.
        if (!paging || count != TBX_D_VPI_NXTP_SEARCH_PAGE_SIZE) {
            break;
        }
        // The next page starts where the last entry of this one ended; a page that does not
        // move the start on would be asked again for ever.
        if (CompareTime(info.tEndTime, request.tStartTime) <= 0) {
            break;
        }
        // For example, a full page whose last parsed entry ends at 10:30:00 makes the next request
        // start at 10:30:00. Entries repeated around that time come back again and are dropped by
        // the key set.
        request.tStartTime = info.tEndTime;
    }
    // Reached when paging stops or after TBX_D_VPI_NXTP_SEARCH_PAGE_MAX pages, whichever comes
    // first. A search cut off by the page cap returns what it has as a success.
    ShowInfo("Query file success!", "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 查询文件成功! */);
    return list;
}

// Shared by QueryFile and QueryFileTimeRange. The order code is sent as given and otherwise only
// chooses which texts are logged. Unlike the record search, any failure after the order frees
// everything and returns null, so a caller never gets part of a result.
void* TBX_C_VPI_NXTP_Camera::QueryFiles(int32_t in_iOrderCode, int in_iParam1, int in_iParam2, int in_iParam3,
                                        int in_iParam4, const unsigned char* in_pData, int in_iDataLen,
                                        _TBX_S_TD_DATE_TIME* in_pStartTime,
                                        _TBX_S_TD_DATE_TIME* in_pEndTime) {
    const bool range = in_iOrderCode == ORDER_NSP_QUERY_FILE_RANGE;
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Query file no connect camera.",
                     "查询文件失败，原因：未连接设备.");
        return nullptr;
    }
    _TBX_S_PVM_OB_NSP_QUERY_FILE request{};
    request.dwCameraConnId = connId;
    request.iQueryParam[0] = in_iParam1;
    request.iQueryParam[1] = in_iParam2;
    request.iQueryParam[2] = in_iParam3;
    request.iQueryParam[3] = in_iParam4;
    // Caller data is copied only when both the pointer and the length are usable, and at most
    // kMaxQueryData bytes. For example, a length of 20 sends 16 bytes; a null pointer, or a length
    // of 0 or less, sends none and a data length of 0.
    int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    dataLen = dataLen > kMaxQueryData ? kMaxQueryData : dataLen;
    if (dataLen > 0) {
        memcpy(request.byCallerData, in_pData, static_cast<size_t>(dataLen));
    }
    request.iCallerDataLen = dataLen;
    // A null start or end time leaves that field zero from the value-initialised request.
    if (in_pStartTime != nullptr) {
        request.tStartTime = *in_pStartTime;
    }
    if (in_pEndTime != nullptr) {
        request.tEndTime = *in_pEndTime;
    }
    // The length WriteFixed returns, not the size of the buffer, is what gets sent.
    unsigned char buf[72];
    const int len = WriteFixed(request, buf);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret = CallOrder(in_iOrderCode, buf, len, m_iOrderTimeout, &result, &reply, &replyLen);
    if (OrderResult(ret, result, range ? "Query file range" : "Query file",
                    range ? "查询文件范围" : "查询文件") != 0) {
        ReleaseReply(reply);
        return nullptr;
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        ReleaseReply(reply);
        if (range) {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file range create list fail.",
                         "查询文件范围失败，原因：创建列表失败.");
        } else {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file create list fail.",
                         "查询文件失败，原因：创建列表失败.");
        }
        return nullptr;
    }
    // Entries the reply claims and carries whole.
    _TBX_S_MON_FILE_HEAD_INFO info{};
    // The loop runs until the parser refuses index i. A null reply, or one without a whole entry,
    // gives an empty list that still counts as success.
    for (int i = 0; reply != nullptr && TBX_F_PVM_OB_GetFileHeadInfo(reply, replyLen, i, &info) == 1; ++i) {
        // A failed add frees the entries already added and returns null.
        if (TBX_F_TOOLS_LIST_AddData(list, &info, sizeof info) == 0) {
            ReleaseReply(reply);
            TBX_F_TOOLS_LIST_ReleaseList(list);
            if (range) {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file range add data to list fail.",
                             "查询文件范围失败，原因：添加数据到列表失败.");
            } else {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file add data to list fail.",
                             "查询文件失败，原因：添加数据到列表失败.");
            }
            return nullptr;
        }
    }
    ReleaseReply(reply);
    if (range) {
        ShowInfo("Query file range success!",
                 "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB7\xB6\xCE\xA7\xB3\xC9\xB9\xA6!" /* 查询文件范围成功! */);
    } else {
        ShowInfo("Query file success!",
                 "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 查询文件成功! */);
    }
    return list;
}

// QueryFileTimeRange below differs only in its order code; both give lists of
// _TBX_S_MON_FILE_HEAD_INFO entries.
void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryFile(int in_iParam1, int in_iParam2, int in_iParam3,
                                                            int in_iParam4, const unsigned char* in_pData,
                                                            int in_iDataLen,
                                                            _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                            _TBX_S_TD_DATE_TIME* in_pEndTime) {
    return QueryFiles(ORDER_NSP_QUERY_FILE, in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_pData,
                      in_iDataLen, in_pStartTime, in_pEndTime);
}

void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryFileTimeRange(
    int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4, const unsigned char* in_pData,
    int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime, _TBX_S_TD_DATE_TIME* in_pEndTime) {
    return QueryFiles(ORDER_NSP_QUERY_FILE_RANGE, in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_pData,
                      in_iDataLen, in_pStartTime, in_pEndTime);
}

// Frees a list from either query or from the record search; the handle must not be used
// afterwards.
void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_Release(void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_MoveFirst(void* in_hList) {
    return TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_GetNextFile(void* in_hList,
                                                                     _TBX_S_MON_FILE_HEAD_INFO* out_pFile) {
    return TBX_F_VPI_NextListEntry(in_hList, out_pFile);
}

// Each call takes one node of a list filled by QueryFiles and copies only its range fields. A null
// handle, a null out or no next node gives 0 and leaves out_pRange unchanged.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(
    void* in_hList, _TBX_S_MON_FILE_RANGE_INFO* out_pRange) {
    if (in_hList == nullptr || out_pRange == nullptr) {
        return 0;
    }
    const auto* entry =
        static_cast<const _TBX_S_MON_FILE_HEAD_INFO*>(TBX_F_TOOLS_LIST_QueryNextNode(in_hList));
    if (entry == nullptr) {
        return 0;
    }
    // The range part of the entry: its bytes 140-175.
    out_pRange->iRecordKind = entry->iRecordKind;
    out_pRange->iFileType = entry->iFileType;
    out_pRange->tStartTime = entry->tStartTime;
    out_pRange->tEndTime = entry->tEndTime;
    out_pRange->dwValue = entry->dwWord172[0];
    return 1;
}

// ---------------------------------------------------------------------------------------
// Playback

int TBX_C_VPI_NXTP_Camera::StartPlayback(int32_t in_iOrderCode, const unsigned char* in_pBody,
                                         int in_iBodyLen, const Texts& in_tTexts, bool in_bTimeMissing,
                                         const char* in_sTimeMissingEn, const char* in_sTimeMissingCn) {
    // The common start of both playback kinds. Admit refuses unless nothing is playing, and its
    // code is returned as is. The missing-time check comes after Admit, so a disconnected or
    // already playing camera reports that rather than the parameter error. in_iBodyLen must be at
    // most 168, the size of the buffer the body is copied into.
    uint32_t connId = 0;
    const int refusal = Admit(PlayNeed::kStopped, TBX_D_CAMERA_ERR_PLAYING, in_tTexts, &connId);
    if (refusal != 0) {
        return refusal;
    }
    if (in_bTimeMissing) {
        // The codes of this refusal are the playback starts' own: result 108, last error 12.
        SetLastError(TBX_D_CAMERA_ERR_PARAM, in_sTimeMissingEn, in_sTimeMissingCn);
        return TBX_D_CAMERA_ERR_PLAYING;
    }
    unsigned char buf[168];
    memcpy(buf, in_pBody, static_cast<size_t>(in_iBodyLen));
    // The connection id goes into the body's first four bytes, over whatever the caller wrote
    // there, so callers build their bodies without it.
    TBX_F_PVM_MSG_SetU32(buf, connId);
    uint32_t result = 0;
    {
        // The frame counter is zeroed before the order goes out, so below only frames that arrived
        // while the order was in flight are counted.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_dwOrderFrames = 0;
    }
    const int ret = CallOrder(in_iOrderCode, buf, in_iBodyLen, m_iOrderTimeout, &result, nullptr, nullptr);
    const int code = OrderResult(ret, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_RECORD;
        m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
        // Frames that came before the answer was taken are the playback's first ones.
        const bool came = m_dwOrderFrames > 0;
        // For example, if frames came during the order, the last media time is the frame time
        // recorded for them and the first-frame flag is 1. If none came, the current clock is used
        // and the flag is 0.
        m_llLastMediaMs = came ? m_llOrderFrameMs : NowMs();
        m_iFirstFrameFlag = came ? 1 : 0;
    }
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

// The checks run in this order: media kind, then file and name length, then StartPlayback's
// connection and play state, then the missing times. A name longer than kMaxFileName characters is
// refused before any order is sent.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile,
                                                              int in_iTimeSectFlag,
                                                              _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                              _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                              int in_iMediaKind) {
    // The row's play-state texts are StartPlayback's refusal while something plays.
    const OpRow& op = kOps[kOpStartPlayFile];
    // The media kind is not sent; only a kind above audio is refused (result 12, last
    // error 107).
    if (in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start Video file playback failed, reason: incoming parameters error.",
                     "开始录像文件回放失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    // A cut name would play another file, or none.
    if (in_pFile == nullptr || strnlen(in_pFile->sFileName, sizeof in_pFile->sFileName) > kMaxFileName) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Video file playback fail, param error.",
                     "开始录像文件回放失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    // Times are needed only when in_iTimeSectFlag is nonzero. If the flag is set and a time is
    // null, the times stay zero and StartPlayback refuses after its own checks.
    const bool timeMissing = in_iTimeSectFlag != 0 && (in_pStartTime == nullptr || in_pEndTime == nullptr);
    _TBX_S_PVM_OB_START_PLAY_RECFILE body{};
    // CopyField zero-fills the body field and copies at most one byte less than its size, so the
    // name sent always ends with a terminator.
    CopyField(in_pFile->sFileName, body.sFileName, sizeof body.sFileName);
    body.dwTimeSectFlag = static_cast<uint32_t>(in_iTimeSectFlag);
    if (in_iTimeSectFlag != 0 && !timeMissing) {
        body.tStartTime = *in_pStartTime;
        body.tEndTime = *in_pEndTime;
    }
    unsigned char buf[168];
    const int len = WriteFixed(body, buf);
    return StartPlayback(op.iOrderCode, buf, len, op.t, timeMissing, "Video file playback fail, param error.",
                         "开始录像文件回放失败，原因：参数错误.");
}

// Whole-file playback: a time-section flag of 0 and no times.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile,
                                                              int in_iMediaKind) {
    return TBX_F_MPI_MON_Camera_StartPlayFile(in_pFile, 0, nullptr, nullptr, in_iMediaKind);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                        _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                        int in_iMediaKind) {
    const OpRow& op = kOps[kOpStartPlaybackByTimeSect];
    if (in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start time sect playback failed, reason: incoming parameters error.",
                     "开始按时间段回放录像失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    // Both times are required; a null one is passed to StartPlayback as missing, so Admit's
    // refusals still come first.
    const bool timeMissing = in_pStartTime == nullptr || in_pEndTime == nullptr;
    _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT body{};
    if (!timeMissing) {
        body.tStartTime = *in_pStartTime;
        body.tEndTime = *in_pEndTime;
    }
    unsigned char buf[32];
    const int len = WriteFixed(body, buf);
    return StartPlayback(op.iOrderCode, buf, len, op.t, timeMissing,
                         "Start time sect playback fail, param error.",
                         "开始按时间段回放录像失败，原因：参数错误.");
}

// ---------------------------------------------------------------------------------------
// Download

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_StartDown(const char* in_sFileName,
                                                                  int in_iTimeSectFlag,
                                                                  _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                  _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                  uint32_t* out_pdwDownId) {
    // Returns 1 with a download slot on success and 0 on any failure, so Admit's own code is not
    // passed on. Any play state is accepted.
    const OpRow& op = kOps[kOpRecFileStartDown];
    uint32_t connId = 0;
    if (Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, op.t, &connId) != 0) {
        return 0;
    }
    // A cut name would fetch another file, or none.
    if ((in_iTimeSectFlag != 0 && (in_pStartTime == nullptr || in_pEndTime == nullptr)) ||
        (in_sFileName != nullptr && strlen(in_sFileName) > kMaxFileName)) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Start download file param error.",
                     "开始下载文件失败，原因：参数错误.");
        return 0;
    }
    _TBX_S_PVM_OB_REC_DOWNLOAD_START body{};
    CopyField(in_sFileName, body.sFileName, sizeof body.sFileName);
    body.dwTimeSectFlag = static_cast<uint32_t>(in_iTimeSectFlag);
    if (in_iTimeSectFlag != 0) {
        body.tStartTime = *in_pStartTime;
        body.tEndTime = *in_pEndTime;
    }
    unsigned char buf[168];
    const int len = WriteFixed(body, buf);
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // Raised before the order goes out. StartDone lowers it on each return after this point,
        // and kept events are dropped only when the count reaches zero, so two starts in flight at
        // once do not lose each other's events.
        ++m_iDownStarting;
    }
    // Whatever way this start ends, events kept for it go once no other start needs them.
    struct StartDone {
        TBX_C_VPI_NXTP_Camera* cam;
        ~StartDone() {
            std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
            if (--cam->m_iDownStarting == 0) {
                cam->m_tEarlyDown.clear();
            }
        }
    } done{this};
    if (PatternOrder(op.iOrderCode, buf, len, false, op.t, &reply, &replyLen) != 0) {
        return 0;
    }
    _TBX_S_PVM_OB_REC_DOWNLOAD_START answer{};
    // The reply is read back as the same body type. A missing or unreadable reply fails the start
    // with only the Chinese text set, and no slot is taken.
    const bool ok = reply != nullptr && TBX_F_PVM_OB_Read(reply, replyLen, &answer) == 1;
    ReleaseReply(reply);
    if (!ok) {
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
        return 0;
    }
    const uint32_t downId = answer.dwDownloadId;
    // The id is handed out before a slot is found, so after a slot failure the caller still
    // receives an id whose download has already been stopped.
    if (out_pdwDownId != nullptr) {
        *out_pdwDownId = downId;
    }
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // Takes the first free slot. If the work data or its frame list cannot be allocated, the
        // search ends at once instead of trying another slot.
        for (int i = 0; i < TBX_D_VPI_NXTP_DOWN_SLOT_NUM && !taken; ++i) {
            if (m_pDownWork[i] != nullptr) {
                continue;
            }
            auto* down = static_cast<_TBX_S_VPI_NXTP_DOWN_WORK_DATA*>(
                calloc(1, sizeof(_TBX_S_VPI_NXTP_DOWN_WORK_DATA)));
            void* frames = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_NXTP_DOWN_LIST_CAPACITY);
            if (down == nullptr || frames == nullptr) {
                free(down);
                TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(frames);
                break;
            }
            down->usSlot = static_cast<uint16_t>(i);
            down->usRandom = static_cast<uint16_t>(TBX_F_SYS_Random32());
            down->dwDownId = downId;
            down->hFrameList = frames;
            // What came for this download before its slot existed, in its order.
            for (const EarlyDownEvent& e : m_tEarlyDown) {
                if (e.dwDownId != downId) {
                    continue;
                }
                // Kind 0 is a frame, added with its head; the download-state kind sets the state;
                // any other kind is taken as the percentage. Later events overwrite earlier
                // values, so the last state and percentage kept win.
                if (e.iKind == 0) {
                    TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(frames, &e.tHead, e.data.data(),
                                                         static_cast<int>(e.data.size()));
                } else if (e.iKind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE) {
                    down->iDownState = e.iValue;
                } else {
                    down->iDownPercent = e.iValue;
                }
            }
            // The slot is published only after the replay and under the same lock, so any code
            // taking m_mtxCamera sees it with its early events already in it.
            m_pDownWork[i] = down;
            taken = true;
        }
    }
    if (!taken) {
        SetLastError(TBX_D_CAMERA_ERR_MEMORY, "Start download file create down fail.",
                     "开始下载文件失败，原因：创建下载工作数据失败.");
        // Nobody could stop a download without a slot: it is stopped at the device now.
        unsigned char stop[8];
        const int stopLen = WriteFixed(_TBX_S_PVM_OB_REC_DOWNLOAD_STOP{connId, downId}, stop);
        uint32_t result = 0;
        // The stop's result is ignored; the start returns 0 either way.
        CallOrder(ORDER_REC_DOWNLOAD_STOP, stop, stopLen, m_iOrderTimeout, &result, nullptr, nullptr);
        return 0;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 1;
}

// The stop is sent with connection id 0 in the body, and success is logged only if the order
// succeeds. The local slot is freed whatever the order's result. Only the first slot with the id
// is removed, and an unknown id frees nothing.
void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_StopDown(uint32_t in_dwDownId) {
    const OpRow& op = kOps[kOpRecFileStopDown];
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_REC_DOWNLOAD_STOP{0, in_dwDownId}, buf);
    if (PatternOrder(op.iOrderCode, buf, len, false, op.t, nullptr, nullptr) == 0) {
        ShowInfo(op.t.sOkEn, op.t.sOkCn);
    }
    _TBX_S_VPI_NXTP_DOWN_WORK_DATA* gone = nullptr;
    {
        // Taken out under the mutex: the bus thread's download callbacks no longer find it.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        for (_TBX_S_VPI_NXTP_DOWN_WORK_DATA*& down : m_pDownWork) {
            if (down != nullptr && down->dwDownId == in_dwDownId) {
                gone = down;
                down = nullptr;
                break;
            }
        }
    }
    if (gone != nullptr) {
        // The frame list and the work data are freed outside the lock, after the slot has already
        // been emptied.
        TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(gone->hFrameList);
        free(gone);
    }
}

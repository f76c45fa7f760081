/*
 * Parses media packets into a frame head and a payload, joins them per connection into whole
 * frames and hands complete frames up in frame order. AddUdpMediaToList finds or creates the frame
 * a packet belongs to in the ordered list and stores the payload. It then runs Deliver, which
 * turns ready head frames into output through CombinedFrameData, and KeyFrameCleanup, which drops
 * frames that block the head. Each frame is charged to nHeldBytes as its packet table plus its
 * payload when it is created or grows, and given back by Erase, so that count must change only
 * through these paths. dwNextFrameNo with iNextValid, and iKeyFrameSeen, are the other state the
 * steps share; FreeList empties the frames but keeps those three.
 */
#include "TBX_NXTP_McUdpMedia.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>
#include <new>

namespace {

typedef _TBX_S_NXTP_UDP_MEDIA_LIST List;
typedef _TBX_S_NXTP_UDP_MEDIA_FRAME_DATA Frame;
typedef std::list<Frame>::iterator FrameIt;

void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

bool IsKey(const Frame& in_tFrame) {
    return in_tFrame.tHead.usMediaKind == 0 && in_tFrame.tHead.usVideoFrameType == TBX_D_MON_FRAME_TYPE_I;
}

// What a frame holds against the connection's cap: its payloads and its packet table.
size_t TableBytes(uint16_t in_usPackNum) {
    // For example, a frame of 3 packets costs 3 * sizeof(Frame::Pack) on top of its payload. This
    // is charged once when the frame is created and given back by Erase.
    return static_cast<size_t>(in_usPackNum) * sizeof(Frame::Pack);
}

// Gives back exactly what the frame was charged (its table and iTotalLen), keeping nHeldBytes
// equal to the sum over the list. It returns the following frame so callers can erase a range in a
// loop.
FrameIt Erase(List* io_pList, FrameIt in_it) {
    io_pList->nHeldBytes -= TableBytes(in_it->tHead.usPackNum) + static_cast<size_t>(in_it->iTotalLen);
    return io_pList->lstFrame.erase(in_it);
}

// Position of a frame number in the list's order: distance from the next expected number
// once known, else from the list head's (numbers below the head's come after it: they
// wrapped).
uint32_t OrderKey(const List* in_pList, uint32_t in_dwFrameNo) {
    if (in_pList->iNextValid != 0) {
        // Unsigned subtraction wraps, so the order survives the counter's rollover. With next
        // expected 0xFFFFFFFE, frame 1 gets key 3 and sorts after frame 0xFFFFFFFF, which gets key
        // 1.
        return in_dwFrameNo - in_pList->dwNextFrameNo;
    }
    if (in_pList->lstFrame.empty()) {
        // With nothing to measure from, the new frame simply goes to the front of the empty list.
        return 0;
    }
    return in_dwFrameNo - in_pList->lstFrame.front().tHead.dwFrameNo;
}

// Delivers from the head while the first frame is complete and follows the last delivered
// one (a key frame starts a new run: nothing before it is needed).
void Deliver(List* io_pList, std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT>* io_pOut) {
    while (!io_pList->lstFrame.empty()) {
        Frame& head = io_pList->lstFrame.front();
        if (head.iComplete == 0) {
            return;
        }
        // Before anything has been delivered (iNextValid 0), any complete head goes. After that, a
        // gap stops delivery unless the head is a key frame, which is consumed and moves the
        // expected number past the gap.
        if (io_pList->iNextValid != 0 && head.tHead.dwFrameNo != io_pList->dwNextFrameNo && !IsKey(head)) {
            return; // a frame is missing before it
        }
        _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT out;
        // A frame that CombinedFrameData refuses (before the first key frame, or a bad codec or
        // type) is still consumed below and advances the expected number, so it does not stall the
        // list. A failed push loses only that output.
        if (TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData(io_pList, head, &out) == 1 && io_pOut != nullptr) {
            try {
                io_pOut->push_back(std::move(out));
            } catch (...) {
                LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData TBX_F_MEM_MG_AllocDataBuf fail.");
            }
        }
        // Read before Erase, which invalidates head. From 0xFFFFFFFF the next expected number
        // wraps to 0.
        io_pList->dwNextFrameNo = head.tHead.dwFrameNo + 1;
        io_pList->iNextValid = 1;
        Erase(io_pList, io_pList->lstFrame.begin());
    }
}

// Drops what stands before the first complete key frame and delivers from it; without one,
// too many incomplete key frames cut the head back to the second of them.
void KeyFrameCleanup(List* io_pList, std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT>* io_pOut) {
    FrameIt firstCompleteKey = io_pList->lstFrame.end();
    FrameIt secondKey = io_pList->lstFrame.end();
    int keys = 0;
    int incompleteKeys = 0;
    // The scan stops at the first complete key frame. Until then, keys and incompleteKeys both
    // count the incomplete key frames passed, and secondKey remembers the second of them.
    for (FrameIt it = io_pList->lstFrame.begin(); it != io_pList->lstFrame.end(); ++it) {
        if (!IsKey(*it)) {
            continue;
        }
        if (it->iComplete != 0) {
            firstCompleteKey = it;
            break;
        }
        ++incompleteKeys;
        if (++keys == 2) {
            secondKey = it;
        }
    }
    if (firstCompleteKey != io_pList->lstFrame.end()) {
        // This only runs after Deliver, so the head here is incomplete or follows a gap.
        // Everything before the key frame, complete or not, is dropped, and Deliver then takes the
        // key frame through its IsKey exception.
        for (FrameIt it = io_pList->lstFrame.begin(); it != firstCompleteKey;) {
            it = Erase(io_pList, it);
        }
        Deliver(io_pList, io_pOut);
        return;
    }
    // With the limit of 4, a fifth incomplete key frame cuts the list back to start at the second
    // one, leaving four. No Deliver follows, since the new head is itself incomplete.
    if (incompleteKeys > TBX_D_NXTP_UDP_MEDIA_MAX_WAIT_KEY_FRAMES && secondKey != io_pList->lstFrame.end()) {
        for (FrameIt it = io_pList->lstFrame.begin(); it != secondKey;) {
            it = Erase(io_pList, it);
        }
    }
}

} // namespace

// The common part is the type byte, three skipped bytes, a 32-bit frame number, the packet count
// and the packet index (12 bytes). Video adds codec, frame type, rate, a skipped byte, width,
// height and timestamp (24 bytes in all). Audio adds codec, channels, sample rate and timestamp
// (20 bytes in all).
int TBX_F_NXTP_UDP_MEDIA_ReadPacket(const unsigned char* in_pPacket, int in_iLen,
                                    _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD* out_pHead,
                                    const unsigned char** out_ppPayload, int* out_piPayloadLen) {
    if (in_pPacket == nullptr || in_iLen <= 0 || out_pHead == nullptr || out_ppPayload == nullptr ||
        out_piPayloadLen == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iLen));
    const uint8_t type = r.U8();
    r.Skip(3);
    _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD h;
    h.dwFrameNo = r.U32();
    h.usPackNum = r.U16();
    h.usPackIndex = r.U16();
    int headLen = 0;
    if (type == TBX_D_NXTP_UDP_MEDIA_OOB_VIDEO) {
        h.usMediaKind = 0;
        h.usCodec = r.U8();
        h.usVideoFrameType = r.U8();
        h.usFrameRate = r.U8();
        r.Skip(1);
        h.usWidth = r.U16();
        h.usHeight = r.U16();
        h.dwTimestamp = r.U32();
        headLen = TBX_D_NXTP_UDP_MEDIA_VIDEO_HEAD_LEN;
    } else if (type == TBX_D_NXTP_UDP_MEDIA_OOB_AUDIO) {
        h.usMediaKind = 1;
        h.usCodec = r.U8();
        h.usChannels = r.U8();
        h.usSampleRate = r.U16();
        h.dwTimestamp = r.U32();
        headLen = TBX_D_NXTP_UDP_MEDIA_AUDIO_HEAD_LEN;
    } else {
        return 0;
    }
    // A packet carries at least one payload byte.
    if (!r.Ok() || r.Left() == 0) {
        return 0;
    }
    *out_pHead = h;
    *out_ppPayload = in_pPacket + headLen;
    *out_piPayloadLen = in_iLen - headLen;
    // The payload set above points into in_pPacket, so it lives only as long as the caller's
    // buffer. A 1000-byte video packet gives 976 payload bytes.
    return 1;
}

void TBX_F_NXTP_UDP_MEDIA_BuildSwitchRequ(int32_t in_iMode,
                                          unsigned char out_pBuf[TBX_D_NXTP_UDP_MEDIA_SWITCH_REQU_LEN]) {
    tbxbo::Writer w(out_pBuf, TBX_D_NXTP_UDP_MEDIA_SWITCH_REQU_LEN);
    w.U8(TBX_D_NXTP_UDP_MEDIA_OOB_SWITCH_CONFIRM);
    w.U8(1);
    w.U8(0);
    w.U8(0);
    // The mode is cast, so a negative mode goes out as its two's-complement bit pattern.
    w.U32(static_cast<uint32_t>(in_iMode));
}

// Refuses out-of-window, malformed, oversized and duplicate packets with 0. Otherwise it finds the
// frame by number in list order or inserts a new one in its place, evicting the oldest frames
// while the cap would be exceeded. It then copies the payload into its slot and delivers whatever
// became ready.
int TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList,
                                              const _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD& in_tHead,
                                              const unsigned char* in_pMediaDataBuf, int in_iMediaDataLen,
                                              std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT>* io_pOut) {
    if (io_pList == nullptr) {
        return 0;
    }
    if (in_pMediaDataBuf == nullptr || in_iMediaDataLen <= 0) {
        LogFail(
            "TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList in_pMediaDataBuf is NULL or in_iMediaDataLen <= 0.");
        return 0;
    }
    const uint32_t no = in_tHead.dwFrameNo;
    // Unsigned distance from the next expected number. With next 100, frame 1100 (distance 1000)
    // is taken, 1101 is refused, and 99 wraps to 0xFFFFFFFF and is refused. Before any delivery
    // there is no window.
    if (io_pList->iNextValid != 0 && no - io_pList->dwNextFrameNo > TBX_D_NXTP_UDP_MEDIA_WINDOW) {
        return 0; // behind the delivered frames or too far ahead
    }
    // A packet that can never belong to a frame is refused before any frame is made for it.
    if (in_tHead.usPackIndex >= in_tHead.usPackNum) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList usFramePackIndex error.");
        return 0;
    }
    if (in_tHead.usPackNum > TBX_D_NXTP_UDP_MEDIA_MAX_PACK_NUM ||
        in_iMediaDataLen > TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList frame too large.");
        return 0;
    }
    std::list<Frame>& frames = io_pList->lstFrame;
    const uint32_t key = OrderKey(io_pList, no);
    FrameIt it = frames.begin();
    // A linear walk to the first frame whose order key is not below the new one. With no anchor
    // yet, a number below the front's wraps to a large key and lands at the end.
    while (it != frames.end() && OrderKey(io_pList, it->tHead.dwFrameNo) < key) {
        ++it;
    }
    // Only an exact number match reuses a frame; otherwise a new one is made in front of it.
    if (it == frames.end() || it->tHead.dwFrameNo != no) {
        // Room for the new frame: the oldest frames go first when the connection holds too much.
        const size_t need = TableBytes(in_tHead.usPackNum) + static_cast<size_t>(in_iMediaDataLen);
        while (!frames.empty() && io_pList->nHeldBytes + need > TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES) {
            // Erasing the front would leave it dangling when the insertion point is the front, so
            // it is moved to the new front. The loop may empty the list entirely.
            const bool atInsert = it == frames.begin();
            Erase(io_pList, frames.begin());
            if (atInsert) {
                it = frames.begin();
            }
        }
        try {
            Frame f;
            f.tHead = in_tHead;
            // The stored head describes the frame, not this packet, so its index is cleared.
            f.tHead.usPackIndex = 0;
            f.vPack.resize(in_tHead.usPackNum);
            it = frames.insert(it, std::move(f));
        } catch (...) {
            LogFail(
                "TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaFrame fail.");
            return 0;
        }
        // Charged only after the insert succeeded, so a throw leaves the count untouched.
        io_pList->nHeldBytes += TableBytes(in_tHead.usPackNum);
    }
    Frame& f = *it;
    // Checked against the stored frame's count. That count came from the frame's first packet and
    // can differ from this packet's own.
    if (in_tHead.usPackIndex >= f.tHead.usPackNum) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList usFramePackIndex error.");
        return 0;
    }
    Frame::Pack& pack = f.vPack[in_tHead.usPackIndex];
    if (pack.iRecv != 0) {
        return 0; // a duplicate
    }
    // Older frames make room first; the frame's own earlier packets stay.
    while (io_pList->nHeldBytes + static_cast<size_t>(in_iMediaDataLen) >
               TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES &&
           frames.begin() != it) {
        Erase(io_pList, frames.begin());
    }
    // Written as a subtraction so the sum cannot overflow: with the 8 MiB cap and 7 MiB already
    // held, a 2 MiB packet is refused. The list test fires when this frame is already at the front
    // and nothing older can go.
    if (in_iMediaDataLen > TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES - f.iTotalLen ||
        io_pList->nHeldBytes + static_cast<size_t>(in_iMediaDataLen) > TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList frame too large.");
        return 0;
    }
    try {
        pack.vData.assign(in_pMediaDataBuf, in_pMediaDataBuf + in_iMediaDataLen);
    } catch (...) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList malloc fail.");
        return 0;
    }
    // Marked only after the copy succeeded, so a failed allocation leaves the slot empty and
    // uncounted.
    pack.iRecv = 1;
    f.iTotalLen += in_iMediaDataLen;
    io_pList->nHeldBytes += static_cast<size_t>(in_iMediaDataLen);
    // Duplicates were refused above, so reaching usPackNum means every slot holds data.
    if (++f.iRecvNum == f.tHead.usPackNum) {
        f.iComplete = 1;
    }
    // Delivery runs first, so KeyFrameCleanup only sees a head that is really stuck.
    Deliver(io_pList, io_pOut);
    KeyFrameCleanup(io_pList, io_pOut);
    return 1;
}

int TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList,
                                              const _TBX_S_NXTP_UDP_MEDIA_FRAME_DATA& in_tFrame,
                                              _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT* out_pFrame) {
    if (io_pList == nullptr || out_pFrame == nullptr || in_tFrame.iComplete == 0) {
        return 0;
    }
    // Until a key frame has gone up nothing else may: the frames would not decode.
    if (io_pList->iKeyFrameSeen == 0 && !IsKey(in_tFrame)) {
        return 0;
    }
    const _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD& h = in_tFrame.tHead;
    _TBX_S_MON_MEDIA_FRAME_HEAD& out = out_pFrame->tHead;
    // The output head is zeroed, so fields a media kind does not set read 0.
    memset(&out, 0, sizeof out);
    out.dwTimestamp = h.dwTimestamp;
    if (h.usMediaKind == 0) {
        if (h.usCodec < 1 || h.usCodec > 4) {
            LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usMediaCodec error.");
            return 0;
        }
        if (h.usVideoFrameType < 1 || h.usVideoFrameType > 5) {
            LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usVideoFrameType error.");
            return 0;
        }
        out.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        // Video codecs 1 to 4 map onto consecutive ids starting at TBX_D_MON_CODEC_ID_H264; codec
        // 2 gives that id plus 1. Frame types 1 to 5 pass through unchanged.
        out.iVideoCodecId = TBX_D_MON_CODEC_ID_H264 + h.usCodec - 1;
        out.iWidth = h.usWidth;
        out.iHeight = h.usHeight;
        out.iFrameRate = h.usFrameRate;
        out.iFrameType = h.usVideoFrameType;
    } else {
        if (h.usCodec < 1 || h.usCodec > 6) {
            LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usMediaCodec error.");
            return 0;
        }
        out.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        // Audio codecs 1 to 6 map to ids 20 to 25.
        out.iAudioCodecId = 20 + h.usCodec - 1;
        out.iAudioSampleRate = h.usSampleRate;
        out.iAudioChannels = h.usChannels;
    }
    try {
        out_pFrame->vData.clear();
        // Payloads are joined in packet-index order. The reserve at iTotalLen lets the joins fit
        // without growing the buffer.
        out_pFrame->vData.reserve(static_cast<size_t>(in_tFrame.iTotalLen));
        for (const Frame::Pack& p : in_tFrame.vPack) {
            out_pFrame->vData.insert(out_pFrame->vData.end(), p.vData.begin(), p.vData.end());
        }
    } catch (...) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData TBX_F_MEM_MG_AllocDataBuf fail.");
        return 0;
    }
    // Marked only once a key frame is really handed up: one discarded for its codes starts
    // nothing.
    io_pList->iKeyFrameSeen = 1;
    return 1;
}

void TBX_F_NXTP_MC_UDP_MEDIA_FreeList(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList) {
    if (io_pList == nullptr) {
        return;
    }
    // Only the frames and their byte count go. dwNextFrameNo, iNextValid and iKeyFrameSeen keep
    // their values, so a reused list still applies the old window and key-frame state.
    io_pList->lstFrame.clear();
    io_pList->nHeldBytes = 0;
}

// UDP media path of a logical connection: the device sends its media as out-of-band packets
// of the connection's reliable-UDP link, never resent. The collector joins the packets of
// each frame, orders the frames by number within a window, delivers a frame only when it and
// every frame before it are complete, and drops whatever stands before the first complete
// key frame (or cannot be completed), so a lost packet stalls delivery only until the next
// key frame. Bus thread only.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

// Out-of-band packet types (byte 0).
#define TBX_D_NXTP_UDP_MEDIA_OOB_VIDEO 1
#define TBX_D_NXTP_UDP_MEDIA_OOB_AUDIO 2
#define TBX_D_NXTP_UDP_MEDIA_OOB_SWITCH_CONFIRM 5
#define TBX_D_NXTP_UDP_MEDIA_OOB_NET_REPORT 7
#define TBX_D_NXTP_UDP_MEDIA_VIDEO_HEAD_LEN 24
#define TBX_D_NXTP_UDP_MEDIA_AUDIO_HEAD_LEN 20
// Device data for the module starts here in other packet types.
#define TBX_D_NXTP_UDP_MEDIA_OOB_DATA_OFFSET 4
// The switch request to the device: 5, 1, 0, 0, 32-bit mode.
#define TBX_D_NXTP_UDP_MEDIA_SWITCH_REQU_LEN 8
#define TBX_D_NXTP_UDP_MEDIA_SWITCH_RESEND_MS 1000

// Frames ahead of the next expected one that are still taken.
#define TBX_D_NXTP_UDP_MEDIA_WINDOW 1000u
// Incomplete key frames queued before the head is cut back to the second of them.
#define TBX_D_NXTP_UDP_MEDIA_MAX_WAIT_KEY_FRAMES 4
// Caps: packets of one frame, bytes of one frame and everything one connection holds
// (payloads and packet tables). A device cannot make the bus hold more.
#define TBX_D_NXTP_UDP_MEDIA_MAX_PACK_NUM 4096
#define TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES (8 * 1024 * 1024)
#define TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES (64 * 1024 * 1024)

struct _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD {
    uint32_t dwFrameNo = 0;
    uint16_t usPackNum = 0;
    uint16_t usPackIndex = 0;
    uint32_t dwTimestamp = 0;
    uint16_t usMediaKind = 0; // 0 video, 1 audio
    uint16_t usCodec = 0;
    uint16_t usVideoFrameType = 0;
    uint16_t usFrameRate = 0;
    uint16_t usWidth = 0;
    uint16_t usHeight = 0;
    uint16_t usChannels = 0;
    uint16_t usSampleRate = 0;
};

struct _TBX_S_NXTP_UDP_MEDIA_FRAME_DATA {
    _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD tHead;
    int32_t iComplete = 0;
    int32_t iTotalLen = 0; // payload bytes received so far (capped, so it never overflows)
    int32_t iRecvNum = 0;
    struct Pack {
        int32_t iRecv = 0;
        std::vector<unsigned char> vData;
    };
    std::vector<Pack> vPack; // usPackNum entries
};

// The collector of one logical connection.
struct _TBX_S_NXTP_UDP_MEDIA_LIST {
    std::list<_TBX_S_NXTP_UDP_MEDIA_FRAME_DATA> lstFrame; // ascending frame number (wrapping)
    uint32_t dwNextFrameNo = 0;
    int32_t iNextValid = 0;
    int32_t iKeyFrameSeen = 0;
    size_t nHeldBytes = 0;
};

// A finished frame, ready for the module.
struct _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT {
    _TBX_S_MON_MEDIA_FRAME_HEAD tHead;
    std::vector<unsigned char> vData;
};

// Reads a video (type 1) or audio (type 2) out-of-band packet: its head and payload. 1/0.
int TBX_F_NXTP_UDP_MEDIA_ReadPacket(const unsigned char* in_pPacket, int in_iLen,
                                    _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD* out_pHead,
                                    const unsigned char** out_ppPayload, int* out_piPayloadLen);
// The switch request to the device (8 bytes).
void TBX_F_NXTP_UDP_MEDIA_BuildSwitchRequ(int32_t in_iMode,
                                          unsigned char out_pBuf[TBX_D_NXTP_UDP_MEDIA_SWITCH_REQU_LEN]);

// Takes one packet; every frame finished by it is appended to io_pOut, oldest first. 1 when
// the packet was taken, 0 when it was refused or dropped.
int TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList,
                                              const _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD& in_tHead,
                                              const unsigned char* in_pMediaDataBuf, int in_iMediaDataLen,
                                              std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT>* io_pOut);
// Joins a complete frame into a frame head and its data. 1, or 0 when the frame is discarded
// (before the first key frame, or an unknown codec or frame type).
int TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList,
                                              const _TBX_S_NXTP_UDP_MEDIA_FRAME_DATA& in_tFrame,
                                              _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT* out_pFrame);
void TBX_F_NXTP_MC_UDP_MEDIA_FreeList(_TBX_S_NXTP_UDP_MEDIA_LIST* io_pList);

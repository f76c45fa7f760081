// Media frame list: a bounded first-in-first-out list that hands media frames from the
// thread that produces them (protocol bus, transaction client, a module's playback pacing)
// to the thread that plays them. The list owns a private copy of every frame it accepts
// and hands each record to exactly one taker, who then owns it (free the data buffer,
// then the record).
//
// A full list drops the new frame and still reports success: producers must never block
// on a slow player. A list is full when it holds its capacity of frames or, when it has a
// byte bound, when the new frame's data would take the data it holds over that bound (an
// empty list takes any one frame). Takers sleep on a manual-reset event that is signalled while the list
// may hold frames; a taker woken on a list that another taker emptied gets null and tries
// again.
//
// Every function but create takes a null handle and then does nothing or returns 0 / null.
// Release must not race with other calls on the same list.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstdint>

// Capacities the cameras use: live and playback lists, and one list per download.
#define TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY 1024
#define TBX_D_VPI_TOOLS_MFL_DOWNLOAD_CAPACITY 4096
// The bound of the data bytes a camera's live and playback list holds: several seconds of
// even a high-rate stream, so a player that falls behind for a moment loses nothing, while one
// that stalls cannot pile up its capacity of large frames.
#define TBX_D_VPI_TOOLS_MFL_CAMERA_BYTE_CAPACITY (4 * 1024 * 1024)

void* TBX_F_VPI_TOOLS_MFL_CreateFrameList(int in_iCapacity);
int TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(void* in_hFrameList);
// Frees every queued frame and sets the counts to 0; the last video and audio timestamps
// stay.
int TBX_F_VPI_TOOLS_MFL_ClearListData(void* in_hFrameList);

// Appends a copy of the head and of in_iMediaDataLen bytes of data (a null data pointer or
// a length of 0 queues a frame of length 0). Returns 1 when appended and also when the
// list is full (the frame is dropped); 0 on a bad argument or when memory runs out.
int TBX_F_VPI_TOOLS_MFL_AddFrameData(void* in_hFrameList, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                     const unsigned char* in_pMediaData, int in_iMediaDataLen);
// Takes the oldest frame of any kind, waiting up to in_iWaitTime ms while the list is
// empty; null when none came. The head pointer returned is the start of the frame record:
// reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*> gives the record the taker now owns.
_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_GetFrameData(void* in_hFrameList, int in_iWaitTime);
// Takes the oldest frame of one kind (TBX_D_MON_FRAME_KIND) without waiting; frames of
// other kinds stay queued in their order. Null when there is none or the kind is unknown.
// The result is a record, as for TBX_F_VPI_TOOLS_MFL_GetFrameData.
_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(void* in_hFrameList, int in_iFrameKind);
// Frames held: kind 0 all, 1 video, 2 audio; 0 for any other kind.
int TBX_F_VPI_TOOLS_MFL_GetFrameNum(void* in_hFrameList, int in_iFrameKind);
// Timestamp of the last video (kind 1) or audio (kind 2) frame added; 0 for any other kind.
uint32_t TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(void* in_hFrameList, int in_iFrameKind);
int TBX_F_VPI_TOOLS_MFL_GetNodeNum(void* in_hFrameList);

// Bounds the data bytes the list holds (0 or less: no bound, as at creation); frames already
// queued stay. 1, or 0 on a null handle.
int TBX_F_VPI_TOOLS_MFL_SetByteCapacity(void* in_hFrameList, int64_t in_llByteCapacity);
// The data bytes of the frames queued.
int64_t TBX_F_VPI_TOOLS_MFL_GetFrameBytes(void* in_hFrameList);
// Waits up to in_iWaitTime ms until a frame of the kind (TBX_D_MON_FRAME_KIND) is queued,
// without taking it: 1 when one is, 0 when none came in time (or another taker had it first),
// on an unknown kind or a null handle. The video and audio kinds follow the counts that
// AddFrameData keeps, so on a list of the OTH family only kind 0 wakes.
int TBX_F_VPI_TOOLS_MFL_WaitFrame(void* in_hFrameList, int in_iFrameKind, int in_iWaitTime);

// As AddFrameData and GetFrameData, for lists whose users need only the total count: the
// video, audio and stream-reset counts and the timestamps are left alone. Do not mix the
// two families on one list.
int TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(void* in_hFrameList,
                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                         const unsigned char* in_pMediaData, int in_iMediaDataLen);
_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(void* in_hFrameList, int in_iWaitTime);

// The stream server's wire as the stream-server camera reads it: function ids, body sizes
// and offsets, the readers of its pushes and replies, and the assembler of the download
// stream. All of them read bytes from the server and check every length before a read.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_SYS_FuncShare.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Function ids of the stream server.
#define TBX_D_VPI_NSPB_FUNC_CONNECT 0x40001u
#define TBX_D_VPI_NSPB_FUNC_OPEN_REALPLAY 0x40005u
#define TBX_D_VPI_NSPB_FUNC_START_TALK 0x40006u
#define TBX_D_VPI_NSPB_FUNC_STOP 0x40007u
#define TBX_D_VPI_NSPB_FUNC_PTZ 0x40008u
#define TBX_D_VPI_NSPB_FUNC_START_RECORD 0x40009u
#define TBX_D_VPI_NSPB_FUNC_STOP_RECORD 0x4000Au
#define TBX_D_VPI_NSPB_FUNC_SEARCH 0x4000Bu
#define TBX_D_VPI_NSPB_FUNC_PLAY_FILE 0x4000Cu
#define TBX_D_VPI_NSPB_FUNC_STOP_PLAYBACK 0x4000Du
#define TBX_D_VPI_NSPB_FUNC_PLAY_CONTROL 0x4000Eu
#define TBX_D_VPI_NSPB_FUNC_ALARM_SUBSCRIBE 0x4000Fu
#define TBX_D_VPI_NSPB_FUNC_MEDIA_CONTROL 0x40010u
#define TBX_D_VPI_NSPB_FUNC_START_DOWNLOAD 0x40011u
#define TBX_D_VPI_NSPB_FUNC_STOP_DOWNLOAD 0x40012u
#define TBX_D_VPI_NSPB_FUNC_FETCH_DOWNLOAD 0x40013u
#define TBX_D_VPI_NSPB_FUNC_MODIFY_PWD 0x40014u
#define TBX_D_VPI_NSPB_FUNC_PUSH_ALARM 0x40101u
#define TBX_D_VPI_NSPB_FUNC_MEDIA 0x40102u

// Body sizes and reply offsets.
#define TBX_D_VPI_NSPB_CONNECT_BODY 1064
#define TBX_D_VPI_NSPB_CONNECT_SESSION_AT 1060
#define TBX_D_VPI_NSPB_MEDIA_PREFIX 72 // pushed media and talk audio: words, frame head, length
#define TBX_D_VPI_NSPB_ALARM_TEXT_AT 20
#define TBX_D_VPI_NSPB_SEARCH_ENTRY_AT 36
#define TBX_D_VPI_NSPB_FETCH_DATA_AT 20
#define TBX_D_VPI_NSPB_FETCH_MAX 65536

// Download stream records: 0 word; 4 record length (whole record); 8 byte; 9 percent;
// 10 16-bit; 12 frame head; 72 frame data. Records of 73 bytes or more carry a frame.
#define TBX_D_VPI_NSPB_DOWN_RECORD_PREFIX 12
#define TBX_D_VPI_NSPB_DOWN_FRAME_RECORD_MIN 73
// A record longer than this is a broken stream: no frame is this large, and a length
// read from garbage must not make the buffer grow without bound.
#define TBX_D_VPI_NSPB_DOWN_RECORD_MAX (16u * 1024u * 1024u)

// A pushed packet as the transaction client hands it over (from the 24-byte inner head
// on): its function id and body, the body bounded by what arrived. 1, or 0 when the packet
// is shorter than its head or its body length overruns it.
int TBX_F_VPI_NSPB_ReadPush(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwFuncId,
                            const unsigned char** out_ppBody, int* out_piBodyLen);
// A media push body: the frame head and the frame data (the body's bytes after 72). 1, or 0
// for a body shorter than 72 bytes.
int TBX_F_VPI_NSPB_ReadMediaPush(const unsigned char* in_pBody, int in_iBodyLen,
                                 _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead, const unsigned char** out_ppData,
                                 int* out_piDataLen);
// An alarm push body: kind, time and the description text, which ends at its zero or at the
// body's end (at most in_iTextSize - 1 bytes are copied). 1, or 0 for a body too short.
int TBX_F_VPI_NSPB_ReadAlarmPush(const unsigned char* in_pBody, int in_iBodyLen, int32_t* out_piKind,
                                 _TBX_S_TD_DATE_TIME* out_pTime, char* out_sText, int in_iTextSize);

// The session id of a connect reply: 1, or 0 for a reply shorter than the 1064-byte body.
int TBX_F_VPI_NSPB_ReadConnectReply(const unsigned char* in_pReply, int in_iLen, uint32_t* out_pdwSession);
// Appends the entries of a record search reply to a list (TBX_TOOLS_List) as
// _TBX_S_MPI_MON_REC_FILE records: the count at 32, bounded by the 172-byte entries the reply
// carries from 36 on. The entries added; -1 for a reply shorter than 36 bytes, -2 when the
// list refused an entry.
int TBX_F_VPI_NSPB_ReadSearchReply(const unsigned char* in_pReply, int in_iLen, void* io_hList);

// Joins the stream bytes of download fetches and cuts records from them. Records are taken
// with a read offset; the consumed front is dropped once per append.
class TBX_C_VPI_NSPB_DownAssembler {
  public:
    // Called for every record of 73 bytes or more: head and data; false stops the cut (the
    // record stays taken).
    typedef bool (*FrameSink)(void* in_pUser, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                              const unsigned char* in_pData, int in_iDataLen);
    // Adds stream bytes. false when memory runs out (the buffer is then dropped).
    bool Append(const unsigned char* in_pData, size_t in_nLen);
    // Cuts every complete record; an incomplete one stays for the next append. The frames
    // handed to the sink; -1 when a record length is below 12 or above the maximum (the
    // buffer is dropped), -2 when the sink refused a frame.
    int Cut(FrameSink in_pfnSink, void* in_pUser);
    void Reset();
    // The percent of the last record cut (0 after a reset).
    int Percent() const { return m_iPercent; }
    size_t Pending() const { return m_buf.size() - m_nRead; }

  private:
    std::vector<unsigned char> m_buf;
    size_t m_nRead = 0;
    int m_iPercent = 0;
};

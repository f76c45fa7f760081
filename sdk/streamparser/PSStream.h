// Parser of MPEG-2 program streams as some devices send them: packs (00 00 01 BA) of one audio
// (00 00 01 C0) or one video (00 00 01 E0) PES packet, with a system header and a stream map
// ahead of a key picture's packet. The video is MPEG-4 Part 2 or H.264, told apart once from
// the first video payload. An MPEG-4 picture too long for one packet comes as a first packet of
// length 0xFFFC followed by bare continuation packets, which are joined into one frame.
#pragma once

#include "StreamParser.h"

#include <memory>

// Longest joined picture (first frame and pieces).
#define TBX_D_SP_PS_JOIN_BUF_SIZE 614400
// The area pictures are joined in: room for a picture left unfinished by the last input and
// all that one input can complete.
#define TBX_D_SP_PS_JOIN_AREA (TBX_D_SP_PS_JOIN_BUF_SIZE + TBX_D_SP_WORK_BUF_SIZE)
// PES length of a first piece that more pieces follow.
#define TBX_D_SP_PS_FIRST_PIECE_LEN 0xFFFC
// Video kinds.
#define TBX_D_SP_PS_VIDEO_MPEG4 0
#define TBX_D_SP_PS_VIDEO_H264 1

class PSStream : public StreamParser {
  public:
    explicit PSStream(unsigned char* in_pWorkBuf);
    ~PSStream() override = default;

    bool CheckSign(uint32_t in_dwCode) override;
    bool ParseOneFrame() override;
    bool CheckIfFrameValid() override;
    // The base's parse; pictures joined from the last input are released first.
    int ParseData(const unsigned char* in_pData, int in_iLen) override;
    // The base's reset; joining ends. The video kind, once detected, stays.
    int Reset(int in_iLevel) override;

  private:
    bool ParsePiece();
    // Fills the record of the PES packet whose start code ends before in_pCode (its length N and
    // head length as read) in the pack from in_pSign.
    bool FillPacket(const unsigned char* in_pSign, const unsigned char* in_pCode, bool in_bVideo,
                    int64_t in_llPesLen, int in_iHeadLen, bool in_bHeaderSeen);
    // The video encoding of the detected kind.
    int VideoEncode() const {
        return m_iVideoKind == TBX_D_SP_PS_VIDEO_H264 ? TBX_D_SP_ENCODE_H264 : TBX_D_SP_ENCODE_MPEG4;
    }
    void DetectVideoKind(const DH_FRAME_INFO* in_pFrame);
    void ReadPackFields(DH_FRAME_INFO* io_pFrame) const;
    bool ReadMpeg4KeyPicture(DH_FRAME_INFO* io_pFrame) const;
    bool JoinPiece(DH_FRAME_INFO* io_pFrame);
    void StartJoining(DH_FRAME_INFO* io_pFrame);

    // Pictures joined during one input lie one after another, so that each stays intact until
    // the next input, however many are completed in one; an unfinished one moves to the front
    // with the next input.
    std::unique_ptr<unsigned char[]> m_JoinBuf; // TBX_D_SP_PS_JOIN_AREA bytes, not cleared
    int64_t m_llJoinStart;                      // where the picture being joined begins
    int64_t m_llJoinFree;                       // end of the pictures completed during this input
    int64_t m_llJoinedLen;
    bool m_bContinued; // the last video packet from a pack had length 0xFFFC
    bool m_bJoining;
    bool m_bKindDetected;
    int m_iSavedWidth;
    int m_iSavedHeight;
    int m_iSavedFrameRate;
    int m_iSavedSubType;  // the first piece's kind of picture
    int64_t m_llJoinData; // where the first piece's payload lies in the join buffer
    int m_iVideoKind;
    bool m_bCurIsPiece; // the frame being parsed is a continuation piece
};

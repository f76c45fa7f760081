// Parser of streams without frame heads of their own: a bare MPEG-4 Part 2 video elementary
// stream (possibly mixed with the start-code format's audio and information units), the
// MPEG-4 video reassembled from F2 chunks, and the contents of an AVI file. It cuts the bytes
// into units at the unit codes and marks a picture as a key picture when the headers that
// open a sequence stand right before it.
#pragma once

#include "StreamParser.h"

// Stream kinds (MPEGTYPE).
#define TBX_D_SP_MPEG_RAW 0
#define TBX_D_SP_MPEG_SH 1
#define TBX_D_SP_MPEG_AVI 2
// An open unit may not grow beyond this in the work buffer.
#define TBX_D_SP_RW_KEEP_LIMIT 528195
// How far before a picture its sequence headers are looked for.
#define TBX_D_SP_KEY_LOOKBACK 59

class RwStream : public StreamParser {
  public:
    // in_pAviInfo: frame rate, width, height, bits per sample and samples per second of an AVI
    // file (may be null: all zero).
    RwStream(unsigned char* in_pWorkBuf, int in_iKind, const DH_FRAME_INFO* in_pAviInfo);
    ~RwStream() override = default;

    bool CheckSign(uint32_t in_dwCode) override;
    // Always 0; null bytes or a length of 0 or less are ignored.
    int ParseData(const unsigned char* in_pData, int in_iLen) override;

    // Queues a copy of a finished record as it is.
    void AddFrameInfo(const DH_FRAME_INFO* in_pFrame);
    // The picture description (rate, size, date, time) for the chunks that follow.
    void GetShFrameInfo(const DH_FRAME_INFO* in_pFrame);
    // Level 0 forgets everything; any other level drops the queued frames and moves the unit
    // being built to the front of the work buffer. Returns the kept byte count.
    int ReSet(int in_iLevel);
    // Forgets the unit being built, the kept bytes and the key-picture flag, as ReSet(0) does,
    // but leaves the frames already queued to be taken.
    void DropUnit();

  private:
    const unsigned char* FindKeyHeader(const unsigned char* in_pFrom, const unsigned char* in_pVop) const;
    void FillKeyInfo(DH_FRAME_INFO* io_pFrame, const unsigned char* in_pHeader, const unsigned char* in_pVop,
                     const unsigned char* in_pEnd) const;
    void CompleteUnit(DH_FRAME_INFO* io_pFrame, const unsigned char* in_pStart, int64_t in_llLen,
                      bool in_bKeySeenBefore) const;
    bool IsUnitCode(uint32_t in_dwCode) const;

    int m_iFirstCode; // input offsets of the first and second unit code of the last input
    int m_iSecondCode;
    int m_iKind;
    int64_t m_llUnitLen; // bytes of the unit being built (or the lead-in) kept in the buffer
    bool m_bKeySeen;
    DH_FRAME_INFO m_ShInfo;
    DH_FRAME_INFO m_AviInfo;
    int m_iCodeRel; // offset of the open unit's code from its start (its key header)
};

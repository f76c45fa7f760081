// Base of the device stream parsers. It looks for a format's frame sign in the input, lets the
// subclass read the frame head, completes frames across inputs in a work buffer lent by the
// owner, checks that the next frame follows where it should, and queues finished frames.
//
// Use: ParseData(bytes, length), then GetNextFrame() until it gives null. A frame points into
// the caller's input or into the work buffer, so the caller keeps its input unchanged until it
// has taken the frames; frames not taken before the next ParseData are dropped. A frame with
// nDataLength 0 is invalid and carries nothing: callers skip it. One thread per parser.
#pragma once

#include "CFrameList.h"
#include "DH_FRAME_INFO.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdint>

// Size of the work buffer an owner lends to a parser.
#define TBX_D_SP_WORK_BUF_SIZE 528200
// Kept bytes plus a new input reaching this drop everything the parser holds.
#define TBX_D_SP_PARSE_LIMIT 528197
// A frame body longer than this that does not fit in its input is dropped.
#define TBX_D_SP_MAX_PENDING_BODY 264097
// Fewer bytes than this left to scan are kept for the next input.
#define TBX_D_SP_MIN_SCAN 16
// Bytes of a frame sign: the rolling code holds the last four bytes read.
#define TBX_D_SP_SIGN_LEN 4
// The rolling code before any byte has been read.
#define TBX_D_SP_NO_CODE 0xFFFFFFFFu
// The start-code prefix 00 00 01 as a code; its last byte names the unit.
#define TBX_D_SP_START_CODE 0x00000100u
// Units of the start-code formats that several parsers read or write: audio (type, rate code,
// 16-bit length, ...) and information.
#define TBX_D_SP_UNIT_AUDIO 0xF0u
#define TBX_D_SP_UNIT_INFO 0xF1u
#define TBX_D_SP_AUDIO_CODE (TBX_D_SP_START_CODE | TBX_D_SP_UNIT_AUDIO)
#define TBX_D_SP_INFO_CODE (TBX_D_SP_START_CODE | TBX_D_SP_UNIT_INFO)
// The Reset level that keeps everything.
#define TBX_D_SP_RESET_KEEP 2

class StreamParser {
  public:
    // in_pWorkBuf: at least TBX_D_SP_WORK_BUF_SIZE bytes, owned by the caller, outliving the parser.
    explicit StreamParser(unsigned char* in_pWorkBuf);
    virtual ~StreamParser();
    StreamParser(const StreamParser&) = delete;
    StreamParser& operator=(const StreamParser&) = delete;

    // True when the 32-bit code (the last four bytes read, earliest in the high byte) is a sign.
    virtual bool CheckSign(uint32_t in_dwCode) = 0;
    // Reads the head after the sign (m_pPos, m_iLeft): takes a record into m_pCurFrame, fills
    // it, sets m_llMissing to the frame bytes that follow the head and moves past the head.
    // False when the head is not complete yet.
    virtual bool ParseOneFrame();
    // True when the bytes at m_pPos (at most 4) begin a frame sign; reads without moving.
    virtual bool CheckIfFrameValid();
    // 0, or -1 for null bytes or a length of 0 or less.
    virtual int ParseData(const unsigned char* in_pData, int in_iLen);
    virtual DH_FRAME_INFO* GetNextFrame();
    virtual DH_FRAME_INFO* GetNextKeyFrame();
    // Level 2 does nothing; any other level forgets all kept bytes and queued frames.
    virtual int Reset(int in_iLevel);

    // Samples per second from the rate code, bits per sample from the frame's encoding.
    static void AudioInfoOpr(DH_FRAME_INFO* io_pFrame, unsigned char in_byRateCode);
    // The audio encoding of a device format's audio type (10 is renumbered; the others stay).
    static int AudioEncodeOf(unsigned char in_byAudioType);

  protected:
    // For parsers with a work buffer of another size (the limit is then that size).
    StreamParser(unsigned char* in_pWorkBuf, int in_iBufSize, int in_iLimit);

    // Takes a pool record as the frame being parsed; null when memory runs out.
    DH_FRAME_INFO* TakeFrameRecord();
    // Forgets everything held, returning records to the pool.
    void DropAll();
    // A reader over the bytes left to scan, from m_pPos; it moves nothing here.
    tbxbo::Reader Rest() const {
        return tbxbo::Reader(m_pPos, m_iLeft > 0 ? static_cast<size_t>(m_iLeft) : 0);
    }
    // Moves the scan position on by in_iCount bytes (a head just read).
    void Advance(int in_iCount) {
        m_pPos += in_iCount;
        m_iLeft -= in_iCount;
    }
    // For CheckIfFrameValid: true when the bytes at m_pPos begin a sign. Four bytes or more: the
    // first four are a code CheckSign accepts; fewer: they match the first bytes of in_dwLead.
    bool NextBeginsSign(uint32_t in_dwLead);

    CFrameList m_FrameList;
    DH_FRAME_INFO* m_pCurFrame;  // the frame being parsed or completed
    DH_FRAME_INFO* m_pLastFrame; // the frame last handed out
    unsigned char* m_pWorkBuf;
    const unsigned char* m_pPos; // scan position
    uint32_t m_dwCode;           // the sign just found
    int64_t m_llMissing;         // bytes still missing from m_pCurFrame
    int m_iKept;                 // bytes kept in the work buffer
    int m_iLeft;                 // bytes left to scan from m_pPos
    int64_t m_llCheck;           // the subclass's continuity value, cleared by Reset
    // Where the kept bytes lie in the work buffer; they move to its front with the next input,
    // so that frames queued from the buffer stay intact until then.
    int m_iKeptOff;
    int m_iBufSize;
    int m_iLimit;
    // Bytes at the buffer's front that no frame queued in this input uses: bytes kept from the
    // input may go there.
    int m_iFreeFront;
    // Set by ParseOneFrame for a frame that breaks its stream's continuity: it is queued invalid.
    bool m_bFrameBroken;

  private:
    void Scan(const unsigned char* in_pStart, const unsigned char* in_pEnd, bool in_bInBuffer, int in_iUsed);
    bool Keep(const unsigned char* in_pFrom, int in_iLen, bool in_bInBuffer, int in_iUsed);
    void FinishFrame(bool in_bValid);
};

// Helpers for the subclasses: the packed device date and local-time conversion.
namespace tbxsp {
// Seconds of the given local date and time (out-of-range fields normalised).
int64_t LocalToTimet(int64_t in_llYear, int64_t in_llMonth, int64_t in_llDay, int64_t in_llHour,
                     int64_t in_llMinute, int64_t in_llSecond);
// Fills year..second from the packed 32-bit device date.
void UnpackDate(uint32_t in_dwDate, DH_FRAME_INFO* io_pFrame);
// True when the in_iLen bytes at in_pData are the start of the 4-byte sign in_pSign (at most 4 compared).
bool SignPrefix(const unsigned char* in_pData, int in_iLen, uint32_t in_dwSign);
} // namespace tbxsp

// Parser of start-code streams of units 00 00 01 F2 (1024-byte chunks of an MPEG-4 video
// elementary stream) and F0 (audio). It checks the chunks' continuity and hands their bytes
// to an inner raw parser, which cuts the pictures; its frames are the inner parser's.
#pragma once

#include "RwStream.h"
#include "StreamParser.h"

#include <vector>

#define TBX_D_SP_SH_BUF_SIZE 131072
#define TBX_D_SP_SH_CHUNK_LEN 1024

class ShStream : public StreamParser {
  public:
    // in_pWorkBuf (TBX_D_SP_WORK_BUF_SIZE bytes) goes to the inner raw parser.
    explicit ShStream(unsigned char* in_pWorkBuf);
    ~ShStream() override;

    bool CheckSign(uint32_t in_dwCode) override;
    bool ParseOneFrame() override;
    bool CheckIfFrameValid() override;
    int ParseData(const unsigned char* in_pData, int in_iLen) override;
    DH_FRAME_INFO* GetNextFrame() override;
    DH_FRAME_INFO* GetNextKeyFrame() override;

  private:
    std::vector<unsigned char> m_OwnBuf; // this parser's own work buffer
    RwStream* m_pRwStream;
    DH_FRAME_INFO* m_pTakenFrame; // last frame taken from its own list
    uint32_t m_dwExpectedSeq;     // 0 = none
    // The chunk time last converted, and its date fields and seconds.
    bool m_bDateKnown;
    uint32_t m_dwDateUtc;
    DH_FRAME_INFO m_Date;
};

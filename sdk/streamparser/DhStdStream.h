// Parser of "DHAV" frames: a 24-byte head (sign, frame type, sequence number, total length,
// packed date, extension length, check byte), an extension, the payload and an 8-byte trailer.
#pragma once

#include "StreamParser.h"

// "DHAV" as a code.
#define TBX_D_SP_DHAV_SIGN 0x44484156u
#define TBX_D_SP_DHAV_HEAD_LEN 24
#define TBX_D_SP_DHAV_TRAILER_LEN 8

class DhStdStream : public StreamParser {
  public:
    explicit DhStdStream(unsigned char* in_pWorkBuf);
    ~DhStdStream() override = default;

    bool CheckSign(uint32_t in_dwCode) override;
    bool ParseOneFrame() override;
    bool CheckIfFrameValid() override;

  private:
    // The last sequence number lives in m_llCheck (0 = none yet).
    int m_iLastKeyEncode; // encoding of the last key picture
};

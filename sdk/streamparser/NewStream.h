// Parser of start-code streams of units 00 00 01 FA-FE (pictures), F0 (audio) and
// F1 (information), each followed by a short head and its payload.
#pragma once

#include "StreamParser.h"

class NewStream : public StreamParser {
  public:
    explicit NewStream(unsigned char* in_pWorkBuf);
    ~NewStream() override = default;

    bool CheckSign(uint32_t in_dwCode) override;
    bool ParseOneFrame() override;
    bool CheckIfFrameValid() override;
    // The last picture sequence byte lives in m_llCheck (0 = none yet).
};

// Front end of the device stream parsers: it recognises a stream's format from the bytes it
// sees, creates the matching parser, lends it the work buffer and feeds it.
#pragma once

#include "StreamParser.h"

#include <cstdint>
#include <memory>

// Stream types.
#define TBX_D_SP_STREAM_NONE 0
#define TBX_D_SP_STREAM_RAW 1 // raw MPEG-4 or AVI (RwStream)
#define TBX_D_SP_STREAM_NEW 4 // start-code pictures (NewStream)
#define TBX_D_SP_STREAM_SH 5
#define TBX_D_SP_STREAM_AUDIO 6 // start-code audio units only, so far (NewStream)
#define TBX_D_SP_STREAM_PS 7
#define TBX_D_SP_STREAM_DHAV 8
#define TBX_D_SP_STREAM_ASF 9
// A mark found further than this from an input's start ends the scan.
#define TBX_D_SP_SCAN_REACH 51200

class DhStreamParser {
  public:
    DhStreamParser();
    virtual ~DhStreamParser();
    DhStreamParser(const DhStreamParser&) = delete;
    DhStreamParser& operator=(const DhStreamParser&) = delete;

    // 0, or -1 when no format could be detected yet (the bytes are dropped) or the bytes are
    // null or empty.
    int InputData(const unsigned char* in_pData, int in_iLen);
    DH_FRAME_INFO* GetNextFrame();
    DH_FRAME_INFO* GetNextKeyFrame();
    int Reset(int in_iLevel, int in_iKind);
    // 1 forces the raw parser, 0 the "DHAV" parser; other values are refused (-1).
    int SetStreamType(int in_iType);
    int GetStreamType() const { return m_iStreamType; }

  private:
    int AutoScanStream(const unsigned char* in_pData, int in_iLen);

    std::unique_ptr<StreamParser> m_pParser;
    int m_iStreamType = TBX_D_SP_STREAM_NONE;
    int m_iPictureCount = 0;
    std::unique_ptr<unsigned char[]> m_pWorkBuf;
};

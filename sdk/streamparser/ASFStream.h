// Parser of a start-code stream wrapped in ASF data packets of a fixed size (no error
// correction data, no packet length, no sequence; property flags 0x5D). The payloads of the
// chosen stream are taken unchanged; those of every other stream become audio units of the
// start-code format. The joined bytes go to an inner start-code parser, whose frames are the
// frames this parser gives out.
#pragma once

#include "NewStream.h"
#include "StreamParser.h"

#include <memory>

#define TBX_D_SP_ASF_GATHER_SIZE 593732
// Packet offset of a single payload's data; size of a payload head in a packet of several.
#define TBX_D_SP_ASF_SINGLE_DATA 25
#define TBX_D_SP_ASF_PAYLOAD_HEAD 17
// Length written into the audio head of a single payload of another stream.
#define TBX_D_SP_ASF_SINGLE_AUDIO_LEN 320

class ASFStream : public StreamParser {
  public:
    // in_dwPacketSize and in_dwStreamNo come from the stream's ASF header.
    ASFStream(unsigned char* in_pWorkBuf, uint32_t in_dwPacketSize, uint32_t in_dwStreamNo);
    ~ASFStream() override;

    bool CheckSign(uint32_t in_dwCode) override;
    bool ParseOneFrame() override;
    bool CheckIfFrameValid() override;
    // Gathers the payloads of the packets parsed since the last call, feeds them to the inner
    // parser and gives out its frames.
    DH_FRAME_INFO* GetNextFrame() override;
    // Always null.
    DH_FRAME_INFO* GetNextKeyFrame() override;

  private:
    void Gather(const DH_FRAME_INFO* in_pPacket);
    void Append(const unsigned char* in_pData, int64_t in_llLen, bool in_bAudio, int in_iAudioLen);

    int64_t m_llPacketSize;
    std::unique_ptr<unsigned char[]> m_InnerBuf; // the inner parser's work buffer
    std::unique_ptr<NewStream> m_pNewStream;
    uint32_t m_dwStreamNo;
    std::unique_ptr<unsigned char[]> m_Gather; // TBX_D_SP_ASF_GATHER_SIZE bytes
    int64_t m_llGathered;
};

// The box writer of local recordings. Boxes are assembled in a buffer and handed out with
// getChunkBuf/getChunkSize; the sample tables (size, file offset, sync samples) are kept here
// while the samples themselves go straight to the file.
//
// File layout: ftyp (20) at 0, free (8) at 20, mdat at 28 with the samples from 36, moov after
// the last sample. Every number is big-endian; box sizes that depend on their contents are
// written as 0 and patched when the box is complete.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class MP4Chunk {
  public:
    static constexpr int32_t kHeaderSize = 36; // ftyp + free + the mdat head
    static constexpr int32_t kMdatSizePos = 28;

    // 102,400 table entries, a 1 MiB buffer, 6 frames per second, 320 x 240.
    MP4Chunk();
    // in_iEntries: the most samples the tables hold; in_iBufBytes: the most sample bytes writeChunk
    // keeps in the buffer (boxes grow it as they need).
    MP4Chunk(int32_t in_iEntries, int32_t in_iBufBytes);

    void initWriter(int32_t in_iFps, int32_t in_iWidth, int32_t in_iHeight);
    // Sets count and writes the file header boxes (36 bytes) into the buffer.
    void stratWrite(int32_t in_iCount);
    void writeHeader();
    // Borrowed: the bytes must stay valid until endWrite. Lengths beyond 16 bits are clamped.
    void setSPSandPPS(const uint8_t* in_pSPS, int32_t in_iSPSLen, const uint8_t* in_pPPS, int32_t in_iPPSLen);
    // Composition offsets of the samples (in frames, all >= 0) and the delay they add, for a
    // stream whose display order differs from its decoding order: the movie box then carries
    // them (ctts) and an edit list that starts the track at its first shown picture. Empty: none.
    void setCompositionOffsets(std::vector<uint32_t> in_offsets, uint32_t in_uDelay);
    // Writes the movie box of the first _gopsize samples into the buffer; false when they are
    // more than the tables hold or the buffer cannot grow to the box.
    bool endWrite();
    // Write position and media data size to 0; the sample tables stay.
    void resetChunk();
    // Forgets every sample.
    void clearSamples();
    // One sample of its own chunk: size and file offset (data is not kept). false when the tables
    // are full.
    bool writeChunk1(const uint8_t* in_pData, uint32_t in_uOffset, uint32_t in_uSize, bool in_bSync);
    // Copies data into the buffer as a sample; with in_iFlag set it continues the previous one.
    bool writeChunk(int in_iFlag, const uint8_t* in_pData, int32_t in_iLen);
    const uint8_t* getChunkBuf() const { return _chunkBuf.data(); }
    int32_t getChunkSize() const { return _bufIndex; }
    int32_t getFPS() const { return IFps; }
    int32_t entries() const { return _frmIndex; }
    // Whether sample in_iIndex (from 0) is a sync sample.
    bool isSyncSample(int32_t in_iIndex) const {
        return std::binary_search(_syncSamples.begin(), _syncSamples.end(),
                                  static_cast<uint32_t>(in_iIndex) + 1);
    }
    uint32_t sampleSize(int32_t in_iIndex) const { return _frameSize[static_cast<size_t>(in_iIndex)]; }
    bool isFull() const { return _frmIndex >= _maxEntries; }
    // Size of the movie box that endWrite would write now.
    uint64_t movieBoxSize() const;

    // Writers at the write position; a write that does not fit marks the buffer failed.
    void put_byte(uint8_t in_v);
    void put_be16(uint16_t in_v);
    void put_be24(uint32_t in_v);
    void put_be32(uint32_t in_v);
    void put_le16(uint16_t in_v);
    void put_le24(uint32_t in_v);
    void put_le32(uint32_t in_v);
    void put_Array(const uint8_t* in_pData, int32_t in_iLen);
    void putTag(const char* in_sTag);
    // Patches the 32-bit size at in_iPos to the distance to the write position; returns it.
    int32_t updateSize(int32_t in_iPos);
    bool ok() const { return !_failed; }

    int32_t IFps = 6;
    int32_t iWidth = 320;
    int32_t iHeight = 240;
    int32_t _gopsize = 6; // samples in the movie box
    int32_t count = 0;

  private:
    int32_t startBox(const char* in_sTag);
    void writeMatrix();
    bool reserve(int64_t in_llBytes);
    bool hasCompositionOffsets() const;
    // Runs of equal composition offsets among the first _gopsize samples.
    uint64_t compositionRuns() const;

    int32_t _mdatSizePos = kMdatSizePos;
    int32_t _mdatSize = 0;
    std::vector<uint8_t> _chunkBuf; // grows as boxes are written
    int32_t _bufBytes = 0;          // the most bytes writeChunk keeps
    std::vector<uint32_t> _frameSize;
    std::vector<uint32_t> _frameIndex;
    std::vector<uint32_t> _syncSamples; // 1-based numbers of the sync samples, ascending
    std::vector<uint32_t> _frameCts;    // composition offsets, empty when display follows decoding
    uint32_t _ctsDelay = 0;
    int32_t _frmIndex = 0;
    int32_t _bufIndex = 0;
    int32_t _maxEntries = 0;
    bool _failed = false;
    const uint8_t* SPS = nullptr;
    const uint8_t* PPS = nullptr;
    int32_t SPSlen = 0;
    int32_t PPSlen = 0;
};

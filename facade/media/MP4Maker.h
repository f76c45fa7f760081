// The local recording writer: H.264 access units in Annex-B form (start codes) go into an MP4
// file as they arrive, each start code turned into a 4-byte NAL length; the movie box with the
// sample tables is written when the recording stops. Not thread-safe: one owner serialises the
// calls (the player's recorder holds its lock around them).
#pragma once

#include "H264PictureOrder.h"
#include "MP4Chunk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// True when the frame holds an H.264 IDR slice (NAL type 5) behind a 3- or 4-byte start code
// anywhere in it.
bool isIframe(const uint8_t* in_pBytes, size_t in_ulLength);

// What addH264FrameEx did with a frame.
enum {
    MP4MAKER_FRAME_WRITTEN = 1,
    MP4MAKER_FRAME_IGNORED = 0, // empty, no NAL unit in it, or no open file
    MP4MAKER_FILE_CLOSING = -1, // the file takes no more samples (tables or size full, write failed):
                                // the caller ends the recording with stopEx
};

class MP4Maker {
  public:
    static constexpr uint32_t kTableEntries = 1048576;

    // in_uTableEntries: the most samples one file holds.
    explicit MP4Maker(uint32_t in_uTableEntries = kTableEntries);
    // Finishes a file still open (as stopEx).
    virtual ~MP4Maker();
    MP4Maker(const MP4Maker&) = delete;
    MP4Maker& operator=(const MP4Maker&) = delete;

    // Creates the file (a path without extension is taken as a folder and gets a name of the
    // local time) and writes its header. The name of an existing file is never reused: see
    // KXMediaFile_CreateNew. false when no file could be made.
    bool startEx(const std::string& in_sPath);
    // Non-zero values replace the stored ones; the last ones given go into the movie box.
    void initMP4Ex(int in_iFps, int in_iWidth, int in_iHeight);
    // One access unit with start codes; MP4MAKER_FRAME_WRITTEN, _IGNORED or _FILE_CLOSING.
    int addH264FrameEx(const uint8_t* in_pBytes, size_t in_ulLength);
    // Writes the media data size and the movie box, syncs and closes the file. Its path, or ""
    // when no file was made or nothing could be recorded in it (the empty file is removed).
    std::string stopEx();

    // Converts one access unit into convertedSample(): every NAL unit behind a 3- or 4-byte
    // start code becomes a 4-byte big-endian length and its bytes; bytes in front of the first
    // start code are dropped. Keeps a copy of the first SPS and the first PPS. The converted
    // size (0 when the frame holds no NAL unit).
    size_t getSPSandPPS(const uint8_t* in_pFrame, size_t in_ulSize);
    const std::vector<uint8_t>& convertedSample() const { return _sample; }
    // True when the last converted frame held an IDR slice.
    bool convertedIsSync() const { return _sampleIsSync; }
    const std::vector<uint8_t>& sps() const { return SPS; }
    const std::vector<uint8_t>& pps() const { return PPS; }

    uint64_t framesCount() const { return _framesCount; }
    uint64_t framesSize() const { return _framesSize; }
    const std::string& filePath() const { return _filePath; }
    bool isOpen() const { return _fileHandle >= 0; }
    // True once the file takes no more samples: the owner ends the recording.
    bool isClosing() const { return _closing; }
    // True once a sample could not be written (a full disk, an I/O error).
    bool writeFailed() const { return _writeFailed; }
    int fps() const { return _fps; }

    // Composition offsets (>= 0, in frames) of the first in_iCount samples and the delay they
    // add; false when display follows decoding or the order of some sample is unknown.
    bool compositionOffsets(int32_t in_iCount, std::vector<uint32_t>* out_offsets, uint32_t* out_delay) const;

  private:
    bool _writeMP4Header();
    void closeFile();

    MP4Chunk _mp4Chunk;
    int32_t _width = 352;
    int32_t _height = 288;
    int32_t _fps = 6;
    uint64_t _framesSize = 0;  // bytes of sample data written
    uint64_t _framesCount = 0; // samples written
    std::vector<uint8_t> SPS;
    std::vector<uint8_t> PPS;
    bool isSPSGet = false;
    bool isPPSGet = false;
    int32_t iSPSLen = 0;
    int32_t iPPSLen = 0;
    int _fileHandle = -1;
    std::string _filePath;
    bool _closing = false; // no more samples go in
    bool _writeFailed = false;
    std::vector<uint8_t> _sample;
    bool _sampleIsSync = false;
    H264PictureOrder _order;
    std::vector<int64_t> _sampleOrder; // picture order count of each sample written
};

/*
 * Builds the bytes of an MP4 file with one H.264 video track in _chunkBuf. stratWrite puts the
 * ftyp, free and mdat heads; writeChunk copies each sample's bytes and records its size, offset
 * and sync flag; endWrite writes the movie box, whose tables describe the first _gopsize samples.
 * Every put goes through reserve, which grows the buffer up to INT32_MAX bytes, and a put that
 * does not fit sets _failed instead of stopping the caller. startBox leaves a zero size field and
 * updateSize patches it, so nested boxes close in reverse order.
 */
#include "MP4Chunk.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int32_t kMaxBuffer = INT32_MAX;

} // namespace

// Defaults to 102400 sample entries and a payload limit of 1 MiB.
MP4Chunk::MP4Chunk() : MP4Chunk(102400, 1 << 20) {}

// The buffer limit never falls below kHeaderSize, and a negative entry count becomes 0.
MP4Chunk::MP4Chunk(int32_t in_iEntries, int32_t in_iBufBytes)
    : _bufBytes(std::max<int32_t>(in_iBufBytes, kHeaderSize)),
      _maxEntries(std::max<int32_t>(in_iEntries, 0)) {}

void MP4Chunk::initWriter(int32_t in_iFps, int32_t in_iWidth, int32_t in_iHeight) {
    IFps = in_iFps;
    iWidth = in_iWidth;
    iHeight = in_iHeight;
}

// The header goes at _bufIndex, which resetChunk puts back to 0.
void MP4Chunk::stratWrite(int32_t in_iCount) {
    count = in_iCount;
    writeHeader();
}

void MP4Chunk::writeHeader() {
    // Writes a 20-byte ftyp (brand isom, minor version 512, compatible mp41), an empty 8-byte free
    // box and an 8-byte mdat head: 36 bytes when written from 0.
    const int32_t ftyp = startBox("ftyp");
    putTag("isom");
    put_be32(512);
    putTag("mp41");
    updateSize(ftyp);
    const int32_t free = startBox("free");
    updateSize(free);
    // _mdatSizePos keeps where the mdat size field lies, for that later patch.
    _mdatSizePos = _bufIndex;
    // The media data size is patched in the file when the recording ends.
    put_be32(8);
    putTag("mdat");
}

void MP4Chunk::setSPSandPPS(const uint8_t* in_pSPS, int32_t in_iSPSLen, const uint8_t* in_pPPS,
                            int32_t in_iPPSLen) {
    // The configuration record has 16-bit lengths.
    SPS = in_pSPS;
    // A null set counts as 0 bytes, and a length of 70000 becomes 65535.
    SPSlen = in_pSPS == nullptr ? 0 : std::clamp<int32_t>(in_iSPSLen, 0, UINT16_MAX);
    PPS = in_pPPS;
    PPSlen = in_pPPS == nullptr ? 0 : std::clamp<int32_t>(in_iPPSLen, 0, UINT16_MAX);
}

void MP4Chunk::resetChunk() {
    // The sample tables are left as they are; clearSamples empties them.
    _bufIndex = 0;
    _mdatSize = 0;
    _failed = false;
}

void MP4Chunk::setCompositionOffsets(std::vector<uint32_t> in_offsets, uint32_t in_uDelay) {
    _frameCts = std::move(in_offsets);
    _ctsDelay = in_uDelay;
}

bool MP4Chunk::hasCompositionOffsets() const {
    // Composition offsets are written only when there is one for each described sample: a _gopsize
    // of 5 needs at least 5 offsets.
    return _gopsize > 0 && _frameCts.size() >= static_cast<size_t>(_gopsize);
}

uint64_t MP4Chunk::compositionRuns() const {
    if (!hasCompositionOffsets()) {
        return 0;
    }
    // Counts runs of equal neighbours among the first _gopsize offsets: {1,1,2,0,0} gives 3 runs,
    // written in ctts as (2,1), (1,2), (2,0).
    uint64_t runs = 1;
    for (int32_t i = 1; i < _gopsize; ++i) {
        runs += _frameCts[static_cast<size_t>(i)] != _frameCts[static_cast<size_t>(i - 1)] ? 1 : 0;
    }
    return runs;
}

void MP4Chunk::clearSamples() {
    _frameCts.clear();
    _ctsDelay = 0;
    _frameSize.clear();
    _frameIndex.clear();
    _syncSamples.clear();
    _frmIndex = 0;
}

// The data pointer is not used: only the size, the buffer offset and the sync flag go into the
// tables, and nothing is added once isFull() holds. Sync numbers are taken after the increment, so
// they are 1-based and the first sample is 1.
bool MP4Chunk::writeChunk1(const uint8_t*, uint32_t in_uOffset, uint32_t in_uSize, bool in_bSync) {
    if (isFull()) {
        return false;
    }
    _frameSize.push_back(in_uSize);
    _frameIndex.push_back(in_uOffset);
    ++_frmIndex;
    if (in_bSync) {
        _syncSamples.push_back(static_cast<uint32_t>(_frmIndex));
    }
    return true;
}

bool MP4Chunk::writeChunk(int in_iFlag, const uint8_t* in_pData, int32_t in_iLen) {
    // Rejects a negative length, null data with a nonzero length, and bytes that would take the
    // buffer past _bufBytes; nothing is recorded in those cases.
    if (in_iLen < 0 || (in_iLen > 0 && in_pData == nullptr) ||
        static_cast<int64_t>(_bufIndex) + in_iLen > static_cast<int64_t>(_bufBytes)) {
        return false;
    }
    // A nonzero flag adds the bytes to the last sample, so one sample can be built from several
    // calls; the first call always starts a new sample.
    if (in_iFlag != 0 && _frmIndex > 0) {
        _frameSize.back() += static_cast<uint32_t>(in_iLen);
    } else if (!writeChunk1(in_pData, static_cast<uint32_t>(_bufIndex), static_cast<uint32_t>(in_iLen),
                            false)) {
        return false;
    }
    // The bytes are copied right at the offset just recorded for them, and they count toward
    // _mdatSize.
    put_Array(in_pData, in_iLen);
    _mdatSize += in_iLen;
    return true;
}

// Gives the exact size endWrite will write, so endWrite can reserve it in one step; this must
// match every box written there. Sync samples above _gopsize are left out, as in stss. With 100
// samples, 4 sync samples, a 10-byte SPS, a 4-byte PPS and no composition offsets: stbl 1063, minf
// 1127, mdia 1212, trak 1332, moov 1448 bytes.
uint64_t MP4Chunk::movieBoxSize() const {
    const uint64_t n = static_cast<uint64_t>(std::max<int32_t>(_gopsize, 0));
    uint64_t sync = 0;
    for (uint32_t s : _syncSamples) {
        sync += s <= n ? 1 : 0;
    }
    const uint64_t avcC = 19 + static_cast<uint64_t>(SPSlen) + static_cast<uint64_t>(PPSlen);
    const uint64_t stsd = 16 + 86 + avcC;
    const uint64_t ctts = hasCompositionOffsets() ? 16 + 8 * compositionRuns() : 0;
    const uint64_t edts = hasCompositionOffsets() ? 36 : 0;
    const uint64_t stbl = 8 + stsd + 24 + ctts + (16 + 4 * sync) + 28 + (20 + 4 * n) + (16 + 4 * n);
    const uint64_t minf = 8 + 20 + 36 + stbl;
    const uint64_t mdia = 8 + 32 + 45 + minf;
    const uint64_t trak = 8 + 92 + edts + mdia + 20;
    return 8 + 108 + trak;
}

bool MP4Chunk::endWrite() {
    const int32_t n = _gopsize;
    // The movie box can describe no more samples than were recorded; if the size would pass
    // INT32_MAX, endWrite returns false before writing anything.
    if (n < 0 || n > _frmIndex || !reserve(static_cast<int64_t>(movieBoxSize()))) {
        return false;
    }
    const uint32_t samples = static_cast<uint32_t>(n);
    // Movie, media and sample times all count in frames: time scale = frame rate, one tick per
    // sample, so the track lasts samples / rate seconds in every box.
    const uint32_t timeScale = static_cast<uint32_t>(std::max<int32_t>(IFps, 1));
    TBX_F_LOG_SR_ShowInfoF("mdatsize %d", _mdatSizePos);
    const int32_t moov = startBox("moov");

    const int32_t mvhd = startBox("mvhd");
    put_be32(0); // version, flags
    put_be32(0); // creation time
    put_be32(0); // modification time
    // At 25 frames per second, 100 samples last 100 ticks of 1/25 s, which is 4 s; a rate of 0 or
    // less still gives a time scale of 1.
    put_be32(timeScale);
    put_be32(samples);
    put_be32(0x00010000); // rate
    put_be16(0x0100);     // volume
    for (int i = 0; i < 10; ++i) {
        put_byte(0);
    }
    writeMatrix();
    for (int i = 0; i < 24; ++i) {
        put_byte(0);
    }
    put_be32(2); // next track id
    updateSize(mvhd);

    const int32_t trak = startBox("trak");
    const int32_t tkhd = startBox("tkhd");
    put_be32(0x0000000F); // version 0; enabled, in movie, in preview, in poster
    put_be32(0);
    put_be32(0);
    put_be32(1); // track id
    put_be32(0);
    put_be32(samples);
    put_be32(0);
    put_be32(0);
    put_be16(0); // layer
    put_be16(0); // alternate group
    put_be16(0); // volume
    put_be16(0);
    writeMatrix();
    // Width and height are in 16.16 fixed point: 640 becomes 0x02800000.
    put_be32(static_cast<uint32_t>(iWidth) << 16);
    put_be32(static_cast<uint32_t>(iHeight) << 16);
    updateSize(tkhd);

    if (hasCompositionOffsets()) {
        // The first shown picture comes _ctsDelay frames into the media.
        const int32_t edts = startBox("edts");
        const int32_t elst = startBox("elst");
        put_be32(0);
        put_be32(1);
        put_be32(samples);   // segment duration, movie time
        put_be32(_ctsDelay); // media time
        // Media rate 1.0 in 16.16 fixed point.
        put_be32(0x00010000);
        updateSize(elst);
        updateSize(edts);
    }

    const int32_t mdia = startBox("mdia");
    const int32_t mdhd = startBox("mdhd");
    put_be32(0);
    put_be32(0);
    put_be32(0);
    put_be32(timeScale);
    put_be32(samples);
    put_be32(0); // language, quality
    updateSize(mdhd);

    const int32_t hdlr = startBox("hdlr");
    put_be32(0);
    put_be32(0);
    putTag("vide");
    put_be32(0);
    put_be32(0);
    put_be32(0);
    put_Array(reinterpret_cast<const uint8_t*>("VideoHandler"), 13); // with its zero byte
    updateSize(hdlr);

    const int32_t minf = startBox("minf");
    const int32_t vmhd = startBox("vmhd");
    put_be32(1);
    put_be32(0);
    put_be32(0);
    updateSize(vmhd);
    const int32_t dinf = startBox("dinf");
    const int32_t dref = startBox("dref");
    put_be32(0);
    put_be32(1);
    const int32_t url = startBox("url ");
    put_be32(1); // the data is in this file
    updateSize(url);
    updateSize(dref);
    updateSize(dinf);

    const int32_t stbl = startBox("stbl");
    const int32_t stsd = startBox("stsd");
    put_be32(0);
    put_be32(1);
    const int32_t avc1 = startBox("avc1");
    for (int i = 0; i < 6; ++i) {
        put_byte(0);
    }
    put_be16(1); // data reference index
    for (int i = 0; i < 16; ++i) {
        put_byte(0);
    }
    put_be16(static_cast<uint16_t>(iWidth));
    put_be16(static_cast<uint16_t>(iHeight));
    // 72 dots per inch horizontally and vertically, in 16.16 fixed point.
    put_be32(0x00480000);
    put_be32(0x00480000);
    put_be32(0);
    put_be16(1); // frame count
    for (int i = 0; i < 32; ++i) {
        put_byte(0); // compressor name
    }
    // Depth 24, followed by the predefined value -1.
    put_be16(0x0018);
    put_be16(0xFFFF);
    const int32_t avcC = startBox("avcC");
    put_byte(1);
    // Profile, compatibility and level as the sequence parameter set says.
    put_byte(SPSlen >= 4 ? SPS[1] : 66);
    put_byte(SPSlen >= 4 ? SPS[2] : 0xE0);
    put_byte(SPSlen >= 4 ? SPS[3] : 20);
    put_byte(0xFF); // 4-byte NAL lengths
    put_byte(0xE1); // one sequence parameter set
    put_be16(static_cast<uint16_t>(SPSlen));
    // Each set is written with its clamped length, so a set longer than 65535 bytes is cut off
    // there.
    put_Array(SPS, SPSlen);
    put_byte(1);
    put_be16(static_cast<uint16_t>(PPSlen));
    put_Array(PPS, PPSlen);
    updateSize(avcC);
    updateSize(avc1);
    updateSize(stsd);

    const int32_t stts = startBox("stts");
    // One entry: every sample lasts one tick of the time scale.
    put_be32(0);
    put_be32(1);
    put_be32(samples);
    put_be32(1);
    updateSize(stts);

    if (hasCompositionOffsets()) {
        const int32_t ctts = startBox("ctts");
        put_be32(0);
        put_be32(static_cast<uint32_t>(compositionRuns()));
        uint32_t run = 0;
        for (uint32_t i = 0; i < samples; ++i) {
            ++run;
            // Closes a run at the last sample or where the next offset differs, the same way
            // compositionRuns counts them.
            if (i + 1 == samples || _frameCts[i + 1] != _frameCts[i]) {
                put_be32(run);
                put_be32(_frameCts[i]);
                run = 0;
            }
        }
        updateSize(ctts);
    }

    const int32_t stss = startBox("stss");
    put_be32(0);
    // The entry count is left as 0 and patched after the loop, because only sync samples up to
    // samples are written. The list is ascending, so the loop stops at the first number past that
    // limit.
    const int32_t stssCount = _bufIndex;
    put_be32(0);
    uint32_t syncCount = 0;
    for (uint32_t s : _syncSamples) {
        if (s > samples) {
            break;
        }
        put_be32(s);
        ++syncCount;
    }
    // The count is patched only when its placeholder was actually written.
    if (stssCount + 4 <= _bufIndex) {
        tbxbo::Writer patch(_chunkBuf.data() + stssCount, 4);
        patch.U32BE(syncCount);
    }
    updateSize(stss);

    const int32_t stsc = startBox("stsc");
    // One entry: each chunk holds one sample, so stco lists every sample's own offset.
    put_be32(0);
    put_be32(1);
    put_be32(1); // first chunk
    put_be32(1); // samples per chunk
    put_be32(1); // description index
    updateSize(stsc);

    const int32_t stsz = startBox("stsz");
    put_be32(0);
    put_be32(0); // sizes differ: one per sample
    put_be32(samples);
    for (uint32_t i = 0; i < samples; ++i) {
        put_be32(_frameSize[i]);
    }
    updateSize(stsz);

    const int32_t stco = startBox("stco");
    put_be32(0);
    put_be32(samples);
    for (uint32_t i = 0; i < samples; ++i) {
        // These offsets are the buffer positions recorded by writeChunk.
        put_be32(_frameIndex[i]);
    }
    updateSize(stco);
    updateSize(stbl);
    updateSize(minf);
    updateSize(mdia);

    // An empty name box of four zero bytes.
    const int32_t udta = startBox("udta");
    const int32_t name = startBox("name");
    put_be32(0);
    updateSize(name);
    updateSize(udta);
    updateSize(trak);
    updateSize(moov);
    TBX_F_LOG_SR_ShowInfoF("curPos %d", _bufIndex);
    TBX_F_LOG_SR_ShowInfoF("MP4 FRAMERATE %d", IFps);
    return ok();
}

bool MP4Chunk::reserve(int64_t in_llBytes) {
    // Capped at INT32_MAX because positions are int32_t.
    const int64_t need = static_cast<int64_t>(_bufIndex) + in_llBytes;
    if (need > kMaxBuffer) {
        return false;
    }
    // From 1024 bytes, a need of 1030 grows the buffer to 2048 and a need of 5000 grows it to
    // 5000; an empty buffer grows to exactly the need.
    if (need > static_cast<int64_t>(_chunkBuf.size())) {
        // Grown as boxes are written (the movie box reserves its whole size at once).
        const int64_t doubled = std::min<int64_t>(static_cast<int64_t>(_chunkBuf.size()) * 2, kMaxBuffer);
        _chunkBuf.resize(static_cast<size_t>(std::max(need, doubled)));
    }
    return true;
}

int32_t MP4Chunk::startBox(const char* in_sTag) {
    // Returns the box start for updateSize; the size field stays 0 until then.
    const int32_t at = _bufIndex;
    put_be32(0);
    putTag(in_sTag);
    return at;
}

void MP4Chunk::writeMatrix() {
    // Identity matrix: 1.0 in 16.16 on the diagonal, and 1.0 in 2.30 for the last value.
    static const uint32_t kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : kIdentity) {
        put_be32(v);
    }
}

// Each put reserves room first, writes through a bounded tbxbo::Writer, and advances _bufIndex
// only when the writer reports success. Any failure sets _failed and leaves _bufIndex where it
// was, so later puts still try.
#define MP4CHUNK_PUT(bytes, call)                                                                            \
    do {                                                                                                     \
        if (!reserve(bytes)) {                                                                               \
            _failed = true;                                                                                  \
            break;                                                                                           \
        }                                                                                                    \
        tbxbo::Writer w(_chunkBuf.data() + _bufIndex, _chunkBuf.size() - static_cast<size_t>(_bufIndex));    \
        call;                                                                                                \
        if (w.Ok()) {                                                                                        \
            _bufIndex += (bytes);                                                                            \
        } else {                                                                                             \
            _failed = true;                                                                                  \
        }                                                                                                    \
    } while (0)

void MP4Chunk::put_byte(uint8_t in_v) {
    MP4CHUNK_PUT(1, w.U8(in_v));
}

void MP4Chunk::put_be16(uint16_t in_v) {
    MP4CHUNK_PUT(2, w.U16BE(in_v));
}

void MP4Chunk::put_be24(uint32_t in_v) {
    // The comma expression writes the high byte first, then the low 16 bits.
    MP4CHUNK_PUT(3, (w.U8(static_cast<uint8_t>(in_v >> 16)), w.U16BE(static_cast<uint16_t>(in_v))));
}

void MP4Chunk::put_be32(uint32_t in_v) {
    MP4CHUNK_PUT(4, w.U32BE(in_v));
}

void MP4Chunk::put_le16(uint16_t in_v) {
    MP4CHUNK_PUT(2, w.U16(in_v));
}

void MP4Chunk::put_le24(uint32_t in_v) {
    MP4CHUNK_PUT(3, (w.U16(static_cast<uint16_t>(in_v)), w.U8(static_cast<uint8_t>(in_v >> 16))));
}

void MP4Chunk::put_le32(uint32_t in_v) {
    MP4CHUNK_PUT(4, w.U32(in_v));
}

void MP4Chunk::put_Array(const uint8_t* in_pData, int32_t in_iLen) {
    // An empty array writes nothing, so a missing SPS or PPS adds no bytes.
    if (in_iLen <= 0) {
        return;
    }
    MP4CHUNK_PUT(in_iLen, w.Bytes(in_pData, static_cast<size_t>(in_iLen)));
}

void MP4Chunk::putTag(const char* in_sTag) {
    // Exactly four bytes: a tag is four characters with no terminator.
    MP4CHUNK_PUT(4, w.Bytes(in_sTag, 4));
}

#undef MP4CHUNK_PUT

int32_t MP4Chunk::updateSize(int32_t in_iPos) {
    // The size counts from the box start to the current end, head included: an empty free box
    // gives 8. A size under 4 or a negative position marks the chunk as failed and returns 0.
    const int32_t size = _bufIndex - in_iPos;
    if (in_iPos < 0 || size < 4) {
        _failed = true;
        return 0;
    }
    tbxbo::Writer w(_chunkBuf.data() + in_iPos, 4);
    w.U32BE(static_cast<uint32_t>(size));
    return size;
}

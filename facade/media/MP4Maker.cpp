/*
 * Records H.264 access units into an MP4 file. startEx creates the file and writes the 36-byte
 * header. Each addH264FrameEx call converts a frame's start codes to 4-byte lengths with
 * getSPSandPPS and writes the result at 36 plus the sample bytes so far. It also enters the
 * sample's size, offset, sync flag and picture order count into the MP4Chunk tables and
 * _sampleOrder. stopEx builds the movie box from those tables, patches the mdat size and appends
 * the box after the last sample, dropping trailing samples when the disk cannot take the box.
 */
#include "MP4Maker.h"

#include "KXMediaFile.h"
#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr uint32_t kMaxParameterSet = UINT16_MAX;

// Offset of the next 00 00 01 at or after in_ulFrom; in_ulSize when there is none.
size_t NextStartCode(const uint8_t* p, size_t in_ulFrom, size_t in_ulSize) {
    // Example: for 00 00 00 01, at i = 0 p[2] is 0, so i steps to 1, where 00 00 01 matches and 1
    // is returned.
    size_t i = in_ulFrom;
    while (i + 3 <= in_ulSize) {
        if (p[i + 2] > 1) {
            i += 3; // no start code can begin at i, i + 1 or i + 2
        } else if (p[i + 2] == 1 && p[i + 1] == 0 && p[i] == 0) {
            return i;
        } else {
            ++i;
        }
    }
    return in_ulSize;
}

// Calls f(begin, end) for each non-empty NAL unit behind a 3- or 4-byte start code (the zero in
// front of 00 00 01 belongs to the next start code); stops when f returns false.
template <typename F> void ForEachNal(const uint8_t* p, size_t size, F f) {
    if (p == nullptr) {
        return;
    }
    size_t code = NextStartCode(p, 0, size);
    while (code < size) {
        const size_t nal = code + 3;
        const size_t next = NextStartCode(p, nal, size);
        size_t end = next;
        // Example: 00 00 01 65 AA 00 00 00 01 41 finds codes at 0 and 6, and end drops from 6 to
        // 5, so the unit is 65 AA. At most one zero is trimmed, and none at the end of the data.
        if (next < size && end > nal && p[end - 1] == 0) {
            --end;
        }
        // Back-to-back start codes give an empty unit, which is skipped without calling f.
        if (end > nal && !f(nal, end)) {
            return;
        }
        code = next;
    }
}

} // namespace

bool isIframe(const uint8_t* in_pBytes, size_t in_ulLength) {
    bool found = false;
    ForEachNal(in_pBytes, in_ulLength, [&](size_t nal, size_t) {
        // Returning !found stops the walk at the first IDR slice; with no NAL unit, found stays
        // false.
        found = (in_pBytes[nal] & 0x1F) == 5;
        return !found;
    });
    return found;
}

MP4Maker::MP4Maker(uint32_t in_uTableEntries)
    : _mp4Chunk(static_cast<int32_t>(std::min<uint32_t>(in_uTableEntries, INT32_MAX)), 4 << 20) {}

MP4Maker::~MP4Maker() {
    if (_fileHandle >= 0) {
        stopEx();
    }
}

bool MP4Maker::startEx(const std::string& in_sPath) {
    TBX_F_LOG_SR_ShowInfoF("Path %s", in_sPath.c_str());
    if (_fileHandle >= 0) {
        TBX_F_LOG_SR_WriteLog("MP4Maker startEx already started fail.", 2);
        return false;
    }
    std::string path = in_sPath;
    if (std::filesystem::path(path).extension().empty()) {
        path = KXMediaFile_Join(path, KXMediaFile_TimeStamp(std::time(nullptr)) + ".mp4");
    }
    const int fd = KXMediaFile_CreateNew(&path, O_RDWR);
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "MP4Maker startEx open %s errno %d fail.", path.c_str(), errno);
        return false;
    }
    // Every per-recording value is reset, so the SPS, PPS and sample tables of the previous file
    // never reach this one.
    _framesSize = 0;
    _framesCount = 0;
    SPS.clear();
    PPS.clear();
    isSPSGet = false;
    isPPSGet = false;
    iSPSLen = 0;
    iPPSLen = 0;
    _closing = false;
    _writeFailed = false;
    _mp4Chunk.clearSamples();
    _order = H264PictureOrder();
    _sampleOrder.clear();
    TBX_F_LOG_SR_ShowInfoF("destinationPath %s", path.c_str());
    _fileHandle = fd;
    _filePath = path;
    if (!_writeMP4Header()) {
        TBX_F_LOG_SR_WriteLogF(2, "MP4Maker startEx write header %s errno %d fail.", path.c_str(), errno);
        closeFile();
        unlink(path.c_str());
        _filePath.clear();
        return false;
    }
    return true;
}

bool MP4Maker::_writeMP4Header() {
    _mp4Chunk.resetChunk();
    // Anything but exactly 36 header bytes counts as failure, since samples are written from
    // offset 36 on.
    _mp4Chunk.stratWrite(0);
    const bool ok = _mp4Chunk.ok() && _mp4Chunk.getChunkSize() == MP4Chunk::kHeaderSize &&
                    KXMediaFile_WriteAll(_fileHandle, _mp4Chunk.getChunkBuf(), MP4Chunk::kHeaderSize, 0);
    _mp4Chunk.resetChunk();
    _framesSize = 0;
    _framesCount = 0;
    return ok;
}

void MP4Maker::initMP4Ex(int in_iFps, int in_iWidth, int in_iHeight) {
    // Zero or negative values keep what was set before (6 fps, 352 x 288 at first).
    if (in_iFps > 0) {
        _fps = in_iFps;
    }
    if (in_iWidth > 0) {
        _width = in_iWidth;
    }
    if (in_iHeight > 0) {
        _height = in_iHeight;
    }
    _mp4Chunk.initWriter(_fps, _width, _height);
}

size_t MP4Maker::getSPSandPPS(const uint8_t* in_pFrame, size_t in_ulSize) {
    _sample.clear();
    _sampleIsSync = false;
    // The converted size: each start code becomes 4 bytes, whatever its own length.
    uint64_t total = 0;
    bool tooLong = false;
    // The first pass only sizes the output, so _sample is allocated once. Each unit costs 4 plus
    // its length: a 10-byte SPS and a 4-byte PPS give 22. A unit longer than 32 bits cannot get
    // its length field.
    ForEachNal(in_pFrame, in_ulSize, [&](size_t nal, size_t end) {
        if (end - nal > UINT32_MAX) {
            tooLong = true;
            return false;
        }
        total += 4 + (end - nal);
        return true;
    });
    if (tooLong || total == 0 || total > SIZE_MAX) {
        return 0;
    }
    _sample.resize(static_cast<size_t>(total));
    tbxbo::Writer out(_sample.data(), _sample.size());
    // Each NAL unit of the access unit goes to _order; addH264FrameEx stores its order() for the
    // sample.
    _order.beginAccessUnit();
    ForEachNal(in_pFrame, in_ulSize, [&](size_t nal, size_t end) {
        const size_t len = end - nal;
        _order.nal(in_pFrame + nal, len);
        out.U32BE(static_cast<uint32_t>(len));
        out.Bytes(in_pFrame + nal, len);
        const int type = in_pFrame[nal] & 0x1F;
        const size_t kept = std::min<size_t>(len, kMaxParameterSet);
        // Only the first SPS and the first PPS of a recording are kept; later ones, even different
        // ones, are ignored until startEx resets the flags.
        if (type == 7 && !isSPSGet) {
            SPS.assign(in_pFrame + nal, in_pFrame + nal + kept);
            iSPSLen = static_cast<int32_t>(kept);
            isSPSGet = true;
        } else if (type == 8 && !isPPSGet) {
            PPS.assign(in_pFrame + nal, in_pFrame + nal + kept);
            iPPSLen = static_cast<int32_t>(kept);
            isPPSGet = true;
        } else if (type == 5) {
            _sampleIsSync = true;
        }
        return true;
    });
    // Both passes see the same units, so the writer must end exactly at the computed size;
    // anything else discards the sample.
    if (!out.Ok() || out.Pos() != _sample.size()) {
        _sample.clear();
        return 0;
    }
    return _sample.size();
}

int MP4Maker::addH264FrameEx(const uint8_t* in_pBytes, size_t in_ulLength) {
    if (in_pBytes == nullptr || in_ulLength == 0) {
        return MP4MAKER_FRAME_IGNORED;
    }
    if (_fileHandle < 0) {
        return MP4MAKER_FRAME_IGNORED;
    }
    if (_closing) {
        return MP4MAKER_FILE_CLOSING;
    }
    const size_t size = getSPSandPPS(in_pBytes, in_ulLength);
    if (size == 0) {
        return MP4MAKER_FRAME_IGNORED;
    }
    // Offsets and the media data size are 32-bit in this layout.
    const uint64_t offset = MP4Chunk::kHeaderSize + _framesSize;
    // The frame is refused unwritten when the tables are full or its end would pass a 32-bit
    // offset, and the recording is marked as closing.
    if (_mp4Chunk.isFull() || offset + size > UINT32_MAX) {
        _closing = true;
        return MP4MAKER_FILE_CLOSING;
    }
    // A failed write leaves the sample out of the tables; stopEx truncates the file after the last
    // recorded sample, removing any partial bytes.
    if (!KXMediaFile_WriteAll(_fileHandle, _sample.data(), size, offset)) {
        TBX_F_LOG_SR_WriteLogF(2, "MP4Maker addH264FrameEx write %s errno %d fail.", _filePath.c_str(),
                               errno);
        _closing = true;
        _writeFailed = true;
        return MP4MAKER_FILE_CLOSING;
    }
    _mp4Chunk.writeChunk1(nullptr, static_cast<uint32_t>(offset), static_cast<uint32_t>(size), _sampleIsSync);
    _sampleOrder.push_back(_order.order());
    _framesSize += size;
    _framesCount += 1;
    if (_mp4Chunk.isFull()) {
        _closing = true;
    }
    return MP4MAKER_FRAME_WRITTEN;
}

std::string MP4Maker::stopEx() {
    if (_fileHandle < 0) {
        return "";
    }
    const std::string path = _filePath;
    int32_t count = _mp4Chunk.entries();
    uint64_t bytes = _framesSize;
    bool written = false;
    // Each pass tries to finish the file with the first count samples; a pass that fails after the
    // box was built drops samples and tries again.
    while (count > 0) {
        // Whatever lies behind the last kept sample (a part written before the disk filled up)
        // goes, and the movie box follows the sample data directly.
        const uint64_t end = MP4Chunk::kHeaderSize + bytes;
        uint8_t mdatSize[4];
        tbxbo::Writer w(mdatSize, sizeof mdatSize);
        // The mdat size counts its 8-byte head: three samples of 1000 bytes give bytes 3000, 3008
        // at offset 28, and the movie box at end = 3036.
        w.U32BE(static_cast<uint32_t>(bytes + 8));
        _mp4Chunk.resetChunk();
        _mp4Chunk._gopsize = count;
        _mp4Chunk.setSPSandPPS(SPS.data(), iSPSLen, PPS.data(), iPPSLen);
        _mp4Chunk.initWriter(_fps, _width, _height);
        std::vector<uint32_t> offsets;
        uint32_t delay = 0;
        compositionOffsets(count, &offsets, &delay);
        _mp4Chunk.setCompositionOffsets(std::move(offsets), delay);
        const bool built = _mp4Chunk.endWrite();
        if (built && ftruncate(_fileHandle, static_cast<off_t>(end)) == 0 &&
            KXMediaFile_WriteAll(_fileHandle, mdatSize, sizeof mdatSize, MP4Chunk::kMdatSizePos) &&
            KXMediaFile_WriteAll(_fileHandle, _mp4Chunk.getChunkBuf(),
                                 static_cast<size_t>(_mp4Chunk.getChunkSize()), end)) {
            written = true;
            break;
        }
        TBX_F_LOG_SR_WriteLogF(2, "MP4Maker stopEx write movie box %s errno %d fail.", path.c_str(), errno);
        // When the box itself could not be built, no samples are dropped; the file is removed.
        if (!built) {
            break;
        }
        // A full disk: give up samples at the end until the space they held takes the movie box.
        const uint64_t need = _mp4Chunk.movieBoxSize() + 4096;
        uint64_t freed = 0;
        while (count > 0 && freed < need) {
            --count;
            freed += _mp4Chunk.sampleSize(count);
            bytes -= _mp4Chunk.sampleSize(count);
        }
    }
    if (written && fsync(_fileHandle) != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "MP4Maker stopEx fsync %s errno %d fail.", path.c_str(), errno);
    }
    closeFile();
    _closing = true;
    if (!written) {
        unlink(path.c_str());
        return "";
    }
    _framesCount = static_cast<uint64_t>(count);
    _framesSize = bytes;
    return path;
}

bool MP4Maker::compositionOffsets(int32_t in_iCount, std::vector<uint32_t>* out_offsets,
                                  uint32_t* out_delay) const {
    out_offsets->clear();
    *out_delay = 0;
    if (in_iCount <= 0 || static_cast<size_t>(in_iCount) > _sampleOrder.size()) {
        return false;
    }
    const size_t n = static_cast<size_t>(in_iCount);
    for (size_t i = 0; i < n; ++i) {
        if (_sampleOrder[i] == H264PictureOrder::kUnknown) {
            return false;
        }
    }
    // Within each run from one IDR frame to the next the pictures are shown by their order
    // count; a run's pictures are all shown after the previous run's.
    std::vector<int64_t> shown(n);
    std::vector<size_t> run;
    // A run starts at start whatever its type and ends before the next sync sample, so pictures
    // are reordered only within runs.
    for (size_t start = 0; start < n;) {
        size_t end = start + 1;
        while (end < n && !_mp4Chunk.isSyncSample(static_cast<int32_t>(end))) {
            ++end;
        }
        run.clear();
        for (size_t i = start; i < end; ++i) {
            run.push_back(i);
        }
        // The stable sort keeps decoding order among equal counts. Example: an I, P, B run with
        // counts 0, 4, 2 sorts to I, B, P, so shown is 0, 2, 1.
        std::stable_sort(run.begin(), run.end(),
                         [&](size_t a, size_t b) { return _sampleOrder[a] < _sampleOrder[b]; });
        for (size_t k = 0; k < run.size(); ++k) {
            shown[run[k]] = static_cast<int64_t>(start + k);
        }
        start = end;
    }
    int64_t delay = 0;
    bool reordered = false;
    for (size_t i = 0; i < n; ++i) {
        // The delay is the most that any sample is shown before its decoding slot: for shown 0, 2,
        // 1 it is max(0, -1, 1) = 1.
        delay = std::max<int64_t>(delay, static_cast<int64_t>(i) - shown[i]);
        reordered = reordered || shown[i] != static_cast<int64_t>(i);
    }
    if (!reordered) {
        return false;
    }
    out_offsets->resize(n);
    for (size_t i = 0; i < n; ++i) {
        (*out_offsets)[i] = static_cast<uint32_t>(shown[i] - static_cast<int64_t>(i) + delay);
    }
    *out_delay = static_cast<uint32_t>(delay);
    return true;
}

void MP4Maker::closeFile() {
    if (_fileHandle >= 0) {
        close(_fileHandle);
        _fileHandle = -1;
    }
}

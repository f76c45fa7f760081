// The raw parser (MPEG-4 and AVI kinds) and the start-code parser on long streams dense with
// whole and partial unit codes, near-codes, lying lengths and pictures longer than a parser
// keeps, fed whole and in many random splits. Whatever they make of such a stream, every frame
// they give with a payload must be the stream's own bytes: its head and payload stand in the
// stream, in order, at a place where a plain look at every byte finds a start code or an AVI
// audio chunk's name; and a unit of the raw parser runs from its code to the next one, with no
// unit code the plain look finds left inside it.
#include "NewStream.h"
#include "RwStream.h"
#include "mpeg4_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The stream generator's own random source: the streams must never change with other code.
struct Mix {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

void Put(Bytes* out, std::initializer_list<uint8_t> b) {
    out->insert(out->end(), b);
}
void PutLe(Bytes* out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Payload bytes rich in zeros, code bytes and AVI chunk letters, so that near-codes, codes cut
// by input edges and codes right after codes all occur.
void Noise(Bytes* out, Mix* m, size_t n) {
    static const uint8_t kHot[] = {0x00, 0x00, 0x00, 0x01, 0xB0, 0xB3, 0xB5, 0xB6, 0x20,
                                   0xF0, 0xF1, 0xF2, 0xFB, '0',  '1',  'w',  'b',  'd'};
    for (size_t i = 0; i < n; ++i) {
        uint64_t r = m->Next();
        out->push_back((r & 3) == 0 ? kHot[(r >> 8) % sizeof(kHot)] : static_cast<uint8_t>(r >> 16));
    }
}

// A token stream for the raw parser: key heads, pictures, audio and information units, AVI
// audio chunks (kept in the raw kind too: there they are mere payload) and noise.
Bytes RawStream(uint64_t seed, size_t target, bool avi, size_t hugeAt) {
    Mix m{seed};
    Bytes s;
    while (s.size() < target) {
        if (hugeAt && s.size() >= hugeAt) {
            // One picture longer than the parser may keep.
            Put(&s, {0, 0, 1, 0xB6});
            Bytes big(TBX_D_SP_RW_KEEP_LIMIT + 5000, 0x55);
            s.insert(s.end(), big.begin(), big.end());
            hugeAt = 0;
            continue;
        }
        switch (m.Below(10)) {
        case 0: {
            sptest::VolSpec v;
            v.width = 16 * static_cast<int>(1 + m.Below(120));
            v.height = 16 * static_cast<int>(1 + m.Below(68));
            Bytes h = sptest::SequenceHeads();
            Bytes vol = sptest::Vol(v);
            s.insert(s.end(), h.begin(), h.end());
            if (m.Below(3) == 0) {
                Noise(&s, &m, m.Below(30));
            }
            s.insert(s.end(), vol.begin(), vol.end());
            if (m.Below(2) == 0) {
                Put(&s, {0, 0, 1, 0xB3, static_cast<uint8_t>(m.Next()), static_cast<uint8_t>(m.Next()),
                         static_cast<uint8_t>(m.Next())});
            }
            break;
        }
        case 1:
        case 2:
        case 3:
            Put(&s, {0, 0, 1, 0xB6});
            Noise(&s, &m, m.Below(m.Below(8) == 0 ? 20000 : 1500));
            break;
        case 4: {
            size_t len = m.Below(400);
            Put(&s, {0, 0, 1, 0xF0, static_cast<uint8_t>(m.Below(32)), static_cast<uint8_t>(m.Below(12))});
            PutLe(&s, static_cast<uint32_t>(m.Below(6) == 0 ? len + 50 : len), 2);
            Noise(&s, &m, len);
            break;
        }
        case 5: {
            static const uint8_t kKinds[] = {1, 2, 6, 3, 8};
            Put(&s, {0, 0, 1, 0xF1, kKinds[m.Below(5)], static_cast<uint8_t>(m.Below(2))});
            Noise(&s, &m, m.Below(40));
            break;
        }
        case 6: {
            size_t len = m.Below(600);
            Put(&s, {'0', '1', 'w', 'b'});
            PutLe(&s, static_cast<uint32_t>(m.Below(5) == 0 ? m.Below(70000) : len), 4);
            Noise(&s, &m, len);
            break;
        }
        case 7:
            if (avi) {
                Put(&s, {'0', '0', 'd', 'c'});
                PutLe(&s, static_cast<uint32_t>(m.Below(3000)), 4);
            }
            Noise(&s, &m, m.Below(200));
            break;
        case 8:
            // Codes back to back and code prefixes without a code.
            Put(&s, {0, 0, 1, 0xB6, 0, 0, 1, 0xF1, 0, 0, 0, 1, 0xB6, 0, 0});
            break;
        default:
            Noise(&s, &m, m.Below(64));
            break;
        }
    }
    return s;
}

// A start-code stream of picture, audio and information units with stray bytes.
Bytes NewStreamBytes(uint64_t seed, size_t target) {
    Mix m{seed};
    Bytes s;
    uint8_t seqByte = 1;
    while (s.size() < target) {
        static const uint8_t kUnits[] = {0xFB, 0xFD, 0xFE, 0xFA, 0xFC, 0xFA, 0xFC, 0xF0, 0xF1};
        uint8_t unit = kUnits[m.Below(sizeof(kUnits))];
        size_t len = m.Below(3000);
        Put(&s, {0, 0, 1, unit});
        if (unit == 0xFB || unit == 0xFD || unit == 0xFE) {
            Put(&s, {1, 0xE0 | 25, 44, 36});
            PutLe(&s, (24u << 26) | (2u << 22) | (16u << 17) | (11u << 12) | (11u << 6) | 3u, 4);
            PutLe(&s, static_cast<uint32_t>(len), 3);
            s.push_back(seqByte++);
        } else if (unit == 0xFA || unit == 0xFC) {
            PutLe(&s, static_cast<uint32_t>(len), 3);
            s.push_back(m.Below(10) == 0 ? static_cast<uint8_t>(m.Next()) : seqByte++);
        } else if (unit == 0xF0) {
            Put(&s, {static_cast<uint8_t>(m.Below(32)), static_cast<uint8_t>(m.Below(12))});
            PutLe(&s, static_cast<uint32_t>(len), 2);
        } else {
            len = 4;
            Put(&s, {3, 0, 0, 0});
        }
        Noise(&s, &m, len);
        if (m.Below(12) == 0) {
            Noise(&s, &m, m.Below(40));
        }
    }
    return s;
}

// Piece sizes: the whole input for split 0, random in [1, max] for the others.
std::vector<size_t> Pieces(size_t total, int split) {
    static const size_t kMax[] = {7, 300, 1460, 5000, 70000, 33};
    if (split == 0) {
        return {total};
    }
    Mix m{static_cast<uint64_t>(split) * 7919};
    const size_t max = kMax[(split - 1) % std::size(kMax)];
    std::vector<size_t> out;
    for (size_t at = 0; at < total;) {
        size_t n = std::min(total - at, 1 + m.Below(max));
        out.push_back(n);
        at += n;
    }
    return out;
}
constexpr int kSplits = 7;

// The places where a plain look at every byte finds 00 00 01 or, in AVI contents, "01wb".
std::vector<size_t> CodePlaces(const Bytes& s, bool avi) {
    std::vector<size_t> out;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if ((s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) ||
            (avi && s[i] == '0' && s[i + 1] == '1' && s[i + 2] == 'w' && s[i + 3] == 'b')) {
            out.push_back(i);
        }
    }
    return out;
}

// The places of the raw parser's unit codes: 00 00 01 B6, F0 and F1 and, in AVI contents, "01wb".
std::vector<size_t> UnitPlaces(const Bytes& s, bool avi) {
    std::vector<size_t> out;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if ((s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 &&
             (s[i + 3] == 0xB6 || s[i + 3] == 0xF0 || s[i + 3] == 0xF1)) ||
            (avi && s[i] == '0' && s[i + 1] == '1' && s[i + 2] == 'w' && s[i + 3] == 'b')) {
            out.push_back(i);
        }
    }
    return out;
}

struct Case {
    std::string name;
    std::function<Bytes()> make;
    bool avi;
    bool raw; // units run from code to code (the raw parser), not by their stated lengths
    std::function<std::unique_ptr<StreamParser>(unsigned char*)> parser;
};

// Feeds the stream in the pieces of the split and holds every frame with a payload against it.
// A frame's bytes, its whole frame length, must stand in the stream at a code place after the
// end of the frame before, its payload within them.
void FeedAndHold(const Case& c, const Bytes& stream, const std::vector<size_t>& codes,
                 const std::vector<size_t>& units, int split) {
    Bytes work(TBX_D_SP_WORK_BUF_SIZE);
    std::unique_ptr<StreamParser> p = c.parser(work.data());
    size_t at = 0;
    size_t next = 0; // the first byte a frame may stand at: frames do not overlap
    int frames = 0;
    for (size_t n : Pieces(stream.size(), split)) {
        // A heap block of its own, so that reading outside the input is caught.
        Bytes piece(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        at += n;
        p->ParseData(piece.data(), static_cast<int>(piece.size()));
        while (DH_FRAME_INFO* f = p->GetNextFrame()) {
            if (f->nDataLength <= 0) {
                continue;
            }
            ++frames;
            const int64_t head = f->pContent - f->pHeader;
            ASSERT_GE(head, 0) << "frame " << frames;
            ASSERT_LE(head + f->nDataLength, f->nFrameLength)
                << "frame " << frames << ": payload beyond the frame";
            const size_t len = static_cast<size_t>(f->nFrameLength);
            size_t k =
                static_cast<size_t>(std::lower_bound(codes.begin(), codes.end(), next) - codes.begin());
            while (k < codes.size() && (codes[k] + len > stream.size() ||
                                        std::memcmp(stream.data() + codes[k], f->pHeader, len) != 0)) {
                ++k;
            }
            ASSERT_LT(k, codes.size()) << "frame " << frames << " of type " << f->nType << ", " << len
                                       << " bytes, is not in the stream after the frame before";
            next = codes[k] + len;
            if (c.raw) {
                // One unit code from the frame's start to its end, and the next one right there.
                const size_t from = codes[k];
                const size_t end = from + static_cast<size_t>(f->nFrameLength);
                const auto first = std::lower_bound(units.begin(), units.end(), from);
                const auto last = std::lower_bound(units.begin(), units.end(), end);
                ASSERT_EQ(last - first, 1) << "frame " << frames << " at " << from << ", " << f->nFrameLength
                                           << " bytes: unit codes inside";
                // The next unit starts there, or a key picture's headers do: a code whose picture
                // code follows within the look-back.
                ASSERT_TRUE(last != units.end())
                    << "frame " << frames << " at " << from << " is the last unit";
                const bool atUnit = *last == end;
                const bool atKeyHeads = std::binary_search(codes.begin(), codes.end(), end) &&
                                        stream[*last + 3] == 0xB6 && *last - end <= 59;
                ASSERT_TRUE(atUnit || atKeyHeads)
                    << "frame " << frames << " at " << from << ", " << f->nFrameLength
                    << " bytes, does not end where the next unit begins (at " << *last << ")";
            }
        }
    }
    EXPECT_GT(frames, 0);
}

TEST(DenseUnits, EveryFrameIsTheStreamsOwnBytesWhateverTheSplit) {
    DH_FRAME_INFO aviInfo{};
    aviInfo.nFrameRate = 25;
    aviInfo.nWidth = 320;
    aviInfo.nHeight = 240;
    aviInfo.nBitsPerSample = 8;
    aviInfo.nSamplesPerSecond = 8000;
    auto raw = [](unsigned char* b) { return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_RAW, nullptr); };
    auto avi = [aviInfo](unsigned char* b) {
        return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_AVI, &aviInfo);
    };
    const std::vector<Case> cases = {
        {"raw", [] { return RawStream(1, 300000, false, 0); }, false, true, raw},
        {"raw_oversized", [] { return RawStream(2, 900000, false, 100000); }, false, true, raw},
        {"avi", [] { return RawStream(3, 300000, true, 0); }, true, true, avi},
        {"avi_oversized", [] { return RawStream(4, 900000, true, 150000); }, true, true, avi},
        {"startcode", [] { return NewStreamBytes(6, 300000); }, false, false,
         [](unsigned char* b) { return std::make_unique<NewStream>(b); }},
    };
    for (const Case& c : cases) {
        const Bytes stream = c.make();
        const std::vector<size_t> codes = CodePlaces(stream, c.avi);
        const std::vector<size_t> units = UnitPlaces(stream, c.avi);
        for (int split = 0; split < kSplits; ++split) {
            SCOPED_TRACE(c.name + " split " + std::to_string(split));
            FeedAndHold(c, stream, codes, units, split);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

} // namespace

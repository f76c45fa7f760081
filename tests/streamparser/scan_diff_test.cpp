// The unit-code scans of the raw parser (MPEG-4 and AVI kinds), of the F2-chunk parser and of
// the start-code parser, held against the frames the byte-at-a-time scans gave: streams dense
// with whole and partial codes are fed whole and in many random splits, and every frame record
// (all fields and a hash of its payload) must equal what data/scan_frames.txt holds: the lines
// of one split, and the count and hash of the lines of every split.
//
// The frame lists were written by the byte-at-a-time parsers. To write them again on purpose,
// run this program with TBX_SCAN_FRAMES_OUT=<file>; it then writes instead of comparing.
#include "NewStream.h"
#include "RwStream.h"
#include "ShStream.h"
#include "mpeg4_bits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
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

// An F2-chunk stream: an MPEG-4 token stream cut into 1024-byte chunks whose numbers mostly
// step by one, with audio units, damaged heads and stray bytes between them.
Bytes ShStreamBytes(uint64_t seed, size_t target) {
    Mix m{seed};
    Bytes inner = RawStream(seed ^ 0x5151, target, false, 0);
    Bytes s;
    uint32_t seq = 1;
    uint32_t utc = 1700000000;
    for (size_t at = 0; at + 1024 <= inner.size(); at += 1024) {
        size_t pick = m.Below(40);
        if (pick == 0) {
            seq += static_cast<uint32_t>(2 + m.Below(3)); // lost chunks
        } else if (pick == 1) {
            // an audio unit; sometimes empty
            size_t len = m.Below(5) == 0 ? 0 : 320;
            Put(&s, {0, 0, 1, 0xF0, static_cast<uint8_t>(m.Below(32)), 2});
            PutLe(&s, static_cast<uint32_t>(len), 2);
            Noise(&s, &m, 8 + len);
        } else if (pick == 2) {
            Noise(&s, &m, m.Below(50)); // stray bytes
        } else if (pick == 3) {
            seq = 0; // a counter restart
        }
        if (m.Below(25) == 0) {
            ++utc;
        }
        Put(&s, {0, 0, 1, 0xF2, 0, static_cast<uint8_t>(25 << 3), 0x60, 0x49});
        PutLe(&s, utc, 4);
        PutLe(&s, seq, 4);
        s.insert(s.end(), inner.begin() + static_cast<long>(at),
                 inner.begin() + static_cast<long>(at + 1024));
        if (m.Below(30) != 0) {
            ++seq;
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

uint64_t Fnv(const unsigned char* p, int64_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int64_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

std::string Line(const DH_FRAME_INFO& f) {
    std::ostringstream o;
    o << f.nType << ' ' << f.nSubType << ' ' << f.nEncodeType << ' ' << f.nFrameLength << ' ' << f.nDataLength
      << ' ' << (f.pContent - f.pHeader) << ' ' << f.nYear << '-' << f.nMonth << '-' << f.nDay << ' '
      << f.nHour << ':' << f.nMinute << ':' << f.nSecond << ' ' << f.nTimeStamp << ' ' << f.nFrameRate << ' '
      << f.nWidth << 'x' << f.nHeight << ' ' << f.nChannels << ' ' << f.nBitsPerSample << ' '
      << f.nSamplesPerSecond << ' ' << f.nParam1 << ' ' << f.nParam2 << ' ' << std::hex
      << (f.nDataLength > 0 ? Fnv(f.pContent, f.nDataLength) : 0);
    return o.str();
}

// Piece sizes: the whole input for split 0, random in [1, max] for the others.
std::vector<size_t> Pieces(size_t total, int split) {
    static const size_t kMax[] = {7, 300, 1460, 5000, 70000, 200000, 33};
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
constexpr int kSplits = 16;
// The split whose frame lines are kept whole: pieces of at most 1460 bytes, as from a socket.
constexpr int kLineSplit = 3;

struct Case {
    std::string name;
    std::function<Bytes()> make;
    std::function<std::unique_ptr<StreamParser>(unsigned char*)> parser;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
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
        return std::vector<Case>{
            {"raw", [] { return RawStream(1, 300000, false, 0); }, raw},
            {"raw_oversized", [] { return RawStream(2, 900000, false, 100000); }, raw},
            {"avi", [] { return RawStream(3, 300000, true, 0); }, avi},
            {"avi_oversized", [] { return RawStream(4, 900000, true, 150000); }, avi},
            {"f2chunks", [] { return ShStreamBytes(5, 400000); },
             [](unsigned char* b) { return std::make_unique<ShStream>(b); }},
            {"startcode", [] { return NewStreamBytes(6, 300000); },
             [](unsigned char* b) { return std::make_unique<NewStream>(b); }},
        };
    }();
    return cases;
}

// Every frame record the parser gives for the input in the given pieces, one line each.
std::vector<std::string> FrameLines(const Case& c, const Bytes& bytes, int split) {
    Bytes work(TBX_D_SP_WORK_BUF_SIZE);
    std::unique_ptr<StreamParser> p = c.parser(work.data());
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t n : Pieces(bytes.size(), split)) {
        // A heap block of its own, so that reading outside the input is caught.
        Bytes piece(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        p->ParseData(piece.data(), static_cast<int>(piece.size()));
        while (DH_FRAME_INFO* f = p->GetNextFrame()) {
            lines.push_back(Line(*f));
        }
    }
    return lines;
}

std::string FixturePath() {
    return std::string(TBX_SOURCE_DIR) + "/tests/streamparser/data/scan_frames.txt";
}

std::string Summary(const std::vector<std::string>& lines) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const std::string& l : lines) {
        h = (h ^ Fnv(reinterpret_cast<const unsigned char*>(l.data()), static_cast<int64_t>(l.size()))) *
            0x100000001B3ull;
    }
    std::ostringstream o;
    o << lines.size() << ' ' << std::hex << h;
    return o.str();
}

struct Expected {
    std::string summary;            // frame count and hash of the lines
    std::vector<std::string> lines; // for kLineSplit
};

// "case split" -> what the byte-at-a-time scan gave.
std::map<std::string, Expected> ReadFixture() {
    std::map<std::string, Expected> out;
    std::ifstream in(FixturePath());
    std::string line;
    Expected* cur = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("= ", 0) == 0) {
            // "= <case> <split> <count> <hash>"
            std::istringstream f(line.substr(2));
            std::string name, split, count, hash;
            f >> name >> split >> count >> hash;
            cur = &out[name + ' ' + split];
            cur->summary = count + ' ' + hash;
        } else if (cur) {
            cur->lines.push_back(line);
        }
    }
    return out;
}

class ScanDiff : public ::testing::Test {
  protected:
    void SetUp() override {
        // The records hold local times.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(ScanDiff, FramesEqualTheByteScanWhateverTheSplit) {
    if (const char* out = std::getenv("TBX_SCAN_FRAMES_OUT")) {
        std::ofstream o(out);
        for (const Case& c : Cases()) {
            Bytes bytes = c.make();
            for (int split = 0; split < kSplits; ++split) {
                std::vector<std::string> lines = FrameLines(c, bytes, split);
                o << "= " << c.name << ' ' << split << ' ' << Summary(lines) << '\n';
                for (size_t i = 0; split == kLineSplit && i < lines.size(); ++i) {
                    o << lines[i] << '\n';
                }
            }
        }
        GTEST_SKIP() << "wrote " << out;
    }
    auto want = ReadFixture();
    ASSERT_FALSE(want.empty()) << FixturePath();
    for (const Case& c : Cases()) {
        Bytes bytes = c.make();
        for (int split = 0; split < kSplits; ++split) {
            const std::string key = c.name + ' ' + std::to_string(split);
            SCOPED_TRACE(key);
            ASSERT_EQ(want.count(key), 1u);
            const Expected& w = want[key];
            std::vector<std::string> got = FrameLines(c, bytes, split);
            // One run line by line, so that a fault shows the first frame it spoils.
            for (size_t i = 0; i < std::min(got.size(), w.lines.size()); ++i) {
                ASSERT_EQ(got[i], w.lines[i]) << "frame " << i;
            }
            EXPECT_EQ(Summary(got), w.summary);
        }
    }
}

} // namespace

/*
 * Shared helpers for the stream parser tests. Small byte builders make test input, and feeders
 * push input into a parser, whole or in pieces, and collect what GetNextFrame returns. Another
 * layer makes reference media with ffmpeg and python3 in a cache directory: EnsureMedia makes the
 * source files, RunWriter wraps them with a writer script, and both go through MakeFile, which
 * builds each file once and renames it into place. SourceUnits lists ffmpeg's per-packet MD5s and
 * key flags for a file, and Md5s hashes collected payloads the same way. The Expect helpers
 * compare the two in order, video before audio.
 */
#include "media_helper.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>
#include <sstream>

namespace sptest {

namespace {

// Creates the directory on each call, so callers can write into it at once; create_directories
// does nothing when it already exists.
std::string Dir() {
    std::string d = tbxtest::CacheDir() + "/streamparser";
    std::filesystem::create_directories(d);
    return d;
}

} // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

Bytes Le(uint32_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return b;
}

Bytes Code(uint8_t last) {
    return {0, 0, 1, last};
}

// Setting the top bit keeps every byte at 0x80 or above, so no 00 00 01 prefix can appear inside
// such a payload.
Bytes Pay(size_t n, uint64_t seed) {
    Bytes b = tbxtest::PseudoRandomBytes(n, seed);
    for (auto& x : b) {
        x |= 0x80;
    }
    return b;
}

std::vector<DH_FRAME_INFO> FeedRecords(StreamParser* parser, std::vector<Bytes>* held, Bytes in) {
    // Each input stays in held for as long as the caller keeps that vector, since the records
    // point into it. Growing held moves the inner vectors without moving their bytes.
    held->push_back(std::move(in));
    parser->ParseData(held->back().data(), static_cast<int>(held->back().size()));
    std::vector<DH_FRAME_INFO> out;
    while (DH_FRAME_INFO* f = parser->GetNextFrame()) {
        out.push_back(*f);
    }
    return out;
}

bool MakeFile(const std::string& path, const std::string& command) {
    // A non-empty file counts as already made; an empty one is made again.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) {
        return true;
    }
    // Test programs run in parallel: each makes its own copy and renames it into place.
    std::string tmp = path + ".part" + std::to_string(getpid());
    std::string cmd = command;
    // The temporary path goes quoted as the command's last argument, and its error output is
    // discarded, so a failure shows only in the exit status.
    cmd += " '" + tmp + "' 2>/dev/null";
    if (tbxtest::RunCommand(cmd) != 0) {
        return false;
    }
    std::error_code ec;
    // The rename puts the finished copy in place in one step, even when another program got there
    // first; a failed rename returns false.
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

bool EnsureMedia(Media* out, std::string* why) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("ffprobe") ||
        !tbxtest::HaveProgram("python3")) {
        *why = "ffmpeg, ffprobe or python3 is not installed (scripts/setup installs them)";
        return false;
    }
    const std::string d = Dir();
    // Each video source is two seconds of the test pattern at 25 pictures a second, so 50
    // pictures, with a key picture at most every 12. The h264 one has no B pictures.
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2 -g 12 ";
    Media m;
    m.h264 = d + "/src.h264";
    m.m4v = d + "/src.m4v";
    m.alaw = d + "/src.alaw";
    m.avi = d + "/src.avi";
    bool ok = MakeFile(m.h264, src + "-c:v libx264 -bf 0 -f h264") &&
              MakeFile(m.m4v, src + "-c:v mpeg4 -flags +bitexact -f m4v") &&
              MakeFile(m.alaw, "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 "
                               "-c:a pcm_alaw -f alaw") &&
              MakeFile(m.avi, "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                              "-i sine=frequency=440:sample_rate=8000 -t 2 -g 12 -c:v mpeg4 -flags +bitexact "
                              "-c:a pcm_alaw -f avi");
    // out is written only once all four files exist; on failure only why is set.
    if (!ok) {
        *why = tbxtest::Missing("an ffmpeg that makes the test media (libx264, mpeg4, pcm_alaw)");
        return false;
    }
    *out = m;
    return true;
}

bool RunWriter(const std::string& script, const std::vector<std::string>& args, const std::string& out) {
    // The writers take their flags anywhere; the output path goes last (MakeFile adds it).
    std::string cmd = "python3 '" + tbxtest::SourceDir() + "/tests/streamparser/tools/" + script + "'";
    for (const auto& a : args) {
        // Any argument equal to the output path is dropped, wherever it stands.
        if (a != out) {
            cmd += " '" + a + "'";
        }
    }
    return MakeFile(out, cmd);
}

std::vector<SourceUnit> SourceUnits(const std::string& path, const std::string& in_args,
                                    const std::string& map, bool keys) {
    // ffmpeg is slow to start: each listing is made once per program.
    static std::map<std::string, std::vector<SourceUnit>> cache;
    // The key joins all arguments, so the same file listed with and without key flags, or for
    // another stream, is a separate entry.
    const std::string cacheKey = path + "|" + in_args + "|" + map + "|" + (keys ? "k" : "");
    auto hit = cache.find(cacheKey);
    if (hit != cache.end()) {
        return hit->second;
    }
    std::vector<SourceUnit> units;
    std::string text;
    tbxtest::RunCommand("ffmpeg -v error " + in_args + " -i '" + path + "' -map " + map +
                            " -c copy -f framemd5 - 2>/dev/null",
                        &text);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // framemd5 comment lines start with '#'. Each other line ends with the size and the MD5,
        // so the last comma separates the hash and the one before it the size.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        size_t before = line.rfind(',', comma - 1);
        size_t size = std::stoul(line.substr(before + 1, comma - before - 1));
        // When key flags are not asked for, every unit is marked key, so callers comparing key
        // flags must ask for them.
        units.push_back({md5, !keys, size});
    }
    if (keys) {
        std::string flags;
        std::string sel = map == "0:a" ? "a" : "v";
        tbxtest::RunCommand("ffprobe -v error " + in_args + " -select_streams " + sel +
                                " -show_packets -show_entries packet=flags -of csv=p=0 '" + path +
                                "' 2>/dev/null",
                            &flags);
        std::istringstream fl(flags);
        size_t i = 0;
        // ffprobe prints one flags line per packet, whose first character is K for a key packet.
        while (std::getline(fl, line) && i < units.size()) {
            if (!line.empty()) {
                units[i++].key = line[0] == 'K';
            }
        }
        if (i != units.size()) {
            units.clear(); // ffprobe and ffmpeg disagree: nothing to compare against
        }
    }
    // An empty result is cached too, so a disagreement is not tried again within the program.
    cache[cacheKey] = units;
    return units;
}

std::vector<std::string> Md5s(const std::vector<std::vector<uint8_t>>& blocks) {
    tbxtest::TempDir tmp;
    // All blocks go into one file and their sizes, one per line, into another, so a single python3
    // run hashes them all in input order. A block of size 0 still gets a line, the hash of
    // nothing.
    std::vector<uint8_t> all;
    std::string sizes;
    for (const auto& b : blocks) {
        all.insert(all.end(), b.begin(), b.end());
        sizes += std::to_string(b.size()) + "\n";
    }
    tbxtest::WriteFile(tmp.file("blocks.bin"), all);
    tbxtest::WriteFile(tmp.file("sizes.txt"), std::vector<uint8_t>(sizes.begin(), sizes.end()));
    std::string out;
    tbxtest::RunCommand("python3 -c \"import hashlib,sys\n"
                        "d=open(sys.argv[1],'rb').read(); p=0\n"
                        "for s in open(sys.argv[2]).read().split():\n"
                        "    s=int(s); print(hashlib.md5(d[p:p+s]).hexdigest()); p+=s\" '" +
                            tmp.file("blocks.bin") + "' '" + tmp.file("sizes.txt") + "'",
                        &out);
    std::vector<std::string> md5s;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            md5s.push_back(line);
        }
    }
    return md5s;
}

std::vector<size_t> RandomPieces(size_t total, uint64_t seed, size_t maxPiece) {
    std::vector<uint8_t> r = tbxtest::PseudoRandomBytes(total + 16, seed);
    std::vector<size_t> pieces;
    size_t done = 0;
    size_t k = 0;
    while (done < total) {
        // Two random bytes make a value from 0 to 65535, brought into 1 to maxPiece: 0x01 and 0x2C
        // give 300, which with maxPiece 90 gives 300 % 90 + 1 = 31. maxPiece must be above zero,
        // and no piece exceeds 65536. The index wraps around r.
        size_t v = (static_cast<size_t>(r[k % r.size()]) << 8 | r[(k + 1) % r.size()]) % maxPiece + 1;
        k += 2;
        // The last piece is cut to what remains, so the pieces always sum to total.
        v = std::min(v, total - done);
        pieces.push_back(v);
        done += v;
    }
    return pieces;
}

std::vector<Taken> FeedAndTake(StreamParser* parser, const std::vector<uint8_t>& bytes,
                               const std::vector<size_t>& pieces) {
    std::vector<Taken> frames;
    size_t pos = 0;
    for (size_t len : pieces) {
        // Each piece is its own copy, freed at the end of the iteration, so payloads are copied
        // into the Taken before that.
        std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(pos),
                                   bytes.begin() + static_cast<long>(pos + len));
        pos += len;
        parser->ParseData(piece.data(), static_cast<int>(piece.size()));
        while (DH_FRAME_INFO* f = parser->GetNextFrame()) {
            // Empty frames and frames other than video and audio are dropped, so callers see only
            // media with data.
            if (f->nDataLength <= 0 ||
                (f->nType != TBX_D_SP_FRAME_VIDEO && f->nType != TBX_D_SP_FRAME_AUDIO)) {
                continue;
            }
            Taken t;
            t.type = f->nType;
            t.subtype = f->nSubType;
            t.encode = f->nEncodeType;
            t.width = f->nWidth;
            t.height = f->nHeight;
            t.data.assign(f->pContent, f->pContent + f->nDataLength);
            frames.push_back(std::move(t));
        }
    }
    return frames;
}

std::vector<Taken> OfType(const std::vector<Taken>& frames, int type) {
    std::vector<Taken> out;
    for (const auto& f : frames) {
        if (f.type == type) {
            out.push_back(f);
        }
    }
    return out;
}

void ExpectSameFrames(const std::vector<Taken>& got, const std::vector<Taken>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << "frame " << i;
        if (want[i].type == TBX_D_SP_FRAME_VIDEO) { // audio records keep a stale subtype
            EXPECT_EQ(got[i].subtype, want[i].subtype) << "frame " << i;
        }
        EXPECT_TRUE(got[i].data == want[i].data) << "frame " << i;
    }
}

void ExpectSourceUnits(const std::vector<Taken>& frames, const std::vector<SourceUnit>& video,
                       const std::vector<SourceUnit>& audio, size_t videoCount, size_t audioCount) {
    auto v = OfType(frames, TBX_D_SP_FRAME_VIDEO);
    auto a = OfType(frames, TBX_D_SP_FRAME_AUDIO);
    ASSERT_EQ(v.size(), videoCount);
    ASSERT_EQ(a.size(), audioCount);
    // The counts may be below the source lists' sizes, so only the first videoCount pictures and
    // audioCount audio units are compared.
    ASSERT_LE(videoCount, video.size());
    ASSERT_LE(audioCount, audio.size());
    std::vector<std::vector<uint8_t>> blocks;
    for (const auto& f : v) {
        blocks.push_back(f.data);
    }
    for (const auto& f : a) {
        blocks.push_back(f.data);
    }
    auto md5 = Md5s(blocks);
    ASSERT_EQ(md5.size(), blocks.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(md5[i], video[i].md5) << "picture " << i;
        EXPECT_EQ(v[i].subtype == TBX_D_SP_SUBTYPE_KEY, video[i].key) << "picture " << i;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(md5[v.size() + i], audio[i].md5) << "audio " << i;
    }
}

} // namespace sptest

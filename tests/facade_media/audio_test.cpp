// The audio engines and the player's G.711 over the test backend: G.711 values against
// python's audioop, the output format table, the talk recorder's 440-byte blocks from a PCM
// file played at real-time pace, and the audio player's frame intake.
#include "AudioBackend.h"
#include "G711Codec.h"
#include "RNAudioPlayer.h"
#include "RNAudioRecorder.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Builds the QCoreApplication once, on the first call; later calls reuse it. Qt needs argc and
// argv to stay valid for the application's whole life, so all three are static too.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "facade_media_audio_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// audioop's value of every code of a law ("alaw2lin" or "ulaw2lin").
std::vector<int> Audioop(const char* fn) {
    // The command writes one decoded value per code, for codes 0 to 255 in order, so an entry's
    // index is its code. An empty result means python3 or audioop failed, and the caller skips the
    // test.
    std::string out;
    const std::string cmd = std::string("python3 -W ignore -c \"import audioop,array;") +
                            "print(' '.join(str(v) for v in array.array('h', audioop." + fn +
                            "(bytes(range(256)), 2))))\"";
    if (tbxtest::RunCommand(cmd, &out) != 0) {
        return {};
    }
    std::istringstream in(out);
    std::vector<int> v;
    for (int x; in >> x;) {
        v.push_back(x);
    }
    return v;
}

// Encode counts the codes it writes: 5 bytes are 2 whole samples, so count is 2 and codes[2] stays
// 0xAA. Decode counts the bytes it writes: 2 codes give 4 bytes. Sample 0 encodes to 0xD5, code
// 0x00 decodes to -5504 and 0xD5 decodes to 8.
TEST(G711, BufferConversionsCountWhatTheyWrite) {
    const short samples[3] = {0, -1, 1000};
    unsigned char codes[3] = {0xAA, 0xAA, 0xAA};
    int count = -1;
    // Five bytes: two whole samples, the last byte ignored.
    EXPECT_EQ(g711a_Encode(reinterpret_cast<const unsigned char*>(samples), codes, 5, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(codes[0], 0xD5);
    EXPECT_EQ(codes[1], linear2alaw(-1));
    EXPECT_EQ(codes[2], 0xAA);
    const unsigned char in[2] = {0x00, 0xD5};
    short out[2] = {};
    EXPECT_EQ(g711a_Decode(in, reinterpret_cast<unsigned char*>(out), 2, &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(out[0], -5504);
    EXPECT_EQ(out[1], 8);
}

// Each code through alaw2ulaw / ulaw2alaw decodes (by audioop) within one step of the other
// law of its own value, and keeps its sign.
TEST(G711, CrossConversionsStayWithinOneStep) {
    const std::vector<int> a = Audioop("alaw2lin");
    const std::vector<int> u = Audioop("ulaw2lin");
    if (a.empty()) {
        GTEST_SKIP() << "python3 with audioop is needed";
    }
    ASSERT_EQ(a.size(), 256u);
    ASSERT_EQ(u.size(), 256u);
    struct Way {
        const char* name;
        unsigned char (*convert)(unsigned char);
        const std::vector<int>& from;
        const std::vector<int>& to;
    };
    // Each converter is paired with the audioop table of its source law and the table of its
    // target law.
    const Way ways[] = {{"alaw2ulaw", alaw2ulaw, a, u}, {"ulaw2alaw", ulaw2alaw, u, a}};
    for (const Way& w : ways) {
        // A sorted copy of the target law's values, so lower_bound can find the neighbours of any
        // value.
        std::vector<int> values(w.to);
        std::sort(values.begin(), values.end());
        for (int c = 0; c < 256; ++c) {
            const int v = w.from[c];
            const int got = w.to[w.convert(static_cast<unsigned char>(c))];
            // The step of the target law around v: the gap between its neighbouring values.
            auto hi = std::lower_bound(values.begin(), values.end(), v);
            int step;
            if (hi == values.end()) {
                step = values.back() - values[values.size() - 2];
            } else if (hi == values.begin()) {
                step = values[1] - values[0];
            } else {
                step = *hi - *(hi - 1);
            }
            // Where two codes decode to the same value the gap is 0, so the tolerance is never
            // allowed below 1.
            EXPECT_LE(std::abs(got - v), std::max(step, 1)) << w.name << " code " << c << " value " << v;
            // Bit 0x80 is the sign bit in both laws, so a conversion must keep it.
            EXPECT_EQ((w.convert(static_cast<unsigned char>(c)) & 0x80), (c & 0x80)) << w.name << " " << c;
        }
    }
}

TEST(AudioFormat, TableOfCodecTypes) {
    struct Row {
        uint32_t type;
        bool ok;
        double rate;
        uint32_t id, bytesPerPacket, framesPerPacket, bytesPerFrame, bits;
    };
    // Types 10, 11 and 15 all give 8 kHz 16-bit PCM. Types 9, 16 and 0 are rejected, so the
    // accepted types are bounded on both sides.
    const Row rows[] = {
        {11, true, 8000, kAudioFormatLinearPCM, 2, 1, 2, 16},
        {15, true, 8000, kAudioFormatLinearPCM, 2, 1, 2, 16},
        {10, true, 8000, kAudioFormatLinearPCM, 2, 1, 2, 16},
        {12, true, 8000, kAudioFormatAMR, 21, 10, 21, 8},
        {13, true, 16000, kAudioFormatAMR, 21, 10, 21, 16},
        {14, true, 16000, kAudioFormatAAC, 21, 10, 21, 16},
        {9, false, 0, 0, 0, 0, 0, 0},
        {16, false, 0, 0, 0, 0, 0, 0},
        {0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        AudioStreamFormat f;
        EXPECT_EQ(SetupAudioFormatEx(r.type, &f), r.ok) << r.type;
        // The fields of f are not checked for a rejected type.
        if (!r.ok) {
            continue;
        }
        EXPECT_EQ(f.sampleRate, r.rate) << r.type;
        EXPECT_EQ(f.formatId, r.id) << r.type;
        EXPECT_EQ(f.bytesPerPacket, r.bytesPerPacket) << r.type;
        EXPECT_EQ(f.framesPerPacket, r.framesPerPacket) << r.type;
        EXPECT_EQ(f.bytesPerFrame, r.bytesPerFrame) << r.type;
        EXPECT_EQ(f.bitsPerChannel, r.bits) << r.type;
        EXPECT_EQ(f.channelsPerFrame, 1u) << r.type;
    }
}

TEST(AudioFormat, BufferSizes) {
    const AudioStreamFormat pcm = AudioRecorder::RecordFormat();
    // 0.0275 s at 8000 frames per second is 220 frames, and at 2 bytes each that is 440 bytes. One
    // second is 16000 bytes.
    EXPECT_EQ(AudioRecorder::ComputeRecordBufferSize(pcm, 0.0275), 440u);
    EXPECT_EQ(AudioRecorder::ComputeRecordBufferSize(pcm, 1.0), 16000u);
    AudioStreamFormat packets = pcm;
    packets.bytesPerFrame = 0;
    packets.bytesPerPacket = 0;
    // With no bytes per frame the size comes from packets: 8000 frames / 160 is 50 packets of the
    // largest packet, 33 bytes. For 0.001 s, 8 frames round up to one packet, which is 33.
    packets.framesPerPacket = 160;
    // 8000 frames in 50 packets of the queue's largest packet.
    EXPECT_EQ(AudioRecorder::ComputeRecordBufferSize(packets, 1.0, 33), 50u * 33u);
    // Fewer frames than one packet still make one.
    EXPECT_EQ(AudioRecorder::ComputeRecordBufferSize(packets, 0.001, 33), 33u);
}

// Keeps every block the recorder sends.
class Blocks : public RNAudioRecorderDataSource {
  public:
    // Called by the recorder while the test polls blocks(), so every access takes lock_. The bytes
    // are copied out during the call.
    void sendAudioData(const MediaData_FRAME* r) override {
        std::lock_guard<std::mutex> guard(lock_);
        blocks_.emplace_back(r->data, r->data + r->length);
        types_.push_back(r->codecType);
    }
    // Returns copies, so the caller can read them without holding the lock.
    std::vector<std::vector<uint8_t>> blocks() const {
        std::lock_guard<std::mutex> guard(lock_);
        return blocks_;
    }
    std::vector<uint32_t> types() const {
        std::lock_guard<std::mutex> guard(lock_);
        return types_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<uint32_t> types_;
};

// i*7 alone would repeat every 256 bytes. Adding i/256 shifts each 256-byte run, so a block that
// is misplaced or shifted compares unequal.
std::vector<uint8_t> Ramp(size_t bytes) {
    std::vector<uint8_t> pcm(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        pcm[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return pcm;
}

// Polls every 5 ms. After the deadline the predicate is checked once more, so a change that lands
// right at the end still counts.
bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A PCM file that is not a whole number of blocks is sent as exact 440-byte blocks in order
// (PCM as it is, or A-law of 220 bytes), the rest held back; stop closes the capture.
TEST(AudioRecorder, CutsCaptureIntoWholeBlocks) {
    EnsureApp();
    tbxtest::TempDir dir;
    // Nine whole 440-byte blocks plus 300 bytes that never make a block.
    const std::vector<uint8_t> pcm = Ramp(440 * 9 + 300);
    const std::string path = dir.file("in.raw");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    // The recorder captures through the current backend. The backend is cleared again at the end
    // of the test, because the test backend is a local.
    AudioTestBackend backend(path);
    AudioBackend::setCurrent(&backend);
    for (uint32_t type : {kAudioCaptureTypePCM, kAudioCaptureTypeALaw}) {
        SCOPED_TRACE(type);
        Blocks sink;
        {
            RNAudioRecorder rec;
            rec.setDataSource(&sink);
            rec.start(type);
            ASSERT_TRUE(WaitFor([&] { return sink.blocks().size() >= 9; }, 5000));
            EXPECT_TRUE(rec.isRunning());
            // 300 bytes play in about 19 ms at 16000 bytes a second, so 100 ms is long enough for
            // a wrongly sent tenth block to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(backend.capturesOpen(), 1);
            rec.stop();
            EXPECT_EQ(backend.capturesOpen(), 0);
            EXPECT_FALSE(rec.isRunning());
            // Both types count 220 per block, which is the block's sample count, not its byte
            // count.
            EXPECT_EQ(rec.recordPacketTotal(), 9 * 220);
        }
        const std::vector<std::vector<uint8_t>> blocks = sink.blocks();
        ASSERT_EQ(blocks.size(), 9u);
        for (size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(sink.types()[b], type);
            const uint8_t* src = pcm.data() + 440 * b;
            if (type == kAudioCaptureTypePCM) {
                EXPECT_EQ(blocks[b], std::vector<uint8_t>(src, src + 440)) << b;
            } else {
                ASSERT_EQ(blocks[b].size(), 220u);
                for (size_t i = 0; i < 220; ++i) {
                    EXPECT_EQ(blocks[b][i],
                              linear2alaw(static_cast<short>(src[2 * i] | (src[2 * i + 1] << 8))));
                }
            }
        }
    }
    AudioBackend::setCurrent(nullptr);
}

// Hands a list of frames, then none.
class Frames : public RNAudioPlayerDataSource {
  public:
    // Hands out frames front first and answers nullptr once the list is empty. asked counts every
    // call, and it is read under the same lock by the test.
    MediaDataFramePtr getAudioData() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++asked;
        if (frames.empty()) {
            return nullptr;
        }
        MediaDataFramePtr f = std::move(frames.front());
        frames.erase(frames.begin());
        return f;
    }
    std::mutex lock_;
    std::vector<MediaDataFramePtr> frames;
    int asked = 0;
};

// The frame gets its own copy of the bytes, tagged with the given codec type.
MediaDataFramePtr Frame(uint32_t type, const std::vector<uint8_t>& data) {
    MediaDataFramePtr f = MediaData_FRAME_Copy(data.data(), data.size());
    f->codecType = type;
    return f;
}

// A-law frames become PCM sized from the frame: a 3000-byte frame (over the 2048 a fixed
// 4096-byte block holds) plays whole.
TEST(AudioPlayer, PlaysALawFramesOfAnyLength) {
    EnsureApp();
    AudioTestBackend backend("");
    AudioBackend::setCurrent(&backend);
    // 3000 codes become 6000 bytes of PCM.
    std::vector<uint8_t> alaw(3000);
    for (size_t i = 0; i < alaw.size(); ++i) {
        alaw[i] = static_cast<uint8_t>(i * 13);
    }
    Frames src;
    src.frames.push_back(Frame(11, alaw));
    // A one-code frame and a two-code frame check short frames. Codes 0x00, 0xD5 and 0x55 are
    // expected to decode to -5504, 8 and -8.
    src.frames.push_back(Frame(11, {0x00}));
    src.frames.push_back(Frame(11, {0xD5, 0x55}));
    {
        RNAudioPlayer player;
        // A new player starts muted and must be unmuted before play for anything to reach the
        // output.
        EXPECT_TRUE(player.isMute());
        player.setDataSource(&src);
        player.setMute(false);
        player.play();
        ASSERT_TRUE(WaitFor([&] { return player.isRunning(); }, 5000));
        player.stop();
    }
    const std::vector<uint8_t> played = backend.played();
    // 2 bytes per code across 3000 + 1 + 2 codes. This check also guarantees that the memcpy of
    // want.size()*2 bytes stays inside played.
    ASSERT_GE(played.size(), 6000u + 2 + 4);
    std::vector<short> want;
    for (uint8_t c : alaw) {
        want.push_back(alaw2linear(c));
    }
    want.push_back(-5504);
    want.push_back(8);
    want.push_back(-8);
    std::vector<short> got(want.size());
    // Reads the played bytes back as native shorts.
    memcpy(got.data(), played.data(), got.size() * 2);
    EXPECT_EQ(got, want);
    AudioBackend::setCurrent(nullptr);
}

// Without frames the player keeps asking (every 5 ms) and makes no output; a codec type
// without a format makes none either; a muted player plays nothing.
TEST(AudioPlayer, NoOutputWithoutAPlayableFrame) {
    EnsureApp();
    AudioTestBackend backend("");
    AudioBackend::setCurrent(&backend);
    {
        Frames src;
        RNAudioPlayer player;
        player.setDataSource(&src);
        player.play();
        // Five requests show that the player keeps asking after getting nullptr answers.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> guard(src.lock_);
                return src.asked >= 5;
            },
            5000));
        player.stop();
        EXPECT_FALSE(player.isRunning());
    }
    {
        Frames src;
        // Type 99 has no format. Type 15 has one, but the player is still muted.
        src.frames.push_back(Frame(99, std::vector<uint8_t>(320, 1)));
        src.frames.push_back(Frame(15, std::vector<uint8_t>(320, 1)));
        RNAudioPlayer player;
        player.setDataSource(&src);
        player.play(); // muted: nothing reaches the output
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        player.stop();
        EXPECT_FALSE(player.isRunning());
    }
    // Covers the output of both players: neither may have played anything.
    EXPECT_TRUE(backend.played().empty());
    AudioBackend::setCurrent(nullptr);
}

} // namespace

// IMA/DVI ADPCM: the stream coder and decoder against python's audioop (codes and state), the
// block coder's codes against the same reference, and the 256-byte block decoder against
// sox's own IMA ADPCM decoding of blocks that sox wrote.
#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "codec_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using codectest::BytesToSamples;
using codectest::Oracle;
using codectest::SamplesToBytes;
using codectest::TestSignal;

// Tests two IMA ADPCM coders. The stream functions carry an adpcm_state_t across calls and are
// compared, codes and final state, with audioop through Oracle, which runs a batch of jobs and
// returns output and state for each. The block functions work on 256-byte blocks of 505 samples
// with a 4-byte header, and are checked against the stream reference with nibbles swapped and
// against sox's own decoding. The 8-bit logarithmic helpers are checked against audioop's mu-law.
// Code wraps the stream coder: two 4-bit codes per byte, so n samples take (n + 1) / 2 bytes.
std::vector<uint8_t> Code(std::vector<short> in, adpcm_state_t* st) {
    std::vector<uint8_t> out((in.size() + 1) / 2);
    adpcm_coder(in.data(), reinterpret_cast<char*>(out.data()), static_cast<int>(in.size()), st);
    return out;
}

TEST(AdpcmStream, CoderEqualsAudioopIncludingItsState) {
    struct Case {
        size_t n;
        bool fromState;
        int valpred;
        int index;
    };
    // Start states include the extreme one, valpred -32768 with index 88, and a two-sample input
    // that fills exactly one byte.
    const Case cases[] = {
        {8000, false, 0, 0}, {4000, true, 1000, 40}, {2002, true, -32768, 88}, {2, true, 5, 0}};
    std::vector<codectest::OracleJob> jobs;
    for (const Case& c : cases) {
        // Each job codes TestSignal seeded with its own length, starting from the given state when
        // fromState is set.
        jobs.push_back({"lin2adpcm", SamplesToBytes(TestSignal(c.n, c.n)), c.fromState, c.valpred, c.index});
    }
    const auto refs = Oracle(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.n);
        ASSERT_TRUE(refs[i].ok);
        adpcm_state_t st{static_cast<short>(c.valpred), static_cast<signed char>(c.index)};
        const std::vector<uint8_t> mine = Code(TestSignal(c.n, c.n), &st);
        EXPECT_EQ(mine, refs[i].out);
        // The final state must match audioop's as well as the codes.
        EXPECT_EQ(st.valprev, refs[i].valpred);
        EXPECT_EQ(st.index, refs[i].index);
    }
}

TEST(AdpcmStream, AnOddCountKeepsTheLastCodeInAHighNibble) {
    // audioop drops an odd final code; the state still covers it.
    const std::vector<short> pcm = TestSignal(1001, 7);
    auto ref = Oracle("lin2adpcm", SamplesToBytes(pcm));
    ASSERT_TRUE(ref.ok);
    adpcm_state_t st{};
    const std::vector<uint8_t> mine = Code(pcm, &st);
    // 1001 codes need 501 bytes, while audioop returns only 500.
    ASSERT_EQ(mine.size(), 501u);
    EXPECT_EQ(std::vector<uint8_t>(mine.begin(), mine.end() - 1), ref.out);
    // The last code sits in the high nibble with the low nibble zero, so the stream coder fills
    // high nibbles first.
    EXPECT_EQ(mine.back() & 0x0F, 0);
    EXPECT_EQ(st.valprev, ref.valpred);
    EXPECT_EQ(st.index, ref.index);
    // The decoder reads it back from the high nibble.
    adpcm_state_t d{};
    std::vector<short> out(1001);
    // Decoding 1001 samples uses the high nibble of the last byte and ends in the coder's own
    // state.
    adpcm_decoder(reinterpret_cast<char*>(const_cast<uint8_t*>(mine.data())), out.data(), 1001, &d);
    EXPECT_EQ(d.valprev, st.valprev);
    EXPECT_EQ(d.index, st.index);
}

TEST(AdpcmStream, DecoderEqualsAudioopIncludingItsState) {
    const std::vector<uint8_t> codes = tbxtest::PseudoRandomBytes(3000, 11);
    const auto refs = Oracle({{"adpcm2lin", codes, false, 0, 0}, {"adpcm2lin", codes, true, 2000, 60}});
    for (int start : {0, 1}) {
        const codectest::OracleResult& ref = refs[static_cast<size_t>(start)];
        ASSERT_TRUE(ref.ok);
        adpcm_state_t st{static_cast<short>(start ? 2000 : 0), static_cast<signed char>(start ? 60 : 0)};
        // 3000 bytes hold 6000 codes.
        std::vector<short> out(codes.size() * 2);
        std::vector<uint8_t> copy = codes;
        // The decoder also returns the final state by value, and it must equal the state written
        // through the pointer.
        adpcm_state_t ret = adpcm_decoder(reinterpret_cast<char*>(copy.data()), out.data(),
                                          static_cast<int>(out.size()), &st);
        EXPECT_EQ(out, BytesToSamples(ref.out));
        EXPECT_EQ(st.valprev, ref.valpred);
        EXPECT_EQ(st.index, ref.index);
        EXPECT_EQ(ret.valprev, st.valprev);
        EXPECT_EQ(ret.index, st.index);
    }
}

TEST(AdpcmStream, ConsecutiveCallsContinueOneStream) {
    const std::vector<short> pcm = TestSignal(4000, 3);
    adpcm_state_t whole{};
    const std::vector<uint8_t> one = Code(pcm, &whole);
    adpcm_state_t st{};
    // The split is at 1234, an even count, so the first call ends on a full byte and the two
    // outputs join exactly.
    std::vector<uint8_t> halves = Code(std::vector<short>(pcm.begin(), pcm.begin() + 1234), &st);
    const std::vector<uint8_t> second = Code(std::vector<short>(pcm.begin() + 1234, pcm.end()), &st);
    halves.insert(halves.end(), second.begin(), second.end());
    EXPECT_EQ(halves, one);
    EXPECT_EQ(st.valprev, whole.valprev);
    EXPECT_EQ(st.index, whole.index);
}

TEST(AdpcmStream, AStepIndexOutsideTheTableIsClamped) {
    const std::vector<short> pcm = TestSignal(600, 5);
    std::vector<uint8_t> codes = tbxtest::PseudoRandomBytes(300, 9);
    struct Case {
        signed char given;
        signed char meant;
    };
    // An index above 88 acts as 88 and one below 0 acts as 0, in both the coder and the decoder.
    for (Case c : {Case{100, 88}, Case{127, 88}, Case{-5, 0}, Case{-128, 0}}) {
        adpcm_state_t a{123, c.given}, b{123, c.meant};
        EXPECT_EQ(Code(pcm, &a), Code(pcm, &b));
        adpcm_state_t da{-77, c.given}, db{-77, c.meant};
        std::vector<short> oa(600), ob(600);
        adpcm_decoder(reinterpret_cast<char*>(codes.data()), oa.data(), 600, &da);
        adpcm_decoder(reinterpret_cast<char*>(codes.data()), ob.data(), 600, &db);
        EXPECT_EQ(oa, ob);
    }
}

// ---------------------------------------------------------------------------------------
// Block coder.

std::vector<uint8_t> EncodeBlock(const std::vector<short>& pcm, adpcm_hdr* hdr) {
    std::vector<uint8_t> in = SamplesToBytes(pcm);
    // A block is 4 header bytes plus one byte per two samples after the first, so 505 samples give
    // 4 + 252 = 256. The 0xEE fill shows any byte left unwritten.
    std::vector<uint8_t> block(pcm.size() / 2 + 4, 0xEE);
    // The arguments are the companded flag, the 8-bit input flag, the header state, input, output,
    // sample count and input stride; the result is the number of bytes written.
    const int n = ima_adpcm_encoder(0, 0, hdr, reinterpret_cast<char*>(in.data()),
                                    reinterpret_cast<char*>(block.data()), static_cast<int>(pcm.size()), 1);
    EXPECT_EQ(n, static_cast<int>(block.size()));
    return block;
}

std::vector<short> DecodeBlock(std::vector<uint8_t> block, int samples, int stride = 1, int companded = 0) {
    // With stride 2, the output holds two shorts per sample.
    std::vector<short> out(static_cast<size_t>(samples * (stride == 2 ? 2 : 1)));
    ima_adpcm_decoder(companded, reinterpret_cast<char*>(block.data()), out.data(), samples, stride);
    return out;
}

TEST(AdpcmBlock, CodesEqualAudioopFromTheFirstSampleOn) {
    // A block is the first sample and index, then the stream code of the rest with the
    // nibbles in the other order; the index carries over from block to block.
    const size_t kBlocks = 6;
    const std::vector<short> pcm = TestSignal(505 * kBlocks, 21);
    adpcm_hdr hdr{};
    // A start index of 30 makes the first block test a nonzero start.
    hdr.index = 30;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int> startIndex, endIndex;
    std::vector<codectest::OracleJob> jobs;
    for (size_t b = 0; b < kBlocks; ++b) {
        const std::vector<short> part(pcm.begin() + static_cast<long>(b * 505),
                                      pcm.begin() + static_cast<long>((b + 1) * 505));
        // hdr.index is read as the block's start index and updated to its end index, which carries
        // into the next block.
        startIndex.push_back(hdr.index);
        blocks.push_back(EncodeBlock(part, &hdr));
        endIndex.push_back(hdr.index);
        EXPECT_EQ(hdr.sample0, part[0]);
        // The reference is audioop coding the 504 samples after the first, starting from sample 0
        // and the block's start index.
        jobs.push_back({"lin2adpcm", SamplesToBytes(std::vector<short>(part.begin() + 1, part.end())), true,
                        part[0], startIndex.back()});
    }
    const auto refs = Oracle(jobs);
    for (size_t b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE(b);
        const std::vector<uint8_t>& block = blocks[b];
        ASSERT_TRUE(refs[b].ok);
        ASSERT_EQ(block.size(), 256u);
        // Sample 0 is little-endian in bytes 0 and 1, the start index is in byte 2, and byte 3 is
        // zero.
        EXPECT_EQ(block[0] | (block[1] << 8), static_cast<uint16_t>(pcm[b * 505]));
        EXPECT_EQ(block[2], startIndex[b]);
        EXPECT_EQ(block[3], 0);
        ASSERT_EQ(refs[b].out.size(), 252u);
        for (size_t i = 0; i < 252; ++i) {
            // The stream coder puts the first code in the high nibble and the block coder in the
            // low one, so the reference is swapped before comparing.
            const uint8_t swapped = static_cast<uint8_t>((refs[b].out[i] >> 4) | (refs[b].out[i] << 4));
            ASSERT_EQ(block[4 + i], swapped) << "byte " << i;
        }
        // The index after the block must equal audioop's end index.
        EXPECT_EQ(endIndex[b], refs[b].index);
    }
}

TEST(AdpcmBlock, SilenceMakesAZeroBlockAndDecodesToSilence) {
    adpcm_hdr hdr{};
    const std::vector<uint8_t> block = EncodeBlock(std::vector<short>(505, 0), &hdr);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block, std::vector<uint8_t>(256, 0));
    EXPECT_EQ(DecodeBlock(block, 505), std::vector<short>(505, 0));
}

TEST(AdpcmBlock, OddAndEvenSampleCounts) {
    const std::vector<short> pcm = TestSignal(9, 4);
    for (int n : {1, 2, 3, 4, 9}) {
        SCOPED_TRACE(n);
        adpcm_hdr hdr{};
        const std::vector<short> part(pcm.begin(), pcm.begin() + n);
        const std::vector<uint8_t> block = EncodeBlock(part, &hdr);
        // n = 1 gives the header alone, and n = 9 gives 8 codes in 4 bytes.
        EXPECT_EQ(block.size(), static_cast<size_t>(4 + n / 2));
        if (n % 2 == 0) {
            EXPECT_EQ(block.back() >> 4, 0) << "an odd last code sits in the low nibble alone";
        }
        // Decoding what was encoded reproduces the encoder's own reconstruction: the
        // stream decoder, given the same codes, agrees sample for sample.
        const std::vector<short> out = DecodeBlock(block, n);
        EXPECT_EQ(out[0], part[0]);
        std::vector<uint8_t> stream;
        for (int k = 0; k + 1 < n; k += 2) {
            const uint8_t byte = block[4 + k / 2];
            // Rebuilds stream order: each block byte's low nibble moves high, and its high nibble
            // moves low unless it lies past the last code.
            stream.push_back(static_cast<uint8_t>((byte << 4) | (k + 2 < n ? byte >> 4 : 0)));
        }
        // Block decoding starts from sample 0 and index 0, which is where the encoder started
        // here.
        adpcm_state_t st{part[0], 0};
        std::vector<short> ref(static_cast<size_t>(n - 1));
        adpcm_decoder(reinterpret_cast<char*>(stream.data()), ref.data(), n - 1, &st);
        EXPECT_EQ(std::vector<short>(out.begin() + 1, out.end()), ref);
    }
}

TEST(AdpcmBlock, AStepIndexFromTheDeviceAbove88IsTakenAs88) {
    std::vector<uint8_t> block = tbxtest::PseudoRandomBytes(256, 77);
    for (int given : {89, 120, 200, 255}) {
        std::vector<uint8_t> a = block, b = block;
        // Byte 2 holds the block's start index.
        a[2] = static_cast<uint8_t>(given);
        b[2] = 88;
        EXPECT_EQ(DecodeBlock(a, 505), DecodeBlock(b, 505)) << given;
    }
    adpcm_hdr hdr{};
    hdr.index = -3;
    const std::vector<uint8_t> enc = EncodeBlock(TestSignal(11, 1), &hdr);
    // A negative header index is written as 0.
    EXPECT_EQ(enc[2], 0);
}

TEST(AdpcmBlock, StereoStrideAndCompandedOutput) {
    const std::vector<uint8_t> block = tbxtest::PseudoRandomBytes(256, 33);
    const std::vector<short> mono = DecodeBlock(block, 505);
    const std::vector<short> stereo = DecodeBlock(block, 505, 2);
    const std::vector<short> logs = DecodeBlock(block, 505, 1, 1);
    for (size_t i = 0; i < 505; ++i) {
        ASSERT_EQ(stereo[2 * i], mono[i]);
        ASSERT_EQ(stereo[2 * i + 1], mono[i]);
        const unsigned char c = alaw_compress(mono[i]);
        // Companded output holds the log code in both bytes of each sample.
        ASSERT_EQ(static_cast<uint16_t>(logs[i]), static_cast<uint16_t>((c << 8) | c));
    }
    std::vector<uint8_t> copy = block;
    std::vector<short> out(505);
    // The return value is the last decoded linear sample.
    EXPECT_EQ(ima_adpcm_decoder(0, reinterpret_cast<char*>(copy.data()), out.data(), 505, 1), mono.back());
}

TEST(AdpcmBlock, EightBitInputModes) {
    // Signed 8-bit input is the 16-bit input shifted by 8; logarithmic input is the code
    // expanded to 16 bits.
    const std::vector<uint8_t> bytes = tbxtest::PseudoRandomBytes(505, 12);
    std::vector<short> wide(505), expanded(505);
    for (size_t i = 0; i < 505; ++i) {
        // Signed 8-bit input is the byte times 256.
        wide[i] = static_cast<short>(static_cast<signed char>(bytes[i]) * 256);
        // Companded 8-bit input is expanded and then scaled by 4 onto the 16-bit range.
        expanded[i] = static_cast<short>(alaw_dec(bytes[i]) * 4);
    }
    for (int companded : {0, 1}) {
        adpcm_hdr h8{}, h16{};
        std::vector<uint8_t> in = bytes;
        std::vector<uint8_t> block(256);
        ASSERT_EQ(ima_adpcm_encoder(companded, 1, &h8, reinterpret_cast<char*>(in.data()),
                                    reinterpret_cast<char*>(block.data()), 505, 1),
                  256);
        EXPECT_EQ(block, EncodeBlock(companded ? expanded : wide, &h16)) << companded;
        // Both routes must end on the same step index.
        EXPECT_EQ(h8.index, h16.index);
    }
}

TEST(AdpcmBlock, InputStrideSkipsSamples) {
    const std::vector<short> pcm = TestSignal(1010, 8);
    std::vector<short> left(505);
    for (size_t i = 0; i < 505; ++i) {
        left[i] = pcm[2 * i];
    }
    std::vector<uint8_t> in = SamplesToBytes(pcm);
    std::vector<uint8_t> block(256);
    adpcm_hdr h1{}, h2{};
    // Stride 2 reads every other sample, the first channel of interleaved stereo, so 505 of the
    // 1010 samples are used.
    ASSERT_EQ(ima_adpcm_encoder(0, 0, &h1, reinterpret_cast<char*>(in.data()),
                                reinterpret_cast<char*>(block.data()), 505, 2),
              256);
    EXPECT_EQ(block, EncodeBlock(left, &h2));
    // A null input or a zero count makes the encoder return 0.
    EXPECT_EQ(ima_adpcm_encoder(0, 0, &h1, nullptr, reinterpret_cast<char*>(block.data()), 505, 1), 0);
    EXPECT_EQ(ima_adpcm_encoder(0, 0, &h1, reinterpret_cast<char*>(in.data()),
                                reinterpret_cast<char*>(block.data()), 0, 1),
              0);
}

// Reads a little-endian word of a byte vector.
uint32_t Le(const std::vector<uint8_t>& b, size_t off, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // at() throws on a read past the end, which fails the test instead of reading out of
        // bounds.
        v |= static_cast<uint32_t>(b.at(off + i)) << (8 * i);
    }
    return v;
}

TEST(AdpcmBlock, DecoderEqualsSoxOnBlocksSoxWrote) {
    if (!tbxtest::HaveProgram("sox")) {
        GTEST_SKIP() << "sox not installed";
    }
    tbxtest::TempDir dir;
    const size_t blocks = 40;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("in.raw"), SamplesToBytes(TestSignal(505 * blocks, 99))));
    const std::string raw = "-t raw -r 8000 -e signed-integer -b 16 -c 1 ";
    // sox codes 40 blocks' worth of 8000 Hz mono 16-bit samples, with stderr merged into stdout.
    ASSERT_EQ(tbxtest::RunCommand("sox " + raw + dir.file("in.raw") + " -e ima-adpcm " + dir.file("ima.wav") +
                                  " 2>&1"),
              0);
    // sox decodes its own file back to raw samples, which become the reference.
    ASSERT_EQ(tbxtest::RunCommand("sox " + dir.file("ima.wav") + " " + raw + dir.file("out.raw") + " 2>&1"),
              0);
    const std::vector<uint8_t> wav = tbxtest::ReadFile(dir.file("ima.wav"));
    const std::vector<short> soxPcm = BytesToSamples(tbxtest::ReadFile(dir.file("out.raw")));

    // Walk the RIFF chunks: the format must be mono IMA ADPCM in 256-byte blocks of 505
    // samples; the data chunk holds the blocks.
    ASSERT_GE(wav.size(), 12u);
    ASSERT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // Chunks start at 12, after RIFF, its size and the form type.
    size_t at = 12, dataAt = 0, dataLen = 0;
    bool fmtOk = false;
    while (at + 8 <= wav.size()) {
        const std::string id(wav.begin() + static_cast<long>(at), wav.begin() + static_cast<long>(at + 4));
        const size_t len = Le(wav, at + 4, 4);
        if (id == "fmt ") {
            // The format tag is at +8, channels at +10, rate at +12, block align at +20 and
            // samples per block at +26.
            fmtOk = Le(wav, at + 8, 2) == 0x11 && Le(wav, at + 10, 2) == 1 && Le(wav, at + 12, 4) == 8000 &&
                    Le(wav, at + 20, 2) == 256 && Le(wav, at + 26, 2) == 505;
        } else if (id == "data") {
            dataAt = at + 8;
            dataLen = len;
            break;
        }
        // Chunk data is padded to an even length.
        at += 8 + len + (len & 1);
    }
    ASSERT_TRUE(fmtOk) << "sox wrote another IMA ADPCM layout";
    ASSERT_EQ(dataLen % 256, 0u);
    ASSERT_LE(dataAt + dataLen, wav.size());
    const size_t n = dataLen / 256;
    // sox may write more blocks than the 40 compared.
    ASSERT_GE(n, blocks);
    ASSERT_GE(soxPcm.size(), blocks * 505);
    bool sawHighIndex = false;
    for (size_t b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block(wav.begin() + static_cast<long>(dataAt + b * 256),
                                   wav.begin() + static_cast<long>(dataAt + (b + 1) * 256));
        // Records whether any block starts with an index above 60, so the high steps are
        // exercised.
        sawHighIndex |= block[2] > 60;
        const std::vector<short> mine = DecodeBlock(block, 505);
        for (size_t i = 0; i < 505; ++i) {
            ASSERT_EQ(mine[i], soxPcm[b * 505 + i]) << "block " << b << " sample " << i;
        }
    }
    EXPECT_TRUE(sawHighIndex) << "the signal should drive the step index high";
}

TEST(LogCodes, AgreeWithAudioopMuLawAndRoundTrip) {
    // The 8-bit logarithmic helpers compute mu-law codes: for non-negative samples they equal
    // audioop's lin2ulaw, and the expansion of a positive code, on the 16-bit scale, equals
    // audioop's ulaw2lin.
    std::vector<short> pos(32768);
    for (int i = 0; i < 32768; ++i) {
        pos[i] = static_cast<short>(i);
    }
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) {
        codes[c] = static_cast<uint8_t>(c);
    }
    const auto refs = Oracle({{"lin2ulaw", SamplesToBytes(pos)}, {"ulaw2lin", codes}});
    const codectest::OracleResult& enc = refs[0];
    const codectest::OracleResult& dec = refs[1];
    ASSERT_TRUE(enc.ok);
    for (int i = 0; i < 32768; ++i) {
        // For non-negative samples, alaw_compress must equal lin2ulaw.
        ASSERT_EQ(alaw_compress(static_cast<short>(i)), enc.out[i]) << i;
    }
    ASSERT_TRUE(dec.ok);
    const std::vector<short> ref = BytesToSamples(dec.out);
    for (int c = 0; c < 256; ++c) {
        const short v = alaw_dec(static_cast<unsigned char>(c));
        if (c & 0x80) {
            // Codes with bit 7 set expand, times 4, to audioop's ulaw2lin value.
            EXPECT_EQ(v * 4, ref[c]) << c;
        } else {
            // Codes without bit 7 mirror the code with it set: v = -mirror - 1.
            EXPECT_EQ(v, -alaw_dec(static_cast<unsigned char>(c | 0x80)) - 1) << c;
        }
        EXPECT_GE(v, -8192);
        EXPECT_LE(v, 8191);
        // Compressing each expansion, times 4, gives back every one of the 256 codes.
        EXPECT_EQ(alaw_compress(static_cast<short>(v * 4)), c);
    }
}

} // namespace

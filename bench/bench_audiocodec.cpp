// The audio codecs, each in samples per second (items_per_second): G.711 A-law and mu-law
// both ways, the IMA ADPCM block coder on 505-sample blocks (256-byte blocks) both ways,
// and the DVI ADPCM stream coder both ways. One second of talk audio is 8000 samples.
#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// 16 whole IMA blocks of 505 samples, or 8080 samples (8080 / 8000 is about 1.01 s).
constexpr int kSamples = 505 * 16; // about one second at 8 kHz

// The input is a 300 Hz sine of amplitude 8000 plus a 1700 Hz sine of amplitude 3000, plus noise
// in -512..511. The peak of 11511 fits in a short. The fixed seed gives every benchmark identical
// samples.
std::vector<short> Speechlike() {
    std::vector<short> s(kSamples);
    uint32_t r = 12345;
    for (int i = 0; i < kSamples; ++i) {
        // uint32_t arithmetic wraps modulo 2^32; bits 16..25 are taken as the noise below.
        r = r * 1103515245u + 12345u;
        const double t = i / 8000.0;
        const double v = 8000 * std::sin(2 * M_PI * 300 * t) + 3000 * std::sin(2 * M_PI * 1700 * t) +
                         static_cast<int>((r >> 16) & 0x3FF) - 512;
        s[i] = static_cast<short>(v);
    }
    return s;
}

void BM_G711Encode(benchmark::State& state) {
    const std::vector<short> pcm = Speechlike();
    std::vector<unsigned char> codes(kSamples);
    // Argument 0 picks A-law and 1 picks mu-law; both encoders have one signature, so the
    // conditional yields a single function pointer.
    auto encode = state.range(0) == 0 ? g711a_encode : g711u_encode;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode(codes.data(), pcm.data(), kSamples));
        // ClobberMemory keeps the stores into codes from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetLabel(state.range(0) == 0 ? "A-law" : "mu-law");
}
BENCHMARK(BM_G711Encode)->Arg(0)->Arg(1);

void BM_G711Decode(benchmark::State& state) {
    const std::vector<short> pcm = Speechlike();
    std::vector<unsigned char> codes(kSamples);
    g711a_encode(codes.data(), pcm.data(), kSamples);
    std::vector<short> out(kSamples);
    auto decode = state.range(0) == 0 ? g711a_decode : g711u_decode;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(out.data(), codes.data(), kSamples));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetLabel(state.range(0) == 0 ? "A-law" : "mu-law");
}
BENCHMARK(BM_G711Decode)->Arg(0)->Arg(1);

void BM_ImaBlockEncode(benchmark::State& state) {
    std::vector<short> pcm = Speechlike();
    // Samples are laid out as little-endian byte pairs, low byte first: -2 (0xFFFE) becomes FE FF.
    // A block of 505 samples is therefore 1010 bytes.
    std::vector<uint8_t> in(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        in[2 * i] = static_cast<uint8_t>(pcm[i]);
        in[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    // One 256-byte buffer receives every block in turn, each overwriting the last.
    std::vector<char> out(256);
    for (auto _ : state) {
        // hdr is zeroed each iteration, so every pass encodes from the same starting state.
        adpcm_hdr hdr{};
        for (int b = 0; b < kSamples / 505; ++b) {
            benchmark::DoNotOptimize(ima_adpcm_encoder(
                0, 0, &hdr, reinterpret_cast<char*>(in.data()) + b * 1010, out.data(), 505, 1));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ImaBlockEncode);

void BM_ImaBlockDecode(benchmark::State& state) {
    std::vector<short> pcm = Speechlike();
    std::vector<uint8_t> in(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        in[2 * i] = static_cast<uint8_t>(pcm[i]);
        in[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    // The 16 encoded blocks, 16 × 256 = 4096 bytes, are made once before timing.
    std::vector<char> blocks(256 * (kSamples / 505));
    adpcm_hdr hdr{};
    for (int b = 0; b < kSamples / 505; ++b) {
        ima_adpcm_encoder(0, 0, &hdr, reinterpret_cast<char*>(in.data()) + b * 1010, blocks.data() + b * 256,
                          505, 1);
    }
    std::vector<short> out(kSamples);
    for (auto _ : state) {
        for (int b = 0; b < kSamples / 505; ++b) {
            benchmark::DoNotOptimize(
                ima_adpcm_decoder(0, blocks.data() + b * 256, out.data() + b * 505, 505, 1));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ImaBlockDecode);

void BM_AdpcmStreamCoder(benchmark::State& state) {
    std::vector<short> pcm = Speechlike();
    // Two samples per byte: 8080 samples need 4040 bytes.
    std::vector<char> out(kSamples / 2);
    for (auto _ : state) {
        // The state is reset each pass, so every iteration codes from the same start.
        adpcm_state_t st{};
        benchmark::DoNotOptimize(adpcm_coder(pcm.data(), out.data(), kSamples, &st));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_AdpcmStreamCoder);

void BM_AdpcmStreamDecoder(benchmark::State& state) {
    std::vector<short> pcm = Speechlike();
    std::vector<char> codes(kSamples / 2);
    adpcm_state_t enc{};
    // Encoded once, from a zeroed state, the same state each decoding pass starts from.
    adpcm_coder(pcm.data(), codes.data(), kSamples, &enc);
    std::vector<short> out(kSamples);
    for (auto _ : state) {
        adpcm_state_t st{};
        benchmark::DoNotOptimize(adpcm_decoder(codes.data(), out.data(), kSamples, &st));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_AdpcmStreamDecoder);

} // namespace

BENCHMARK_MAIN();

/*
 * Builds inputs and reference outputs for the codec tests. Oracle gives each job its own input
 * file in a temporary directory and writes a jobs list with one line per job: the operation, the
 * input path, the output path, and optionally a starting valpred and index. It runs
 * audioop_oracle.py once over that list, then reads one line of state per job from the script's
 * standard output and the job's output file. SamplesToBytes and BytesToSamples convert between
 * shorts and little-endian byte pairs. TestSignal builds a deterministic signal at 8000 samples
 * per second from two tones, seeded noise, full-scale bursts and quiet stretches.
 */
#include "codec_helper.h"

#include "test_support.h"

#include <cmath>
#include <sstream>

namespace codectest {

std::vector<OracleResult> Oracle(const std::vector<OracleJob>& jobs) {
    std::vector<OracleResult> results(jobs.size());
    tbxtest::TempDir dir;
    std::string list;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string src = dir.file("in" + std::to_string(i));
        if (!tbxtest::WriteFile(src, jobs[i].in)) {
            // Each early return hands back default results, so every job reads as failed with ok
            // false.
            return results;
        }
        list += jobs[i].op + " " + src + " " + dir.file("out" + std::to_string(i));
        if (jobs[i].withState) {
            list += " " + std::to_string(jobs[i].valpred) + " " + std::to_string(jobs[i].index);
        }
        list += "\n";
    }
    if (!tbxtest::WriteFile(dir.file("jobs"), std::vector<uint8_t>(list.begin(), list.end()))) {
        return results;
    }
    std::string text;
    if (tbxtest::RunCommand("python3 -W ignore " + tbxtest::SourceDir() +
                                "/tests/pvmcodec/audioop_oracle.py --batch " + dir.file("jobs"),
                            &text) != 0) {
        return results;
    }
    std::istringstream lines(text);
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string line;
        if (!std::getline(lines, line)) {
            // A short reply replaces the results already filled with fresh ones, so either every
            // job is ok or none is.
            return std::vector<OracleResult>(jobs.size());
        }
        std::istringstream s(line);
        // Each stdout line is read as two integers, the job's final valpred and then its index.
        s >> results[i].valpred >> results[i].index;
        results[i].out = tbxtest::ReadFile(dir.file("out" + std::to_string(i)));
        results[i].ok = true;
    }
    return results;
}

OracleResult Oracle(const std::string& op, const std::vector<uint8_t>& in, bool withState, int valpred,
                    int index) {
    return Oracle(std::vector<OracleJob>{{op, in, withState, valpred, index}})[0];
}

std::vector<uint8_t> SamplesToBytes(const std::vector<short>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        const auto v = static_cast<uint16_t>(s[i]);
        b[2 * i] = static_cast<uint8_t>(v);
        b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return b;
}

std::vector<short> BytesToSamples(const std::vector<uint8_t>& b) {
    // A trailing odd byte is dropped, so 5 bytes give 2 samples.
    std::vector<short> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        // Low byte first; going through uint16_t restores the sign, so bytes 0xFF, 0xFF give -1.
        s[i] = static_cast<short>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    }
    return s;
}

std::vector<short> TestSignal(size_t n, uint64_t seed) {
    // Two noise bytes per sample, used as one signed 16-bit value divided by 16, so the noise
    // stays within about ±2048.
    std::vector<uint8_t> noise = tbxtest::PseudoRandomBytes(n * 2, seed);
    std::vector<short> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        double v = 9000.0 * std::sin(2 * M_PI * 440.0 * t) + 5000.0 * std::sin(2 * M_PI * 1230.0 * t);
        v += static_cast<int16_t>(noise[2 * i] | (noise[2 * i + 1] << 8)) / 16.0;
        // In every 2000-sample period, samples 1500..1559 flip between the extremes every 8
        // samples (phase & 8), and samples 1700..1999 are divided by 300.
        const size_t phase = i % 2000;
        if (phase >= 1500 && phase < 1560) {
            v = (phase & 8) ? 32767.0 : -32768.0; // full-scale square: the index runs to 88
        } else if (phase >= 1700) {
            v /= 300.0; // near silence: the index runs down to 0
        }
        // Clamping before lround keeps the rounded value inside the range of short.
        v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
        s[i] = static_cast<short>(std::lround(v));
    }
    return s;
}

} // namespace codectest

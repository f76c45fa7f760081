// Shared pieces of the codec tests: the python audioop oracle and sample helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

struct OracleJob {
    std::string op; // alaw2lin, ulaw2lin, lin2alaw, lin2ulaw, lin2adpcm, adpcm2lin
    std::vector<uint8_t> in;
    bool withState = false; // pass a starting state to lin2adpcm / adpcm2lin
    int valpred = 0;
    int index = 0;
};

struct OracleResult {
    bool ok = false;
    std::vector<uint8_t> out;
    int valpred = 0; // state after lin2adpcm / adpcm2lin
    int index = 0;
};

// Runs the jobs through audioop_oracle.py in one python process (its start is the slow
// part); one result per job, all with ok false when python failed.
std::vector<OracleResult> Oracle(const std::vector<OracleJob>& jobs);
OracleResult Oracle(const std::string& op, const std::vector<uint8_t>& in, bool withState = false,
                    int valpred = 0, int index = 0);

std::vector<uint8_t> SamplesToBytes(const std::vector<short>& s);
std::vector<short> BytesToSamples(const std::vector<uint8_t>& b);

// Test signals: a sum of tones with noise, full-scale jumps that drive the step index to its
// top, and quiet stretches that bring it down; deterministic.
std::vector<short> TestSignal(size_t n, uint64_t seed);

} // namespace codectest

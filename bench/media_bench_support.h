// What the media benchmarks share: a temporary folder for their inputs and outputs, test
// streams made once by ffmpeg, and a stream cut into its packets as ffprobe sees them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace mediabench {

inline std::filesystem::path Dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / "tbx_bench_media";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The standard output of a shell command.
inline std::string Run(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    pclose(pipe);
    return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `ffmpeg -v error -nostdin -y <args> <file>` once, unless the file is there; a partial
// file never takes the final name.
inline std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (Dir() / name).string();
    if (!std::filesystem::exists(path)) {
        const std::string tmp = path + ".part" + std::filesystem::path(name).extension().string();
        std::system(
            ("ffmpeg -v error -nostdin -y " + args + " '" + tmp + "' && mv '" + tmp + "' '" + path + "'")
                .c_str());
    }
    return path;
}

// The file's bytes cut at ffprobe's packet sizes, so each piece is one access unit.
inline std::vector<std::vector<uint8_t>> Packets(const std::string& path) {
    std::vector<std::vector<uint8_t>> packets;
    const std::vector<uint8_t> file = ReadAll(path);
    std::istringstream sizes(Run("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'"));
    size_t at = 0;
    std::string line;
    while (std::getline(sizes, line)) {
        const size_t n = std::stoul(line);
        if (at + n > file.size()) {
            break;
        }
        packets.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        at += n;
    }
    return packets;
}

inline void SetRate(benchmark::State& state, size_t frames) {
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace mediabench

/*
 * Helpers shared by the test programs: a temporary folder under the build tree, shell commands
 * through popen, checks for installed programs that turn into failures when tools are required,
 * whole-file reads and writes, deterministic payload bytes, and a loop that keeps running while
 * the process exits.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tbxtest {

TempDir::TempDir() {
    std::string base = std::string(TBX_BINARY_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string pattern = base + "/t-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is copied into a writable
    // buffer; on failure path_ is the base folder.
    char* made = mkdtemp(buf.data());
    path_ = made ? made : base;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// stdout is drained even when output is null, so the command never blocks on a full pipe. The
// result is the exit code of a normally ended shell, and -1 when popen or pclose fails or the
// command died by a signal.
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        if (output) {
            output->append(chunk.data(), got);
        }
    }
    int status = pclose(pipe);
    if (status == -1) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
    if (RunCommand("command -v " + name + " >/dev/null 2>&1") == 0) {
        return true;
    }
    Missing(name);
    return false;
}

bool ToolsRequired() {
    const char* ci = std::getenv("CI");
    const char* required = std::getenv("TBX_REQUIRE_TOOLS");
    // CI must be exactly "true"; TBX_REQUIRE_TOOLS counts when set, non-empty and not "0", so "1"
    // or "yes" both require tools.
    return (ci != nullptr && std::strcmp(ci, "true") == 0) ||
           (required != nullptr && required[0] != 0 && std::strcmp(required, "0") != 0);
}

std::string Missing(const std::string& what) {
    const std::string text = what + " is missing (scripts/setup installs it)";
    if (ToolsRequired()) {
        // ADD_FAILURE marks the test failed but lets it continue, so the caller can still skip
        // with the returned text.
        ADD_FAILURE() << text << "; a run under CI=true or scripts/test does not skip for it";
    }
    return text;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // trunc replaces any earlier contents; the stream state reports a failure to open or write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string CacheDir() {
    std::string dir = std::string(TBX_BINARY_DIR) + "/test-cache";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string SourceDir() {
    return TBX_SOURCE_DIR;
}

std::vector<uint8_t> PseudoRandomBytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    // A zero state stays zero under these shifts and xors, so a zero seed is replaced by a fixed
    // nonzero start. Each byte is bits 24 to 31 of the state after one xorshift step of 13, 7 and
    // 17.
    uint64_t x = seed ? seed : 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

void LoopWhileTheProcessEnds(const std::function<void()>& step) {
    // The alarm is armed first so a hang anywhere afterwards ends the process by SIGALRM. The main
    // thread spins until step has finished once, then exit(0) runs the exit handlers and static
    // destructors while the detached thread keeps calling step.
    alarm(60);
    static std::atomic<bool> ran{false};
    std::thread([step] {
        for (;;) {
            step();
            ran = true;
        }
    }).detach();
    while (!ran) {
        std::this_thread::yield();
    }
    exit(0);
}

} // namespace tbxtest

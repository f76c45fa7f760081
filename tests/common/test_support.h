// Helpers for the test programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tbxtest {

// A fresh folder below the build tree's test area, removed when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a shell command; returns its exit status (-1 when it could not run) and its stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

// True when a program of that name is on the PATH. When it is not, and tools are required
// (ToolsRequired), the running test fails naming it (Missing).
bool HaveProgram(const std::string& name);

// True under CI=true and in scripts/test (TBX_REQUIRE_TOOLS=1): a test must not pass by
// skipping because the machine lacks a program or data that scripts/setup installs.
bool ToolsRequired();

// For a test that cannot run without WHAT (a program, a codec of it, time-zone data): the
// text to skip with; when tools are required the test fails here, naming WHAT.
std::string Missing(const std::string& what);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A folder inside the build tree for generated test media, made on first use.
std::string CacheDir();

std::string SourceDir();

// Deterministic bytes for payloads (xorshift), so failures reproduce.
std::vector<uint8_t> PseudoRandomBytes(size_t n, uint64_t seed);

// For a death test of what outlives the program's end: runs `step` over and over on a detached
// thread and ends the process (exit 0) once it has run, so that it goes on through the exit
// handlers. A fault can also hang the sanitizer's report: an alarm ends the process after 60 s.
[[noreturn]] void LoopWhileTheProcessEnds(const std::function<void()>& step);

} // namespace tbxtest

// What the tests of the SRSP module against the simulated SRSP device (peers/srsp_device.py)
// share: commands that must succeed, programs looked up on the PATH, a clip's frame hashes
// from ffmpeg and key flags from ffprobe, the device's control port and its output lines.
#pragma once

#include "module_harness.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TBX_SYS_Thread.h"

namespace srspdevtest {

// Runs the command; a test failure naming it when it fails.
inline bool Run(const std::string& cmd, std::string* out = nullptr) {
    const int rc = tbxtest::RunCommand(cmd, out);
    EXPECT_EQ(rc, 0) << cmd;
    return rc == 0;
}

// A program on the PATH (looked up here, without a shell).
inline bool OnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// A clip with ffmpeg's framemd5 of each frame and ffprobe's key flag of each packet.
struct Clip {
    std::string path;
    std::vector<std::string> md5;
    std::vector<bool> key;
};

// Reads the hashes and flags of the clip at c.path; false unless both came, as many of each.
inline bool LoadClip(Clip& c) {
    std::string out;
    if (!Run("ffmpeg -hide_banner -loglevel error -i " + c.path + " -c copy -f framemd5 -", &out)) {
        return false;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string md5 = line.substr(line.rfind(',') + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        c.md5.push_back(md5);
    }
    out.clear();
    if (!Run("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + c.path, &out)) {
        return false;
    }
    std::istringstream flags(out);
    for (std::string line; std::getline(flags, line);) {
        if (!line.empty()) {
            c.key.push_back(line[0] == 'K');
        }
    }
    return !c.md5.empty() && c.md5.size() == c.key.size();
}

// One control line to the device on its port; a fatal failure unless it answers "OK".
inline void Ctl(uint16_t port, const std::string& line) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string msg = "CTRL " + line + "\n";
    ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    char buf[8] = {};
    ssize_t got = 0;
    while (got < 3) {
        ssize_t n = read(fd, buf + got, sizeof buf - 1 - static_cast<size_t>(got));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    close(fd);
    ASSERT_STREQ(buf, "OK\n") << line;
}

// The next line of the device that starts with prefix (others are skipped); a test failure
// and "" when none came within the time.
inline std::string WaitLine(tbxharness::PeerProcess& peer, const std::string& prefix, int timeoutMs) {
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (TBX_F_THREAD_MonotonicMs() < deadline) {
        std::optional<std::string> line = peer.ReadLine(500);
        if (line && line->rfind(prefix, 0) == 0) {
            return *line;
        }
    }
    ADD_FAILURE() << "no line " << prefix;
    return {};
}

} // namespace srspdevtest

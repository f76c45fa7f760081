// What the tests of the SRSP module against the simulated SRSP device (peers/srsp_device.py)
// share: commands that must succeed, programs looked up on the PATH, and a clip's frame
// hashes from ffmpeg and key flags from ffprobe.
#pragma once

#include "test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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
    tbxtest::Missing(name);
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

} // namespace srspdevtest

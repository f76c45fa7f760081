// Compiled into every test, fuzz and benchmark program: the log service's daily files go
// into a temporary folder of the program's own, never into the folder it was started in
// (the source tree, when a benchmark is run from there). The folder goes at exit.
#include "TBX_LOG_Server.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class LogDirToTemp {
  public:
    LogDirToTemp() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/tbx-log-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back(0);
        if (mkdtemp(path.data()) != nullptr) {
            dir_ = path.data();
            TBX_F_LOG_SR_SetLogDir(dir_.c_str());
        }
    }
    ~LogDirToTemp() {
        if (dir_.empty()) {
            return;
        }
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    unlink((dir_ + "/" + name).c_str());
                }
            }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    LogDirToTemp(const LogDirToTemp&) = delete;
    LogDirToTemp& operator=(const LogDirToTemp&) = delete;

  private:
    std::string dir_;
};

LogDirToTemp g_logDir;

} // namespace

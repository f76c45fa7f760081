// What the application's benchmarks share: a folder of the program's own and the application
// object, whose settings and client files go to that folder, never the user's.
#pragma once

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace appbench {

// A folder of the program's own under /tmp, removed at exit.
inline const std::string& TempRoot() {
    static const std::string root = [] {
        static char dir[] = "/tmp/bench_app_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(dir); });
        return std::string(dir);
    }();
    return root;
}

// Where the application draws: Qt's offscreen platform (unless the program is run with another
// one), or the display the program is run on (X, as users see it).
enum class Screen { Offscreen, Display };

// The application object, made on the first call: HOME and its XDG config and data folders are
// in the private folder.
inline QApplication* App(const char* name, Screen screen) {
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    static QApplication* app = [screen] {
        if (screen == Screen::Offscreen) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        setenv("HOME", TempRoot().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (TempRoot() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (TempRoot() + "/data").c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return app;
}

} // namespace appbench

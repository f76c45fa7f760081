// The audio module is found from the program's own place, so sound works wherever the program
// is moved or installed: a copy of a program beside the module, or in "bin" with the module in
// "lib", loads it; a program with no module near it loads none, whatever the environment
// names and although the build tree still holds one. A link to the program finds the module
// beside the program itself.
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

void Place(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// What the probe at that path printed last.
std::string Loaded(const std::string& probe, const std::string& env = "") {
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand(env + " '" + probe + "' 2>/dev/null", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out.substr(out.rfind('\n') + 1);
}

TEST(AudioModule, FoundBesideTheProgramWhereverItIs) {
    const std::string module = TBX_AUDIO_MODULE_FILE;
    const std::string name = fs::path(module).filename().string();
    tbxtest::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    struct Case {
        const char* what;
        std::string probe;  // where the program is placed
        std::string placed; // where the module is placed ("" none)
        std::string run;    // what is started ("" the program)
        std::string env;
        std::string want;
    };
    const Case cases[] = {
        {"beside the program", root + "/moved/probe", root + "/moved/" + name, "", "",
         root + "/moved/" + name},
        {"installed: bin and lib", root + "/inst/bin/probe", root + "/inst/lib/" + name, "", "",
         root + "/inst/lib/" + name},
        {"through a link to the program", root + "/real/probe", root + "/real/" + name,
         root + "/elsewhere/link", "", root + "/real/" + name},
        {"none near the program", root + "/alone/probe", "", "", "", "none"},
        {"none near it, whatever the environment names", root + "/env/probe", "", "",
         "TBX_AUDIO_QT_MODULE='" + module + "' TBX_AUDIO_BACKEND=test", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Place(TBX_AUDIO_PROBE, c.probe);
        if (!c.placed.empty()) {
            Place(module, c.placed);
        }
        std::string run = c.probe;
        if (!c.run.empty()) {
            fs::create_directories(fs::path(c.run).parent_path());
            fs::create_symlink(c.probe, c.run);
            run = c.run;
        }
        EXPECT_EQ(Loaded(run, c.env), c.want);
    }
}

} // namespace

// The user-defaults store: where it keeps its file, that every write reaches the file at
// once, and that an independent INI reader (python3 configparser) reads what it wrote.
#include "PFUserDefaults.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using tbxpf::UserDefaults;

namespace {

// Prints "key=value" for each key of the [General] section, keys kept as written.
std::string ReadWithConfigparser(const std::string& path) {
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(interpolation=None)\n"
                               "c.optionxform=str\n"
                               "c.read(sys.argv[1],encoding='utf-8')\n"
                               "[print(k+'='+v) for k,v in sorted(c['General'].items())]\n";
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 -c \"" + script + "\" '" + path + "'", &out), 0);
    return out;
}

} // namespace

TEST(UserDefaultsTest, StandardStoreLivesUnderTheXdgConfigFolder) {
    tbxtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    UserDefaults& store = UserDefaults::standardUserDefaults();
    EXPECT_EQ(store.filePath(), home.path() + "/config/" + tbxpf::applicationName() + "/settings.ini");
    ASSERT_TRUE(store.setInteger("serverport", 8300));
    EXPECT_TRUE(std::filesystem::exists(store.filePath()));
}

TEST(UserDefaultsTest, ConfigparserReadsEveryWriteAtOnce) {
    tbxtest::TempDir dir;
    const std::string path = dir.file("cfg/settings.ini");
    UserDefaults store(path);
    ASSERT_TRUE(store.setString("serveraddress", "cloud.example.test"));
    ASSERT_TRUE(store.setInteger("serverport", 8300));
    ASSERT_TRUE(store.setBool("kAutoPlay", true));
    ASSERT_TRUE(store.setInteger("kMaxMinRecord", 900));
    ASSERT_TRUE(store.setString("kImagePath", "/home/u/Downloads/Tessmarn/Image"));
    ASSERT_TRUE(store.setString("serveruser", "Zoë 测试"));
    ASSERT_TRUE(store.setString("parentNodeId", ""));

    // The store object is still open: what python sees is what each write synced.
    EXPECT_EQ(ReadWithConfigparser(path), "kAutoPlay=true\n"
                                          "kImagePath=/home/u/Downloads/Tessmarn/Image\n"
                                          "kMaxMinRecord=900\n"
                                          "parentNodeId=\n"
                                          "serveraddress=cloud.example.test\n"
                                          "serverport=8300\n"
                                          "serveruser=Zoë 测试\n");

    ASSERT_TRUE(store.removeObjectForKey("kMaxMinRecord"));
    EXPECT_EQ(ReadWithConfigparser(path).find("kMaxMinRecord"), std::string::npos);
}

TEST(UserDefaultsTest, ValuesReadBackFromTheFileByKind) {
    tbxtest::TempDir dir;
    const std::string path = dir.file("settings.ini");
    {
        UserDefaults store(path);
        store.setInteger("serverport", 8300);
        store.setBool("serversaved", true);
        store.setBool("serverautoplay", false);
        store.setDouble("ratio", 0.5);
        store.setString("serveruser", "Zoë");
    }
    UserDefaults again(path);
    EXPECT_EQ(again.integerForKey("serverport"), 8300);
    EXPECT_TRUE(again.boolForKey("serversaved"));
    EXPECT_FALSE(again.boolForKey("serverautoplay"));
    EXPECT_DOUBLE_EQ(again.doubleForKey("ratio"), 0.5);
    EXPECT_EQ(again.stringForKey("serveruser").value_or(""), "Zoë");
    // Keys never set read as nothing.
    EXPECT_FALSE(again.hasKey("kPriorityType"));
    EXPECT_FALSE(again.stringForKey("kPriorityType").has_value());
    EXPECT_EQ(again.integerForKey("kPriorityType"), 0);
    EXPECT_FALSE(again.boolForKey("kPriorityType"));
    // A text where a number is wanted reads as 0.
    again.setString("serverptzspeed", "fast");
    EXPECT_EQ(again.integerForKey("serverptzspeed"), 0);
}

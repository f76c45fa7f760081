// The settings store's keys, their defaults in a fresh HOME, what an independent INI
// reader (python3 configparser) sees of each write, hand-edited settings files, the port
// parse, the brand, and the client id derived from the machine id.
#include "ConfigParamTool.h"
#include "FilePathManager.h"
#include "KXMacDevice.h"
#include "SRServerInfo.h"
#include "SRUserDefaults.h"
#include "ZelvConfig.h"
#include "qtapp_helper.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// "key=value" for each key of the [General] section, keys as written.
std::string ReadWithConfigparser(const std::string& path) {
    // The interpreter is given interpolation=None so a "%" in a value is read literally, and
    // optionxform=str so keys keep their case (configparser lowercases them by default, which
    // would turn kAutoPlay into kautoplay). Output is sorted by key so callers can compare it with
    // a fixed string; a missing [General] section raises in Python and makes the exit status
    // non-zero.
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(interpolation=None)\n"
                               "c.optionxform=str\n"
                               "c.read(sys.argv[1],encoding='utf-8')\n"
                               "[print(k+'='+v) for k,v in sorted(c['General'].items())]\n";
    std::string out;
    // The script sits inside double quotes and the path comes in as sys.argv[1]; a non-zero exit
    // fails the test, but the output is still returned so the comparison that follows reports what
    // was read.
    EXPECT_EQ(tbxtest::RunCommand("python3 -c \"" + script + "\" '" + path + "'", &out), 0);
    return out;
}

// Converts through UTF-8, so EXPECT_EQ can compare QString results with std::string literals and
// print both on failure.
std::string S(const QString& s) {
    return s.toStdString();
}

} // namespace

// FreshHome swaps in an empty settings store, so every getter below falls back to its default.
TEST(SettingsTest, FreshHomeReadsTheDefaultsAndMakesTheDefaultFolders) {
    apptest::FreshHome home;
    // The default address comes from the brand in force rather than a literal, which is why
    // BrandValuesAndTheBrandInForce can change it by swapping the brand.
    EXPECT_EQ(SRServerInfo::serverAddress(), ZelvConfig::current().serverAddress());
    EXPECT_EQ(SRServerInfo::serverPort(), "8300");
    EXPECT_EQ(SRServerInfo::serverPortNumber(), 8300);
    EXPECT_EQ(SRServerInfo::user(), "");
    EXPECT_EQ(SRServerInfo::password(), "");
    EXPECT_FALSE(SRServerInfo::isAutoPlay());
    EXPECT_FALSE(SRServerInfo::isSavePassword());
    // The default of 10 lies outside the 1 to 7 that setPTZSpeed stores (see
    // PtzSpeedSetterStoresOneToSevenOnly), so a fresh store reads 10 although the setter refuses
    // 10.
    EXPECT_EQ(SRServerInfo::ptzSpeed(), 10);
    EXPECT_EQ(SRServerInfo::parentNodeId(), 0u);
    EXPECT_FALSE(ConfigParamTool::isAutoPlay());
    EXPECT_FALSE(ConfigParamTool::isShowTitle());
    EXPECT_EQ(ConfigParamTool::maxSecondRecord(), 900);
    EXPECT_EQ(ConfigParamTool::priority(), 0);

    // Below the XDG downloads folder (not simply ~/Downloads), made on first read.
    const std::string image = home.downloads() + "/Tessmarn/Image";
    // Both folders are created on this first read, which the isDir checks confirm.
    const std::string record = home.downloads() + "/Tessmarn/Record";
    EXPECT_EQ(S(FilePathManager::imageFolderPath()), image);
    EXPECT_EQ(S(FilePathManager::videoFolderPath()), record);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(image)).isDir());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(record)).isDir());
    // Reading wrote nothing.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.settingsPath())));
}

TEST(SettingsTest, EverySetterWritesWhatConfigparserReads) {
    apptest::FreshHome home;
    SRServerInfo::setServerAddress("platform.tessmarn.example");
    SRServerInfo::setServerPort("8301");
    SRServerInfo::setUser("Zoë 测试");
    SRServerInfo::setPassword("s3cret-pw");
    SRServerInfo::setIsAutoPlay(true);
    SRServerInfo::setIsSavePassword(true);
    SRServerInfo::setPTZSpeed(5);
    // This is 2^64 - 1, the largest unsigned 64-bit value; it must come back unchanged rather than
    // as -1 or a wrapped number.
    SRServerInfo::setParentNodeId(18446744073709551615ull);
    ConfigParamTool::setIsAutoPlay(false);
    // The show-title setting takes an int and is written as "1", while the boolean setters write
    // "true" or "false".
    ConfigParamTool::setShowTitle(1);
    ConfigParamTool::setMaxSecondRecord(600);
    ConfigParamTool::setPriority(1);
    FilePathManager::saveImageFolderPath(QStringLiteral("/srv/pictures/Image"));
    FilePathManager::saveVideoFolderPath(QStringLiteral("/srv/videos/Record"));

    // The two automatic settings are separate keys; the password is in none.
    EXPECT_EQ(ReadWithConfigparser(home.settingsPath()), "kAutoPlay=false\n"
                                                         "kImagePath=/srv/pictures/Image\n"
                                                         "kMaxMinRecord=600\n"
                                                         "kPriorityType=1\n"
                                                         "kRecordPath=/srv/videos/Record\n"
                                                         "kShowTittle=1\n"
                                                         "parentNodeId=18446744073709551615\n"
                                                         "serveraddress=platform.tessmarn.example\n"
                                                         "serverautoplay=true\n"
                                                         "serverport=8301\n"
                                                         "serverptzspeed=5\n"
                                                         "serversaved=true\n"
                                                         "serveruser=Zoë 测试\n");
    // The raw bytes are searched as well, so the password is caught even under a key or section
    // that configparser would not list.
    const auto bytes = tbxtest::ReadFile(home.settingsPath());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("s3cret-pw"), std::string::npos);

    // And the getters read them back.
    EXPECT_EQ(SRServerInfo::serverAddress(), "platform.tessmarn.example");
    EXPECT_EQ(SRServerInfo::serverPortNumber(), 8301);
    // A non-ASCII name must survive the UTF-8 write and read unchanged.
    EXPECT_EQ(SRServerInfo::user(), "Zoë 测试");
    // No secret store is reachable here: the password was kept nowhere.
    EXPECT_EQ(SRServerInfo::password(), "");
    // serverautoplay and kAutoPlay were set to opposite values above; reading true and false here
    // shows that neither getter reads the other's key.
    EXPECT_TRUE(SRServerInfo::isAutoPlay());
    EXPECT_FALSE(ConfigParamTool::isAutoPlay());
    EXPECT_TRUE(ConfigParamTool::isShowTitle());
    EXPECT_EQ(SRServerInfo::ptzSpeed(), 5);
    EXPECT_EQ(SRServerInfo::parentNodeId(), 18446744073709551615ull);
    EXPECT_EQ(ConfigParamTool::maxSecondRecord(), 600);
    EXPECT_EQ(ConfigParamTool::priority(), 1);
}

// Each step reads the value kept after it. A refused value leaves the previous one: 5 is stored,
// then 8, 0, -3 and 10 all still read 5, and only 7 and 1 replace it. The order of the table
// matters for this reason.
TEST(SettingsTest, PtzSpeedSetterStoresOneToSevenOnly) {
    apptest::FreshHome home;
    struct Step {
        int set;
        int read;
    };
    const Step steps[] = {{5, 5}, {8, 5}, {0, 5}, {-3, 5}, {10, 5}, {7, 7}, {1, 1}};
    for (const Step& step : steps) {
        SRServerInfo::setPTZSpeed(step.set);
        EXPECT_EQ(SRServerInfo::ptzSpeed(), step.read) << "after setPTZSpeed(" << step.set << ")";
    }
}

// Unlike the default folders, a stored folder is handed back even when it does not exist, and
// reading it does not create it.
TEST(SettingsTest, StoredFolderIsReturnedAsStoredAndNotMade) {
    apptest::FreshHome home;
    const std::string gone = home.home() + "/removed/Image";
    FilePathManager::saveImageFolderPath(QString::fromStdString(gone));
    EXPECT_EQ(S(FilePathManager::imageFolderPath()), gone);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(gone)));
    // An empty stored folder would put files into the working folder: the default serves.
    FilePathManager::saveVideoFolderPath(QString());
    EXPECT_EQ(S(FilePathManager::videoFolderPath()), home.downloads() + "/Tessmarn/Record");
}

// Settings files edited by hand: wrong types, numbers beyond every range, bytes that are
// no UTF-8. Each getter gives a value of its range, never a wrapped one.
TEST(SettingsTest, HandEditedSettingsReadAsSaneValues) {
    // Each case rewrites the whole file with one key, so every other getter sees its default while
    // that case runs.
    apptest::FreshHome home;
    using Getter = std::function<std::string()>;
    // Each getter is wrapped to return a string so that int, unsigned and bool results fit in one
    // table.
    const Getter ptz = [] { return std::to_string(SRServerInfo::ptzSpeed()); };
    const Getter maxRecord = [] { return std::to_string(ConfigParamTool::maxSecondRecord()); };
    const Getter priority = [] { return std::to_string(ConfigParamTool::priority()); };
    const Getter parent = [] { return std::to_string(SRServerInfo::parentNodeId()); };
    const Getter autoLogin = [] { return SRServerInfo::isAutoPlay() ? "yes" : "no"; };
    const Getter port = [] { return std::to_string(SRServerInfo::serverPortNumber()); };
    struct Case {
        const char* line;
        const Getter* get;
        const char* expect;
    };
    // 4294967297 is 2^32 + 1 and 4294967896 is 2^32 + 600; expecting the defaults shows the values
    // are refused, not cut to 32 bits. " 3 " reads 3 because blanks are trimmed, and 9 is accepted
    // on read although the setter stores only up to 7. Ports follow portFromText: "12ab" gives 12
    // and 70000 gives 0.
    const Case cases[] = {
        {"serverptzspeed=abc", &ptz, "10"},
        {"serverptzspeed=4294967297", &ptz, "10"}, // 1 in 32 bits
        {"serverptzspeed=99999999999999999999999", &ptz, "10"},
        {"serverptzspeed=-3", &ptz, "10"},
        {"serverptzspeed= 3 ", &ptz, "3"},
        {"serverptzspeed=9", &ptz, "9"},
        {"kMaxMinRecord=1e9", &maxRecord, "900"},
        {"kMaxMinRecord=4294967896", &maxRecord, "900"}, // 600 in 32 bits
        {"kMaxMinRecord=true", &maxRecord, "900"},
        {"kMaxMinRecord=120", &maxRecord, "120"},
        {"kPriorityType=@Invalid()", &priority, "0"},
        {"kPriorityType=1", &priority, "1"},
        {"parentNodeId=-1", &parent, "0"},
        {"parentNodeId=18446744073709551616", &parent, "0"},
        {"parentNodeId=12x", &parent, "0"},
        {"parentNodeId=42", &parent, "42"},
        {"serverautoplay=maybe", &autoLogin, "no"},
        {"serverautoplay=1", &autoLogin, "yes"},
        {"serverport=12ab", &port, "12"},
        {"serverport=70000", &port, "0"},
    };
    for (const Case& c : cases) {
        // The [General] header is needed because the keys are looked up in that section, and
        // writeSettingsFile makes the store read the file again.
        home.writeSettingsFile(std::string("[General]\n") + c.line + "\n");
        EXPECT_EQ((*c.get)(), c.expect) << c.line;
    }

    // A folder path that is no UTF-8: read with replacement characters, returned as read
    // (not made, so nothing lands in a folder other than the one written).
    home.writeSettingsFile("[General]\nkImagePath=" + home.home() + "/pics\xff\xfe/Image\n");
    // The bytes \xff\xfe are not valid UTF-8, so the path is compared by its prefix and suffix
    // only.
    const QString path = FilePathManager::imageFolderPath();
    EXPECT_TRUE(path.startsWith(QString::fromStdString(home.home() + "/pics"))) << S(path);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Image")));
    EXPECT_FALSE(QFileInfo::exists(path));
    // HOME must hold exactly "config" afterwards, so neither the non-UTF-8 folder nor any other
    // entry was created by the read.
    EXPECT_EQ(QDir(QString::fromStdString(home.home())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList({QStringLiteral("config")}));
}

TEST(SettingsTest, PortTextReadsLikeTheIntegerParseWithoutWrapping) {
    struct Case {
        const char* text;
        uint16_t port;
    };
    // Leading blanks and one "+" are skipped, and the number ends at the first non-digit ("8 300"
    // gives 8, "0x1F" gives 0). "00080" is read as decimal 80. Values that are negative or above
    // 65535 give 0 rather than wrapping; 70000 would otherwise wrap to 4464.
    const Case cases[] = {
        {"8300", 8300},     {" 8300", 8300},
        {"\t\n8300", 8300}, {"12ab", 12},
        {"ab", 0},          {"", 0},
        {"+443", 443},      {"65535", 65535},
        {"0", 0},           {"-1", 0},
        {"-0", 0},          {"65536", 0},
        {"70000", 0},       {"99999999999999999999", 0},
        {"0x1F", 0},        {"00080", 80},
        {"+-5", 0},         {"8 300", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SRServerInfo::portFromText(c.text), c.port) << "'" << c.text << "'";
    }
}

TEST(SettingsTest, BrandValuesAndTheBrandInForce) {
    // The base config and the brand share server port 8300 but differ in vendor id, device port,
    // channel count, playback support and privacy text.
    const ZelvObjectConfig base;
    const ZelvConfig brand;
    EXPECT_EQ(base.serverPort(), 8300);
    EXPECT_EQ(base.defaultVendorId(), 1009);
    EXPECT_EQ(base.defaultPort(), 5800);
    EXPECT_EQ(base.defaultMaxChannel(), 4);
    EXPECT_TRUE(base.isSupportBackplay());
    EXPECT_EQ(brand.serverPort(), 8300);
    EXPECT_EQ(brand.defaultVendorId(), 2060);
    EXPECT_EQ(brand.defaultPort(), 34567);
    EXPECT_EQ(brand.defaultMaxChannel(), 8);
    EXPECT_FALSE(brand.isSupportBackplay());
    EXPECT_FALSE(brand.privacyInfo().isEmpty());
    EXPECT_NE(brand.privacyInfo(), base.privacyInfo());
    // Default hosts stay under a reserved domain.
    for (const std::string& host : {base.serverAddress(), brand.serverAddress()}) {
        // The size > 8 check makes a bare ".example" fail, since a host must have a name before
        // the suffix.
        EXPECT_TRUE(host.size() > 8 && host.compare(host.size() - 8, 8, ".example") == 0) << host;
    }

    // Another brand in force changes the settings' defaults.
    apptest::FreshHome home;
    // Only the address and the port are overridden; every other value comes from ZelvObjectConfig.
    struct Other : ZelvObjectConfig {
        std::string serverAddress() const override { return "cloud.other.example"; }
        int serverPort() const override { return 9400; }
    } other;
    // setCurrent returns the brand that was in force. It is put back below because `other` goes
    // out of scope at the end of the test, and later tests expect the usual brand.
    const ZelvObjectConfig* before = ZelvConfig::setCurrent(&other);
    EXPECT_EQ(SRServerInfo::serverAddress(), "cloud.other.example");
    EXPECT_EQ(SRServerInfo::serverPort(), "9400");
    ZelvConfig::setCurrent(before);
    EXPECT_EQ(SRServerInfo::serverAddress(), brand.serverAddress());
}

// The version must match the CFBundleVersion entry, and an unknown key gives an empty optional
// rather than an empty string.
TEST(SettingsTest, BundleValues) {
    EXPECT_EQ(ConfigParamTool::appName(), QStringLiteral("Tessmarn"));
    EXPECT_FALSE(ConfigParamTool::version().isEmpty());
    EXPECT_EQ(ConfigParamTool::valueOfInfoWithKey("CFBundleVersion").value_or(""),
              S(ConfigParamTool::version()));
    EXPECT_FALSE(ConfigParamTool::valueOfInfoWithKey("NoSuchKey").has_value());
}

// The client id goes to the cloud: a keyed hash of the machine id, never the id itself.
TEST(ClientIdTest, AppSpecificHashOfTheMachineId) {
    tbxtest::TempDir dir;
    const std::string machineId = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(
        tbxtest::WriteFile(dir.file("machine-id"), std::vector<uint8_t>(machineId.begin(), machineId.end())));
    // The paths are tried in order: the missing file is passed over and the second file supplies
    // the id.
    const std::string id = KXMacDevice::serialNumberFromFiles({dir.file("missing"), dir.file("machine-id")});

    // systemd's derivation, computed by python's hmac: HMAC-SHA256 keyed with the machine
    // id over the application's id, the first 16 bytes shaped as a version-4 UUID; of that,
    // the first 12 bytes, so that the id fits the core's client-id fields (31 characters).
    std::string expect;
    // bytes.fromhex turns the 32 hex characters into a 16-byte key. "&15|64" sets the UUID version
    // nibble to 4 and "&63|128" sets the variant bits. end='' leaves no newline, so the output
    // compares directly with the id.
    ASSERT_EQ(tbxtest::RunCommand(
                  "python3 -c \"import hmac,hashlib;"
                  "d=bytearray(hmac.new(bytes.fromhex('" +
                      machineId +
                      "'),bytes.fromhex('402e1703e06c4720b637040a283f0355'),hashlib.sha256).digest()[:16]);"
                      "d[6]=d[6]&15|64;d[8]=d[8]&63|128;print(d[:12].hex(),end='')\"",
                  &expect),
              0);
    EXPECT_EQ(id, expect);
    // 12 bytes give 24 hex characters.
    EXPECT_EQ(id.size(), 24u);
    EXPECT_NE(id, machineId);
    // With only the readable file listed, the result is the same, so the missing file earlier in
    // the list did not change it.
    EXPECT_EQ(KXMacDevice::serialNumberFromFiles({dir.file("machine-id")}), id);
}

TEST(ClientIdTest, ThisMachineMatchesSystemdsOwnDerivation) {
    if (!tbxtest::HaveProgram("systemd-id128") ||
        !QFileInfo(QStringLiteral("/etc/machine-id")).isReadable()) {
        GTEST_SKIP() << "no systemd-id128 or no readable /etc/machine-id";
    }
    std::string expect;
    if (tbxtest::RunCommand(
            "systemd-id128 machine-id --app-specific=402e1703e06c4720b637040a283f0355 2>/dev/null",
            &expect) != 0) {
        GTEST_SKIP() << "systemd-id128 has no machine id here";
    }
    // systemd-id128 prints the full 128-bit id as 32 hex characters and a newline; the client id
    // is its first 24 characters.
    EXPECT_EQ(KXMacDevice::serialNumber(), expect.substr(0, 24));
}

TEST(ClientIdTest, NoReadableMachineIdGivesNone) {
    tbxtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Only a file holding exactly 32 hex characters and a newline gives an id. A short or non-hex
    // line, all zeros, "uninitialized", an empty file and extra lines after the id all give "".
    const Case cases[] = {
        {"short", "0123456789abcdef0123456789abcde\n"},
        {"not-hex", "0123456789abcdef0123456789abcdeg\n"},
        {"all-zero", "00000000000000000000000000000000\n"},
        {"uninitialized", "uninitialized\n"},
        {"empty", ""},
        {"trailing", "0123456789abcdef0123456789abcdef\nmore\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            tbxtest::WriteFile(dir.file(c.name), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())));
        EXPECT_EQ(KXMacDevice::serialNumberFromFiles({dir.file(c.name)}), "") << c.name;
    }
    // A missing file followed by a directory still gives "", since neither can be read as a
    // machine id.
    EXPECT_EQ(KXMacDevice::serialNumberFromFiles({dir.file("none"), dir.path()}), "");
}

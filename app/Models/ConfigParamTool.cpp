/*
 * Reads and writes the client settings under fixed keys in the SRUserDefaults store, and serves
 * the bundle name and version from a map built from build macros. Integer settings pass through
 * int32Or, which gives a fallback when the stored value is absent or outside int's range.
 */
#include "ConfigParamTool.h"

#include "SRUserDefaults.h"

#include <cstdint>
#include <limits>

namespace {

const char kAutoPlay[] = "kAutoPlay";
// The key is spelt as stored. Renaming it would lose values already saved under it.
const char kShowTitle[] = "kShowTittle";
const char kMaxMinRecord[] = "kMaxMinRecord";
const char kPriorityType[] = "kPriorityType";

// Out-of-range values fall back and are never truncated. For example, a stored 5000000000 is above
// 2147483647, so maxSecondRecord returns 900.
int int32Or(const char* key, int fallback) {
    const std::optional<int64_t> v = SRUserDefaults::integer(key);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(*v);
}

} // namespace

const std::map<std::string, std::string>& ConfigParamTool::infoDictionary() {
    // A function-local static, built once, so the returned reference stays valid for the program's
    // life.
    static const std::map<std::string, std::string> info = {
        {"CFBundleName", TBX_BUNDLE_NAME},
        {"CFBundleVersion", TBX_PROGRAM_VERSION},
    };
    return info;
}

std::optional<std::string> ConfigParamTool::valueOfInfoWithKey(const std::string& key) {
    const auto& info = infoDictionary();
    const auto it = info.find(key);
    if (it == info.end()) {
        return std::nullopt;
    }
    return it->second;
}

QString ConfigParamTool::appName() {
    // An absent key gives an empty name rather than a failure.
    return QString::fromStdString(valueOfInfoWithKey("CFBundleName").value_or(""));
}

QString ConfigParamTool::version() {
    return QString::fromStdString(valueOfInfoWithKey("CFBundleVersion").value_or(""));
}

bool ConfigParamTool::isAutoPlay() {
    return SRUserDefaults::store().boolForKey(kAutoPlay);
}

void ConfigParamTool::setIsAutoPlay(bool on) {
    SRUserDefaults::store().setBool(kAutoPlay, on);
}

bool ConfigParamTool::isShowTitle() {
    return SRUserDefaults::store().boolForKey(kShowTitle);
}

void ConfigParamTool::setShowTitle(int show) {
    SRUserDefaults::store().setInteger(kShowTitle, show);
}

int ConfigParamTool::maxSecondRecord() {
    return int32Or(kMaxMinRecord, 900);
}

void ConfigParamTool::setMaxSecondRecord(int seconds) {
    SRUserDefaults::store().setInteger(kMaxMinRecord, seconds);
}

int ConfigParamTool::priority() {
    return int32Or(kPriorityType, 0);
}

void ConfigParamTool::setPriority(int priority) {
    SRUserDefaults::store().setInteger(kPriorityType, priority);
}

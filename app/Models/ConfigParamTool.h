// The application's bundle values (name, version) and its client settings over the
// settings store.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>

class ConfigParamTool {
  public:
    // The bundle's information: "CFBundleName" and "CFBundleVersion".
    static const std::map<std::string, std::string>& infoDictionary();
    static std::optional<std::string> valueOfInfoWithKey(const std::string& key);
    // The application's name: window titles and the name of its download folders.
    static QString appName();
    static QString version();

    // "kAutoPlay": the live view's auto play (not the automatic login).
    static bool isAutoPlay();
    static void setIsAutoPlay(bool on);

    // "kShowTittle".
    static bool isShowTitle();
    static void setShowTitle(int show);

    // "kMaxMinRecord", seconds; 900 when unset or not an integer of 32 bits.
    static int maxSecondRecord();
    static void setMaxSecondRecord(int seconds);

    // "kPriorityType": 0 real time, 1 fluency; 0 when unset or not an integer of 32 bits.
    static int priority();
    static void setPriority(int priority);
};

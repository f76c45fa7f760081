// The user-defaults store: the application's settings as key/value pairs in an INI file
// under the user's XDG config folder, written through to the file after every change.
// Keys are the application's own; this store knows none of them.
//
// Safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QSettings;

namespace tbxpf {

class UserDefaults {
  public:
    // The store of this user: "<XDG config folder>/<application>/settings.ini".
    static UserDefaults& standardUserDefaults();

    explicit UserDefaults(const std::string& iniPath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& filePath() const { return path_; }

    bool hasKey(const std::string& key) const;
    // None when the key is not set.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // 0 / false / 0.0 when the key is not set or does not hold that kind of value.
    int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;

    // Each change is written to the file before the call returns; false when the file
    // could not be written (the value stays in memory for this run).
    bool setString(const std::string& key, const std::string& value);
    bool setInteger(const std::string& key, int64_t value);
    bool setBool(const std::string& key, bool value);
    bool setDouble(const std::string& key, double value);
    bool removeObjectForKey(const std::string& key);

    // Takes in changes another process made to the file.
    bool synchronize();

  private:
    bool syncLocked();

    std::string path_;
    mutable std::mutex m_;
    std::unique_ptr<QSettings> settings_;
};

// The folder name the application's files go under.
std::string applicationName();

} // namespace tbxpf

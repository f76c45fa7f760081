/*
 * Wraps one QSettings in INI format, opened on the given path, behind a mutex that every getter
 * and setter holds for its whole call. Each setter changes the value in QSettings and then calls
 * syncLocked(), which writes the file and reports failure through QSettings' status. Getters turn
 * missing or unconvertible values into fixed defaults instead of failing.
 */
#include "PFUserDefaults.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

namespace tbxpf {

namespace {

// Converts as UTF-8, so keys and values keep non-ASCII text.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

std::string applicationName() {
    // TBX_APPLICATION_NAME has to be defined at build time; standardUserDefaults() uses it as the
    // folder name.
    return TBX_APPLICATION_NAME;
}

UserDefaults& UserDefaults::standardUserDefaults() {
    // Built once on first call and never deleted, so calls made late in process exit still find
    // it; on Linux the config folder is usually ~/.config, giving
    // ~/.config/<application>/settings.ini.
    static UserDefaults* store = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return new UserDefaults(folder.toStdString() + "/" + applicationName() + "/settings.ini");
    }();
    return *store;
}

UserDefaults::UserDefaults(const std::string& iniPath)
    : path_(iniPath), settings_(std::make_unique<QSettings>(Q(iniPath), QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::hasKey(const std::string& key) const {
    std::lock_guard<std::mutex> lk(m_);
    return settings_->contains(Q(key));
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lk(m_);
    const QVariant v = settings_->value(Q(key));
    if (!v.isValid()) {
        return std::nullopt;
    }
    return v.toString().toStdString();
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lk(m_);
    bool ok = false;
    // A missing key or text such as "abc" fails the conversion and yields 0; "42" yields 42.
    const qlonglong n = settings_->value(Q(key)).toLongLong(&ok);
    return ok ? static_cast<int64_t>(n) : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lk(m_);
    const QVariant v = settings_->value(Q(key));
    if (!v.isValid()) {
        return false;
    }
    // Trimmed and lower-cased first: " Yes " gives true, "2" gives true through the number check
    // below, and "0", "off" or "false" give false.
    const QString s = v.toString().trimmed().toLower();
    if (s == "true" || s == "yes") {
        return true;
    }
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok);
    return ok && n != 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lk(m_);
    bool ok = false;
    const double d = settings_->value(Q(key)).toDouble(&ok);
    return ok ? d : 0.0;
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lk(m_);
    settings_->setValue(Q(key), Q(value));
    return syncLocked();
}

bool UserDefaults::setInteger(const std::string& key, int64_t value) {
    std::lock_guard<std::mutex> lk(m_);
    settings_->setValue(Q(key), static_cast<qlonglong>(value));
    return syncLocked();
}

bool UserDefaults::setBool(const std::string& key, bool value) {
    std::lock_guard<std::mutex> lk(m_);
    settings_->setValue(Q(key), value);
    return syncLocked();
}

bool UserDefaults::setDouble(const std::string& key, double value) {
    std::lock_guard<std::mutex> lk(m_);
    settings_->setValue(Q(key), value);
    return syncLocked();
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    settings_->remove(Q(key));
    return syncLocked();
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lk(m_);
    return syncLocked();
}

// Caller must hold m_. QSettings::sync() both writes pending changes and reloads what other
// processes wrote, which is why synchronize() is the same call; any error status gives false.
bool UserDefaults::syncLocked() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

} // namespace tbxpf

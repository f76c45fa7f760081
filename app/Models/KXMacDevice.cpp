#include "KXMacDevice.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

namespace {

// Fixed for this application: its ids differ from those of every other program that
// derives one from the same machine id.
const char kApplicationId[] = "402e1703e06c4720b637040a283f0355";

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 16 bytes of a machine-id file: 32 hex digits, then at most a newline. An all-zero id
// is no id.
QByteArray readMachineId(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray text = file.read(64);
    if (text.endsWith('\n')) {
        text.chop(1);
    }
    if (text.size() != 32) {
        return {};
    }
    for (char c : text) {
        if (!isHex(c)) {
            return {};
        }
    }
    const QByteArray id = QByteArray::fromHex(text);
    if (id.count('\0') == id.size()) {
        return {};
    }
    return id;
}

} // namespace

namespace {
const int kIdBytes = 12;
} // namespace

std::string KXMacDevice::serialNumber() {
    return serialNumberFromFiles({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

std::string KXMacDevice::serialNumberFromFiles(const std::vector<std::string>& machineIdFiles) {
    for (const std::string& path : machineIdFiles) {
        const QByteArray machineId = readMachineId(path);
        if (machineId.isEmpty()) {
            continue;
        }
        // The keyed hash systemd uses for application-specific machine ids, shaped as a
        // version-4 UUID.
        QByteArray id = QMessageAuthenticationCode::hash(QByteArray::fromHex(kApplicationId), machineId,
                                                         QCryptographicHash::Sha256)
                            .left(16);
        id[6] = static_cast<char>((id[6] & 0x0F) | 0x40);
        id[8] = static_cast<char>((id[8] & 0x3F) | 0x80);
        // The first 24 digits: the core's client-id fields hold at most 31 characters.
        return id.left(kIdBytes).toHex().toStdString();
    }
    return {};
}

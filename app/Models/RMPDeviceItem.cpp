/*
 * Moves a device's properties between a keyed archive (the coder constructor and encodeWithCoder,
 * under the archive keys), a dictionary (initWithDictionary and deviceInformation, under the k
 * keys), a log line and an equality test. A null QString marks an unset text and an invalid
 * QVariant an unset number. The archive leaves unset values out, so they read back unset, while
 * deviceInformation writes unset texts as "". Both archive paths check for a keyed coder before
 * touching anything.
 */
#include "RMPDeviceItem.h"

#include "KXMacDevice.h"

namespace {

// Archive keys.
const QString kArchiveName = QStringLiteral("name");
const QString kArchiveNote = QStringLiteral("note");
const QString kArchiveAddress = QStringLiteral("address");
const QString kArchivePort = QStringLiteral("port");
const QString kArchiveUser = QStringLiteral("user");
const QString kArchivePassword = QStringLiteral("password");
const QString kArchiveNumChannel = QStringLiteral("numChannel");
const QString kArchiveStreamType = QStringLiteral("streamType");
const QString kArchiveSettingPort = QStringLiteral("settingPort");
const QString kArchiveParserType = QStringLiteral("parserType");

// Dictionary keys.
const QString kIdentifier = QStringLiteral("kIdentifier");
const QString kName = QStringLiteral("kName");
const QString kAddress = QStringLiteral("kAddress");
const QString kPort = QStringLiteral("kPort");
const QString kUserName = QStringLiteral("kUserName");
const QString kPassword = QStringLiteral("kPassword");
const QString kStreamType = QStringLiteral("kStreamType");
const QString kMaxChannelNumber = QStringLiteral("kMaxChannelNumber");
const QString kParserType = QStringLiteral("kParserType");
const QString kSettingPort = QStringLiteral("kSettingPort");

// Throws before any read or write, so an SRArchiver never receives partial values.
void requireKeyed(const SRObjectCoder& coder) {
    if (!coder.allowsKeyedCoding()) {
        throw SRInvalidArchiveOperationException(RMPDeviceItem::kKeyedCodersOnly);
    }
}

// A text from an archive or dictionary: null when absent.
QString textOf(const QVariant& v) {
    // A missing key gives an invalid QVariant and so a null QString, which encodeWithCoder later
    // leaves out.
    return v.isValid() ? v.toString() : QString();
}

QString described(const QString& text) {
    return text.isNull() ? QStringLiteral("(null)") : text;
}

// An unset number prints "(null)". A set one prints through toString, e.g. 554 as "554".
QString described(const QVariant& number) {
    return number.isValid() ? number.toString() : QStringLiteral("(null)");
}

} // namespace

const char* const RMPDeviceItem::kKeyedCodersOnly = "Only support SRKeyedArchiver coders";

RMPDeviceItem::RMPDeviceItem()
    : name_(QLatin1String("")), note_(QLatin1String("")), address_(QLatin1String("")),
      user_(QLatin1String("")), password_(QLatin1String("")), port_(0), numChannel_(8), streamType_(1),
      settingPort_(1) {}

// Members start null or invalid, not at the public defaults. index_ is never archived, so it stays
// invalid here.
RMPDeviceItem::RMPDeviceItem(const SRObjectCoder& coder) {
    requireKeyed(coder);
    name_ = textOf(coder.decodeObjectForKey(kArchiveName));
    note_ = textOf(coder.decodeObjectForKey(kArchiveNote));
    address_ = textOf(coder.decodeObjectForKey(kArchiveAddress));
    // Numbers are kept as the stored QVariant with no conversion, so the archived type comes back
    // unchanged.
    port_ = coder.decodeObjectForKey(kArchivePort);
    user_ = textOf(coder.decodeObjectForKey(kArchiveUser));
    password_ = textOf(coder.decodeObjectForKey(kArchivePassword));
    numChannel_ = coder.decodeObjectForKey(kArchiveNumChannel);
    streamType_ = coder.decodeObjectForKey(kArchiveStreamType);
    settingPort_ = coder.decodeObjectForKey(kArchiveSettingPort);
    parserType_ = coder.decodeObjectForKey(kArchiveParserType);
}

void RMPDeviceItem::encodeWithCoder(SRObjectCoder& coder) const {
    requireKeyed(coder);
    // Unset values stay out of the archive, so they read back unset.
    const auto text = [&coder](const QString& value, const QString& key) {
        if (!value.isNull()) {
            coder.encodeObject(value, key);
        }
    };
    const auto number = [&coder](const QVariant& value, const QString& key) {
        if (value.isValid()) {
            coder.encodeObject(value, key);
        }
    };
    text(name_, kArchiveName);
    text(note_, kArchiveNote);
    text(address_, kArchiveAddress);
    number(port_, kArchivePort);
    text(user_, kArchiveUser);
    text(password_, kArchivePassword);
    number(numChannel_, kArchiveNumChannel);
    number(streamType_, kArchiveStreamType);
    number(settingPort_, kArchiveSettingPort);
    number(parserType_, kArchiveParserType);
}

RMPDeviceItem RMPDeviceItem::initWithDictionary(const QVariantMap& dictionary) {
    // The Unset constructor leaves texts null and numbers invalid, so an absent key stays unset
    // instead of taking a default such as numChannel 8. note_ and index_ have no dictionary key
    // and stay unset.
    RMPDeviceItem item{Unset{}};
    item.name_ = textOf(dictionary.value(kName));
    item.address_ = textOf(dictionary.value(kAddress));
    item.port_ = dictionary.value(kPort);
    item.user_ = textOf(dictionary.value(kUserName));
    item.password_ = textOf(dictionary.value(kPassword));
    item.streamType_ = dictionary.value(kStreamType);
    item.numChannel_ = dictionary.value(kMaxChannelNumber);
    item.parserType_ = dictionary.value(kParserType);
    // Always 0. The dictionary's kSettingPort is never read.
    item.settingPort_ = 0;
    return item;
}

QVariantMap RMPDeviceItem::deviceInformation() const {
    QVariantMap out;
    // Computed on every call from the machine-id files, and "" when none can be read.
    out.insert(kIdentifier, QString::fromStdString(KXMacDevice::serialNumber()));
    const auto text = [&out](const QString& key, const QString& value) {
        // QLatin1String("") is empty but not null, so these keys are always present. note_ is
        // never written.
        out.insert(key, value.isNull() ? QString(QLatin1String("")) : value);
    };
    const auto number = [&out](const QString& key, const QVariant& value) {
        if (value.isValid()) {
            out.insert(key, value);
        }
    };
    text(kName, name_);
    text(kAddress, address_);
    text(kPassword, password_);
    number(kMaxChannelNumber, numChannel_);
    number(kStreamType, streamType_);
    number(kParserType, parserType_);
    text(kUserName, user_);
    number(kPort, port_);
    number(kSettingPort, settingPort_);
    return out;
}

// For example, an item built from a dictionary without kPort shows "port = (null)".
QString RMPDeviceItem::description() const {
    // The description ends up in logs: the password is never shown, nor its length.
    return QStringLiteral(
               "name = %1, address = %2, port = %3, user = %4, password = %5, note = %6,numChannel = "
               "%7,streamType = %8,settingPort = %9")
        .arg(described(name_), described(address_), described(port_), described(user_),
             password_.isNull() ? QStringLiteral("(null)") : QStringLiteral("******"), described(note_),
             described(numChannel_), described(streamType_), described(settingPort_));
}

bool RMPDeviceItem::isEqualTo(const RMPDeviceItem& other) const {
    // toInt of an invalid or non-numeric port is 0, so an unset port equals port 0. A port stored
    // as the text "8000" equals the integer 8000.
    return name_ == other.name_ && address_ == other.address_ && port_.toInt() == other.port_.toInt();
}

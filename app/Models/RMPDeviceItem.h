// A device of the earlier device-list model: a named device reached directly by address and
// port with a user and password. It can be archived (keyed coders only), copied, compared,
// built from a dictionary and turned into one; ready for a device list kept in the user's files.
#pragma once

#include "SRObjectCoder.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

class RMPDeviceItem {
  public:
    // The reason of the exception that archiving with a coder that is not keyed raises.
    static const char* const kKeyedCodersOnly;

    // name, note, address, user, password ""; port 0, numChannel 8, streamType 1,
    // settingPort 1; index and parserType none.
    RMPDeviceItem();
    // From a keyed archive; keys the archive lacks are unset (a null text, an invalid number).
    // Throws SRInvalidArchiveOperationException with any other coder.
    explicit RMPDeviceItem(const SRObjectCoder& coder);
    // Every property but index under its name. Throws SRInvalidArchiveOperationException
    // with a coder that is not keyed, writing nothing.
    void encodeWithCoder(SRObjectCoder& coder) const;

    RMPDeviceItem copy() const { return *this; }

    // "kName", "kAddress", "kPort", "kUserName", "kPassword", "kStreamType",
    // "kMaxChannelNumber", "kParserType" as given (an absent key leaves the property unset);
    // settingPort 0.
    static RMPDeviceItem initWithDictionary(const QVariantMap& dictionary);
    // "kIdentifier" (this computer's client id), then the properties under the dictionary's
    // keys and "kSettingPort". Unset texts are written as ""; unset numbers are left out.
    QVariantMap deviceInformation() const;
    // Every property but index, for logs and debugging; the password is masked.
    QString description() const;
    // Same name, same address and the same integer value of port: user and password do
    // not count.
    bool isEqualTo(const RMPDeviceItem& other) const;

    const QString& name() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    const QString& note() const { return note_; }
    void setNote(const QString& v) { note_ = v; }
    const QString& address() const { return address_; }
    void setAddress(const QString& v) { address_ = v; }
    const QString& user() const { return user_; }
    void setUser(const QString& v) { user_ = v; }
    const QString& password() const { return password_; }
    void setPassword(const QString& v) { password_ = v; }
    const QVariant& port() const { return port_; }
    void setPort(const QVariant& v) { port_ = v; }
    const QVariant& numChannel() const { return numChannel_; }
    void setNumChannel(const QVariant& v) { numChannel_ = v; }
    const QVariant& streamType() const { return streamType_; }
    void setStreamType(const QVariant& v) { streamType_ = v; }
    const QVariant& settingPort() const { return settingPort_; }
    void setSettingPort(const QVariant& v) { settingPort_ = v; }
    const QVariant& index() const { return index_; }
    void setIndex(const QVariant& v) { index_ = v; }
    const QVariant& parserType() const { return parserType_; }
    void setParserType(const QVariant& v) { parserType_ = v; }

  private:
    struct Unset {};
    explicit RMPDeviceItem(Unset) {}

    QString name_, note_, address_, user_, password_;
    QVariant port_, numChannel_, streamType_, settingPort_, index_, parserType_;
};

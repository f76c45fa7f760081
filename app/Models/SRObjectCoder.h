// Archiving of the application's model objects: a keyed archiver keeps values by name (its
// archive is a QVariantMap), a plain one keeps them in order without keys.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <stdexcept>

class SRObjectCoder {
  public:
    virtual ~SRObjectCoder() = default;
    virtual bool allowsKeyedCoding() const = 0;
    virtual void encodeObject(const QVariant& value, const QString& key) = 0;
    // An invalid value when the archive holds nothing under the key.
    virtual QVariant decodeObjectForKey(const QString& key) const = 0;
};

class SRKeyedArchiver : public SRObjectCoder {
  public:
    SRKeyedArchiver() = default;
    // Reads from an archive written by another keyed archiver.
    explicit SRKeyedArchiver(QVariantMap archive) : values_(std::move(archive)) {}
    bool allowsKeyedCoding() const override { return true; }
    void encodeObject(const QVariant& value, const QString& key) override { values_.insert(key, value); }
    QVariant decodeObjectForKey(const QString& key) const override { return values_.value(key); }
    const QVariantMap& archive() const { return values_; }

  private:
    QVariantMap values_;
};

// Values in order; keys are ignored, so nothing can be read back by name.
class SRArchiver : public SRObjectCoder {
  public:
    bool allowsKeyedCoding() const override { return false; }
    void encodeObject(const QVariant& value, const QString&) override { values_.append(value); }
    QVariant decodeObjectForKey(const QString&) const override { return QVariant(); }
    const QVariantList& values() const { return values_; }

  private:
    QVariantList values_;
};

// An archiving operation the object does not support with this coder.
class SRInvalidArchiveOperationException : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Archiving of the tab bar's styles: a keyed archiver (values by name) and a plain
// sequential one. A style writes and reads its images through the keyed kind only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>

class PFCoder {
  public:
    virtual ~PFCoder() = default;
    virtual bool allowsKeyedCoding() const = 0;
    virtual void encodeImage(const QImage& image, const QString& key) = 0;
    // A null image when the archive has none under the key.
    virtual QImage decodeImageForKey(const QString& key) const = 0;
};

// Values by key; data() is the archive's bytes, and an archiver made from them reads them.
class PFKeyedArchiver : public PFCoder {
  public:
    PFKeyedArchiver() = default;
    explicit PFKeyedArchiver(const QByteArray& data);
    bool allowsKeyedCoding() const override { return true; }
    void encodeImage(const QImage& image, const QString& key) override;
    QImage decodeImageForKey(const QString& key) const override;
    QByteArray data() const;

  private:
    QMap<QString, QImage> images_;
};

// Values in order, without keys: the key is ignored.
class PFArchiver : public PFCoder {
  public:
    bool allowsKeyedCoding() const override { return false; }
    void encodeImage(const QImage& image, const QString& key) override;
    QImage decodeImageForKey(const QString& key) const override;
    const QByteArray& data() const { return data_; }

  private:
    QByteArray data_;
};

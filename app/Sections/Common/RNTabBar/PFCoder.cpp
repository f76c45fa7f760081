/*
 * Two coders for tab bar styles. The keyed archiver keeps images in a map by key and streams the
 * whole map in and out. The sequential one appends each image to its bytes and reads nothing back.
 */
#include "PFCoder.h"

#include <QDataStream>
#include <QIODevice>

PFKeyedArchiver::PFKeyedArchiver(const QByteArray& data) {
    QDataStream in(data);
    in >> images_;
    // A failed or partial read leaves an empty map, so every key then decodes to a null image.
    if (in.status() != QDataStream::Ok) {
        images_.clear();
    }
}

void PFKeyedArchiver::encodeImage(const QImage& image, const QString& key) {
    images_.insert(key, image);
}

QImage PFKeyedArchiver::decodeImageForKey(const QString& key) const {
    return images_.value(key);
}

QByteArray PFKeyedArchiver::data() const {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << images_;
    return out;
}

void PFArchiver::encodeImage(const QImage& image, const QString&) {
    // Append mode writes each image after the bytes already stored.
    QDataStream stream(&data_, QIODevice::Append);
    stream << image;
}

// Without keys nothing can be looked up, so this returns a null image for every key.
QImage PFArchiver::decodeImageForKey(const QString&) const {
    return QImage();
}

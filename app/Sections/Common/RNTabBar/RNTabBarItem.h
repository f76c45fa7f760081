// The model of one tab of the tab bar view: its title, images, flags and the tag of the
// section it stands for. The tab bar view owns the items of its tabs.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>

// Holds the values only: each getter returns its stored field and each setter overwrites it with
// no check and no signal, so nothing here tells a view that a value changed.
class RNTabBarItem : public QObject {
    Q_OBJECT
  public:
    // With a parent, the item is deleted along with that QObject parent; without one, whoever
    // creates it must delete it.
    explicit RNTabBarItem(QObject* parent = nullptr) : QObject(parent) {}

    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    QImage largeImage() const { return largeImage_; }
    void setLargeImage(const QImage& image) { largeImage_ = image; }
    QImage icon() const { return icon_; }
    void setIcon(const QImage& image) { icon_ = image; }
    QString iconName() const { return iconName_; }
    void setIconName(const QString& name) { iconName_ = name; }
    bool isProcessing() const { return isProcessing_; }
    void setIsProcessing(bool on) { isProcessing_ = on; }
    bool showObjectCount() const { return showObjectCount_; }
    void setShowObjectCount(bool on) { showObjectCount_ = on; }
    bool isEdited() const { return isEdited_; }
    void setIsEdited(bool on) { isEdited_ = on; }
    bool hasCloseButton() const { return hasCloseButton_; }
    void setHasCloseButton(bool on) { hasCloseButton_ = on; }
    int64_t objectCount() const { return objectCount_; }
    // Any count is kept as given, negative or zero included; nothing here clamps it or ties it to
    // showObjectCount.
    void setObjectCount(int64_t count) { objectCount_ = count; }
    QColor objectCountColor() const { return objectCountColor_; }
    void setObjectCountColor(const QColor& color) { objectCountColor_ = color; }
    int32_t tag() const { return tag_; }
    void setTag(int32_t tag) { tag_ = tag; }

  private:
    QString title_;
    QImage largeImage_;
    QImage icon_;
    QString iconName_;
    // All four flags start false and change only through their setters.
    bool isProcessing_ = false;
    bool showObjectCount_ = false;
    bool isEdited_ = false;
    bool hasCloseButton_ = false;
    int64_t objectCount_ = 0;
    // Default-constructed, so the colour is invalid until setObjectCountColor is called.
    QColor objectCountColor_;
    // Zero until set; nothing here keeps tags unique among a bar's items.
    int32_t tag_ = 0;
};

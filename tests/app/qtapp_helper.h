// The application object of the test programs and small helpers for their widgets.
#pragma once

#include "PFUserDefaults.h"
#include "test_support.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

namespace apptest {

// A fresh HOME with its XDG folders (config, data, downloads) and a settings store in it,
// put in place of the standard one for the object's life.
class FreshHome {
  public:
    FreshHome();
    ~FreshHome();
    const std::string& home() const { return dir_.path(); }
    std::string settingsPath() const;
    tbxpf::UserDefaults& store() { return *store_; }
    // The XDG downloads folder named in the fresh HOME's user-dirs.dirs.
    std::string downloads() const { return home() + "/Dl"; }
    // Replaces the settings file by these bytes and reads it anew.
    void writeSettingsFile(const std::string& bytes);

  private:
    tbxtest::TempDir dir_;
    std::unique_ptr<tbxpf::UserDefaults> store_;
    tbxpf::UserDefaults* previous_ = nullptr;
};

// The widget as drawn (its own rendering, device pixels at scale 1).
QImage Grab(QWidget* widget);

// Mean R, G, B of a rectangle of the image.
std::array<double, 3> Mean(const QImage& img, const QRect& r);

// The share of the image's pixels near the colour (each of R, G, B within 50 of it); 0 for an
// empty image.
double ShareNear(const QImage& img, QColor colour);

} // namespace apptest

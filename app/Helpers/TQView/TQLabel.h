// A small label: black text, no border, no background.
#pragma once

#include <QLabel>

class TQLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TQLabel(QWidget* parent = nullptr);
    explicit TQLabel(const QString& text, QWidget* parent = nullptr);
};

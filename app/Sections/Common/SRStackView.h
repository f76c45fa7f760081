// A stack of titled cells. A skeleton: it holds its cells and draws the standard way.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class SRHeadView;

class SRStackCell : public QWidget {
    Q_OBJECT
  public:
    // Keeps the content view without showing it; the title is not used.
    SRStackCell(QWidget* contentView, const QString& title, QWidget* parent = nullptr);
    SRHeadView* headView() const { return headView_; }
    QWidget* contentView() const { return contentView_; }

  private:
    SRHeadView* headView_;
    QWidget* contentView_;
};

class SRStackView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    const std::vector<SRStackCell*>& sectionViews() const { return sectionViews_; }
    void setSectionViews(std::vector<SRStackCell*> cells) { sectionViews_ = std::move(cells); }
    int64_t selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(int64_t style) { selectionStyle_ = style; }

  private:
    std::vector<SRStackCell*> sectionViews_;
    int64_t selectionStyle_ = 0;
};

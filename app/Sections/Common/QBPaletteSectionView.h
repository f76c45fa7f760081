// One section of the accordion palette: a head with the title and the hosted view below.
// Clicking the head of a collapsed section expands it and tells the delegate; clicking the
// head of an expanded one does nothing.
#pragma once

#include <QWidget>

#include <cstdint>

class QBPaletteContainer;
class QBPaletteSectionView;
class SRHeadView;

class QBPaletteSectionViewDelegate {
  public:
    virtual ~QBPaletteSectionViewDelegate() = default;
    virtual void didTouchHeadViewWith(QBPaletteSectionView* section) = 0;
};

class QBPaletteSectionView : public QWidget {
    Q_OBJECT
  public:
    static constexpr uint64_t kCollapsed = 0;
    static constexpr uint64_t kExpanded = 1;

    QBPaletteSectionView(QWidget* contentView, const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);

    uint64_t state() const { return state_; }
    void setState(uint64_t state) { state_ = state; }
    uint64_t index() const { return index_; }
    void setIndex(uint64_t index) { index_ = index; }
    QBPaletteContainer* container() const { return container_; }
    void setContainer(QBPaletteContainer* container) { container_ = container; }
    QWidget* contentView() const { return contentView_; }
    void setContentView(QWidget* contentView);
    QBPaletteSectionViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QBPaletteSectionViewDelegate* delegate) { delegate_ = delegate; }
    SRHeadView* headView() const { return headView_; }

    // The head's action.
    void disclosureClicked();
    // By index: -1, 0 or 1.
    int compare(const QBPaletteSectionView* other) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    SRHeadView* headView_;
    QWidget* contentView_ = nullptr;
    uint64_t state_ = kExpanded;
    uint64_t index_ = 0;
    QBPaletteContainer* container_ = nullptr;
    QBPaletteSectionViewDelegate* delegate_ = nullptr;
};

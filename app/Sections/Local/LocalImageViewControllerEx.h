// The snapshot browser: the image folder's pictures as thumbnails (read off the GUI thread),
// a zoom slider and the "Local record" button. Choosing a picture opens it in the desktop's
// default application for it.
#pragma once

#include "BaseViewController.h"
#include "LocalFileItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QListView>
#include <QSet>
#include <QThreadPool>

#include <functional>

class QPushButton;
class QSlider;

// The browser's items with their thumbnails, each read once on the model's own pool.
class LocalImageModel : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int kThumbnailSide = 256;

    explicit LocalImageModel(QObject* parent = nullptr);
    ~LocalImageModel() override;

    void setItems(const QList<LocalFileItem>& items);
    const QList<LocalFileItem>& items() const { return items_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The browser's data source: removal drops items from the list only (the files stay);
    // a move takes the items out and puts them back as one block before the target.
    void removeItemsAtIndexes(QList<int> indexes);
    bool moveItemsAtIndexes(QList<int> indexes, int toIndex);
    // Thumbnails read so far.
    int thumbnailCount() const { return static_cast<int>(thumbnails_.size()); }

  signals:
    void thumbnailLoaded(int row);

  private:
    void requestThumbnail(const QString& path) const;
    void thumbnailDone(const QString& path, const QImage& image);

    QList<LocalFileItem> items_;
    QHash<QString, QImage> thumbnails_;
    mutable QSet<QString> requested_;
    mutable QThreadPool pool_;
};

class LocalImageViewControllerEx : public BaseViewController {
    Q_OBJECT
  public:
    explicit LocalImageViewControllerEx(QWidget* parent = nullptr);
    ~LocalImageViewControllerEx() override;

    void awakeFromNib();
    void zoomSliderDidChange();
    void onFinderRecordPath();
    void imageBrowserSelectionDidChange();

    QListView* imageBrowser() const { return imageBrowser_; }
    LocalImageModel* model() const { return model_; }
    QSlider* zoomSlider() const { return _zoomSlider; }
    QPushButton* localRECButton() const { return localRECButton_; }
    const QList<LocalFileItem>& images() const { return model_->items(); }

    // What "Local record" opens (the local record window unless a test puts another in).
    static void setLocalRecordOpener(std::function<void()> opener);
    static void openLocalRecordWindow();

  protected:
    void _windowDidResize(const tbxpf::Notification& notification) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QListView* imageBrowser_ = nullptr;
    LocalImageModel* model_ = nullptr;
    QSlider* _zoomSlider = nullptr;
    QPushButton* localRECButton_ = nullptr;
};

// The "Review Images" window around the browser.
class ImageWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit ImageWindowController(QWidget* parent = nullptr);
    void windowDidLoad();
    LocalImageViewControllerEx* pane() const { return pane_; }

    // Shows the one snapshot window, made when none is open.
    static ImageWindowController* showWindow();

  private:
    LocalImageViewControllerEx* pane_ = nullptr;
};

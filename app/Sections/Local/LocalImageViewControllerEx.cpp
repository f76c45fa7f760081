/*
 * Shows the image folder's pictures in an icon view, with thumbnails read on a small thread pool
 * and handed back to the GUI thread. LocalImageModel holds the item list and a thumbnail cache
 * keyed by path. The first time the view asks data() for a path's decoration, a read starts;
 * thumbnailDone caches the result and signals each row with that path. The controller builds the
 * view, zoom slider and record button, fills the model from a folder scan, turns Delete/Backspace
 * into removals, and reorders by drag through the model's own row format. ImageWindowController
 * puts the controller in one reusable top-level window.
 */
#include "LocalImageViewControllerEx.h"

#include "FilePathManager.h"
#include "KXLocalFolderEntity.h"
#include "RecordWindowController.h"
#include "SRLocalizable.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Dragged rows travel as comma-separated decimal row numbers, e.g. "0,3,4". Since mimeTypes and
// dropMimeData accept only this format, drags only move items within a model.
const char kRowsMime[] = "application/x-tessmarn-image-rows";
// Smallest icon side in pixels: the zoom slider's 0 end, and the side of the grey tile drawn for
// an unreadable picture.
constexpr int kMinIconSide = 48;

// Static slot for a replacement "Local record" action, shared by every controller; while it is
// empty, the record window is shown.
std::function<void()>& LocalRecordOpener() {
    static std::function<void()> opener;
    return opener;
}

// Each thumbnail drawn into the view's icon box (the zoom sets its side), keeping its aspect,
// with the picture's name below. The box is the same while a thumbnail is still being read, so
// every cell has its final size from the start (a cell sized without a picture kept the height
// of its text line once the picture came).
class ThumbnailDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    // The view's icon size is read before the base call, which can set decorationSize from the
    // decoration, and is restored afterwards. Forcing HasDecoration makes an empty icon still
    // reserve the box.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        const QSize box = option->decorationSize; // the view's icon size
        QStyledItemDelegate::initStyleOption(option, index);
        // With no cached thumbnail, data() returns an empty variant, so this image is null and the
        // icon is left empty.
        const QImage thumb = index.data(Qt::DecorationRole).value<QImage>();
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = thumb.isNull() ? QIcon() : QIcon(QPixmap::fromImage(thumb));
        option->decorationSize = box;
    }
};

// Sorts ascending, drops duplicates, then drops indexes outside [0, count). Example: {5, 2, 2, -1,
// 9} with count 6 gives {2, 5}. Callers rely on the ascending order to remove from the back.
QList<int> SortedUnique(QList<int> indexes, int count) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    indexes.erase(
        std::remove_if(indexes.begin(), indexes.end(), [count](int i) { return i < 0 || i >= count; }),
        indexes.end());
    return indexes;
}

} // namespace

LocalImageModel::LocalImageModel(QObject* parent) : QAbstractListModel(parent) {
    // Thumbnails are read by a few workers so the GUI thread only places them.
    pool_.setMaxThreadCount(std::max(1, std::min(4, QThread::idealThreadCount())));
}

LocalImageModel::~LocalImageModel() {
    // Reads not yet started are dropped and running ones finish before the model goes, so no
    // worker posts to a destroyed model.
    pool_.clear();
    pool_.waitForDone();
}

// Only the list is replaced. Cached thumbnails and requested paths are kept, so a path shown
// before is not read again.
void LocalImageModel::setItems(const QList<LocalFileItem>& items) {
    beginResetModel();
    items_ = items;
    endResetModel();
}

int LocalImageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

// Rows past the list's end get an empty value, as does any role not handled below.
QVariant LocalImageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size()) {
        return {};
    }
    const LocalFileItem& item = items_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.imageTitle();
    case Qt::ToolTipRole:
        return item.fileName;
    case Qt::DecorationRole: {
        const auto it = thumbnails_.constFind(item.fileName);
        if (it != thumbnails_.constEnd()) {
            return it.value();
        }
        // While the read runs, the decoration stays empty; dataChanged from thumbnailDone makes
        // the view ask again.
        requestThumbnail(item.fileName);
        return {};
    }
    default:
        return {};
    }
}

// Items can be dragged but are not drop targets themselves; only the root (invalid index) accepts
// drops.
Qt::ItemFlags LocalImageModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    return index.isValid() ? f | Qt::ItemIsDragEnabled : f | Qt::ItemIsDropEnabled;
}

QStringList LocalImageModel::mimeTypes() const {
    return {QString::fromLatin1(kRowsMime)};
}

QMimeData* LocalImageModel::mimeData(const QModelIndexList& indexes) const {
    QStringList rows;
    for (const QModelIndex& i : indexes) {
        rows << QString::number(i.row());
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRowsMime), rows.join(QLatin1Char(',')).toLatin1());
    return data;
}

// Only moves in this model's format are taken. Tokens that do not parse as integers are skipped,
// and out-of-range rows are dropped later by moveItemsAtIndexes.
bool LocalImageModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
    if (data == nullptr || action != Qt::MoveAction || !data->hasFormat(QString::fromLatin1(kRowsMime))) {
        return false;
    }
    QList<int> rows;
    for (const QByteArray& part : data->data(QString::fromLatin1(kRowsMime)).split(',')) {
        bool ok = false;
        const int r = part.toInt(&ok);
        if (ok) {
            rows << r;
        }
    }
    // A row of -1 means no insertion point: the target is then the parent's row when there is one,
    // otherwise the end of the list.
    int to = row;
    if (to < 0) {
        to = parent.isValid() ? parent.row() : static_cast<int>(items_.size());
    }
    return moveItemsAtIndexes(rows, to);
}

// Removal runs from the highest index down, so earlier removals do not shift later ones. Example:
// {1, 3} removes 3, then 1.
void LocalImageModel::removeItemsAtIndexes(QList<int> indexes) {
    indexes = SortedUnique(indexes, static_cast<int>(items_.size()));
    if (indexes.isEmpty()) {
        return;
    }
    beginResetModel();
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        items_.removeAt(*it);
    }
    endResetModel();
}

// below counts moved items in front of the target, because removing them shifts the target left.
// Example: A B C D E with indexes {0, 2} and toIndex 4 gives below 2, leaving B D E; the block
// goes in at 2, giving B D A C E. Returns false only when no index is valid.
bool LocalImageModel::moveItemsAtIndexes(QList<int> indexes, int toIndex) {
    indexes = SortedUnique(indexes, static_cast<int>(items_.size()));
    if (indexes.isEmpty()) {
        return false;
    }
    const int below = static_cast<int>(
        std::count_if(indexes.begin(), indexes.end(), [toIndex](int i) { return i < toIndex; }));
    QList<LocalFileItem> moved;
    for (int i : indexes) {
        moved << items_.at(i);
    }
    beginResetModel();
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        items_.removeAt(*it);
    }
    // The clamp keeps a target past the end at the end. Example: toIndex 5 with index {0} in five
    // items gives 5 - 1 = 4, the new end.
    const int at = std::clamp(toIndex - below, 0, static_cast<int>(items_.size()));
    for (int k = 0; k < moved.size(); ++k) {
        items_.insert(at + k, moved.at(k));
    }
    endResetModel();
    return true;
}

// Called from the const data(), hence the mutable set and pool and the const_cast. requested_
// stops a second read of a path, including one that failed. The worker touches only its own reader
// and posts the result back.
void LocalImageModel::requestThumbnail(const QString& path) const {
    if (requested_.contains(path)) {
        return;
    }
    requested_.insert(path);
    auto* self = const_cast<LocalImageModel*>(this);
    pool_.start([self, path] {
        QImageReader reader(path);
        // Applies the orientation stored in the image before scaling.
        reader.setAutoTransform(true);
        QSize size = reader.size();
        if (size.isValid()) {
            // The decoder reads straight at the reduced size, fitting a kThumbnailSide square.
            // Example: 4000x3000 becomes 256x192. If no size is known, the picture is read at full
            // size.
            size.scale(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
            reader.setScaledSize(size);
        }
        QImage image = reader.read();
        // The model waits for its pool before it goes, and events queued to it go with it.
        QMetaObject::invokeMethod(
            self, [self, path, image] { self->thumbnailDone(path, image); }, Qt::QueuedConnection);
    });
}

// Runs on the GUI thread through the queued call. The thumbnail is cached even if the path has
// since left the list. Every row holding this path is signalled.
void LocalImageModel::thumbnailDone(const QString& path, const QImage& image) {
    QImage thumb = image;
    if (thumb.isNull()) {
        // Unreadable pictures keep a plain grey tile.
        thumb = QImage(kMinIconSide, kMinIconSide, QImage::Format_RGB32);
        thumb.fill(QColor(90, 90, 90));
    }
    thumbnails_.insert(path, thumb);
    for (int row = 0; row < items_.size(); ++row) {
        if (items_.at(row).fileName == path) {
            const QModelIndex i = index(row);
            emit dataChanged(i, i, {Qt::DecorationRole});
            emit thumbnailLoaded(row);
        }
    }
}

LocalImageViewControllerEx::LocalImageViewControllerEx(QWidget* parent) : BaseViewController(parent) {
    model_ = new LocalImageModel(this);
    imageBrowser_ = new QListView(this);
    imageBrowser_->setViewMode(QListView::IconMode);
    imageBrowser_->setResizeMode(QListView::Adjust);
    // Uniform sizes suit the fixed icon box the delegate keeps for each cell.
    imageBrowser_->setUniformItemSizes(true);
    imageBrowser_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items are reordered through the model (a move there), never dropped as free icons.
    imageBrowser_->setMovement(QListView::Static);
    imageBrowser_->setDragEnabled(true);
    imageBrowser_->setAcceptDrops(true);
    imageBrowser_->setDropIndicatorShown(true);
    imageBrowser_->setDragDropMode(QAbstractItemView::DragDrop);
    imageBrowser_->setDefaultDropAction(Qt::MoveAction);
    imageBrowser_->setModel(model_);
    imageBrowser_->setItemDelegate(new ThumbnailDelegate(imageBrowser_));
    // Key presses reach eventFilter before the view handles them.
    imageBrowser_->installEventFilter(this);
    connect(imageBrowser_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LocalImageViewControllerEx::imageBrowserSelectionDidChange);
    // After each reset, the selection slot is connected again. Qt::UniqueConnection makes this do
    // nothing when the view's selection model already has the connection.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        connect(imageBrowser_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &LocalImageViewControllerEx::imageBrowserSelectionDidChange, Qt::UniqueConnection);
    });

    _zoomSlider = new QSlider(Qt::Horizontal, this);
    _zoomSlider->setRange(0, 100);
    // Initial zoom 30 gives a side of 48 + int(0.3 * 208) = 110.
    _zoomSlider->setValue(30);
    _zoomSlider->setMaximumWidth(200);
    connect(_zoomSlider, &QSlider::valueChanged, this, &LocalImageViewControllerEx::zoomSliderDidChange);
    localRECButton_ = new QPushButton(this);
    connect(localRECButton_, &QPushButton::clicked, this, [] { openLocalRecordWindow(); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(localRECButton_);
    bar->addStretch(1);
    bar->addWidget(_zoomSlider);
    auto* column = new QVBoxLayout(this);
    column->addWidget(imageBrowser_, 1);
    column->addLayout(bar);

    // Needed once by hand: the value was set before the connect, so no signal reached the slot.
    zoomSliderDidChange();
    awakeFromNib();
}

LocalImageViewControllerEx::~LocalImageViewControllerEx() = default;

// Rescans the image folder for the jpeg, png and bmp extensions and replaces every item. Earlier
// removals and reorders are lost. When the scan returns nothing, the list is emptied.
void LocalImageViewControllerEx::awakeFromNib() {
    localRECButton_->setText(SRLocalizedString("Local record"));
    KXLocalFolderEntity scanner = KXLocalFolderEntity::initWithFile(FilePathManager::imageFolderPath());
    scanner.setFilters({QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("bmp")});
    const auto pictures = scanner.childrenImage();
    model_->setItems(pictures ? *pictures : QList<LocalFileItem>());
}

// Delete or Backspace removes the selected rows and is consumed even when nothing is selected;
// other events go to the base class.
bool LocalImageViewControllerEx::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imageBrowser_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            QList<int> rows;
            for (const QModelIndex& i : imageBrowser_->selectionModel()->selectedIndexes()) {
                rows << i.row();
            }
            model_->removeItemsAtIndexes(rows);
            return true;
        }
    }
    return BaseViewController::eventFilter(watched, event);
}

// A resize rescans the folder, which resets the model.
void LocalImageViewControllerEx::_windowDidResize(const tbxpf::Notification&) {
    awakeFromNib();
}

// The slider's 0 to 100 maps linearly onto 48 to 256 pixels: 0 gives 48, 100 gives 256. The grid
// adds 24 pixels of width and 30 of height for spacing and the title line.
void LocalImageViewControllerEx::zoomSliderDidChange() {
    const double zoom = _zoomSlider->value() / 100.0;
    const int side = kMinIconSide + static_cast<int>(zoom * (LocalImageModel::kThumbnailSide - kMinIconSide));
    imageBrowser_->setIconSize(QSize(side, side));
    imageBrowser_->setGridSize(QSize(side + 24, side + 30));
}

// Opens the video folder, not the image folder, in the desktop's file manager.
void LocalImageViewControllerEx::onFinderRecordPath() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(FilePathManager::videoFolderPath()));
}

// selectedIndexes is not sorted, so the lowest row is searched for. Each change to a non-empty
// selection opens that row's file again, including when the selection is only extended.
void LocalImageViewControllerEx::imageBrowserSelectionDidChange() {
    const QModelIndexList selected = imageBrowser_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    int first = selected.first().row();
    for (const QModelIndex& i : selected) {
        first = std::min(first, i.row());
    }
    const QString path = model_->items().at(first).fileName;
    if (QFileInfo(path).isDir()) {
        return;
    }
    // The desktop's default application for the file, never through a shell.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void LocalImageViewControllerEx::setLocalRecordOpener(std::function<void()> opener) {
    LocalRecordOpener() = std::move(opener);
}

// A function set through setLocalRecordOpener takes over; otherwise the record window is shown.
void LocalImageViewControllerEx::openLocalRecordWindow() {
    if (LocalRecordOpener()) {
        LocalRecordOpener()();
        return;
    }
    RecordWindowController::showWindow();
}

// Qt::Window makes this a top-level window even when it has a parent.
ImageWindowController::ImageWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    windowDidLoad();
}

// The pane and layout are made only once; calling again only retitles and resizes the window to
// 800x560.
void ImageWindowController::windowDidLoad() {
    setWindowTitle(SRLocalizedString("Review Images"));
    if (pane_ == nullptr) {
        pane_ = new LocalImageViewControllerEx(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane_);
    }
    resize(800, 560);
}

// WA_DeleteOnClose deletes the window when it closes and the QPointer then turns null, so the next
// call builds a fresh window. Otherwise the open one is shown and raised.
ImageWindowController* ImageWindowController::showWindow() {
    static QPointer<ImageWindowController> window;
    if (window.isNull()) {
        window = new ImageWindowController;
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

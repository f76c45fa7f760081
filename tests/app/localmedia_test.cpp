// The local media folders read back: the record-day scanner on a real folder tree, the
// snapshot browser's list operations and picture opening, and the local record window's
// query pane (offscreen, real widgets).
#include "FilePathManager.h"
#include "KXLocalFolderEntity.h"
#include "KXLocalRecordName.h"
#include "LocalImageViewControllerEx.h"
#include "RecordWindowController.h"
#include "SRLiveViewController.h"
#include "SRLocalizable.h"
#include "qtapp_helper.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first because the stream does not, then writes one byte, so every
// scanned file later reports a size of 1.
void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "x";
}

// Gathers only the names into a set, so the comparisons that use it ignore the order of the
// listing.
std::set<std::string> Names(const std::vector<LocalFileInfo>& list) {
    std::set<std::string> out;
    for (const LocalFileInfo& f : list) {
        out.insert(f.name);
    }
    return out;
}

// Sets only year, month and day. The other fields keep whatever a default-constructed KXSDateTime
// holds, which is why the tree test sets the end's hour itself.
KXSDateTime Day(int y, int m, int d) {
    KXSDateTime t;
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<int16_t>(m);
    t.day = static_cast<uint8_t>(d);
    return t;
}

// Lists both the lowercase and uppercase spellings because a spelling missing from the list is not
// matched. The tree test expects a ".Mp4" file to be passed over.
KXLocalFolderEntity RecordScanner(const std::string& folder) {
    KXLocalFolderEntity s = KXLocalFolderEntity::initWithFile(QString::fromStdString(folder));
    s.setFilters({"mp4", "mov", "MOV", "MP4"});
    return s;
}

// Answers the next modal message box with its default button and keeps its text.
class ModalCatcher {
  public:
    // Polls every 20 ms because the click that raises the box blocks inside the box's own event
    // loop. The timer still fires there, reads the text and then clicks Ok, which ends the loop
    // and returns control to the test.
    ModalCatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text_ = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start();
    }
    // Stays empty until a modal message box has been seen.
    const QString& text() const { return text_; }

  private:
    // A member, so the polling stops when the catcher goes out of scope at the end of its block.
    QTimer timer_;
    QString text_;
};

} // namespace

// The parser takes the date and time that directly precede the extension and the optional "-N"
// counter. For example, "Cam-20200101-000000-20261214-142233.mp4" gives 2026-12-14 14:22:33, not
// the 2020 date. A time cut short, a bare "-" or a non-digit inside the date makes it fail.
TEST(LocalRecordName, TableOfNames) {
    struct Case {
        const char* name;
        bool parsed;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {"Camera 1-20261214-142233.mp4", true, 2026, 12, 14, 14, 22, 33},
        {"Camera 1-20261214-142233-2.mp4", true, 2026, 12, 14, 14, 22, 33},
        {"Camera 1_2-20261214-142233.mp4", true, 2026, 12, 14, 14, 22, 33},
        // A channel name with a '-' of its own: the time before the extension.
        {"cam-1-20261214-142233.mp4", true, 2026, 12, 14, 14, 22, 33},
        {"Gate-2 east-20240305-060708.mp4", true, 2024, 3, 5, 6, 7, 8},
        {"Cam-20200101-000000-20261214-142233.mp4", true, 2026, 12, 14, 14, 22, 33},
        // Other shapes: the first '-' that the time follows.
        {"a-b-20261214-142233-2.mp4", true, 2026, 12, 14, 14, 22, 33},
        {"x20261214_142233.mp4", true, 2026, 12, 14, 14, 22, 33}, // no "-" at all: from index 1
        {"x-20261214_142233.mp4", true, 2026, 12, 14, 14, 22, 33},
        {"a-b-c.mp4", false, 0, 0, 0, 0, 0, 0},
        {"c-20261214-1422", false, 0, 0, 0, 0, 0, 0},
        {"c-2026", false, 0, 0, 0, 0, 0, 0},
        {"-", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
        {"c-2026121x-142233.mp4", false, 0, 0, 0, 0, 0, 0},
    };
    // ASSERT on the parsed flag stops the whole test at the first row that parses wrongly, and
    // each message names the row.
    for (const Case& c : cases) {
        KXSDateTime t;
        ASSERT_EQ(KXLocalRecordName_Parse(c.name, &t), c.parsed) << c.name;
        if (c.parsed) {
            EXPECT_EQ(t.year, c.y) << c.name;
            EXPECT_EQ(t.month, c.mo) << c.name;
            EXPECT_EQ(t.day, c.d) << c.name;
            EXPECT_EQ(t.hour, c.h) << c.name;
            EXPECT_EQ(t.minute, c.mi) << c.name;
            EXPECT_EQ(t.second, c.s) << c.name;
        }
    }
    // A valid two-byte sequence passes. A stray 0xFF byte, the overlong pair C0 AF and the encoded
    // surrogate ED A0 80 are all rejected, as standard UTF-8 demands.
    EXPECT_TRUE(KXLocalRecordName_IsUtf8("Kamera \xc3\xa4"));
    EXPECT_FALSE(KXLocalRecordName_IsUtf8("cam\xff-20261214"));
    EXPECT_FALSE(KXLocalRecordName_IsUtf8("\xc0\xaf"));
    EXPECT_FALSE(KXLocalRecordName_IsUtf8("\xed\xa0\x80"));
}

// The expected list leaves out the .avi and the mixed-case ".Mp4", files of other days or years,
// names without a date such as "a.mp4" and ".mp4", the shortened time and the non-UTF-8 name. It
// keeps the file two folders down.
TEST(LocalFolderScanner, RecordingsOfOneDayAnywhereInTheTree) {
    tbxtest::TempDir dir;
    const std::string root = dir.path() + "/Record";
    const char* files[] = {
        "Camera 1-20261214-142233.mp4",
        "Camera 1_2-20261214-142233.mp4",
        "Camera 1-20261214-142233-2.MP4",
        "Camera 2-20261214-000001.mov",
        "Camera 1-20261215-142233.mp4",
        "Camera 1-20251214-142233.mp4",
        "cam-1-20261214-142233.mp4",
        "Gate-2 east-20261214-060708.mp4",
        "Camera 1-20261214-142233.avi",
        "Camera 1-20261214-142233.Mp4",
        "sub/deeper/Door-20261214-235959.mov",
        "a.mp4",
        ".mp4",
        "Camera 1-20261214-1422.mp4",
    };
    for (const char* f : files) {
        Touch(root + "/" + f);
    }
    // A name that is not UTF-8, and a link back up the tree.
    Touch(root + "/cam\xff-20261214-101010.mp4");
    // Links a subfolder back to the root, so a scan that followed links would never finish. The
    // test only passes if the scan returns.
    fs::create_directory_symlink(root, root + "/sub/loop");

    KXLocalFolderEntity scanner = RecordScanner(root);
    // The end covers the day up to hour 23. Every result is checked to carry fileType 1 and
    // nParam1 1 for the final argument 1.
    KXSDateTime end = Day(2026, 12, 14);
    end.hour = 23;
    // Start is the first moment of 14 December as Day builds it.
    const auto found = scanner.childrenWithStart(Day(2026, 12, 14), end, 1);
    const std::set<std::string> expect = {"Camera 1-20261214-142233.mp4",   "Camera 1_2-20261214-142233.mp4",
                                          "Camera 1-20261214-142233-2.MP4", "Camera 2-20261214-000001.mov",
                                          "Door-20261214-235959.mov",       "cam-1-20261214-142233.mp4",
                                          "Gate-2 east-20261214-060708.mp4"};
    EXPECT_EQ(Names(found), expect);
    for (const LocalFileInfo& f : found) {
        EXPECT_EQ(f.fileType, 1);
        EXPECT_EQ(f.nParam1, 1u);
        // Names carry no fraction of a second, so minsecond stays 0.
        EXPECT_EQ(f.startTime.minsecond, 0);
        // path() returns the same full path as fileName, and the file at that path exists.
        EXPECT_EQ(f.path().toStdString(), fs::path(f.fileName).string());
        EXPECT_TRUE(fs::exists(f.fileName)) << f.fileName;
        EXPECT_EQ(f.fileSize, 1u);
        if (std::string(f.name) == "Camera 1-20261214-142233.mp4") {
            EXPECT_EQ(f.startTime.hour, 14);
            EXPECT_EQ(f.startTime.minute, 22);
            EXPECT_EQ(f.startTime.second, 33);
        }
        if (std::string(f.name) == "Gate-2 east-20261214-060708.mp4") {
            // A channel name with a '-' of its own.
            EXPECT_EQ(f.startTime.hour, 6);
            EXPECT_EQ(f.startTime.minute, 7);
            EXPECT_EQ(f.startTime.second, 8);
        }
        // name holds only the file's own name, while fileName keeps the full path through
        // "sub/deeper".
        if (std::string(f.name) == "Door-20261214-235959.mov") {
            // A recording in a subfolder is known by where it lies.
            EXPECT_EQ(f.fileName, root + "/sub/deeper/Door-20261214-235959.mov");
        }
    }
    // Another day lists only its own; a fresh list each time.
    EXPECT_EQ(Names(scanner.childrenWithStart(Day(2026, 12, 15), end, 1)),
              std::set<std::string>{"Camera 1-20261215-142233.mp4"});
    // The call above passes an end earlier than its start and still lists the 15th's file, so the
    // day searched follows the start. A day with no files gives an empty list rather than the
    // previous result.
    EXPECT_TRUE(scanner.childrenWithStart(Day(2026, 12, 16), end, 1).empty());
}

TEST(LocalFolderScanner, PicturesOfTheFolderItselfCaseSensitive) {
    tbxtest::TempDir dir;
    const std::string root = dir.path() + "/Image";
    // "sub/e.jpeg" tests that only the folder itself is read. "IMAGE.JPEG" and "f.PNG" test that
    // filters match case exactly, and "d.jpg" tests that an unlisted extension is ignored.
    for (const char* f : {"x.jpeg", "IMAGE.JPEG", "b.png", "c.bmp", "d.jpg", "sub/e.jpeg", "f.PNG"}) {
        Touch(root + "/" + f);
    }
    KXLocalFolderEntity scanner = KXLocalFolderEntity::initWithFile(QString::fromStdString(root));
    scanner.setFilters({"jpeg", "png", "bmp"});
    // Returns an optional so that an unreadable folder, with no value, differs from a readable
    // empty one.
    const auto pictures = scanner.childrenImage();
    ASSERT_TRUE(pictures.has_value());
    std::set<QString> titles;
    for (const LocalFileItem& item : *pictures) {
        titles.insert(item.imageTitle());
        // Both the identifier and the representation are the full path.
        EXPECT_EQ(item.imageUID(), item.fileName);
        EXPECT_EQ(item.imageRepresentation(), item.fileName);
        // The stored length counts the title's characters as QString counts them.
        EXPECT_EQ(item.fileNameLength, item.imageTitle().size());
        EXPECT_EQ(item.fileSize, 1);
        EXPECT_EQ(item.fileName, QString::fromStdString(root + "/") + item.imageTitle());
    }
    EXPECT_EQ(titles, (std::set<QString>{"x.jpeg", "b.png", "c.bmp"}));
    // Kept for the scanner's life.
    Touch(root + "/late.png");
    // The file written just before this line is not picked up: the list from the first call is
    // kept and returned again.
    EXPECT_EQ(scanner.childrenImage()->size(), pictures->size());

    // A missing folder gives no value for pictures, and an empty list for recordings.
    KXLocalFolderEntity missing =
        KXLocalFolderEntity::initWithFile(QString::fromStdString(dir.path() + "/none"));
    missing.setFilters({"jpeg"});
    EXPECT_FALSE(missing.childrenImage().has_value());
    EXPECT_TRUE(RecordScanner(dir.path() + "/none")
                    .childrenWithStart(Day(2026, 12, 14), Day(2026, 12, 14), 1)
                    .empty());
}

TEST(LocalFolderScanner, UnreadableFoldersArePassedOver) {
    // Root ignores the permission bits set below, so the test would not hold as root.
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: folder permissions do not hold";
    }
    tbxtest::TempDir dir;
    const std::string root = dir.path() + "/Record";
    Touch(root + "/a-20261214-101010.mp4");
    Touch(root + "/closed/b-20261214-101010.mp4");
    Touch(root + "/open/c-20261214-101010.mp4");
    // Mode 0 makes "closed" unreadable. The scan must skip it and still find the files beside it
    // and in "open".
    chmod((root + "/closed").c_str(), 0);
    const auto found = RecordScanner(root).childrenWithStart(Day(2026, 12, 14), Day(2026, 12, 14), 1);
    // The mode is restored right after the scan so the temporary tree can be removed whatever the
    // checks find.
    chmod((root + "/closed").c_str(), 0755);
    EXPECT_EQ(Names(found), (std::set<std::string>{"a-20261214-101010.mp4", "c-20261214-101010.mp4"}));

    // With the root itself unreadable, childrenImage returns no value rather than an empty list.
    chmod(root.c_str(), 0);
    KXLocalFolderEntity pictures = KXLocalFolderEntity::initWithFile(QString::fromStdString(root));
    pictures.setFilters({"mp4"});
    EXPECT_FALSE(pictures.childrenImage().has_value());
    chmod(root.c_str(), 0755);
}

class SnapshotBrowser : public ::testing::Test {
  protected:
    // Each test gets a fresh home. The saved image folder is the one that the snapshot window
    // lists when it is built.
    void SetUp() override {
        imageFolder_ = home_.home() + "/Pictures";
        fs::create_directories(imageFolder_);
        FilePathManager::saveImageFolderPath(QString::fromStdString(imageFolder_));
    }
    // 64x48 is a 4:3 picture; the zoom test relies on that shape. The ASSERT inside a void helper
    // ends only the helper, not the test.
    void writePicture(const std::string& name, QColor colour) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(imageFolder_ + "/" + name)));
    }

    // Declared before imageFolder_ and built first, so the home exists when SetUp runs.
    apptest::FreshHome home_;
    std::string imageFolder_;
};

// Picture opening goes to the desktop's handler for file URLs: a test handler stands in.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // QDesktopServices calls the handler by slot name, so open must be a slot. Q_OBJECT needs the
    // generated .moc included at the end of the file.
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

// Five pictures are written so that moves to the middle and to the end can both be checked.
TEST_F(SnapshotBrowser, MovesAndRemovesInTheListOnly) {
    for (const char* n : {"a.jpeg", "b.jpeg", "c.jpeg", "d.jpeg", "e.jpeg"}) {
        writePicture(n, Qt::red);
    }
    ImageWindowController window;
    EXPECT_EQ(window.windowTitle(), SRLocalizedString("Review Images"));
    LocalImageViewControllerEx* pane = window.pane();
    EXPECT_EQ(pane->localRECButton()->text(), SRLocalizedString("Local record"));
    LocalImageModel* model = pane->model();
    ASSERT_EQ(model->rowCount(), 5);
    QStringList before;
    for (const LocalFileItem& i : pane->images()) {
        before << i.fileName;
    }

    // Moved items keep their ascending old order wherever they land. Take {4, 0} to 2: removing
    // rows 0 and 4 leaves old rows 1, 2, 3. Inserting before old row 2 places 0 then 4 after old
    // row 1, giving {1, 0, 4, 2, 3}.
    struct Case {
        QList<int> moved;
        int to;
        QList<int> order; // old indexes in their new order
    } cases[] = {
        {{0, 1}, 3, {2, 0, 1, 3, 4}}, // items 0 and 1 to index 3 end at 1 and 2
        {{3}, 0, {3, 0, 1, 2, 4}},
        {{1, 3}, 5, {0, 2, 4, 1, 3}},
        {{4, 0}, 2, {1, 0, 4, 2, 3}},
    };
    for (const Case& c : cases) {
        // Reloading restores the folder's order, so every case starts from the list saved in
        // before.
        pane->awakeFromNib(); // the folder's order again
        ASSERT_TRUE(model->moveItemsAtIndexes(c.moved, c.to));
        QStringList now;
        for (const LocalFileItem& i : pane->images()) {
            now << i.fileName;
        }
        QStringList expect;
        for (int k : c.order) {
            expect << before.at(k);
        }
        EXPECT_EQ(now, expect) << "to " << c.to;
    }

    // A drop of the model's own drag data moves the same way.
    pane->awakeFromNib();
    // The model creates the mime data and hands it to the caller, so the unique_ptr frees it. The
    // drop at row 3 must match the first table case.
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(0), model->index(1)}));
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, 3, 0, QModelIndex()));
    EXPECT_EQ(pane->images().at(1).fileName, before.at(0));
    EXPECT_EQ(pane->images().at(2).fileName, before.at(1));

    // Delete takes the selected pictures out of the list; the files stay.
    UrlCatcher catcher;
    // Any picture opened while deleting is sent to the catcher instead of the desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    pane->awakeFromNib();
    // Shown and focused so the key press reaches the list view.
    window.show();
    pane->imageBrowser()->setFocus();
    pane->imageBrowser()->selectionModel()->select(model->index(2), QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(pane->imageBrowser(), Qt::Key_Delete);
    EXPECT_EQ(model->rowCount(), 4);
    // Deleting removes the row only, and the file stays on disk.
    EXPECT_TRUE(fs::exists(before.at(2).toStdString()));
    for (const LocalFileItem& i : pane->images()) {
        EXPECT_NE(i.fileName, before.at(2));
    }
    // Removed before the catcher, a stack object, is destroyed, so later tests do not call into
    // it.
    QDesktopServices::unsetUrlHandler("file");
}

TEST_F(SnapshotBrowser, SelectionOpensThePictureThumbnailsArrive) {
    writePicture("red.png", Qt::red);
    writePicture("blue.bmp", Qt::blue);
    // A folder whose name ends in ".jpeg" still appears as one of the three rows, but it must
    // never be opened.
    fs::create_directories(imageFolder_ + "/folder.jpeg");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    {
        ImageWindowController window;
        window.show();
        LocalImageViewControllerEx* pane = window.pane();
        LocalImageModel* model = pane->model();
        ASSERT_EQ(model->rowCount(), 3);
        // Every thumbnail arrives from the workers and shows the picture.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->thumbnailCount() == 3; }, 20000));
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString path = pane->images().at(row).fileName;
            const QImage thumb = model->data(model->index(row), Qt::DecorationRole).value<QImage>();
            ASSERT_FALSE(thumb.isNull()) << path.toStdString();
            if (path.endsWith("red.png")) {
                EXPECT_EQ(thumb.pixelColor(10, 10), QColor(Qt::red));
            } else if (path.endsWith("blue.bmp")) {
                EXPECT_EQ(thumb.pixelColor(10, 10), QColor(Qt::blue));
            }
        }
        // Selecting each row in turn is what opens its picture through the handler.
        for (int row = 0; row < model->rowCount(); ++row) {
            pane->imageBrowser()->selectionModel()->select(model->index(row),
                                                           QItemSelectionModel::ClearAndSelect);
        }
        // The zoom slider sizes the icons.
        pane->zoomSlider()->setValue(0);
        // Zoom 0 gives an icon smaller than the full thumbnail side, and zoom 100 gives exactly
        // that side.
        const int small = pane->imageBrowser()->iconSize().width();
        pane->zoomSlider()->setValue(100);
        EXPECT_EQ(pane->imageBrowser()->iconSize().width(), LocalImageModel::kThumbnailSide);
        EXPECT_LT(small, LocalImageModel::kThumbnailSide);
        // The record folder opens through the same handler.
        const int before = static_cast<int>(catcher.urls.size());
        pane->onFinderRecordPath();
        ASSERT_EQ(catcher.urls.size(), before + 1);
        EXPECT_EQ(catcher.urls.takeLast().toLocalFile(), FilePathManager::videoFolderPath());
    }
    QDesktopServices::unsetUrlHandler("file");
    // The two pictures were opened by their file URLs; the folder was not.
    ASSERT_EQ(catcher.urls.size(), 2);
    for (const QUrl& u : catcher.urls) {
        EXPECT_TRUE(u.isLocalFile());
        EXPECT_FALSE(u.toLocalFile().endsWith("folder.jpeg"));
        EXPECT_TRUE(fs::exists(u.toLocalFile().toStdString()));
    }
}

// What the browser paints: each picture fills its cell's icon box at the zoom's size (the cells
// sized before the thumbnails arrived keep no text-line height), and the zoom resizes them.
TEST_F(SnapshotBrowser, ThumbnailsShowAtTheZoomsSize) {
    for (const char* n : {"a.png", "b.png", "c.png"}) {
        writePicture(n, Qt::red);
    }
    ImageWindowController window;
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    LocalImageViewControllerEx* pane = window.pane();
    LocalImageModel* model = pane->model();
    QListView* view = pane->imageBrowser();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->thumbnailCount() == 3; }, 20000));
    // The red run down the middle of the first cell, in the view's own painting.
    const auto redHeight = [&] {
        // Events are processed first so the view has repainted at the new icon size before it is
        // grabbed.
        QApplication::processEvents();
        const QImage shot = view->viewport()->grab().toImage();
        const QRect cell = view->visualRect(model->index(0));
        int red = 0;
        // The scan stops at the grab's bottom edge because a cell can reach below the visible
        // viewport.
        for (int y = cell.top(); y <= cell.bottom() && y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(cell.center().x(), y);
            // A pixel counts as red only when red is high and both other channels are low, so the
            // background and the selection colour are not counted.
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
        return red;
    };
    // The order 30, 100, 0 checks that the zoom both grows and shrinks the pictures.
    for (int zoom : {30, 100, 0}) {
        pane->zoomSlider()->setValue(zoom);
        // A 4:3 picture fitted into a square box fills three quarters of its height. For example,
        // a 128-pixel box should show 96 red rows, within 2.
        const int box = view->iconSize().height();
        // 4:3 pictures in a square box: three quarters of its height, give or take a row.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(redHeight() - box * 3 / 4) <= 2; }, 5000))
            << "zoom " << zoom << ": box " << box << ", red " << redHeight();
    }
}

TEST_F(SnapshotBrowser, UnreadableFolderShowsNothingLocalRecordOpens) {
    FilePathManager::saveImageFolderPath(QString::fromStdString(home_.home() + "/missing"));
    int opened = 0;
    // Replaces what the local-record button does, so a click can be counted without opening a real
    // window.
    LocalImageViewControllerEx::setLocalRecordOpener([&opened] { ++opened; });
    ImageWindowController window;
    EXPECT_EQ(window.pane()->model()->rowCount(), 0);
    QTest::mouseClick(window.pane()->localRECButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    // Cleared because the stored lambda refers to the local counter, which goes away when the test
    // ends.
    LocalImageViewControllerEx::setLocalRecordOpener(nullptr);
}

// Clicking twice must still leave exactly one visible snapshot window, listing the one picture.
TEST_F(SnapshotBrowser, LiveViewButtonOpensTheOneSnapshotWindow) {
    writePicture("a.png", Qt::green);
    SRLiveViewController live;
    EXPECT_EQ(live.viewImageButton()->text(), SRLocalizedString("Review Images"));
    EXPECT_EQ(live.viewRecordButton()->text(), SRLocalizedString("Local record"));
    // Only visible image windows count, so a closed window drops out even before it is destroyed.
    auto openWindows = [] {
        QList<ImageWindowController*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* image = qobject_cast<ImageWindowController*>(w);
                image != nullptr && image->isVisible()) {
                out << image;
            }
        }
        return out;
    };
    live.viewImageButton()->click();
    live.viewImageButton()->click();
    const auto windows = openWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first()->pane()->model()->rowCount(), 1);
    windows.first()->close();
    QTest::qWait(0);
    // Runs deferred deletions so a window scheduled with deleteLater is actually destroyed before
    // the final check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openWindows().isEmpty());
}

TEST(LocalRecordWindow, TimeTextAndEmptyDay) {
    struct Case {
        int64_t s;
        const char* text;
    } cases[] = {{3725, "01:02:05"}, {0, "00:00:00"}, {86399, "23:59:59"}, {59, "00:00:59"}};
    // 3725 s is 1 h 2 min 5 s, which gives "01:02:05". 86399 s is the last second of a day,
    // "23:59:59".
    for (const Case& c : cases) {
        EXPECT_EQ(RecPlayViewController::stringFromSecond(c.s), QString::fromLatin1(c.text));
    }

    apptest::FreshHome home;
    const std::string records = home.home() + "/Rec";
    Touch(records + "/Camera 1-20261214-142233.mp4");
    Touch(records + "/sub/Camera 2-20261214-091500.mov");
    // The query searches this folder, including its subfolders: the second file lies in "sub".
    FilePathManager::saveVideoFolderPath(QString::fromStdString(records));

    RecordWindowController window;
    RecQueryViewController* query = window.queryPane();
    EXPECT_EQ(query->searchButton()->property("tag").toInt(), 100);
    // The pickers default to a whole day, 00:00:00 to 23:59:59.
    EXPECT_EQ(query->startDatePicker()->time(), QTime(0, 0, 0));
    EXPECT_EQ(query->endDatePicker()->time(), QTime(23, 59, 59));
    // The start moves to 18:00, yet both files from 09:15 and 14:22 are found below, so the search
    // covers the start's whole day.
    query->startDatePicker()->setDateTime(QDateTime(QDate(2026, 12, 14), QTime(18, 0, 0)));
    QTest::mouseClick(query->searchButton(), Qt::LeftButton);
    auto* model = query->fileTableView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    std::set<QString> rows;
    for (int r = 0; r < 2; ++r) {
        // Column 0 holds the file name and column 1 the start time parsed from that name.
        rows.insert(model->index(r, 0).data().toString() + " | " + model->index(r, 1).data().toString());
    }
    EXPECT_EQ(rows, (std::set<QString>{"Camera 1-20261214-142233.mp4 | 2026-12-14 14:22:33",
                                       "Camera 2-20261214-091500.mov | 2026-12-14 09:15:00"}));

    // A day without recordings: the alert, and the list stays.
    query->startDatePicker()->setDate(QDate(2026, 12, 13));
    {
        // Must exist before the click because the click blocks until the alert is answered.
        ModalCatcher catcher;
        QTest::mouseClick(query->searchButton(), Qt::LeftButton);
        EXPECT_EQ(catcher.text(), SRLocalizedString("No local record file"));
    }
    // After the empty search, the table and the file list still hold the previous day's two
    // results.
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(query->localFiles().size(), 2u);
}

#include "localmedia_test.moc"

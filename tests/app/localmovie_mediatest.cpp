// The movie view and the local record window playing real MP4 files made by ffmpeg (named
// as the live view names its recordings), through the machine's Qt Multimedia backend, on X
// as users see them (a frame is converted through OpenGL there). Durations are checked
// against ffprobe.
#include "AVMovieView.h"
#include "DisplayManager.h"
#include "FilePathManager.h"
#include "KXSlider.h"
#include "PlayerController.h"
#include "RecordController.h"
#include "RecordWindowController.h"
#include "qtapp_helper.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000;

// A 320x240 H.264 movie of one colour, a key frame every 5 frames.
bool MakeMovie(const std::string& path, const char* colour, int seconds) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
        ":size=320x240:rate=25 -t " + std::to_string(seconds) + " -pix_fmt yuv420p -c:v libx264 -g 5 '" +
        path + "'";
    return tbxtest::RunCommand(cmd) == 0 && fs::exists(path);
}

double ProbeDuration(const std::string& path) {
    std::string out;
    tbxtest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &out);
    return std::stod(out.empty() ? "0" : out);
}

// The picture area's centre, as drawn.
QColor CentreOf(QWidget* w) {
    const QImage image = apptest::Grab(w);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool IsRed(const QColor& c) {
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}
bool IsBlue(const QColor& c) {
    return c.blue() > 180 && c.red() < 80 && c.green() < 80;
}

class MovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("ffprobe")) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and measure the movies";
        }
        QMediaPlayer probe;
        if (!probe.isAvailable()) {
            GTEST_SKIP() << tbxtest::Missing("a Qt Multimedia backend");
        }
    }
    // Skips (true) when the backend cannot decode the test movie at all.
    bool waitReadyOrSkip(AVMovieView& view) {
        const bool settled = QTest::qWaitFor(
            [&] { return view.isReady() || view.player()->error() != QMediaPlayer::NoError; }, kWaitMs);
        return settled && !view.isReady() && view.player()->error() == QMediaPlayer::FormatError;
    }

    apptest::FreshHome home_;
};

} // namespace

TEST_F(MovieTest, PlaysFastForwardsAndRewindsBySteps) {
    const std::string movie = home_.home() + "/red.mp4";
    ASSERT_TRUE(MakeMovie(movie, "red", 20));
    AVMovieView view(QRect(0, 0, 400, 300));
    view.show();
    view.setMovieURL(QUrl::fromLocalFile(QString::fromStdString(movie)));
    view.setupPlayer();
    if (waitReadyOrSkip(view)) {
        GTEST_SKIP() << tbxtest::Missing("a Qt Multimedia backend that decodes H.264 (" +
                                         view.player()->errorString().toStdString() + ")");
    }
    ASSERT_TRUE(view.isReady()) << view.player()->errorString().toStdString();
    EXPECT_NEAR(view.timeSlider()->maximum() / 1000.0, ProbeDuration(movie), 0.05);
    EXPECT_NEAR(view.duration(), ProbeDuration(movie), 0.05);
    EXPECT_EQ(view.rate(), 1);
    EXPECT_EQ(PlayerController::imageNameOf(view.playOrPauseButton()), "player_pause.png");
    // Where the bar's images are missing their one-character texts show, whole.
    EXPECT_EQ(view.fastForwardButton()->text(), QString(QChar(0x00BB)));
    EXPECT_EQ(view.rewindButton()->text(), QString(QChar(0x00AB)));

    // It plays: the picture turns red and the slider follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsRed(CentreOf(view.playerView())); }, kWaitMs))
        << CentreOf(view.playerView()).name().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.timeSlider()->value() > 0; }, kWaitMs));

    // Pause and play again.
    QTest::mouseClick(view.playOrPauseButton(), Qt::LeftButton);
    EXPECT_EQ(view.rate(), 0);
    EXPECT_EQ(PlayerController::imageNameOf(view.playOrPauseButton()), "player_play.png");
    QTest::mouseClick(view.playOrPauseButton(), Qt::LeftButton);
    EXPECT_EQ(view.rate(), 1);

    // From normal play: 2, 4, 6; rewind from 6 gives -2, and the position goes back.
    view.setCurrentTime(12.7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.currentTime() >= 12.0; }, kWaitMs));
    for (double expect : {2.0, 4.0, 6.0}) {
        QTest::mouseClick(view.fastForwardButton(), Qt::LeftButton);
        EXPECT_EQ(view.rate(), expect);
        EXPECT_EQ(view.player()->playbackRate(), expect);
    }
    QTest::mouseClick(view.rewindButton(), Qt::LeftButton);
    EXPECT_EQ(view.rate(), -2);
    EXPECT_EQ(PlayerController::imageNameOf(view.playOrPauseButton()), "player_play.png");
    const double from = view.currentTime();
    ASSERT_GT(from, 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.currentTime() < from - 0.5; }, kWaitMs))
        << from << " -> " << view.currentTime();
    QTest::mouseClick(view.rewindButton(), Qt::LeftButton);
    EXPECT_EQ(view.rate(), -4);
    // Rewinding ends at the start, paused there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.rate() == 0; }, kWaitMs)) << view.currentTime();
    EXPECT_LT(view.currentTime(), 0.5);
}

TEST_F(MovieTest, BrokenAndTruncatedMoviesStayBlack) {
    const std::string good = home_.home() + "/good.mp4";
    ASSERT_TRUE(MakeMovie(good, "red", 4));
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string truncated = home_.home() + "/truncated.mp4";
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const std::string text = home_.home() + "/notes.mp4";
    std::ofstream(text, std::ios::binary) << "this is not a movie at all\n";
    const std::string missing = home_.home() + "/missing.mp4";

    for (const std::string& path : {truncated, text, missing}) {
        AVMovieView view(QRect(0, 0, 320, 240));
        view.show();
        view.setMovieURL(QUrl::fromLocalFile(QString::fromStdString(path)));
        view.setupPlayer();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return view.player()->mediaStatus() == QMediaPlayer::InvalidMedia ||
                       view.player()->error() != QMediaPlayer::NoError;
            },
            kWaitMs))
            << path;
        QTest::qWait(200);
        EXPECT_FALSE(view.isReady()) << path;
        EXPECT_EQ(view.duration(), 0) << path;
        EXPECT_EQ(view.timeSlider()->maximum(), 0) << path;
        EXPECT_FALSE(view.playerView()->hasFrame()) << path;
        EXPECT_EQ(CentreOf(view.playerView()), QColor(Qt::black)) << path;
    }
}

TEST_F(MovieTest, LocalRecordWindowPlaysTheChosenRow) {
    const std::string records = home_.home() + "/Record";
    const std::string red = records + "/Camera 1-20261214-142233.mp4";
    const std::string blue = records + "/2026/Door-20261214-091500.mp4";
    ASSERT_TRUE(MakeMovie(red, "red", 6));
    ASSERT_TRUE(MakeMovie(blue, "blue", 4));
    FilePathManager::saveVideoFolderPath(QString::fromStdString(records));

    // Not shown: the grid's OpenGL windows have no context on the offscreen platform; the
    // movie over them is drawn through grabs.
    RecordWindowController window;
    // A playback controller without a local pane (the remote playback tab's) plays none of it.
    RecordController remote;
    KXDisplayManager remoteGrid;
    remote.setDisplayManager(&remoteGrid);
    RecQueryViewController* query = window.queryPane();
    RecPlayViewController* play = window.playPane();
    query->startDatePicker()->setDate(QDate(2026, 12, 14));
    QTest::mouseClick(query->searchButton(), Qt::LeftButton);
    ASSERT_EQ(query->localFiles().size(), 2u);
    int redRow = -1;
    int blueRow = -1;
    for (size_t i = 0; i < query->localFiles().size(); ++i) {
        (query->localFiles()[i].fileName == red ? redRow : blueRow) = static_cast<int>(i);
    }
    ASSERT_GE(redRow, 0);
    ASSERT_GE(blueRow, 0);

    query->fileTableView()->selectRow(redRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->movieView() != nullptr; }, kWaitMs));
    AVMovieView* movie = play->movieView();
    if (waitReadyOrSkip(*movie)) {
        GTEST_SKIP() << tbxtest::Missing("a Qt Multimedia backend that decodes H.264");
    }
    // The movie lies over the grid and shows the file.
    EXPECT_EQ(movie->parentWidget(), play->displayManager());
    EXPECT_EQ(movie->geometry(), play->displayManager()->rect());
    EXPECT_EQ(movie->movieURL().toLocalFile().toStdString(), red);
    EXPECT_EQ(remote.movieView(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsRed(CentreOf(play->displayManager())); }, kWaitMs));
    // The window's slider runs from the file's start to start + duration.
    const int start = 14 * 3600 + 22 * 60 + 33;
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->timeSlider()->maximum() > start; }, kWaitMs));
    EXPECT_EQ(play->timeSlider()->minimum(), start);
    EXPECT_NEAR(play->timeSlider()->maximum(), start + ProbeDuration(red), 1.0);
    EXPECT_EQ(play->endTimeLabel()->text(),
              RecPlayViewController::stringFromSecond(play->timeSlider()->maximum()));
    // Seeking on release of the window's slider.
    play->_timeSliderSeekStart();
    play->timeSlider()->setValue(start + 4);
    play->_timeSliderSeekEnd();
    EXPECT_TRUE(QTest::qWaitFor([&] { return movie->currentTime() >= 3.9; }, kWaitMs))
        << movie->currentTime();

    // Another row replaces the movie in the same view: the subfolder recording plays.
    query->fileTableView()->selectRow(blueRow);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return movie->movieURL().toLocalFile().toStdString() == blue; }, kWaitMs));
    EXPECT_EQ(play->movieView(), movie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsBlue(CentreOf(play->displayManager())); }, kWaitMs))
        << CentreOf(play->displayManager()).name().toStdString();
    EXPECT_EQ(play->timeSlider()->minimum(), 9 * 3600 + 15 * 60);

    // Another window's posting is not played here.
    RecordWindowController other;
    other.queryPane()->startDatePicker()->setDate(QDate(2026, 12, 14));
    QTest::mouseClick(other.queryPane()->searchButton(), Qt::LeftButton);
    other.queryPane()->fileTableView()->selectRow(redRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.playPane()->movieView() != nullptr; }, kWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(movie->movieURL().toLocalFile().toStdString(), blue);
}

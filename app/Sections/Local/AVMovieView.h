// A small movie player for local recordings: the picture area over a control bar with
// play/pause, a time slider, fast forward and rewind. The playback tab and the local record
// window place it over their video grid (showInGrid).
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoSink;

// The picture area: paints the movie's last frame, black without one.
class AVMovieDisplayView : public QWidget {
    Q_OBJECT
  public:
    explicit AVMovieDisplayView(QWidget* parent = nullptr);
    void setFrame(const QImage& frame);
    void clear();
    bool hasFrame() const { return !frame_.isNull(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage frame_;
};

class AVMovieView : public QWidget {
    Q_OBJECT
  public:
    explicit AVMovieView(const QRect& frame, QWidget* parent = nullptr); // initWithFrame:
    ~AVMovieView() override;

    // Puts the movie view over the grid (made on first use with the grid's size, following
    // it afterwards) and plays the file; returns the view to keep for the next call.
    static AVMovieView* showInGrid(QWidget* grid, AVMovieView* existing, const QString& filePath);

    void setMovieURL(const QUrl& url);
    QUrl movieURL() const { return movieURL_; }
    void setupPlayer();

    void playOrPause();
    void fastForward();
    void rewind();
    void timeSliderChange();

    // Seconds. duration is 0 until the movie is ready.
    double currentTime() const;
    void setCurrentTime(double seconds);
    double duration() const;
    // Normal play 1, paused 0, faster play 2, 4..., rewind -2, -4...
    double rate() const { return rate_; }
    bool isReady() const { return ready_; }

    QMediaPlayer* player();
    AVMovieDisplayView* playerView() const { return displayView_; }
    QSlider* timeSlider() const { return timeSlider_; }
    QPushButton* playOrPauseButton() const { return playOrPauseButton_; }
    QPushButton* fastForwardButton() const { return fastForwardButton_; }
    QPushButton* rewindButton() const { return rewindButton_; }

  signals:
    // The movie became ready (duration known) or the position moved.
    void readyChanged(bool ready);
    void timeChanged(double currentSeconds, double durationSeconds);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setRate(double rate);
    void rateDidChange();
    void statusDidChange();
    void rewindStep();
    void layOut();
    void showPendingFrame();

    QUrl movieURL_;
    QMediaPlayer* avPlayer_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QWidget* controlView_ = nullptr;
    QPushButton* playOrPauseButton_ = nullptr;
    QSlider* timeSlider_ = nullptr;
    QPushButton* fastForwardButton_ = nullptr;
    QPushButton* rewindButton_ = nullptr;
    AVMovieDisplayView* displayView_ = nullptr;
    QTimer timeObserver_; // every 1/10 s: the slider follows the movie
    QTimer rewindTimer_;  // the backward steps while rewinding
    double rate_ = 0;
    bool ready_ = false;
    QVideoFrame pendingFrame_; // the newest frame, drawn once the hand-over has returned
    bool framePosted_ = false;
};

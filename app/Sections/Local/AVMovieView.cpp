#include "AVMovieView.h"

#include "PlayerController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMediaPlayer>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int kBarHeight = 31;
constexpr int kStepMs = 100; // the time observer's and the rewind steps' period
// How long after a movie is let go its memory is handed back: the backend's threads free
// their last buffers as they wind down.
constexpr int kReleaseDelayMs = 500;

// A movie's decoder and pipeline threads free tens of megabytes of pictures when the movie
// goes, but malloc keeps what they freed in their arenas, resident, and the next movie's
// threads take other arenas: every movie played would stay in the process's memory. The pages
// freed are handed back to the system once the movie has gone (one hand-back for several
// movies let go together).
void ReleaseFreedMemorySoon() {
#ifdef __GLIBC__
    static QPointer<QTimer> pending;
    if (!pending.isNull() || QCoreApplication::instance() == nullptr) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kReleaseDelayMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        malloc_trim(0);
        timer->deleteLater();
    });
    pending = timer;
    timer->start();
#endif
}

QPushButton* BarButton(QWidget* parent, const char* image, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    PlayerController::setImageName(b, QString::fromLatin1(image));
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
    return b;
}

} // namespace

AVMovieDisplayView::AVMovieDisplayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AVMovieDisplayView::setFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

void AVMovieDisplayView::clear() {
    frame_ = QImage();
    update();
}

void AVMovieDisplayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (frame_.isNull()) {
        return;
    }
    QSize s = frame_.size();
    s.scale(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.drawImage(target, frame_);
}

AVMovieView::AVMovieView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    displayView_ = new AVMovieDisplayView(this);
    controlView_ = new QWidget(this);
    controlView_->setAutoFillBackground(true);
    controlView_->setPalette(pal);
    playOrPauseButton_ = BarButton(controlView_, "player_pause.png", "\u25AE\u25AE");
    timeSlider_ = new QSlider(Qt::Horizontal, controlView_);
    timeSlider_->setFocusPolicy(Qt::NoFocus);
    timeSlider_->setRange(0, 0);
    fastForwardButton_ = BarButton(controlView_, "player_forward.png", "\u00BB");
    rewindButton_ = BarButton(controlView_, "player_rewind.png", "\u00AB");
    connect(playOrPauseButton_, &QPushButton::clicked, this, &AVMovieView::playOrPause);
    connect(fastForwardButton_, &QPushButton::clicked, this, &AVMovieView::fastForward);
    connect(rewindButton_, &QPushButton::clicked, this, &AVMovieView::rewind);
    connect(timeSlider_, &QSlider::sliderReleased, this, &AVMovieView::timeSliderChange);

    timeObserver_.setInterval(kStepMs);
    connect(&timeObserver_, &QTimer::timeout, this, [this] {
        if (!timeSlider_->isSliderDown()) {
            timeSlider_->setValue(static_cast<int>(std::lround(currentTime() * 1000)));
        }
        emit timeChanged(currentTime(), duration());
    });
    rewindTimer_.setInterval(kStepMs);
    connect(&rewindTimer_, &QTimer::timeout, this, &AVMovieView::rewindStep);
    layOut();
}

AVMovieView::~AVMovieView() {
    if (avPlayer_ != nullptr) {
        avPlayer_->disconnect(this);
        sink_->disconnect(this);
        avPlayer_->stop();
        // The player and its pipeline go now, the frame kept for drawing with them, and what
        // they held goes back to the system.
        delete avPlayer_;
        delete sink_;
        pendingFrame_ = QVideoFrame();
        ReleaseFreedMemorySoon();
    }
}

AVMovieView* AVMovieView::showInGrid(QWidget* grid, AVMovieView* existing, const QString& filePath) {
    AVMovieView* view = existing;
    if (view == nullptr) {
        view = new AVMovieView(grid->rect(), grid);
        grid->installEventFilter(view);
    }
    view->show();
    view->raise();
    view->setMovieURL(QUrl::fromLocalFile(filePath));
    view->setupPlayer();
    return view;
}

bool AVMovieView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void AVMovieView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void AVMovieView::layOut() {
    const int w = width();
    const int h = height();
    // The bar lies along the bottom edge, the picture above it.
    controlView_->setGeometry(0, std::max(0, h - kBarHeight), w, kBarHeight);
    displayView_->setGeometry(0, 0, w, std::max(0, h - kBarHeight));
    playOrPauseButton_->setGeometry(0, kBarHeight - 5 - 20, 27, 20);
    timeSlider_->setGeometry(30, kBarHeight - 4 - 23, std::max(0, w - 90), 23);
    fastForwardButton_->setGeometry(w - 60, kBarHeight - 4 - 23, 27, 23);
    rewindButton_->setGeometry(w - 30, kBarHeight - 4 - 23, 27, 23);
}

QMediaPlayer* AVMovieView::player() {
    if (avPlayer_ == nullptr) {
        avPlayer_ = new QMediaPlayer(this);
        sink_ = new QVideoSink(this);
        avPlayer_->setVideoSink(sink_);
        // The backend waits for the frame's hand-over to return, and gives the movie up when
        // that takes too long; converting a frame can be slow (the first one sets up the
        // converter), so it is done afterwards, for the newest frame only.
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            pendingFrame_ = frame;
            if (!framePosted_) {
                framePosted_ = true;
                QMetaObject::invokeMethod(this, &AVMovieView::showPendingFrame, Qt::QueuedConnection);
            }
        });
        connect(avPlayer_, &QMediaPlayer::mediaStatusChanged, this, [this] { statusDidChange(); });
        connect(avPlayer_, &QMediaPlayer::durationChanged, this, [this] { statusDidChange(); });
        connect(avPlayer_, &QMediaPlayer::playbackStateChanged, this,
                [this](QMediaPlayer::PlaybackState state) {
                    // The end of the movie stops it, as a pause would.
                    if (state != QMediaPlayer::PlayingState && rate_ > 0) {
                        setRate(0);
                    }
                });
    }
    return avPlayer_;
}

void AVMovieView::showPendingFrame() {
    framePosted_ = false;
    const QVideoFrame frame = std::exchange(pendingFrame_, QVideoFrame());
    const QImage image = frame.toImage();
    if (!image.isNull()) {
        displayView_->setFrame(image);
    }
}

void AVMovieView::setMovieURL(const QUrl& url) {
    movieURL_ = url;
}

void AVMovieView::setupPlayer() {
    const bool replacing = avPlayer_ != nullptr && !avPlayer_->source().isEmpty();
    QMediaPlayer* p = player();
    rewindTimer_.stop();
    ready_ = false;
    pendingFrame_ = QVideoFrame(); // a last frame of the movie before is not drawn
    displayView_->clear();
    p->setSource(movieURL_);
    if (replacing) {
        // The movie before has let go of its pipeline.
        ReleaseFreedMemorySoon();
    }
    timeObserver_.start();
    rate_ = 0;
    playOrPause();
}

void AVMovieView::statusDidChange() {
    if (avPlayer_ == nullptr) {
        return;
    }
    const auto status = avPlayer_->mediaStatus();
    const bool ready = avPlayer_->duration() > 0 &&
                       (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia);
    if (ready && !ready_) {
        ready_ = true;
        timeSlider_->setMaximum(static_cast<int>(std::lround(duration() * 1000)));
        emit readyChanged(true);
    } else if (!ready && status == QMediaPlayer::InvalidMedia) {
        displayView_->clear();
    }
}

double AVMovieView::duration() const {
    if (!ready_ || avPlayer_ == nullptr) {
        return 0;
    }
    return static_cast<double>(avPlayer_->duration()) / 1000.0;
}

double AVMovieView::currentTime() const {
    return avPlayer_ == nullptr ? 0 : static_cast<double>(avPlayer_->position()) / 1000.0;
}

void AVMovieView::setCurrentTime(double seconds) {
    // Whole seconds, exactly there.
    const qint64 whole = static_cast<qint64>(std::floor(std::max(0.0, seconds)));
    player()->setPosition(whole * 1000);
}

void AVMovieView::timeSliderChange() {
    setCurrentTime(timeSlider_->value() / 1000.0);
}

void AVMovieView::playOrPause() {
    if (rate_ != 1) {
        if (ready_ && std::llabs(player()->position() - player()->duration()) < kStepMs) {
            player()->setPosition(0);
        }
        setRate(1);
    } else {
        setRate(0);
    }
}

void AVMovieView::fastForward() {
    setRate(rate_ < 2 ? 2 : rate_ + 2);
}

void AVMovieView::rewind() {
    setRate(rate_ > -2 ? -2 : rate_ - 2);
}

// Positive rates play at that speed; backward play is made of steps back, paused between
// them, since the media backends cannot be relied on to play backwards.
void AVMovieView::setRate(double rate) {
    QMediaPlayer* p = player();
    const double before = rate_;
    rate_ = rate;
    if (rate > 0) {
        rewindTimer_.stop();
        p->setPlaybackRate(rate);
        if (p->playbackState() != QMediaPlayer::PlayingState) {
            p->play();
        }
    } else if (rate == 0) {
        rewindTimer_.stop();
        p->pause();
    } else {
        p->pause();
        rewindTimer_.start();
    }
    if (before != rate_) {
        rateDidChange();
    }
}

void AVMovieView::rewindStep() {
    if (avPlayer_ == nullptr) {
        return;
    }
    const qint64 back = static_cast<qint64>(std::llround(-rate_ * kStepMs));
    const qint64 to = avPlayer_->position() - back;
    if (to <= 0) {
        avPlayer_->setPosition(0);
        setRate(0);
        return;
    }
    avPlayer_->setPosition(to);
}

void AVMovieView::rateDidChange() {
    PlayerController::setImageName(playOrPauseButton_, rate_ != 1 ? QStringLiteral("player_play.png")
                                                                  : QStringLiteral("player_pause.png"));
    playOrPauseButton_->setText(rate_ != 1 ? QStringLiteral("\u25B6") : QStringLiteral("\u25AE\u25AE"));
}

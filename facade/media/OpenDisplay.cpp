#include "OpenDisplay.h"

#include "KXMediaStages.h"

#include <QFontMetrics>
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QVector2D>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char* const kVertexShader = R"(
attribute vec2 aPos;
attribute vec2 aUV;
varying vec2 vUV;
void main() {
    vUV = aUV;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

// Each texel holds a pixel pair (Y0, U, Y1, V). The texture is sampled texel by texel (nearest)
// and the samples are interpolated here, since filtering packed pairs would mix Y0 with U and Y1:
// luma between pixel centres, chroma between the centres of the pairs it belongs to.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D uTexture;
uniform vec2 uPictureSize;
uniform vec2 uTexelSize;
varying vec2 vUV;
vec4 texel(float pair, float row) {
    return texture2D(uTexture, vec2((pair + 0.5) / uTexelSize.x, (row + 0.5) / uTexelSize.y));
}
float luma(float x, float row) {
    float pair = floor(x * 0.5);
    vec4 t = texel(pair, row);
    return (x - pair * 2.0) < 0.5 ? t.r : t.b;
}
void main() {
    vec2 p = vUV * uPictureSize - 0.5;
    vec2 p0 = floor(p);
    vec2 f = p - p0;
    vec2 lo = clamp(p0, vec2(0.0), uPictureSize - 1.0);
    vec2 hi = clamp(p0 + 1.0, vec2(0.0), uPictureSize - 1.0);
    float y = mix(mix(luma(lo.x, lo.y), luma(hi.x, lo.y), f.x), mix(luma(lo.x, hi.y), luma(hi.x, hi.y), f.x), f.y);
    float c = (p.x - 0.5) * 0.5;
    float c0 = floor(c);
    float fc = c - c0;
    float ca = clamp(c0, 0.0, uTexelSize.x - 1.0);
    float cb = clamp(c0 + 1.0, 0.0, uTexelSize.x - 1.0);
    vec2 uv = mix(mix(texel(ca, lo.y).ga, texel(cb, lo.y).ga, fc), mix(texel(ca, hi.y).ga, texel(cb, hi.y).ga, fc),
                  f.y);
    float yy = 1.164383 * (y * 255.0 - 16.0);
    float u = uv.x * 255.0 - 128.0;
    float v = uv.y * 255.0 - 128.0;
    vec3 rgb = vec3(yy + 1.596027 * v, yy - 0.391762 * u - 0.812968 * v, yy + 2.017232 * u) / 255.0;
    gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// The overlay texts' image, premultiplied, as it is.
const char* const kTextFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D uTexture;
varying vec2 vUV;
void main() {
    gl_FragColor = texture2D(uTexture, vUV);
}
)";

// Triangle strip over the whole viewport: position, then texture coordinate with the picture's
// first row at the top.
const float kQuad[] = {
    -1.0f, 1.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f, 1.0f,
};

// A program drawing the quad (position and texture coordinate) with the fragment shader; none
// when it does not link.
std::unique_ptr<QOpenGLShaderProgram> QuadProgram(const char* fragmentShader, const char* what) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    program->bindAttributeLocation("aPos", 0);
    program->bindAttributeLocation("aUV", 1);
    if (!program->link()) {
        fprintf(stderr, "OpenDisplay %s link failed: %s\n", what, qPrintable(program->log()));
        return nullptr;
    }
    return program;
}

const char* GlErrorText(GLenum code) {
    switch (code) {
    case GL_INVALID_ENUM:
        return "invalid enumerant";
    case GL_INVALID_VALUE:
        return "invalid value";
    case GL_INVALID_OPERATION:
        return "invalid operation";
    case GL_OUT_OF_MEMORY:
        return "out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "invalid framebuffer operation";
    default:
        return "unknown error";
    }
}

} // namespace

OpenDisplay::OpenDisplay(QWidget* parent)
    : QOpenGLWidget(parent), textFont_(QStringLiteral("Helvetica")),
      recordingFont_(QStringLiteral("Helvetica")), titleColor_(255, 255, 255),
      deviceNameColor_(QColor::fromRgbF(0.2f, 1.0f, 1.0f)), recordingColor_(255, 0, 0) {
    textFont_.setPointSizeF(10);
    recordingFont_.setPointSizeF(12);
}

OpenDisplay::~OpenDisplay() {
    // The context goes after this object: its last signal must not reach it.
    if (QOpenGLContext* ctx = context()) {
        disconnect(ctx, nullptr, this, nullptr);
    }
    if (glReady_) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

void OpenDisplay::releaseGL() {
    if (texture_ != 0) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
    if (textTexture_ != 0) {
        glDeleteTextures(1, &textTexture_);
        textTexture_ = 0;
    }
    textProgram_.reset();
    vao_.reset();
    vertices_.reset();
    program_.reset();
    glReady_ = false;
}

void OpenDisplay::initializeGL() {
    // A view moved into another window gets a new context, and the old one takes the view's
    // objects with it: release them while it still exists (the destructor must not reach them).
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        if (glReady_) {
            makeCurrent();
            // The picture on show comes back in the new context: the texture is its only copy
            // here, so it is read back now rather than kept beside it all along.
            if (!pending_ && !cleared_) {
                pending_ = readBack();
            }
            releaseGL();
            doneCurrent();
        }
    });
    initializeOpenGLFunctions();
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    // The default row alignment stays: the painter's glyph uploads rely on it (rows of 1
    // garble every text drawn before the first picture).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    texture_ = newPictureTexture();
    glBindTexture(GL_TEXTURE_2D, 0);
    texelWidth_ = 0;
    texelHeight_ = 0;

    program_ = QuadProgram(kFragmentShader, "shader");
    textProgram_ = QuadProgram(kTextFragmentShader, "text shader");
    textTexture_ = newPictureTexture();
    glBindTexture(GL_TEXTURE_2D, 0);
    textTextureSize_ = QSize();
    textDirty_ = true;
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    vao_->create(); // not every context has them; unbound they are simply not used
    vertices_ = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    vertices_->create();
    vertices_->bind();
    vertices_->allocate(kQuad, sizeof(kQuad));
    vertices_->release();
    compileByDrawingOnce();
    glReady_ = true;
    glReportError("OpenDisplay initializeGL");
}

void OpenDisplay::resizeGL(int, int) {}

void OpenDisplay::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void OpenDisplay::setDisplayArea(const QRect& area) {
    setGeometry(area);
    update();
}

void OpenDisplay::clear() {
    cleared_ = true;
    update();
}

void OpenDisplay::resizeTexture(double width, double height) {
    textureWidth_ = width;
    textureHeight_ = height;
}

void OpenDisplay::displayYUV422(KXPicturePtr picture) {
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->bytes.size() < static_cast<size_t>(picture->stride) * static_cast<size_t>(picture->height)) {
        return;
    }
    if (pending_) {
        // Replaced unseen (the view is off screen): its buffer takes the picture after this one.
        pending_->reuse.store(true);
    }
    pending_ = std::move(picture);
    cleared_ = false;
    // Into the texture at once, so the decoder gets its buffer back now rather than after the next
    // paint. A view that is not on screen (hidden, or its window minimised or covered) keeps the
    // picture until it is: no uploads for nothing.
    const QWindow* shownIn = window()->windowHandle();
    if (glReady_ && texture_ != 0 && isVisible() && shownIn != nullptr && shownIn->isExposed()) {
        makeCurrent();
        uploadPending();
        doneCurrent();
    }
    update();
}

void OpenDisplay::setTitle(const QString& title) {
    title_ = title;
    textDirty_ = true;
    update();
}

void OpenDisplay::setDeviceName(const QString& name) {
    deviceName_ = name;
    textDirty_ = true;
    update();
}

void OpenDisplay::setRecording(bool recording) {
    recording_ = recording;
    textDirty_ = true;
    update();
}

void OpenDisplay::setShowTitle(bool show) {
    showTitle_ = show;
    textDirty_ = true;
    update();
}

void OpenDisplay::orderFront() {
    raise();
}

void OpenDisplay::_setNeedsDisplay() {
    update();
}

int OpenDisplay::glReportError(const char* text) {
    if (context() == nullptr) {
        return 0;
    }
    const GLenum code = glGetError();
    if (code != GL_NO_ERROR) {
        printf("%s GLError:%d %s\n", text, static_cast<int>(code), GlErrorText(code));
    }
    return static_cast<int>(code);
}

void OpenDisplay::uploadPending() {
    if (!pending_ || texture_ == 0) {
        return;
    }
    const KXPicturePtr picture = std::move(pending_);
    const int texelWidth = picture->stride / 4;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // rows of whole texels
    if (texelWidth != texelWidth_ || picture->height != texelHeight_) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texelWidth, picture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     picture->bytes.data());
        texelWidth_ = texelWidth;
        texelHeight_ = picture->height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texelWidth, picture->height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture->bytes.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    textureWidth_ = picture->width;
    textureHeight_ = picture->height;
    shownSequence_ = picture->sequence;
    glReportError("OpenDisplay upload");
    KXReportMediaStage(this, KXMediaStage::Uploaded, picture->sequence);
}

KXPicturePtr OpenDisplay::readBack() {
    const int w = static_cast<int>(textureWidth_);
    const int h = static_cast<int>(textureHeight_);
    if (texture_ == 0 || w <= 0 || h <= 0 || texelHeight_ != h) {
        return nullptr;
    }
    auto picture = std::make_shared<KXYUV422Picture>(w, h);
    if (picture->stride != texelWidth_ * 4) {
        return nullptr;
    }
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, texelWidth_, texelHeight_, GL_RGBA, GL_UNSIGNED_BYTE, picture->bytes.data());
        ok = glGetError() == GL_NO_ERROR;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    glDeleteFramebuffers(1, &fbo);
    if (!ok) {
        return nullptr;
    }
    picture->sequence = shownSequence_;
    return picture;
}

void OpenDisplay::drawVideo() {
    if (cleared_ || textureWidth_ <= 0 || textureHeight_ <= 0 || texelWidth_ == 0 || !program_) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const int w = static_cast<int>(std::lround(width() * ratio));
    const int h = static_cast<int>(std::lround(height() * ratio));
    const int inset = static_cast<int>(std::lround(ratio));
    if (w <= 2 * inset || h <= 2 * inset) {
        return;
    }
    glViewport(inset, inset, w - 2 * inset, h - 2 * inset);
    drawPicture(texture_, static_cast<float>(textureWidth_), static_cast<float>(textureHeight_), texelWidth_,
                texelHeight_);
    glViewport(0, 0, w, h);
    glReportError("OpenDisplay drawVideo");
}

unsigned OpenDisplay::newPictureTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// The quad over the viewport with the bound program and texture.
void OpenDisplay::drawQuad(QOpenGLShaderProgram& program) {
    if (vao_->isCreated()) {
        vao_->bind();
    }
    vertices_->bind();
    program.enableAttributeArray(0);
    program.enableAttributeArray(1);
    program.setAttributeBuffer(0, GL_FLOAT, 0, 2, 4 * sizeof(float));
    program.setAttributeBuffer(1, GL_FLOAT, 2 * sizeof(float), 2, 4 * sizeof(float));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program.disableAttributeArray(0);
    program.disableAttributeArray(1);
    vertices_->release();
    if (vao_->isCreated()) {
        vao_->release();
    }
}

void OpenDisplay::drawPicture(unsigned texture, float width, float height, int texelWidth, int texelHeight) {
    program_->bind();
    program_->setUniformValue("uTexture", 0);
    program_->setUniformValue("uPictureSize", QVector2D(width, height));
    program_->setUniformValue("uTexelSize",
                              QVector2D(static_cast<float>(texelWidth), static_cast<float>(texelHeight)));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawQuad(*program_);
    glBindTexture(GL_TEXTURE_2D, 0);
    program_->release();
}

// A software renderer compiles the shader for each context at the first draw that uses it: a
// grid's sixteen views compiling at their first pictures held those pictures back by a tenth of a
// second. One draw of a scratch picture into a scratch target of the kinds the paints use (an
// RGBA8 picture texture of no power-of-two size, an RGBA8 target) compiles it while the view is
// made.
void OpenDisplay::compileByDrawingOnce() {
    if (!program_) {
        return;
    }
    GLint boundFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFramebuffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const uint8_t texels[3 * 3 * 4] = {};
    const GLuint picture = newPictureTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The view's own frame buffer has a depth and stencil buffer, and the compiled shader
    // depends on it.
    GLuint depthStencil = 0;
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 3, 3);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, 3, 3);
        drawPicture(picture, 6.0f, 3.0f, 3, 3);
        drawTextTexture(picture);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(boundFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depthStencil);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &picture);
    glReportError("OpenDisplay compileByDrawingOnce");
}

void OpenDisplay::drawBolder() {
    const QColor color = selected_ ? selectedBorderColor() : borderColor();
    const qreal ratio = devicePixelRatioF();
    const int w = static_cast<int>(std::lround(width() * ratio));
    const int h = static_cast<int>(std::lround(height() * ratio));
    const int line = std::max(1, static_cast<int>(std::lround(ratio)));
    // Four one-point lines cleared in the border colour: no painter needed for them.
    glEnable(GL_SCISSOR_TEST);
    glClearColor(color.redF(), color.greenF(), color.blueF(), 1.0f);
    const int rects[4][4] = {
        {0, h - line, w, line}, {0, 0, w, line}, {0, 0, line, h}, {w - line, 0, line, h}};
    for (const auto& r : rects) {
        glScissor(r[0], r[1], r[2], r[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void OpenDisplay::drawText(QPainter& painter) {
    const int w = width();
    const int h = height();
    painter.setFont(textFont_);
    const QFontMetrics metrics(textFont_);
    if (!title_.isEmpty()) {
        painter.setPen(titleColor_);
        const QSize size = metrics.size(Qt::TextSingleLine, title_);
        painter.drawText(QRect(QPoint(5, 5), size), Qt::AlignLeft | Qt::AlignTop, title_);
    }
    if (!deviceName_.isEmpty() && showTitle_) {
        painter.setPen(deviceNameColor_);
        const QSize size = metrics.size(Qt::TextSingleLine, deviceName_);
        painter.drawText(QRect(QPoint(w - size.width() - 5, h - size.height()), size),
                         Qt::AlignLeft | Qt::AlignTop, deviceName_);
    }
    if (recording_) {
        static const QString kRecording = QString::fromUtf8("\u2027REC");
        painter.setFont(recordingFont_);
        painter.setPen(recordingColor_);
        const QSize size = QFontMetrics(recordingFont_).size(Qt::TextSingleLine, kRecording);
        painter.drawText(QRect(QPoint(w - size.width() - 20, 5), size), Qt::AlignLeft | Qt::AlignTop,
                         kRecording);
    }
}

void OpenDisplay::paintGL() {
    uploadPending();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawVideo();
    drawBolder();
    drawTexts();
}

bool OpenDisplay::hasTexts() const {
    return !title_.isEmpty() || (!deviceName_.isEmpty() && showTitle_) || recording_;
}

// The texts are painted by the raster painter into an image, not by a painter on the view: a
// view resized while hidden had its painter's texts drawn at the old size and stretched over the
// new one (the picture and the border were right). The image is made again only when a text or
// the view's size changes.
void OpenDisplay::drawTexts() {
    if (!hasTexts() || !textProgram_ || textTexture_ == 0) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::lround(width() * ratio)),
                       static_cast<int>(std::lround(height() * ratio)));
    if (pixels.isEmpty()) {
        return;
    }
    if (textDirty_ || pixels != textTextureSize_) {
        QImage image(pixels, QImage::Format_RGBA8888_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            drawText(painter);
        }
        glBindTexture(GL_TEXTURE_2D, textTexture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width(), pixels.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.constBits());
        glBindTexture(GL_TEXTURE_2D, 0);
        textTextureSize_ = pixels;
        textDirty_ = false;
    }
    glViewport(0, 0, pixels.width(), pixels.height());
    drawTextTexture(textTexture_);
    glReportError("OpenDisplay drawTexts");
}

// The image over the viewport, first row on top, blended as premultiplied.
void OpenDisplay::drawTextTexture(unsigned texture) {
    if (!textProgram_) {
        return;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    textProgram_->bind();
    textProgram_->setUniformValue("uTexture", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawQuad(*textProgram_);
    glBindTexture(GL_TEXTURE_2D, 0);
    textProgram_->release();
    glDisable(GL_BLEND);
}

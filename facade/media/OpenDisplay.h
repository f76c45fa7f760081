// The video view of one window: shows the newest decoded YUYV 4:2:2 picture as an RGBA8 texture
// of ceil(w / 2) x h texels (one texel per pixel pair), turned into RGB (BT.601, studio range) by
// a fragment shader and stretched into the view inset by one pixel, first row on top. A one-pixel
// border (green when selected, light grey otherwise) is cleared into the frame; the overlay texts
// are painted into an image and drawn from a texture over it. Used on the GUI thread only.
#pragma once

#include "KXYUV422Picture.h"

#include <QColor>
#include <QFont>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSize>
#include <QString>

#include <memory>

class QOpenGLShaderProgram;
class QOpenGLBuffer;
class QOpenGLVertexArrayObject;

class OpenDisplay : public QOpenGLWidget, protected QOpenGLFunctions {
  public:
    explicit OpenDisplay(QWidget* parent = nullptr);
    ~OpenDisplay() override;

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setDisplayArea(const QRect& area);
    // Hides the picture until the next displayYUV422 (the texture keeps it).
    void clear();
    bool isCleared() const { return cleared_; }
    // The size of the pictures to come; a picture of another size brings its own.
    void resizeTexture(double width, double height);
    int textureWidth() const { return static_cast<int>(textureWidth_); }
    int textureHeight() const { return static_cast<int>(textureHeight_); }
    // Puts the picture into the texture (a view not on screen keeps it until paintGL uploads it,
    // the newest one replacing one not yet drawn) and asks for a redraw. None does nothing.
    virtual void displayYUV422(KXPicturePtr picture);

    void setTitle(const QString& title);
    void setDeviceName(const QString& name);
    void setRecording(bool recording);
    void setShowTitle(bool show);
    void setIndex(const QString&) {}
    void orderFront();
    void _setNeedsDisplay();
    // Reads the OpenGL error; prints "<text> GLError:<code> <description>" when there is one.
    int glReportError(const char* text);

    static QColor selectedBorderColor() { return QColor(0, 255, 0); }
    static QColor borderColor() { return QColor(204, 204, 204); }

  protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override; // reshape
    void paintGL() override;              // drawRect

  private:
    void uploadPending();
    void drawVideo();
    // Draws the picture texture over the viewport with the shader.
    void drawPicture(unsigned texture, float width, float height, int texelWidth, int texelHeight);
    void compileByDrawingOnce();
    void drawQuad(QOpenGLShaderProgram& program);
    // A picture texture (sampled texel by texel, clamped), left bound.
    unsigned newPictureTexture();
    void drawBolder();
    // The overlay texts: painted into an image by the raster painter when they or the view's
    // size change, kept in a texture and drawn over the frame.
    void drawTexts();
    bool hasTexts() const;
    void drawTextTexture(unsigned texture);
    // The picture in the texture, read back before the context goes; none when it cannot be.
    KXPicturePtr readBack();
    void drawText(class QPainter& painter);
    void releaseGL();

    double textureWidth_ = 0; // the picture size the texture holds
    double textureHeight_ = 0;
    int texelWidth_ = 0; // the texture's own size, ceil(w / 2) x h
    int texelHeight_ = 0;
    unsigned texture_ = 0;
    unsigned textTexture_ = 0; // the overlay texts' image
    QSize textTextureSize_;    // the size it was painted at, in pixels
    bool textDirty_ = true;    // a text changed since
    bool selected_ = false;
    bool cleared_ = true;
    bool showTitle_ = true;
    bool recording_ = false;
    bool glReady_ = false;
    KXPicturePtr pending_;       // waiting for paintGL to upload it
    uint64_t shownSequence_ = 0; // the number of the picture in the texture

    QString title_;
    QString deviceName_;
    QFont textFont_;
    QFont recordingFont_;
    QColor titleColor_;
    QColor deviceNameColor_;
    QColor recordingColor_;

    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLShaderProgram> textProgram_;
    std::unique_ptr<QOpenGLBuffer> vertices_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;
};

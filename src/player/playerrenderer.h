#pragma once

#include "player/mpvqt.h"

#include <QObject>
#include <QRect>
#include <QSize>

#include <mpv/render.h>

class QOpenGLFramebufferObject;
class QQuickWindow;

// Draws libmpv's video into the window's framebuffer, under the QML scene, with libmpv's render API.
//
// Created, used and deleted on the Qt Quick render thread, with the window's OpenGL context current; it
// has no parent and is owned by the video item (deleted when the scene graph is invalidated). It holds a
// copy of the engine handle, so the engine outlives the render context; the destructor clears libmpv's
// update callback and frees the render context before that copy goes.
//
// The video rectangle and the size are set by the item's synchronisation while the GUI thread waits.
class PlayerRenderer : public QObject {
    Q_OBJECT
public:
    PlayerRenderer(const mpv::qt::Handle& mpv, QQuickWindow* window);
    ~PlayerRenderer() override;

    // Creates the render context; false when libmpv refuses (no OpenGL, or another render context).
    bool init();

    // The window's size in device pixels.
    void setSize(const QSize& size) { m_size = size; }
    // In device pixels of the framebuffer, origin top left; a rectangle of width or height below 1, or
    // the whole window, means the whole window. Only the part inside the window is drawn (drawnRectangle).
    void setVideoRectangle(const QRect& rectangle) { m_videoRectangle = rectangle; }

    // Where the video goes in a window of that size: the whole window for a rectangle of width or height
    // below 1, else the part of the rectangle inside the window, empty when none is. The picture is scaled
    // into that part, so the page cannot make the intermediate buffer larger than the window.
    static QRect drawnRectangle(const QRect& requested, const QSize& window);

public slots:
    // Draws one frame; connected to the window's beforeRendering.
    void render();
    // Tells libmpv a frame was shown; connected to the window's frameSwapped.
    void swap();
    // Nothing to do on this platform.
    void onVideoPlaybackActive(bool active);

private:
    // libmpv's render-update callback, on one of libmpv's threads: it only asks the window for a frame.
    static void on_update(void* context);
    // OpenGL entry points for libmpv from the current context; null without one.
    static void* getProcAddress(void* context, const char* name);

    mpv::qt::Handle m_mpv;
    mpv_render_context* m_mpvGL = nullptr;
    QQuickWindow* m_window;
    QSize m_size;
    QRect m_videoRectangle { -1, -1, -1, -1 };
    QOpenGLFramebufferObject* m_fbo = nullptr;
};

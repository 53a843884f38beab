/*
 * Ties a Qt Quick window's scene-graph signals to a renderer for the video. A window change wires
 * up the synchronising and invalidating slots, and initMpv supplies the player and its handle. The
 * first synchronisation that has both builds the renderer, and later ones refresh its size and
 * rectangle. Invalidation deletes it, directly or through a hand-off to the old window.
 */
#include "player/playerquickitem.h"

#include "core/fatalexception.h"
#include "player/playercomponent.h"
#include "player/playerrenderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

PlayerQuickItem::PlayerQuickItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    connect(this, &QQuickItem::windowChanged, this, &PlayerQuickItem::onWindowChanged, Qt::DirectConnection);
    connect(this, &PlayerQuickItem::onFatalError, this, &PlayerQuickItem::onHandleFatalError, Qt::QueuedConnection);
}

PlayerQuickItem::~PlayerQuickItem() { handOffRenderer(); }

void PlayerQuickItem::handOffRenderer()
{
    if (!m_renderer || !m_window)
        return;
    // The lambda captures a local copy because this item may be gone when the signal fires.
    // Clearing m_renderer keeps onInvalidate from deleting the same object a second time.
    PlayerRenderer* renderer = m_renderer;
    m_renderer = nullptr;
    connect(
        m_window, &QQuickWindow::sceneGraphInvalidated, renderer, [renderer]() { delete renderer; },
        Qt::DirectConnection);
}

void PlayerQuickItem::initMpv(PlayerComponent* player)
{
    m_mpv = player->mpvHandle();
    m_player = player;
    connect(player, &PlayerComponent::windowVisible, this, &QQuickItem::setVisible);
    if (window())
        window()->update();
}

void PlayerQuickItem::onWindowChanged(QQuickWindow* win)
{
    if (m_window && m_window != win) {
        disconnect(m_window, nullptr, this, nullptr);
        // Has to come before m_window changes, since the hand-off connects to the old window.
        handOffRenderer();
    }
    m_window = win;
    if (!win)
        return;
    // Direct, so that both slots run on the render thread with the context current; queued calls
    // would land on the GUI thread.
    connect(win, &QQuickWindow::beforeSynchronizing, this, &PlayerQuickItem::onSynchronize, Qt::DirectConnection);
    connect(win, &QQuickWindow::sceneGraphInvalidated, this, &PlayerQuickItem::onInvalidate, Qt::DirectConnection);
}

void PlayerQuickItem::onSynchronize()
{
    QQuickWindow* win = window();
    if (!win || !m_player)
        return;
    if (!m_renderer && m_mpv.raw()) {
        m_renderer = new PlayerRenderer(m_mpv, win);
        if (!m_renderer->init()) {
            delete m_renderer;
            m_renderer = nullptr;
            emit onFatalError(tr("Could not initialize OpenGL."));
            return;
        }
        connect(win, &QQuickWindow::beforeRendering, m_renderer, &PlayerRenderer::render, Qt::DirectConnection);
        connect(win, &QQuickWindow::frameSwapped, m_renderer, &PlayerRenderer::swap, Qt::DirectConnection);
        connect(m_player, &PlayerComponent::videoPlaybackActive, m_renderer, &PlayerRenderer::onVideoPlaybackActive,
            Qt::QueuedConnection);
        connect(m_player, &PlayerComponent::onVideoRecangleChanged, win, &QQuickWindow::update, Qt::QueuedConnection);

        // The frame libmpv drew stays under the scene, and survives the window being hidden.
        win->setPersistentOpenGLContext(true);
        win->setPersistentSceneGraph(true);
        // The video is drawn in beforeRendering, ahead of the scene, so a clear by Qt Quick would
        // wipe it.
        win->setClearBeforeRendering(false);

        m_debugInfo = QString();
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (context && context->isValid()) {
            m_debugInfo += "\nOpenGL:\n";
            for (GLenum name : { GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION }) {
                const GLubyte* text = context->functions()->glGetString(name);
                if (text)
                    m_debugInfo += "  " + QString::fromUtf8(reinterpret_cast<const char*>(text)) + "\n";
            }
        }
        m_debugInfo += "\n";
    }
    if (!m_renderer)
        return;
    // A 1280x720 window at ratio 1.5 gives the renderer 1920x1080.
    const qreal ratio = win->devicePixelRatio();
    m_renderer->setSize(QSize(qRound(win->width() * ratio), qRound(win->height() * ratio)));
    m_renderer->setVideoRectangle(m_player->videoRectangle());
}

void PlayerQuickItem::onInvalidate()
{
    // The pointer may be null here, before a renderer exists or after a hand-off. Resetting it
    // lets the next synchronisation build a new one.
    delete m_renderer;
    m_renderer = nullptr;
}

void PlayerQuickItem::onHandleFatalError(QString message) { throw FatalException(message); }

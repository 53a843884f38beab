#pragma once

#include "player/mpvqt.h"

#include <QPointer>
#include <QQuickItem>
#include <QString>

class PlayerComponent;
class PlayerRenderer;
class QQuickWindow;

// The QML item "MpvVideo" (also "SandrelVideo") in module "Sandrel" 1.0. It draws nothing itself: it
// ties its window's scene-graph signals to a PlayerRenderer, which libmpv draws the video with, under
// the rest of the scene.
//
// Threads: made, handed the engine (initMpv) and destroyed on the GUI thread; onSynchronize and
// onInvalidate run on the render thread (the synchronisation while the GUI thread waits). An OpenGL
// failure on the render thread reaches the GUI thread through the queued onFatalError and is thrown
// there as FatalException "Could not initialize OpenGL.".
class PlayerQuickItem : public QQuickItem {
    Q_OBJECT
public:
    explicit PlayerQuickItem(QQuickItem* parent = nullptr);
    ~PlayerQuickItem() override;

    // Takes a copy of the player's engine handle and asks for a frame; the next synchronisation makes
    // the renderer.
    void initMpv(PlayerComponent* player);
    // The OpenGL description for the debug overlay; empty until the renderer exists.
    QString debugInfo() const { return m_debugInfo; }

signals:
    void onFatalError(QString message);

private slots:
    void onWindowChanged(QQuickWindow* win);
    void onSynchronize();
    void onInvalidate();
    void onHandleFatalError(QString message);

private:
    // When the item leaves its window (or goes first, as a QQuickView deletes its root item before the
    // window), the renderer still has to be freed on the render thread with the context current: the
    // window's scene-graph invalidation takes it over.
    void handOffRenderer();

    mpv::qt::Handle m_mpv;
    PlayerRenderer* m_renderer = nullptr;
    QString m_debugInfo;
    QPointer<PlayerComponent> m_player;
    // The window whose scene-graph signals are wired to this item.
    QPointer<QQuickWindow> m_window;
};

#include "player/playerrenderer.h"

#include <QByteArray>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRunnable>
#include <QThread>

#include <mpv/render_gl.h>

namespace {
// Asks the window for a new frame from the render thread.
class RequestRepaintJob : public QRunnable {
public:
    explicit RequestRepaintJob(QQuickWindow* window)
        : m_window(window)
    {
        setAutoDelete(true);
    }
    void run() override { m_window->update(); }

private:
    QQuickWindow* m_window;
};
}

PlayerRenderer::PlayerRenderer(const mpv::qt::Handle& mpv, QQuickWindow* window)
    : m_mpv(mpv)
    , m_window(window)
{
}

PlayerRenderer::~PlayerRenderer()
{
    if (m_mpvGL) {
        // No callback may reach this object once it is gone.
        mpv_render_context_set_update_callback(m_mpvGL, nullptr, nullptr);
        mpv_render_context_free(m_mpvGL);
        m_mpvGL = nullptr;
    }
    delete m_fbo;
    m_fbo = nullptr;
}

bool PlayerRenderer::init()
{
    mpv_opengl_init_params glInit {};
    glInit.get_proc_address = getProcAddress;
    glInit.get_proc_address_ctx = nullptr;
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        { MPV_RENDER_PARAM_API_TYPE, apiType },
        { MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit },
        { MPV_RENDER_PARAM_INVALID, nullptr },
    };
    if (mpv_render_context_create(&m_mpvGL, m_mpv.raw(), params) < 0) {
        m_mpvGL = nullptr;
        return false;
    }
    mpv_render_context_set_update_callback(m_mpvGL, on_update, this);
    return true;
}

void PlayerRenderer::render()
{
    if (!m_mpvGL)
        return;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions* gl = context->functions();

    GLint windowFbo = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &windowFbo);
    GLint targetFbo = windowFbo;
    QSize targetSize = m_size;
    bool flip = true;

    m_window->resetOpenGLState();

    const QRect drawn = drawnRectangle(m_videoRectangle, m_size);
    const bool useFbo = drawn != QRect(QPoint(0, 0), m_size) && QOpenGLFramebufferObject::hasOpenGLFramebufferBlit()
        && QOpenGLFramebufferObject::hasOpenGLFramebufferObjects();
    bool drawnIntoFbo = false;
    if (useFbo) {
        // Kept across frames; made anew only when the rectangle's size changes or the buffer went bad. With
        // nothing of the rectangle in the window the engine still renders (its frame timing depends on it),
        // into a buffer of one pixel that is never shown.
        const QSize fboSize = drawn.isEmpty() ? QSize(1, 1) : drawn.size();
        if (!m_fbo || !m_fbo->isValid() || m_fbo->size() != fboSize) {
            delete m_fbo;
            m_fbo = new QOpenGLFramebufferObject(fboSize, GL_TEXTURE_2D);
        }
        if (m_fbo->isValid()) {
            targetFbo = GLint(m_fbo->handle());
            targetSize = m_fbo->size();
            flip = false;
            gl->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo->handle());
            gl->glClearColor(0, 0, 0, 0);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            drawnIntoFbo = true;
        }
    }

    mpv_opengl_fbo target { int(targetFbo), targetSize.width(), targetSize.height(), 0 };
    int flipY = flip ? -1 : 0;
    mpv_render_param params[] = {
        { MPV_RENDER_PARAM_OPENGL_FBO, &target },
        { MPV_RENDER_PARAM_FLIP_Y, &flipY },
        { MPV_RENDER_PARAM_INVALID, nullptr },
    };
    mpv_render_context_render(m_mpvGL, params);

    m_window->resetOpenGLState();

    if (drawnIntoFbo) {
        // The window is not cleared before rendering: without this, an earlier, larger frame would stay
        // around the rectangle.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(windowFbo));
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // Framebuffer rows run bottom-up: the rectangle's rows top ... top + height - 1 are the rows
        // H - top down to H - (top + height), and the buffer, drawn unflipped, lands upright.
        if (!drawn.isEmpty()) {
            const int windowHeight = m_size.height();
            const QRect targetRect(drawn.left(), windowHeight - drawn.top(), drawn.width(), -drawn.height());
            QOpenGLFramebufferObject::blitFramebuffer(
                nullptr, targetRect, m_fbo, QRect(QPoint(0, 0), m_fbo->size()), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        m_window->resetOpenGLState();
    }
}

QRect PlayerRenderer::drawnRectangle(const QRect& requested, const QSize& window)
{
    const QRect whole(QPoint(0, 0), window);
    if (requested.width() < 1 || requested.height() < 1)
        return whole;
    return requested.intersected(whole);
}

void PlayerRenderer::swap()
{
    if (m_mpvGL)
        mpv_render_context_report_swap(m_mpvGL);
}

void PlayerRenderer::onVideoPlaybackActive(bool active) { Q_UNUSED(active) }

void PlayerRenderer::on_update(void* context)
{
    auto* self = static_cast<PlayerRenderer*>(context);
    // A render loop that renders on the GUI thread gets a queued update; the threaded loop a job that its
    // render thread runs at the next opportunity.
    if (self->thread() == self->m_window->thread())
        QMetaObject::invokeMethod(self->m_window, "update", Qt::QueuedConnection);
    else
        self->m_window->scheduleRenderJob(new RequestRepaintJob(self->m_window), QQuickWindow::NoStage);
}

void* PlayerRenderer::getProcAddress(void* context, const char* name)
{
    Q_UNUSED(context)
    QOpenGLContext* glContext = QOpenGLContext::currentContext();
    if (!glContext)
        return nullptr;
    return reinterpret_cast<void*>(glContext->getProcAddress(QByteArray(name)));
}

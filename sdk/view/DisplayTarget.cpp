#include "sdk/view/DisplayTarget.h"

#include "sdk/gl/GlFunctions.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif

namespace Ombrelix::GUI {

namespace {

/// The pixels of `area` of `picture` made opaque: the views' drawing leaves any alpha in the framebuffer, which a
/// picture painted into a window must not carry.
void makeOpaque(QImage& picture, QRect const& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
    {
        auto* const row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y)) + area.left();
        for (int x = 0; x < area.width(); ++x)
            row[x] |= 0xff000000u;
    }
}

/// Puts the rows of `area` of `picture` in the opposite order.
void turnRowsOver(QImage& picture, QRect const& area)
{
    std::size_t const bytes = std::size_t(area.width()) * 4;
    std::vector<uchar> row(bytes);
    for (int top = area.top(), bottom = area.bottom(); top < bottom; ++top, --bottom)
    {
        uchar* const upper = picture.scanLine(top) + area.left() * 4;
        uchar* const lower = picture.scanLine(bottom) + area.left() * 4;
        std::copy_n(upper, bytes, row.data());
        std::copy_n(lower, bytes, upper);
        std::copy_n(row.data(), bytes, lower);
    }
}

/// A context of `format` sharing the application's, current with `surface` on the calling thread; null where none
/// can be made.
std::unique_ptr<QOpenGLContext> currentContext(QSurfaceFormat const& format, QOffscreenSurface& surface)
{
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    context->setShareContext(QOpenGLContext::globalShareContext());
    if (!context->create() || !context->makeCurrent(&surface) || !GL::functions())
        return nullptr;
    return context;
}

}    // namespace

struct DisplayTarget::Preparation
{
    std::unique_ptr<QThread> thread;
    /// Made on the thread, and the GUI thread's once the work has finished; null where none could be made.
    std::unique_ptr<QOpenGLContext> context;
};

DisplayTarget::DisplayTarget(QSurfaceFormat const& format) : m_format(format) {}

DisplayTarget::~DisplayTarget()
{
    finishPreparation();
    if (!m_context)
        return;
    // The framebuffer, and what was made in the context, go with the context current; the context current before is
    // current again after.
    QOpenGLContext* const own = m_context.get();
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    m_context->makeCurrent(m_surface.get());
    dropFence();
    m_framebuffer.reset();
    m_context.reset();
    if (previous && previous != own)
        previous->makeCurrent(previousSurface);
}

void DisplayTarget::prepareInBackground(std::function<void()> work)
{
    if (m_preparation || !makeSurface())
        return;
    m_preparation = std::make_unique<Preparation>();
    Preparation* const preparation = m_preparation.get();
    QOffscreenSurface* const surface = m_surface.get();
    QThread* const guiThread = QThread::currentThread();
    m_preparation->thread.reset(QThread::create([preparation, surface, guiThread, format = m_format, work = std::move(work)] {
        std::unique_ptr<QOpenGLContext> context = currentContext(format, *surface);
        if (!context)
            return;
        {
            std::unique_ptr<QOpenGLFramebufferObject> const framebuffer = makeFramebuffer(QSize(128, 128));
            work();
            GL::functions()->glFinish();
        }
        context->doneCurrent();
        context->moveToThread(guiThread);
        preparation->context = std::move(context);
    }));
    m_preparation->thread->start();
}

bool DisplayTarget::preparing() const
{
    return m_preparation && !m_preparation->thread->isFinished();
}

void DisplayTarget::finishPreparation()
{
    if (!m_preparation)
        return;
    m_preparation->thread->wait();
    std::unique_ptr<QOpenGLContext> made = std::move(m_preparation->context);
    m_preparation.reset();
    takeContext(std::move(made));
}

bool DisplayTarget::makeSurface()
{
    if (m_context || m_unavailable)
        return false;
    // The offscreen platform shows no window to draw for (and composes none with OpenGL).
    m_unavailable = QGuiApplication::platformName() == "offscreen";
    if (m_unavailable)
        return false;
    // Made on the GUI thread, as Qt's platforms need, also for a context made on another.
    m_surface = std::make_unique<QOffscreenSurface>();
    m_surface->setFormat(m_format);
    m_surface->create();
    return true;
}

void DisplayTarget::takeContext(std::unique_ptr<QOpenGLContext> context)
{
    m_context = std::move(context);
    m_unavailable = !m_context;
    if (m_unavailable)
        m_surface.reset();
}

void DisplayTarget::makeContext()
{
    finishPreparation();
    if (makeSurface())
        takeContext(currentContext(m_format, *m_surface));
}

std::unique_ptr<QOpenGLFramebufferObject> DisplayTarget::makeFramebuffer(QSize const& size)
{
    auto framebuffer = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::CombinedDepthStencil);
    framebuffer->bind();
    return framebuffer;
}

bool DisplayTarget::makeCurrent()
{
    finishPreparation();
    return m_framebuffer && m_context->makeCurrent(m_surface.get()) && m_framebuffer->bind();
}

bool DisplayTarget::makeContextCurrent()
{
    finishPreparation();
    return m_context && m_context->makeCurrent(m_surface.get());
}

bool DisplayTarget::makeCurrent(QSize const& size)
{
    makeContext();
    if (m_unavailable || !m_context->makeCurrent(m_surface.get()))
        return false;
    QSize const made = size.expandedTo(QSize(1, 1));
    if (!m_framebuffer || m_framebuffer->size() != made)
    {
        // What a pending read waits for is of the framebuffer that goes.
        dropFence();
        m_readPending = false;
        m_pendingArea = QRect();
        m_framebuffer.reset();
        m_framebuffer = makeFramebuffer(made);
        m_picture = QImage(made, QImage::Format_RGB32);
        m_picture.fill(Qt::black);
        QOpenGLFunctions_4_1_Core* const gl = GL::functions();
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    return m_framebuffer->bind();
}

void DisplayTarget::doneCurrent()
{
    if (m_context)
        m_context->doneCurrent();
}

unsigned DisplayTarget::framebuffer() const
{
    return m_framebuffer ? m_framebuffer->handle() : 0;
}

QSize DisplayTarget::size() const
{
    return m_framebuffer ? m_framebuffer->size() : QSize();
}

QRect DisplayTarget::read(QRect const& area)
{
    if (!m_framebuffer)
        return {};
    m_pendingArea |= area;
    return readPendingNow();
}

void DisplayTarget::readWhenDrawn(QRect const& area)
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    if (!m_framebuffer || !gl)
        return;
    // The fence of the latest drawing stands for all drawn before it.
    dropFence();
    m_pendingArea |= area;
    m_readPending = true;
    m_drawn = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // llvmpipe's threads start drawing at the flush, not at the next call that flushes.
    gl->glFlush();
}

std::optional<QRect> DisplayTarget::readIfDrawn()
{
    if (!m_readPending || !makeCurrent())
        return std::nullopt;
    std::optional<QRect> read;
    GLenum const state = m_drawn ? GL::functions()->glClientWaitSync(m_drawn, 0, 0) : GL_ALREADY_SIGNALED;
    // Where the fence cannot tell, the read waits for the drawing itself.
    if (state != GL_TIMEOUT_EXPIRED)
        read = readPendingNow();
    doneCurrent();
    return read;
}

std::optional<QRect> DisplayTarget::finishPendingRead()
{
    if (!m_readPending || !makeCurrent())
        return std::nullopt;
    QRect const read = readPendingNow();
    doneCurrent();
    return read;
}

QRect DisplayTarget::readPendingNow()
{
    dropFence();
    QRect const read = m_pendingArea & m_picture.rect();
    m_readPending = false;
    m_pendingArea = QRect();
    readInto(m_picture, read);
    return read;
}

void DisplayTarget::dropFence()
{
    if (m_drawn)
        GL::functions()->glDeleteSync(m_drawn);
    m_drawn = nullptr;
}

void DisplayTarget::readInto(QImage& picture, QRect const& area)
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    QRect const read = area & picture.rect();
    if (!gl || read.isEmpty())
        return;
    // Mesa hands the rows over top first itself; elsewhere they are turned over after.
    bool const topFirst = QOpenGLContext::currentContext()->hasExtension("GL_MESA_pack_invert");
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, picture.bytesPerLine() / 4);
    if (topFirst)
        gl->glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    // Packed as 0xAARRGGBB in the machine's order, as the picture's pixels are.
    gl->glReadPixels(read.left(), picture.height() - 1 - read.bottom(), read.width(), read.height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     picture.scanLine(read.top()) + read.left() * 4);
    if (topFirst)
        gl->glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (!topFirst)
        turnRowsOver(picture, read);
    makeOpaque(picture, read);
}

}    // namespace Ombrelix::GUI

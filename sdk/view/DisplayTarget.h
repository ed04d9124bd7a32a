#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSurfaceFormat>
#include <qopengl.h>

#include <functional>
#include <memory>
#include <optional>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace Ombrelix::GUI {

/// Where a display widget's views draw: a context of the widget's own (sharing the application's), a framebuffer of
/// the widget's size in the formats the warm-up draws into, and the picture read back from it, which the widget
/// paints as any other widget paints.
///
/// A window holding an OpenGL widget is composed with OpenGL at every repaint of anything in it, which llvmpipe
/// takes 20-25 ms of the window's thread for; a window whose display reads its views back stays a raster window,
/// where a button's repaint costs what the button's pixels cost.
///
/// A read that waits for the views' drawing (`readWhenDrawn`) lets the thread go on meanwhile: llvmpipe's own threads
/// draw a frame of large volumes for hundreds of milliseconds on a loaded machine, which a read at once (`read`)
/// spends asleep.
class DisplayTarget
{
public:
    explicit DisplayTarget(QSurfaceFormat const& format);
    ~DisplayTarget();

    DisplayTarget(DisplayTarget const&) = delete;
    DisplayTarget& operator=(DisplayTarget const&) = delete;

    /// Makes the context on a thread of its own and runs `work` there, with the context current and a framebuffer of
    /// the target's formats bound (`makeFramebuffer`): what `work` makes in the context, and the code llvmpipe
    /// compiles for its draws, are there when the target draws on the calling thread, the GUI thread, which neither
    /// makes the context (tens of milliseconds with llvmpipe) nor waits meanwhile. The target's calls below wait for
    /// `work` until it has finished. Asked before the context is made; nothing on Qt's offscreen platform.
    void prepareInBackground(std::function<void()> work);
    /// Whether the work of `prepareInBackground` still runs.
    bool preparing() const;
    /// Waits for the work of `prepareInBackground`, and takes the context it made.
    void finishPreparation();

    /// Makes the context current (made at the first call) with a framebuffer of `size` bound, made anew at another
    /// size and cleared then. False, with nothing current, where no context can be made: on Qt's offscreen platform,
    /// which shows no window, or without OpenGL 4.1 core.
    bool makeCurrent(QSize const& size);
    /// Makes the context current with the framebuffer as it is bound; false without either.
    bool makeCurrent();
    /// Makes the context current, whether or not a framebuffer is made; false without a context.
    bool makeContextCurrent();
    void doneCurrent();

    /// A framebuffer of the formats the target draws into, bound.
    static std::unique_ptr<QOpenGLFramebufferObject> makeFramebuffer(QSize const& size);

    /// Null until made (or while made in the background), and where none can be made.
    QOpenGLContext* context() const { return m_context.get(); }
    /// 0 until made.
    unsigned framebuffer() const;
    /// The framebuffer's size; empty until made.
    QSize size() const;

    /// Reads `area` (the framebuffer's pixels, y down) of the bound framebuffer into the picture now, with the context
    /// current, waiting for what is drawn into it; a read still pending is read with it. Gives the area read.
    QRect read(QRect const& area);
    /// Reads `area` of the bound framebuffer into the picture once what is drawn into it so far is drawn (see
    /// `readIfDrawn`), with the context current; a read still pending is read with it then. A new size of the
    /// framebuffer drops the read.
    void readWhenDrawn(QRect const& area);
    /// Whether a read waits for its drawing.
    bool readPending() const { return m_readPending; }
    /// Reads what a pending read waits for if it is drawn, without waiting; gives the area read, none while it is still
    /// being drawn or when no read is pending. Makes the context current, and none after.
    std::optional<QRect> readIfDrawn();
    /// Reads what a pending read waits for, waiting until it is drawn; gives the area read, none when no read is
    /// pending. Makes the context current, and none after.
    std::optional<QRect> finishPendingRead();
    /// What was read, of the framebuffer's size, opaque (`QImage::Format_RGB32`).
    QImage const& picture() const { return m_picture; }

    /// Reads `area` (y down) of the framebuffer bound for reading in the current context into `picture`, at the same
    /// place, rows top first; `picture` has the framebuffer's size and `QImage::Format_RGB32`.
    static void readInto(QImage& picture, QRect const& area);

private:
    /// Reads the pending read's area now, with the context current.
    QRect readPendingNow();
    /// Forgets the pending read's fence, with the context current.
    void dropFence();
    /// Makes the context and the surface it is made current with, unless made or known to be unavailable.
    void makeContext();
    /// Makes the surface a context is made current with; false where the context is made already or none can be.
    bool makeSurface();
    /// Takes the context made (null where none could be made: the target is unavailable then).
    void takeContext(std::unique_ptr<QOpenGLContext> context);

    QSurfaceFormat m_format;
    bool m_unavailable = false;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    /// The work of `prepareInBackground` while it is still the preparation's.
    struct Preparation;
    std::unique_ptr<Preparation> m_preparation;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
    QImage m_picture;
    bool m_readPending = false;
    /// What a pending read reads, and the fence that signals once it is drawn (null where none could be made: read
    /// then at the next look).
    QRect m_pendingArea;
    GLsync m_drawn = nullptr;
};

}    // namespace Ombrelix::GUI

#pragma once

#include <functional>
#include <memory>

class QOffscreenSurface;

namespace Ombrelix::GL {

/// Work in OpenGL off the GUI thread whose objects the GUI thread's contexts use afterwards: `run` makes a context of
/// the application's share group on the calling thread, so that a texture made there (a large volume's, hundreds of
/// milliseconds with llvmpipe) is one the views bind. Made on the GUI thread, which Qt's platforms need for the
/// surface; `run` on one thread at a time.
class BackgroundContext
{
public:
    /// Unavailable without a share group, and on Qt's offscreen platform, which shows no window to draw for.
    BackgroundContext();
    ~BackgroundContext();
    BackgroundContext(BackgroundContext const&) = delete;
    BackgroundContext& operator=(BackgroundContext const&) = delete;

    bool available() const { return m_surface != nullptr; }

    /// Runs `work` with the context current, then waits until OpenGL has done all that `work` asked of it; the
    /// context goes after. False, without running `work`, where no context could be made.
    bool run(std::function<void()> const& work);

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
};

}    // namespace Ombrelix::GL

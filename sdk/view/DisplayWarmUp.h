#pragma once

#include <functional>
#include <memory>

class QSurfaceFormat;

namespace Ombrelix::GUI {

class RadiologyDisplay;

/// Has the views of a display draw every kind of picture they make once, with small volumes and label maps of its
/// own (of bytes and of shorts, with sides that are and are not powers of two), in the current context and into its
/// bound target: the image, its labels and their outlines in the slice
/// views, the volume with labels in the volume view, and objects shown from their kept picture. Reads the
/// picture back as the display widget does, too.
///
/// A software rasteriser (llvmpipe) compiles a program's code for each state it is drawn in at the first draw in
/// that state, on the drawing thread. Drawn here when a display's widget first shows, that work is not left to the
/// frame that first needs it (the first labels painted, the first annotations kept as a picture), which it held up
/// for a tenth of a second or more.
class DisplayWarmUp
{
public:
    /// Sets a display's views up as the shown display's are (overlays, borders, blending).
    using SetUp = std::function<void(RadiologyDisplay&)>;

    /// Draws nothing without a current context. Leaves the bound target's contents changed.
    static void draw(SetUp const& setUp);
};

/// Draws the warm-up of `DisplayWarmUp` a slice at a time (one part of a view's frame a slice, `View::FramePart`),
/// so that a thread that must keep answering, the window's, can draw it between its other work: a slice whose code
/// is in Mesa's shader cache takes a few milliseconds. A view's whole first frame in a new context held the thread up
/// to 145 ms at a load of 20-30, most of it its content and its texts.
class DisplayWarmUpInSlices
{
public:
    /// Sets the display up; needs no context.
    explicit DisplayWarmUpInSlices(DisplayWarmUp::SetUp const& setUp);
    /// With the context it drew in current, when it drew.
    ~DisplayWarmUpInSlices();
    DisplayWarmUpInSlices(DisplayWarmUpInSlices const&) = delete;
    DisplayWarmUpInSlices& operator=(DisplayWarmUpInSlices const&) = delete;

    /// Draws the next slice in the current context, into its bound target; false when all are drawn (or without a
    /// current context).
    bool drawNext();

private:
    struct Work;
    std::unique_ptr<Work> m_work;
};

/// Draws the warm-up of `DisplayWarmUp` once more on a thread of its own, in a context of its own (of `format`, into
/// a target of the formats the display widget draws into, `DisplayTarget`), started when made.
///
/// Nearly all of a warm-up's time in a new process is llvmpipe compiling the code of the programs' draws, which Mesa
/// keeps in its shader cache on disk for every context of the process (and later processes) to take: a warm-up
/// drawn in the widget's context after this one takes a fifth of the time, whether or not this one has finished.
/// The widget's own warm-up is still needed, as each context makes its own code from the cache. Nothing on Qt's
/// offscreen platform, nor when no context can be made.
class DisplayWarmUpInBackground
{
public:
    /// Sets the display up on the calling thread, the GUI thread.
    DisplayWarmUpInBackground(DisplayWarmUp::SetUp const& setUp, QSurfaceFormat const& format);
    /// Waits for the thread, then lets go of what the warm-up made, on the GUI thread.
    ~DisplayWarmUpInBackground();
    DisplayWarmUpInBackground(DisplayWarmUpInBackground const&) = delete;
    DisplayWarmUpInBackground& operator=(DisplayWarmUpInBackground const&) = delete;

    bool isRunning() const;
    void wait();

private:
    struct Work;
    std::unique_ptr<Work> m_work;
};

}    // namespace Ombrelix::GUI

#pragma once

#include <functional>
#include <memory>

namespace Ombrelix::GUI {

class DisplayTarget;
class RadiologyDisplay;

/// Has the views of a display draw every kind of picture they make once, with small volumes and label maps of its
/// own (of bytes and of shorts, with sides that are and are not powers of two), in the current context and into its
/// bound target: the image, its labels and their outlines in the slice
/// views, the volume with labels in the volume view, and objects shown from their kept picture. Reads the
/// picture back as the display widget does, too.
///
/// A software rasteriser (llvmpipe) compiles a program's code for each state it is drawn in at the first draw in
/// that state, on the drawing thread. Drawn here before a display's first frame, that work is not left to the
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

/// Draws the warm-up of `DisplayWarmUp` in a display target's own context, which the target makes for it on a thread
/// of its own (`DisplayTarget::prepareInBackground`), started when made.
///
/// Nearly all of a warm-up's time in a new process is llvmpipe compiling the code of the programs' draws, which it
/// keeps with the programs of the context they were drawn in: drawn in the target's own context, the warm-up leaves
/// the target's first frames nothing to compile, and the window's thread neither makes the context nor draws any of
/// the warm-up (drawn there in slices, llvmpipe made its code again for each context, and under load a slice held the
/// window up for 100-450 ms). Nothing on Qt's offscreen platform, nor when the target's context is made already or
/// none can be made.
class DisplayWarmUpInBackground
{
public:
    /// Sets the display up on the calling thread, the GUI thread; `target` outlives the warm-up.
    DisplayWarmUpInBackground(DisplayWarmUp::SetUp const& setUp, DisplayTarget& target);
    /// Waits for the thread, then lets go of what the warm-up made with the target's context current, on the GUI
    /// thread; the context current before is current again after.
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

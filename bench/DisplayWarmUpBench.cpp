// How long the window's thread is held by the views' warm-up when the first dataset shows in a fresh window: the
// warm-up drawn on the window's thread into a target as an OpenGL widget's, against the warm-up drawn in the display
// target's own context, made for it on a thread of its own (`DisplayWarmUpInBackground`, started when the display
// widget is made), where the window's thread starts it, lets go of what it made and draws the first frame. Each
// figure comes from a process of its own with a new home, so that neither Qt's nor Mesa's shader caches hold
// anything at the start, as at a user's first start. Run on xcb under Xvfb (llvmpipe).
#include "bench/ComparisonTable.h"
#include "sdk/gl/GlContextQt.h"
#include "sdk/view/DisplayTarget.h"
#include "sdk/view/DisplayWarmUp.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr int runs = 3;

void setUpViews(GUI::RadiologyDisplay& display)
{
    RadiologyViewOverlays::addOverlays(display, 2043);
}

/// The window thread's longest pause, in milliseconds: the widget's warm-up at once alone, or, with the warm-up in
/// the background, its start, its release and the target's first frame (the dataset is opened once the warm-up has
/// finished).
double longestPauseMs(bool inBackground)
{
    QElapsedTimer pause;
    if (!inBackground)
    {
        GlContextQt widgetContext(QOpenGLContext::globalShareContext());
        QOpenGLFramebufferObject target(QSize(300, 240), QOpenGLFramebufferObject::CombinedDepthStencil);
        target.bind();
        pause.start();
        GUI::DisplayWarmUp::draw(setUpViews);
        widgetContext.context()->functions()->glFinish();
        return pause.nsecsElapsed() / 1e6;
    }
    double longest = 0;
    auto const timed = [&](auto&& work) {
        pause.start();
        work();
        longest = std::max(longest, pause.nsecsElapsed() / 1e6);
    };
    GUI::DisplayTarget target(GlContextQt::coreFormat());
    std::unique_ptr<GUI::DisplayWarmUpInBackground> background;
    timed([&] { background = std::make_unique<GUI::DisplayWarmUpInBackground>(setUpViews, target); });
    background->wait();
    timed([&] { background.reset(); });
    timed([&] {
        target.makeCurrent(QSize(300, 240));
        target.read(QRect(0, 0, 300, 240));
        target.doneCurrent();
    });
    return longest;
}

/// The figure of one run in a new process with a new home.
double runInFreshProcess(char const* program, bool inBackground)
{
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
    child.setProcessEnvironment(environment);
    child.start(program, {inBackground ? "--once-in-background" : "--once"});
    child.waitForFinished(-1);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble();
}

}    // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode == "--once" || mode == "--once-in-background")
    {
        std::printf("%.3f\n", longestPauseMs(mode == "--once-in-background"));
        return 0;
    }
    std::vector<double> alone;
    std::vector<double> inTheBackground;
    for (int run = 0; run < runs; ++run)
    {
        alone.push_back(runInFreshProcess(argv[0], false));
        inTheBackground.push_back(runInFreshProcess(argv[0], true));
    }
    for (auto const& [name, figures] : {std::pair{"the warm-up on the window's thread alone", alone},
                                        std::pair{"the warm-up in the background", inTheBackground}})
    {
        std::printf("%-42s", name);
        for (double const figure : figures)
            std::printf(" %7.1f", figure);
        std::printf(" ms\n");
    }
    BenchComparison::row("the window's thread held by the views' warm-up at the first dataset of a fresh window (llvmpipe)",
                         "the warm-up on the window's thread alone", *std::max_element(inTheBackground.begin(), inTheBackground.end()) / 1e3,
                         *std::max_element(alone.begin(), alone.end()) / 1e3);
    return 0;
}

#pragma once
// Frames of one view drawn on the GPU (llvmpipe in CI), each timed to the finished frame.
#include "sdk/gl/ContextManager.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/view/View.h"

#include <benchmark/benchmark.h>

#include <QSize>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace BenchFrames {

/// Draws the view into a target of `size` once (uploading what it shows), then once per iteration as the
/// iteration's manual time, each after `beforeFrame` (untimed) when given; returns the mean milliseconds per frame,
/// or 0 after reporting the error to the state.
inline double drawFrames(benchmark::State& state, Ombrelix::GUI::View& view, QSize const& size,
                         std::function<void()> const& beforeFrame = {})
{
    using namespace Ombrelix;
    std::unique_ptr<GL::Framebuffer> target;
    double totalSeconds = 0.0;
    auto const ran = GL::runWithOpenGL([&] {
        target = *GL::Framebuffer::create(size);
        target->bind();
        view.render();
        GL::functions()->glFinish();
        for (auto _ : state)
        {
            if (beforeFrame)
                beforeFrame();
            auto const start = std::chrono::steady_clock::now();
            view.render();
            GL::functions()->glFinish();
            double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            totalSeconds += seconds;
            state.SetIterationTime(seconds);
        }
        target->release();
        target.reset();
    });
    if (!ran)
    {
        state.SkipWithError(ran.error().c_str());
        return 0.0;
    }
    return state.iterations() > 0 ? totalSeconds * 1000.0 / double(state.iterations()) : 0.0;
}

/// Runs the registered benchmarks when an OpenGL 4.1 context can be made, else says that the program needs one;
/// false in that case. A QApplication must exist.
inline bool runBenchmarks(int& argc, char** argv, char const* program)
{
    if (!Ombrelix::GL::runWithOpenGL([] {}))
    {
        std::printf("%s needs OpenGL 4.1: run it under Xvfb with QT_QPA_PLATFORM=xcb\n", program);
        return false;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return true;
}

}    // namespace BenchFrames

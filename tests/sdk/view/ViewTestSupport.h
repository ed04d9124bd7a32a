#pragma once

#include "sdk/gl/ContextManager.h"
#include "sdk/image/DataList.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/GlView.h"
#include "sdk/view/ImageView2D.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrelix::ViewTests {

inline bool haveOpenGL()
{
    return bool(GL::runWithOpenGL([] {}));
}

#define OMBRELIX_REQUIRE_OPENGL()                                                                               \
    if (!::Ombrelix::ViewTests::haveOpenGL())                                                                    \
    {                                                                                                            \
        GTEST_SKIP() << "needs an OpenGL 4.1 context (scripts/test runs these tests under Xvfb)";                \
    }

/// For windows with OpenGL widgets: Qt's offscreen platform composes them wrongly (and may crash) even where it
/// offers OpenGL contexts.
#define OMBRELIX_REQUIRE_OPENGL_WIDGETS()                                                                       \
    OMBRELIX_REQUIRE_OPENGL();                                                                                   \
    if (QGuiApplication::platformName() == "offscreen")                                                          \
    {                                                                                                            \
        GTEST_SKIP() << "the offscreen platform offers no OpenGL widgets (scripts/test runs these tests under Xvfb)"; \
    }

/// Notes each draw: the thread it came on, the context current there, the test's turn of the event loop then and the
/// view drawn; as a GL object of a view, or as the text of an overlay it made (`textOverlay`, which knows no view).
class DrawingRecord : public GlObject
{
public:
    struct Draw
    {
        QThread* thread;
        QOpenGLContext* context;
        int turn;
        GlView const* view;
        bool text;
    };

    void draw(GlView const& view) override { note(&view, false); }
    std::string typeName() const override { return "drawing record"; }

    std::unique_ptr<GUI::ViewOverlay> textOverlay()
    {
        return std::make_unique<GUI::ViewOverlay>(GUI::ViewOverlay::TopLeft, [this] {
            note(nullptr, true);
            return std::string("A");
        });
    }

    std::vector<Draw> draws() const
    {
        std::lock_guard const lock(m_mutex);
        return m_draws;
    }

    std::atomic<int> turn{0};

private:
    void note(GlView const* view, bool text)
    {
        std::lock_guard const lock(m_mutex);
        m_draws.push_back({QThread::currentThread(), QOpenGLContext::currentContext(), turn.load(), view, text});
    }

    mutable std::mutex m_mutex;
    std::vector<Draw> m_draws;
};

/// The colour of the pixel a world point projects to.
inline QColor colourAt(QImage const& image, GlView const& view, Eigen::Vector3d const& world)
{
    Eigen::Vector3d const window = view.viewState().project(world);
    return image.pixelColor(int(window.x()), int(window.y()));
}

/// Keeps a screenshot for a person to look at as "<name>.png" in $OMBRELIX_RENDER_DIR; nothing when it is not set.
inline void keep(QImage const& image, std::string const& name)
{
    QString const folder = qEnvironmentVariable("OMBRELIX_RENDER_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(QString::fromStdString(name) + ".png"));
}

/// Shows `data` in `view`, fitted into a viewport of 256 x 192 pixels.
inline void showInSmallView(ImageView2D& view, DataList data)
{
    view.setVisibleData(std::move(data));
    view.glView().setViewport({0, 0, 256, 192}, 192);
    view.reset();
}

/// A 256 x 192 screenshot of the view, kept under `name`; an empty picture (and a failure) when it cannot be taken.
inline QImage keptScreenshot(GUI::View& view, std::string const& name)
{
    Utils::Expected<QImage> picture = view.screenshot(QSize(256, 192));
    EXPECT_TRUE(picture) << (picture ? "" : picture.error());
    if (!picture)
        return {};
    keep(*picture, name);
    return *picture;
}

/// How far two pictures lie apart: the largest difference of a channel, and the pixels that differ at all and by
/// more than one level.
struct PictureDifference
{
    int largest = 0;
    int pixels = 0;
    int beyondOneLevel = 0;
};

inline PictureDifference differenceOf(QImage const& a, QImage const& b)
{
    if (a.size() != b.size())
        return {255, a.width() * a.height(), a.width() * a.height()};
    PictureDifference difference;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            QColor const p = a.pixelColor(x, y);
            QColor const q = b.pixelColor(x, y);
            int const largest = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
            difference.largest = std::max(difference.largest, largest);
            difference.pixels += largest > 0;
            difference.beyondOneLevel += largest > 1;
        }
    return difference;
}

MATCHER_P2(IsColour, expected, tolerance, "")
{
    QColor const& actual = arg;
    bool const near = std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
                      && std::abs(actual.blue() - expected.blue()) <= tolerance;
    *result_listener << "is " << actual.name().toStdString();
    return near;
}

}    // namespace Ombrelix::ViewTests

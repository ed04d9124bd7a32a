/*
 * Lets the user pick a window and level by dragging a rectangle over a 2D view. The constructor
 * puts one handler into each of four views, and all handlers share one rectangle object and report
 * back to the mode. A left press starts the drag, moves redraw it, and the release goes through
 * select(), which has windowLevelOf() scan the voxels and writes the result to the options. Both
 * select() and Esc finish in cancel(), which detaches everything through end() before signalling
 * and scheduling deletion.
 */
#include "sdk/view/WindowToSelection.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/GlView.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/LU>

#include <QtCore/qnamespace.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ombrelix {

/// The rectangle being dragged, in the display's pixels.
class WindowToSelection::Rectangle : public GlObject
{
public:
    void draw(GlView const& view) override
    {
        auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
        if (!lines || !corners)
            return;
        Eigen::Vector4i const& rect = view.viewport();
        GL::ViewState pixels = view.viewState();
        // The corners are already in display pixels, so only the projection does any work. It maps
        // the viewport to -1..1 and flips y, as pixel rows grow downwards: with a viewport
        // starting at x = 100 and 400 wide, pixel 300 becomes 1.5 - 1 - 0.5 = 0, the middle.
        pixels.modelView = Eigen::Matrix4d::Identity();
        pixels.projection = Eigen::Matrix4d::Identity();
        pixels.projection(0, 0) = 2.0 / rect[2];
        pixels.projection(0, 3) = -1.0 - 2.0 * rect[0] / rect[2];
        pixels.projection(1, 1) = -2.0 / rect[3];
        pixels.projection(1, 3) = 1.0 + 2.0 * rect[1] / rect[3];
        Eigen::Vector2d const& a = corners->first;
        Eigen::Vector2d const& b = corners->second;
        lines->renderLines({{a.x(), a.y(), 0.0}, {b.x(), a.y(), 0.0}, {b.x(), b.y(), 0.0}, {a.x(), b.y(), 0.0}, {a.x(), a.y(), 0.0}},
                           GL::LineRenderer::Options(Eigen::Vector3d(1.0, 1.0, 0.0), 1.0, Eigen::Matrix4d::Identity(), 0x0F0F, 2.0), pixels,
                           GL::Primitive::LineStrip);
    }
    std::string typeName() const override { return "WindowToSelectionRectangle"; }

    // In the order dragged, not sorted; empty until the first press, and then nothing is drawn.
    std::optional<std::pair<Eigen::Vector2d, Eigen::Vector2d>> corners;
};

/// Drags the rectangle in one view and cancels on Esc.
class WindowToSelection::Handler : public GUI::EventHandler
{
public:
    Handler(WindowToSelection& mode, GUI::View& view) : m_mode(mode), m_view(view) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event) override
    {
        Rectangle& rectangle = *m_mode.m_rectangle;
        switch (event.type)
        {
        case GUI::MouseEvent::Press:
            if (event.button != GUI::MouseEvent::LeftButton)
                return {};
            m_start = event.position;
            rectangle.corners = {{event.position, event.position}};
            // The mode still owns the rectangle; end() must take it out of the view before it is
            // freed.
            m_view.glView().addObject(&rectangle);
            m_view.update();
            return GUI::EventResult::consumed();
        case GUI::MouseEvent::Move:
            // Without a press seen by this handler there is no drag, so the move is left to the
            // other handlers.
            if (!m_start)
                return {};
            rectangle.corners = {{*m_start, event.position}};
            m_view.update();
            return GUI::EventResult::consumed();
        case GUI::MouseEvent::Release:
            if (!m_start || event.button != GUI::MouseEvent::LeftButton)
                return {};
            // This ends the mode, which destroys this handler, so no member may be touched after
            // the call.
            m_mode.select(m_view, *m_start, event.position);
            return GUI::EventResult::consumed();
        default: return {};
        }
    }

    GUI::EventResult handleKeyEvent(GUI::KeyEvent const& event) override
    {
        if (!event.press || event.key != Qt::Key_Escape)
            return {};
        m_mode.cancel();
        return GUI::EventResult::consumed();
    }

private:
    WindowToSelection& m_mode;
    GUI::View& m_view;
    std::optional<Eigen::Vector2d> m_start;
};

// The display, image and options are held by reference and used until the mode ends, so they must
// outlive it.
WindowToSelection::WindowToSelection(GUI::RadiologyDisplay& display, SharedImageSet const& image, DisplayOptions2d& options)
    : m_display(display), m_image(image), m_options(options), m_rectangle(std::make_unique<Rectangle>())
{
    m_views = {&display.imageView2D(), &display.sliceView(0), &display.sliceView(1), &display.sliceView(2)};
    for (GUI::View* view : m_views)
    {
        auto handler = std::make_unique<Handler>(*this, *view);
        // The view takes ownership on the next call; the raw pointer is kept at the same index as
        // its view so that end() can remove it.
        m_handlers.push_back(handler.get());
        // Above every handler of the screen and the tools while the mode runs.
        view->addEventHandler(std::move(handler), 1000);
    }
}

WindowToSelection::~WindowToSelection()
{
    // Covers destruction without a cancel(), where the views would keep a handler and a rectangle
    // pointing at freed memory; `ended` is not emitted then.
    end();
}

void WindowToSelection::end()
{
    // An empty list means already detached, which makes a second call, such as the destructor's
    // after cancel(), do nothing.
    if (m_handlers.empty())
        return;
    for (std::size_t i = 0; i < m_views.size(); ++i)
    {
        m_views[i]->glView().removeObject(m_rectangle.get());
        m_views[i]->removeEventHandler(m_handlers[i]);
        m_views[i]->update();
    }
    m_handlers.clear();
}

void WindowToSelection::cancel()
{
    if (m_finished)
        return;
    // Set before the signal, so that a receiver of `ended` calling cancel() again returns at once.
    m_finished = true;
    end();
    ended.emitSignal();
    // Deletion is deferred because the call may come from a handler's event, with select() or this
    // function still on the stack.
    deleteLater();
}

void WindowToSelection::select(GUI::View& view, Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2)
{
    // `corner1` may refer to the handler's own start point, which cancel() destroys, so both
    // corners are used before it. With no result the options stay as they are, but the mode still
    // ends.
    if (auto const windowLevel = windowLevelOf(view, m_image, corner1, corner2))
    {
        m_options.setWindow(windowLevel->first);
        m_options.setLevel(windowLevel->second);
    }
    cancel();
}

std::optional<std::pair<double, double>> WindowToSelection::windowLevelOf(GUI::View const& view, SharedImageSet const& image,
                                                                          Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2)
{
    auto const* slices = dynamic_cast<ImageView2D const*>(&view);
    SharedImage const* const frame = image.get(-1);
    MemImage const* const memory = image.mem(-1);
    if (!slices || !frame || !memory)
        return std::nullopt;
    ImageDescriptor const& descriptor = frame->descriptor();
    Eigen::Vector3i const size = descriptor.dimensions();
    // The image axis closest to the plane's normal is held at the shown slice; the other two are searched.
    Slice const& slice = slices->sliceView().glSlice().slice();
    // Turns the world normal into image axes; the largest component by size wins, so (0.1, -0.9,
    // 0.2) selects axis 1.
    Eigen::Vector3d const normal = frame->matrix().block<3, 3>(0, 0).inverse() * slice.normal();
    int axis = 0;
    normal.cwiseAbs().maxCoeff(&axis);
    // Rounds to the nearest slice, 12.6 to 13; a centre that rounds to a slice outside the image
    // gives no result.
    long const sliceIndex = std::lround(frame->worldToPixel(slice.center())[axis]);
    if (sliceIndex < 0 || sliceIndex >= size[axis])
        return std::nullopt;
    // Sorting per coordinate allows a drag in any direction: (50, 80) and (20, 90) give low (20,
    // 80) and high (50, 90).
    Eigen::Vector2d const low = corner1.cwiseMin(corner2);
    Eigen::Vector2d const high = corner1.cwiseMax(corner2);
    GL::ViewState const& state = view.glView().viewState();
    int const u = (axis + 1) % 3;
    int const v = (axis + 2) % 3;
    int const channels = descriptor.channels();
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    Eigen::Vector3d pixel;
    pixel[axis] = double(sliceIndex);
    for (int j = 0; j < size[v]; ++j)
        for (int i = 0; i < size[u]; ++i)
        {
            pixel[u] = i;
            pixel[v] = j;
            // Each voxel centre is projected to the view and tested there, so the rectangle needs
            // no mapping back into the image; its edges count as inside.
            Eigen::Vector3d const window = state.project(frame->pixelToWorld(pixel));
            if (window.x() < low.x() || window.x() > high.x() || window.y() < low.y() || window.y() > high.y())
                continue;
            // x runs fastest, then y, then z, with the channels of a voxel side by side: in a 10 x
            // 10 slice of 3 channels, voxel (2, 1, 0) starts at 12 * 3 = 36.
            std::size_t const index = ((std::size_t(pixel.z()) * size.y() + std::size_t(pixel.y())) * size.x() + std::size_t(pixel.x())) * channels;
            for (int c = 0; c < channels; ++c)
            {
                double const value = descriptor.storageToOriginal(memory->valueAsDouble(index + std::size_t(c)));
                minimum = std::min(minimum, value);
                maximum = std::max(maximum, value);
            }
        }
    // The infinities are still in place only if no value was taken.
    if (minimum > maximum)
        return std::nullopt;
    // Values from -50 to 150 give window 200 and level 50.
    double const window = maximum > minimum ? maximum - minimum : 1.0;
    return std::pair(window, (maximum + minimum) / 2.0);
}

}    // namespace Ombrelix

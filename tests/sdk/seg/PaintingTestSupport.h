#pragma once

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fmt/format.h>

#include <memory>
#include <sstream>
#include <string>

namespace Ombrelix::PaintingTests {

/// One frame of `size` voxels of `spacing` placed by a translation, short values from `value(x, y, z)`.
template <class Value>
std::unique_ptr<SharedImageSet> image(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, Value&& value,
                                      Eigen::Vector3d const& origin = {-7.0, 3.0, 11.0})
{
    ImageDescriptor descriptor(PixelType::Short, size);
    descriptor.setSpacing(spacing, true);
    auto frame = TypedImage<std::int16_t>::zeros(descriptor);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                frame->setValue(std::int16_t(value(x, y, z)), x, y, z);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 3) = origin;
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(frame), matrix);
    return set;
}

/// An empty label map of the image's geometry, `frames` times.
inline std::unique_ptr<SharedImageSet> labelMapOf(SharedImageSet const& image, int frames = 1)
{
    auto labels = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
    {
        ImageDescriptor descriptor(PixelType::UByte, image.get(0)->descriptor().dimensions());
        descriptor.setSpacing(image.get(0)->descriptor().spacing(), true);
        labels->add(MemImage::create(descriptor), image.get(0)->matrix());
    }
    return labels;
}

inline std::uint8_t* voxels(SharedImageSet& labels, int frame = 0)
{
    return static_cast<std::uint8_t*>(labels.mem(frame)->data());
}

inline QByteArray bytes(SharedImageSet& labels, int frame = 0)
{
    return QByteArray(reinterpret_cast<char const*>(voxels(labels, frame)), int(labels.mem(frame)->descriptor().byteSize()));
}

/// Runs a numpy script that prints the number of voxels where its reference and the label map (given on standard
/// input, `labels` of shape z, y, x) differ; the count, or -1 when the script failed.
inline int numpyDifferences(std::string const& script, SharedImageSet& labels)
{
    TestSupport::ProcessResult const result = TestSupport::runPython(script, {}, bytes(labels));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream output(result.output);
    int differences = -1;
    output >> differences;
    return result.exitCode == 0 ? differences : -1;
}

/// numpy: the voxels of a grid (placed by a translation) whose centres lie within `radius` mm of a polyline take
/// `label`, the others 0; with a plane height (a z value), only the layer the axial plane cuts, measured within it.
inline std::string capsuleScript(Eigen::Vector3i const& gridSize, Eigen::Vector3d const& spacing, Eigen::Vector3d const& origin,
                                 std::vector<Eigen::Vector3d> const& path, double radius, int label, std::string const& plane = "None")
{
    std::string points;
    for (Eigen::Vector3d const& p : path)
        points += fmt::format("({},{},{}),", p.x(), p.y(), p.z());
    return fmt::format(R"(
import sys, numpy as np
labels = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape({2}, {1}, {0})
z, y, x = np.meshgrid(*[np.arange(n) for n in ({2}, {1}, {0})], indexing='ij')
world = np.stack([x * {3} + {6}, y * {4} + {7}, z * {5} + {8}], axis=-1)
plane = {12}
if plane is not None:
    world = world.copy(); world[..., 2] = plane
path = np.array([{9}], dtype=float)
inside = np.zeros(labels.shape, bool)
for a, b in zip(path, path[1:] if len(path) > 1 else path):
    d = b - a
    t = np.clip(((world - a) @ d) / max(d @ d, 1e-300), 0, 1) if d @ d > 0 else np.zeros(labels.shape)
    inside |= np.linalg.norm(world - (a + t[..., None] * d), axis=-1) <= {10}
if plane is not None:
    inside &= np.abs(z * {5} + {8} - plane) < {5} / 2
expected = np.where(inside, {11}, 0)
print(int((expected != labels).sum()))
)",
                       gridSize.x(), gridSize.y(), gridSize.z(), spacing.x(), spacing.y(), spacing.z(), origin.x(), origin.y(), origin.z(), points,
                       radius, label, plane);
}

/// Mouse events at world points of a slice view.
struct Mouse
{
    ImageView2D& view;

    Eigen::Vector2d at(Eigen::Vector3d const& world) const
    {
        Eigen::Vector3d const window = view.glView().viewState().project(world);
        return window.head<2>();
    }
    GUI::EventResult send(GUI::MouseEvent::Type type, Eigen::Vector3d const& world, int modifiers = GUI::NoModifier, bool held = true) const
    {
        GUI::MouseEvent event;
        event.type = type;
        event.button = type == GUI::MouseEvent::Move ? GUI::MouseEvent::NoButton : GUI::MouseEvent::LeftButton;
        event.buttons = (type == GUI::MouseEvent::Release || !held) ? 0 : GUI::MouseEvent::LeftButton;
        event.modifiers = modifiers;
        event.position = at(world);
        return view.dispatchMouseEvent(event);
    }
    /// Press at the first point, moves through the others, release at the last.
    void drag(std::vector<Eigen::Vector3d> const& path) const
    {
        send(GUI::MouseEvent::Press, path.front());
        for (std::size_t i = 1; i < path.size(); ++i)
            send(GUI::MouseEvent::Move, path[i]);
        send(GUI::MouseEvent::Release, path.back());
    }
};

/// A display whose views are laid out on 800 x 600 pixels and show the image, each slice view through `centre`.
inline void showIn(GUI::RadiologyDisplay& display, SharedImageSet& image, SharedImageSet* labels, Eigen::Vector3d const& centre)
{
    for (GUI::View* view : display.views())
    {
        DataList data({&image});
        if (labels)
            data.add(labels);
        view->setVisibleData(data);
    }
    display.layout(QSize(800, 600));
    for (GUI::View* view : display.views())
        view->reset();
    display.centerSliceViewsAt(centre);
}

}    // namespace Ombrelix::PaintingTests

/*
 * Fills the views of a display with overlays: corner texts, patient side letters and the view
 * options, as selected by flag bits. The corner texts are passed as functions that read the view's
 * current image and state when called, so they follow a change of data without being set again.
 * The helpers return an empty string where a view has nothing to tell. These functions keep plain
 * pointers to the views, so they must not be called once the views are gone.
 */
#include "sdk/view/RadiologyViewOverlays.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/InteractiveViewOptionsOverlay.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/LU>

#include <fmt/core.h>

#include <cmath>

namespace Ombrelix {

namespace {

using GUI::ViewOverlay;

// Null when the view shows no intensity image; callers check for it before use.
SharedImageSet* firstImage(GUI::View const& view)
{
    return view.glView().firstIntensityImage();
}

std::string slicePosition(GUI::View const& view)
{
    auto const* slices = dynamic_cast<ImageView2D const*>(&view);
    SharedImageSet* const image = firstImage(view);
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    // The volume view fails the cast and single-slice images have nothing to count, so both get no
    // text.
    if (!slices || !frame || frame->descriptor().slices() < 2)
        return {};
    Slice const& slice = slices->sliceView().glSlice().slice();
    // Turns the plane's world normal into the image's own axes, so that slices are counted along
    // the right axis in a rotated volume as well. An oblique plane is counted along the axis its
    // normal is closest to: (0.1, 0.2, 0.97) picks axis 2.
    Eigen::Vector3d const normal = frame->matrix().block<3, 3>(0, 0).inverse() * slice.normal();
    int axis = 0;
    normal.cwiseAbs().maxCoeff(&axis);
    // Rounded to the nearest slice before the range check: 41.6 becomes index 42, shown as number
    // 43. A centre at -0.4 still counts as the first slice, while -0.6 becomes -1 and gives no
    // text.
    double const index = std::round(frame->worldToPixel(slice.center())[axis]);
    int const count = frame->descriptor().dimensions()[axis];
    // A plane outside the data shows no slice of it, so no number either.
    if (index < 0.0 || index >= count)
        return {};
    return fmt::format("Slice {}/{}", index + 1, count);
}

// `Options` selects which display options of the image are read, as 2D and 3D views have separate
// ones. Missing options or a window of zero or less give no text.
template <class Options>
std::string windowLevel(SharedImageSet* image)
{
    auto const* options = image ? image->components().get<Options>() : nullptr;
    if (!options || options->window() <= 0.0)
        return {};
    return fmt::format("W: {:g} L: {:g}", options->window(), options->level());
}

std::string patientInformation(GUI::View const& view)
{
    SharedImageSet* const image = firstImage(view);
    if (!image)
        return {};
    std::string name;
    std::string id;
    image->properties().param("PatientName", name);
    image->properties().param("PatientID", id);
    // With only one of the two known, the sum is just that one, without brackets; with neither it
    // is empty.
    if (name.empty() || id.empty())
        return name + id;
    return name + " (" + id + ")";
}

/// The patient's sides at the edges of a slice view through volumes or of the volume view, from the screen's
/// right and down directions in the world.
class OrientationLettersOverlay : public ViewOverlay
{
public:
    // The base class gets an empty text because `placedTexts` supplies the four letters itself.
    // The view is held by reference and must outlive the overlay.
    explicit OrientationLettersOverlay(GUI::View const& view) : ViewOverlay(TopEdge, {}), m_view(view) {}

    std::vector<PlacedText> placedTexts() const override
    {
        if (!m_view.glView().firstIntensityImage() && !m_view.glView().firstLabelMap())
            return {};
        Eigen::Vector3d right;
        Eigen::Vector3d down;
        if (auto const* slices = dynamic_cast<ImageView2D const*>(&m_view))
        {
            // A plain 2D image has no patient sides.
            if (!slices->sliceView().glSlice().isVolumeSlice())
                return {};
            // The first two columns are the world directions of the window's x and y axes; window
            // y runs downwards, so the second is used as it is.
            Eigen::Matrix4d const toWorld = slices->sliceView().windowToWorld();
            right = toWorld.block<3, 1>(0, 0);
            down = toWorld.block<3, 1>(0, 1);
        }
        else if (auto const* volume = dynamic_cast<ImageView3D const*>(&m_view))
        {
            Eigen::Matrix4d const& camera = volume->volumeView().matrix();
            right = camera.block<3, 1>(0, 0);
            // The camera's second column points up on the screen, hence the minus sign to get the
            // downward direction.
            down = -camera.block<3, 1>(0, 1);
        }
        else
            return {};
        // A zero direction has no side, yet `sideLetter` would still answer "R" for it.
        if (right.isZero() || down.isZero())
            return {};
        // Opposite edges use the negated direction. With right = (1, 0, 0) and down = (0, 1, 0),
        // the letters are A on top, P at the bottom, R on the left and L on the right.
        return {{TopEdge, RadiologyViewOverlays::sideLetter(-down)},
                {BottomEdge, RadiologyViewOverlays::sideLetter(down)},
                {LeftEdge, RadiologyViewOverlays::sideLetter(-right)},
                {RightEdge, RadiologyViewOverlays::sideLetter(right)}};
    }

private:
    GUI::View const& m_view;
};

}    // namespace

// Names the side by the largest component of a world direction, so an oblique direction gets one
// letter only.
std::string RadiologyViewOverlays::sideLetter(Eigen::Vector3d const& direction)
{
    // Rows are the world axes x, y, z; the first column is the negative side, the second the
    // positive. (0.1, -0.9, 0.4) picks row 1 and a negative sign, so "A".
    static char const* const letters[3][2] = {{"R", "L"}, {"A", "P"}, {"I", "S"}};
    int axis = 0;
    direction.cwiseAbs().maxCoeff(&axis);
    return letters[axis][direction[axis] > 0.0 ? 1 : 0];
}

// Each type serves both as a bit in `flags` and as the key its overlay is set under. A type
// missing from `flags` is skipped, not removed, so an overlay set earlier stays.
void RadiologyViewOverlays::addOverlays(GUI::RadiologyDisplay& display, int flags)
{
    for (GUI::View* view : display.views())
    {
        bool const isVolume = dynamic_cast<ImageView3D*>(view) != nullptr;
        auto const add = [&](Type type, ViewOverlay::Corner corner, std::function<std::string()> text) {
            if (flags & type)
                view->setOverlay(type, std::make_unique<ViewOverlay>(corner, std::move(text)));
        };
        // The stored functions capture `view` by value, since they outlive this turn of the loop.
        add(ViewName, ViewOverlay::TopLeft, [view] { return view->name(); });
        add(DataName, ViewOverlay::TopLeft, [view] {
            SharedImageSet* const image = firstImage(*view);
            return image ? image->name() : std::string();
        });
        add(PatientInformation, ViewOverlay::TopLeft, [view] { return patientInformation(*view); });
        add(Frame, ViewOverlay::TopRight, [view] {
            SharedImageSet* const image = firstImage(*view);
            // Shown only for more than one frame. `focus` counts from zero, so focus 0 of 20
            // frames reads "Frame 1/20".
            return image && image->size() > 1 ? fmt::format("Frame {}/{}", image->focus() + 1, image->size()) : std::string();
        });
        add(SlicePosition, ViewOverlay::TopRight, [view] { return slicePosition(*view); });
        add(WindowLevel, ViewOverlay::BottomLeft, [view, isVolume] {
            return isVolume ? windowLevel<DisplayOptions3d>(firstImage(*view)) : windowLevel<DisplayOptions2d>(firstImage(*view));
        });
        // Added to every view; the overlay itself returns no letters for a plain 2D image.
        if (flags & Orientation)
            view->setOverlay(Orientation, std::make_unique<OrientationLettersOverlay>(*view));
        if (flags & ViewOptions)
            view->setOverlay(ViewOptions, std::make_unique<InteractiveViewOptionsOverlay>(display, *view));
        // The volume view fails the cast and gets no zoom text. A zoom of 1.25 reads "Zoom: 125%".
        if (auto* const slices = dynamic_cast<ImageView2D*>(view))
            add(Zoom, ViewOverlay::BottomRight, [slices] { return fmt::format("Zoom: {:.0f}%", slices->sliceView().zoom() * 100.0); });
    }
}

}    // namespace Ombrelix

#pragma once

#include "model/DataSet.h"
#include "sdk/core/Signal.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/PlacedLabels.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class GlView;

/// What the overlays of geometric annotations share: the binding to a dataset's active geometric-annotation layer,
/// the view kinds they draw in, and the numbered names of the annotations of the shown frame.
class GlGeometricAnnotationOverlay : public GlObject, public SignalReceiver
{
public:
    /// One text drawn at a world point in an annotation type's colour.
    using Label = PlacedLabels::Label;

    /// Binds the overlay to the dataset's active geometric-annotation layer and follows its frame, edits and focus;
    /// null, or a dataset without such a layer, unbinds it (it then draws nothing).
    void setData(DataSet const* dataSet);
    bool isBound() const { return m_dataSet != nullptr; }

    /// Slice views (kind 1) follow the first flag, every other view the second.
    void setShownIn2DViews(bool shown) { m_shownIn2D = shown; }
    void setShownIn3DViews(bool shown) { m_shownIn3D = shown; }

    /// The slab of world that a slice view through a volume shows: one voxel thick about its plane. An annotation
    /// belongs to the slices it meets and is drawn only there, as the image's own voxels are; numbering still counts
    /// the annotations of other slices, so that a name stays the same on every slice.
    struct ShownSlab
    {
        Eigen::Vector3d normal;
        /// The plane's distance from the origin along the normal.
        double offset = 0.0;
        double halfThickness = 0.0;
        /// The directions of the frame's axes (columns), along which boxes run, and their inverse.
        Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();
        Eigen::Matrix3d toAxes = Eigen::Matrix3d::Identity();

        bool meets(GeometricAnnotation const& annotation) const;
        bool operator==(ShownSlab const& other) const
        {
            return normal == other.normal && offset == other.offset && halfThickness == other.halfThickness && axes == other.axes;
        }
    };
    /// The slab a view shows, or none where every annotation of the frame is drawn (volume and plain 2D views).
    std::optional<ShownSlab> shownSlab(GlView const& view) const;

    /// Rebuilds what is drawn from the current frame; GL buffers follow at the next draw.
    virtual void refreshBuffers() = 0;
    /// The texts drawn with the annotations that meet the slab, or with all of them (none while the settings hide
    /// them).
    virtual std::vector<Label> labels(std::optional<ShownSlab> const& slab = std::nullopt) const = 0;

    /// Changes with the annotations drawn, the focus, the shown frame and the settings and flags that shape the
    /// drawing; none while the overlay is unbound or the shown frame holds no annotation.
    std::optional<std::uint64_t> drawingKey() const override;

protected:
    /// Draws the labels' texts at their anchors in their colours, all in one batch; the labels are made again only
    /// after the drawing key changed.
    void drawLabels(GlView const& view);
    /// What is drawn was rebuilt (annotations, frame, focus).
    void drawingChanged();
    /// The settings that shape the drawing (sizes, names shown), read at every draw.
    virtual std::vector<double> drawingSettings() const { return {}; }

    bool shownIn(GlView const& view) const;
    /// The frame the image set shows; 0 without a dataset.
    std::size_t currentFrame() const;
    std::vector<GeometricAnnotation> const* frameAnnotations() const;
    GeometricAnnotationType const* typeOf(GeometricAnnotation const& annotation) const;
    /// The annotations of the frame whose type is of `kind` and that meet the slab when one is given, with their names
    /// "<type> #<n>", n counting per type over the whole frame.
    template <class Visit>
    void forEachNamed(GeometricAnnotationKind kind, Visit&& visit, std::optional<ShownSlab> const& slab = std::nullopt) const;
    /// The focused annotation when it lies on the shown frame and is of `kind`.
    GeometricAnnotation const* focused(GeometricAnnotationKind kind) const;
    DataSet const* m_dataSet = nullptr;
    DataSet::GeometricAnnotationData const* m_annotations = nullptr;
    std::vector<GeometricAnnotationType> m_types;

private:
    bool m_shownIn2D = true;
    bool m_shownIn3D = true;
    /// What each view drew last: the labels it places, the drawing they were made for and the slab they meet.
    struct ViewLabels
    {
        PlacedLabels placed;
        std::uint64_t key = 0;
        std::optional<ShownSlab> slab;
    };
    std::map<GlView const*, ViewLabels> m_labels;
    /// Numbers from one counter shared by all overlays, so that no two drawings get the same key.
    mutable std::uint64_t m_drawingKey = 0;
    /// The settings and flags as the drawing key last saw them.
    mutable std::vector<double> m_settingsSeen;
};

template <class Visit>
void GlGeometricAnnotationOverlay::forEachNamed(GeometricAnnotationKind kind, Visit&& visit, std::optional<ShownSlab> const& slab) const
{
    std::vector<GeometricAnnotation> const* annotations = frameAnnotations();
    if (!annotations)
        return;
    std::vector<int> counters(m_types.size(), 1);
    for (GeometricAnnotation const& annotation : *annotations)
    {
        GeometricAnnotationType const* type = typeOf(annotation);
        if (!type || type->kind != kind)
            continue;
        std::string const name = type->name.toStdString() + " #" + std::to_string(counters[annotation.type]++);
        if (!slab || slab->meets(annotation))
            visit(annotation, *type, name);
    }
}

}    // namespace Ombrelix

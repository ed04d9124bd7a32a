#pragma once

#include "tools/AnnotationActionSharedState.h"
#include "tools/GlGeometricAnnotationOverlay.h"

#include <memory>

namespace Ombrelix {

namespace GL {
class LineBuffer;
class VertexBuffer;
}

/// The line measurements of the shown frame: white lines max(size - 8, 1) wide with end points in their types'
/// colours, labelled with name and length at their start; the focused one drawn again wider.
class GlLineMeasurements : public GlGeometricAnnotationOverlay
{
public:
    explicit GlLineMeasurements(AnnotationActionSharedState::LineSettings& settings);
    ~GlLineMeasurements() override;

    void refreshBuffers() override;
    void draw(GlView const& view) override;
    std::string typeName() const override { return "lineMeasurements"; }

    /// The labels drawn: "<name> (<length> mm)", the name or the length alone, as the settings ask.
    std::vector<Label> labels(std::optional<ShownSlab> const& slab = std::nullopt) const override;

    /// Draws a polyline through the points with dots of the settings' size in the colour; with show length and
    /// two points or more, the length of the first segment ("12.35 mm") at the first point.
    static void renderSingleLine(std::vector<Eigen::Vector3d> const& points, GlView const& view, Eigen::Vector3d const& colour,
                                 AnnotationActionSharedState::LineSettings const& settings);
    /// The length text of a segment.
    static std::string lengthText(double length);

private:
    std::vector<double> drawingSettings() const override
    {
        return {m_settings.size, double(m_settings.showNames), double(m_settings.showLength)};
    }

    AnnotationActionSharedState::LineSettings& m_settings;
    std::vector<Eigen::Vector3d> m_points;
    std::vector<Eigen::Vector4d> m_colours;
    bool m_uploaded = false;
    struct Buffers
    {
        std::unique_ptr<GL::VertexBuffer> points;
        std::unique_ptr<GL::LineBuffer> lines;
    };
    /// The start and end of each line of the frame that meets the slab (all without one), in its type's colour.
    void collectSegments(std::optional<ShownSlab> const& slab, std::vector<Eigen::Vector3d>& points, std::vector<Eigen::Vector4d>& colours) const;
    static bool upload(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours, Buffers& buffers);

    /// All lines of the frame.
    Buffers m_frameBuffers;
    /// The lines on the slice of a slice view that does not show them all, made again at each of its draws.
    Buffers m_slabBuffers;
};

}    // namespace Ombrelix

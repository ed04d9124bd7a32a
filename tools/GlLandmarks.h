#pragma once

#include "tools/AnnotationActionSharedState.h"
#include "tools/GlGeometricAnnotationOverlay.h"

#include <functional>
#include <memory>

namespace Ombrelix {

namespace GL {
class VertexBuffer;
}

/// The landmarks of the shown frame as smoothed points in their types' colours with their names; the focused one
/// drawn again larger.
class GlLandmarks : public GlGeometricAnnotationOverlay
{
public:
    explicit GlLandmarks(AnnotationActionSharedState::LandmarkSettings& settings);
    ~GlLandmarks() override;

    void refreshBuffers() override;
    void draw(GlView const& view) override;
    std::string typeName() const override { return "landmarks"; }

    /// The names drawn beside the landmarks (empty while names are off).
    std::vector<Label> labels(std::optional<ShownSlab> const& slab = std::nullopt) const override;

private:
    /// Draws the landmarks of the frame that meet the slab, with the pipeline enabled.
    void drawOnSlab(ShownSlab const& slab);
    std::vector<double> drawingSettings() const override { return {m_settings.pointSize, double(m_settings.showNames)}; }

    AnnotationActionSharedState::LandmarkSettings& m_settings;
    std::function<Eigen::Vector3d(Eigen::Vector3d const&)> m_transformPoint = [](Eigen::Vector3d const& p) { return p; };
    std::vector<Eigen::Vector3f> m_positions;
    std::vector<Eigen::Vector4f> m_colours;
    bool m_uploaded = false;
    std::unique_ptr<GL::VertexBuffer> m_buffer;
    std::unique_ptr<GL::VertexBuffer> m_focusBuffer;
    /// The landmarks that meet the slab a slice view shows, made again at each of its draws.
    std::unique_ptr<GL::VertexBuffer> m_slabBuffer;
};

}    // namespace Ombrelix

#pragma once

#include "files/GeometricAnnotation.h"
#include "files/GeometricAnnotationType.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/PlacedLabels.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {

class GlBox;
class SharedImageSet;

namespace GL {
class LineBuffer;
class VertexBuffer;
}

/// Imported annotations drawn over the views before they are applied, one frame at a time: landmarks as points and
/// lines in their type colours, each labelled "<type> #<n> (Imported)" with n counting per type within the frame,
/// and boxes as outlines. It takes no part in fitting the views to their content.
class GlAnnotationsPreview : public GlObject
{
public:
    using Label = PlacedLabels::Label;

    GlAnnotationsPreview();
    ~GlAnnotationsPreview() override;
    GlAnnotationsPreview(GlAnnotationsPreview const&) = delete;
    GlAnnotationsPreview& operator=(GlAnnotationsPreview const&) = delete;

    /// Rebuilds what every frame draws; annotations whose type index lies beyond `types` are left out.
    void setGeometricAnnotations(std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                 std::vector<GeometricAnnotationType> const& types, SharedImageSet const& image);
    void setCurrentFrame(int frame) { m_currentFrame = frame; }
    int currentFrame() const { return m_currentFrame; }

    /// What a frame draws (empty for a frame out of range).
    std::vector<Label> pointLabels(int frame) const;
    std::vector<Label> lineLabels(int frame) const;
    std::size_t boxCount(int frame) const;

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlAnnotationPreview"; }

private:
    struct Frame
    {
        std::vector<Eigen::Vector3f> pointPositions;
        std::vector<Eigen::Vector4f> pointColours;
        PlacedLabels pointLabels;
        std::vector<std::unique_ptr<GlBox>> boxes;
        std::vector<Eigen::Vector3d> lineVertices;
        std::vector<Eigen::Vector4d> lineColours;
        PlacedLabels lineLabels;
        std::unique_ptr<GL::VertexBuffer> pointBuffer;
        std::unique_ptr<GL::LineBuffer> lineBuffer;
        bool uploaded = false;
    };

    Frame const* frame(int index) const;
    void upload(Frame& frame);

    int m_currentFrame = 0;
    std::vector<Frame> m_frames;
};

}    // namespace Ombrelix

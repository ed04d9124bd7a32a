/*
 * Turns imported annotations into drawable data for each frame and draws the current frame's share
 * of it. setGeometricAnnotations sorts the annotations into points, boxes and lines on the CPU
 * side; the vertex buffers follow on the first draw of a frame. Changing the current frame
 * therefore only selects another prepared entry, and a new set of annotations discards all entries
 * together with their buffers.
 */
#include "annotation/GlAnnotationsPreview.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlView.h"
#include "tools/GlBoundingBoxes.h"

#include <string>
#include <variant>

namespace Ombrelix {

GlAnnotationsPreview::GlAnnotationsPreview() = default;

GlAnnotationsPreview::~GlAnnotationsPreview() = default;

void GlAnnotationsPreview::setGeometricAnnotations(std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                   std::vector<GeometricAnnotationType> const& types, SharedImageSet const& image)
{
    m_frames.clear();
    // The new entries start with uploaded false, so each one gets fresh buffers when it is next
    // drawn.
    m_frames.resize(annotations.size());
    for (std::size_t f = 0; f < annotations.size(); ++f)
    {
        Frame& frame = m_frames[f];
        // One counter for each type, starting at 1 again on every frame. Points and lines of a
        // type share it: two points and then a line of type "A" become A #1, A #2 and A #3.
        std::vector<int> counters(types.size(), 1);
        Image const* frameImage = image.img(int(f));
        // A single slice counts as two-dimensional only from a height of 2; an image of height 1,
        // or a missing one, does not.
        bool const twoDimensional = frameImage && frameImage->slices() <= 1 && frameImage->height() >= 2;
        std::vector<Label> pointLabels;
        std::vector<Label> lineLabels;
        for (GeometricAnnotation const& annotation : annotations[f])
        {
            // The type indexes both the types and the counters, so one out of range has to be
            // skipped before either is read.
            if (annotation.type >= types.size())
                continue;
            GeometricAnnotationType const& type = types[annotation.type];
            // The counter advances only when a name is made, so boxes, which carry no label, use
            // up no number.
            auto nextName = [&] { return type.name.toStdString() + " #" + std::to_string(counters[annotation.type]++) + " (Imported)"; };
            if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
            {
                frame.pointPositions.push_back(point->cast<float>());
                frame.pointColours.push_back(type.color.cast<float>());
                pointLabels.push_back({nextName(), *point, type.color});
            }
            else if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
            {
                // The box outline is built from the frame's own image, so a box on a frame without
                // one is left out.
                SharedImage const* grid = image.get(int(f));
                if (!grid)
                    continue;
                frame.boxes.push_back(GlBoundingBoxes::makeBox(*box, *grid, twoDimensional, type.color.head<3>()));
                frame.boxes.back()->setLineWidth(2.0);
            }
            else if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
            {
                frame.lineVertices.push_back(line->start());
                frame.lineVertices.push_back(line->end());
                // One colour for each vertex, hence two for each segment, which keeps the colours
                // as long as the vertices.
                frame.lineColours.insert(frame.lineColours.end(), 2, type.color);
                // A line is labelled at its start point.
                lineLabels.push_back({nextName(), line->start(), type.color});
            }
        }
        frame.pointLabels.setLabels(std::move(pointLabels));
        frame.lineLabels.setLabels(std::move(lineLabels));
    }
}

GlAnnotationsPreview::Frame const* GlAnnotationsPreview::frame(int index) const
{
    // The sign is tested first, as a negative index would become a huge unsigned one.
    return index >= 0 && std::size_t(index) < m_frames.size() ? &m_frames[std::size_t(index)] : nullptr;
}

std::vector<GlAnnotationsPreview::Label> GlAnnotationsPreview::pointLabels(int index) const
{
    Frame const* shown = frame(index);
    return shown ? shown->pointLabels.labels() : std::vector<Label>{};
}

std::vector<GlAnnotationsPreview::Label> GlAnnotationsPreview::lineLabels(int index) const
{
    Frame const* shown = frame(index);
    return shown ? shown->lineLabels.labels() : std::vector<Label>{};
}

std::size_t GlAnnotationsPreview::boxCount(int index) const
{
    Frame const* shown = frame(index);
    return shown ? shown->boxes.size() : 0;
}

void GlAnnotationsPreview::upload(Frame& shown)
{
    shown.pointBuffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
    shown.pointBuffer->setData(shown.pointPositions, shown.pointColours);
    shown.lineBuffer = std::make_unique<GL::LineBuffer>();
    // Without lines the buffer stays empty; draw tests the same condition and does not render it
    // then.
    if (!shown.lineVertices.empty())
        GL::LineRenderer::makeVertexData(shown.lineVertices, shown.lineColours, GL::Primitive::Lines, *shown.lineBuffer);
    shown.uploaded = true;
}

void GlAnnotationsPreview::draw(GlView const& view)
{
    // The current frame is set without a range check and outlives a rebuild, so it may lie beyond
    // the frames held now; nothing is drawn then.
    if (m_currentFrame < 0 || std::size_t(m_currentFrame) >= m_frames.size())
        return;
    Frame& shown = m_frames[std::size_t(m_currentFrame)];
    // Deferred to here because creating buffers needs a current OpenGL context, which drawing has.
    if (!shown.uploaded)
        upload(shown);
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    // The lookup can yield null; the points and their labels are then skipped, while boxes and
    // lines are still drawn.
    if (pipeline && !shown.pointPositions.empty())
    {
        pipeline->enable(view.viewState());
        pipeline->setPointSize(10.0);
        pipeline->enablePointSmoothing();
        shown.pointBuffer->draw(GL::Primitive::Points);
        // Disabled before the labels, boxes and lines, which do their own drawing, so that the
        // point state does not reach them.
        pipeline->disable();
        shown.pointLabels.draw(view);
    }
    for (auto const& box : shown.boxes)
        box->draw(view);
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (lines && !shown.lineVertices.empty())
    {
        lines->render(*shown.lineBuffer, GL::LineRenderer::Options({1, 1, 1}, 4.0), view.viewState());
        shown.lineLabels.draw(view);
    }
}

}    // namespace Ombrelix

/*
 * Turns mouse input on slice views into strokes of a label painter and draws a preview of the next
 * dab. The Input objects all refer to the same Brush and pass it the pointer's world position
 * through press, move and release. The Brush paints, emits the stroke signals and then rebuilds
 * the one shared Preview, which is drawn only in the view under the pointer. press has to come
 * before a painting move, because it begins the painter's stroke and sets m_last, where the first
 * dab starts.
 */
#include "sdk/seg/Brush.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Ombrelix::Seg {

/// Feeds one slice view's mouse input to the brush and draws the previews into the view under the pointer.
class Brush::Input : public Manipulator
{
public:
    explicit Input(Brush& brush) : m_brush(brush) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override
    {
        std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
        if (!world)
            return {};
        bool const left = event.button == GUI::MouseEvent::LeftButton;
        switch (event.type)
        {
        case GUI::MouseEvent::Press:
            // press refuses when there is no label map to paint on; the event then stays
            // unconsumed and goes on to the view.
            if (left && event.modifiers == GUI::NoModifier && m_brush.press(view, *world))
                return GUI::EventResult::consumed();
            return {};
        case GUI::MouseEvent::Move:
            // A move without a stroke still comes here to shift the preview, but it is not
            // consumed, so the view's other inputs keep working while the pointer hovers.
            m_brush.move(view, *world, m_brush.m_painting && (event.buttons & GUI::MouseEvent::LeftButton));
            return m_brush.m_painting ? GUI::EventResult::consumed() : GUI::EventResult();
        case GUI::MouseEvent::Release:
            // Modifiers are not tested here, so a stroke also ends when a key was pressed after it
            // began.
            if (left && m_brush.m_painting)
            {
                m_brush.release();
                return GUI::EventResult::consumed();
            }
            return {};
        default: return {};
        }
    }

    void draw(GlView const& view) override;

private:
    Brush& m_brush;
};

/// The brush's outline and circle at the pointer, in the view the pointer is over.
class Brush::Preview
{
public:
    // Not owned. Null before the first pointer move and after disable(), which keeps draw() from
    // showing anything.
    GUI::View const* view = nullptr;
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    GlIsolineRenderer isolines{1.5};
    LabelDataComponent colours;

    // Joins 65 points by 64 chords; the last point repeats the first and so closes the line strip.
    // At i = 16 the angle is a quarter turn and the point lies one radius along the slice's y
    // axis.
    void drawCircle(GlView const& glView, double radius, Eigen::Vector4d const& colour) const
    {
        auto const* slices = dynamic_cast<GlSliceView const*>(&glView);
        auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
        if (!slices || !lines || radius <= 0.0)
            return;
        Slice const& slice = slices->glSlice().slice();
        std::vector<Eigen::Vector3d> points;
        int const segments = 64;
        for (int i = 0; i <= segments; ++i)
        {
            double const angle = 2.0 * M_PI * i / segments;
            points.push_back(point + radius * (std::cos(angle) * slice.xAxis() + std::sin(angle) * slice.yAxis()));
        }
        GL::LineRenderer::Options options(colour.head<3>(), 1.5);
        options.colour[3] = colour[3];
        lines->renderLines(points, options, glView.viewState(), GL::Primitive::LineStrip);
    }
};

void Brush::Input::draw(GlView const& view)
{
    Preview& preview = *m_brush.m_preview;
    if (!preview.view || &preview.view->glView() != &view)
        return;
    if (m_brush.m_showIsolines)
        preview.isolines.draw(view);
    if (m_brush.m_showCircle)
        preview.drawCircle(view, m_brush.m_painter.radiusMM(), m_brush.m_previewColor);
}

Brush::Brush(LabelPainter& painter, DisplayWidgetMultiAdapter views) : m_painter(painter), m_views(views), m_preview(std::make_unique<Preview>()) {}

Brush::~Brush()
{
    disable();
}

void Brush::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    m_inputs.add(m_views, [this] { return new Input(*this); });
}

void Brush::disable()
{
    if (!m_enabled)
        return;
    // A running stroke is ended first, so that listeners get a strokeFinished for the
    // strokeStarted they have seen. This also happens when the brush is destroyed while painting.
    if (m_painting)
        release();
    m_enabled = false;
    m_inputs.remove();
    m_preview->view = nullptr;
    m_preview->isolines.setLabelMap(nullptr);
}

void Brush::setShowIsolinePreview(bool show)
{
    m_showIsolines = show;
    updateIsolinePreview();
}

void Brush::setShowCirclePreview(bool show)
{
    m_showCircle = show;
}

// The preview's mask holds the value 1 where the dab is, so the colour is set for label 1.
void Brush::setPreviewColor(double red, double green, double blue, double alpha)
{
    m_previewColor = {red, green, blue, alpha};
    LabelDataComponent::LabelConfig config;
    config.color = m_previewColor;
    m_preview->colours.setLabelConfigs({{1, config}});
}

std::optional<LabelPainter::Plane> Brush::planeOf(GUI::View const& view) const
{
    auto const* slices = dynamic_cast<ImageView2D const*>(&view);
    if (!m_paintIn2D || !slices)
        return std::nullopt;
    Slice const& slice = slices->sliceView().glSlice().slice();
    return LabelPainter::Plane{slice.center(), slice.normal().normalized()};
}

void Brush::updateIsolinePreview()
{
    Preview& preview = *m_preview;
    // Cleared before the checks, so that each early return leaves no outdated outline behind.
    preview.isolines.setLabelMap(nullptr);
    if (!m_showIsolines || !preview.view || !m_painter.labelMap() || m_painter.labelMap()->size() == 0)
        return;
    // Outside a stroke the painter is started at the pointer, as press() does before its first
    // dab. During a stroke this must not happen, since it would restart the stroke in progress.
    if (!m_painting)
        m_painter.beginStroke(preview.point);
    LabelPainter::Footprint const dab = m_painter.footprint(preview.point, preview.point, planeOf(*preview.view));
    if (dab.mask.empty())
        return;
    // The dab as a small label frame of value 1 placed over its box of the label map.
    SharedImage const& labels = *m_painter.labelMap()->get();
    ImageDescriptor descriptor(PixelType::UByte, dab.size);
    descriptor.setSpacing(labels.descriptor().spacing(), labels.descriptor().isMetric());
    auto mask = TypedImage<std::uint8_t>::zeros(descriptor);
    std::copy(dab.mask.begin(), dab.mask.end(), mask->pointer());
    Eigen::Matrix4d placement = labels.matrix();
    // Only the translation is replaced: voxel (0, 0, 0) of the small frame must land on voxel
    // dab.low of the label map, while the map's orientation is kept.
    placement.block<3, 1>(0, 3) = labels.pixelToWorld(dab.low.cast<double>());
    preview.isolines.setLabelMap(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mask)), placement));
    preview.isolines.setLabelDataComponent(&preview.colours);
}

bool Brush::press(GUI::View& view, Eigen::Vector3d const& world)
{
    if (!m_painter.labelMap() || m_painter.labelMap()->size() == 0)
        return false;
    m_painting = true;
    m_last = world;
    // Emitted before any voxel changes, so a listener can still read the label map as it was
    // before the stroke.
    strokeStarted.emitSignal();
    m_painter.beginStroke(world);
    move(view, world, true);
    return true;
}

void Brush::move(GUI::View& view, Eigen::Vector3d const& world, bool painting)
{
    m_preview->view = &view;
    m_preview->point = world;
    if (painting)
    {
        // Paints from the last position to the new one, which closes the gaps between mouse
        // events. After press() both are equal, giving a single dab.
        LabelPainter::Result const result = m_painter.paint(m_last, world, planeOf(view));
        m_last = world;
        if (m_linkViews)
            if (auto* slices = dynamic_cast<ImageView2D*>(&view); slices && slices->group())
                slices->group()->centerAt(world, slices);
        if (result.changed > 0)
            labelMapModified.emitSignal(result.labelWritten);
    }
    updateIsolinePreview();
    m_views.update();
    view.update();
}

void Brush::release()
{
    // Cleared before the signal, so that a listener calling disable() does not end the same stroke
    // again.
    m_painting = false;
    strokeFinished.emitSignal();
}

}    // namespace Ombrelix::Seg

#include "tools/GlGeometricAnnotationOverlay.h"

#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlView.h"

#include <atomic>

namespace Ombrelix {

namespace {

std::uint64_t nextOverlayDrawingKey()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}    // namespace

void GlGeometricAnnotationOverlay::setData(DataSet const* dataSet)
{
    disconnectAll();
    m_dataSet = nullptr;
    m_annotations = dataSet ? dataSet->geometricAnnotations() : nullptr;
    if (!m_annotations || !dataSet->image || !dataSet->project.geometricAnnotations())
    {
        m_annotations = nullptr;
        m_types.clear();
        refreshBuffers();
        return;
    }
    m_dataSet = dataSet;
    m_types = dataSet->project.geometricAnnotations()->types();
    refreshBuffers();
    dataSet->image->focusChanged.connect(this, [this](int) { refreshBuffers(); });
    m_annotations->dataTimestampChanged.connect(this, [this](unsigned long long) { refreshBuffers(); });
    m_annotations->focusChanged.connect(this, [this] { refreshBuffers(); });
}

bool GlGeometricAnnotationOverlay::shownIn(GlView const& view) const
{
    return view.kind() == GlView::SliceKind ? m_shownIn2D : m_shownIn3D;
}

std::size_t GlGeometricAnnotationOverlay::currentFrame() const
{
    return m_dataSet && m_dataSet->image ? std::size_t(std::max(0, m_dataSet->image->focus())) : 0;
}

std::vector<GeometricAnnotation> const* GlGeometricAnnotationOverlay::frameAnnotations() const
{
    if (!m_annotations || currentFrame() >= m_annotations->data().size())
        return nullptr;
    return &m_annotations->data()[currentFrame()];
}

GeometricAnnotationType const* GlGeometricAnnotationOverlay::typeOf(GeometricAnnotation const& annotation) const
{
    return annotation.type < m_types.size() ? &m_types[annotation.type] : nullptr;
}

GeometricAnnotation const* GlGeometricAnnotationOverlay::focused(GeometricAnnotationKind kind) const
{
    std::vector<GeometricAnnotation> const* annotations = frameAnnotations();
    auto const focus = m_annotations ? m_annotations->focus() : std::nullopt;
    if (!annotations || !focus || focus->first != currentFrame() || focus->second >= annotations->size())
        return nullptr;
    GeometricAnnotation const& annotation = (*annotations)[focus->second];
    GeometricAnnotationType const* type = typeOf(annotation);
    return type && type->kind == kind ? &annotation : nullptr;
}

void GlGeometricAnnotationOverlay::drawingChanged()
{
    m_drawingKey = nextOverlayDrawingKey();
}

std::optional<std::uint64_t> GlGeometricAnnotationOverlay::drawingKey() const
{
    std::vector<double> settings = drawingSettings();
    settings.insert(settings.end(), {double(m_shownIn2D), double(m_shownIn3D)});
    if (m_drawingKey == 0 || settings != m_settingsSeen)
    {
        m_settingsSeen = std::move(settings);
        m_drawingKey = nextOverlayDrawingKey();
    }
    return m_drawingKey;
}

void GlGeometricAnnotationOverlay::drawLabels(GlView const& view)
{
    std::uint64_t const key = *drawingKey();
    if (key != m_labelsKey)
    {
        m_labels.setLabels(labels());
        m_labelsKey = key;
    }
    m_labels.draw(view);
}

}    // namespace Ombrelix

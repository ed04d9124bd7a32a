#pragma once

#include "files/GeometricAnnotationType.h"
#include "sdk/core/Configurable.h"

#include <Eigen/Core>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QIcon;

namespace Ombrelix {

class Properties;

/// The tool icon of the kind in 16 and 24 pixels; a null icon for any other value.
QIcon geometricAnnotationKindIcon(GeometricAnnotationKind kind);

/// Kinds of external image stores of a remote project.
enum class ExternalDataStorageType : std::int32_t
{
    DicomWeb = 1
};

/// "DICOMWEB" for DicomWeb, empty for any other value.
char const* externalDataSourceTypeToString(ExternalDataStorageType type);
/// DicomWeb for exactly "DICOMWEB", nothing otherwise.
std::optional<ExternalDataStorageType> externalDataSourceTypeFromString(std::string const& text);

/// One label of a pixelwise layer.
struct PixelwiseLabelType
{
    /// Identifier on the labels server; -1 when it has none, 0 for Background.
    std::int32_t id = -1;
    QString name;
    /// The value that marks this label's pixels in the layer's label maps.
    std::uint8_t value = 0;
    Eigen::Vector4d color = Eigen::Vector4d::Zero();

    bool operator==(PixelwiseLabelType const& other) const;
    bool operator!=(PixelwiseLabelType const& other) const { return !(*this == other); }
};

/// A label name in the form in which names of labels from files are matched to a layer's labels: lower case,
/// without the blanks around it.
std::string normalizedLabelName(QString const& name);

/// One layer of a project: a pixelwise label-map layer (T = PixelwiseLabelType) or a geometric-annotation layer
/// (T = GeometricAnnotationType). `Project` names these `Project::TypeSpecificData<T>`.
///
/// The identifier is fixed for the layer's life: it names the layer's folders and matches a changed layer list to
/// the old one. A pixelwise layer always starts with the label "Background" of value 0, and its values are distinct.
template <class T>
class LayerDefinition : public Configurable
{
public:
    /// Reads a layer group of the project file. Throws std::runtime_error: "Missing layer name", "Missing layer ID",
    /// "Invalid layer ID" (an identifier that is not file-safe, see isFileSafeIdentifier), and for labels "Missing
    /// label value", "Missing label name", "Missing label color", "Duplicate label value" (two stored labels of one
    /// value; a stored label of value 0 is kept with a logged warning, see holdsBackgroundValue), for annotation types
    /// "Missing annotation name", "Missing annotation color", "Missing annotation kind".
    explicit LayerDefinition(Properties const& group);
    /// Builds a layer from parts; an empty `id` gets a fresh identifier. A pixelwise layer puts Background in front
    /// of `types` and throws std::runtime_error "Duplicate label value" when a value repeats (so also for a given
    /// label of value 0); a geometric-annotation layer takes `types` unchanged.
    LayerDefinition(QString name, QString id, std::vector<T> types);

    QString const& name() const { return m_name; }
    void setName(QString const& name) { m_name = name; }
    QString const& id() const { return m_id; }
    QString const& identifier() const { return m_id; }
    std::vector<T> const& types() const { return m_types; }
    std::vector<T>& types() { return m_types; }

    bool operator==(LayerDefinition const& other) const;
    bool operator!=(LayerDefinition const& other) const { return !(*this == other); }

    /// The layer's folder relative to the project folder: "dadoru/<id>" or "geometricAnnotations/<id>".
    QString directoryName() const;
    /// Whether the layer's data has thumbnails (label maps do, annotation lists do not).
    bool hasThumbnail() const;

    /// Always throws std::runtime_error "Cannot configure layer data": layers are read by the constructor only.
    void configure(Properties const* group) override;
    /// Writes the layer group read by the constructor; Background and annotation-type identifiers are not written.
    void configuration(Properties* group) const override;

private:
    QString m_name;
    QString m_id;
    std::vector<T> m_types;
};

extern template class LayerDefinition<PixelwiseLabelType>;
extern template class LayerDefinition<GeometricAnnotationType>;

using PixelwiseLayer = LayerDefinition<PixelwiseLabelType>;
using GeometricAnnotationLayer = LayerDefinition<GeometricAnnotationType>;

/// Whether two lists of layers (pointers to layers) hold equal layers in the same order.
template <class Layers>
bool sameLayers(Layers const& a, Layers const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) { return *x == *y; });
}

/// Whether two lists of labels hold the same labels in the same order, their colours aside.
bool sameLabelsButColours(std::vector<PixelwiseLabelType> const& a, std::vector<PixelwiseLabelType> const& b);

/// Whether the label at `index` holds Background's value 0 without being Background. Older project files may hold
/// such a label; painting with it would erase, so it cannot be the label a tool paints with until it is renumbered.
bool holdsBackgroundValue(PixelwiseLayer const& layer, std::size_t index);
/// The same for the label at `index` of a layer's label list, Background first.
bool holdsBackgroundValue(std::vector<PixelwiseLabelType> const& labels, std::size_t index);
/// The label a tool paints with when none is chosen: the first label after Background that does not hold
/// Background's value, else Background (0).
std::size_t defaultPaintingLabel(PixelwiseLayer const& layer);
/// The warning naming such a label and its layer.
std::string backgroundValueWarning(QString const& layerName, QString const& labelName);
/// One warning for every such label of the layers, in layer and label order.
std::vector<std::string> backgroundValueWarnings(std::vector<std::unique_ptr<PixelwiseLayer>> const& layers);

/// Of per-frame annotations, the per-frame geometries whose alternative is `G`, in input order; one result list per
/// input frame. Only the geometry counts, not the kind of the annotation's type.
/// `Annotation` is the geometric annotation value type (a `geometry` variant member).
template <class G, class Annotation>
std::vector<std::vector<G>> filterByGeometricAnnotationType(std::vector<std::vector<Annotation>> const& annotations)
{
    std::vector<std::vector<G>> result(annotations.size());
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        for (Annotation const& annotation : annotations[frame])
            if (G const* geometry = std::get_if<G>(&annotation.geometry))
                result[frame].push_back(*geometry);
    return result;
}

}    // namespace Ombrelix

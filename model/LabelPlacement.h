#pragma once

#include "model/LayerDefinitions.h"
#include "sdk/core/Expected.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// The labels that imported labels can land on: each label name of the layers searched (`normalizedLabelName`) to
/// its layer and label. The first layer that defines a name keeps it.
class LabelTargets
{
public:
    struct Target
    {
        std::size_t layer = 0;
        PixelwiseLabelType const* label = nullptr;
    };

    /// Adds the labels of `layer`, the project's layer of that index; the layer must outlive this object.
    void addLayer(std::size_t index, LayerDefinition<PixelwiseLabelType> const& layer);
    /// The label named `name` (a name from a file), or null.
    Target const* find(std::string const& name) const;
    std::string layerName(std::size_t index) const;
    /// The layers searched, as a refusal names them: the layer "Organs", the layers "Organs" and "Vessels".
    std::string describe() const;

private:
    std::map<std::string, Target> m_targets;
    std::vector<std::pair<std::size_t, std::string>> m_layers;
};

/// A label map placed on the labels of layers.
struct LabelsPerLayer
{
    /// For each layer that a label of the map lands on, a map of the layer's values on the grid of the incoming map
    /// (unsigned 8-bit, 0 where none of its labels lands).
    std::map<std::size_t, std::unique_ptr<SharedImageSet>> layers;
    /// For each of those layers the values the map gives: an import replaces the regions of these labels.
    std::map<std::size_t, std::vector<std::uint8_t>> values;
    /// What the user should know: overlaps and what holds them, segments left out with their voxels.
    std::vector<std::string> notes;
};

/// Places the labels of an imported label map (`labels`, read from a file or handed over: values named by its
/// `LabelDataComponent`, or a DICOM segmentation's codes for combinations of segments explained by its
/// `Dicom::OverlapEncoderComponent`) on the labels of the same names, by the one rule every import follows:
/// overlapping segments are split into label maps in which none overlaps (`Dicom::layersOfSegments`), and where a
/// layer holds one label a voxel the later of these maps overwrites the earlier; a segment no label is named like is
/// left out. The notes name each overlap and what holds it, and each segment left out with its voxels. Fails, naming
/// the segments, when no label is named like any of them.
Utils::Expected<LabelsPerLayer> placeLabels(SharedImageSet const& labels, LabelTargets const& targets);

/// A label map put on the labels of one layer, and what the user should know of it.
struct LabelsOnLayer
{
    std::unique_ptr<SharedImageSet> labelMap;
    /// Overlaps and what holds them, segments left out.
    std::vector<std::string> notes;
    /// Labelled voxels that lie outside the image and were left out (`Seg::outsideNote`).
    std::vector<std::string> outside;
};

/// What becomes of a segmentation none of whose segments a label of the layer is named like.
enum class UnnamedSegments
{
    /// The map is taken by its numbers, with a note that says so (a layer of labels that only number them).
    ShownByNumbers,
    /// The segmentation is refused, naming its segments: its numbers would show its segments as the layer's labels.
    Refused,
};

/// Whether `labels` names its values (a segmentation that names the series it was made for, or carries the
/// combinations of its segments): such a map is placed by the names of its labels, any other by its values.
bool namesItsLabels(SharedImageSet const& labels);

/// `placeLabels` onto one layer, for the imports that fill one layer of a dataset (a data list, quick annotation,
/// the host's label map): a map that names its labels (`namesItsLabels`) comes back with the layer's values and the
/// names and colours of its labels; any other map is given back unchanged. A segmentation the layer names none of
/// is dealt with as `unnamed` says ("No label of the layer "Organs" is named "Pancreas", the segment of the
/// segmentation").
Utils::Expected<LabelsOnLayer> placeLabelsOnLayer(std::unique_ptr<SharedImageSet> labels, LayerDefinition<PixelwiseLabelType> const& layer,
                                                  UnnamedSegments unnamed);

/// What the imports that fill one layer of a dataset do with a label map of another size than the image.
enum class OtherSize
{
    /// It lands where it lies: resampled onto the image's grid by world position (nearest label).
    Placed,
    /// It is refused naming both sizes (a data list's label map), unless it names the series it was made for: a
    /// segmentation's frames land on the slices they lie on.
    Refused,
};

/// Makes an imported label map (`labels`, `what` naming it in a refusal: "The label map /data/ct-01/labels.nii.gz")
/// the label map of `layer` for a dataset whose image is `image`, by one rule on every road (a data list, quick
/// annotation with a configuration, the host's label map; the DICOM tab's import places by `placeLabels` too):
/// - a segmentation of another patient than the image's is refused (`otherPatientRefusal`);
/// - a map that names its labels is placed by their names (`placeLabelsOnLayer`, refused when the layer names none);
///   any other must hold whole numbers of 8 or 16 bits ("<what> holds float values, which cannot be labels: a label
///   map holds whole numbers of 8 or 16 bits") and, unless `unnamed` shows maps by their numbers, only values that
///   labels of the layer define (`undefinedValuesRefusal`, the value and its voxels named);
/// - it is brought onto the image's grid as `otherSize` says: what lies outside the image is named in `outside`,
///   a map that lies wholly outside is refused ("<what> cannot be placed on the dataset's image: <reason>").
/// The result is an unsigned 8-bit label map of the image's grid.
Utils::Expected<LabelsOnLayer> labelsForDataset(std::unique_ptr<SharedImageSet> labels, SharedImageSet const& image,
                                                LayerDefinition<PixelwiseLabelType> const& layer, std::string const& what, UnnamedSegments unnamed,
                                                OtherSize otherSize);

/// What the user should know of segments of a DICOM object that overlap in `labels` taken by its own codes (a label
/// map of codes for combinations of segments, `Dicom::OverlapEncoderComponent`): for each combination of several
/// segments that holds voxels, the segments, their voxels, the label that holds them and `whatIsDone` with that label
/// ("Liver and Spleen overlap in 84 voxels; the file's label 3 ("Liver + Spleen") holds them: <whatIsDone>"). Empty
/// for other maps.
std::vector<std::string> overlapNotes(SharedImageSet const& labels, std::string const& whatIsDone);

/// Why a segmentation (`labels`, with the patient it names) is not placed on the image of a dataset of another
/// patient: "The segmentation is of the patient Doe^Jane (ID B-1), the dataset of Doe^John (ID A-1)". Empty when
/// they name the same patient as far as both name one (an ID or a name that one side lacks is no difference).
/// Identifiers are meant to be unique: a segmentation whose series matches a dataset of another patient is an error
/// of its source, not a match.
std::string otherPatientRefusal(SharedImageSet const& labels, SharedImageSet const& image);
/// The same for a dataset known by its patient's ID and name (either may be empty: a server's record has no ID).
std::string otherPatientRefusal(SharedImageSet const& labels, std::string const& patientId, std::string const& patientName);

}    // namespace Ombrelix

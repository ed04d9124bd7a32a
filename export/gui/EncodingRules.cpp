/*
 * Holds the rules that tie encoding modes 0 to 5 to annotation kinds, and brings stored encodings
 * in line with the layers of a project. The functions need no widgets, so the encoding pages and
 * fitToLayers() draw on the same mode list and the same default values. Most turn a mode number
 * into something to show or compare, while fitToLayers() changes the options it is given in place.
 */
#include "export/gui/EncodingRules.h"

#include "model/LayerDefinitions.h"
#include "model/Project.h"

#include <QObject>

#include <algorithm>
#include <set>

namespace Ombrelix::Export {

std::vector<std::int32_t> offeredEncodingModes(std::vector<GeometricAnnotationKind> const& kinds)
{
    // The set both sorts and removes duplicates: the kinds bounding box, landmark, landmark give
    // 0, 1, 2, 3, 4.
    std::set<std::int32_t> modes;
    for (GeometricAnnotationKind const kind : kinds)
        switch (kind)
        {
        case GeometricAnnotationKind::Landmark: modes.insert({0, 1, 2}); break;
        case GeometricAnnotationKind::BoundingBox: modes.insert({3, 4}); break;
        case GeometricAnnotationKind::LineMeasurement: modes.insert(5); break;
        }
    return {modes.begin(), modes.end()};
}

GeometricAnnotationKind kindOfEncodingMode(std::int32_t mode)
{
    // This is the reverse of the switch in offeredEncodingModes(); a new mode has to be entered in
    // both.
    if (mode == 3 || mode == 4)
        return GeometricAnnotationKind::BoundingBox;
    if (mode == 5)
        return GeometricAnnotationKind::LineMeasurement;
    return GeometricAnnotationKind::Landmark;
}

QString encodingModeText(std::int32_t mode)
{
    switch (mode)
    {
    case 0: return QObject::tr("Landmarks as Label Map");
    case 1: return QObject::tr("Landmarks as Multi-channels Blobs");
    case 2: return QObject::tr("Landmarks as Coordinates");
    case 3: return QObject::tr("Bounding Boxes as Label Map");
    case 4: return QObject::tr("Bounding Boxes as Corner Coordinates");
    case 5: return QObject::tr("Line Measurement as Corner Coordinates");
    default: return {};
    }
}

QString encodingModeDescription(std::int32_t mode)
{
    switch (mode)
    {
    case 1:
        return QObject::tr("Landmarks will be encoded as gaussian blobs with a given radius in a multi-channel float image - each "
                           "channel corresponding to a different landmark type.")
               + "\n"
               + QObject::tr("Value '0' is not encoded, value '1' is encoded in the first channel, '2' in the second channel etc.");
    case 2:
        return QObject::tr("Landmarks will be encoded in a json text file describing each position, together with your chosen value "
                           "mapping.");
    case 3:
        return QObject::tr("In label map mode, a dense label map is written with the inside of the bounding boxes filled with the "
                           "associated value.");
    case 4:
        return QObject::tr("In coordinates mode, a text file is written containing the coordinates of each bounding box, together with "
                           "your chosen value mapping.");
    case 5:
        return QObject::tr("In coordinates mode, a text file is written containing the coordinates of each line measurement, together "
                           "with your chosen value mapping.");
    // Mode 0 has no case of its own and is served here together with unknown numbers.
    default:
        return QObject::tr("Landmarks will be encoded as uniform blobs with a given radius in a single-channel image - each landmark "
                           "type with a different pixel value.");
    }
}

std::uint8_t defaultRowValue(std::size_t position)
{
    // The limit is applied before the cast: position 255 would otherwise become 256 and wrap to 0.
    // Positions from 254 on therefore share the value 255.
    return std::uint8_t(std::min<std::size_t>(position + 1, 255));
}

void fitToLayers(ExportOptions::LabelEncodingOptions& encoding, Project const& project)
{
    auto& pixelwise = encoding.pixelwiseEncoding;
    // Layers and encodings are matched by index. Shrinking cuts off entries at the end, and
    // growing adds default ones for the loop to fill.
    pixelwise.resize(project.pixelwiseLayers.size());
    for (std::size_t i = 0; i < pixelwise.size(); ++i)
    {
        auto const& labels = project.pixelwiseLayers[i]->types();
        // Only the number of values is compared, so an entry with the right count is kept whatever
        // its values are.
        if (pixelwise[i].values.size() == labels.size())
            continue;
        // Clearing first is essential because the loop appends: 2 stale values followed by 3
        // labels would leave 5.
        pixelwise[i] = {};
        for (PixelwiseLabelType const& label : labels)
            pixelwise[i].values.push_back(label.value);
    }
    auto& geometric = encoding.geometricAnnotationsEncoding;
    geometric.resize(project.geometricAnnotationLayers.size());
    for (std::size_t i = 0; i < geometric.size(); ++i)
    {
        auto const& types = project.geometricAnnotationLayers[i]->types();
        if (geometric[i].values.size() == types.size())
            continue;
        // Resets mode, radius and sharpness along with the values, so nothing of the old encoding
        // remains.
        geometric[i] = {};
        std::vector<GeometricAnnotationKind> kinds;
        for (std::size_t row = 0; row < types.size(); ++row)
        {
            kinds.push_back(types[row].kind);
            geometric[i].values.push_back(defaultRowValue(row));
        }
        // A layer without annotation types gets here when its stored entry still holds values. It
        // offers no modes, so front() must not be called and the default mode stays.
        if (std::vector<std::int32_t> const modes = offeredEncodingModes(kinds); !modes.empty())
            geometric[i].mode = modes.front();
    }
}

}    // namespace Ombrelix::Export

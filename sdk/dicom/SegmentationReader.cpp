#include "sdk/dicom/SegmentationIo.h"

#include "sdk/core/RegularFile.h"
#include "sdk/dicom/DcmtkLogging.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/dicom/SegmentationPrivateTags.h"
#include "sdk/dicom/SeriesAssembler.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ImagePlacement.h"
#include "sdk/io/ReaderProcess.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmfg/fgderimg.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmfg/fgseg.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <dcmtk/dcmseg/segdoc.h>
#include <dcmtk/dcmseg/segment.h>

#include <Eigen/Geometry>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace Ombrelix::Dicom {

namespace {

/// Volumes beyond this many slices or voxels are refused (a damaged object can claim positions far apart).
constexpr long maximumSlices = 100000;
constexpr double maximumVoxels = 4.0e9;

struct SegmentInfo
{
    int number = 0;
    OverlapEncoderComponent::Segment segment;
};

std::string tagText(DcmItem& item, DcmTagKey const& tag)
{
    OFString value;
    item.findAndGetOFString(tag, value);
    return value.c_str();
}

/// A US value of our private block, whether the object was written with explicit VR (US) or not (UN).
std::optional<int> privateValue(DcmItem& item, std::uint16_t element)
{
    DcmElement* found = nullptr;
    if (item.findAndGetElement(DcmTagKey(SegmentationTags::group, element), found).bad() || !found)
        return std::nullopt;
    Uint16 value = 0;
    if (found->getUint16(value).good())
        return int(value);
    Uint8* bytes = nullptr;
    if (found->getLength() == 2 && found->getUint8Array(bytes).good() && bytes)
        return int(bytes[0]) | (int(bytes[1]) << 8);
    return std::nullopt;
}

std::vector<SegmentInfo> readSegments(DcmSegmentation& segmentation, DcmDataset& dataset)
{
    // Our private values, by segment number, when the block is ours.
    std::map<int, std::pair<std::optional<int>, std::optional<int>>> recorded;
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset.findAndGetSequence(DCM_SegmentSequence, sequence).good() && sequence)
        for (unsigned long index = 0; index < sequence->card(); ++index)
        {
            DcmItem* item = sequence->getItem(index);
            Uint16 number = 0;
            if (!item || item->findAndGetUint16(DCM_SegmentNumber, number).bad())
                continue;
            if (tagText(*item, DcmTagKey(SegmentationTags::group, SegmentationTags::creatorElement)) == SegmentationTags::creator)
                recorded[number] = {privateValue(*item, SegmentationTags::labelValueElement), privateValue(*item, SegmentationTags::layerElement)};
        }

    std::vector<SegmentInfo> segments;
    for (std::size_t number = 1; number <= segmentation.getNumberOfSegments(); ++number)
    {
        DcmSegment* segment = segmentation.getSegment(number);
        if (!segment)
            continue;
        SegmentInfo info;
        info.number = int(number);
        OFString label;
        segment->getSegmentLabel(label);
        info.segment.config.name = label.c_str();
        Uint16 l = 0, a = 0, b = 0;
        if (segment->getRecommendedDisplayCIELabValue(l, a, b).good())
        {
            double red = 1.0, green = 1.0, blue = 1.0;
            IODCIELabUtil::dicomLab2RGB(red, green, blue, l, a, b);
            info.segment.config.color = {std::clamp(red, 0.0, 1.0), std::clamp(green, 0.0, 1.0), std::clamp(blue, 0.0, 1.0), 1.0};
        }
        auto const found = recorded.find(int(number));
        info.segment.labelValue = found != recorded.end() && found->second.first ? *found->second.first : int(number);
        info.segment.layer = found != recorded.end() && found->second.second ? *found->second.second : -1;
        segments.push_back(std::move(info));
    }
    return segments;
}

/// Per frame: the segment number and where it lies.
struct SegmentFrame
{
    int segmentNumber = 0;
    std::optional<Eigen::Vector3d> position;
    double distance = 0.0;
    long slice = 0;
    /// How far the frame's plane lies off its slice's centre, in slices.
    double planeOffset = 0.0;
};

/// Frames closer than this along the normal (mm) lie on one plane.
constexpr double samePlane = 1e-3;

struct Geometry
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    Eigen::Vector3d spacing{1.0, 1.0, 1.0};
    bool metric = false;
    long slices = 1;
    /// Whether the frames were placed by their positions.
    bool placed = false;
    /// How thick a frame is, as the object says (its slice thickness, else its spacing between slices); 0: unknown.
    double thickness = 0.0;
};

Ombrelix::Utils::Expected<Geometry> placeFrames(FGInterface& groups, std::vector<SegmentFrame>& frames, Uint16 rows, Uint16 columns)
{
    Geometry geometry;
    Eigen::Vector3d rowDirection = Eigen::Vector3d::UnitX();
    Eigen::Vector3d columnDirection = Eigen::Vector3d::UnitY();
    bool oriented = false;
    if (auto* orientation = dynamic_cast<FGPlaneOrientationPatient*>(groups.get(0, DcmFGTypes::EFG_PLANEORIENTPATIENT)))
    {
        Float64 values[6] = {};
        oriented = orientation->getImageOrientationPatient(values[0], values[1], values[2], values[3], values[4], values[5]).good();
        if (oriented)
        {
            rowDirection = {values[0], values[1], values[2]};
            columnDirection = {values[3], values[4], values[5]};
        }
    }
    double sliceSpacing = 0.0;
    double thickness = 0.0;
    if (auto* measures = dynamic_cast<FGPixelMeasures*>(groups.get(0, DcmFGTypes::EFG_PIXELMEASURES)))
    {
        Float64 rowSpacing = 0.0, columnSpacing = 0.0;
        if (measures->getPixelSpacing(rowSpacing, 0).good() && measures->getPixelSpacing(columnSpacing, 1).good() && rowSpacing > 0 && columnSpacing > 0)
        {
            geometry.spacing.x() = columnSpacing;
            geometry.spacing.y() = rowSpacing;
            geometry.metric = true;
        }
        measures->getSpacingBetweenSlices(sliceSpacing);
        measures->getSliceThickness(thickness);
    }
    Eigen::Vector3d const normal = rowDirection.cross(columnDirection);
    geometry.thickness = thickness > 0.0 ? thickness : std::max(sliceSpacing, 0.0);

    bool const placed = oriented && std::all_of(frames.begin(), frames.end(), [](SegmentFrame const& frame) { return frame.position.has_value(); });
    if (!placed)
    {
        // Without positions, the frames of each segment are its slices in order.
        std::map<int, long> counts;
        for (SegmentFrame& frame : frames)
        {
            frame.slice = counts[frame.segmentNumber]++;
            geometry.slices = std::max(geometry.slices, frame.slice + 1);
        }
        geometry.spacing.z() = thickness > 0.0 ? thickness : 1.0;
        return geometry;
    }

    std::vector<double> distances;
    SegmentFrame const* lowest = &frames.front();
    SegmentFrame const* highest = &frames.front();
    for (SegmentFrame& frame : frames)
    {
        frame.distance = frame.position->dot(normal);
        distances.push_back(frame.distance);
        if (frame.distance < lowest->distance)
            lowest = &frame;
        if (frame.distance > highest->distance)
            highest = &frame;
    }
    std::sort(distances.begin(), distances.end());
    double const first = distances.front();
    double smallestGap = 0.0;
    for (std::size_t index = 1; index < distances.size(); ++index)
        if (double const gap = distances[index] - distances[index - 1]; gap > samePlane && (smallestGap == 0.0 || gap < smallestGap))
            smallestGap = gap;

    // The slices advance from the lowest frame towards the highest, which leans away from the normal on a tilted
    // gantry, as the series' own slices do; the frames are told apart by their distances along the normal.
    Eigen::Vector3d direction = normal;
    if (highest->distance - lowest->distance > 1e-3)
        direction = (*highest->position - *lowest->position).normalized();
    double const alongNormal = direction.dot(normal);
    if (alongNormal < 0.1)
        return Ombrelix::Utils::makeUnexpected(std::string("its frames do not lie in a stack"));
    // Frames on different planes never share a slice: a spacing the object gives that is wider than the gap between
    // two of its frames gives way to that gap.
    double const gapStep = smallestGap / alongNormal;
    double const step = sliceSpacing > 0.0 ? (smallestGap > 0.0 ? std::min(sliceSpacing, gapStep) : sliceSpacing)
                        : smallestGap > 0.0 ? gapStep
                        : thickness > 0.0   ? thickness
                                            : 1.0;
    double const stepAlongNormal = step * alongNormal;
    double const extent = (distances.back() - first) / stepAlongNormal;
    if (extent > double(maximumSlices))
        return Ombrelix::Utils::makeUnexpected(std::string("its frames lie too far apart"));
    geometry.spacing.z() = step;

    // Each plane takes the nearest slice after the plane below it; where it lies off that slice's centre is kept, so
    // that a frame is placed where it lies, not where the grid rounds it to.
    std::vector<SegmentFrame*> ordered;
    for (SegmentFrame& frame : frames)
        ordered.push_back(&frame);
    std::stable_sort(ordered.begin(), ordered.end(), [](SegmentFrame const* a, SegmentFrame const* b) { return a->distance < b->distance; });
    double plane = first;
    long slice = 0;
    double offset = 0.0;
    for (SegmentFrame* frame : ordered)
    {
        if (frame->distance - plane > samePlane)
        {
            plane = frame->distance;
            double const place = (plane - first) / stepAlongNormal;
            slice = std::max(std::lround(place), slice + 1);
            offset = place - double(slice);
        }
        frame->slice = slice;
        frame->planeOffset = offset;
    }
    geometry.slices = slice + 1;
    if (double(geometry.slices) > double(maximumSlices) || double(geometry.slices) * double(rows) * double(columns) > double(maximumVoxels))
        return Ombrelix::Utils::makeUnexpected(std::string("its volume is too large"));
    geometry.placed = true;
    geometry.matrix.block<3, 1>(0, 0) = rowDirection;
    geometry.matrix.block<3, 1>(0, 1) = columnDirection;
    geometry.matrix.block<3, 1>(0, 2) = direction;
    geometry.matrix.block<3, 1>(0, 3) = *lowest->position;
    return geometry;
}

/// Which segments are present at each voxel: an index into `combinations` (0: none).
class CombinationVolume
{
public:
    explicit CombinationVolume(std::size_t voxels) : m_codes(voxels, 0), m_combinations{{}} {}

    /// Whether more combinations occurred than 16-bit codes can tell apart.
    bool overflowed() const { return m_overflowed; }

    /// Adds segment `segment` (an index) to the voxels of a slice whose mask byte is set.
    void add(std::size_t offset, std::uint8_t const* mask, std::size_t count, int segment)
    {
        // The combination that each combination becomes with this segment, learnt as the slice is walked.
        std::vector<int> next(m_combinations.size(), -1);
        for (std::size_t index = 0; index < count; ++index)
        {
            if (!mask[index])
                continue;
            std::uint16_t& code = m_codes[offset + index];
            if (std::size_t(code) >= next.size())
                next.resize(m_combinations.size(), -1);
            if (next[std::size_t(code)] < 0)
                next[std::size_t(code)] = combinationWith(code, segment);
            code = std::uint16_t(next[std::size_t(code)]);
        }
    }

    std::vector<std::uint16_t> const& codes() const { return m_codes; }
    std::vector<std::vector<int>> const& combinations() const { return m_combinations; }

private:
    int combinationWith(int code, int segment)
    {
        std::vector<int> members = m_combinations[std::size_t(code)];
        if (std::find(members.begin(), members.end(), segment) != members.end())
            return code;
        members.insert(std::upper_bound(members.begin(), members.end(), segment), segment);
        auto const found = std::find(m_combinations.begin(), m_combinations.end(), members);
        if (found != m_combinations.end())
            return int(found - m_combinations.begin());
        if (m_combinations.size() > 0xffff)
        {
            m_overflowed = true;
            return code;
        }
        m_combinations.push_back(std::move(members));
        return int(m_combinations.size() - 1);
    }

    std::vector<std::uint16_t> m_codes;
    std::vector<std::vector<int>> m_combinations;
    bool m_overflowed = false;
};

/// Whether the segments fit one plain label map: no overlaps, distinct values within 1..255, one layer at most.
bool fitsOneMap(std::vector<SegmentInfo> const& segments, CombinationVolume const& volume)
{
    for (auto const& members : volume.combinations())
        if (members.size() > 1)
            return false;
    std::set<int> values;
    std::set<int> layers;
    for (SegmentInfo const& info : segments)
    {
        if (info.segment.labelValue < 1 || info.segment.labelValue > 255 || !values.insert(info.segment.labelValue).second)
            return false;
        if (info.segment.layer >= 0)
            layers.insert(info.segment.layer);
    }
    return layers.size() <= 1;
}

/// Writes the value of each voxel's combination code into `target` (voxels of T).
template <class T>
void fillVolume(std::vector<std::uint16_t> const& codes, std::vector<int> const& valueOfCode, char* target)
{
    T* values = reinterpret_cast<T*>(target);
    for (std::size_t index = 0; index < codes.size(); ++index)
        values[index] = T(valueOfCode[std::size_t(codes[index])]);
}

Ombrelix::Utils::Expected<void> loadDataset(std::vector<char> const& bytes, DcmFileFormat& file)
{
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), offile_off_t(bytes.size()));
    stream.setEos();
    file.transferInit();
    OFCondition const status = file.read(stream);
    file.transferEnd();
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("it cannot be read ({})", status.text()));
    return {};
}

std::vector<std::pair<std::string, std::vector<InstanceReference>>> referencesOf(DcmDataset& dataset)
{
    std::vector<std::pair<std::string, std::vector<InstanceReference>>> references;
    DcmSequenceOfItems* series = nullptr;
    if (dataset.findAndGetSequence(DCM_ReferencedSeriesSequence, series).bad() || !series)
        return references;
    for (unsigned long index = 0; index < series->card(); ++index)
    {
        DcmItem* item = series->getItem(index);
        std::vector<InstanceReference> instances;
        DcmSequenceOfItems* referenced = nullptr;
        if (item->findAndGetSequence(DCM_ReferencedInstanceSequence, referenced).good() && referenced)
            for (unsigned long entry = 0; entry < referenced->card(); ++entry)
                instances.push_back({tagText(*referenced->getItem(entry), DCM_ReferencedSOPClassUID),
                                     tagText(*referenced->getItem(entry), DCM_ReferencedSOPInstanceUID), 0});
        references.emplace_back(tagText(*item, DCM_SeriesInstanceUID), std::move(instances));
    }
    return references;
}

/// A segmentation as the reader decodes it: the label map's grid, voxels, labels and references, before it becomes
/// an image set in the process that asked for it.
struct DecodedSegmentation
{
    Eigen::Vector3i size = Eigen::Vector3i::Ones();
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    bool metric = false;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    PixelType type = PixelType::UByte;
    RawBuffer voxels;
    std::string contentLabel;
    std::map<int, LabelDataComponent::LabelConfig> configs;
    /// Segments and codes of a map of combination codes (`OverlapEncoderComponent`); none for a plain label map.
    std::optional<std::pair<std::vector<OverlapEncoderComponent::Segment>, std::map<int, std::vector<int>>>> overlap;
    std::vector<std::pair<std::string, std::vector<InstanceReference>>> references;
    /// Of a segmentation placed by its frames' positions: for each slice the number of its first frame (0: none), and
    /// where its plane lies off its centre, and the frames' thickness (`PlanarSlicesComponent`). Empty otherwise.
    std::vector<int> frameOfSlice;
    std::vector<double> planeOffsets;
    double frameThickness = 0.0;
};

/// A segmentation read without DcmSegmentation::loadDataset, which loses the object it built whenever reading fails
/// (pixel data missing or of another length than its frames need, a pixel representation other than 0, ...): a reader
/// is kept for the next file, and would keep every refused object's segments and functional groups.
class OwnedSegmentation : public DcmSegmentation
{
public:
    using DcmSegmentation::read;
};

/// Decodes a checked object with DCMTK; `newBlock` gives the memory the voxels are written into. Fails with the reason.
Ombrelix::Utils::Expected<DecodedSegmentation> decodeSegmentation(std::vector<char> const& bytes, std::function<RawBuffer(std::size_t)> const& newBlock)
{
    silenceDcmtk();
    DcmFileFormat file;
    if (auto loaded = loadDataset(bytes, file); !loaded)
        return Ombrelix::Utils::makeUnexpected(loaded.error());
    DcmDataset& dataset = *file.getDataset();
    // DCMTK reads other types as invalid pixel data; the type named says more.
    OFString type;
    dataset.findAndGetOFString(DCM_SegmentationType, type);
    if (type != "BINARY" && type != "FRACTIONAL")
        return Ombrelix::Utils::makeUnexpected(type.empty() ? std::string("it names no segmentation type (0062,0001)")
                                                            : fmt::format("its segmentation type {} is neither BINARY nor FRACTIONAL", type.c_str()));
    // As loadDataset did before building anything: the reader registers no decoders.
    if (DcmXfer const syntax(dataset.getOriginalXfer()); syntax.isEncapsulated())
        return Ombrelix::Utils::makeUnexpected(fmt::format("its pixel data is compressed ({}); segmentations are read uncompressed only", syntax.getXferName()));
    auto segmentation = std::make_unique<OwnedSegmentation>();
    if (OFCondition const status = segmentation->read(dataset); status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("it is not a valid segmentation ({})", status.text()));

    Uint16 rows = 0, columns = 0;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    std::size_t const frameCount = segmentation->getNumberOfFrames();
    if (rows == 0 || columns == 0 || frameCount == 0)
        return Ombrelix::Utils::makeUnexpected(std::string("it holds no frames"));
    bool const binary = segmentation->getSegmentationType() == DcmSegTypes::ST_BINARY;
    Uint16 maximumFraction = 255;
    dataset.findAndGetUint16(DCM_MaximumFractionalValue, maximumFraction);

    std::vector<SegmentInfo> const segments = readSegments(*segmentation, dataset);
    std::map<int, int> indexOfNumber;
    for (std::size_t index = 0; index < segments.size(); ++index)
        indexOfNumber[segments[index].number] = int(index);

    FGInterface& groups = segmentation->getFunctionalGroups();
    std::vector<SegmentFrame> frames(frameCount);
    for (std::size_t index = 0; index < frameCount; ++index)
    {
        if (auto* segment = dynamic_cast<FGSegmentation*>(groups.get(Uint32(index), DcmFGTypes::EFG_SEGMENTATION)))
        {
            Uint16 number = 0;
            segment->getReferencedSegmentNumber(number);
            frames[index].segmentNumber = number;
        }
        if (!indexOfNumber.count(frames[index].segmentNumber))
            return Ombrelix::Utils::makeUnexpected(fmt::format("its frame {} refers to segment {}, which it does not describe", index + 1, frames[index].segmentNumber));
        if (auto* position = dynamic_cast<FGPlanePosPatient*>(groups.get(Uint32(index), DcmFGTypes::EFG_PLANEPOSPATIENT)))
        {
            Float64 x = 0, y = 0, z = 0;
            if (position->getImagePositionPatient(x, y, z).good())
                frames[index].position = Eigen::Vector3d(x, y, z);
        }
    }
    auto geometry = placeFrames(groups, frames, rows, columns);
    if (!geometry)
        return Ombrelix::Utils::makeUnexpected(geometry.error());

    std::size_t const sliceVoxels = std::size_t(rows) * columns;
    std::size_t const voxels = sliceVoxels * std::size_t(geometry->slices);
    // The combination codes and the label map of at most 16-bit values.
    if (auto fits = ImageSizeLimit::check(voxels * sizeof(std::uint16_t), 2 * voxels * sizeof(std::uint16_t)); !fits)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its label map of {} x {} x {} voxels is too large: {}", columns, rows, geometry->slices, fits.error()));
    // Binary frames follow each other bit by bit, the first pixel in the lowest bit; they are taken from the pixel data
    // here, as DCMTK 3.6.7 shifts frames that do not begin on a byte boundary wrongly.
    Uint8 const* bits = nullptr;
    unsigned long bitBytes = 0;
    if (binary && (dataset.findAndGetUint8Array(DCM_PixelData, bits, &bitBytes).bad() || !bits))
        return Ombrelix::Utils::makeUnexpected(std::string("its pixel data cannot be read"));
    CombinationVolume volume(voxels);
    std::vector<std::uint8_t> mask(sliceVoxels);
    for (std::size_t index = 0; index < frameCount; ++index)
    {
        if (binary)
        {
            std::size_t const first = index * sliceVoxels;
            if ((first + sliceVoxels + 7) / 8 > bitBytes)
                return Ombrelix::Utils::makeUnexpected(fmt::format("its frame {} is cut short", index + 1));
            for (std::size_t pixel = 0; pixel < sliceVoxels; ++pixel)
                mask[pixel] = (bits[(first + pixel) / 8] >> ((first + pixel) % 8)) & 1u;
        }
        else
        {
            DcmIODTypes::Frame const* frame = segmentation->getFrame(index);
            if (!frame || frame->length < sliceVoxels)
                return Ombrelix::Utils::makeUnexpected(fmt::format("its frame {} is cut short", index + 1));
            for (std::size_t pixel = 0; pixel < sliceVoxels; ++pixel)
                mask[pixel] = frame->pixData[pixel] * 2 > maximumFraction ? 1 : 0;
        }
        volume.add(std::size_t(frames[index].slice) * sliceVoxels, mask.data(), sliceVoxels, indexOfNumber.at(frames[index].segmentNumber));
    }

    DecodedSegmentation decoded;
    decoded.size = Eigen::Vector3i(columns, rows, int(geometry->slices));
    decoded.spacing = geometry->spacing;
    decoded.metric = geometry->metric;
    decoded.matrix = geometry->matrix;
    auto const& combinations = volume.combinations();
    std::vector<int> valueOfCode(combinations.size(), 0);
    if (fitsOneMap(segments, volume))
    {
        for (std::size_t code = 1; code < combinations.size(); ++code)
            valueOfCode[code] = segments[std::size_t(combinations[code].front())].segment.labelValue;
        for (SegmentInfo const& info : segments)
            decoded.configs[info.segment.labelValue] = info.segment.config;
    }
    else
    {
        if (volume.overflowed())
            return Ombrelix::Utils::makeUnexpected(std::string("its segments overlap in too many combinations"));
        std::vector<OverlapEncoderComponent::Segment> encoded;
        for (SegmentInfo const& info : segments)
            encoded.push_back(info.segment);
        std::map<int, std::vector<int>> codes;
        for (std::size_t code = 1; code < combinations.size(); ++code)
        {
            valueOfCode[code] = int(code);
            codes[int(code)] = combinations[code];
            LabelDataComponent::LabelConfig config = segments[std::size_t(combinations[code].front())].segment.config;
            for (std::size_t member = 1; member < combinations[code].size(); ++member)
                config.name += " + " + segments[std::size_t(combinations[code][member])].segment.config.name;
            decoded.configs[int(code)] = config;
        }
        decoded.overlap.emplace(std::move(encoded), std::move(codes));
        if (combinations.size() > 256)
            decoded.type = PixelType::UShort;
    }
    decoded.voxels = newBlock(voxels * pixelTypeSize(decoded.type));
    if (decoded.type == PixelType::UByte)
        fillVolume<std::uint8_t>(volume.codes(), valueOfCode, decoded.voxels.data());
    else
        fillVolume<std::uint16_t>(volume.codes(), valueOfCode, decoded.voxels.data());
    decoded.contentLabel = tagText(dataset, DCM_ContentLabel);
    decoded.references = referencesOf(dataset);
    if (geometry->placed)
    {
        decoded.frameOfSlice.assign(std::size_t(geometry->slices), 0);
        decoded.planeOffsets.assign(std::size_t(geometry->slices), 0.0);
        for (std::size_t index = frameCount; index-- > 0;)
        {
            decoded.frameOfSlice[std::size_t(frames[index].slice)] = int(index + 1);
            decoded.planeOffsets[std::size_t(frames[index].slice)] = frames[index].planeOffset;
        }
        decoded.frameThickness = geometry->thickness;
    }
    return decoded;
}

constexpr char segmentationJob[] = "dicom segmentation";

/// Eigen's fixed-size vectors and matrices cross the channel as their coefficients.
template <class M>
IO::ReaderMessage& putCoefficients(IO::ReaderMessage& message, M const& values)
{
    for (Eigen::Index index = 0; index < values.size(); ++index)
        message.put(values.data()[index]);
    return message;
}

template <class M>
M getCoefficients(IO::ReaderMessageReader& message)
{
    M values;
    for (Eigen::Index index = 0; index < values.size(); ++index)
        values.data()[index] = message.get<typename M::Scalar>();
    return values;
}

void putConfig(IO::ReaderMessage& message, LabelDataComponent::LabelConfig const& config)
{
    putCoefficients(message.putString(config.name), config.color);
}

LabelDataComponent::LabelConfig getConfig(IO::ReaderMessageReader& message)
{
    LabelDataComponent::LabelConfig config;
    config.name = message.getString();
    config.color = getCoefficients<Eigen::Vector4d>(message);
    return config;
}

void putDecoded(IO::ReaderTask& task, DecodedSegmentation& decoded)
{
    IO::ReaderMessage& message = task.answer();
    putCoefficients(message, decoded.size);
    putCoefficients(message, decoded.spacing).put(decoded.metric);
    putCoefficients(message, decoded.matrix).put(decoded.type).putString(decoded.contentLabel);
    message.put<std::uint64_t>(decoded.configs.size());
    for (auto const& [value, config] : decoded.configs)
        putConfig(message.put(value), config);
    message.put<bool>(decoded.overlap.has_value());
    if (decoded.overlap)
    {
        message.put<std::uint64_t>(decoded.overlap->first.size());
        for (OverlapEncoderComponent::Segment const& segment : decoded.overlap->first)
            putConfig(message.put(segment.labelValue).put(segment.layer), segment.config);
        message.put<std::uint64_t>(decoded.overlap->second.size());
        for (auto const& [code, members] : decoded.overlap->second)
        {
            message.put(code).put<std::uint64_t>(members.size());
            for (int member : members)
                message.put(member);
        }
    }
    message.put<std::uint64_t>(decoded.references.size());
    for (auto const& [series, instances] : decoded.references)
    {
        message.putString(series).put<std::uint64_t>(instances.size());
        for (InstanceReference const& instance : instances)
            message.putString(instance.sopClassUid).putString(instance.sopInstanceUid).put(instance.frameNumber);
    }
    message.put<std::uint64_t>(decoded.frameOfSlice.size());
    for (int frame : decoded.frameOfSlice)
        message.put(frame);
    for (double offset : decoded.planeOffsets)
        message.put(offset);
    message.put(decoded.frameThickness);
    task.addBlock(std::move(decoded.voxels));
}

/// A count of what the reader answered, refused beyond `largest`: what a segmentation can hold of it.
std::uint64_t getCount(IO::ReaderMessageReader& message, std::uint64_t largest, char const* what, char const* why)
{
    auto const count = message.get<std::uint64_t>();
    if (count > largest)
        throw std::runtime_error(fmt::format("answered {} {}, more than the {} {}", count, what, largest, why));
    return count;
}

/// The bytes of an item of a sequence at least (its tag and length): a reference to a series or an instance is one.
constexpr std::uint64_t itemBytes = 8;

/// Reads what `putDecoded` wrote for an object of `objectBytes`. Each count is bounded by what such an object can hold
/// (labels by the values its voxels can take, segments by their 16-bit numbers, references by the items the object
/// has room for) and grows one by one, so that a count the message does not hold ends at its end (std::runtime_error),
/// not in a huge allocation.
DecodedSegmentation getDecoded(IO::ReaderAnswer const& answer, std::uint64_t objectBytes)
{
    IO::ReaderMessageReader message(answer.message);
    DecodedSegmentation decoded;
    decoded.size = getCoefficients<Eigen::Vector3i>(message);
    decoded.spacing = getCoefficients<Eigen::Vector3d>(message);
    decoded.metric = message.get<bool>();
    decoded.matrix = getCoefficients<Eigen::Matrix4d>(message);
    decoded.type = message.get<PixelType>();
    decoded.contentLabel = message.getString();
    std::uint64_t const largestValue = decoded.type == PixelType::UByte ? 0xff : 0xffff;
    for (auto count = getCount(message, largestValue, "labels", "its voxels can tell apart"); count > 0; --count)
    {
        int const value = message.get<int>();
        decoded.configs[value] = getConfig(message);
    }
    if (message.get<bool>())
    {
        decoded.overlap.emplace();
        for (auto count = getCount(message, 0xffff, "segments", "segment numbers can tell apart"); count > 0; --count)
        {
            OverlapEncoderComponent::Segment segment;
            segment.labelValue = message.get<int>();
            segment.layer = message.get<int>();
            segment.config = getConfig(message);
            decoded.overlap->first.push_back(std::move(segment));
        }
        for (auto count = getCount(message, decoded.configs.size(), "combinations of segments", "labels it answered"); count > 0; --count)
        {
            std::vector<int>& members = decoded.overlap->second[message.get<int>()];
            for (auto member = getCount(message, decoded.overlap->first.size(), "segments in a combination", "segments it answered"); member > 0; --member)
                members.push_back(message.get<int>());
        }
    }
    // Every series and every instance referenced is an item of the object.
    std::uint64_t items = objectBytes / itemBytes;
    auto const getReferences = [&](char const* what) {
        auto const count = getCount(message, items, what, "the object has room for");
        items -= count;
        return count;
    };
    for (auto count = getReferences("referenced series"); count > 0; --count)
    {
        auto& [series, instances] = decoded.references.emplace_back(message.getString(), std::vector<InstanceReference>());
        for (auto instance = getReferences("referenced instances"); instance > 0; --instance)
        {
            InstanceReference reference;
            reference.sopClassUid = message.getString();
            reference.sopInstanceUid = message.getString();
            reference.frameNumber = message.get<int>();
            instances.push_back(std::move(reference));
        }
    }
    for (auto count = getCount(message, std::uint64_t(decoded.size.z()), "frame positions", "slices it answered"); count > 0; --count)
        decoded.frameOfSlice.push_back(message.get<int>());
    for (std::size_t count = decoded.frameOfSlice.size(); count > 0; --count)
        decoded.planeOffsets.push_back(message.get<double>());
    decoded.frameThickness = message.get<double>();
    if (!message.atEnd())
        throw std::runtime_error("it answered more than a segmentation");
    return decoded;
}

template <class T>
bool valuesAreLabels(char const* voxels, std::size_t count, std::map<int, LabelDataComponent::LabelConfig> const& configs)
{
    std::vector<bool> known(std::size_t(std::numeric_limits<T>::max()) + 1, false);
    known[0] = true;
    for (auto const& entry : configs)
        known[std::size_t(entry.first)] = true;
    T const* values = reinterpret_cast<T const*>(voxels);
    return std::all_of(values, values + count, [&](T value) { return known[value]; });
}

/// What keeps the label map the reader answered from a place in the world (`IO::placementProblem`); nothing when it has
/// one.
std::optional<std::string> placementProblem(DecodedSegmentation const& decoded)
{
    Eigen::Matrix4d const& matrix = decoded.matrix;
    if (matrix.row(3) != Eigen::RowVector4d(0, 0, 0, 1))
        return std::string("a matrix that is no placement");
    std::array<double, 9> direction{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            direction[std::size_t(row * 3 + column)] = matrix(row, column);
    Eigen::Vector3d const& spacing = decoded.spacing;
    return IO::placementProblem({spacing.x(), spacing.y(), spacing.z()}, {matrix(0, 3), matrix(1, 3), matrix(2, 3)}, direction);
}

/// Whether what the reader answered is a label map that holds together: a grid within the limits, voxels exactly
/// for it, holding only values that are labels, and codes that name segments.
bool holdsTogether(DecodedSegmentation const& decoded, std::size_t blockSize)
{
    Eigen::Vector3i const& size = decoded.size;
    if (size.minCoeff() < 1 || size.x() > 0xffff || size.y() > 0xffff || size.z() > maximumSlices ||
        (decoded.type != PixelType::UByte && decoded.type != PixelType::UShort))
        return false;
    if ((!decoded.frameOfSlice.empty() && decoded.frameOfSlice.size() != std::size_t(size.z())) ||
        std::any_of(decoded.frameOfSlice.begin(), decoded.frameOfSlice.end(), [](int frame) { return frame < 0; }) ||
        std::any_of(decoded.planeOffsets.begin(), decoded.planeOffsets.end(), [](double offset) { return !(std::abs(offset) < 1.0); }) ||
        !std::isfinite(decoded.frameThickness) || decoded.frameThickness < 0.0)
        return false;
    std::size_t const voxels = std::size_t(size.x()) * std::size_t(size.y()) * std::size_t(size.z());
    if (blockSize != voxels * pixelTypeSize(decoded.type))
        return false;
    int const largest = decoded.type == PixelType::UByte ? 0xff : 0xffff;
    for (auto const& entry : decoded.configs)
        if (entry.first < 1 || entry.first > largest)
            return false;
    if (decoded.overlap)
        for (auto const& [code, members] : decoded.overlap->second)
            if (!decoded.configs.count(code) || members.empty() ||
                std::any_of(members.begin(), members.end(), [&](int member) { return member < 0 || std::size_t(member) >= decoded.overlap->first.size(); }))
                return false;
    return decoded.type == PixelType::UByte ? valuesAreLabels<std::uint8_t>(decoded.voxels.data(), voxels, decoded.configs)
                                            : valuesAreLabels<std::uint16_t>(decoded.voxels.data(), voxels, decoded.configs);
}

std::unique_ptr<SharedImageSet> labelMapOf(DecodedSegmentation decoded, Instance const& instance)
{
    ImageDescriptor descriptor(decoded.type, decoded.size);
    descriptor.setSpacing(decoded.spacing, decoded.metric);
    auto image = MemImage::adopt(descriptor, std::move(decoded.voxels), 0);
    if (!image)
        throw std::bad_alloc();
    auto labelMap = std::make_unique<SharedImageSet>();
    labelMap->add(std::move(image), decoded.matrix);
    if (decoded.overlap)
    {
        OverlapEncoderComponent encoder;
        encoder.setSegments(std::move(decoded.overlap->first));
        encoder.setCodes(std::move(decoded.overlap->second));
        labelMap->components().add(std::make_unique<OverlapEncoderComponent>())->assign(encoder);
    }
    labelMap->setModality(Data::Modality::Label);
    labelMap->setName(!instance.seriesDescription.empty() ? instance.seriesDescription : decoded.contentLabel);
    labelMap->components().getOrCreate<LabelDataComponent>().setLabelConfigs(std::move(decoded.configs));
    if (!decoded.frameOfSlice.empty())
        labelMap->components().add(std::make_unique<PlanarSlicesComponent>(std::move(decoded.frameOfSlice), decoded.frameThickness,
                                                                                  std::move(decoded.planeOffsets)));
    attachImageInfo(*labelMap, instance);
    auto& references = labelMap->components().getOrCreate<ReferencedInstancesComponent>();
    for (auto const& [series, instances] : decoded.references)
        references.addSeries(series, instances);
    return labelMap;
}

std::string notReadable(std::string const& location, std::string const& reason)
{
    return fmt::format("'{}' is not a readable segmentation: {}", location, reason);
}

/// The reader's job: the object's bytes come with the arguments (an object received) or from its file.
Ombrelix::Utils::Expected<void> segmentationInReader(IO::ReaderTask& task)
{
    std::vector<char> bytes(task.arguments().begin(), task.arguments().end());
    if (bytes.empty())
    {
        auto content = Filesystem::readRegularFile(task.path(), ImageSizeLimit::maximumBytes());
        if (!content)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", task.path(), content.error()));
        bytes.assign(content->begin(), content->end());
    }
    auto checked = checkedObject(std::move(bytes), task.path());
    if (!checked)
        return Ombrelix::Utils::makeUnexpected(checked.error());
    auto decoded = decodeSegmentation(*checked, [&](std::size_t size) { return task.newBlock(size); });
    if (!decoded)
        return Ombrelix::Utils::makeUnexpected(notReadable(task.path(), decoded.error()));
    putDecoded(task, *decoded);
    return {};
}

Ombrelix::Utils::Expected<std::unique_ptr<SharedImageSet>> labelMapFromAnswer(Ombrelix::Utils::Expected<IO::ReaderAnswer> answer, Instance const& instance,
                                                                      std::uint64_t objectBytes)
{
    if (!answer)
        return Ombrelix::Utils::makeUnexpected(answer.error());
    try
    {
        DecodedSegmentation decoded = getDecoded(*answer, objectBytes);
        if (answer->blocks.size() != 1)
            throw std::runtime_error("its answer holds no voxels");
        if (auto const problem = placementProblem(decoded))
            throw std::runtime_error("answered a label map with " + *problem);
        decoded.voxels = answer->blocks.front().map();
        if (!holdsTogether(decoded, decoded.voxels.size()))
            throw std::runtime_error("its answer does not hold the label map it describes");
        return labelMapOf(std::move(decoded), instance);
    }
    catch (std::bad_alloc const&)
    {
        return Ombrelix::Utils::makeUnexpected(notReadable(instance.location, "not enough memory"));
    }
    catch (std::exception const& e)
    {
        return Ombrelix::Utils::makeUnexpected(notReadable(instance.location, fmt::format("the reader {}", e.what())));
    }
}

}    // namespace

void addSegmentationReaderJob()
{
    IO::addReaderJob(segmentationJob, segmentationInReader);
}

Ombrelix::Utils::Expected<std::unique_ptr<SharedImageSet>> readSegmentation(Instance const& instance, IO::ReaderProcess& reader)
{
    std::string const arguments(instance.encoded.begin(), instance.encoded.end());
    std::error_code error;
    std::uint64_t const bytes = instance.encoded.empty() ? std::filesystem::file_size(instance.location, error) : instance.encoded.size();
    // The reader reads no object beyond the budget.
    std::uint64_t const objectBytes = error ? ImageSizeLimit::maximumBytes() : bytes;
    return labelMapFromAnswer(reader.run(segmentationJob, instance.location, arguments, IO::ReaderLimits::forImageFile(error ? 0 : bytes)), instance,
                              objectBytes);
}

}    // namespace Ombrelix::Dicom

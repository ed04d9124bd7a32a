/*
 * Turns one or more 8-bit label maps on a common grid into a single binary DICOM segmentation and
 * saves it. A scan of the voxels yields a table of the values held per slice, and that table
 * decides both which segments exist and which frames are written. Segments go into the DCMTK
 * object before the frames, since adding one assigns the number that frames and private values
 * refer to. The pixel bits are packed separately, in the same order as the frames, and replace the
 * pixel data once the dataset is encoded. Source references and private label values are then put
 * straight into that dataset, just before it is saved.
 */
#include "sdk/dicom/SegmentationIo.h"

#include "sdk/dicom/DcmtkLogging.h"
#include "sdk/dicom/DcmtkWriting.h"
#include "sdk/dicom/ImageWriter.h"
#include "sdk/dicom/SegmentationPrivateTags.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmfg/fgderimg.h>
#include <dcmtk/dcmfg/fgfracon.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <dcmtk/dcmseg/segdoc.h>
#include <dcmtk/dcmseg/segment.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <set>

namespace Ombrelix::Dicom {

namespace {

// DICOM allows 64 characters in a long string (LO), the type of the segment label and the series
// description.
constexpr std::size_t maximumLabelLength = 64;

/// One segment to write: a label value of one of the label maps.
struct SegmentToWrite
{
    // Index into the label maps passed to writeSegmentation; also written as a private value.
    std::size_t layer = 0;
    // Voxel value in that map, from 1 to 255; 0 is background and gets no segment.
    int value = 0;
    LabelDataComponent::LabelConfig config;
    // Stays 0 until addSegment, where DCMTK fills in the number it assigned.
    Uint16 number = 0;
};

OFString condition(OFCondition const& status)
{
    return status.text();
}

/// Checks that the label maps can share one object and returns the first frame, which gives the grid.
Ombrelix::Utils::Expected<SharedImage const*> commonGrid(std::vector<SharedImageSet const*> const& labelMaps)
{
    // The first map is checked ahead of the loop because the others are compared with its frame.
    if (labelMaps.empty() || !labelMaps.front() || labelMaps.front()->empty())
        return Ombrelix::Utils::makeUnexpected(std::string("there is no label map to write"));
    SharedImage const* grid = labelMaps.front()->get(0);
    for (SharedImageSet const* labelMap : labelMaps)
    {
        if (!labelMap || labelMap->size() != 1)
            return Ombrelix::Utils::makeUnexpected(std::string("only label maps of one frame can be written as a DICOM segmentation"));
        SharedImage const& image = *labelMap->get(0);
        // Later code reads the voxel memory as plain bytes and uses each value as an index into
        // 256 entries, so any other type or channel count has to stop here.
        if (image.descriptor().pixelType() != PixelType::UByte || image.descriptor().channels() != 1)
            return Ombrelix::Utils::makeUnexpected(std::string("label maps must hold unsigned 8-bit values in one channel"));
        // With equal sizes, one voxel index means the same place in every map, so addFrames can
        // take size and positions from the first map alone. The first map passes this test against
        // itself.
        if (!image.descriptor().isApprox(grid->descriptor(), ImageDescriptor::CompareSize | ImageDescriptor::CompareSpacing, 1e-6)
            || !image.matrix().isApprox(grid->matrix(), 1e-9))
            return Ombrelix::Utils::makeUnexpected(std::string("the label maps do not share one grid"));
    }
    // DICOM stores rows and columns as 16-bit numbers. This bound also keeps the Uint16 casts of
    // height and width in writeSegmentation from losing bits.
    auto const& dimensions = grid->descriptor().dimensions();
    if (dimensions.x() <= 0 || dimensions.y() <= 0 || dimensions.x() > 65535 || dimensions.y() > 65535)
        return Ombrelix::Utils::makeUnexpected(std::string("the label maps are too large for a DICOM segmentation"));
    // An empty string means that the grid can be written; otherwise the text is the reason and
    // becomes the error.
    if (std::string refusal = gridWriteRefusal(grid->matrix()); !refusal.empty())
        return Ombrelix::Utils::makeUnexpected(refusal);
    return grid;
}

/// The label values each slice of a label map holds, found in one pass over its voxels.
using SliceValues = std::vector<std::bitset<256>>;

// Bit v of entry s is set when slice s has a voxel of value v: a slice of voxels 0, 0, 3, 7 gets
// bits 3 and 7. The memory is read as unsigned bytes without a check, so commonGrid must have
// accepted the map first.
SliceValues valuesPerSlice(SharedImage const& labelMap)
{
    ImageDescriptor const& descriptor = labelMap.descriptor();
    // Widened before multiplying, so that the product is not computed in int.
    std::size_t const sliceVoxels = std::size_t(descriptor.width()) * std::size_t(descriptor.height());
    auto const* values = static_cast<std::uint8_t const*>(labelMap.mem()->data());
    SliceValues slices(std::size_t(descriptor.slices()));
    for (int slice = 0; slice < descriptor.slices(); ++slice)
    {
        // Marks go into a plain array first, one simple store per voxel, and are moved to the
        // bitset once per slice.
        std::array<bool, 256> seen{};
        std::uint8_t const* voxel = values + std::size_t(slice) * sliceVoxels;
        for (std::size_t index = 0; index < sliceVoxels; ++index)
            seen[voxel[index]] = true;
        // Starts at 1, so background is not recorded and cannot become a segment.
        for (std::size_t value = 1; value < seen.size(); ++value)
            slices[std::size_t(slice)][value] = seen[value];
    }
    return slices;
}

/// Every value that voxels of a label map hold, per map, as segments in map and value order. A segment is described
/// by its frames, and an object of more segments than frames is refused by DCMTK: a label that no voxel holds is left
/// out. Only when no voxel holds any label are the values named by the label components written, each with one
/// empty frame.
std::vector<SegmentToWrite> segmentsOf(std::vector<SharedImageSet const*> const& labelMaps, std::vector<SliceValues> const& sliceValues)
{
    // The union over all slices of each map. anyHeld spans all maps, so an empty map beside a
    // labelled one adds no segments, even if its label component names some.
    std::vector<std::bitset<256>> held(labelMaps.size());
    bool anyHeld = false;
    for (std::size_t layer = 0; layer < labelMaps.size(); ++layer)
    {
        for (std::bitset<256> const& slice : sliceValues[layer])
            held[layer] |= slice;
        anyHeld = anyHeld || held[layer].any();
    }
    std::vector<SegmentToWrite> segments;
    for (std::size_t layer = 0; layer < labelMaps.size(); ++layer)
    {
        // The set gives ascending order without duplicates. If map 0 holds 5 and 2 and map 1 holds
        // 2, the segments are (0, 2), (0, 5), (1, 2): equal values in different maps stay separate
        // segments.
        std::set<int> present;
        for (int value = 1; value < 256; ++value)
            if (held[layer].test(std::size_t(value)))
                present.insert(value);
        auto const* labels = labelMaps[layer]->components().get<LabelDataComponent>();
        // Configured values outside 1 to 255 are skipped: a byte voxel cannot hold them, or they
        // mean background, and as an index they would leave the 256 bits that addFrames tests.
        if (labels && !anyHeld)
            for (auto const& [value, config] : labels->labelConfigs())
                if (value > 0 && value < 256)
                    present.insert(value);
        for (int value : present)
        {
            SegmentToWrite segment;
            segment.layer = layer;
            segment.value = value;
            // A value without a configuration keeps the default one, so its colour is the default
            // too.
            if (auto config = labels ? labels->labelConfig(value) : std::nullopt)
                segment.config = *config;
            // DICOM requires a segment label with a value, so an unnamed value 7 becomes "Label
            // 7".
            if (segment.config.name.empty())
                segment.config.name = fmt::format("Label {}", value);
            segment.config.name = segment.config.name.substr(0, maximumLabelLength);
            segments.push_back(segment);
        }
    }
    return segments;
}

/// The identification written into the object: the reference's, else the label map's own, else new.
Instance identificationOf(SharedImageSet const& labelMap, SegmentationReference const* reference)
{
    // A reference is taken whole; its fields are not mixed with those of the label map.
    if (reference)
        return reference->identification;
    Instance identification;
    if (auto const* info = labelMap.components().get<ImageInfoDataComponent>())
    {
        identification.patientId = info->patientId;
        identification.patientName = info->patientName;
        identification.patientBirthDate = info->patientBirthDate;
        identification.studyInstanceUid = info->studyInstanceUid;
        identification.studyDate = info->studyDate;
        identification.studyDescription = info->studyDescription;
    }
    return identification;
}

// Fills the patient, study, series and frame of reference modules. The setters all run while the
// list is built, in the order written, and the loop then reports the first one that failed.
Ombrelix::Utils::Expected<void> setIdentification(DcmSegmentation& segmentation, Instance const& identification, std::string const& name)
{
    // Without a study or frame of reference UID the object gets a fresh one, and so stands apart
    // from existing studies. A UID that is given is kept, which ties the object to its source.
    std::string const study = identification.studyInstanceUid.empty() ? std::string(newUid().c_str()) : identification.studyInstanceUid;
    std::string const frameOfReference = identification.frameOfReferenceUid.empty() ? std::string(newUid().c_str()) : identification.frameOfReferenceUid;
    // One non-ASCII character in any of these four texts makes the object declare UTF-8 (ISO_IR
    // 192) instead of the default repertoire (ISO_IR 6).
    bool const ascii = isAscii(identification.patientName) && isAscii(identification.patientId) && isAscii(name) && isAscii(identification.studyDescription);
    // The false arguments turn off DCMTK's value check, so patient and study texts that break
    // DICOM's format rules are still carried over. The UIDs keep the check. The series UID is
    // always new, so each written object forms its own series.
    for (OFCondition const& status : {
             segmentation.getPatient().setPatientName(identification.patientName.c_str(), false),
             segmentation.getPatient().setPatientID(identification.patientId.c_str(), false),
             segmentation.getPatient().setPatientBirthDate(identification.patientBirthDate.c_str(), false),
             segmentation.getPatient().setPatientSex(identification.patientSex.c_str(), false),
             segmentation.getStudy().setStudyInstanceUID(study.c_str()),
             segmentation.getStudy().setStudyDate(identification.studyDate.c_str(), false),
             segmentation.getStudy().setStudyDescription(identification.studyDescription.c_str(), false),
             segmentation.getFrameOfReference().setFrameOfReferenceUID(frameOfReference.c_str()),
             segmentation.getSeries().setSeriesInstanceUID(newUid()),
             segmentation.getSeries().setSeriesNumber("1"),
             segmentation.getSeries().setSeriesDescription(name.substr(0, maximumLabelLength).c_str(), false),
             segmentation.getSOPCommon().setSpecificCharacterSet(ascii ? "ISO_IR 6" : "ISO_IR 192"),
         })
        if (status.bad())
            return Ombrelix::Utils::makeUnexpected(fmt::format("its identification cannot be set ({})", condition(status).c_str()));
    return {};
}

// Writes what is the same for all frames, spacing and orientation, once in the shared groups, and
// declares the dimensions by which the frames are indexed. Position differs per frame and is left
// to addFrames.
Ombrelix::Utils::Expected<void> addSharedGroups(DcmSegmentation& segmentation, SharedImage const& grid)
{
    PlaneGeometry const geometry = planeGeometryOf(grid);
    FGPixelMeasures measures;
    measures.setPixelSpacing(geometry.pixelSpacing());
    // Thickness and spacing between slices both come from the z spacing: the slices are described
    // as touching, with neither gap nor overlap.
    measures.setSliceThickness(decimal(geometry.spacing.z()));
    measures.setSpacingBetweenSlices(decimal(geometry.spacing.z()));
    std::unique_ptr<FGPlaneOrientationPatient> orientation(FGPlaneOrientationPatient::createMinimal(
        decimal(geometry.rowDirection.x()), decimal(geometry.rowDirection.y()), decimal(geometry.rowDirection.z()),
        decimal(geometry.columnDirection.x()), decimal(geometry.columnDirection.y()), decimal(geometry.columnDirection.z())));
    if (!orientation)
        return Ombrelix::Utils::makeUnexpected(std::string("its orientation cannot be written"));
    for (FGBase const* group : std::initializer_list<FGBase const*>{&measures, orientation.get()})
        if (OFCondition const status = segmentation.addForAllFrames(*group); status.bad())
            return Ombrelix::Utils::makeUnexpected(fmt::format("its shared groups cannot be written ({})", condition(status).c_str()));

    // Both indices belong to one dimension organization, hence the single UID.
    OFString const dimensions = newUid();
    IODMultiframeDimensionModule& module = segmentation.getDimensions();
    // The order is a contract with addFrames: the segment number is dimension 0 and the position
    // dimension 1, and the index values there are set by these places.
    if (module.addDimensionIndex(DCM_ReferencedSegmentNumber, dimensions, DCM_SegmentIdentificationSequence, "ReferencedSegmentNumber").bad()
        || module.addDimensionIndex(DCM_ImagePositionPatient, dimensions, DCM_PlanePositionSequence, "ImagePositionPatient").bad())
        return Ombrelix::Utils::makeUnexpected(std::string("its dimensions cannot be written"));
    return {};
}

// Takes the segment by non-const reference because DCMTK writes the assigned number into it.
// addFrames and addPrivateValues depend on that number.
Ombrelix::Utils::Expected<void> addSegment(DcmSegmentation& segmentation, SegmentToWrite& segment)
{
    // A generic category and type: the label names say what the segments are.
    CodeSequenceMacro const category("91723000", "SCT", "Anatomical Structure");
    CodeSequenceMacro const type("85756007", "SCT", "Tissue");
    DcmSegment* created = nullptr;
    // DICOM asks for an algorithm name for automatic and semi-automatic segments; the manual type
    // needs none.
    OFCondition status = DcmSegment::create(created, segment.config.name.c_str(), category, type, DcmSegTypes::SAT_MANUAL);
    if (status.bad() || !created)
        return Ombrelix::Utils::makeUnexpected(fmt::format("the segment '{}' cannot be created ({})", segment.config.name, condition(status).c_str()));
    double l = 0, a = 0, b = 0;
    IODCIELabUtil::rgb2DicomLab(l, a, b, segment.config.color.x(), segment.config.color.y(), segment.config.color.z());
    // Converting a double outside the range of Uint16 is undefined in C++, so a result slightly
    // off, such as -0.2 or 65535.4, is first brought to 0 or 65535.
    created->setRecommendedDisplayCIELabValue(Uint16(std::clamp(l, 0.0, 65535.0)), Uint16(std::clamp(a, 0.0, 65535.0)), Uint16(std::clamp(b, 0.0, 65535.0)));
    // On success the segmentation owns the segment; on failure it still belongs to this function,
    // which must delete it.
    status = segmentation.addSegment(created, segment.number);
    if (status.bad())
    {
        delete created;
        return Ombrelix::Utils::makeUnexpected(fmt::format("the segment '{}' cannot be added ({})", segment.config.name, condition(status).c_str()));
    }
    return {};
}

/// The reference slice at a world position, or null.
InstanceReference const* sourceAt(SegmentationReference const* reference, Eigen::Vector3d const& position, double tolerance)
{
    // A linear search by distance in world space, where the first slice within the tolerance wins.
    // Null is a normal result: the frame is then written without a source image.
    if (!reference)
        return nullptr;
    for (auto const& [slicePosition, source] : reference->slices)
        if ((slicePosition - position).norm() <= tolerance)
            return &source;
    return nullptr;
}

// Builds the group that names the source image of a frame. The result is null if DCMTK cannot
// create it, and the caller then leaves the group out.
std::unique_ptr<FGDerivationImage> derivationOf(InstanceReference const& source)
{
    ImageSOPInstanceReferenceMacro image;
    image.setReferencedSOPClassUID(source.sopClassUid.c_str());
    image.setReferencedSOPInstanceUID(source.sopInstanceUid.c_str());
    // DICOM counts frames from 1, so 0 or less means that the source has no frame number and the
    // whole object is referenced.
    if (source.frameNumber > 0)
        image.addReferencedFrameNumber(Uint16(source.frameNumber));
    return std::unique_ptr<FGDerivationImage>(FGDerivationImage::createMinimal(
        {image}, "Segmentation", CodeSequenceMacro("113076", "DCM", "Segmentation"),
        CodeSequenceMacro("121322", "DCM", "Source image for image processing operation")));
}

/// The pixel data of a binary segmentation: one bit a pixel, frame after frame with no gap between them, the first
/// pixel in the lowest bit. (DCMTK 3.6.7 shifts frames that do not end on a byte boundary wrongly; we pack them
/// ourselves and put them in place of its pixel data.)
class BinaryPixelData
{
public:
    // Appends one frame, where any nonzero entry sets a bit. With frames of 9 pixels, the first
    // fills byte 0 and bit 0 of byte 1; the second starts at bit 1 of byte 1, and the size becomes
    // (9 + 9 + 7) / 8 = 3 bytes.
    void add(std::vector<std::uint8_t> const& mask)
    {
        // Growing keeps the existing bytes, including a last one that is partly filled, and adds
        // zero bytes, so only set pixels need a write.
        m_bytes.resize((m_bits + mask.size() + 7) / 8, 0);
        for (std::uint8_t value : mask)
        {
            if (value)
                m_bytes[m_bits / 8] |= std::uint8_t(1u << (m_bits % 8));
            ++m_bits;
        }
    }
    std::vector<Uint8> const& bytes() const { return m_bytes; }

private:
    std::vector<Uint8> m_bytes;
    // Pixels added so far, which is also the position of the next bit. It is needed besides the
    // byte count, which does not tell how full the last byte is.
    std::size_t m_bits = 0;
};

/// One frame for each slice that holds voxels of a segment, segment after segment: a frame of no voxel tells a reader
/// nothing it does not know, and leaving it out makes the object grow with the labelled voxels, not with the labels
/// times the slices. Segments need a frame each: without any labelled voxel, each keeps its first slice, empty.
Ombrelix::Utils::Expected<void> addFrames(DcmSegmentation& segmentation, std::vector<SharedImageSet const*> const& labelMaps,
                                          std::vector<SliceValues> const& sliceValues, std::vector<SegmentToWrite> const& segments,
                                          SegmentationReference const* reference, BinaryPixelData& pixelData)
{
    SharedImage const& grid = *labelMaps.front()->get(0);
    ImageDescriptor const& descriptor = grid.descriptor();
    std::size_t const sliceVoxels = std::size_t(descriptor.width()) * std::size_t(descriptor.height());
    // Allows for small differences between stored and computed positions. With a smallest spacing
    // of 0.5 it is 0.01 + 0.005 = 0.015, far less than the distance between neighbouring slices.
    double const tolerance = 0.01 + 0.01 * descriptor.spacing().minCoeff();
    // False just when segmentsOf fell back to the configured labels. Otherwise each listed segment
    // is held by some slice and so gets at least one frame.
    bool const anyVoxel = std::any_of(segments.begin(), segments.end(), [&](SegmentToWrite const& segment) {
        auto const& slices = sliceValues[segment.layer];
        return std::any_of(slices.begin(), slices.end(), [&](std::bitset<256> const& held) { return held.test(std::size_t(segment.value)); });
    });
    // One buffer serves all frames; each frame overwrites every entry, so nothing is left from the
    // one before.
    std::vector<std::uint8_t> mask(sliceVoxels);
    for (SegmentToWrite const& segment : segments)
    {
        auto const* values = static_cast<std::uint8_t const*>(labelMaps[segment.layer]->mem(0)->data());
        for (int slice = 0; slice < descriptor.slices(); ++slice)
        {
            // In the fallback case slice 0 is kept for each segment, and its mask comes out all
            // zero because no voxel matches.
            bool const keepForValidity = !anyVoxel && slice == 0;
            if (!sliceValues[segment.layer][std::size_t(slice)].test(std::size_t(segment.value)) && !keepForValidity)
                continue;
            std::uint8_t const* voxels = values + std::size_t(slice) * sliceVoxels;
            for (std::size_t index = 0; index < sliceVoxels; ++index)
                mask[index] = voxels[index] == segment.value ? 1 : 0;

            // World position of the slice's first pixel, which serves both as the image position
            // of the frame and as the key to its source slice.
            Eigen::Vector3d const position = grid.pixelToWorld(Eigen::Vector3d(0.0, 0.0, slice));
            std::unique_ptr<FGPlanePosPatient> plane(FGPlanePosPatient::createMinimal(decimal(position.x()), decimal(position.y()), decimal(position.z())));
            FGFrameContent content;
            // Index values count from 1 and follow the slice in the grid, not the frames written:
            // segment 2 on slice index 4 gets (2, 5). A slice therefore has the same index in all
            // segments, even where frames are left out.
            content.setDimensionIndexValues(segment.number, 0);
            content.setDimensionIndexValues(Uint32(slice + 1), 1);
            OFVector<FGBase*> groups{plane.get(), &content};
            // Declared outside the if block because groups holds a raw pointer to it, which must
            // stay valid until addFrame has run.
            std::unique_ptr<FGDerivationImage> derivation;
            if (InstanceReference const* source = sourceAt(reference, position, tolerance))
            {
                derivation = derivationOf(*source);
                if (derivation)
                    groups.push_back(derivation.get());
            }
            if (OFCondition const status = segmentation.addFrame(mask.data(), segment.number, groups); status.bad())
                return Ombrelix::Utils::makeUnexpected(fmt::format("a frame cannot be added ({})", condition(status).c_str()));
            // Packed right after DCMTK accepts the frame, so the bits follow the order of the
            // frame descriptions. Skipping or reordering one of the two calls would pair frames
            // with the wrong pixels.
            pixelData.add(mask);
        }
    }
    return {};
}

/// The referenced series and objects, in the Common Instance Reference module (same study as the source).
void addReferencedSeries(DcmItem& dataset, SegmentationReference const* reference)
{
    // Without a source series there is nothing to refer to. Failures in this function are not
    // reported, and the object is then saved without the reference.
    if (!reference || reference->identification.seriesInstanceUid.empty())
        return;
    DcmItem* series = nullptr;
    // Item number -2 tells DCMTK to append a new item.
    if (dataset.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).bad() || !series)
        return;
    series->putAndInsertString(DCM_SeriesInstanceUID, reference->identification.seriesInstanceUid.c_str());
    // Slices of a multi-frame source share one object, which is listed once: 40 slices from the
    // same instance give one entry.
    std::set<std::string> listed;
    for (auto const& slice : reference->slices)
    {
        InstanceReference const& source = slice.second;
        if (!listed.insert(source.sopInstanceUid).second)
            continue;
        DcmItem* instance = nullptr;
        if (series->findOrCreateSequenceItem(DCM_ReferencedInstanceSequence, instance, -2).good() && instance)
        {
            instance->putAndInsertString(DCM_ReferencedSOPClassUID, source.sopClassUid.c_str());
            instance->putAndInsertString(DCM_ReferencedSOPInstanceUID, source.sopInstanceUid.c_str());
        }
    }
}

/// Records, in each segment item, the label value and the label map it came from.
void addPrivateValues(DcmItem& dataset, std::vector<SegmentToWrite> const& segments)
{
    // Needs the encoded dataset, where the segment items exist, and the numbers set by addSegment.
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset.findAndGetSequence(DCM_SegmentSequence, sequence).bad() || !sequence)
        return;
    for (unsigned long index = 0; index < sequence->card(); ++index)
    {
        DcmItem* item = sequence->getItem(index);
        Uint16 number = 0;
        item->findAndGetUint16(DCM_SegmentNumber, number);
        // Matched by segment number, not by place in the sequence. An item without a readable
        // number leaves 0, which matches no segment, since DCMTK numbers them from 1.
        auto const segment = std::find_if(segments.begin(), segments.end(), [&](SegmentToWrite const& entry) { return entry.number == number; });
        if (segment == segments.end())
            continue;
        // Private elements in DICOM have meaning only together with the creator that reserves
        // their block, so it is written into the same item as the two values.
        item->putAndInsertString(DcmTag(SegmentationTags::group, SegmentationTags::creatorElement, EVR_LO), SegmentationTags::creator);
        item->putAndInsertUint16(DcmTag(SegmentationTags::group, SegmentationTags::labelValueElement, EVR_US),
                                 Uint16(segment->value));
        item->putAndInsertUint16(DcmTag(SegmentationTags::group, SegmentationTags::layerElement, EVR_US),
                                 Uint16(segment->layer));
    }
}

}    // namespace

// The reference may be null; the object then takes its identification from the first label map and
// has no links to source images. Each step returns its error at once, and nothing is written to
// the path before the last call.
Ombrelix::Utils::Expected<void> writeSegmentation(std::vector<SharedImageSet const*> const& labelMaps, SegmentationReference const* reference,
                                                  std::string const& path)
{
    silenceDcmtk();
    auto grid = commonGrid(labelMaps);
    if (!grid)
        return Ombrelix::Utils::makeUnexpected(grid.error());
    // One entry per label map, in the same order, so that a segment's layer indexes both lists.
    std::vector<SliceValues> sliceValues;
    for (SharedImageSet const* labelMap : labelMaps)
        sliceValues.push_back(valuesPerSlice(*labelMap->get(0)));
    std::vector<SegmentToWrite> segments = segmentsOf(labelMaps, sliceValues);
    // Happens when no voxel is labelled and no label component names a value from 1 to 255.
    if (segments.empty())
        return Ombrelix::Utils::makeUnexpected(std::string("the label maps hold no label"));
    // Segment numbers are 16-bit. A map gives at most 255 segments, so 257 maps can just reach 257
    // * 255 = 65535.
    if (segments.size() > 65535)
        return Ombrelix::Utils::makeUnexpected(std::string("there are too many labels for one segmentation"));

    ImageDescriptor const& descriptor = (*grid)->descriptor();
    DcmSegmentation* created = nullptr;
    std::string const name = labelMaps.front()->name().empty() ? std::string("Segmentation") : labelMaps.front()->name();
    // DICOM order: rows (height) come before columns (width).
    OFCondition status = DcmSegmentation::createBinarySegmentation(created, Uint16(descriptor.height()), Uint16(descriptor.width()),
                                                                   IODGeneralEquipmentModule::EquipmentInfo("Ombrelix", "Ombrelix Dadoru", "1", "1"),
                                                                   ContentIdentificationMacro("1", "SEGMENTATION", name.substr(0, maximumLabelLength).c_str(), ""));
    // Takes ownership before the status is looked at, so the object is freed on every return
    // below.
    std::unique_ptr<DcmSegmentation> segmentation(created);
    if (status.bad() || !segmentation)
        return Ombrelix::Utils::makeUnexpected(fmt::format("the segmentation cannot be created ({})", condition(status).c_str()));

    // The first label map speaks for the whole object: its name and, without a reference, its
    // patient and study data are used.
    if (auto set = setIdentification(*segmentation, identificationOf(*labelMaps.front(), reference), name); !set)
        return set;
    if (auto shared = addSharedGroups(*segmentation, **grid); !shared)
        return shared;
    for (SegmentToWrite& segment : segments)
        if (auto added = addSegment(*segmentation, segment); !added)
            return added;
    BinaryPixelData pixelData;
    if (auto frames = addFrames(*segmentation, labelMaps, sliceValues, segments, reference, pixelData); !frames)
        return frames;

    DcmDataset dataset;
    status = segmentation->writeDataset(dataset);
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("the segmentation cannot be encoded ({})", condition(status).c_str()));
    // Replaces the pixel data that writeDataset just put in, so it has to come after that call.
    status = dataset.putAndInsertUint8Array(DCM_PixelData, pixelData.bytes().data(), static_cast<unsigned long>(pixelData.bytes().size()));
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("the segmentation cannot be encoded ({})", condition(status).c_str()));
    // These two edit the dataset and not the segmentation object, so they belong between encoding
    // and saving.
    addReferencedSeries(dataset, reference);
    addPrivateValues(dataset, segments);
    return saveAtomically(dataset, path);
}

}    // namespace Ombrelix::Dicom

/*
 * Reads and writes DICOM data as one algorithm whose direction is fixed by the data it is made
 * for. With an empty input list, compute() runs a DicomLoader and moves its image sets into the
 * output list, which takeOutput() then hands over. With image sets, compute() writes either the
 * single image or a segmentation, and a segmentation may carry a reference to its source image
 * built from an image set or from DICOM files. Both directions report through the status, and a
 * failure also leaves a message. The factory variants differ only in the locations they are
 * offered for, and registerDicomIoAlgorithms() enters them into the registry.
 */
#include "sdk/dicom/DicomIoAlgorithm.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/dicom/ImageWriter.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/dicom/SegmentationIo.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ReaderProcess.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace Ombrelix {

namespace {

constexpr char ioCategory[] = "Dicom";

// Judged by the pixels and not by the modality. An empty set is no label map, so a list that holds
// one is refused for writing.
bool isLabelMap(SharedImageSet const& images)
{
    if (images.empty())
        return false;
    for (int frame = 0; frame < images.size(); ++frame)
        if (images.img(frame)->type() != PixelType::UByte || images.img(frame)->channels() != 1)
            return false;
    return true;
}

/// An image set written as an image rather than as a segmentation.
bool isImage(SharedImageSet const& images)
{
    // Here the modality decides. A single 8-bit, one-channel set whose modality is not Label is
    // therefore written as an image, while two such sets together go to the segmentation writer.
    return !images.empty() && images.modality() != Data::Modality::Label;
}

/// World position of the first pixel of each slice of a frame.
std::vector<Eigen::Vector3d> slicePositions(SharedImageSet const& images, int frame)
{
    SharedImage const& image = *images.get(frame);
    std::vector<Eigen::Vector3d> positions;
    // The slice index serves as the third pixel coordinate, so three slices are mapped from (0, 0,
    // 0), (0, 0, 1) and (0, 0, 2).
    for (int slice = 0; slice < image.descriptor().slices(); ++slice)
        positions.push_back(image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, slice)));
    return positions;
}

/// Patient, study and series of an image set, and the frame of reference of its DICOM sources.
Dicom::Instance identificationOf(SharedImageSet const& images)
{
    Dicom::Instance identification;
    // Either component may be absent on its own: without this one the patient, study and series
    // fields keep their defaults, and the frame of reference is still looked up below.
    if (auto const* info = images.components().get<ImageInfoDataComponent>())
    {
        identification.patientId = info->patientId;
        identification.patientName = info->patientName;
        auto const sex = info->patientSex.value();
        // DICOM codes the sex as a letter; a value other than these three becomes an empty text.
        identification.patientSex = sex == ImageInfoDataComponent::Sex::Male     ? "M"
                                    : sex == ImageInfoDataComponent::Sex::Female ? "F"
                                    : sex == ImageInfoDataComponent::Sex::Other  ? "O"
                                                                                 : "";
        identification.patientBirthDate = info->patientBirthDate;
        identification.studyInstanceUid = info->studyInstanceUid;
        identification.studyDescription = info->studyDescription;
        identification.studyDate = info->studyDate;
        identification.seriesInstanceUid = info->seriesInstanceUid;
        identification.seriesDescription = info->seriesDescription;
        identification.seriesDate = info->seriesDate;
    }
    if (auto const* sources = images.components().get<Dicom::SourceInfoComponent>())
        identification.frameOfReferenceUid = sources->frameOfReferenceUid();
    return identification;
}

// The reference of an image set in memory: its identification, and the source object of each slice
// of frame 0. The identification is filled first, so a set without source information still gives
// a reference, only one without slices.
Dicom::SegmentationReference referenceFromImage(SharedImageSet const& images)
{
    Dicom::SegmentationReference reference;
    reference.identification = identificationOf(images);
    auto const* sources = images.components().get<Dicom::SourceInfoComponent>();
    if (!sources || sources->frames().empty() || images.empty())
        return reference;
    auto const positions = slicePositions(images, 0);
    auto const& slices = sources->frames().front();
    // Positions and sources are paired by index, which relies on the sources being listed in slice
    // order. The shorter list sets the end: 40 positions and 38 sources give 38 pairs.
    for (std::size_t index = 0; index < std::min(positions.size(), slices.size()); ++index)
        reference.slices.emplace_back(positions[index], slices[index]);
    return reference;
}

/// The image objects in the given files and folders (not their subfolders).
Ombrelix::Utils::Expected<Dicom::SegmentationReference> referenceFromFiles(std::vector<std::string> const& paths)
{
    std::vector<std::string> files;
    for (std::string const& path : paths)
    {
        // The overload with an error code does not throw. A path that does not exist or cannot be
        // queried counts as no folder and is passed on as a file.
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
        {
            for (auto const& entry : std::filesystem::directory_iterator(path, error))
                if (!entry.is_directory(error))
                    files.push_back(entry.path().string());
        }
        else
            files.push_back(path);
    }
    std::vector<Dicom::InstancePtr> images;
    // Files that give no object, or an object that is no image, are dropped without a message; it
    // is an error only when nothing remains.
    for (Dicom::ScannedFile& file : Dicom::readHeaders(files, *IO::borrowReader()))
        if (file.instance && file.instance->isImage())
            images.push_back(std::move(file.instance));
    if (images.empty())
        return Ombrelix::Utils::makeUnexpected(std::string("the referenced files hold no DICOM image"));

    Dicom::SegmentationReference reference;
    // The first image chooses the series. Images of other series in the same files are passed over
    // below, so the reference never mixes the slices of two series.
    reference.identification = *images.front();
    for (Dicom::InstancePtr const& image : images)
    {
        if (image->seriesInstanceUid != reference.identification.seriesInstanceUid)
            continue;
        // Frames are numbered from 1 in objects with several frames, and 0 marks an object with a
        // single one: three frames give 1, 2 and 3. A frame without a position is left out, since
        // a slice is entered by its position.
        for (int frame = 0; frame < image->frames; ++frame)
            if (auto const& position = image->frameInfo[std::size_t(frame)].position)
                reference.slices.emplace_back(Eigen::Vector3d((*position)[0], (*position)[1], (*position)[2]),
                                              Dicom::InstanceReference{image->sopClassUid, image->sopInstanceUid, image->frames > 1 ? frame + 1 : 0});
    }
    return reference;
}

/// The factory's variants: the same reader offered for files (with the extension "dcm") or folders; the writer is
/// offered as the file variant only.
template <int Locations>
struct DicomIoAlgorithmVariant : DicomIoAlgorithm
{
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        // The base class is asked with a null output, so it only checks the data and creates
        // nothing. Data to be written are then refused by each variant but the file one, which
        // keeps the writer from being offered several times.
        if (!DicomIoAlgorithm::createCompatible(data, nullptr) || (!data.empty() && Locations != IoAlgorithm::File))
            return false;
        // The object made is a plain DicomIoAlgorithm; the variant's template argument lives on
        // only as the locations passed to it.
        if (out)
            *out = new DicomIoAlgorithm(data, Locations);
        return true;
    }
};

class DicomIoAlgorithmFactory : public AlgorithmFactory
{
public:
    DicomIoAlgorithmFactory() : AlgorithmFactory("DICOM")
    {
        registerAlgorithm<DicomIoAlgorithmVariant<IoAlgorithm::File>>("DicomIOAlgorithmFile", "DICOM;DICOM File");
        registerAlgorithm<DicomIoAlgorithmVariant<IoAlgorithm::Folder>>("DicomIOAlgorithmFolder", "DICOM;DICOM Folder");
        registerAlgorithm<DicomIoAlgorithmVariant<IoAlgorithm::File | IoAlgorithm::Folder>>("DicomIOAlgorithmBrowser", "DICOM;DICOM Browser");
    }
};

}    // namespace

// The mode is settled here for the life of the object: a reader for an empty list, a writer for
// any other.
DicomIoAlgorithm::DicomIoAlgorithm(DataList const& input, int locations)
    : IoAlgorithm(input.empty() ? IoMode::Input : IoMode::Output, locations)
{
    // Only plain pointers are kept, so the image sets must outlive this algorithm.
    for (SharedImageSet* images : input.getImages())
        m_input.push_back(images);
    registerParameter(&m_seriesInstanceUid);
    registerParameter(&m_recursive);
    registerParameter(&m_autoCropSegmentations);
    registerParameter(&m_allowIncompleteSeries);
    registerParameter(&m_resampleUnevenGaps);
}

DicomIoAlgorithm::~DicomIoAlgorithm() = default;

bool DicomIoAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    if (!data.empty())
    {
        // A differing count means that some entry of the list is no image set, and such a list
        // cannot be written.
        auto const images = data.getImages();
        if (images.size() != data.size())
            return false;
        // One image set of another modality is accepted, but several are accepted only when all of
        // them pass as label maps. This has to agree with the choice made in write().
        bool const oneImage = images.size() == 1 && isImage(*images.front());
        if (!oneImage && !std::all_of(images.begin(), images.end(), [](SharedImageSet* set) { return isLabelMap(*set); }))
            return false;
    }
    // A null `out` asks only whether the data fit.
    if (out)
        *out = new DicomIoAlgorithm(data);
    return true;
}

std::vector<std::string> DicomIoAlgorithm::supportedFileExtensions() const
{
    // The comparison is exact, so a variant for files and folders together names no extension
    // either.
    if (supportedLocations() == File)
        return {"dcm"};
    return {};
}

// Moves the result out, so it can be fetched once for each compute().
OwningDataList DicomIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

void DicomIoAlgorithm::compute()
{
    // Results of an earlier run are dropped first, so that a run that fails does not leave old
    // images, reasons or messages behind.
    m_output = OwningDataList();
    m_leftOut.clear();
    setMessage({});
    if (ioMode() == IoMode::Input)
        read();
    else
        write();
}

// Passes the parameters to a fresh loader and sorts its outcome into three cases: an error,
// nothing loaded although DICOM objects were found, and success, which includes a location without
// any DICOM object.
void DicomIoAlgorithm::read()
{
    Dicom::DicomLoader loader(location(), progress(), m_cache);
    loader.setSeriesInstanceUid(m_seriesInstanceUid);
    loader.setRecursive(m_recursive);
    loader.setAllowIncompleteSeries(m_allowIncompleteSeries);
    loader.setUnevenGaps(m_resampleUnevenGaps ? Dicom::UnevenGaps::ResampleToSmallestGap : Dicom::UnevenGaps::Keep);
    auto images = loader.loadImages();
    if (!images)
    {
        setMessage(images.error());
        Log::warn(ioCategory, "{}", message());
        setStatus(Error);
        return;
    }
    // Taken over on success too, since an empty result is explained only by the loader's message.
    setMessage(loader.message());
    // A location whose DICOM objects were all left out (damaged, incomplete series) has failed; one without any
    // DICOM object has simply nothing to offer.
    if (images->empty() && !loader.reasons().empty())
    {
        setStatus(Error);
        return;
    }
    // Kept only when something was loaded; otherwise the message already lists the same reasons.
    if (!images->empty())
        m_leftOut = loader.reasons();
    for (std::size_t index = 0; index < images->size(); ++index)
    {
        // Must come before the move, which leaves the pointer in the vector empty.
        recordSource(*(*images)[index], int(index));
        m_output.add(std::move((*images)[index]));
    }
    setStatus(Success);
}

void DicomIoAlgorithm::write()
{
    // The same test as in createCompatible(): one set of another modality is written as an image,
    // anything else as a segmentation.
    auto written = m_input.size() == 1 && isImage(*m_input.front()) ? writeImage() : writeSegmentation();
    if (!written)
    {
        setMessage(fmt::format("Cannot write '{}': {}", location(), written.error()));
        Log::warn(ioCategory, "{}", message());
        setStatus(Error);
        return;
    }
    setStatus(Success);
}

Ombrelix::Utils::Expected<void> DicomIoAlgorithm::writeImage() const
{
    SharedImageSet const& images = *m_input.front();
    // Only frame 0 is handed to the writer below, so further frames would be lost without notice.
    if (images.size() != 1)
        return Ombrelix::Utils::makeUnexpected(std::string("only images of one frame can be written as one DICOM image"));
    return Dicom::writeImage(*images.get(0), images.modality(), identificationOf(images), location());
}

Ombrelix::Utils::Expected<void> DicomIoAlgorithm::writeSegmentation() const
{
    // An image set is preferred to files, and files are read only when no image set is given. With
    // neither, the writer gets a null reference. Files that yield no image end the write with
    // their error instead of writing a segmentation without its reference.
    std::optional<Dicom::SegmentationReference> reference;
    if (!m_referencedImages.empty() && m_referencedImages.front())
        reference = referenceFromImage(*m_referencedImages.front());
    else if (!m_referencedFiles.empty())
    {
        auto fromFiles = referenceFromFiles(m_referencedFiles);
        if (!fromFiles)
            return Ombrelix::Utils::makeUnexpected(fromFiles.error());
        reference = std::move(*fromFiles);
    }
    return Dicom::writeSegmentation(m_input, reference ? &*reference : nullptr, location());
}

namespace Dicom {

void registerDicomIoAlgorithms()
{
    // The flag makes repeated and concurrent calls register everything exactly once; a concurrent
    // caller waits until the registration is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& components = DataComponentFactory::get();
        components.registerComponent("Dicom.SourceInfoComponent", [] { return std::make_unique<SourceInfoComponent>(); });
        components.registerComponent("Dicom.ReferencedInstancesComponent", [] { return std::make_unique<ReferencedInstancesComponent>(); });
        components.registerComponent("Dicom.OverlapEncoderComponent", [] { return std::make_unique<OverlapEncoderComponent>(); });
        FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<DicomIoAlgorithmFactory>());
    });
}

}    // namespace Dicom
}    // namespace Ombrelix

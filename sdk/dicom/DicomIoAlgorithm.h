#pragma once

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Parameter.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace Dicom {
class DatasetCache;
}

/// Reads and writes DICOM data.
///
/// Made for an empty data list it reads its location (a file, a folder, a PACS or DICOMweb address; see
/// `Dicom::Location`) with `Dicom::DicomLoader`: one image set per series, label maps for segmentation objects. Each
/// output set records the location and this reader in its `DataSourceComponent`. Made for label maps (modality
/// `Label`) it writes them as one segmentation object that refers to the referenced images or files; made for one
/// image set of another modality it writes its image as one DICOM image object (`Dicom::writeImage`).
///
/// Parameters: "seriesInstanceUID" (only that series), "recursive" (read subfolders too), "allowIncompleteSeries"
/// (load series that lack slices as far as they are whole, once the user has agreed; off by default),
/// "resampleUnevenGaps" (resample stacks whose slices lie unevenly apart to their smallest gap; off by default),
/// "autoCropSegmentations" (taken for the option groups that name it: a segmentation is always written with only the
/// slices and labels that voxels hold, see `Dicom::writeSegmentation`).
class DicomIoAlgorithm : public IoAlgorithm
{
public:
    /// A reader for an empty list, a writer of the label maps in `input`. `locations` are the kinds of location
    /// the registered variant is offered for (files, folders or both); any location is read.
    explicit DicomIoAlgorithm(DataList const& input = {}, int locations = File | Folder);
    ~DicomIoAlgorithm() override;

    /// Readers for an empty list; writers for a list of label maps (unsigned 8-bit, single-channel image sets) or for
    /// one image set that is not a label map.
    static bool createCompatible(DataList const& data, Algorithm** out);

    /// Objects read go through the cache; its authorisation provider authorises remote sources.
    void setCache(std::shared_ptr<Dicom::DatasetCache> cache) { m_cache = std::move(cache); }
    /// The image the written label maps belong to (its patient, study and slices are referenced).
    void setReferencedImages(std::vector<SharedImageSet const*> images) { m_referencedImages = std::move(images); }
    /// DICOM files or folders of the image the written label maps belong to, when there is no image set for it.
    void setReferencedFiles(std::vector<std::string> files) { m_referencedFiles = std::move(files); }
    void setAutoCropSegmentations(bool crop) { m_autoCropSegmentations.setValue(crop); }

    void compute() override;
    OwningDataList takeOutput() override;
    /// Why DICOM objects at the location were left out of a read that loaded others (damaged or unreadable files,
    /// refused series), each naming its file; empty after a read that failed, since its message holds them then.
    std::vector<std::string> const& leftOut() const { return m_leftOut; }
    /// "dcm" for the variant offered for files; none otherwise (folders and addresses have no extension).
    std::vector<std::string> supportedFileExtensions() const override;

private:
    void read();
    void write();
    Utils::Expected<void> writeImage() const;
    Utils::Expected<void> writeSegmentation() const;

    std::vector<SharedImageSet const*> m_input;
    std::shared_ptr<Dicom::DatasetCache> m_cache;
    std::vector<SharedImageSet const*> m_referencedImages;
    std::vector<std::string> m_referencedFiles;
    OwningDataList m_output;
    std::vector<std::string> m_leftOut;

    Parameter<std::string> m_seriesInstanceUid{"seriesInstanceUID", ""};
    Parameter<bool> m_recursive{"recursive", false};
    Parameter<bool> m_allowIncompleteSeries{"allowIncompleteSeries", false};
    Parameter<bool> m_resampleUnevenGaps{"resampleUnevenGaps", false};
    Parameter<bool> m_autoCropSegmentations{"autoCropSegmentations", true};
};

namespace Dicom {

/// Enters the DICOM readers and writer into `FactoryRegistry` as the factory "DICOM" ("DICOM.DicomIOAlgorithmFile",
/// "DICOM.DicomIOAlgorithmFolder", "DICOM.DicomIOAlgorithmBrowser") and the DICOM data components into
/// `DataComponentFactory`. Later calls do nothing.
void registerDicomIoAlgorithms();

}    // namespace Dicom
}    // namespace Ombrelix

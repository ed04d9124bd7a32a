#include "sdk/dicom/DicomInstance.h"

namespace Ombrelix::Dicom {

std::size_t Instance::frameBytes() const
{
    return std::size_t(rows) * std::size_t(columns) * std::size_t(samplesPerPixel) * pixelTypeSize(pixelType);
}

std::size_t Instance::byteSize() const
{
    std::size_t text = location.size() + sopClassUid.size() + sopInstanceUid.size() + studyInstanceUid.size() + seriesInstanceUid.size()
                       + patientName.size() + studyDescription.size() + seriesDescription.size();
    return sizeof(Instance) + text + frameInfo.size() * sizeof(FrameInfo) + pixels.size() + encoded.size();
}

}    // namespace Ombrelix::Dicom

#include "sdk/dicom/DicomSeries.h"

#include <fmt/core.h>

namespace Ombrelix::Dicom {

std::string seriesTitle(std::string const& patient, std::string const& description, std::string const& modality, int number)
{
    std::string const series = !description.empty() ? description : fmt::format("{} series {}", modality.empty() ? "DICOM" : modality, number);
    return patient.empty() ? series : patient + ", " + series;
}

std::string Series::title() const
{
    return seriesTitle(patientName.empty() ? patientId : patientName, seriesDescription, modality, seriesNumber);
}

}    // namespace Ombrelix::Dicom

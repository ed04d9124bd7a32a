#include "sdk/dicom/DicomSeries.h"

#include "sdk/core/Log.h"

#include <fmt/core.h>

#include <map>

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

std::vector<InstancePtr> withoutDuplicates(std::vector<InstancePtr> instances, std::vector<UnreadableFile>& unreadable)
{
    std::map<std::string, std::string> seen;
    std::vector<InstancePtr> unique;
    for (InstancePtr& instance : instances)
    {
        std::string const name = instance->name();
        if (auto [first, inserted] = seen.emplace(instance->sopInstanceUid, name); !inserted)
        {
            std::string const reason = name == first->second ? fmt::format("{} came again and is left out", name)
                                                              : fmt::format("{} repeats the object of {} and is left out", name, first->second);
            Log::debug("Dicom", "{}", reason);
            unreadable.push_back({instance->location, reason, {}, true, instance->sopInstanceUid});
            continue;
        }
        unique.push_back(std::move(instance));
    }
    return unique;
}

}    // namespace Ombrelix::Dicom

/*
 * Builds the titles users see for series and keeps one object per SOP instance UID. The duplicate
 * filter runs once over the objects in their given order, so order decides which copy stays; every
 * other copy becomes an entry with a reason in the caller's list.
 */
#include "sdk/dicom/DicomSeries.h"

#include "sdk/core/Log.h"

#include <fmt/core.h>

#include <map>

namespace Ombrelix::Dicom {

std::string seriesTitle(std::string const& patient, std::string const& description, std::string const& modality, int number)
{
    // Without description and modality, number 7 gives "DICOM series 7".
    std::string const series = !description.empty() ? description : fmt::format("{} series {}", modality.empty() ? "DICOM" : modality, number);
    return patient.empty() ? series : patient + ", " + series;
}

std::string Series::title() const
{
    // The patient ID stands in for a missing name; with neither, the title is the series part
    // alone.
    return seriesTitle(patientName.empty() ? patientId : patientName, seriesDescription, modality, seriesNumber);
}

namespace {

std::string patientOf(Instance const& instance)
{
    if (instance.patientId.empty())
        return instance.patientName.empty() ? std::string("no patient named") : instance.patientName;
    return instance.patientName.empty() ? "ID " + instance.patientId : fmt::format("{}, ID {}", instance.patientName, instance.patientId);
}

}    // namespace

std::vector<InstancePtr> withoutDuplicates(std::vector<InstancePtr> instances, std::vector<UnreadableFile>& unreadable)
{
    // The raw pointers stay valid because each points to a first object, whose ownership moves
    // into `unique` below.
    std::map<std::string, Instance const*> seen;
    std::vector<InstancePtr> unique;
    for (InstancePtr& instance : instances)
    {
        std::string const name = instance->name();
        // A failed emplace leaves the first entry in place, so a third copy is also compared with
        // the first.
        if (auto [first, inserted] = seen.emplace(instance->sopInstanceUid, instance.get()); !inserted)
        {
            Instance const& earlier = *first->second;
            // Identifiers are meant to be unique: an object of another patient under one is an error of its source.
            bool const otherPatient = earlier.patientId != instance->patientId || earlier.patientName != instance->patientName;
            // The patient test comes first: the same ID with a differently spelled name already
            // counts as another patient.
            std::string const reason =
                otherPatient        ? fmt::format("{} is of another patient ({}) than {} ({}), whose identifier it reuses, and is left out", name,
                                                  patientOf(*instance), earlier.name(), patientOf(earlier))
                : name == earlier.name() ? fmt::format("{} came again and is left out", name)
                                         : fmt::format("{} repeats the object of {} and is left out", name, earlier.name());
            Log::debug("Dicom", "{}", reason);
            unreadable.push_back({instance->location, reason, {}, true, instance->sopInstanceUid});
            continue;
        }
        unique.push_back(std::move(instance));
    }
    return unique;
}

}    // namespace Ombrelix::Dicom

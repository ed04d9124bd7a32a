#pragma once

#include "model/DataDescriptor.h"
#include "model/Project.h"

#include <QColor>

#include <memory>
#include <string>

namespace Ombrelix::Bench {

/// Dataset `i` of a large study of `count` datasets: a numbered name, a patient with studies and series (grouping
/// values as imports make them), an import path, times, a size and tag values.
inline std::unique_ptr<DataDescriptor> makeDescriptor(Project const& project, int i, int count)
{
    ImageMetadata metadata;
    metadata.width = metadata.height = 512;
    metadata.slices = 100 + i % 200;
    metadata.images = 1;
    metadata.channels = 1;
    metadata.spacing = {0.7, 0.7, 0.5 + (i % 5) * 0.5};
    int const patient = (i * 7919) % (count / 4);
    metadata.patientName = "Patient^" + std::to_string(patient);
    metadata.grouping = {"P" + std::to_string(patient) + "|||" + metadata.patientName, "S" + std::to_string(patient) + "." + std::to_string(i % 2) + "|||CT",
                         "X" + std::to_string(i) + "|||Series " + std::to_string(i % 7)};
    DataSource source;
    source.path = "/archive/study/case" + std::to_string(i) + ".nii.gz";
    auto descriptor = DataDescriptor::create(project, QString("Case %1").arg((i * 104729) % count), metadata, source);
    descriptor->importTime = descriptor->latestEditTime = std::uint64_t(1700000000000LL + (i * 15485863LL) % 1000000007LL);
    descriptor->tagValues.setBool(0, i % 3 == 0);
    descriptor->tagValues.setEnum(1, std::size_t(i % 3));
    descriptor->tagValues.setFloat(2, float(i % 1000) / 7.0f);
    if (i % 4 == 0)
        descriptor->comments = "Reviewed";
    return descriptor;
}

/// An in-memory project of `count` such datasets with a bool, a choice and a number tag.
inline std::unique_ptr<Project> largeProject(int count)
{
    auto project = Project::dummyProject(Flags<Project::ProjectType>(Project::Classification), {}, {});
    project->tagSystem().appendNewBoolTag("Reviewed", Qt::red);
    project->tagSystem().appendNewEnumTag("Quality", Qt::green, {"Good", "Fair", "Poor"});
    project->tagSystem().appendNewFloatTag("Score", Qt::blue);
    project->descriptors.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        project->descriptors.push_back(makeDescriptor(*project, i, count));
    return project;
}

}    // namespace Ombrelix::Bench

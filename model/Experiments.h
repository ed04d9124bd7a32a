#pragma once

#include "sdk/core/Properties.h"

namespace Ombrelix {

class DataDescriptor;
class Project;

/// The experiment records of a project. Until the experiments runner exists the records are kept as they were
/// read, so that writing the project file gives them back unchanged.
class Experiments
{
public:
    explicit Experiments(Project const& project);

    /// Takes the "experiments" group of the project file (null: none).
    void configure(Properties const* group);
    /// Writes the records into the "experiments" group.
    void configuration(Properties* group) const;
    /// Removes a deleted dataset's first result from every experiment, with its result file and thumbnail; null is
    /// ignored.
    void removeDataFromDescriptor(DataDescriptor const* descriptor);
    /// Removes every experiment whose layer is none of the project's pixelwise layers, with its result and
    /// thumbnail folders.
    void removeExperimentsOfDeletedLayers();

private:
    Project const& m_project;
    Properties m_records;
};

}    // namespace Ombrelix

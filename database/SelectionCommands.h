#pragma once

#include <QString>

#include <cstddef>
#include <vector>

namespace Ombrelix {

class DataDescriptor;

namespace Database {

/// What "Delete" removes of a selection: its writable datasets, in selection order; read-only ones are kept.
struct Deletion
{
    std::vector<DataDescriptor*> datasets;
    std::size_t keptReadOnly = 0;
};
Deletion deletionOf(std::vector<DataDescriptor*> const& selection);

/// The question before deleting `count` datasets, naming the read-only ones kept, and for a local project that the
/// original data stays.
QString deletionQuestion(std::size_t count, std::size_t keptReadOnly, bool localProject);

/// The question before copying `count` datasets into the project folder.
QString makeLocalQuestion(std::size_t count);
/// The summary after copying: how many were copied and how many could not be.
QString makeLocalSummary(std::size_t copied, std::size_t failed);

}    // namespace Database
}    // namespace Ombrelix

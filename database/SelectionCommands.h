#pragma once

#include <QString>
#include <QStringList>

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
    /// Datasets to delete that another user holds locked, each as its name and who holds it: the server refuses them.
    QStringList beingEdited;
};
Deletion deletionOf(std::vector<DataDescriptor*> const& selection);

/// The question before deleting `count` datasets, naming the read-only ones kept and those being edited (which the
/// server will refuse), and for a local project that the original data stays.
QString deletionQuestion(std::size_t count, std::size_t keptReadOnly, bool localProject, QStringList const& beingEdited = {});

/// The question before copying `count` datasets into the project folder.
QString makeLocalQuestion(std::size_t count);
/// The summary after copying: how many were copied and how many could not be.
QString makeLocalSummary(std::size_t copied, std::size_t failed);

}    // namespace Database
}    // namespace Ombrelix

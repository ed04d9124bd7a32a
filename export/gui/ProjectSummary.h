#pragma once

#include <QString>

#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;

namespace Export {

/// One row of the Export screen's project summary; statistics continue on rows with an empty key.
struct SummaryRow
{
    QString key;
    QString value;

    bool operator==(SummaryRow const& other) const { return key == other.key && value == other.value; }
};

/// The summary of the project's datasets (`all`) and, when the database screen's filter hides some, of `filtered`:
/// counts, annotated datasets (projects with label maps or geometric annotations), and the minimum, median and maximum
/// of in-plane size and spacing and, for projects that allow 3D data, of slices and slice spacing, over the datasets
/// whose spacing is known. Reads only descriptor metadata.
std::vector<SummaryRow> projectSummaryRows(Project const& project, std::vector<DataDescriptor*> const& all,
                                           std::vector<DataDescriptor*> const& filtered);

}    // namespace Export
}    // namespace Ombrelix

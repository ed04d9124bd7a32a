#pragma once

#include "sdk/core/Signal.h"

#include <functional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class DataSet;
class Project;

/// The sorted, filtered list of a project's descriptors, with the user's selection and the descriptor of the loaded
/// working data set. One instance is shared by the screens of a window so that they all show the same order, filter
/// result and selection; it follows the project's signals and keeps the list current.
class ProjectSortFilter : public SignalReceiver
{
public:
    using Comparator = std::function<bool(DataDescriptor const*, DataDescriptor const*)>;
    using Filter = std::function<bool(DataDescriptor const*)>;

    /// Starts ordered by address with every descriptor accepted.
    explicit ProjectSortFilter(Project const& project);
    ~ProjectSortFilter() override;

    /// Replaces the comparator and the filter, then rebuilds the list; an empty function keeps the current one.
    void setSortFilter(Comparator comparator, Filter filter);
    /// Rebuilds the list from the project's descriptors and drops selected descriptors that left it.
    void runSortFilter();
    /// Brings one changed descriptor into place without re-sorting the whole list.
    void descModified(DataDescriptor* descriptor);

    std::vector<DataDescriptor*> const& sortedFiltered() const { return m_sortedFiltered; }
    std::vector<DataDescriptor*> const& selection() const { return m_selection; }
    /// Keeps the descriptors of `selection` that are in the list (order and repeats kept); always notifies.
    void setSelection(std::vector<DataDescriptor*> selection);
    /// Removes from `descriptors` those not in the list, keeping the order; true when anything was removed.
    bool trimSelection(std::vector<DataDescriptor*>& descriptors) const;

    /// The descriptor whose working data set is loaded; null when none is.
    DataDescriptor* currentDescriptor() const { return m_currentDescriptor; }

    Signal<> sortedFilteredChanged;
    Signal<> selectionChanged;
    Signal<> currentDescriptorChanged;

private:
    void onDataSetLoaded(DataSet& dataSet);
    void onDataSetAboutToBeUnloaded(DataSet& dataSet);

    Project const& m_project;
    Filter m_filter;
    Comparator m_comparator;
    std::vector<DataDescriptor*> m_sortedFiltered;
    std::vector<DataDescriptor*> m_selection;
    DataDescriptor* m_currentDescriptor = nullptr;
};

}    // namespace Ombrelix

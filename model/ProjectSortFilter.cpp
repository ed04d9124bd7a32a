#include "model/ProjectSortFilter.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DatasetSortFilter.h"
#include "model/Project.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace Ombrelix {

ProjectSortFilter::ProjectSortFilter(Project const& project)
    : m_project(project)
    , m_filter([](DataDescriptor const*) { return true; })
    , m_comparator(std::less<DataDescriptor const*>())
{
    runSortFilter();
    m_project.descriptorsAdded.connect(this, &ProjectSortFilter::runSortFilter);
    m_project.descriptorsRemoved.connect(this, &ProjectSortFilter::runSortFilter);
    m_project.descriptorChanged.connect(this, &ProjectSortFilter::descModified);
    m_project.layersChanged.connect(this, &ProjectSortFilter::runSortFilter);
    m_project.activeLayerChanged.connect(this, &ProjectSortFilter::runSortFilter);
    m_project.dataSetAboutToBeUnloaded.connect(this, &ProjectSortFilter::onDataSetAboutToBeUnloaded);
    m_project.dataSetLoaded.connect(this, &ProjectSortFilter::onDataSetLoaded);
}

ProjectSortFilter::~ProjectSortFilter() = default;

void ProjectSortFilter::setSortFilter(Comparator comparator, Filter filter)
{
    if (comparator)
        m_comparator = std::move(comparator);
    if (filter)
        m_filter = std::move(filter);
    runSortFilter();
}

void ProjectSortFilter::runSortFilter()
{
    m_sortedFiltered.clear();
    for (auto const& descriptor : m_project.descriptors)
        if (m_filter(descriptor.get()))
            m_sortedFiltered.push_back(descriptor.get());
    // A copy, so that the sort does not depend on a comparator that a slot might replace meanwhile.
    Comparator const comparator = m_comparator;
    if (CollatedOrder const* collated = comparator.target<CollatedOrder>())
        collated->sort(m_sortedFiltered);
    else
        std::stable_sort(m_sortedFiltered.begin(), m_sortedFiltered.end(), comparator);
    sortedFilteredChanged.emitSignal();

    if (trimSelection(m_selection))
        selectionChanged.emitSignal();
}

void ProjectSortFilter::descModified(DataDescriptor* descriptor)
{
    auto const position = std::find(m_sortedFiltered.begin(), m_sortedFiltered.end(), descriptor);
    bool const inList = position != m_sortedFiltered.end();
    bool const accepted = m_filter(descriptor);

    if (!inList)
    {
        if (!accepted)
            return;
        m_sortedFiltered.insert(std::upper_bound(m_sortedFiltered.begin(), m_sortedFiltered.end(), descriptor, m_comparator), descriptor);
        sortedFilteredChanged.emitSignal();
        return;
    }

    if (accepted)
    {
        bool const beforePredecessor = position != m_sortedFiltered.begin() && m_comparator(descriptor, *std::prev(position));
        bool const outOfPlace = beforePredecessor || (std::next(position) != m_sortedFiltered.end() && m_comparator(*std::next(position), descriptor));
        if (!outOfPlace)
            return;
        m_sortedFiltered.erase(position);
        m_sortedFiltered.insert(std::lower_bound(m_sortedFiltered.begin(), m_sortedFiltered.end(), descriptor, m_comparator), descriptor);
        sortedFilteredChanged.emitSignal();
        return;
    }

    m_sortedFiltered.erase(position);
    auto const selected = std::find(m_selection.begin(), m_selection.end(), descriptor);
    bool const wasSelected = selected != m_selection.end();
    if (wasSelected)
        m_selection.erase(selected);
    sortedFilteredChanged.emitSignal();
    if (wasSelected)
        selectionChanged.emitSignal();
}

void ProjectSortFilter::setSelection(std::vector<DataDescriptor*> selection)
{
    trimSelection(selection);
    m_selection = std::move(selection);
    selectionChanged.emitSignal();
}

bool ProjectSortFilter::trimSelection(std::vector<DataDescriptor*>& descriptors) const
{
    if (descriptors.empty())
        return false;
    // Looked up in a set of the list, so that trimming a large selection of a large list stays linear.
    std::unordered_set<DataDescriptor const*> const listed(m_sortedFiltered.begin(), m_sortedFiltered.end());
    auto const kept = std::remove_if(descriptors.begin(), descriptors.end(), [&listed](DataDescriptor const* d) { return listed.count(d) == 0; });
    bool const removed = kept != descriptors.end();
    descriptors.erase(kept, descriptors.end());
    return removed;
}

void ProjectSortFilter::onDataSetLoaded(DataSet& dataSet)
{
    m_currentDescriptor = &dataSet.descriptor;
    currentDescriptorChanged.emitSignal();
}

void ProjectSortFilter::onDataSetAboutToBeUnloaded(DataSet&)
{
    m_currentDescriptor = nullptr;
    currentDescriptorChanged.emitSignal();
}

}    // namespace Ombrelix

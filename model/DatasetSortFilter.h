#pragma once

#include "model/TagSystem.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class QCollator;

namespace Ombrelix {

class DataDescriptor;

/// Which datasets the database screen lists (and the export of the visible datasets takes).
using DatasetFilterFunction = std::function<bool(DataDescriptor const*)>;
/// A strict ordering of datasets for the database screen's stable sort.
using DatasetSortFunction = std::function<bool(DataDescriptor const*, DataDescriptor const*)>;
/// Whether a dataset's tag values pass the tag filter.
using TagMatchFunction = std::function<bool(std::vector<TagValue> const&)>;

/// The dataset filter. A dataset whose identifier equals `text` always passes. Otherwise it must be accepted by its
/// annotation state (some active layer has data, or a frame is considered annotated), by whether its comment is empty,
/// by `tagMatch` (an empty function accepts every dataset) and, when `licenses` is not empty, by its licence
/// identifier (the empty identifier stands for datasets without licence); then an empty `text` passes, and any other
/// text must be a valid regular expression found, ignoring case, in the name, comment, import path or patient name.
/// The expression is compiled once, here.
DatasetFilterFunction filterFunctionFromParameters(bool acceptAnnotated, bool acceptNotAnnotated, bool acceptCommented,
                                                   bool acceptNotCommented, QString const& text, TagMatchFunction tagMatch,
                                                   std::set<QString> licenses);

/// The database screen's sort orders, by the index of its Sort choice; from `TagSortBase` on, the tag of that
/// position in `tagTypes`.
enum DatasetSortMode : int
{
    SortByName = 0,
    SortByDataPath = 1,
    SortByImportTime = 2,
    SortByLatestEditTime = 3,
    SortByImageSize = 4,
    SortByMaxSpacing = 5,
    SortByFrames = 6,
    SortByPatientName = 7,
    TagSortBase = 8,
};

/// An ordering of datasets by one of their texts under the collation described at sortFunction. Called as a
/// comparator it collates the two texts; `sort` orders a whole list with one collation key per dataset instead, which
/// keeps sorting a long list quick.
class CollatedOrder
{
public:
    using Text = std::function<QString(DataDescriptor const&)>;

    CollatedOrder(Text text, bool reverse);

    bool operator()(DataDescriptor const* a, DataDescriptor const* b) const;
    /// Sorts stably, as std::stable_sort with this comparator would.
    void sort(std::vector<DataDescriptor*>& datasets) const;

private:
    std::shared_ptr<QCollator const> m_collator;
    Text m_text;
    bool m_reverse;
};

/// The dataset ordering of `mode`: texts by a collator of the default locale (English under the C locale, whose
/// collator knows no numeric order) that ignores case and orders digits
/// by their number (scan2 before scan10), as a CollatedOrder; true/false tags put true first, choice tags the higher choice, number tags
/// the larger number. `reverse` swaps the two datasets. An unknown mode or tag orders nothing (all equal).
DatasetSortFunction sortFunction(int mode, bool reverse, std::vector<TagType> tagTypes);

}    // namespace Ombrelix

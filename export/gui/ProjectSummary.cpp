/*
 * Turns lists of dataset descriptors into key and value rows for display. `projectSummaryRows`
 * decides between one block and a total and filtered pair, `appendBlock` counts and picks out the
 * datasets with known spacing, and `appendStatistics` adds three rows per measured quantity. Each
 * quantity comes as two functions, one giving the number to order by and one giving the text to
 * show. The descriptors are only read, and rows are appended in display order.
 */
#include "export/gui/ProjectSummary.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"

#include <algorithm>
#include <functional>

namespace Ombrelix::Export {

namespace {

using Datasets = std::vector<DataDescriptor const*>;
using Ordering = std::function<double(ImageMetadata const&)>;
using Format = std::function<QString(ImageMetadata const&)>;

// Six significant digits without trailing zeros: 0.5 stays "0.5" and 0.123456789 becomes
// "0.123457".
QString number6(double value)
{
    return QString::number(value, 'g', 6);
}

/// Minimum, median (element ⌊n/2⌋ of the order) and maximum; minimum and maximum are the first of equals.
void appendStatistics(std::vector<SummaryRow>& rows, QString const& key, Datasets const& known, Ordering const& order, Format const& format)
{
    // `known` must not be empty, because the iterators found below are dereferenced; `appendBlock`
    // returns before that can happen.
    auto const less = [&order](DataDescriptor const* a, DataDescriptor const* b) { return order(a->imageMetadata) < order(b->imageMetadata); };
    DataDescriptor const* const minimum = *std::min_element(known.begin(), known.end(), less);
    // max_element returns the first of equal largest elements.
    DataDescriptor const* const maximum = *std::max_element(known.begin(), known.end(), less);
    // Partially ordered in a copy, so `known` keeps its list order for the next quantity. An even
    // count takes the upper middle: for 10, 20, 30, 40 the index is 4 / 2 = 2 and the median is
    // 30, not an average.
    Datasets sorted = known;
    auto const middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end(), less);
    rows.push_back({key, "Minimum: " + format(minimum->imageMetadata)});
    rows.push_back({{}, "Median: " + format((*middle)->imageMetadata)});
    rows.push_back({{}, "Maximum: " + format(maximum->imageMetadata)});
}

void appendBlock(std::vector<SummaryRow>& rows, Project const& project, std::vector<DataDescriptor*> const& list, QString const& suffix)
{
    rows.push_back({QString("Number of Datasets %1").arg(suffix), QString::number(list.size())});
    long long images = 0;
    int annotated = 0;
    Datasets known;
    for (DataDescriptor const* dataset : list)
    {
        images += dataset->imageMetadata.images;
        annotated += dataset->hasData() ? 1 : 0;
        // A spacing that is exactly zero in all components counts as unknown. Such a dataset is
        // still in the counts but in none of the statistics, those on size included.
        if (!dataset->imageMetadata.spacing.isZero(0.0))
            known.push_back(dataset);
    }
    rows.push_back({QString("Number of Images %1").arg(suffix), QString::number(images)});
    if (project.settings.projectType.test(Project::Pixelwise) || project.settings.projectType.test(Project::GeometricAnnotations))
        rows.push_back({QString("Number of Annotated Datasets %1").arg(suffix), QString::number(annotated)});
    if (known.empty())
        return;
    // Ordered by area, so 1024 x 128 (131072) comes before 512 x 512 (262144). The factors are
    // converted before multiplying, which keeps a large product from overflowing an integer.
    appendStatistics(
        rows, QString("In-Plane Size %1").arg(suffix), known, [](ImageMetadata const& m) { return double(m.width) * double(m.height); },
        [](ImageMetadata const& m) { return QString("%1 x %2").arg(m.width).arg(m.height); });
    // Ordered by the sum of both spacings, while the text shows them separately.
    appendStatistics(
        rows, QString("In-Plane Spacing %1").arg(suffix), known, [](ImageMetadata const& m) { return m.spacing.x() + m.spacing.y(); },
        [](ImageMetadata const& m) { return number6(m.spacing.x()) + " x " + number6(m.spacing.y()) + " mm"; });
    if (!project.allowsData3D())
        return;
    appendStatistics(
        rows, QString("Out-of-Plane Size %1").arg(suffix), known, [](ImageMetadata const& m) { return double(m.slices); },
        [](ImageMetadata const& m) { return QString::number(m.slices); });
    appendStatistics(
        rows, QString("Out-of-Plane Spacing %1").arg(suffix), known, [](ImageMetadata const& m) { return m.spacing.z(); },
        [](ImageMetadata const& m) { return number6(m.spacing.z()) + " mm"; });
}

}    // namespace

std::vector<SummaryRow> projectSummaryRows(Project const& project, std::vector<DataDescriptor*> const& all,
                                           std::vector<DataDescriptor*> const& filtered)
{
    std::vector<SummaryRow> rows;
    // Only the sizes are compared, which is enough as long as `filtered` is a subset of `all`:
    // equal sizes then mean that nothing is hidden.
    if (all.size() == filtered.size())
        appendBlock(rows, project, all, "");
    else
    {
        appendBlock(rows, project, all, "(Total)");
        appendBlock(rows, project, filtered, "(Filtered)");
    }
    return rows;
}

}    // namespace Ombrelix::Export

#include "model/DatasetSortFilter.h"

#include "model/DataDescriptor.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

namespace Ombrelix {

namespace {

bool textMatches(QRegularExpression const& expression, DataDescriptor const& dataset)
{
    // The patient name is converted only when the other fields do not match: filtering runs over every dataset.
    for (QString const* field : {&dataset.name, &dataset.comments, &dataset.originalDataPath})
        if (expression.match(*field).hasMatch())
            return true;
    return expression.match(QString::fromStdString(dataset.imageMetadata.patientName)).hasMatch();
}

double maxSpacing(DataDescriptor const& dataset)
{
    Eigen::Vector3d const& spacing = dataset.imageMetadata.spacing;
    double const inPlane = std::max(spacing.x(), spacing.y());
    return dataset.imageMetadata.slices == 1 ? inPlane : std::max(inPlane, spacing.z());
}

std::uint64_t imageSize(DataDescriptor const& dataset)
{
    ImageMetadata const& metadata = dataset.imageMetadata;
    return std::uint64_t(std::int64_t(metadata.width) * std::int64_t(metadata.height) * std::int64_t(metadata.slices));
}

template <class Key>
DatasetSortFunction byKey(Key key)
{
    return [key](DataDescriptor const* a, DataDescriptor const* b) { return key(*a) < key(*b); };
}

/// The default locale's collator. Qt's collator for the C locale compares code points and ignores numeric mode, so
/// under the C locale (common for command-line runs) English collation stands in for it.
std::shared_ptr<QCollator const> numericCollator()
{
    QLocale const locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
    auto collator = std::make_shared<QCollator>(locale);
    collator->setNumericMode(true);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

DatasetSortFunction byTag(std::size_t index, TagType::Kind kind)
{
    auto value = [index](DataDescriptor const& dataset, TagValue fallback) {
        auto const& values = dataset.tagValues.values();
        return index < values.size() ? values[index] : fallback;
    };
    // Larger values come first for every kind of tag.
    switch (kind)
    {
    case TagType::Bool:
        return [value](DataDescriptor const* a, DataDescriptor const* b) {
            return value(*a, TagValue{}).boolValue && !value(*b, TagValue{}).boolValue;
        };
    case TagType::Enum:
        return [value](DataDescriptor const* a, DataDescriptor const* b) {
            return value(*a, TagValue{}).enumIndex > value(*b, TagValue{}).enumIndex;
        };
    case TagType::Float:
        return [value](DataDescriptor const* a, DataDescriptor const* b) {
            return value(*a, TagValue{}).floatValue > value(*b, TagValue{}).floatValue;
        };
    }
    return [](DataDescriptor const*, DataDescriptor const*) { return false; };
}

/// The text a collated mode orders by; empty for the other modes.
CollatedOrder::Text collatedText(int mode)
{
    switch (mode)
    {
    case SortByName: return [](DataDescriptor const& d) { return d.name; };
    case SortByDataPath: return [](DataDescriptor const& d) { return d.originalDataPath; };
    case SortByPatientName: return [](DataDescriptor const& d) { return QString::fromStdString(d.imageMetadata.patientName); };
    default: return {};
    }
}

DatasetSortFunction forwardOrder(int mode, std::vector<TagType> const& tagTypes)
{
    switch (mode)
    {
    case SortByImportTime: return byKey([](DataDescriptor const& d) { return d.importTime; });
    case SortByLatestEditTime: return byKey([](DataDescriptor const& d) { return d.latestEditTime; });
    case SortByImageSize: return byKey(imageSize);
    case SortByMaxSpacing: return byKey(maxSpacing);
    case SortByFrames: return byKey([](DataDescriptor const& d) { return d.imageMetadata.images; });
    default: break;
    }
    if (mode >= TagSortBase && std::size_t(mode - TagSortBase) < tagTypes.size())
        return byTag(std::size_t(mode - TagSortBase), tagTypes[std::size_t(mode - TagSortBase)].kind);
    return [](DataDescriptor const*, DataDescriptor const*) { return false; };
}

}    // namespace

DatasetFilterFunction filterFunctionFromParameters(bool acceptAnnotated, bool acceptNotAnnotated, bool acceptCommented,
                                                   bool acceptNotCommented, QString const& text, TagMatchFunction tagMatch,
                                                   std::set<QString> licenses)
{
    QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    expression.optimize();
    return [=](DataDescriptor const* dataset) {
        if (!dataset)
            return false;
        if (text == dataset->id)
            return true;
        bool const annotated = dataset->hasData() || dataset->isConsideredAnnotated(std::nullopt);
        if (annotated ? !acceptAnnotated : !acceptNotAnnotated)
            return false;
        if (dataset->comments.isEmpty() ? !acceptNotCommented : !acceptCommented)
            return false;
        if (tagMatch && !tagMatch(dataset->tagValues.values()))
            return false;
        if (!licenses.empty() && licenses.count(dataset->datasetLicenseId()) == 0)
            return false;
        if (text.isEmpty())
            return true;
        return expression.isValid() && textMatches(expression, *dataset);
    };
}

CollatedOrder::CollatedOrder(Text text, bool reverse) : m_collator(numericCollator()), m_text(std::move(text)), m_reverse(reverse) {}

bool CollatedOrder::operator()(DataDescriptor const* a, DataDescriptor const* b) const
{
    if (m_reverse)
        std::swap(a, b);
    return m_collator->compare(m_text(*a), m_text(*b)) < 0;
}

void CollatedOrder::sort(std::vector<DataDescriptor*>& datasets) const
{
    // Keys order as the collator compares, so sorting positions by key gives the comparator's stable order.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(datasets.size());
    for (DataDescriptor const* dataset : datasets)
        keys.push_back(m_collator->sortKey(m_text(*dataset)));
    std::vector<std::size_t> order(datasets.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [this, &keys](std::size_t a, std::size_t b) {
        return m_reverse ? keys[b].compare(keys[a]) < 0 : keys[a].compare(keys[b]) < 0;
    });
    std::vector<DataDescriptor*> sorted;
    sorted.reserve(datasets.size());
    for (std::size_t position : order)
        sorted.push_back(datasets[position]);
    datasets = std::move(sorted);
}

DatasetSortFunction sortFunction(int mode, bool reverse, std::vector<TagType> tagTypes)
{
    if (CollatedOrder::Text text = collatedText(mode))
        return CollatedOrder(std::move(text), reverse);
    DatasetSortFunction forward = forwardOrder(mode, tagTypes);
    if (!reverse)
        return forward;
    return [forward](DataDescriptor const* a, DataDescriptor const* b) { return forward(b, a); };
}

}    // namespace Ombrelix

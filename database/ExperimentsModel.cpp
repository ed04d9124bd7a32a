/*
 * Supplies, filters, sorts and paints the rows of the results table. The model copies nothing: it
 * reads the results of whatever experiment the shared `CurrentExperiment` points to and hands out
 * a pointer to each row's result under the user role. The sort model and the delegate get that
 * pointer through `resultOf` and work on the result itself. After the experiment is switched or
 * its results change, `reset` must be called, or the proxy and the views keep rows that no longer
 * match. The objects passed in by reference must outlive these classes.
 */
#include "database/ExperimentsModel.h"

#include "database/ExperimentsScreenRules.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"

#include <QPainter>

namespace Ombrelix::Database {

namespace {

constexpr int thumbnailCellEdge = 125;
constexpr int thumbnailCellMargin = 4;

}    // namespace

// A strict ordering, as sorting requires: two outdated results are never before each other,
// whatever their scores. A current 0.9 comes before a current 0.8, and an outdated 0.99 after
// both. Since the best score counts as smallest, ascending order shows it first, and descending
// order puts the outdated results on top.
bool resultBeforeByAccuracy(double accuracy, bool current, double otherAccuracy, bool otherCurrent)
{
    return current && (!otherCurrent || accuracy > otherAccuracy);
}

QRect thumbnailTarget(QRect const& cell, QSize const& imageSize)
{
    // For a 125 × 125 cell at (0, 0) the area is 117 × 117 from (4, 4). An image of 200 × 100
    // scales to 117 × 58 and lands at (4, 33), as (117 - 58) / 2 gives 29.
    QRect const area = cell.adjusted(thumbnailCellMargin, thumbnailCellMargin, -thumbnailCellMargin, -thumbnailCellMargin);
    QSize const scaled = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(QPoint(area.left() + (area.width() - scaled.width()) / 2, area.top() + (area.height() - scaled.height()) / 2), scaled);
}

std::vector<int> columnsShowingThumbnail(QString const& path, QString const& imageThumbnail, QString const& groundTruthThumbnail,
                                         QString const& resultThumbnail)
{
    // The first match wins, so the image thumbnail, which lies under both overlays, has to be
    // tested for both columns at once. An unknown path gives no column.
    if (path == imageThumbnail)
        return {PreviewColumn, GroundTruthColumn};
    if (path == resultThumbnail)
        return {PreviewColumn};
    if (path == groundTruthThumbnail)
        return {GroundTruthColumn};
    return {};
}

ResultSortMemory::Sort ResultSortMemory::requested(Sort sort)
{
    // With the scores sorted in descending order, a request for the preview column changes nothing
    // and returns that same sort, ready to be applied again.
    if (sort.column != GroundTruthColumn && sort.column != PreviewColumn)
        m_current = sort;
    return m_current;
}

ExperimentsModel::ExperimentsModel(Experiments const& experiments, CurrentExperiment const& current, QObject* parent)
    : QAbstractTableModel(parent), m_experiments(experiments), m_current(current)
{
}

int ExperimentsModel::rowCount(QModelIndex const& parent) const
{
    // A table has no child rows, so a valid parent gives 0, as does having no current experiment.
    if (parent.isValid() || !m_current.experiment)
        return 0;
    return int(m_current.experiment->results.size());
}

int ExperimentsModel::columnCount(QModelIndex const& parent) const
{
    return parent.isValid() ? 0 : ResultColumnCount;
}

QVariant ExperimentsModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid() || !m_current.experiment || index.row() >= rowCount())
        return {};
    // A reference into the experiment's own vector. The pointer handed out under the user role is
    // good only until that vector is changed or the experiment goes away.
    Experiments::Experiment::Result& result = m_current.experiment->results[std::size_t(index.row())];
    switch (role)
    {
    case Qt::DisplayRole:
        if (index.column() == DataNameColumn)
            return result.descriptor->name;
        // A score that no longer matches its label map is withheld here, although it is still
        // stored in the result.
        if (index.column() == AccuracyColumn)
            return isCurrent(result) ? accuracyText(result.accuracy) : QString("N/A");
        return {};
    case Qt::SizeHintRole:
        if (index.column() == GroundTruthColumn || index.column() == PreviewColumn)
            return QSize(thumbnailCellEdge, thumbnailCellEdge);
        return {};
    case Qt::UserRole: return QVariant::fromValue(static_cast<void*>(&result));
    default: return {};
    }
}

QVariant ExperimentsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section)
    {
    case GroundTruthColumn: return "Ground Truth";
    case PreviewColumn: return "Preview";
    case DataNameColumn: return "Data Name";
    case AccuracyColumn: return "Accuracy";
    default: return {};
    }
}

// Asks the index's own model, so an index of the sort model works too: the proxy passes the role
// on to the source row. Null also comes back when the model has no data for the index.
Experiments::Experiment::Result* ExperimentsModel::resultOf(QModelIndex const& index)
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Experiments::Experiment::Result*>(index.data(Qt::UserRole).value<void*>());
}

bool ExperimentsModel::isCurrent(Experiments::Experiment::Result const& result) const
{
    return m_current.experiment && m_experiments.isResultCurrent(*m_current.experiment, result);
}

// The shared state must already hold the new contents, since views read the rows again as soon as
// the reset ends. Selections and persistent indexes are lost.
void ExperimentsModel::reset()
{
    beginResetModel();
    endResetModel();
}

ExperimentsSortModel::ExperimentsSortModel(ExperimentsModel& model, QObject* parent) : QSortFilterProxyModel(parent), m_model(model)
{
    // The C locale compares code points whatever the mode; names sort like words in it only through a real locale.
    if (QLocale::system().language() == QLocale::C)
        m_collator.setLocale(QLocale(QLocale::English));
    // Compares runs of digits as numbers, so "scan2" sorts before "scan10".
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(&model);
}

void ExperimentsSortModel::setNameFilter(QString const& text)
{
    m_nameFilter = text;
    invalidateFilter();
}

void ExperimentsSortModel::setTagPredicate(TagFilterState::MatchFunction predicate)
{
    // Only the filter is evaluated again; the name filter stays in force beside the predicate.
    m_tagPredicate = std::move(predicate);
    invalidateFilter();
}

bool ExperimentsSortModel::filterAcceptsRow(int sourceRow, QModelIndex const& sourceParent) const
{
    // Column 0 is enough, because the user role gives the same result pointer in each column. A
    // row must pass both the tag predicate and the name filter.
    Experiments::Experiment::Result const* result = ExperimentsModel::resultOf(m_model.index(sourceRow, 0, sourceParent));
    if (!result)
        return false;
    DataDescriptor const& dataset = *result->descriptor;
    if (m_tagPredicate && !m_tagPredicate(dataset.tagValues.values()))
        return false;
    return m_nameFilter.isEmpty() || dataset.name.contains(m_nameFilter, Qt::CaseInsensitive);
}

bool ExperimentsSortModel::lessThan(QModelIndex const& left, QModelIndex const& right) const
{
    // The indexes are those of the source model, so comparing rows, as the fallbacks do, keeps the
    // stored order.
    Experiments::Experiment::Result const* a = ExperimentsModel::resultOf(left);
    Experiments::Experiment::Result const* b = ExperimentsModel::resultOf(right);
    if (!a || !b)
        return left.row() < right.row();
    switch (left.column())
    {
    case AccuracyColumn: return resultBeforeByAccuracy(a->accuracy, m_model.isCurrent(*a), b->accuracy, m_model.isCurrent(*b));
    case DataNameColumn: return m_collator.compare(a->descriptor->name, b->descriptor->name) < 0;
    default: return left.row() < right.row();
    }
}

ExperimentsDelegate::ExperimentsDelegate(Project const& project, CurrentExperiment const& current, ThumbnailLoader& loader, QObject* parent)
    : QStyledItemDelegate(parent), m_project(project), m_current(current), m_loader(loader)
{
}

// Any column other than the ground truth one is treated as the preview. An empty path means there
// is nothing to lay over the image: no label map record for the layer, or no current experiment.
QString ExperimentsDelegate::overlayPath(int column, DataDescriptor const& dataset) const
{
    if (column == GroundTruthColumn)
    {
        DataDescriptor::PixelwiseData const* record = dataset.pixelwise(m_current.layerIndex);
        return record ? record->thumbnailPath() : QString();
    }
    return m_current.experiment ? m_project.experiments->experimentResultThumbnailPath(*m_current.experiment, dataset) : QString();
}

void ExperimentsDelegate::paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const
{
    // The base class draws background and selection first, so the thumbnails lie on top. Each
    // early return below leaves the cell with what has been painted so far.
    QStyledItemDelegate::paint(painter, option, index);
    Experiments::Experiment::Result const* result = ExperimentsModel::resultOf(index);
    if (!m_current.experiment || !result || (index.column() != GroundTruthColumn && index.column() != PreviewColumn))
        return;
    DataDescriptor const& dataset = *result->descriptor;
    std::optional<QImage> const image = m_loader.getThumbnail(dataset.thumbnailPath(), dataset.id, false, ThumbnailLoader::LoadLast);
    if (!image || image->isNull())
        return;
    QRect const target = thumbnailTarget(option.rect, image->size());
    painter->drawImage(target, image->scaled(target.size(), Qt::KeepAspectRatio, Qt::FastTransformation));

    QString const overlay = overlayPath(index.column(), dataset);
    if (overlay.isEmpty())
        return;
    std::optional<QImage> labels = m_loader.getThumbnail(overlay, dataset.id, true, ThumbnailLoader::LoadLast);
    if (!labels || labels->isNull())
        return;
    // Label-map thumbnails hold label values; the layer's colour table makes them the overlay.
    if (labels->reinterpretAsFormat(QImage::Format_Indexed8))
        labels->setColorTable(m_project.pixelwiseColorTable(m_current.layerIndex));
    // The label map keeps its own aspect ratio and starts at the image's top left corner. In a
    // target of 117 × 58, a 100 × 50 map becomes 116 × 58, as rounding costs a pixel. Fast scaling
    // picks existing pixels, so label colours do not blend at the borders.
    QSize const overlaySize = labels->size().scaled(target.size(), Qt::KeepAspectRatio);
    painter->drawImage(QRect(target.topLeft(), overlaySize), labels->scaled(overlaySize, Qt::KeepAspectRatio, Qt::FastTransformation));
}

QSize ExperimentsDelegate::sizeHint(QStyleOptionViewItem const&, QModelIndex const&) const
{
    // The same square for each index, in line with the model's size hint for the thumbnail
    // columns.
    return QSize(thumbnailCellEdge, thumbnailCellEdge);
}

}    // namespace Ombrelix::Database

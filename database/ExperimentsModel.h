#pragma once

#include "model/Experiments.h"
#include "widgets/TagFilterState.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QRect>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <cstddef>
#include <vector>

namespace Ombrelix {

class Project;
class ThumbnailLoader;

namespace Database {

/// The experiment whose results the Experiments screen lists, and the index of its pixelwise layer.
struct CurrentExperiment
{
    Experiments::Experiment* experiment = nullptr;
    std::size_t layerIndex = 0;
};

/// The columns of the results table.
enum ResultColumn : int
{
    GroundTruthColumn = 0,
    PreviewColumn = 1,
    DataNameColumn = 2,
    AccuracyColumn = 3,
    ResultColumnCount = 4
};

/// Accuracy order: current results from the highest score down, then the outdated ones.
bool resultBeforeByAccuracy(double accuracy, bool current, double otherAccuracy, bool otherCurrent);

/// Where a thumbnail of `imageSize` is drawn in a cell: scaled to fit the cell less 4 pixels on each side, keeping
/// its aspect ratio, and centred (halves truncated).
QRect thumbnailTarget(QRect const& cell, QSize const& imageSize);

/// The results table's columns that show the thumbnail at `path` of the dataset: its image thumbnail is under both,
/// its manual label map's under the ground truth, the experiment's result under the preview.
std::vector<int> columnsShowingThumbnail(QString const& path, QString const& imageThumbnail, QString const& groundTruthThumbnail,
                                         QString const& resultThumbnail);

/// The sort the results table keeps when the user clicks a header: the thumbnail columns do not sort, so a click on
/// them brings back the sort before it.
class ResultSortMemory
{
public:
    struct Sort
    {
        int column = DataNameColumn;
        Qt::SortOrder order = Qt::AscendingOrder;

        bool operator==(Sort const& other) const { return column == other.column && order == other.order; }
    };

    /// The sort to apply for the one requested, which is remembered unless it is a thumbnail column.
    Sort requested(Sort sort);
    Sort current() const { return m_current; }

private:
    Sort m_current;
};

/// The results of the current experiment, one row per scored dataset in stored order.
class ExperimentsModel : public QAbstractTableModel
{
public:
    ExperimentsModel(Experiments const& experiments, CurrentExperiment const& current, QObject* parent = nullptr);

    int rowCount(QModelIndex const& parent = {}) const override;
    int columnCount(QModelIndex const& parent = {}) const override;
    /// Display: the dataset name, the score (or "N/A" while not current); size hint 125 × 125 for the thumbnails;
    /// user role: the row's `Experiments::Experiment::Result*`.
    QVariant data(QModelIndex const& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// The result of a row of this model; null for an invalid index.
    static Experiments::Experiment::Result* resultOf(QModelIndex const& index);
    bool isCurrent(Experiments::Experiment::Result const& result) const;

    /// Announces new contents (another experiment, removed datasets, adopted results).
    void reset();

private:
    Experiments const& m_experiments;
    CurrentExperiment const& m_current;
};

/// Filters the results by dataset name and tags and sorts them by name (numbers by value, case ignored) or score.
class ExperimentsSortModel : public QSortFilterProxyModel
{
public:
    explicit ExperimentsSortModel(ExperimentsModel& model, QObject* parent = nullptr);

    /// Shown are rows whose dataset name contains the text, ignoring case (empty: all).
    void setNameFilter(QString const& text);
    /// Shown are rows whose dataset's tag values the predicate accepts (empty: all).
    void setTagPredicate(TagFilterState::MatchFunction predicate);

protected:
    bool filterAcceptsRow(int sourceRow, QModelIndex const& sourceParent) const override;
    bool lessThan(QModelIndex const& left, QModelIndex const& right) const override;

private:
    ExperimentsModel& m_model;
    QString m_nameFilter;
    TagFilterState::MatchFunction m_tagPredicate;
    QCollator m_collator;
};

/// Paints the two thumbnail columns: the dataset's image thumbnail with the manual label map (ground truth column)
/// or the experiment's result (preview column) over it, in the layer's colours. It only asks the loader's cache and
/// queues what is missing; the view repaints the cell when it arrives.
class ExperimentsDelegate : public QStyledItemDelegate
{
public:
    ExperimentsDelegate(Project const& project, CurrentExperiment const& current, ThumbnailLoader& loader, QObject* parent = nullptr);

    void paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const override;
    QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override;

    /// The overlay thumbnail of a column for a dataset: its manual label map's or the experiment's result's.
    QString overlayPath(int column, DataDescriptor const& dataset) const;

private:
    Project const& m_project;
    CurrentExperiment const& m_current;
    ThumbnailLoader& m_loader;
};

}    // namespace Database
}    // namespace Ombrelix

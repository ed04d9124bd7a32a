/*
 * Lists the DICOM series at a location, offers them as checkable table rows and turns chosen
 * series back into a location string. load() chains two steps: list() runs the loader and touches
 * no model, so it may run on a worker thread, and show() swaps the result in under a model reset.
 * The check state lives in the rows, where setData() changes it and selectedSeries() collects it.
 * The pointers handed out by series() and selectedSeries() point into those rows, and
 * retrieveLocationString() takes them to build a file or a remote address.
 */
#include "sdk/dicom/DicomBrowserModel.h"

#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomLoader.h"

#include <algorithm>
#include <filesystem>

namespace Ombrelix {

namespace {

constexpr int defaultCacheSize = 1024;

QString text(std::string const& value)
{
    return QString::fromStdString(value);
}

/// The deepest folder that holds every path.
std::filesystem::path commonFolder(std::vector<std::filesystem::path> const& files)
{
    // Starts at the first file's folder and climbs until it is a prefix of each path:
    // /data/a/1.dcm and /data/b/2.dcm give /data. Whole path components are compared, so /data/a
    // does not count as a prefix of /data/ab/1.dcm. The list must not be empty; relative paths
    // with nothing in common end at an empty path.
    std::filesystem::path common = files.front().parent_path();
    for (auto const& file : files)
        while (!common.empty() && std::mismatch(common.begin(), common.end(), file.begin(), file.end()).first != common.end())
            common = common.parent_path();
    return common;
}

/// The damaged files and gaps of a series, one per line.
std::string incompleteSeriesText(Dicom::Series const& series)
{
    std::string lines;
    for (std::string const& line : series.damagedFiles)
        lines += (lines.empty() ? "" : "\n") + line;
    for (std::string const& line : series.gaps)
        lines += (lines.empty() ? "" : "\n") + line;
    return lines;
}

// Names the one file or the common folder as a URL, then narrows it with one "series" item per UID
// and widens it with "recursive" where needed. Returns an empty string when there are no files.
std::string localLocation(std::vector<Dicom::Series*> const& series, bool restrictToSeries)
{
    std::vector<std::filesystem::path> files;
    for (Dicom::Series const* entry : series)
        for (auto const& file : entry->files)
            files.emplace_back(file.url.toLocalFile());
    if (files.empty())
        return {};
    bool const singleFile = files.size() == 1;
    // Objects without a series UID can only be told apart by their files: a folder would bring in everything in it.
    bool const withoutUid = std::any_of(series.begin(), series.end(), [](Dicom::Series const* entry) { return entry->seriesInstanceUid.empty(); });
    if (restrictToSeries && withoutUid && !singleFile)
        return {};
    std::filesystem::path const place = singleFile ? files.front() : commonFolder(files);
    Filesystem::Url url{Filesystem::Path(place.string())};
    if (restrictToSeries)
        for (Dicom::Series const* entry : series)
            if (!entry->seriesInstanceUid.empty())
                url.appendSubquery({"series", Filesystem::Url::percentEncoded(entry->seriesInstanceUid)});
    // A file outside the common folder itself lies in a subfolder: with /data/1.dcm and
    // /data/sub/2.dcm the place is /data, and the second file makes the location recursive. A
    // single file is left out because its place is the file, which differs from its parent folder.
    bool const nested = !singleFile && std::any_of(files.begin(), files.end(), [&](auto const& file) { return file.parent_path() != place; });
    if (nested)
        url.appendSubquery({"recursive", "1"});
    return url.string();
}

/// For remote series: the series address itself, or for several the address of their source with their UIDs.
std::string remoteLocation(std::vector<Dicom::Series*> const& series, bool restrictToSeries)
{
    // The first file stands for the source of all the series. Both front() calls rely on the
    // caller having ruled out an empty list and a first series without files.
    Filesystem::Url const first = series.front()->files.front().url;
    if (series.size() == 1 && restrictToSeries)
        return first.string();
    Filesystem::Url place = first;
    std::string query;
    // Drops the items that tie the address to one series or study and keeps the rest of the query:
    // study=1&series=2&a=b leaves a=b. Otherwise the first series' own items would stay beside the
    // UIDs appended below, or narrow a location that should name the whole source.
    for (auto const& item : first.subqueries())
        if (item.key() != "series" && item.key() != "study")
            query += (query.empty() ? "" : "&") + item.string();
    place.setQuery(query);
    if (first.scheme() != "pacs")
    {
        // DICOMweb: the service root, before "/studies/...".
        std::string const path = first.path();
        // /dicom-web/studies/1/series/2 becomes /dicom-web. Without "/studies/" find() returns
        // npos, and substr() keeps the whole path.
        place.setPath(path.substr(0, path.find("/studies/")));
    }
    if (restrictToSeries)
        for (Dicom::Series const* entry : series)
            place.appendSubquery({"series", Filesystem::Url::percentEncoded(entry->seriesInstanceUid)});
    return place.string();
}

}    // namespace

DicomBrowserModel::DicomBrowserModel(std::shared_ptr<Dicom::DatasetCache> cache, QObject* parent)
    : QAbstractTableModel(parent), m_cache(cache ? std::move(cache) : std::make_shared<Dicom::DatasetCache>(defaultCacheSize))
{
}

DicomBrowserModel::~DicomBrowserModel() = default;

DicomBrowserModel::Listing DicomBrowserModel::list(std::string const& location, std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    Dicom::DicomLoader loader(location, progress, std::move(cache));
    // Must run before the return statement reads the loader's unreadable files, which belong to
    // this listing.
    auto listed = loader.listSeries();
    return {std::move(listed), loader.unreadableFiles()};
}

// Destroys the old rows, so pointers obtained earlier from series() or selectedSeries() dangle
// afterwards. A failed listing goes through the same reset and leaves an empty table, while its
// unreadable files are kept for unreadableFiles().
Utils::Expected<void> DicomBrowserModel::show(Listing listing)
{
    beginResetModel();
    m_rows.clear();
    m_unreadable = std::move(listing.unreadable);
    if (listing.series)
        for (Dicom::Series& series : *listing.series)
            m_rows.push_back(std::make_unique<Row>(Row{std::move(series), false}));
    endResetModel();
    if (!listing.series)
        return Utils::makeUnexpected(listing.series.error());
    return {};
}

Utils::Expected<void> DicomBrowserModel::load(std::string const& location, Progress* progress)
{
    return show(list(location, m_cache, progress));
}

std::vector<Dicom::Series*> DicomBrowserModel::series()
{
    std::vector<Dicom::Series*> all;
    for (auto& row : m_rows)
        all.push_back(&row->series);
    return all;
}

std::vector<Dicom::Series*> DicomBrowserModel::selectedSeries()
{
    std::vector<Dicom::Series*> selected;
    for (auto& row : m_rows)
        if (row->selected)
            selected.push_back(&row->series);
    return selected;
}

void DicomBrowserModel::setSelected(int row, bool selected)
{
    // Goes through setData() so that views receive the change signal; a row out of range yields an
    // invalid index, which setData() refuses.
    setData(index(row, PatientColumn), selected ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

std::string DicomBrowserModel::retrieveLocationString(std::vector<Dicom::Series*> const& series, bool restrictToSeries) const
{
    if (series.empty() || series.front()->files.empty())
        return {};
    // The scheme of the first file decides for the whole list, which is why the series have to
    // come from one source.
    return series.front()->files.front().url.scheme() == "file" ? localLocation(series, restrictToSeries) : remoteLocation(series, restrictToSeries);
}

int DicomBrowserModel::rowCount(QModelIndex const& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DicomBrowserModel::columnCount(QModelIndex const& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The order of the tests sets the priority: a series that is both incomplete and unevenly spaced
// is reported as incomplete, in the tooltip and in the count. The tooltips do not test the column,
// so they show anywhere in the row. The general display switch comes last, after the special count
// texts had their chance.
QVariant DicomBrowserModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    Row const& row = *m_rows[std::size_t(index.row())];
    Dicom::Series const& series = row.series;
    if (role == Qt::CheckStateRole && index.column() == PatientColumn)
        return row.selected ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && series.isIncomplete())
        return text(incompleteSeriesText(series));
    if (role == Qt::DisplayRole && index.column() == CountColumn && series.isIncomplete())
        return tr("%1 (incomplete)").arg(series.instanceCount);
    if (role == Qt::ToolTipRole && series.unevenStack)
        return tr("The slices are not evenly spaced: their gaps range from %1 mm to %2 mm")
            .arg(QString::fromStdString(String::readableNumber(series.unevenStack->smallestGap)),
                 QString::fromStdString(String::readableNumber(series.unevenStack->largestGap)));
    if (role == Qt::DisplayRole && index.column() == CountColumn && series.unevenStack)
        return tr("%1 (uneven gaps)").arg(series.instanceCount);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column())
    {
    // Falls back to the patient ID when the name is empty, as the study falls back to its date and
    // the series to its number, so that the row can still be told apart.
    case PatientColumn: return text(series.patientName.empty() ? series.patientId : series.patientName);
    case StudyColumn: return text(series.studyDescription.empty() ? series.studyDate : series.studyDescription);
    case SeriesColumn:
        // Objects without series UID form no series: they are offered, and imported, as the files they are.
        if (series.seriesInstanceUid.empty())
            return tr("Loose files (no series UID)");
        return series.seriesDescription.empty() ? QString::number(series.seriesNumber) : text(series.seriesDescription);
    case ModalityColumn: return text(series.modality);
    // A plain count stays a number in the QVariant, while the incomplete and uneven variants above
    // are strings; code that sorts or reads this column meets both.
    case CountColumn: return series.instanceCount;
    default: return {};
    }
}

bool DicomBrowserModel::setData(QModelIndex const& index, QVariant const& value, int role)
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() != PatientColumn || role != Qt::CheckStateRole)
        return false;
    // Only the full check selects: Qt::PartiallyChecked counts as not selected, like
    // Qt::Unchecked.
    bool const selected = value.toInt() == Qt::Checked;
    Row& row = *m_rows[std::size_t(index.row())];
    // Setting the state a row already has succeeds without a signal, so listeners hear of real
    // changes only.
    if (row.selected != selected)
    {
        row.selected = selected;
        emit dataChanged(index, index, {Qt::CheckStateRole});
    }
    return true;
}

Qt::ItemFlags DicomBrowserModel::flags(QModelIndex const& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Matches setData(), which accepts a check state in this column alone.
    if (index.column() == PatientColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant DicomBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section)
    {
    case PatientColumn: return tr("Patient");
    case StudyColumn: return tr("Study");
    case SeriesColumn: return tr("Series");
    case ModalityColumn: return tr("Modality");
    case CountColumn: return tr("Images");
    default: return {};
    }
}

}    // namespace Ombrelix

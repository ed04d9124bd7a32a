#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomSeries.h"

#include <QAbstractTableModel>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;

namespace Dicom {
class DatasetCache;
}

/// The series at a DICOM location (a folder, a PACS or a DICOMweb address), one row each, checkable for import.
///
/// Columns: patient, study, series, modality, number of objects. The check state of the first column selects a
/// series; every change of it emits `dataChanged`. A series that lacks slices says so in its number of objects and
/// names its damaged files and gaps in the tooltip of its row. Listing goes through the model's cache, whose authorisation
/// provider authorises PACS and DICOMweb requests.
class DicomBrowserModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        PatientColumn,
        StudyColumn,
        SeriesColumn,
        ModalityColumn,
        CountColumn,
        ColumnCount
    };

    /// Uses the given cache, or a cache of its own (1024 MiB) when none is given.
    explicit DicomBrowserModel(std::shared_ptr<Dicom::DatasetCache> cache = {}, QObject* parent = nullptr);
    ~DicomBrowserModel() override;

    std::shared_ptr<Dicom::DatasetCache> datasetCache() const { return m_cache; }

    /// What listing a location found: its series or why it could not be listed, and the files passed over.
    struct Listing
    {
        Utils::Expected<std::vector<Dicom::Series>> series;
        std::vector<Dicom::UnreadableFile> unreadable;
    };

    /// Lists the series at the location through the cache, without touching a model: for any thread.
    static Listing list(std::string const& location, std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress = nullptr);
    /// Replaces the rows with the listed series (nothing is selected). On failure the rows are cleared and the error
    /// returned.
    Utils::Expected<void> show(Listing listing);
    /// Lists the series at the location and shows them.
    Utils::Expected<void> load(std::string const& location, Progress* progress = nullptr);

    /// The files of the last listed location that were passed over, with the reasons.
    std::vector<Dicom::UnreadableFile> const& unreadableFiles() const { return m_unreadable; }

    std::vector<Dicom::Series*> series();
    /// The checked series, in row order.
    std::vector<Dicom::Series*> selectedSeries();
    void setSelected(int row, bool selected);

    /// A location that the DICOM loaders read the given series from (series of this model, of one source): for
    /// series on disk the folder holding their files (a single file when a series is one file), for PACS and
    /// DICOMweb series their address. With `restrictToSeries` the location names the series, so that only they
    /// are loaded; without it, it names only the place. Subfolders are included ("recursive=1") when the files
    /// lie in several folders. Empty for an empty list, and with `restrictToSeries` for series on disk without a
    /// SeriesInstanceUID that span several files (no location names just those files).
    std::string retrieveLocationString(std::vector<Dicom::Series*> const& series, bool restrictToSeries) const;

    int rowCount(QModelIndex const& parent = {}) const override;
    int columnCount(QModelIndex const& parent = {}) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    bool setData(QModelIndex const& index, QVariant const& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        Dicom::Series series;
        bool selected = false;
    };

    std::shared_ptr<Dicom::DatasetCache> m_cache;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<Dicom::UnreadableFile> m_unreadable;
};

}    // namespace Ombrelix

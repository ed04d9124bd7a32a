#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QTableView;

namespace Ombrelix {

class DicomBrowserModel;

namespace Dicom {
class DatasetCache;
}

/// A window that lists the DICOM series at a location (a folder, a "pacs://" or a DICOMweb address) and lets the user
/// check the ones to use: a location field with a folder picker and a "Load" button, the reason in red when the
/// location cannot be listed, the series table of a `DicomBrowserModel`, the files that could not be read with their
/// reasons ("unreadableFiles", shown only when there are any), and a `QDialogButtonBox` "buttonBox" whose OK accepts
/// and Cancel rejects the window.
class DicomBrowser : public QDialog
{
    Q_OBJECT

public:
    /// Uses the cache for listing and loading; an empty pointer gives the model a cache of its own.
    explicit DicomBrowser(std::shared_ptr<Dicom::DatasetCache> cache, QWidget* parent = nullptr);
    ~DicomBrowser() override;

    DicomBrowserModel& browserModel() const { return *m_model; }

    /// Lists the series at the location (a local folder with its subfolders) off the window's thread, under a progress
    /// dialog whose Cancel ends the listing; false, with the reason shown, when that fails or was cancelled.
    bool load(QString const& location);
    /// The reason the last listing failed; empty after a successful one.
    QString errorText() const;

protected:
    /// Enter in the location lists it and goes no further: the dialog would also press its default button, "Load" (a
    /// second listing) when it opened with the focus in the location.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DicomBrowserModel* m_model = nullptr;
    QLineEdit* m_location = nullptr;
    QLabel* m_error = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_unreadableTitle = nullptr;
    QListWidget* m_unreadable = nullptr;
};

}    // namespace Ombrelix

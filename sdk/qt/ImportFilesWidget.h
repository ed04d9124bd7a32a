#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <set>
#include <thread>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ombrelix {

/// A file browser for choosing files and folders to import: a folder field with an "Up" button, the entries of the
/// current folder (folders first, then files, each group by name; files whose extension is blacklisted are left
/// out) and a bottom row (the child "widget", a horizontal layout: a stretch, then the "Import" button) that callers
/// may add controls to.
///
/// The folder is listed on a thread of its own, so that a slow or huge folder never blocks the window; listing a
/// new folder, changing the blacklist, `stopBackgroundWork` and the destructor end a listing still running.
class ImportFilesWidget : public QWidget
{
    Q_OBJECT

public:
    enum SelectionMode
    {
        SingleEntry = 0,
        SeveralEntries = 1
    };

    explicit ImportFilesWidget(int selectionMode, QWidget* parent = nullptr);
    ~ImportFilesWidget() override;

    /// Shows the folder (absolute and cleaned); a path that is not a folder shows the home folder.
    void setCurrentDirectory(QString const& folder);
    QString currentDirectory() const { return m_directory; }

    /// Extensions without the dot, any letter case ("json", "nii.gz"), whose files are not offered.
    void setExtensionBlacklist(std::set<QString> const& extensions);
    std::set<QString> const& extensionBlacklist() const { return m_blacklist; }

    /// The chosen entries as absolute paths, sorted.
    QStringList selectedEntries() const;

    /// Ends a listing still running; what it found so far stays listed.
    void stopBackgroundWork();
    /// True until the entries of the current listing are shown (also those of a stopped one).
    bool isListing() const { return m_listing; }

signals:
    void importClicked();

private:
    struct Listing;

    void startListing();
    /// The entries found by the listing: (absolute path, is a folder), in display order.
    void showEntries(std::vector<std::pair<QString, bool>> const& entries);

    QString m_directory;
    std::set<QString> m_blacklist;
    QLineEdit* m_folderField = nullptr;
    QListWidget* m_entries = nullptr;
    QPushButton* m_importButton = nullptr;
    std::shared_ptr<Listing> m_current;
    std::thread m_thread;
    bool m_listing = false;
};

}    // namespace Ombrelix

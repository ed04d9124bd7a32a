/*
 * Browses folders by reading them on a worker thread and filling the list in the GUI thread. A
 * change of folder or blacklist stops and joins the running worker, then starts another with its
 * own `Listing`. The worker sorts what it found and posts it back as a queued call, which shows
 * the entries only if its listing is still the current one. The widgets and `m_current` are
 * touched in the GUI thread alone.
 */
#include "sdk/qt/ImportFilesWidget.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace Ombrelix {

/// What one listing shares with its thread.
struct ImportFilesWidget::Listing
{
    // The folder and blacklist are copies, filled in before the thread starts and left unchanged
    // afterwards, so the worker can read them without a lock.
    QString folder;
    std::set<QString> blacklist;
    // Written by the GUI thread while the worker reads it, hence atomic.
    std::atomic<bool> stop{false};
};

namespace {

constexpr int pathRole = Qt::UserRole;
constexpr int isFolderRole = Qt::UserRole + 1;

// Expects both sides in lower case. The added dot makes "gz" match scan.nii.gz but not a file
// named foogz; "nii.gz" matches as well, which a comparison of the last suffix alone would miss.
bool endsWithExtension(QString const& lowerName, std::set<QString> const& extensions)
{
    return std::any_of(extensions.begin(), extensions.end(), [&](QString const& extension) { return lowerName.endsWith('.' + extension); });
}

}    // namespace

ImportFilesWidget::ImportFilesWidget(int selectionMode, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);

    auto* folderRow = new QHBoxLayout;
    auto* upButton = new QToolButton(this);
    upButton->setObjectName("upButton");
    upButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    upButton->setToolTip(tr("Parent folder"));
    m_folderField = new QLineEdit(this);
    m_folderField->setObjectName("folderField");
    folderRow->addWidget(upButton);
    folderRow->addWidget(m_folderField);
    layout->addLayout(folderRow);

    m_entries = new QListWidget(this);
    m_entries->setObjectName("entries");
    m_entries->setSelectionMode(selectionMode == SeveralEntries ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    layout->addWidget(m_entries, 1);

    auto* bottomRow = new QWidget(this);
    bottomRow->setObjectName("widget");
    auto* bottomLayout = new QHBoxLayout(bottomRow);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addStretch();
    m_importButton = new QPushButton(tr("Import"), bottomRow);
    m_importButton->setObjectName("importButton");
    m_importButton->setEnabled(false);
    bottomLayout->addWidget(m_importButton);
    layout->addWidget(bottomRow);

    connect(upButton, &QToolButton::clicked, this, [this] {
        QDir folder(m_directory);
        // `cdUp` fails at the root, and the view then stays where it is.
        if (folder.cdUp())
            setCurrentDirectory(folder.absolutePath());
    });
    connect(m_folderField, &QLineEdit::returnPressed, this, [this] { setCurrentDirectory(m_folderField->text()); });
    connect(m_entries, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item->data(isFolderRole).toBool())
            setCurrentDirectory(item->data(pathRole).toString());
    });
    connect(m_entries, &QListWidget::itemSelectionChanged, this, [this] { m_importButton->setEnabled(!m_entries->selectedItems().isEmpty()); });
    connect(m_importButton, &QPushButton::clicked, this, &ImportFilesWidget::importClicked);
}

ImportFilesWidget::~ImportFilesWidget()
{
    // Destroying a `std::thread` that is still joinable ends the program, so the worker is joined
    // first. A result already queued is discarded by Qt together with this receiver.
    stopBackgroundWork();
}

void ImportFilesWidget::setCurrentDirectory(QString const& folder)
{
    QFileInfo const info(folder);
    m_directory = QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : QDir::homePath());
    m_folderField->setText(QDir::toNativeSeparators(m_directory));
    startListing();
}

void ImportFilesWidget::setExtensionBlacklist(std::set<QString> const& extensions)
{
    m_blacklist.clear();
    for (QString const& extension : extensions)
        m_blacklist.insert(extension.toLower());
    // Before the first folder is set there is nothing to list; the blacklist then waits for
    // `setCurrentDirectory`.
    if (!m_directory.isEmpty())
        startListing();
}

QStringList ImportFilesWidget::selectedEntries() const
{
    QStringList paths;
    for (QListWidgetItem const* item : m_entries->selectedItems())
        paths << item->data(pathRole).toString();
    // This sort is case-sensitive, unlike the display: B comes before a here, but after it in the
    // list.
    paths.sort();
    return paths;
}

void ImportFilesWidget::stopBackgroundWork()
{
    // The flag has to be set before the join, or the join would wait for the whole folder to be
    // read. `m_current` is kept, so the partial result is still shown when its queued call
    // arrives.
    if (m_current)
        m_current->stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ImportFilesWidget::startListing()
{
    // The old thread must be joined before `m_thread` is assigned below, since assigning to a
    // joinable `std::thread` ends the program.
    stopBackgroundWork();
    m_entries->clear();
    m_importButton->setEnabled(false);
    m_listing = true;

    auto listing = std::make_shared<Listing>();
    listing->folder = m_directory;
    listing->blacklist = m_blacklist;
    m_current = listing;
    m_thread = std::thread([this, listing] {
        std::vector<std::pair<QString, bool>> found;
        QDirIterator it(listing->folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        while (!listing->stop && it.hasNext())
        {
            it.next();
            QFileInfo const info = it.fileInfo();
            // The blacklist applies to files only; a folder named old.json stays listed.
            if (info.isDir() || !endsWithExtension(info.fileName().toLower(), listing->blacklist))
                found.emplace_back(info.absoluteFilePath(), info.isDir());
        }
        // Folders come first. All paths share one parent folder, so comparing whole paths orders
        // them by name.
        std::sort(found.begin(), found.end(), [](auto const& a, auto const& b) {
            return a.second != b.second ? a.second : QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
        });
        QMetaObject::invokeMethod(
            this,
            [this, listing, found = std::move(found)] {
                // A replaced listing may have queued its result before it was joined; that result
                // is dropped here. The captured pointer keeps the old `Listing` alive, so a new
                // one cannot have the same address.
                if (listing == m_current)
                    showEntries(found);
            },
            Qt::QueuedConnection);
    });
}

void ImportFilesWidget::showEntries(std::vector<std::pair<QString, bool>> const& entries)
{
    QIcon const folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    QIcon const fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (auto const& [path, isFolder] : entries)
    {
        auto* item = new QListWidgetItem(isFolder ? folderIcon : fileIcon, QFileInfo(path).fileName(), m_entries);
        item->setData(pathRole, path);
        item->setData(isFolderRole, isFolder);
    }
    m_listing = false;
}

}    // namespace Ombrelix

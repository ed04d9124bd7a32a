#include "sdk/dicom/gui/DicomBrowser.h"

#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/core/Filesystem.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix {

DicomBrowser::DicomBrowser(std::shared_ptr<Dicom::DatasetCache> cache, QWidget* parent)
    : QDialog(parent), m_model(new DicomBrowserModel(std::move(cache), this))
{
    setWindowTitle(tr("DICOM Browser"));
    auto* layout = new QVBoxLayout(this);

    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(new QLabel(tr("Location"), this));
    m_location = new QLineEdit(this);
    m_location->setObjectName("location");
    m_location->setPlaceholderText(tr("A folder, pacs://CALLED_AE@host:port or a DICOMweb address"));
    m_location->setToolTip(tr("A folder; a PACS as pacs://CALLED_AE@host:port, where CALLED_AE is the AE title of the PACS (this program "
                              "calls as OMBRELIX unless ?calling=TITLE names another); or a DICOMweb service as http(s)://host/root"));
    locationRow->addWidget(m_location, 1);
    auto* pickFolder = new QToolButton(this);
    pickFolder->setObjectName("pickFolder");
    pickFolder->setText("...");
    locationRow->addWidget(pickFolder);
    auto* loadButton = new QPushButton(tr("Load"), this);
    loadButton->setObjectName("loadButton");
    locationRow->addWidget(loadButton);
    layout->addLayout(locationRow);

    m_error = new QLabel(this);
    m_error->setObjectName("errorText");
    m_error->setStyleSheet("color: red");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    m_table = new QTableView(this);
    m_table->setObjectName("seriesTable");
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    // The names take the room they need, the series description what is left; the count stays narrow.
    QHeaderView* const header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(DicomBrowserModel::SeriesColumn, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    m_unreadableTitle = new QLabel(tr("Files that could not be read:"), this);
    m_unreadableTitle->hide();
    layout->addWidget(m_unreadableTitle);
    m_unreadable = new QListWidget(this);
    m_unreadable->setObjectName("unreadableFiles");
    m_unreadable->setSelectionMode(QAbstractItemView::NoSelection);
    m_unreadable->setMaximumHeight(120);
    m_unreadable->hide();
    layout->addWidget(m_unreadable);

    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    layout->addWidget(buttonBox);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(loadButton, &QPushButton::clicked, this, [this] { load(m_location->text()); });
    m_location->installEventFilter(this);
    connect(pickFolder, &QToolButton::clicked, this, [this] {
        QString const folder = QtHelpers::getExistingDirectory(this, tr("DICOM Folder"), "dicomBrowserFolder");
        if (!folder.isEmpty())
            load(folder);
    });
}

DicomBrowser::~DicomBrowser() = default;

bool DicomBrowser::load(QString const& location)
{
    m_location->setText(location);
    // Nothing was asked for yet (Enter or Load on the empty field, as when the dialog opens): no error to show.
    if (location.trimmed().isEmpty())
    {
        m_error->clear();
        m_error->hide();
        return false;
    }
    std::string where = location.trimmed().toStdString();
    if (QFileInfo(location.trimmed()).isDir())
    {
        // A chosen folder is usually a study or patient folder with the series in subfolders.
        Filesystem::Url folder{Filesystem::Path(where)};
        folder.appendSubquery({"recursive", "1"});
        where = folder.string();
    }
    // Servers and folders are listed off the window's thread, which keeps answering; Cancel ends the listing.
    std::shared_ptr<Dicom::DatasetCache> const cache = m_model->datasetCache();
    auto listing = QtHelpers::runInBackgroundWithProgress({tr("Listing DICOM series..."), tr("DICOM Browser"), this, true},
                                                          [&](Progress& progress) { return DicomBrowserModel::list(where, cache, &progress); });
    auto const listed =
        m_model->show(listing ? std::move(*listing) : DicomBrowserModel::Listing{Utils::makeUnexpected(std::string("Loading DICOM data was canceled")), {}});
    m_error->setText(listed ? QString() : QString::fromStdString(listed.error()));
    m_error->setVisible(!listed);
    m_unreadable->clear();
    for (Dicom::UnreadableFile const& file : m_model->unreadableFiles())
        m_unreadable->addItem(QString::fromStdString(file.reason));
    m_unreadableTitle->setVisible(m_unreadable->count() > 0);
    m_unreadable->setVisible(m_unreadable->count() > 0);
    return bool(listed);
}

bool DicomBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_location && event->type() == QEvent::KeyPress)
    {
        int const key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            load(m_location->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString DicomBrowser::errorText() const
{
    return m_error->text();
}

}    // namespace Ombrelix

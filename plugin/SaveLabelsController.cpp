/*
 * Lets the user pick a label map and a file and writes the one to the other. SaveLabelsChoice
 * holds the selection and does the saving without any widgets, while SaveLabelsController builds
 * the panel and passes user input and data model changes on to it. The combo box shows candidates
 * by position, so it has to be refilled whenever the host's data changes, or its index would point
 * at another label map.
 */
#include "plugin/SaveLabelsController.h"

#include "files/Saving.h"
#include "plugin/ProjectAlgorithms.h"
#include "sdk/core/Log.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/qt/QtHelpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix {

SaveLabelsChoice::SaveLabelsChoice(SaveLabelsAlgorithm& algorithm, DataModel* dataModel) : m_algorithm(algorithm), m_dataModel(dataModel)
{
    // Only a label map that fits is ever written: the algorithm's own image when it is one.
    if (m_algorithm.image && m_algorithm.labelMapFilter && m_algorithm.labelMapFilter(*m_algorithm.image))
        m_selected = m_algorithm.image;
}

// Computed anew on each call in the data model's order, so an index is valid only until the data
// changes. Without a data model or a filter there are no candidates.
std::vector<SharedImageSet*> SaveLabelsChoice::candidates() const
{
    std::vector<SharedImageSet*> result;
    if (!m_dataModel || !m_algorithm.labelMapFilter)
        return result;
    for (SharedImageSet* set : m_dataModel->getAll().getImages())
        if (m_algorithm.labelMapFilter(*set))
            result.push_back(set);
    return result;
}

QStringList SaveLabelsChoice::candidateNames() const
{
    QStringList names;
    for (SharedImageSet* set : candidates())
        names << QString::fromStdString(set->name());
    return names;
}

// An index outside the list clears the selection: with 3 candidates, 0 to 2 select one, while -1
// and 3 select nothing.
void SaveLabelsChoice::choose(int index)
{
    std::vector<SharedImageSet*> const sets = candidates();
    m_selected = index >= 0 && std::size_t(index) < sets.size() ? sets[std::size_t(index)] : nullptr;
}

// The inverse of choose(); -1 also covers a selected image that is no longer among the candidates.
int SaveLabelsChoice::selectedIndex() const
{
    std::vector<SharedImageSet*> const sets = candidates();
    auto found = std::find(sets.begin(), sets.end(), m_selected);
    return found == sets.end() ? -1 : int(found - sets.begin());
}

// Compares the address only, so the removed data is not accessed.
void SaveLabelsChoice::dataRemoved(Data const* data)
{
    if (data == m_selected)
        m_selected = nullptr;
}

// Returns the message to show, for success and failure alike. The check comes first because the
// selection is dereferenced below.
QString SaveLabelsChoice::save(QString const& path) const
{
    if (!canSave(path))
        return QObject::tr("Choose a label map and a file first.");
    if (!IO::saveSharedImageSetToOxf(*m_selected, path, true, nullptr))
    {
        Log::error("", "Could not save labels");
        return QObject::tr("Could not save labels to %1").arg(path);
    }
    return QObject::tr("Saved %1 to %2").arg(QString::fromStdString(m_selected->name()), path);
}

SaveLabelsController::SaveLabelsController(SaveLabelsAlgorithm* algorithm) : AlgorithmController(algorithm), m_algorithm(algorithm) {}

// These connections capture this and are not tied to the widget as the Qt ones are; left
// connected, the data model could call into a destroyed panel.
SaveLabelsController::~SaveLabelsController()
{
    for (auto const& connection : m_connections)
        connection->disconnect();
}

void SaveLabelsController::init()
{
    MainWindowBase* host = MainWindowBase::find();
    DataModel* dataModel = host ? &host->dataModel() : nullptr;
    // Must exist before refreshDataList() and updateSaveButton(), which both use it.
    m_choice = std::make_unique<SaveLabelsChoice>(*m_algorithm, dataModel);

    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName("pathEdit");
    m_browseButton = new QToolButton(this);
    m_browseButton->setObjectName("browseButton");
    m_dataCombo = new QComboBox(this);
    m_dataCombo->setObjectName("dataCombo");
    m_saveButton = new QPushButton(tr("Save"), this);
    m_saveButton->setObjectName("saveButton");
    m_outcome = new QLabel(this);
    m_outcome->setObjectName("outcome");
    m_outcome->setWordWrap(true);
    m_pathEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_dataCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(new QLabel(tr("Path:"), this));
    pathRow->addWidget(m_pathEdit);
    pathRow->addWidget(m_browseButton);
    layout->addLayout(pathRow);
    auto* dataRow = new QHBoxLayout();
    dataRow->addWidget(new QLabel(tr("Data:"), this));
    dataRow->addWidget(m_dataCombo);
    layout->addLayout(dataRow);
    layout->addWidget(m_saveButton);
    layout->addWidget(m_outcome);

    // The list and path are filled before the signals are connected; the call at the end of this
    // method then sets the button's first state.
    refreshDataList();
    m_pathEdit->setText(QString::fromStdString(m_algorithm->labelsPath));

    connect(m_pathEdit, &QLineEdit::textChanged, this, [this] { updateSaveButton(); });
    connect(m_browseButton, &QToolButton::clicked, this, [this] {
        // The dialog starts at the path shown (in the last folder of its key when that path's folder is gone).
        QString const chosen =
            QtHelpers::getSaveFilename(this, tr("Save Labels"), "SaveDadoruPath", tr("Ombrelix Files (*.oxf)"), nullptr, m_pathEdit->text());
        if (!chosen.isEmpty())
            m_pathEdit->setText(chosen);
    });
    connect(m_dataCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        m_choice->choose(index);
        updateSaveButton();
    });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_outcome->setText(m_choice->save(m_pathEdit->text())); });
    if (dataModel)
    {
        // New data cannot change the selection, so the button needs no update here.
        m_connections.push_back(dataModel->dataAdded.connect([this](Data*) { refreshDataList(); }));
        m_connections.push_back(dataModel->dataRemoved.connect([this](Data const* data) {
            // The selection is dropped first, so that the refill below finds no match for it and
            // shows an empty entry.
            m_choice->dataRemoved(data);
            refreshDataList();
            updateSaveButton();
        }));
    }
    updateSaveButton();
}

void SaveLabelsController::refreshDataList()
{
    // The entry follows the chosen label map itself, not its name: two label maps may share one.
    QSignalBlocker blocker(m_dataCombo);
    // Clearing moves the current index to -1. Without the blocker that would reach choose(-1) and
    // lose the selection this method is meant to restore.
    m_dataCombo->clear();
    m_dataCombo->addItems(m_choice->candidateNames());
    // Filling an empty combo box makes its first entry current, so the index is set even when it
    // is -1; otherwise a label map would appear chosen when none is.
    m_dataCombo->setCurrentIndex(m_choice->selectedIndex());
}

void SaveLabelsController::updateSaveButton()
{
    m_saveButton->setEnabled(m_choice->canSave(m_pathEdit->text()));
}

}    // namespace Ombrelix

#include "tools/UndoAction.h"


#include "model/DataSet.h"
#include "network/LayerDataEndpoints.h"
#include "model/ProjectLock.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/UndoRecorder.h"
#include "tools/KeptUndoStack.h"
#include "tools/UndoStackFolders.h"
#include "utils/DadoruSettings.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <chrono>

namespace Ombrelix {

struct UndoAction::LayerUndo
{
    std::unique_ptr<Seg::UndoRecorder> recorder;
    std::size_t currentLevel = 0;
    std::string layerId;
};

namespace {

/// The comment the server keeps for a history row, beside the one the cell shows.
constexpr int storedCommentRole = Qt::UserRole + 1;

std::uint64_t systemMilliseconds()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::vector<std::string> levelIds(Seg::UndoRecorder const& recorder)
{
    std::vector<std::string> ids;
    for (Seg::UndoLevel const& level : recorder.levels())
        ids.push_back(level.id);
    return ids;
}

}    // namespace

UndoAction::UndoAction() : m_clock(systemMilliseconds), m_baseFolder(QString::fromStdString(Utils::dadoruUserDataPath().string())) {}

UndoAction::~UndoAction() = default;

void UndoAction::configure(Properties const* properties)
{
    bool enabled = true;
    if (properties && m_enabled && properties->param("enabled", enabled))
        m_enabled->setChecked(enabled);
}

void UndoAction::configuration(Properties* properties) const
{
    if (properties && m_enabled)
        properties->setParam("enabled", m_enabled->isChecked());
}

bool UndoAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers.empty();
}

bool UndoAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool UndoAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon UndoAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("UndoRedoAction.png");
}

void UndoAction::init()
{
    if (!project)
        return;
    // Told before the data set goes, also when this tool was not given it then (it was read-only, its lock had run
    // out): stacks kept over such a pause would otherwise outlive the label maps their recorders read.
    project->dataSetAboutToBeUnloaded.connect(this, [this](DataSet& going) {
        if (&going == m_stacksOf)
            dropStacks();
    });
}

QWidget* UndoAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionUndo");
    m_page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(m_page);
    auto* group = new QGroupBox("Undo History", m_page);
    auto* groupLayout = new QVBoxLayout(group);
    m_enabled = new QCheckBox("Enable Undo Recording", group);
    m_enabled->setObjectName("Enabled");
    m_enabled->setToolTip("Undo recording of large datasets may degrade performance");
    m_enabled->setChecked(true);
    m_table = new QTableWidget(group);
    m_table->setObjectName("UndoTable");
    m_table->setColumnCount(2);
    m_table->setContentsMargins(10, 10, 10, 10);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_memoryUsed = new QLabel("Memory Used", group);
    m_memoryUsed->setObjectName("MemoryUsed");
    m_memoryUsed->hide();
    groupLayout->addWidget(m_enabled);
    groupLayout->addWidget(m_table);
    groupLayout->addWidget(m_memoryUsed);
    layout->addWidget(group);
    QObject::connect(m_table, &QTableWidget::currentCellChanged, m_table, [this](int row, int, int, int) { jumpToRow(row); });
    if (project && project->type == Project::Remote)
        setupHistoryTable(m_page);
    return m_page;
}

void UndoAction::setupHistoryTable(QWidget* page)
{
    auto* group = new QGroupBox("Label Map History", page);
    auto* layout = new QVBoxLayout(group);
    m_historyTable = new QTableWidget(0, 4, group);
    m_historyTable->setObjectName("HistoryTable");
    m_historyTable->setHorizontalHeaderLabels({"ID", "TimeStamp", "Comment", "Creator"});
    m_historyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_historyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_historyTable->verticalHeader()->hide();
    m_historyTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_historyTable->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_historyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_historyTable->horizontalHeader()->setStretchLastSection(true);
    m_historyTable->horizontalHeader()->setHighlightSections(false);
    layout->addWidget(m_historyTable);
    if (page->layout())
        page->layout()->addWidget(group);
    QObject::connect(m_historyTable, &QTableWidget::itemClicked, m_historyTable, [this](QTableWidgetItem* item) { historyItemClicked(item); });
    QObject::connect(m_historyTable, &QTableWidget::itemChanged, m_historyTable, [this](QTableWidgetItem* item) { historyItemChanged(item); });
}

std::vector<UndoAction::LabelMapVersionInfo> UndoAction::retrieveAllLabelMapVersions() const
{
    if (!dataSet || !project || project->type != Project::Remote || !project->pixelwise())
        return {};
    DataDescriptor::PixelwiseData const* record = dataSet->descriptor.pixelwise();
    std::optional<QByteArray> const answer = record ? record->labelMapVersionList() : std::nullopt;
    return answer ? LabelMapHistory::parseVersions(*answer) : std::vector<LabelMapVersionInfo>{};
}

void UndoAction::updateHistoryTable(std::vector<LabelMapVersionInfo> const& versions)
{
    if (!m_historyTable)
        return;
    // Filling the table is no edit of a comment: no rename may reach the server.
    QSignalBlocker const blocker(m_historyTable);
    m_historyTable->clearContents();
    m_historyTable->setRowCount(int(versions.size()));
    int row = 0;
    for (auto version = versions.rbegin(); version != versions.rend(); ++version, ++row)
    {
        if (version->version < 1)
            continue;
        QString const texts[4] = {QString::number(row + 1), LabelMapHistory::localTimeText(version->lastModified), version->name, version->creator};
        for (int column = 0; column < 4; ++column)
        {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setData(Qt::UserRole, version->version);
            if (column == 2)
            {
                item->setData(storedCommentRole, version->name);
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
            }
            else
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_historyTable->setItem(row, column, item);
        }
    }
}

void UndoAction::historyItemClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    if (item->flags().testFlag(Qt::ItemIsEditable))
    {
        m_historyTable->editItem(item);
        return;
    }
    bool known = false;
    int const version = item->data(Qt::UserRole).toInt(&known);
    if (!known || version < 1)
        return;
    // Only a restore that happened can be undone; it replaced every frame.
    if (restorelabelMapVersion(version) && project && project->activePixelwise)
        recordUndoLevel(fmt::format("Restore {}", item->row() + 1), {}, *project->activePixelwise);
}

void UndoAction::historyItemChanged(QTableWidgetItem* item)
{
    if (!item || item->column() != 2 || !dataSet || !project)
        return;
    bool known = false;
    int const version = item->data(Qt::UserRole).toInt(&known);
    DataDescriptor::PixelwiseData const* record = dataSet->descriptor.pixelwise();
    if (!known || version < 1 || !record)
        return;
    Network::WriteResult const named = Network::updateLabelMapName(Filesystem::Url(project->settings.path.toStdString()), dataSet->descriptor.id,
                                                                   record->projectId(), version, item->text(), project->authProvider());
    if (named.applied())
    {
        // Noting what the server keeps is no edit of the comment: it must not send the rename again.
        QSignalBlocker const blocker(m_historyTable);
        item->setData(storedCommentRole, item->text());
        return;
    }
    Log::warn("", "Could not update labelmap comment: {}", named.failureText());
    // The cell shows what the server keeps, not a comment it refused.
    QSignalBlocker const blocker(m_historyTable);
    item->setText(item->data(storedCommentRole).toString());
}

bool UndoAction::restorelabelMapVersion(std::int32_t version)
{
    DataSet::PixelwiseData* data = dataSet ? dataSet->pixelwise() : nullptr;
    DataDescriptor::PixelwiseData const* record = dataSet ? dataSet->descriptor.pixelwise() : nullptr;
    if (!data || !record)
        return false;
    std::unique_ptr<SharedImageSet> labels;
    {
        ProgressDialog progress(nullptr);
        labels = record->loadLabelMapVersion(version, &progress);
    }
    if (!labels)
    {
        Log::warn("", "Could not retrieve specific version of labelmap from server");
        return false;
    }
    if (!data->setLabelMap(*labels))
    {
        Log::warn("", "Version {} of the label map does not fit the image; the labels are unchanged", version);
        return false;
    }
    display.update();
    return true;
}

void UndoAction::activate()
{
    refreshTable();
    if (m_historyTable)
        updateHistoryTable(retrieveAllLabelMapVersions());
}

struct UndoAction::Leftovers
{
    QString folder;
    /// Kept before stacks were kept per account: whose they are is not known.
    bool ownerUnknown = false;
    /// Held while they are looked at, when they are not in this instance's own folder.
    std::unique_ptr<ProjectLock> lock;
};

void UndoAction::dataSetChanged()
{
    // The lock can run out or come back while leftovers are looked at or the user is asked about them: that change is
    // taken once the answer is in, so that one question is open at a time and its answer is kept.
    if (m_settlingLeftovers)
    {
        m_changedWhileSettling = true;
        return;
    }
    // The open dataset only lost its lock for a while (it ran out in an outage, the user's rights went) or has it
    // back: its stacks and their files stay as they are, and nothing is asked.
    bool const stillOpen = m_stacksOf && project->currentDataSet.get() == m_stacksOf;
    if (stillOpen && (dataSet ? dataSet == m_stacksOf : !m_stacksOf->hasLock() || !m_stacksOf->isEditable()))
    {
        refreshTableIfVisible();
        return;
    }
    dropStacks();
    if (!dataSet)
    {
        refreshTableIfVisible();
        return;
    }
    m_folder = UndoStackFolders::datasetFolder(m_baseFolder, *project, dataSet->descriptor.id);
    if (m_folder)
    {
        ProjectLock::Outcome outcome;
        std::optional<ProjectLock::Found> replaced;
        QDir().mkpath(*m_folder);
        m_folderLock = ProjectLock::acquireReplacingStale(*m_folder, outcome, replaced);
        // Another running instance has this dataset's stacks: its files are no leftovers, and ours stay in memory.
        if (!m_folderLock)
            m_folder.reset();
    }
    if (std::optional<UndoStackFolders::Owner> const owner = UndoStackFolders::ownerOf(*project); m_folder && owner)
        if (!UndoStackFolders::writeOwner(*m_folder, *owner))
            Log::warn("", "Could not note whose the undo files in {} are", m_folder->toStdString());
    bool restored = false;
    m_levelsHeld.clear();
    if (std::optional<Leftovers> leftovers = findLeftovers())
    {
        DataSet const* const asked = dataSet;
        m_settlingLeftovers = true;
        bool const restore = settleLeftovers(*leftovers);
        m_settlingLeftovers = false;
        if (std::exchange(m_changedWhileSettling, false) && dataSet != asked)
        {
            // The dataset went meanwhile: its leftovers stay for the next time it is given.
            m_folderLock.reset();
            m_folder.reset();
            return dataSetChanged();
        }
        if (restore)
            restored = restoreLeftovers(*leftovers);
        if (!restored)
            UndoStackFolders::removeStoredFiles(leftovers->folder);
    }
    if (!restored)
        createStacks(m_folder);
    if (restored)
        takeRestoredBaseVersions();
    noteBaseVersions();
    m_unsavedEdits = restored;
    m_stacksOf = dataSet;
    m_savedConnection = dataSet->saved.connect(this, [this] {
        m_unsavedEdits = false;
        if (m_folder && !UndoStackFolders::markSaved(*m_folder, true))
            Log::warn("", "Could not note that the edits of {} are saved", m_folder->toStdString());
        noteBaseVersions();
    });
    refreshTableIfVisible();
}

std::optional<UndoAction::Leftovers> UndoAction::findLeftovers()
{
    // Stacks of edits that were saved are no lost work (a program ended by a signal leaves them behind).
    auto const unsaved = [](QString const& folder) {
        if (UndoStackFolders::isMarkedSaved(folder))
            UndoStackFolders::removeStoredFiles(folder);
        return UndoStackFolders::hasStoredFiles(folder);
    };
    if (!m_folder)
        return std::nullopt;
    if (unsaved(*m_folder))
        return Leftovers{*m_folder, false, nullptr};
    std::optional<QString> const unowned = UndoStackFolders::unownedDatasetFolder(m_baseFolder, *project, dataSet->descriptor.id);
    if (!unowned || !QFileInfo(*unowned).isDir())
        return std::nullopt;
    ProjectLock::Outcome outcome;
    std::optional<ProjectLock::Found> replaced;
    std::unique_ptr<ProjectLock> lock = ProjectLock::acquireReplacingStale(*unowned, outcome, replaced);
    if (!lock || !unsaved(*unowned))
        return std::nullopt;
    return Leftovers{*unowned, true, std::move(lock)};
}

bool UndoAction::settleLeftovers(Leftovers const& leftovers)
{
    // What the server holds as its newest version is what the dataset opened with: a layer whose leftovers end in
    // those labels was saved (the answer to the save was lost), and a level that holds them is a version of this
    // user's own that the rest of the edits went on from.
    m_levelsHeld.assign(project->pixelwiseLayers.size(), std::nullopt);
    bool everyLayerHeld = project->type == Project::Remote;
    for (std::size_t i = 0; i < m_levelsHeld.size() && project->type == Project::Remote; ++i)
    {
        QString const layerFolder = UndoStackFolders::layerFolder(leftovers.folder, i);
        DataSet::PixelwiseData const* layer = dataSet->pixelwise(i);
        if (!UndoStackFolders::hasStoredLevels(layerFolder))
            continue;
        std::optional<KeptUndoStack::HeldLevel> held;
        if (layer && layer->descriptorData()->baseVersion >= 0)
            if (auto stack = Seg::internal::UndoSerializer(layerFolder.toStdString()).restoreUndoStack(true, *layer->labelMap))
                held = KeptUndoStack::newestLevelHeld(std::move(*stack), *layer->labelMap);
        if (held)
            m_levelsHeld[i] = held->level;
        everyLayerHeld = everyLayerHeld && held && held->isLast();
    }
    if (everyLayerHeld)
    {
        Log::info("", "The server holds every change kept from an earlier session of dataset {}: nothing is restored",
                  dataSet->descriptor.id.toStdString());
        return false;
    }
    return askToRestore(!leftovers.ownerUnknown);
}

bool UndoAction::restoreLeftovers(Leftovers const& leftovers)
{
    // Taken over by the user who said so, they are this account's from now on.
    if (leftovers.ownerUnknown && !UndoStackFolders::moveStoredFiles(leftovers.folder, *m_folder))
        Log::warn("", "Not every undo file of {} could be moved to {}", leftovers.folder.toStdString(), m_folder->toStdString());
    return restoreStacks(*m_folder);
}

QString UndoAction::keptChangesNotice(DataDescriptor const& descriptor) const
{
    if (!project)
        return {};
    auto const kept = [this](std::optional<QString> const& folder) {
        // The stacks this instance keeps in the folder are no earlier session's.
        return folder && folder != m_folder && UndoStackFolders::hasStoredFiles(*folder) && !UndoStackFolders::isMarkedSaved(*folder);
    };
    QString const offered = " are kept on this computer: they are offered for restoring once you can edit the dataset.";
    if (kept(UndoStackFolders::datasetFolder(m_baseFolder, *project, descriptor.id)))
        return "Your unsaved changes to this dataset from an earlier session" + offered;
    if (kept(UndoStackFolders::unownedDatasetFolder(m_baseFolder, *project, descriptor.id)))
        return "Unsaved changes to this dataset from an earlier session, of an account that is not known," + offered;
    return {};
}

void UndoAction::noteBaseVersions() const
{
    if (!m_folder || !dataSet || project->type != Project::Remote)
        return;
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        if (DataSet::PixelwiseData const* layer = dataSet->pixelwise(i); layer && layer->descriptorData()->baseVersion >= 0)
            UndoStackFolders::writeBaseVersion(UndoStackFolders::layerFolder(*m_folder, i), layer->descriptorData()->baseVersion);
}

void UndoAction::takeRestoredBaseVersions()
{
    // The restored edits were made on the version noted then; a save compares that with the server's newest, so
    // that a teammate's later save is never replaced unseen. A level that the server's newest version holds makes
    // that version the one the later levels were made on; a layer whose last level it holds has nothing to save.
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        if (DataSet::PixelwiseData* layer = dataSet->pixelwise(i))
        {
            bool const held = i < m_levelsHeld.size() && m_levelsHeld[i];
            if (std::optional<int> const noted = UndoStackFolders::readBaseVersion(UndoStackFolders::layerFolder(*m_folder, i)); noted && !held)
                layer->descriptorData()->baseVersion = *noted;
            if (held && *m_levelsHeld[i] == m_layers[i]->currentLevel)
                layer->descriptorData()->fileTimestamp() = layer->dataTimestamp();
        }
}

void UndoAction::noteUnsavedEdits()
{
    if (!m_unsavedEdits && m_folder)
        UndoStackFolders::markSaved(*m_folder, false);
    m_unsavedEdits = true;
}

void UndoAction::dropStacks()
{
    if (m_folder && !m_unsavedEdits)
        for (std::size_t i = 0; i < m_layers.size(); ++i)
        {
            m_layers[i]->recorder->deleteUndoFilesAsync(levelIds(*m_layers[i]->recorder), false);
            UndoStackFolders::removeBaseVersion(UndoStackFolders::layerFolder(*m_folder, i));
        }
    m_layers.clear();
    if (m_savedConnection)
        m_savedConnection->disconnect();
    m_savedConnection.reset();
    m_folderLock.reset();
    m_folder.reset();
    m_unsavedEdits = false;
    m_stacksOf = nullptr;
}

std::unique_ptr<Seg::UndoRecorder> UndoAction::newRecorder(std::size_t layerIndex) const
{
    DadoruSettings const settings;
    std::size_t const limit = std::size_t(settings.m_undoCacheSize.value()) * 1048576u;
    return std::make_unique<Seg::UndoRecorder>(*dataSet->pixelwise(layerIndex)->labelMap, limit, m_dataComponentIds);
}

bool UndoAction::askToRestore(bool ownerKnown) const
{
    QString text = "It seems like the previous labeling could not be saved. Do you want to restore your previous changes?<br><br>"
                   "This will restore the complete undo stack. If you realize that the restored changes are outdated, select the "
                   "bottom entry in the Undo/Redo action.";
    QString const account = QString::fromStdString(project->loggedInAs).toHtmlEscaped();
    if (!ownerKnown)
        text += "<br><br>These changes were kept by an earlier version of the program, which did not note the account they were made with: "
                "whose they are is not known. Restored, they are saved as yours (" + account + ").";
    else if (project->type == Project::Remote && !account.isEmpty())
        text += "<br><br>They were made as " + account + ".";
    // The session that ended still holds the dataset's lock on the server.
    if (dataSet && !dataSet->hasLock())
        text += "<br><br>" + dataSet->descriptor.lockDescription().toHtmlEscaped() + ": the restored changes are saved once that lock is released.";
    QMessageBox box(QMessageBox::Information, "Annotations", text);
    box.setObjectName("undoRestoreBox");
    box.setTextFormat(Qt::RichText);
    QPushButton* restore = box.addButton("Restore", QMessageBox::YesRole);
    QPushButton* discard = box.addButton("Discard", QMessageBox::NoRole);
    box.setEscapeButton(discard);
    UI::execMessageBox(box);
    return box.clickedButton() == restore;
}

bool UndoAction::restoreStacks(QString const& folder)
{
    std::vector<std::unique_ptr<LayerUndo>> layers;
    QStringList failures;
    bool anyRestored = false;
    for (std::size_t i = 0; i < project->pixelwiseLayers.size(); ++i)
    {
        auto layer = std::make_unique<LayerUndo>();
        layer->recorder = newRecorder(i);
        layer->layerId = project->pixelwiseLayers[i]->id().toStdString();
        QString const layerFolder = UndoStackFolders::layerFolder(folder, i);
        auto serializer = std::make_unique<Seg::internal::UndoSerializer>(layerFolder.toStdString());
        if (UndoStackFolders::hasStoredLevels(layerFolder))
        {
            auto stack = serializer->restoreUndoStack(true, *dataSet->pixelwise(i)->labelMap);
            if (stack)
            {
                // The folder already holds the stack: set before the stack is taken, the serializer writes only the
                // levels recorded from now on. Set after, it would write the newest level again as a fresh start
                // without its changes, and the next reading would replay the later levels onto the wrong labels.
                layer->recorder->setupSerializer(std::move(serializer));
                layer->recorder->replaceStack(std::move(*stack));
                layer->currentLevel = layer->recorder->levels().size() - 1;
                anyRestored = true;
                layers.push_back(std::move(layer));
                continue;
            }
            failures << QString::fromStdString(stack.error());
        }
        // No stored level, or none that can be used: this layer starts afresh.
        layer->recorder->setupSerializer(std::move(serializer));
        layer->recorder->recordUndoLevel("Load", m_clock());
        layers.push_back(std::move(layer));
    }
    if (!failures.isEmpty())
        UI::showError("Annotations", "The previous changes could not be restored:\n" + failures.join("\n"));
    if (!anyRestored)
        return false;
    m_layers = std::move(layers);
    // Every restored layer shows its last level, not only the active one: its label map must match its stack.
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i]->currentLevel > 0)
            restoreLevel(i);
    return true;
}

void UndoAction::createStacks(std::optional<QString> const& folder)
{
    for (std::size_t i = 0; i < project->pixelwiseLayers.size(); ++i)
    {
        auto layer = std::make_unique<LayerUndo>();
        layer->recorder = newRecorder(i);
        if (folder)
            layer->recorder->setupSerializer(UndoStackFolders::layerFolder(*folder, i).toStdString());
        layer->recorder->recordUndoLevel("Load", m_clock());
        layer->layerId = project->pixelwiseLayers[i]->id().toStdString();
        m_layers.push_back(std::move(layer));
    }
}

void UndoAction::recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames)
{
    if (project && project->activePixelwise)
        recordUndoLevel(name, frames, *project->activePixelwise);
}

void UndoAction::recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames, std::size_t layerIndex)
{
    if (m_layers.empty() || layerIndex >= m_layers.size() || (m_enabled && !m_enabled->isChecked()))
        return;
    LayerUndo& layer = *m_layers[layerIndex];
    layer.recorder->deleteLevelsAfter(layer.currentLevel);
    if (frames.empty())
        layer.recorder->recordUndoLevel(name, m_clock());
    else
        layer.recorder->recordUndoLevel(name, m_clock(), frames);
    layer.currentLevel = layer.recorder->levels().size() - 1;
    noteUnsavedEdits();
    refreshTableIfVisible();
}

UndoAction::LayerUndo* UndoAction::activeLayer()
{
    // Kept while the dataset cannot be edited, the stacks are not stepped through.
    if (!dataSet || m_layers.empty() || !project || !project->activePixelwise || *project->activePixelwise >= m_layers.size())
        return nullptr;
    return m_layers[*project->activePixelwise].get();
}

void UndoAction::previous()
{
    LayerUndo* layer = activeLayer();
    if (!layer || layer->currentLevel == 0)
        return;
    --layer->currentLevel;
    restoreCurrentLevel();
    refreshTableIfVisible();
}

void UndoAction::next()
{
    LayerUndo* layer = activeLayer();
    if (!layer || layer->currentLevel + 1 >= layer->recorder->levels().size())
        return;
    ++layer->currentLevel;
    restoreCurrentLevel();
    refreshTableIfVisible();
}

void UndoAction::restoreCurrentLevel()
{
    if (activeLayer())
        restoreLevel(*project->activePixelwise);
}

void UndoAction::restoreLevel(std::size_t layerIndex)
{
    LayerUndo& layer = *m_layers[layerIndex];
    int const frame = layer.recorder->restoreUndoLevel(layer.currentLevel);
    if (frame >= 0 && dataSet && dataSet->image)
        dataSet->image->setFocus(frame);
    if (DataSet::PixelwiseData* data = dataSet ? dataSet->pixelwise(layerIndex) : nullptr)
    {
        data->refreshFlagsByHistogram();
        data->incrementDataTimestamp();
    }
    noteUnsavedEdits();
    display.update();
    levelRestored.emitSignal();
}

QString UndoAction::ageText(std::uint64_t milliseconds)
{
    if (milliseconds <= 60999)
        return QString("%1s ago").arg(milliseconds / 1000);
    if (milliseconds <= 3600999)
        return QString("%1m ago").arg(milliseconds / 60000);
    return QString("%1h ago").arg(milliseconds / 3600000);
}

void UndoAction::refreshTable()
{
    if (!m_table)
        return;
    QSignalBlocker const blocker(m_table);
    m_table->clearContents();
    m_table->setRowCount(0);
    LayerUndo* layer = activeLayer();
    if (!layer)
        return;
    auto const& levels = layer->recorder->levels();
    int const count = int(levels.size());
    std::uint64_t const now = m_clock();
    m_table->setRowCount(count);
    for (int row = 0; row < count; ++row)
    {
        std::size_t const index = std::size_t(count - 1 - row);
        Seg::UndoLevel const& level = levels[index];
        QColor const colour(index < layer->currentLevel ? "White" : "Gray");
        QString const texts[2] = {QString::fromStdString(level.name), ageText(now >= level.timestamp ? now - level.timestamp : 0)};
        for (int column = 0; column < 2; ++column)
        {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setForeground(QBrush(colour));
            m_table->setItem(row, column, item);
        }
    }
    m_table->setCurrentCell(count - 1 - int(layer->currentLevel), 0);
}

void UndoAction::refreshTableIfVisible()
{
    if (m_table && m_table->isVisible())
        refreshTable();
}

void UndoAction::jumpToRow(int row)
{
    LayerUndo* layer = activeLayer();
    if (!layer || row < 0)
        return;
    int const count = int(layer->recorder->levels().size());
    std::size_t const target = std::size_t(count - 1 - row);
    if (row >= count || target == layer->currentLevel)
        return;
    if (m_historyTable)
        m_historyTable->clearSelection();
    layer->currentLevel = target;
    restoreCurrentLevel();
    refreshTable();
}

std::vector<std::string> UndoAction::levelNames(std::size_t layerIndex) const
{
    std::vector<std::string> names;
    if (layerIndex < m_layers.size())
        for (Seg::UndoLevel const& level : m_layers[layerIndex]->recorder->levels())
            names.push_back(level.name);
    return names;
}

std::optional<std::size_t> UndoAction::currentLevel(std::size_t layerIndex) const
{
    if (layerIndex >= m_layers.size())
        return std::nullopt;
    return m_layers[layerIndex]->currentLevel;
}

}    // namespace Ombrelix

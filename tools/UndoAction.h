#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"
#include "tools/LabelMapHistory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace Ombrelix {

class ProjectLock;

namespace Seg {
class UndoRecorder;
}

/// The tool "Undo/Redo": one undo stack per pixelwise layer of the loaded dataset, recorded by the tools through the
/// shared state, kept within the memory limit of the settings and stored below the user data folder, so that edits
/// that were never saved (the program ended) can be restored when the dataset is opened again. Its page lists the
/// levels of the active layer and jumps to any of them. In a remote project the page also lists the versions of the
/// active layer's label map that the server keeps: clicking one restores it, editing its comment renames it.
class UndoAction : public AnnotationAction, public SignalReceiver
{
public:
    /// Milliseconds since the epoch.
    using Clock = std::function<std::uint64_t()>;
    using LabelMapVersionInfo = Ombrelix::LabelMapVersionInfo;

    UndoAction();
    ~UndoAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Undo/Redo"; }
    QString description() const override { return "Access the history of actions"; }
    QString docPath() const override { return "annotation.html#undo-redo"; }
    bool isReadOnly() const override { return false; }
    /// A program that ended with unsaved edits leaves its lock on the server until it runs out: the edits are
    /// offered when the dataset opens all the same, and saved once that lock is released.
    bool worksWhileLockedByOwnSession() const override { return true; }
    QWidget* ui(QWidget* parent) override;
    /// The stacks go with the data set they were made for: their recorders point into its label maps.
    void init() override;
    void activate() override;

    /// Records a level on the active pixelwise layer; nothing without one. An empty frame list means all frames.
    void recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames);
    void recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames, std::size_t layerIndex);
    /// Undo and redo one level of the active layer.
    void previous();
    void next();
    /// Puts the active layer's label map into the state of its current level.
    void restoreCurrentLevel();
    /// Fills the level table with the active layer's levels, newest first.
    void refreshTable();
    /// Emitted after a level was restored into the label map and its recorded data components.
    Signal<> levelRestored;
    /// The data components that every level records with the label map.
    /// The next `dataSetChanged` records the stacks anew with these components.
    void setDataComponentsID(std::vector<std::string> ids)
    {
        m_dataComponentIds = std::move(ids);
        m_stacksOf = nullptr;
    }

    /// Builds the "Label Map History" group at the end of the page; `ui` calls it in remote projects.
    void setupHistoryTable(QWidget* page);
    /// The server's versions of the active layer's label map for the dataset; empty without dataset, remote project
    /// or active layer, and when the request or its answer fails.
    std::vector<LabelMapVersionInfo> retrieveAllLabelMapVersions() const;
    /// One row per version, the last listed first; each row keeps its version number for restoring and renaming.
    void updateHistoryTable(std::vector<LabelMapVersionInfo> const& versions);
    /// Replaces the active layer's labels (all frames) by that server version; false when it could not be had or
    /// does not fit the image, the labels then unchanged.
    bool restorelabelMapVersion(std::int32_t version);
    QTableWidget* historyTable() const { return m_historyTable; }

    /// For tests: the clock behind the ages in the table and the levels' time stamps.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    /// For tests: the folder below which the stacks are stored (the user data folder otherwise).
    void setBaseFolder(QString folder) { m_baseFolder = std::move(folder); }

    /// What the panel says of a dataset that opened read-only: that this account's unsaved changes to it from an
    /// earlier session are kept, and what becomes of them; empty when none are kept.
    QString keptChangesNotice(DataDescriptor const& descriptor) const;

    /// The levels' names of a layer and its current level, for the page and for tests.
    std::vector<std::string> levelNames(std::size_t layerIndex) const;
    std::optional<std::size_t> currentLevel(std::size_t layerIndex) const;
    QTableWidget* table() const { return m_table; }
    QCheckBox* enabledBox() const { return m_enabled; }

    /// The age of a level as the table shows it.
    static QString ageText(std::uint64_t milliseconds);

private:
    struct LayerUndo;
    struct Leftovers;

    /// The stacks an earlier session left for the dataset: this account's, else (remote projects) those kept before
    /// stacks were kept per account; nothing when there are none, or another running instance has them.
    std::optional<Leftovers> findLeftovers();
    /// Looks at the leftovers and asks the user about what the label maps do not hold yet; true for "Restore".
    bool settleLeftovers(Leftovers const& leftovers);
    /// Restores the leftovers into the stacks; false when nothing could be restored.
    bool restoreLeftovers(Leftovers const& leftovers);

    void dropStacks();
    /// Sets `m_unsavedEdits`; the first edit after a save takes back the note that the stored edits are saved.
    void noteUnsavedEdits();
    /// Remote projects: notes beside each layer's stored levels the server version its label map started from.
    void noteBaseVersions() const;
    /// After a restore: the layers' label maps count as started from the versions noted with the restored levels.
    void takeRestoredBaseVersions();
    /// Restores the stored stacks of every layer; false when nothing could be restored.
    bool restoreStacks(QString const& folder);
    void createStacks(std::optional<QString> const& folder);
    std::unique_ptr<Seg::UndoRecorder> newRecorder(std::size_t layerIndex) const;
    bool askToRestore(bool ownerKnown) const;
    void restoreLevel(std::size_t layerIndex);
    void refreshTableIfVisible();
    void jumpToRow(int row);
    LayerUndo* activeLayer();
    void historyItemClicked(QTableWidgetItem* item);
    void historyItemChanged(QTableWidgetItem* item);

    std::vector<std::unique_ptr<LayerUndo>> m_layers;
    std::vector<std::string> m_dataComponentIds;
    /// The folder of the current stacks' files, when they are stored.
    std::optional<QString> m_folder;
    /// Marks the stored stacks as those of this running instance.
    std::unique_ptr<ProjectLock> m_folderLock;
    /// Edits recorded since the dataset was last saved: their files stay when the dataset goes.
    bool m_unsavedEdits = false;
    /// Leftovers are being looked at or asked about: a dataset change meanwhile waits until that is over.
    bool m_settlingLeftovers = false;
    bool m_changedWhileSettling = false;
    /// Per layer, the newest level of the leftovers that the dataset's label map already held when they were found.
    std::vector<std::optional<std::size_t>> m_levelsHeld;
    std::shared_ptr<SignalConnection> m_savedConnection;
    /// The data set the stacks were made for; only compared, never used. Cleared (with the stacks) as that data set
    /// goes, so that a later data set made at the same address is never taken for it.
    DataSet const* m_stacksOf = nullptr;
    Clock m_clock;
    QString m_baseFolder;
    QWidget* m_page = nullptr;
    QCheckBox* m_enabled = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_memoryUsed = nullptr;
    QTableWidget* m_historyTable = nullptr;
};

}    // namespace Ombrelix

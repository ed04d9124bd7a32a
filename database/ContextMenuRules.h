#pragma once

#include "model/Project.h"

#include <QString>

#include <optional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;

namespace Database {

/// The entries of the dataset gallery's context menu.
enum class MenuEntry
{
    Annotate,
    ReleaseLock,
    CopyShareLink,
    OpenInViewer,
    /// One per tag type, with a submenu of values.
    Tag,
    SameTags,
    SetLicense,
    ReadOnly,
    ExportData,
    ExportSegmentation,
    ExportGeometricAnnotations,
    MakeDataLocal,
    Delete,
    CreateDataList,
    AddToRelatedData,
    RemoveFromRelatedData,
    Separator
};

/// The entry's text in the menu (empty for separators and tag entries, which carry the tag name).
QString menuEntryText(MenuEntry entry);

/// One entry of the menu as built; `tag` is the tag index of a Tag entry, else -1.
struct MenuItem
{
    MenuEntry entry = MenuEntry::Separator;
    int tag = -1;

    bool operator==(MenuItem const& other) const { return entry == other.entry && tag == other.tag; }
};

/// What the menu is built from: the project's facts when the menu is (re)built.
struct MenuProject
{
    Project::Type kind = Project::Local;
    bool readOnly = false;
    Network::ProjectPermissions permissions;
    /// The locked flag of every tag type, in tag order.
    std::vector<bool> lockedTags;
    bool hasLicenses = false;
    bool hasActiveLabelMapLayer = false;
    bool hasActiveAnnotationLayer = false;
    /// Why the project refuses links between datasets (its server keeps none); empty where it keeps them.
    QString relatedDataRefusal;

    static MenuProject of(Project const& project);
};

/// A selected or loaded dataset, as far as the menu rules look at it.
struct MenuDataset
{
    QString id;
    bool readOnly = false;
    /// This session holds the dataset's server lock (it is the loaded dataset of a remote project).
    bool locked = false;
    bool ownedByProject = true;
    bool tagValuesDefault = true;
    int slices = 1;
    bool labelMapHasData = false;
    bool annotationsHaveData = false;
    /// The identifiers of its related datasets.
    std::vector<QString> related;

    static MenuDataset of(DataDescriptor const& dataset);
};

/// Whether an entry shows and can be chosen, and its tool tip.
struct MenuEntryState
{
    bool visible = true;
    bool enabled = true;
    QString toolTip;

    bool operator==(MenuEntryState const& other) const { return visible == other.visible && enabled == other.enabled && toolTip == other.toolTip; }
};

/// Which commands the Database screen's gallery offers (`layout`, decided when the menu is built) and how they show
/// for a selection (`state`, decided whenever the selection or a dataset changes). A read-only project offers none
/// of the commands that change its datasets' data (tags, deletion, copies, related data) but keeps the licence and
/// the read-only flag.
class ContextMenuRules
{
public:
    explicit ContextMenuRules(MenuProject project) : m_project(std::move(project)) {}

    /// The entries built, in menu order, separators included.
    std::vector<MenuItem> layout() const;
    /// The state of a built entry for the selection (in selection order) and the loaded dataset, if any.
    MenuEntryState state(MenuItem const& item, std::vector<MenuDataset> const& selection, std::optional<MenuDataset> const& loaded) const;

private:
    MenuProject m_project;
};

}    // namespace Database
}    // namespace Ombrelix

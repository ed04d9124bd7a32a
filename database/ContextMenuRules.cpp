/*
 * Decides which entries a dataset context menu holds and how each one appears for the current
 * selection. The two `of` functions copy the facts that matter out of the model, so the rules work
 * on plain values and the facts must be taken again after the model changes. `layout` picks and
 * orders the entries from the project's facts alone; `state` then settles visibility, enabling and
 * tooltip of one entry from the selected datasets and the loaded one. An entry reaches the user
 * only if both let it through.
 */
#include "database/ContextMenuRules.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/UnkeptEdits.h"
#include "network/EditRights.h"

#include <algorithm>

namespace Ombrelix::Database {

namespace {

bool contains(std::vector<QString> const& ids, QString const& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

/// Both single-slice, or both with more than one slice.
bool sameDimensionality(MenuDataset const& a, MenuDataset const& b)
{
    return (a.slices == 1) == (b.slices == 1);
}

// Sets visibility alone; the other fields keep their defaults, so a case that greys an entry out
// or explains it changes them afterwards.
MenuEntryState shownWhen(bool visible)
{
    MenuEntryState state;
    state.visible = visible;
    return state;
}

}    // namespace

QString menuEntryText(MenuEntry entry)
{
    switch (entry)
    {
        case MenuEntry::Annotate:
            return "Annotate";
        case MenuEntry::ReleaseLock:
            return "Release Lock";
        case MenuEntry::CopyShareLink:
            return "Copy share link";
        case MenuEntry::OpenInViewer:
            return "Open in Dodazeza Redid";
        case MenuEntry::SameTags:
            return "Show Datasets with the same Tags";
        case MenuEntry::SetLicense:
            return "Set License";
        case MenuEntry::ReadOnly:
            return "Read-Only";
        case MenuEntry::ExportData:
            return "Export Data...";
        case MenuEntry::ExportSegmentation:
            return "Export Segmentation";
        case MenuEntry::ExportGeometricAnnotations:
            return "Export Geom. Annotations";
        case MenuEntry::MakeDataLocal:
            return "Make Data Local";
        case MenuEntry::Delete:
            return "Delete";
        case MenuEntry::CreateDataList:
            return "Create Data List";
        case MenuEntry::AddToRelatedData:
            return "Add to Related Data";
        case MenuEntry::RemoveFromRelatedData:
            return "Remove from Related Data";
        // These two have no fixed caption and fall through to the empty string below.
        case MenuEntry::Tag:
        case MenuEntry::Separator:
            break;
    }
    return {};
}

MenuProject MenuProject::of(Project const& project)
{
    MenuProject facts;
    facts.kind = project.type;
    facts.readOnly = project.readOnly;
    facts.permissions = project.permissions;
    // One flag per tag type, in the tag system's order: the position here is the number `layout`
    // puts into a tag item and `state` looks up again.
    for (TagType const& tag : project.tagSystem().tagTypes())
        facts.lockedTags.push_back(tag.locked);
    facts.hasLicenses = project.datasetLicenses.hasLicenses();
    facts.hasActiveLabelMapLayer = project.pixelwise() != nullptr;
    facts.hasActiveAnnotationLayer = project.geometricAnnotations() != nullptr;
    // An empty text means that related data may be edited; otherwise it is the reason shown to the
    // user.
    facts.relatedDataRefusal = unkeptEditReason(project, UnkeptEdit::RelatedData);
    return facts;
}

MenuDataset MenuDataset::of(DataDescriptor const& dataset)
{
    Project const& project = dataset.project;
    MenuDataset facts;
    facts.id = dataset.id;
    facts.readOnly = dataset.readOnly;
    DataSet const* const loaded = project.currentDataSet.get();
    // Compares addresses, not ids: the lock is known only for the project's currently loaded
    // dataset, so every other dataset counts as not locked.
    facts.locked = loaded && &loaded->descriptor == &dataset && loaded->lockToken().has_value();
    facts.ownedByProject = dataset.dataSource.isOwnedByProject(project);
    facts.tagValuesDefault = dataset.areTagValuesDefault();
    facts.slices = dataset.imageMetadata.slices;
    // The active layer is an optional index into the project's layers, and this dataset may hold
    // fewer records than that; the bounds check keeps the flag at its default then.
    if (project.activePixelwise && *project.activePixelwise < dataset.pixelwiseRecords.size())
        facts.labelMapHasData = dataset.pixelwiseRecords[*project.activePixelwise]->hasData();
    if (project.activeGeometricAnnotations && *project.activeGeometricAnnotations < dataset.geometricRecords.size())
        facts.annotationsHaveData = dataset.geometricRecords[*project.activeGeometricAnnotations]->hasData();
    for (DataDescriptor::RelatedData const& entry : dataset.relatedData)
        facts.related.push_back(entry.id);
    return facts;
}

// The order of the calls is the order of the menu. A local, read-only project without tags,
// licences or the right to edit its configuration gets Annotate, the three exports, a separator,
// Create Data List and a closing separator.
std::vector<MenuItem> ContextMenuRules::layout() const
{
    bool const writable = !m_project.readOnly;
    bool const remote = m_project.kind == Project::Remote;
    bool const tags = !m_project.lockedTags.empty();
    std::vector<MenuItem> items;
    auto const add = [&items](bool built, MenuEntry entry) {
        if (built)
            items.push_back({entry});
    };
    add(true, MenuEntry::Annotate);
    add(remote, MenuEntry::ReleaseLock);
    add(remote, MenuEntry::CopyShareLink);
    add(writable, MenuEntry::OpenInViewer);
    add(writable, MenuEntry::Separator);
    // The menu's tag values are edits of the datasets' records; annotating alone does not offer them.
    if (tags && writable && m_project.permissions.canEditData)
        for (std::size_t tag = 0; tag < m_project.lockedTags.size(); ++tag)
            items.push_back({MenuEntry::Tag, int(tag)});
    // Needs tag types but no write access, so it remains in a read-only project where the tag
    // values above are left out.
    add(tags, MenuEntry::SameTags);
    add(tags, MenuEntry::Separator);
    // The licence and the datasets' read-only flag stay on offer in a read-only project; the flag goes with the right
    // to change the project's configuration.
    add(m_project.hasLicenses, MenuEntry::SetLicense);
    add(m_project.hasLicenses, MenuEntry::Separator);
    add(m_project.permissions.canEditConfig, MenuEntry::ReadOnly);
    add(m_project.permissions.canEditConfig, MenuEntry::Separator);
    add(true, MenuEntry::ExportData);
    add(true, MenuEntry::ExportSegmentation);
    add(true, MenuEntry::ExportGeometricAnnotations);
    add(writable, MenuEntry::MakeDataLocal);
    add(writable, MenuEntry::Separator);
    // Built without asking for the delete permission: `state` greys the entry out and gives the
    // reason instead.
    add(writable, MenuEntry::Delete);
    add(true, MenuEntry::Separator);
    add(true, MenuEntry::CreateDataList);
    add(writable, MenuEntry::AddToRelatedData);
    add(writable, MenuEntry::RemoveFromRelatedData);
    add(true, MenuEntry::Separator);
    return items;
}

MenuEntryState ContextMenuRules::state(MenuItem const& item, std::vector<MenuDataset> const& selection, std::optional<MenuDataset> const& loaded) const
{
    // `front()` is undefined on an empty vector, so the cases below read it only after `one` has
    // held.
    bool const one = selection.size() == 1;
    auto const any = [&selection](auto predicate) { return std::any_of(selection.begin(), selection.end(), predicate); };
    // On an empty selection `all` is true and `any` is false, which is why some cases test for
    // emptiness themselves.
    auto const all = [&selection](auto predicate) { return std::all_of(selection.begin(), selection.end(), predicate); };

    switch (item.entry)
    {
        case MenuEntry::Annotate:
        case MenuEntry::CopyShareLink:
        case MenuEntry::OpenInViewer:
        case MenuEntry::ExportData:
            return shownWhen(one);
        case MenuEntry::ReleaseLock:
            return shownWhen(one && selection.front().locked);
        case MenuEntry::Tag:
        {
            // A single read-only dataset in the selection hides the tag values for all of it.
            MenuEntryState state = shownWhen(!any([](MenuDataset const& d) { return d.readOnly; }));
            // The range is tested before the lookup. With locked flags {false, true}, tag 0 is
            // enabled, tag 1 is greyed out, and -1 or 2 is disabled without touching the vector.
            state.enabled = item.tag >= 0 && std::size_t(item.tag) < m_project.lockedTags.size() && !m_project.lockedTags[std::size_t(item.tag)];
            return state;
        }
        case MenuEntry::SameTags:
            return shownWhen(one && !selection.front().tagValuesDefault);
        case MenuEntry::ExportSegmentation:
            return shownWhen(one && m_project.hasActiveLabelMapLayer && selection.front().labelMapHasData);
        case MenuEntry::ExportGeometricAnnotations:
            return shownWhen(one && m_project.hasActiveAnnotationLayer && selection.front().annotationsHaveData);
        case MenuEntry::MakeDataLocal:
            // One dataset the project does not own is enough, so a mixed selection still shows the
            // entry.
            return shownWhen(any([](MenuDataset const& d) { return !d.ownedByProject; }));
        case MenuEntry::Delete:
        {
            MenuEntryState state;
            // The permission is tested first, so its message wins when the datasets are read-only
            // as well. Only a selection that is read-only throughout disables the entry: two
            // read-only datasets out of three leave it enabled.
            if (!Network::mayEdit(m_project.permissions, Network::Edit::Delete))
                state.toolTip = "You don't have the permission to delete datasets from this project.";
            else if (!selection.empty() && all([](MenuDataset const& d) { return d.readOnly; }))
                state.toolTip = "Read-only datasets cannot be deleted.";
            state.enabled = state.toolTip.isEmpty();
            return state;
        }
        case MenuEntry::AddToRelatedData:
        case MenuEntry::RemoveFromRelatedData:
        {
            // Relations are edited on the loaded dataset, which cannot be related to itself. Past
            // this line `loaded` holds a value and the selection is not empty, as the code below
            // requires.
            if (!loaded || selection.empty() || any([&loaded](MenuDataset const& d) { return d.id == loaded->id; }))
                return shownWhen(false);
            auto const related = [&loaded](MenuDataset const& d) { return contains(loaded->related, d.id); };
            // Removing needs every selected dataset to be related already, adding needs none to
            // be. If the loaded dataset is related to A alone, selecting A and B shows neither
            // entry.
            if (item.entry == MenuEntry::RemoveFromRelatedData)
                return shownWhen(all(related));
            MenuEntryState state = shownWhen(all([&](MenuDataset const& d) { return sameDimensionality(d, *loaded) && !related(d); }));
            // A refusal greys the entry out but leaves it visible, so that its tooltip can tell
            // why.
            state.enabled = m_project.relatedDataRefusal.isEmpty();
            state.toolTip = m_project.relatedDataRefusal;
            return state;
        }
        // Nothing about these depends on the selection; they keep the default state.
        case MenuEntry::SetLicense:
        case MenuEntry::ReadOnly:
        case MenuEntry::CreateDataList:
        case MenuEntry::Separator:
            break;
    }
    return {};
}

}    // namespace Ombrelix::Database

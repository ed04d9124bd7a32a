/*
 * Checks which entries the dataset context menu offers, in what order and in what state, for
 * different projects, rights and selections. ContextMenuRules gets the facts of a project, lays
 * out the menu from them, and then judges each item against the selected datasets and the loaded
 * one. The first two tests fill the fact structs by hand through small builders, so each case
 * changes only the facts it is about. The last two read the facts from model objects with
 * MenuProject::of and MenuDataset::of.
 */
#include "database/ContextMenuRules.h"

#include "model/DataDescriptor.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Ombrelix::Testing {
namespace {

using Database::ContextMenuRules;
using Database::MenuDataset;
using Database::MenuEntry;
using Database::MenuProject;

// Default rights of project(), so a case names permissions only where it departs from full rights.
Network::ProjectPermissions allRights()
{
    return Network::ProjectPermissions::allRights();
}

// Takes a pointer to a bool member, so a case names the one right it grants:
// only(&Network::ProjectPermissions::canEditData) starts from noRights() and switches on
// canEditData alone.
Network::ProjectPermissions only(bool Network::ProjectPermissions::*right)
{
    Network::ProjectPermissions rights = Network::ProjectPermissions::noRights();
    rights.*right = true;
    return rights;
}

/// A project with two tags (the second locked), licences and an active layer of each kind.
MenuProject project(Project::Type kind, bool readOnly, Network::ProjectPermissions rights = allRights())
{
    MenuProject facts;
    facts.kind = kind;
    facts.readOnly = readOnly;
    facts.permissions = rights;
    // The index is the tag number and the size sets how many tag entries appear: these two values
    // come out as "Tag0, Tag1!" in the expected menus.
    facts.lockedTags = {false, true};
    facts.hasLicenses = true;
    // Both layers are active, so an export entry that is absent from an expected menu is absent
    // because of the selection or the data of the dataset, not because of the project.
    facts.hasActiveLabelMapLayer = true;
    facts.hasActiveAnnotationLayer = true;
    return facts;
}

// Builds a writable dataset with one slice and data in both layers. Facts not set here, such as
// locked, ownedByProject and related, keep the defaults of MenuDataset, and the tests change them
// on the returned value.
MenuDataset dataset(char const* id, bool readOnly = false, int slices = 1)
{
    MenuDataset facts;
    facts.id = id;
    facts.readOnly = readOnly;
    facts.slices = slices;
    facts.labelMapHasData = true;
    facts.annotationsHaveData = true;
    // Non-default tag values are what brings up "Show Datasets with the same Tags" for a single
    // selected dataset; the case that sets this to true loses the entry.
    facts.tagValuesDefault = false;
    return facts;
}

/// The built menu as text: entries by their text ("Tag0" for the first tag), "|" for separators; a hidden entry is
/// left out, a disabled one carries "!" and its tool tip in braces.
std::string describe(ContextMenuRules const& rules, std::vector<MenuDataset> const& selection, std::optional<MenuDataset> const& loaded = {})
{
    std::string text;
    // layout() takes no selection, so it depends on the project alone; the selection and the
    // loaded dataset come in only through state().
    for (Database::MenuItem const& item : rules.layout())
    {
        Database::MenuEntryState const state = rules.state(item, selection, loaded);
        // Only the item itself is skipped. The separators around a hidden group stay, which is why
        // some expected menus contain "|, |".
        if (!state.visible)
            continue;
        std::string name = item.entry == MenuEntry::Separator ? "|"
                           : item.entry == MenuEntry::Tag     ? "Tag" + std::to_string(item.tag)
                                                              : Database::menuEntryText(item.entry).toStdString();
        if (!state.enabled)
            name += "!";
        // The tool tip is written for enabled entries as well, so an unexpected one makes the
        // comparison fail.
        if (!state.toolTip.isEmpty())
            name += "{" + state.toolTip.toStdString() + "}";
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// Compares the whole menu text for each case, so a wrong order, a stray separator or a changed
// tool tip fails just like a missing entry.
TEST(ContextMenuRulesTest, EntriesByProjectAndSelection)
{
    // Takes one right away from the full set, so the tag entries and Read-Only stay in the menu
    // and only Delete is disabled.
    Network::ProjectPermissions noDelete = allRights();
    noDelete.canDeleteData = false;
    Network::ProjectPermissions viewer = Network::ProjectPermissions::noRights();
    MenuDataset locked = dataset("L");
    // The lock is what adds "Release Lock" after Annotate; the other remote cases have no such
    // entry.
    locked.locked = true;
    MenuDataset external = dataset("E");
    // One external dataset next to an owned one is enough for "Make Data Local" in a writable
    // project; in the read-only project the same dataset does not bring the entry up.
    external.ownedByProject = false;
    MenuDataset untagged = dataset("U");
    untagged.tagValuesDefault = true;
    // Hides "Export Segmentation", while "Export Geom. Annotations" stays because
    // annotationsHaveData is still true.
    untagged.labelMapHasData = false;

    // The text in what is printed on failure and is the only way to tell which row of the table
    // broke.
    struct Case
    {
        char const* what;
        MenuProject project;
        std::vector<MenuDataset> selection;
        std::string menu;
    };
    // Common end of each expected menu. It starts with its own separator, so a read-only project,
    // which has no Delete, goes straight from the exports to this text without a doubled "|".
    std::string const tail = "|, Create Data List, |";
    for (Case const& c : std::vector<Case>{
             {"local, nothing selected", project(Project::Local, false), {},
              "|, Tag0, Tag1!, |, Set License, |, Read-Only, |, |, Delete, " + tail},
             {"local, one dataset", project(Project::Local, false), {dataset("A")},
              "Annotate, Open in Dodazeza Redid, |, Tag0, Tag1!, Show Datasets with the same Tags, |, Set License, |, Read-Only, |, "
              "Export Data..., Export Segmentation, Export Geom. Annotations, |, Delete, " + tail},
             {"one dataset with default tags and an empty label map", project(Project::Local, false), {untagged},
              "Annotate, Open in Dodazeza Redid, |, Tag0, Tag1!, |, Set License, |, Read-Only, |, Export Data..., Export Geom. Annotations, |, "
              "Delete, " + tail},
             {"several, one of them external", project(Project::Local, false), {dataset("A"), external},
              "|, Tag0, Tag1!, |, Set License, |, Read-Only, |, Make Data Local, |, Delete, " + tail},
             {"mixed read-only selection: no tags, Delete enabled", project(Project::Local, false), {dataset("A"), dataset("R", true)},
              "|, |, Set License, |, Read-Only, |, |, Delete, " + tail},
             {"only read-only datasets", project(Project::Local, false), {dataset("R", true)},
              "Annotate, Open in Dodazeza Redid, |, Show Datasets with the same Tags, |, Set License, |, Read-Only, |, Export Data..., "
              "Export Segmentation, Export Geom. Annotations, |, Delete!{Read-only datasets cannot be deleted.}, " + tail},
             // A read-only project keeps the licence and, with the configuration right, the read-only flag.
             {"read-only project", project(Project::Local, true), {external},
              "Annotate, Show Datasets with the same Tags, |, Set License, |, Read-Only, |, Export Data..., Export Segmentation, "
              "Export Geom. Annotations, " + tail},
             {"read-only project, editor without the configuration right", project(Project::Remote, true, only(&Network::ProjectPermissions::canEditData)),
              {dataset("A")},
              "Annotate, Copy share link, Show Datasets with the same Tags, |, Set License, |, Export Data..., Export Segmentation, "
              "Export Geom. Annotations, " + tail},
             {"remote, locked dataset, no delete right", project(Project::Remote, false, noDelete), {locked},
              "Annotate, Release Lock, Copy share link, Open in Dodazeza Redid, |, Tag0, Tag1!, Show Datasets with the same Tags, |, "
              "Set License, |, Read-Only, |, Export Data..., Export Segmentation, Export Geom. Annotations, |, "
              "Delete!{You don't have the permission to delete datasets from this project.}, " + tail},
             // Tag values need the right to edit the datasets, the read-only flag the right to change the configuration.
             {"remote annotator", project(Project::Remote, false, only(&Network::ProjectPermissions::canAnnotate)), {dataset("A")},
              "Annotate, Copy share link, Open in Dodazeza Redid, |, Show Datasets with the same Tags, |, Set License, |, "
              "Export Data..., Export Segmentation, Export Geom. Annotations, |, "
              "Delete!{You don't have the permission to delete datasets from this project.}, " + tail},
             {"remote data editor", project(Project::Remote, false, only(&Network::ProjectPermissions::canEditData)), {dataset("A")},
              "Annotate, Copy share link, Open in Dodazeza Redid, |, Tag0, Tag1!, Show Datasets with the same Tags, |, Set License, |, "
              "Export Data..., Export Segmentation, Export Geom. Annotations, |, "
              "Delete!{You don't have the permission to delete datasets from this project.}, " + tail},
             {"remote configurator alone", project(Project::Remote, false, only(&Network::ProjectPermissions::canEditConfig)), {dataset("A")},
              "Annotate, Copy share link, Open in Dodazeza Redid, |, Show Datasets with the same Tags, |, Set License, |, Read-Only, |, "
              "Export Data..., Export Segmentation, Export Geom. Annotations, |, "
              "Delete!{You don't have the permission to delete datasets from this project.}, " + tail},
             {"remote viewer without rights", project(Project::Remote, false, viewer), {dataset("A")},
              "Annotate, Copy share link, Open in Dodazeza Redid, |, Show Datasets with the same Tags, |, Set License, |, Export Data..., "
              "Export Segmentation, Export Geom. Annotations, |, Delete!{You don't have the permission to delete datasets from this project.}, " + tail},
         })
        EXPECT_EQ(describe(ContextMenuRules(c.project), c.selection), c.menu) << c.what;
}

// Adding needs a selection made up wholly of new datasets that fit the loaded one, removing needs
// one made up wholly of related datasets; otherwise neither entry shows.
TEST(ContextMenuRulesTest, RelatedDataEntriesFollowTheLoadedDataset)
{
    ContextMenuRules const rules(project(Project::Local, false));
    MenuDataset loaded = dataset("Loaded");
    // Links are held as dataset ids, so a selected dataset counts as related when its id is in
    // this list.
    loaded.related = {"Related"};
    // Joins the names of the visible entries, so expecting "add" also proves that the remove entry
    // is hidden, and an empty string that both are.
    auto const related = [&](std::vector<MenuDataset> const& selection, std::optional<MenuDataset> const& current) {
        std::string shown;
        for (MenuEntry entry : {MenuEntry::AddToRelatedData, MenuEntry::RemoveFromRelatedData})
            if (rules.state({entry}, selection, current).visible)
                shown += entry == MenuEntry::AddToRelatedData ? "add" : "remove";
        return shown;
    };
    // Both datasets have one slice and "Flat" is not in the related list, so it can be added.
    EXPECT_EQ(related({dataset("Flat")}, loaded), "add");
    EXPECT_EQ(related({dataset("Volume", false, 40)}, loaded), "") << "a 3D dataset is not offered to a loaded 2D one";
    EXPECT_EQ(related({dataset("Related")}, loaded), "remove");
    EXPECT_EQ(related({dataset("Related"), dataset("Flat")}, loaded), "") << "neither all related nor all new";
    EXPECT_EQ(related({dataset("Flat"), dataset("Loaded")}, loaded), "") << "the loaded dataset itself is selected";
    EXPECT_EQ(related({dataset("Flat")}, std::nullopt), "") << "nothing loaded";
    // An empty selection needs its own rule, since "all are new" and "all are related" both hold
    // for an empty list.
    EXPECT_EQ(related({}, loaded), "");

    std::vector<Database::MenuItem> const readOnlyLayout = ContextMenuRules(project(Project::Local, true)).layout();
    // Counts in the layout instead of asking state(): a read-only project leaves the item out
    // altogether, whatever is selected or loaded.
    EXPECT_EQ(std::count(readOnlyLayout.begin(), readOnlyLayout.end(), Database::MenuItem{MenuEntry::AddToRelatedData}), 0);
}

TEST(ContextMenuRulesTest, FactsAreReadFromTheProject)
{
    auto writable = Project::dummyProject(Project::Pixelwise, TestSupport::organAndVesselLayers(), {});
    DataDescriptor& flat = TestSupport::addDescriptor(*writable, "flat", TestSupport::imageMetadata(1, 1));
    flat.readOnly = true;
    flat.relatedData.push_back({});
    // Only the id is filled in, because the id is all that the menu facts take over from a link.
    flat.relatedData.back().id = "Other";
    MenuDataset const facts = MenuDataset::of(flat);
    EXPECT_TRUE(facts.readOnly);
    EXPECT_FALSE(facts.locked);
    EXPECT_FALSE(facts.ownedByProject) << "an image imported by path stays outside the project";
    EXPECT_EQ(facts.slices, 1);
    EXPECT_EQ(facts.related, std::vector<QString>{"Other"});

    MenuProject const project = MenuProject::of(*writable);
    // The two layer flags have different expected values here, so mixing them up would fail the
    // test.
    EXPECT_TRUE(project.hasActiveLabelMapLayer);
    EXPECT_FALSE(project.hasActiveAnnotationLayer);
    EXPECT_FALSE(project.hasLicenses);
    EXPECT_TRUE(project.lockedTags.empty());
    EXPECT_TRUE(project.relatedDataRefusal.isEmpty()) << "a local project keeps links between datasets";
}

// A labels server keeps no links between datasets: in a remote project the entry is there but says why it is off,
// and the descriptor refuses a link made past the menu.
TEST(ContextMenuRulesTest, ARemoteProjectOffersNoLinksBetweenDatasetsAndSaysWhy)
{
    Project remote(false, Project::Remote, nullptr);
    DataDescriptor& loaded = TestSupport::addDescriptor(remote, "loaded", TestSupport::imageMetadata(1, 1));
    DataDescriptor& other = TestSupport::addDescriptor(remote, "other", TestSupport::imageMetadata(1, 1));
    ContextMenuRules const rules(MenuProject::of(remote));
    // The other dataset is selected and not yet linked to the loaded one, which in a local project
    // would offer the add entry as enabled.
    Database::MenuEntryState const add = rules.state({MenuEntry::AddToRelatedData}, {MenuDataset::of(other)}, MenuDataset::of(loaded));
    EXPECT_TRUE(add.visible);
    EXPECT_FALSE(add.enabled);
    EXPECT_EQ(add.toolTip, "The labels server does not keep links between datasets: in a remote project the link would be lost on reopening and "
                           "never reach the other users.");

    DataDescriptor::RelatedData link;
    link.id = other.id;
    EXPECT_FALSE(loaded.addRelatedData(link));
    EXPECT_TRUE(loaded.relatedData.empty());
    // Both ends are checked, so a refused link must not leave a trace on the other dataset either.
    EXPECT_TRUE(other.relatedData.empty());
}

}    // namespace
}    // namespace Ombrelix::Testing

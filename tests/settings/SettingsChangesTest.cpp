/*
 * Checks the functions that compare a project with an edited SettingsDialogResult and put the
 * differences into words. The pattern is to take a result that equals the project from resultOf,
 * apply one edit, and compare the whole list of lines that comes back. listNotableChanges yields
 * the lines a user must confirm, listHeldTagChoices those that block a change, and isSame tells
 * whether anything differs at all. confirmationText then turns such lines into the HTML of the
 * question. Names with & and < run through the cases to show that they are escaped.
 */
#include "SettingsFixtures.h"

#include "settings/ProjectSettingsDialog.h"
#include "settings/SettingsDialogResult.h"

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// A segmentation and landmark project with two tags, three licences, two disabled tools and six datasets: five 3D
/// single-channel images and one 2D image.
std::unique_ptr<Project> richProject()
{
    // The five {4, 1} entries are the 3D images and {1, 1} is the 2D one. The cases that uncheck a
    // data type expect exactly these counts, 5 and 1.
    auto project = sampleProject(Flags<Project::ProjectType>({Project::Pixelwise, Project::GeometricAnnotations, Project::Classification}),
                                 {{4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {1, 1}});
    // Erase stands before Brush on purpose for the cases below: a result with "Brush;Erase"
    // disables the same tools in another order.
    project->settings.disabledActions = "Erase;Brush";
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver", "Kidney <left>"}));
    project->geometricAnnotationLayers.push_back(geometricLayer("Findings", "FindingsLay1", {"Centre", "Box"}));
    // Tags are addressed by position in the cases: Reviewed is 0, and Quality & grade is 1 with
    // Good as its value 0 and Poor as its value 1.
    EXPECT_TRUE(project->tagSystem().appendNewBoolTag("Reviewed", Qt::green));
    EXPECT_TRUE(project->tagSystem().appendNewEnumTag("Quality & grade", Qt::blue, {"Good", "Poor"}));
    for (char const* name : {"CC BY", "CC0", "Internal"})
    {
        DatasetLicenseComponent::DatasetInfo info;
        info.name = name;
        project->datasetLicenses.addNewLicense(info);
    }
    return project;
}

// Additions and renames lose no data, so they give no line although isSame turns false. An empty
// list therefore does not mean that nothing changed.
TEST(SettingsChanges, EachEditListsItsConsequencesInOrder)
{
    struct Case
    {
        char const* edit;
        std::function<void(SettingsDialogResult&)> change;
        std::vector<QString> lines;
        bool same;
    };
    // For the swapped tools, the project disables Erase and Brush, the result Brush, Pointer and
    // Threshold: Brush is in both, Erase is newly enabled, the other two newly disabled. A mere
    // reordering gives the heading without lists. The data types are bits: 0xB lacks the bit of
    // value 4, 0xE that of 1 and 0xD that of 2. The last gives no line, because no dataset of the
    // project has that type.
    std::vector<Case> const cases{
        {"nothing", [](SettingsDialogResult&) {}, {}, true},
        {"new name", [](SettingsDialogResult& r) { r.settings.name = "Kidney"; }, {}, false},
        {"added tag", [](SettingsDialogResult& r) { r.tagTypes.push_back(TagType()); }, {}, false},
        {"moved folder", [](SettingsDialogResult& r) { r.settings.path = "/data/<new>"; },
         {"Project files will be moved from <b>/data/projects/Liver</b> to <b>/data/&lt;new&gt;</b>"}, false},
        {"tags dropped", [](SettingsDialogResult& r) { r.tagTypes.clear(); },
         {"The tag <b>Reviewed</b> will be removed", "The tag <b>Quality &amp; grade</b> will be removed"}, false},
        {"enum value dropped", [](SettingsDialogResult& r) { r.tagTypes[1].enumValues.pop_back(); },
         {"The value <b>Poor</b> of tag <b>Quality &amp; grade</b> will be removed; no dataset holds it"}, false},
        {"one licence dropped", [](SettingsDialogResult& r) { r.datasetLicenses.pop_back(); }, {"1 existing dataset license will be removed"}, false},
        {"two licences dropped", [](SettingsDialogResult& r) { r.datasetLicenses.resize(1); }, {"2 existing dataset licenses will be removed"}, false},
        {"tools swapped", [](SettingsDialogResult& r) { r.settings.disabledActions = "Brush;Pointer;Threshold"; },
         {"Set of available actions changed:", "Newly enabled:", "Erase;", "Newly disabled:", "Pointer;Threshold;"}, false},
        {"tools reordered", [](SettingsDialogResult& r) { r.settings.disabledActions = "Brush;Erase"; }, {"Set of available actions changed:"}, false},
        {"label dropped", [](SettingsDialogResult& r) {
             // The layer holds Background, Liver and Kidney, so the last type is Kidney. Types and
             // mapping must change together. In a mapping the position is the label's place in the
             // new list and the value its index in the old one: {0, 1} no longer mentions old
             // index 2, hence the line about Kidney.
             r.pixelwiseLayers[0]->types().pop_back();
             r.pixelwiseLabelMappings[0] = {0, 1};
         },
         {"The pixelwise label <b>Kidney &lt;left&gt;</b> will be removed"}, false},
        {"layer dropped", [](SettingsDialogResult& r) {
             // Layers and mappings run in parallel by index, so both lists are emptied.
             r.pixelwiseLayers.clear();
             r.pixelwiseLabelMappings.clear();
         },
         {"The pixelwise data will be removed"}, false},
        {"annotation type dropped", [](SettingsDialogResult& r) {
             // Centre was index 0 and Box index 1. With Centre erased, Box is the new first entry
             // and still points to its old index: {1}. Old index 0 is missing and is reported as
             // removed.
             r.geometricAnnotationLayers[0]->types().erase(r.geometricAnnotationLayers[0]->types().begin());
             r.geometricAnnotationLabelMappings[0] = {1};
         },
         {"The geometricAnnotation label <b>Centre</b> will be removed"}, false},
        {"3D single channel unchecked", [](SettingsDialogResult& r) { r.settings.dataType = 0xB; },
         {"The data type <b>Grayscale 3D Images</b> has been unchecked. <b>5</b> datasets of this type will be removed from the project."}, false},
        {"2D single channel unchecked", [](SettingsDialogResult& r) { r.settings.dataType = 0xE; },
         {"The data type <b>Grayscale 2D Images</b> has been unchecked. <b>1</b> dataset of this type will be removed from the project."}, false},
        {"2D multi-channel unchecked", [](SettingsDialogResult& r) { r.settings.dataType = 0xD; }, {}, false},
    };
    auto const project = richProject();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.edit);
        // Each case starts from a fresh result, so edits do not add up. The project must stay as
        // it was, since the lines name labels that the result has already lost.
        SettingsDialogResult result = resultOf(*project);
        c.change(result);
        // Comparing whole lists makes an extra line, a missing one or another order fail.
        EXPECT_EQ(listNotableChanges(*project, result), c.lines);
        EXPECT_EQ(isSame(*project, result), c.same);
    }
}

// A removed choice of an enum tag is never replaced by another in the datasets that hold it: such a change is
// refused, naming how many hold each; a dataset never given a value holds the first choice. Locally a choice is
// followed by its identifier (a renamed one stays); the server keeps values by name, so there a rename drops it.
TEST(SettingsChanges, DroppedTagValuesThatDatasetsHoldAreCountedAndBlockTheChange)
{
    // Changes only the name and leaves the rest of the entry alone, which is what lets a local
    // project recognise the choice again.
    auto const renamePoor = [](SettingsDialogResult& r) { r.tagTypes[1].enumValues[1].name = "Bad"; };
    auto const dropPoor = [](SettingsDialogResult& r) { r.tagTypes[1].enumValues.pop_back(); };
    auto const dropGood = [](SettingsDialogResult& r) { r.tagTypes[1].enumValues.erase(r.tagTypes[1].enumValues.begin()); };
    struct Case
    {
        char const* edit;
        Project::Type kind;
        std::function<void(SettingsDialogResult&)> change;
        std::vector<QString> held;
    };
    for (Case const& c : std::vector<Case>{
             {"a held value dropped", Project::Local, dropPoor, {"The value <b>Poor</b> of tag <b>Quality &amp; grade</b>: <b>1</b> dataset holds it"}},
             {"the first value, which unset datasets hold", Project::Local, dropGood,
              {"The value <b>Good</b> of tag <b>Quality &amp; grade</b>: <b>2</b> datasets hold it"}},
             {"a held value renamed locally", Project::Local, renamePoor, {}},
             {"a held value renamed on the server", Project::Remote, renamePoor,
              {"The value <b>Poor</b> of tag <b>Quality &amp; grade</b>: <b>1</b> dataset holds it"}},
         })
    {
        SCOPED_TRACE(c.edit);
        // Built by hand because the kind varies by case. The tags come before the datasets, and a
        // dataset's value can be set only once its tag exists.
        Project project(false, c.kind, nullptr);
        ASSERT_TRUE(project.tagSystem().appendNewBoolTag("Reviewed", Qt::green));
        ASSERT_TRUE(project.tagSystem().appendNewEnumTag("Quality & grade", Qt::blue, {"Good", "Poor"}));
        for (int i = 0; i < 3; ++i)
            project.descriptors.push_back(std::make_unique<DataDescriptor>(project, metadata(4, 1), QString("D%1").arg(i)));
        // Gives D1 the value 1 (Poor) of tag 1. D0 and D2 stay unset and count as Good, the first
        // choice, so the expected counts are 1 for Poor and 2 for Good.
        ASSERT_TRUE(project.descriptors[1]->tagValues.setEnum(1, 1));
        SettingsDialogResult result = resultOf(project);
        c.change(result);
        EXPECT_EQ(listHeldTagChoices(project, result), c.held);
    }
}

// With one layer the lines speak of "the pixelwise label" or "the pixelwise data"; with two they
// must say which layer is meant.
TEST(SettingsChanges, WithSeveralLayersTheLayerIsNamed)
{
    auto project = sampleProject(Project::Pixelwise);
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
    project->pixelwiseLayers.push_back(pixelwiseLayer("Vessels & ducts", "VesselsLaye1", {"Artery", "Vein"}));

    SettingsDialogResult result = resultOf(*project);
    // Position 1 has no old label behind it, so it counts as a new label. Old indices 0 and 2 are
    // still mentioned, 1 is not, and so Artery is reported although the layer's types were left
    // untouched.
    result.pixelwiseLabelMappings[1] = {0, std::nullopt, 2};
    EXPECT_EQ(listNotableChanges(*project, result), std::vector<QString>{"The label <b>Artery</b> from the pixelwise layer <b>Vessels &amp; ducts</b> will be removed"});

    // Replaces the edited result, which discards the mapping change above.
    result = resultOf(*project);
    result.pixelwiseLayers.erase(result.pixelwiseLayers.begin());
    // Without this, Vessels & ducts would move to index 0 and be paired with the mapping made for
    // Organs.
    result.pixelwiseLabelMappings.erase(result.pixelwiseLabelMappings.begin());
    EXPECT_EQ(listNotableChanges(*project, result), std::vector<QString>{"The pixelwise layer <b>Organs</b> will be removed"});
    EXPECT_FALSE(isSame(*project, result));
}

// Most entries arrive as finished HTML, but a list of tools arrives as plain text with a semicolon
// after each name. Only the latter is split into a nested list and escaped, as R&D tool shows.
TEST(SettingsChanges, ConfirmationTextNestsToolListsAndEndsWithTheQuestion)
{
    std::vector<QString> const changes{"The tag <b>A</b> will be removed", "Newly enabled:", "Erase;R&D tool;"};
    EXPECT_EQ(confirmationText(changes, false),
              "<ul><li>The tag <b>A</b> will be removed</li><li>Newly enabled:</li><li><ul><li>Erase</li><li>R&amp;D tool</li></ul></li></ul>"
              "Do you want to proceed?");
    // The escaped & brings a semicolon into the middle of the line. Splitting at any semicolon
    // would tear the name apart, so the line must stay whole.
    EXPECT_EQ(confirmationText({"The tag <b>A &amp; B</b> will be removed"}, true),
              "<ul><li>The tag <b>A &amp; B</b> will be removed</li></ul><b>The project will be closed and must be reloaded from the server.</b><br>"
              "Do you want to proceed?")
        << "an escaped name is one item, not a nested list";
    // With no changes there is neither a list nor the note about reloading, even though the second
    // argument is true.
    EXPECT_EQ(confirmationText({}, true), "Do you want to proceed?");
}

}    // namespace
}    // namespace Ombrelix

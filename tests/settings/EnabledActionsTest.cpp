#include "PageTestSupport.h"
#include "SettingsFixtures.h"
#include "tests/tools/StandInAction.h"
#include "tests/widgets/gui/DialogAnswers.h"

#include "settings/ProjectWidget.h"
#include "tools/AnnotationActionHelpers.h"
#include "widgets/DatasetLicenseEditor.h"
#include "widgets/GenericWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// A tool that fits projects with any of the kinds it needs (every project when it needs none).
class KindTool : public StandInAction
{
public:
    KindTool(QString text, int needs) : StandInAction(std::move(text)), m_needs(needs) {}
    // The needs are a bit mask and one shared bit is enough. Zero is handled apart, because no bit
    // could ever match it.
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const override { return m_needs == 0 || kinds.testAny(m_needs); }

private:
    int m_needs;
};

class EnabledActionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A function-local static runs its initialiser once per process, so repeating the suite
        // does not register the tools twice.
        static bool const registered = [] {
            int order = 0;
            // The growing order number fixes the place of each tool in the list, which the first
            // test compares by name. Name and needs are copied into the factory because it is
            // called long after the loop has ended.
            for (auto const& [name, needs] : std::vector<std::pair<QString, int>>{
                     {"Pointer", 0}, {"Brush", Project::Pixelwise}, {"Erase", Project::Pixelwise}, {"Landmarks", Project::GeometricAnnotations}, {"Tags", Project::Classification}})
                AnnotationActionHelpers::registerAction([name = name, needs = needs](bool) { return std::make_unique<KindTool>(name, needs); }, order++);
            return true;
        }();
        (void)registered;
    }

    static QListWidget* list(ProjectWidget const& page) { return child<QListWidget>(page, "listConfigureEnabledActions"); }
    // Gives null when no entry has exactly this name, so callers must pass a registered tool.
    static QListWidgetItem* item(ProjectWidget const& page, char const* name) { return list(page)->findItems(name, Qt::MatchExactly).value(0); }
    static bool locked(QListWidgetItem const* entry) { return !entry->flags().testFlag(Qt::ItemIsUserCheckable); }
    // Kinds are told apart by their position among the page's direct children, so a new image
    // placed before them would shift the indices. The index is not checked.
    static CheckableImage* kind(ProjectWidget const& page, int index) { return page.findChildren<CheckableImage*>(QString(), Qt::FindDirectChildrenOnly)[index]; }
};

TEST_F(EnabledActionsTest, NewProjectLocksWhatItsKindsCannotUseAndFollowsKindChanges)
{
    // The page takes its default disabled tools from this variable, so it has to be cleared before
    // the page is built.
    unsetenv("REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS");
    ProjectWidget page(nullptr, false, {}, "", false);
    QStringList names;
    for (int row = 0; row < list(page)->count(); ++row)
        names << list(page)->item(row)->text();
    EXPECT_EQ(names, (QStringList{"Pointer", "Brush", "Erase", "Landmarks", "Tags"}));
    EXPECT_EQ(item(page, "Pointer")->checkState(), Qt::Checked);
    EXPECT_TRUE(locked(item(page, "Pointer")));
    EXPECT_FALSE(locked(item(page, "Brush")));
    EXPECT_TRUE(locked(item(page, "Landmarks")));
    EXPECT_EQ(item(page, "Landmarks")->checkState(), Qt::Unchecked);
    EXPECT_TRUE(child<QWidget>(page, "EnabledActionsGroup")->isHidden()) << "shown at Expert only";

    item(page, "Erase")->setCheckState(Qt::Unchecked);
    kind(page, 1)->checkBox()->click();    // Normal: Geometric Annotations replaces Segmentation
    EXPECT_FALSE(locked(item(page, "Landmarks"))) << "the landmark tool of a new geometric project";
    EXPECT_EQ(item(page, "Landmarks")->checkState(), Qt::Checked);
    EXPECT_TRUE(locked(item(page, "Brush")));
    // Brush is locked and shown off too, but the user never switched it off, so it is not listed.
    EXPECT_EQ(page.currentState().settings.disabledActions, "Erase") << "a locked tool keeps the user's choice";

    child<QComboBox>(page, "NormalAdvancedExpert")->setCurrentText("Expert");
    EXPECT_FALSE(child<QWidget>(page, "EnabledActionsGroup")->isHidden());
    // At Expert the kinds add up: Segmentation joins Geometric Annotations, which is why Landmarks
    // is still free to be disabled below.
    kind(page, 0)->checkBox()->click();
    EXPECT_EQ(item(page, "Erase")->checkState(), Qt::Unchecked) << "unlocked with its remembered state";
    EXPECT_EQ(item(page, "Brush")->checkState(), Qt::Checked);

    child<QPushButton>(page, "DisableAllActions")->click();
    EXPECT_EQ(item(page, "Pointer")->checkState(), Qt::Checked);
    EXPECT_TRUE(locked(item(page, "Tags")));
    // Disable All reaches the three unlocked tools. Pointer is locked on and Tags is locked off,
    // so neither is listed.
    EXPECT_EQ(page.currentState().settings.disabledActions, "Brush;Erase;Landmarks");
    child<QPushButton>(page, "EnableAllActions")->click();
    EXPECT_TRUE(locked(item(page, "Tags"))) << "Enable All does not unlock";
    EXPECT_TRUE(page.currentState().settings.disabledActions.isEmpty());
}

TEST_F(EnabledActionsTest, DefaultDisabledToolsComeFromTheEnvironment)
{
    // The value has an empty entry and an unknown tool. Both are dropped from the state, and the
    // unknown one is logged, so the log recorder must exist before the page.
    setenv("REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS", "Brush;;Lasso", 1);
    LogRecords log;
    ProjectWidget page(nullptr, false, {}, "", false);
    unsetenv("REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS");
    EXPECT_EQ(item(page, "Brush")->checkState(), Qt::Unchecked);
    EXPECT_EQ(item(page, "Erase")->checkState(), Qt::Checked);
    EXPECT_EQ(log.count(Log::Warning, "REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS contains unknown action: 'Lasso'"), 1);
    EXPECT_EQ(page.currentState().settings.disabledActions, "Brush");
}

TEST_F(EnabledActionsTest, ExistingProjectKeepsItsDisabledToolsThroughKindChanges)
{
    auto project = sampleProject(Flags<Project::ProjectType>({Project::Pixelwise, Project::Classification}));
    // Landmarks is disabled although the project has no geometric kind. Its entry is locked, and
    // the state must still return the stored choice unchanged.
    project->settings.disabledActions = "Brush;Erase;Landmarks";
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
    ProjectWidget page(project.get(), false, {}, "", false);
    EXPECT_EQ(child<QComboBox>(page, "NormalAdvancedExpert")->currentText(), "Advanced");
    EXPECT_EQ(item(page, "Brush")->checkState(), Qt::Unchecked);
    EXPECT_EQ(item(page, "Tags")->checkState(), Qt::Checked);
    EXPECT_TRUE(locked(item(page, "Landmarks")));
    EXPECT_TRUE(isSame(*project, page.currentState())) << "the locked tool's stored choice is kept";

    // Removing the kind locks Brush, and adding it again must bring back the unticked state and
    // not a default.
    kind(page, 0)->checkBox()->click();
    EXPECT_TRUE(locked(item(page, "Brush")));
    kind(page, 0)->checkBox()->click();
    EXPECT_EQ(item(page, "Brush")->checkState(), Qt::Unchecked);
    EXPECT_FALSE(locked(item(page, "Brush")));

    auto remote = sampleProject(Project::Pixelwise);
    // With the second argument true the group stays hidden even at Expert, and an unticked tool
    // does not reach the state.
    ProjectWidget remotePage(nullptr, true, {}, "", false);
    child<QComboBox>(remotePage, "NormalAdvancedExpert")->setCurrentText("Expert");
    EXPECT_TRUE(child<QWidget>(remotePage, "EnabledActionsGroup")->isHidden());
    item(remotePage, "Brush")->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(remotePage.currentState().settings.disabledActions.isEmpty());
}

TEST_F(EnabledActionsTest, LicencesDialogKeepsAcceptedEditsOnly)
{
    auto project = sampleProject(Project::Pixelwise);
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
    DatasetLicenseComponent::DatasetInfo terms;
    terms.name = "CC0";
    project->datasetLicenses.addNewLicense(terms);
    ProjectWidget page(project.get(), false, {}, "", false);
    auto* button = child<QPushButton>(page, "DataLicensesDefiner");
    EXPECT_EQ(button->text(), "1 license defined");
    EXPECT_EQ(child<QComboBox>(page, "NormalAdvancedExpert")->currentText(), "Advanced");

    DialogAnswers answers;
    // Prepares the reply and changes nothing yet: the two licences are added when the button opens
    // the dialog, inside its editor, before the outcome is returned.
    auto addTwoAnd = [&](int outcome) {
        answers.answer(DialogAnswers::Kind::Dialog, [outcome](QtHelpers::DialogRequest const& request) {
            auto* editor = request.widget->findChild<DatasetLicenseEditor*>();
            for (char const* name : {"CC BY", "Internal"})
            {
                DatasetLicenseSystem::DatasetLicense license;
                license.info.name = name;
                editor->addLicense(license);
            }
            QtHelpers::DialogAnswer reply;
            reply.code = outcome;
            return reply;
        });
    };
    addTwoAnd(QDialog::Rejected);
    button->click();
    // Rejecting drops both additions. Accepting the same edits afterwards gives 1 + 2 = 3, so
    // nothing of the rejected round is left over.
    EXPECT_EQ(button->text(), "1 license defined");
    EXPECT_EQ(page.currentState().datasetLicenses.size(), 1u);

    addTwoAnd(QDialog::Accepted);
    button->click();
    EXPECT_EQ(button->text(), "3 licenses defined");
    EXPECT_EQ(page.currentState().datasetLicenses.size(), 3u);
    // Qt deletes children with their parent, so the editor has to belong to the page again once
    // the dialog is gone.
    EXPECT_EQ(page.findChild<DatasetLicenseEditor*>()->parent(), &page) << "the editor outlives the dialog";
}

}    // namespace
}    // namespace Ombrelix

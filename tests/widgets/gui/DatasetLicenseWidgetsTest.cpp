#include "model/DatasetLicenseSystem.h"
#include "sdk/core/Properties.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/DatasetLicenseEditor.h"
#include "widgets/DatasetLicenseFilter.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;
using TestSupport::DialogAnswers;
using License = DatasetLicenseSystem::DatasetLicense;

namespace {

License license(QString const& id, std::string const& name)
{
    DatasetLicenseComponent::DatasetInfo terms;
    terms.name = name;
    terms.authors = name + " authors";
    return License(id, terms);
}

std::vector<License> twoLicenses()
{
    return {license("LicenceAAAAA", "CC BY 4.0"), license("LicenceBBBBB", "Internal")};
}

QStringList menuTexts(QMenu const& menu)
{
    QStringList texts;
    for (QAction const* action : menu.actions())
        texts << (action->isSeparator() ? QString("-") : action->text());
    return texts;
}

std::vector<bool> ticks(DatasetLicenseFilter const& filter)
{
    std::vector<bool> checked;
    for (QAction const* action : filter.entries())
        checked.push_back(action->isChecked());
    return checked;
}

/// Counts `filterChanged`.
struct FilterSignals
{
    explicit FilterSignals(DatasetLicenseFilter& filter)
    {
        QObject::connect(&filter, &DatasetLicenseFilter::filterChanged, [this] { ++count; });
    }
    int count = 0;
};

/// Fills the licence form through the dialog seam: `fill` gets the form, may change its fields and returns the
/// dialog code; the form's "Ok" state at that moment is recorded.
class FormAnswers
{
public:
    explicit FormAnswers(std::function<int(QDialog&)> fill)
    {
        m_answers.answer(DialogAnswers::Kind::Dialog, [this, fill](QtHelpers::DialogRequest const& request) {
            auto& dialog = *static_cast<QDialog*>(request.widget);
            EXPECT_EQ(request.key, "DatasetLicenseForm");
            QtHelpers::DialogAnswer answer;
            answer.code = fill(dialog);
            okEnabled.push_back(okButton(dialog)->isEnabled());
            return answer;
        });
    }

    static QPushButton* okButton(QDialog& dialog)
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == "Ok")
                return button;
        return nullptr;
    }

    std::vector<bool> okEnabled;

private:
    DialogAnswers m_answers;
};

int typeName(QDialog& dialog, QString const& name, int code = QDialog::Accepted)
{
    dialog.findChild<QLineEdit*>("name")->setText(name);
    return code;
}

QToolButton* editButton(DatasetLicenseEditor const& editor, int row)
{
    return static_cast<QToolButton*>(editor.table()->cellWidget(row, 1));
}

QAction* headerAction(DatasetLicenseEditor const& editor, QString const& toolTip)
{
    return TestSupport::actionWithToolTip(&editor, toolTip);
}

}    // namespace

TEST(DatasetLicenseFilter, MenuListsNoneTheLicencesAndClear)
{
    DatasetLicenseSystem catalogue;
    DatasetLicenseFilter filter(catalogue);
    EXPECT_EQ(filter.text(), "License filter");
    EXPECT_TRUE(filter.isEmpty());
    EXPECT_EQ(menuTexts(*filter.menu()), QStringList({"None", "-", "Clear"}));

    FilterSignals changes(filter);
    filter.setSelectedLicenses({"LicenceAAAAA"});
    ASSERT_TRUE(catalogue.defineNewLicenses(twoLicenses()));
    EXPECT_FALSE(filter.isEmpty());
    EXPECT_EQ(menuTexts(*filter.menu()), QStringList({"None", "CC BY 4.0", "Internal", "-", "Clear"}));
    EXPECT_FALSE(filter.hasFilter()) << "replacing the catalogue's licences clears the selection";
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(ticks(filter), std::vector<bool>(3, false));
}

TEST(DatasetLicenseFilter, TicksSelectAndTheSelectionRoundTrips)
{
    DatasetLicenseSystem catalogue;
    catalogue.defineNewLicenses(twoLicenses());
    DatasetLicenseFilter filter(catalogue);
    FilterSignals changes(filter);
    filter.entries()[0]->setChecked(true);
    filter.entries()[1]->setChecked(true);
    EXPECT_EQ(filter.selectedLicenses(), (std::set<QString>{"", "LicenceAAAAA"}));
    EXPECT_EQ(changes.count, 2);

    Properties group;
    filter.configuration(&group);
    ASSERT_EQ(group.params().size(), 2u);
    bool none = false, a = false;
    EXPECT_TRUE(group.param("none", none) && none);
    EXPECT_TRUE(group.param("LicenceAAAAA", a) && a);

    DatasetLicenseFilter restored(catalogue);
    restored.configure(&group);
    EXPECT_EQ(restored.selectedLicenses(), filter.selectedLicenses());
    EXPECT_EQ(ticks(restored), (std::vector<bool>{true, true, false}));

    // A listed licence is selected whatever value it holds.
    Properties stored;
    stored.setParam("none", false);
    stored.setParam("LicenceBBBBB", true);
    restored.configure(&stored);
    EXPECT_EQ(restored.selectedLicenses(), (std::set<QString>{"", "LicenceBBBBB"}));
    EXPECT_EQ(ticks(restored), (std::vector<bool>{true, false, true}));

    filter.menu()->actions().last()->trigger();
    EXPECT_FALSE(filter.hasFilter());
    EXPECT_EQ(ticks(filter), std::vector<bool>(3, false));
    EXPECT_EQ(changes.count, 3);
}

TEST(DatasetLicenseFilter, KeepsIdsTheCatalogueDoesNotHold)
{
    DatasetLicenseSystem catalogue;
    catalogue.defineNewLicenses(twoLicenses());
    DatasetLicenseFilter filter(catalogue);
    DatasetLicenseFilterState state;
    state.selectedLicenses = {"UnknownXXXXX"};
    filter.setState(state);
    EXPECT_TRUE(filter.hasFilter());
    EXPECT_EQ(filter.selectedLicenses(), state.selectedLicenses);
    EXPECT_EQ(ticks(filter), std::vector<bool>(3, false));
    filter.setLicenseIncluded("LicenceBBBBB", true);
    filter.setLicenseIncluded("UnknownXXXXX", false);
    EXPECT_EQ(ticks(filter), (std::vector<bool>{false, false, true}));
}

TEST(DatasetLicenseEditor, AddsEditsAndRefusesDuplicateNames)
{
    DatasetLicenseEditor editor;
    editor.setCurrentState(twoLicenses());
    ASSERT_EQ(editor.table()->rowCount(), 2);
    EXPECT_EQ(editor.table()->item(1, 0)->text(), "Internal");
    EXPECT_FALSE(editor.table()->item(1, 0)->flags() & Qt::ItemIsEditable);

    {
        // A new licence starts empty, attribution required, no commercial use; a taken name cannot be confirmed.
        FormAnswers form([](QDialog& dialog) {
            EXPECT_TRUE(dialog.findChild<QLineEdit*>("authors")->text().isEmpty());
            EXPECT_TRUE(dialog.findChild<QTextEdit*>("license")->toPlainText().isEmpty());
            EXPECT_TRUE(dialog.findChild<QCheckBox*>("attributionRequired")->isChecked());
            EXPECT_FALSE(dialog.findChild<QCheckBox*>("commercialUseAllowed")->isChecked());
            EXPECT_FALSE(FormAnswers::okButton(dialog)->isEnabled());
            return typeName(dialog, "Internal");
        });
        headerAction(editor, "Add new license")->trigger();
        EXPECT_EQ(form.okEnabled, std::vector<bool>{false});
        EXPECT_EQ(editor.currentState().size(), 2u);
    }
    {
        FormAnswers form([](QDialog& dialog) { return typeName(dialog, "Public", QDialog::Rejected); });
        headerAction(editor, "Add new license")->trigger();
        EXPECT_EQ(editor.currentState().size(), 2u) << "cancelled";
    }
    {
        FormAnswers form([](QDialog& dialog) {
            dialog.findChild<QTextEdit*>("license")->setPlainText("<b>plain</b>");
            dialog.findChild<QCheckBox*>("commercialUseAllowed")->setChecked(true);
            return typeName(dialog, "Public");
        });
        headerAction(editor, "Add new license")->trigger();
        ASSERT_EQ(editor.currentState().size(), 3u);
        License const& added = editor.currentState()[2];
        EXPECT_EQ(added.id.size(), 12);
        EXPECT_EQ(added.info.name.value(), "Public");
        EXPECT_EQ(added.info.license.value(), "<b>plain</b>");
        EXPECT_TRUE(added.info.commercialUseAllowed.value());
        EXPECT_EQ(editor.table()->item(2, 0)->text(), "Public");
    }
    {
        // Keeping its own name and changing only the case are both allowed.
        FormAnswers form([](QDialog& dialog) {
            EXPECT_TRUE(FormAnswers::okButton(dialog)->isEnabled());
            return typeName(dialog, "internal");
        });
        editButton(editor, 1)->click();
        EXPECT_EQ(form.okEnabled, std::vector<bool>{true});
        EXPECT_EQ(editor.currentState()[1].info.name.value(), "internal");
        EXPECT_EQ(editor.currentState()[1].id, "LicenceBBBBB");
        EXPECT_EQ(editor.currentState()[1].info.authors.value(), "Internal authors");
        EXPECT_EQ(editor.table()->item(1, 0)->text(), "internal");
    }
    {
        FormAnswers form([](QDialog& dialog) { return typeName(dialog, "Renamed", QDialog::Rejected); });
        editButton(editor, 0)->click();
        EXPECT_EQ(editor.currentState()[0].info.name.value(), "CC BY 4.0") << "cancelled edit";
    }
}

TEST(DatasetLicenseEditor, MovesAndRemovesTheCurrentRow)
{
    DatasetLicenseEditor editor;
    editor.setCurrentState({license("LicenceAAAAA", "A"), license("LicenceBBBBB", "B"), license("LicenceCCCCC", "C")});
    auto const ids = [&] {
        QStringList list;
        for (License const& l : editor.currentState())
            list << l.id;
        return list;
    };
    QAction* up = headerAction(editor, "Move selected license up");
    QAction* down = headerAction(editor, "Move selected license down");
    QAction* remove = headerAction(editor, "Remove selected license");
    remove->trigger();
    EXPECT_EQ(ids().size(), 3) << "no current row";

    editor.table()->setCurrentCell(0, 0);
    up->trigger();
    editor.table()->setCurrentCell(2, 0);
    down->trigger();
    EXPECT_EQ(ids(), QStringList({"LicenceAAAAA", "LicenceBBBBB", "LicenceCCCCC"})) << "ends of the list";

    QToolButton* firstRowEdit = editButton(editor, 0);
    editor.table()->setCurrentCell(0, 0);
    down->trigger();
    EXPECT_EQ(ids(), QStringList({"LicenceBBBBB", "LicenceAAAAA", "LicenceCCCCC"}));
    EXPECT_EQ(editor.table()->currentRow(), 1);
    EXPECT_EQ(editor.table()->item(0, 0)->text(), "B");
    {
        FormAnswers form([](QDialog& dialog) {
            EXPECT_EQ(dialog.findChild<QLineEdit*>("name")->text(), "B");
            return typeName(dialog, "B2");
        });
        firstRowEdit->click();
        EXPECT_EQ(editor.currentState()[0].info.name.value(), "B2") << "the button edits the licence now in its row";
    }
    up->trigger();
    EXPECT_EQ(ids(), QStringList({"LicenceAAAAA", "LicenceBBBBB", "LicenceCCCCC"}));
    editor.table()->setCurrentCell(1, 0);
    remove->trigger();
    EXPECT_EQ(ids(), QStringList({"LicenceAAAAA", "LicenceCCCCC"}));
    EXPECT_EQ(editor.table()->rowCount(), 2);
    EXPECT_EQ(editor.table()->item(1, 0)->text(), "C");
}

TEST(DatasetLicenseEditor, RendersListAndForm)
{
    DatasetLicenseEditor editor;
    editor.setTitle("Dataset Licenses");
    editor.setCurrentState({license("LicenceAAAAA", "CC BY 4.0"), license("LicenceBBBBB", "Internal use only"),
                            license("LicenceCCCCC", "Public Domain")});
    editor.resize(360, 200);
    editor.show();
    TestSupport::saveRendering(editor, "license_editor");

    FormAnswers form([](QDialog& dialog) {
        dialog.findChild<QTextEdit*>("license")->setPlainText("Free to share and adapt with attribution.");
        dialog.findChild<QLineEdit*>("website")->setText("https://example.org/licenses/by/4.0");
        dialog.resize(420, 320);
        dialog.show();
        TestSupport::saveRendering(dialog, "license_form");
        return QDialog::Rejected;
    });
    editButton(editor, 0)->click();
    EXPECT_EQ(form.okEnabled.size(), 1u);
}

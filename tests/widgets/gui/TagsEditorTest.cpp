/*
 * Drives a TagsEditor the way a user would, through its tool button actions, its menu, its table
 * cells and the dialogs it opens, and compares tagTypes() or the model with what should come out.
 * Dialogs and menus are answered by a DialogAnswers object, so each answer has to be set before
 * the action that asks for it; it then serves repeated requests until another replaces it. The
 * helpers build tag types and reach into the choices dialog. The last tests cover getEnumValues on
 * its own, the read-only mode, and row order, colours and locks.
 */
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"
#include "utils/Utils.h"
#include "widgets/TagsEditor.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::actionWithToolTip;
using TestSupport::DialogAnswers;
using Choices = QList<QPair<QString, QString>>;

namespace {

// The four components are fractions, as fromRgbF expects. The index is not checked here; the tests
// go up to entry 255.
QColor tagPaletteEntry(std::size_t entry)
{
    auto const& colour = Utils::colors()[entry];
    return QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]);
}

// Builds a choice tag whose choice identifiers follow their position: {"Good", "Fair", "Poor"}
// gets choice0, choice1 and choice2. The tag's own identifier is left as constructed.
TagType choiceTag(QString name, std::vector<QString> choices)
{
    TagType type;
    type.name = std::move(name);
    type.color = Qt::blue;
    type.kind = TagType::Enum;
    int i = 0;
    for (QString const& choice : choices)
        type.enumValues.push_back({choice, "choice" + QString::number(i++)});
    return type;
}

// Sets name and colour only; the kind stays whatever a new TagType starts with.
TagType boolTag(QString name)
{
    TagType type;
    type.name = std::move(name);
    type.color = Qt::red;
    return type;
}

void addTag(TagsEditor& editor)
{
    actionWithToolTip(&editor, "Add new label")->trigger();
}

/// The text of the choices button of a row.
QString choicesButton(TagsEditor const& editor, int row)
{
    auto const* button = qobject_cast<QPushButton*>(editor.view()->indexWidget(editor.model()->index(row, TagsEditor::KindColumn)));
    return button ? button->text() : QString();
}

/// Answers the choices dialog: `edit` works on its list and frame, `accept` says how it closes.
void answerChoices(DialogAnswers& answers, std::function<void(QDialog&, QListWidget&)> edit, bool accept)
{
    // Both parameters are captured by value because the handler runs later, when the editor asks
    // for the dialog and this function has long returned.
    answers.answer(DialogAnswers::Kind::Choice, [edit, accept](QtHelpers::DialogRequest const& request) {
        auto& dialog = *static_cast<QDialog*>(request.widget);
        // An empty `edit` leaves the dialog as it opened, which is enough for a test that only
        // cancels.
        if (edit)
            edit(dialog, *dialog.findChild<QListWidget*>());
        QtHelpers::DialogAnswer reply;
        reply.code = accept ? QDialog::Accepted : QDialog::Rejected;
        return reply;
    });
}

// Clears first, so a row that cannot be selected leaves the list with no selection at all rather
// than the previous one. The row must exist, as its item is used unchecked.
void selectChoice(QListWidget& list, int row)
{
    list.clearSelection();
    if (list.item(row)->flags().testFlag(Qt::ItemIsSelectable))
        list.item(row)->setSelected(true);
}

}    // namespace

TEST(TagsEditor, AddedTagsAreNumberedAndColouredByTheirRow)
{
    DialogAnswers answers;
    answers.chooseMenuEntry(0);
    TagsEditor editor;
    for (int i = 0; i < 4; ++i)
        addTag(editor);
    std::vector<TagType> tags = editor.tagTypes();
    ASSERT_EQ(tags.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        // Names and palette entries both count from one: row 0 is "Tag 1" with entry 1, row 3 is
        // "Tag 4" with entry 4. Entry 0 is not given to a new row.
        EXPECT_EQ(tags[i].name, QString("Tag %1").arg(i + 1));
        EXPECT_EQ(tags[i].color, tagPaletteEntry(i + 1));
        EXPECT_EQ(tags[i].kind, TagType::Bool);
        EXPECT_TRUE(tags[i].id.isEmpty()) << "identifiers are the settings dialog's business";
    }

    // Removing row 1 takes "Tag 2" away and leaves Tag 1, Tag 3 and Tag 4. The next tag is the
    // fourth row again, so its name repeats one that is already there.
    editor.view()->selectRow(1);
    editor.view()->setCurrentIndex(editor.model()->index(1, 2));
    actionWithToolTip(&editor, "Remove selected label")->trigger();
    answers.chooseMenuEntry(2);
    addTag(editor);
    tags = editor.tagTypes();
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[3].name, "Tag 4") << "named after the row count again";
    EXPECT_EQ(tags[3].kind, TagType::Float);
    EXPECT_EQ(tags[1].name, "Tag 3");

    answers.chooseMenuEntry(-1);
    addTag(editor);
    EXPECT_EQ(editor.model()->rowCount(), 4) << "a dismissed menu adds nothing";
}

TEST(TagsEditor, PaletteEntriesWrapAfterTheLast)
{
    // With 254 rows present, the new ones are rows 254, 255 and 256. They get entry row % 255 + 1,
    // that is 255, 1 and 2, so the wrap skips entry 0 as well.
    std::vector<TagType> many(254, boolTag("Flag"));
    DialogAnswers answers;
    answers.chooseMenuEntry(0);
    TagsEditor editor(many, false);
    addTag(editor);
    addTag(editor);
    addTag(editor);
    std::vector<TagType> const tags = editor.tagTypes();
    EXPECT_EQ(tags[254].color, tagPaletteEntry(255));
    EXPECT_EQ(tags[255].color, tagPaletteEntry(1));
    EXPECT_EQ(tags[256].color, tagPaletteEntry(2));
}

TEST(TagsEditor, ChoiceTagsAndTheirDialog)
{
    DialogAnswers answers;
    answers.chooseMenuEntry(1);
    TagsEditor editor;

    // Menu entry 1 opens the choices dialog before the row is made, so rejecting it must leave the
    // table empty.
    answerChoices(answers, nullptr, false);
    addTag(editor);
    EXPECT_EQ(editor.model()->rowCount(), 0) << "cancelled";

    answerChoices(
        answers, [](QDialog& dialog, QListWidget& list) {
            EXPECT_EQ(dialog.findChild<QLabel*>()->text(), "Enter possible choices for new tag:");
            ASSERT_EQ(list.count(), 1);
            EXPECT_EQ(list.item(0)->text(), "default");
        },
        true);
    addTag(editor);
    ASSERT_EQ(editor.model()->rowCount(), 1);
    EXPECT_EQ(choicesButton(editor, 0), "1 choice");

    // Replaces the previous answer: the button in the row opens the same kind of dialog for a tag
    // that already exists, and the two new values go behind "default".
    answerChoices(
        answers, [](QDialog& dialog, QListWidget&) {
            actionWithToolTip(&dialog, "Add new value")->trigger();
            actionWithToolTip(&dialog, "Add new value")->trigger();
        },
        true);
    auto* button = qobject_cast<QPushButton*>(editor.view()->indexWidget(editor.model()->index(0, TagsEditor::KindColumn)));
    button->click();
    EXPECT_EQ(choicesButton(editor, 0), "3 choices");
    std::vector<TagType> const tags = editor.tagTypes();
    ASSERT_EQ(tags[0].enumValues.size(), 3u);
    EXPECT_EQ(tags[0].enumValues[0].name, "default");
    EXPECT_EQ(tags[0].enumValues[1].name, "value #1");
    EXPECT_EQ(tags[0].enumValues[2].name, "value #2");
    // Values added straight after each other still need different identifiers.
    EXPECT_EQ(tags[0].enumValues[1].id.size(), 12);
    EXPECT_NE(tags[0].enumValues[1].id, tags[0].enumValues[2].id);
}

TEST(TagsEditor, FirstChoiceStaysFirst)
{
    DialogAnswers answers;
    // Starting from Good, Fair, Poor, Bad, the steps on row 0 and moving row 1 up change nothing,
    // since each would displace Good. Moving row 2 up gives Good, Poor, Fair, Bad; moving row 2
    // down gives Good, Poor, Bad, Fair; removing row 1 leaves Good, Bad, Fair.
    answerChoices(
        answers, [](QDialog& dialog, QListWidget& list) {
            EXPECT_FALSE(list.item(0)->flags().testFlag(Qt::ItemIsEditable));
            EXPECT_TRUE(list.item(1)->flags().testFlag(Qt::ItemIsEditable));
            for (char const* operation : {"Remove selected value", "Move selected value down"})
            {
                selectChoice(list, 0);
                actionWithToolTip(&dialog, operation)->trigger();
            }
            selectChoice(list, 1);
            actionWithToolTip(&dialog, "Move selected value up")->trigger();
            selectChoice(list, 2);
            actionWithToolTip(&dialog, "Move selected value up")->trigger();
            selectChoice(list, 2);
            actionWithToolTip(&dialog, "Move selected value down")->trigger();
            selectChoice(list, 1);
            actionWithToolTip(&dialog, "Remove selected value")->trigger();
        },
        true);
    // Each pair is a name and its identifier, and the two must stay together through every move.
    Choices const result = getEnumValues(nullptr, {{"Good", "g"}, {"Fair", "f"}, {"Poor", "p"}, {"Bad", "b"}}, false, "Quality");
    EXPECT_EQ(result, (Choices{{"Good", "g"}, {"Bad", "b"}, {"Fair", "f"}}));
}

TEST(TagsEditor, TagNamesGoIntoTheDialogEscapedAndKeysCloseIt)
{
    DialogAnswers answers;
    QString label;
    answers.answer(DialogAnswers::Kind::Choice, [&](QtHelpers::DialogRequest const& request) {
        auto& dialog = *static_cast<QDialog*>(request.widget);
        label = dialog.findChild<QLabel*>()->text();
        // The key goes straight to the dialog, whose own result is then passed on as the reply.
        // The test therefore sees what Escape does, not a code it chose itself.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
        QtHelpers::DialogAnswer reply;
        reply.code = dialog.result();
        return reply;
    });
    // A rejected dialog yields an empty list, not the choices it was opened with.
    EXPECT_TRUE(getEnumValues(nullptr, {{"Yes", "y"}}, false, "<b>R&D</b>").isEmpty()) << "Escape rejects";
    EXPECT_EQ(label, "Choices for tag <b>&lt;b&gt;R&amp;D&lt;/b&gt;</b>:");
}

TEST(TagsEditor, ReadOnlyShowsButChangesNothing)
{
    std::vector<TagType> const kept{boolTag("Reviewed"), choiceTag("Quality", {"Good", "Fair", "Poor"})};
    DialogAnswers answers;
    // Both start at values the final checks refuse, so the test also fails if the dialog never
    // opens and the handler never runs.
    bool sawCancel = true;
    int frameButtons = -1;
    answerChoices(
        answers, [&](QDialog& dialog, QListWidget& list) {
            sawCancel = false;
            for (QPushButton const* button : dialog.findChildren<QPushButton*>())
                sawCancel = sawCancel || button->text() == "Cancel";
            frameButtons = dialog.findChildren<QToolButton*>().size();
            // Alters the list behind the user interface and then accepts, so the comparison at the
            // end shows that the editor ignores an accepted dialog too.
            list.item(1)->setText("Changed");
        },
        true);
    // Should a click open the colour dialog after all, green would turn up in the final
    // comparison.
    answers.chooseColour(Qt::green);
    TagsEditor editor(kept, true);
    editor.resize(300, 200);
    editor.show();
    TestSupport::saveRendering(editor, "tags-editor-read-only");
    EXPECT_TRUE(editor.findChildren<QToolButton*>().isEmpty());
    EXPECT_FALSE(editor.model()->item(0, TagsEditor::NameColumn)->isEditable());
    emit editor.view()->clicked(editor.model()->index(0, TagsEditor::LockColumn));
    emit editor.view()->clicked(editor.model()->index(0, TagsEditor::ColourColumn));
    EXPECT_EQ(choicesButton(editor, 1), "3 choices");
    qobject_cast<QPushButton*>(editor.view()->indexWidget(editor.model()->index(1, TagsEditor::KindColumn)))->click();
    EXPECT_FALSE(sawCancel);
    EXPECT_EQ(frameButtons, 0);
    EXPECT_EQ(editor.tagTypes(), kept);
}

TEST(TagsEditor, LockColourOrderAndIdentifiersComeBack)
{
    std::vector<TagType> const kept{boolTag("Reviewed"), choiceTag("Quality", {"Good", "Fair"})};
    DialogAnswers answers;
    TagsEditor editor(kept, false);
    editor.resize(300, 200);
    editor.show();

    emit editor.view()->clicked(editor.model()->index(0, TagsEditor::LockColumn));
    // An invalid colour is what a cancelled colour dialog returns.
    answers.chooseColour(QColor());
    emit editor.view()->clicked(editor.model()->index(0, TagsEditor::ColourColumn));
    EXPECT_EQ(editor.tagTypes()[0].color, QColor(Qt::red)) << "a closed colour dialog changes nothing";
    QString title;
    answers.answer(DialogAnswers::Kind::Colour, [&](QtHelpers::DialogRequest const& request) {
        title = request.title;
        QtHelpers::DialogAnswer reply;
        reply.colour = Qt::darkYellow;
        return reply;
    });
    emit editor.view()->clicked(editor.model()->index(1, TagsEditor::ColourColumn));
    EXPECT_EQ(title, "Quality color");

    // Row 0 cannot go up and row 1, the last, cannot go down, so the order must survive both.
    for (int row : {0, 1})
    {
        editor.view()->setCurrentIndex(editor.model()->index(row, 2));
        actionWithToolTip(&editor, row == 0 ? "Move selected label up" : "Move selected label down")->trigger();
    }
    EXPECT_EQ(editor.tagTypes()[0].name, "Reviewed") << "no move past either end";
    editor.view()->setCurrentIndex(editor.model()->index(1, 2));
    actionWithToolTip(&editor, "Move selected label up")->trigger();
    EXPECT_EQ(choicesButton(editor, 0), "2 choices") << "the button moves with its row";

    std::vector<TagType> const tags = editor.tagTypes();
    ASSERT_EQ(tags.size(), 2u);
    // Quality is now row 0 and Reviewed row 1, so the indices are crossed. Identifier, colour,
    // choices and lock must all have travelled with their row.
    EXPECT_EQ(tags[0].id, kept[1].id);
    EXPECT_EQ(tags[0].color, QColor(Qt::darkYellow));
    EXPECT_EQ(tags[0].enumValues, kept[1].enumValues);
    EXPECT_EQ(tags[1].id, kept[0].id);
    EXPECT_TRUE(tags[1].locked);
    TestSupport::saveRendering(editor, "tags-editor");

    // One round more than there are rows: the third finds an empty table and must do nothing.
    for (int i = 0; i < 3; ++i)
    {
        editor.view()->setCurrentIndex(editor.model()->index(0, 2));
        actionWithToolTip(&editor, "Remove selected label")->trigger();
    }
    EXPECT_TRUE(editor.tagTypes().empty()) << "every row can go";
}

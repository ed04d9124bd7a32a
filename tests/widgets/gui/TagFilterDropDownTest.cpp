/*
 * Drives a drop-down of tag filters through its menu entries, its setters and stored properties,
 * and checks that all of them lead to the same state. Submenus and filter strings are both indexed
 * by the position of the tag, and an empty string means that the tag accepts everything. A counter
 * of the change signal shows which actions report a change and which stay silent. The last cases
 * compare the datasets picked through the menu with those picked by a state built directly, and
 * then render the menu.
 */
#include "widgets/TagFilterDropDown.h"

#include "app/DemoProject.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/widgets/gui/Rendering.h"

#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// Choices are appended in the given order, so an entry's position in the list is the index used by
// the enum filters and values below.
TagType tag(QString const& name, TagType::Kind kind, QStringList const& choices = {})
{
    TagType type;
    type.name = name;
    type.kind = kind;
    type.color = QColor(41, 171, 226);
    for (QString const& choice : choices)
        type.appendNewEnumValue(choice);
    return type;
}

/// A bool tag, an enum tag with three choices and a float tag.
std::vector<TagType> threeTags()
{
    // Tests address these by position: 0 is the bool tag, 1 the enum tag, 2 the float tag.
    // Changing the order breaks the indices and the expected filter strings.
    return {tag("Reviewed", TagType::Bool), tag("Quality", TagType::Enum, {"Good", "Fair", "Poor"}), tag("Score", TagType::Float)};
}

// Counts the change signals sent from the moment it is created; whatever was set up earlier is not
// included.
struct DropDownSignals
{
    explicit DropDownSignals(TagFilterDropDown& dropDown)
    {
        // The lambda keeps a pointer to this object and the connection has no receiver to end it,
        // so the counter must not be copied or moved, and the drop-down must not emit once it is
        // gone.
        QObject::connect(&dropDown, &TagFilterDropDown::filtersChanged, [this] { ++count; });
    }
    int count = 0;
};

// Finds the first entry with exactly this text, case included, or nullptr. Callers use the result
// straight away, so a renamed entry ends the test run with a crash rather than a failed check.
QAction* entry(QMenu const& menu, QString const& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A tag's entry in the top menu is bold while its filter is set; any weight above normal counts,
// so the exact font does not matter.
bool bold(TagFilterDropDown const& dropDown, std::size_t index)
{
    return dropDown.submenus()[index]->menuAction()->font().weight() > QFont::Normal;
}

// One string per tag, in tag order.
std::vector<QString> filters(TagFilterDropDown const& dropDown)
{
    return dropDown.state().filters;
}

// The number is typed into a line edit inside the submenu. It is asked for here only for float
// tags; a submenu without one would give nullptr.
QLineEdit* numberField(TagFilterDropDown const& dropDown, std::size_t index)
{
    return dropDown.submenus()[index]->findChild<QLineEdit*>();
}

}    // namespace

TEST(TagFilterDropDown, StartsEmptyAndShowsTheState)
{
    std::vector<TagType> const tags = threeTags();
    TagFilterDropDown dropDown(tags, "Tags");
    EXPECT_EQ(dropDown.text(), "Tags");
    EXPECT_EQ(filters(dropDown), std::vector<QString>(3));
    EXPECT_TRUE(dropDown.state().mustMatchAll);
    EXPECT_FALSE(dropDown.state().invert);
    EXPECT_TRUE(entry(*dropDown.submenus()[0], "Any")->isChecked());
    EXPECT_FALSE(entry(*dropDown.submenus()[0], "With")->isChecked());
    for (QAction const* choice : dropDown.submenus()[1]->actions())
        EXPECT_FALSE(choice->isChecked());
    EXPECT_TRUE(numberField(dropDown, 2)->text().isEmpty());
    EXPECT_EQ(numberField(dropDown, 2)->placeholderText(), " >= 10.0");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(bold(dropDown, i));
    EXPECT_TRUE(entry(*dropDown.menu(), "Match All Tags")->isChecked());

    // This is a copy: the edits below reach the menu only through setState.
    TagFilterState state = dropDown.state();
    state.setBoolFilter(0, TagFilterState::Without);
    // Choices 0 and 2 are "Good" and "Poor", so "Fair" must stay unchecked.
    state.setEnumFilter(1, {0, 2});
    state.setFloatFilter(2, "> 3");
    state.setMatchAny();
    state.setInvert(true);
    dropDown.setState(state);
    EXPECT_TRUE(entry(*dropDown.submenus()[0], "Without")->isChecked());
    EXPECT_FALSE(entry(*dropDown.submenus()[0], "Any")->isChecked());
    EXPECT_TRUE(entry(*dropDown.submenus()[1], "Poor")->isChecked());
    EXPECT_FALSE(entry(*dropDown.submenus()[1], "Fair")->isChecked());
    EXPECT_EQ(numberField(dropDown, 2)->text(), "> 3");
    EXPECT_TRUE(entry(*dropDown.menu(), "Match Any Tag")->isChecked());
    EXPECT_TRUE(entry(*dropDown.menu(), "Invert")->isChecked());
    EXPECT_TRUE(bold(dropDown, 0) && bold(dropDown, 1) && bold(dropDown, 2));

    // Created after setState, so the count covers the refresh alone.
    DropDownSignals changes(dropDown);
    // Refreshing empties every filter but leaves the match mode as it was, and reports this as one
    // change rather than one per tag.
    dropDown.refresh();
    EXPECT_EQ(filters(dropDown), std::vector<QString>(3));
    EXPECT_FALSE(dropDown.state().mustMatchAll) << "refresh keeps the flags";
    EXPECT_EQ(changes.count, 1);
}

TEST(TagFilterDropDown, BoolEntriesActAsOneExclusiveGroup)
{
    std::vector<TagType> const tags = threeTags();
    TagFilterDropDown dropDown(tags, "Tags");
    QMenu& reviewed = *dropDown.submenus()[0];
    DropDownSignals changes(dropDown);

    // "With" writes "0", "Without" writes "1" and "Any" writes the empty string.
    entry(reviewed, "With")->setChecked(true);
    EXPECT_EQ(filters(dropDown)[0], "0");
    EXPECT_TRUE(bold(dropDown, 0));
    // Two entries toggle here, "With" off and "Without" on, but it must count as one change. The
    // total of 3 below covers this step and the ones before and after it.
    entry(reviewed, "Without")->setChecked(true);
    EXPECT_EQ(filters(dropDown)[0], "1");
    EXPECT_FALSE(entry(reviewed, "With")->isChecked());
    // Unchecking a condition other than "Any" falls back to "Any", so the group never ends up with
    // nothing checked.
    entry(reviewed, "Without")->setChecked(false);
    EXPECT_EQ(filters(dropDown)[0], "");
    EXPECT_TRUE(entry(reviewed, "Any")->isChecked());
    EXPECT_FALSE(bold(dropDown, 0));
    EXPECT_EQ(changes.count, 3);

    // Unchecking the checked one of a group puts it back silently.
    for (QAction* checked : {entry(reviewed, "Any"), entry(*dropDown.menu(), "Match All Tags")})
    {
        checked->setChecked(false);
        EXPECT_TRUE(checked->isChecked()) << checked->text().toStdString();
    }
    EXPECT_EQ(changes.count, 3);

    // The tag's entry in the top menu cycles through the three conditions.
    std::vector<QString> seen;
    // Starting from "Any", three triggers pass through "0" and "1" and return to the empty string.
    // Each step is one change, which takes the count from 3 to 6.
    for (int i = 0; i < 3; ++i)
    {
        reviewed.menuAction()->trigger();
        seen.push_back(filters(dropDown)[0]);
    }
    EXPECT_EQ(seen, (std::vector<QString>{"0", "1", ""}));
    EXPECT_EQ(changes.count, 6);

    // The match mode is a second exclusive pair, so checking one entry unchecks the other and
    // sends a single signal.
    entry(*dropDown.menu(), "Match Any Tag")->setChecked(true);
    EXPECT_FALSE(dropDown.state().mustMatchAll);
    EXPECT_FALSE(entry(*dropDown.menu(), "Match All Tags")->isChecked());
    EXPECT_EQ(changes.count, 7);
}

TEST(TagFilterDropDown, ChoicesAndNumbersWriteTheirFilterStrings)
{
    std::vector<TagType> const tags = threeTags();
    TagFilterDropDown dropDown(tags, "Tags");
    DropDownSignals changes(dropDown);
    QMenu& quality = *dropDown.submenus()[1];
    // Checked in reverse on purpose: the filter lists the indices in ascending order, "0|2", not
    // in the order of the clicks.
    entry(quality, "Poor")->setChecked(true);
    entry(quality, "Good")->setChecked(true);
    EXPECT_EQ(filters(dropDown)[1], "0|2");
    entry(quality, "Poor")->setChecked(false);
    EXPECT_EQ(filters(dropDown)[1], "0");
    EXPECT_EQ(changes.count, 3);

    QLineEdit* number = numberField(dropDown, 2);
    struct Case
    {
        QString text;
        int emitted;
    };
    // Each text is written to the state as typed, but the half-typed "x >" sends no signal. The
    // order matters: the final empty text is a change only because a complete condition stands
    // before it.
    for (Case const& c : {Case{"x >", 0}, Case{"x > 3", 1}, Case{"1 < x <= 5", 1}, Case{"", 1}})
    {
        int const before = changes.count;
        number->setText(c.text);
        EXPECT_EQ(filters(dropDown)[2], c.text);
        EXPECT_EQ(changes.count - before, c.emitted) << c.text.toStdString();
    }
    number->setText("x > 3");
    int const before = changes.count;
    // For a float tag, triggering its entry in the top menu clears the number instead of cycling
    // through conditions.
    dropDown.submenus()[2]->menuAction()->trigger();
    EXPECT_EQ(filters(dropDown)[2], "");
    EXPECT_EQ(changes.count - before, 1) << "the tag's entry empties its number";
}

TEST(TagFilterDropDown, ClearFilterKeepsInvertAndAcceptsEverything)
{
    std::vector<TagType> const tags = threeTags();
    TagFilterDropDown dropDown(tags, "Tags");
    dropDown.setBoolFilter(0, TagFilterState::With);
    dropDown.setInvert(true);
    dropDown.setMatchAny();
    // Clearing resets the filters and returns to matching all tags, but leaves "Invert" checked.
    entry(*dropDown.menu(), "Clear Filter")->trigger();
    EXPECT_EQ(filters(dropDown), std::vector<QString>(3));
    EXPECT_TRUE(entry(*dropDown.menu(), "Invert")->isChecked());
    EXPECT_TRUE(dropDown.state().mustMatchAll);
    EXPECT_TRUE(entry(*dropDown.submenus()[0], "Any")->isChecked());
    // Inversion is still on here. With no filter set it must not turn "accept everything" into
    // "accept nothing", so both values of the bool tag have to pass.
    auto const matches = dropDown.matchFunction();
    for (bool reviewed : {false, true})
        EXPECT_TRUE(matches({TagValue::fromBool(reviewed), TagValue::fromEnum(1), TagValue::fromFloat(2.0f)}));
}

TEST(TagFilterDropDown, SettersAndStatesThatDoNotFitAreRefused)
{
    std::vector<TagType> const tags = threeTags();
    TagFilterDropDown dropDown(tags, "Tags");
    // Set before the counter exists, so it is not counted. It gives the refused calls below
    // something to damage: "> 1" has to survive them all.
    dropDown.setFloatFilter(2, "> 1");
    DropDownSignals changes(dropDown);

    // Tag 1 is an enum and index 3 is past the last tag; the two calls after these address the
    // bool tag with an enum and a float filter. All four are ignored.
    dropDown.setBoolFilter(1, TagFilterState::With);
    dropDown.setBoolFilter(3, TagFilterState::With);
    dropDown.setEnumFilter(0, {1});
    dropDown.setFloatFilter(0, "> 2");
    // These two values fit but are already in force, so they are no change and send no signal.
    dropDown.setInvert(false);
    dropDown.setMatchAll();
    // This state was never given one filter per tag through setEmptyFilters, so it does not fit a
    // drop-down of three tags.
    TagFilterState tooShort;
    tooShort.setBoolFilter(0, TagFilterState::With);
    dropDown.setState(tooShort);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(filters(dropDown), (std::vector<QString>{"", "", "> 1"}));

    auto sink = std::make_shared<Log::CaptureSink>();
    Log::addSink(sink);
    Properties stored;
    tooShort.configuration(&stored);
    dropDown.configure(&stored);
    Properties gap;
    // Filters are stored under the tag's index. Key "1" is left out, so the stored state has a
    // hole in the middle.
    gap.setParam("0", std::string("0"));
    gap.setParam("2", std::string(""));
    dropDown.configure(&gap);
    // Removed before the fitting state is restored, so only the two refused ones are recorded.
    Log::removeSink(sink);
    int warnings = 0;
    for (Log::Record const& record : sink->records())
        warnings += record.message == "Could not restore tag filter state, tag types might have changed" && record.level == Log::Warning;
    // One warning for each refused restore: the state that is too short and the one with the hole.
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(numberField(dropDown, 2)->text(), "> 1") << "the menu stays";

    Properties fitting;
    TagFilterState good;
    // Gives the state one empty filter per tag first, which is what makes it fit.
    good.setEmptyFilters(tags);
    good.setEnumFilter(1, {2});
    good.configuration(&fitting);
    dropDown.configure(&fitting);
    EXPECT_EQ(dropDown.state(), good);
    EXPECT_TRUE(entry(*dropDown.submenus()[1], "Poor")->isChecked());
    EXPECT_EQ(changes.count, 1);
}

TEST(TagFilterDropDown, PicksTheSameDemoDatasetsAsTheStateItEdits)
{
    IO::registerIoAlgorithms();
    // Deletes the folder when it goes out of scope. It is declared before the project, so the
    // project is destroyed first.
    QTemporaryDir root;
    QString const folder = root.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, false);
    // A reference into the project's tag system, so the project must outlive its use.
    std::vector<TagType> const& tags = project->tagSystem().tagTypes();
    ASSERT_EQ(tags.size(), 3u);

    TagFilterDropDown dropDown(tags, "Tags");
    // Names are collected in the project's own order, so two results can be compared as they are,
    // without sorting.
    auto const picked = [&](TagFilterState::MatchFunction const& matches) {
        std::vector<QString> names;
        for (auto const& descriptor : project->descriptors)
            if (matches(descriptor->tagValues.values()))
                names.push_back(descriptor->name);
        return names;
    };

    struct Case
    {
        char const* what;
        std::function<void(TagFilterDropDown&)> viaMenu;
        std::function<void(TagFilterState&)> direct;
    };
    // Each case describes one filter twice, as clicks in the menu and as calls on a state. The
    // number must be typed exactly as it is passed directly, since the filter strings are part of
    // what is compared.
    Case const cases[] = {
        {"reviewed", [](TagFilterDropDown& d) { d.submenus()[0]->menuAction()->trigger(); },
         [](TagFilterState& s) { s.setBoolFilter(0, TagFilterState::With); }},
        {"good or poor quality, inverted", [](TagFilterDropDown& d) {
             entry(*d.submenus()[1], "Good")->setChecked(true);
             entry(*d.submenus()[1], "Poor")->setChecked(true);
             entry(*d.menu(), "Invert")->setChecked(true);
         },
         [](TagFilterState& s) {
             s.setEnumFilter(1, {0, 2});
             s.setInvert(true);
         }},
        {"score above 0.8 or not reviewed", [](TagFilterDropDown& d) {
             numberField(d, 2)->setText("x > 0.8");
             entry(*d.submenus()[0], "Without")->setChecked(true);
             entry(*d.menu(), "Match Any Tag")->setChecked(true);
         },
         [](TagFilterState& s) {
             s.setFloatFilter(2, "x > 0.8");
             s.setBoolFilter(0, TagFilterState::Without);
             s.setMatchAny();
         }},
    };
    std::size_t const all = project->descriptors.size();
    for (Case const& c : cases)
    {
        entry(*dropDown.menu(), "Clear Filter")->trigger();
        // "Clear Filter" keeps the inversion, so it has to be switched off separately or the
        // second case would leak into the third.
        dropDown.setInvert(false);
        c.viaMenu(dropDown);
        TagFilterState direct;
        direct.setEmptyFilters(tags);
        c.direct(direct);
        EXPECT_EQ(dropDown.state(), direct) << c.what;
        std::vector<QString> const viaMenu = picked(dropDown.matchFunction());
        EXPECT_EQ(viaMenu, picked(direct.matchFunction(tags))) << c.what;
        // Some datasets, but not all, must be picked; otherwise two filters that do nothing would
        // agree as well.
        EXPECT_GT(viaMenu.size(), 0u) << c.what;
        EXPECT_LT(viaMenu.size(), all) << c.what;
    }
}

TEST(TagFilterDropDown, RendersTheMenu)
{
    std::vector<TagType> tags = threeTags();
    // Added before the drop-down is built, so the menu has an entry for a fourth tag.
    tags.push_back(tag("Contrast agent", TagType::Bool));
    TagFilterDropDown dropDown(tags, "Tag filter");
    dropDown.setBoolFilter(0, TagFilterState::With);
    dropDown.setEnumFilter(1, {1});
    dropDown.show();
    // popup returns at once, unlike exec, so the test goes on while the menu is open.
    dropDown.menu()->popup(dropDown.mapToGlobal(QPoint(0, dropDown.height())));
    QStringList shown;
    for (QMenu* menu : {dropDown.menu(), dropDown.submenus()[1]})
    {
        if (menu != dropDown.menu())
            menu->popup(QPoint(200, 0));
        QImage const image = TestSupport::rendering(*menu, menu == dropDown.menu() ? "tag_filter_menu" : "tag_filter_submenu");
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isVisible())
            {
                // More than one colour within the entry's rectangle means that something is drawn
                // there. Separators and hidden entries are left out, as they have no text to show.
                EXPECT_TRUE(TestSupport::showsSomething(image, menu->actionGeometry(action))) << action->text().toStdString();
                shown << action->text();
            }
    }
    EXPECT_TRUE(shown.contains("Contrast agent")) << shown.join(", ").toStdString();
    EXPECT_GE(shown.size(), 6) << "four tags and the values of the second";
    dropDown.menu()->hide();
    dropDown.submenus()[1]->hide();
}

/*
 * Exercises a panel that has one label and one editor per tag: a check box, combo box or spin box,
 * depending on the tag's kind. Values go in through setTagValues, which must stay silent, and come
 * out through the changed signal, which only a user's edit may send. The panel reads the caller's
 * tag list rather than a copy of its own, so the list must outlive it, and a changed list shows
 * only after refreshAll. The remaining cases cover the filter box, locked and read-only editors,
 * the wheel and the painted result.
 */
#include "widgets/TagSelector.h"

#include "tests/widgets/gui/Rendering.h"
#include "widgets/FramedIconAndText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <tuple>

using namespace Ombrelix;

namespace {

TagType selectorTag(QString const& name, TagType::Kind kind, QStringList const& choices = {}, bool locked = false)
{
    TagType type;
    type.name = name;
    type.kind = kind;
    type.locked = locked;
    // The hue depends only on the name's length: 8 letters give 320, and 11 give 440 % 360 = 80.
    // Names of equal length, such as "grade" and "Stage", share a colour.
    type.color = QColor::fromHsv(name.size() * 40 % 360, 160, 220);
    for (QString const& choice : choices)
        type.appendNewEnumValue(choice);
    return type;
}

/// Six tags: the filter box shows.
std::vector<TagType> sixTags()
{
    // Tests rely on these positions, above all the casts to an editor type further down. The word
    // "grade" appears on purpose in two names and in the choices of a third tag.
    return {selectorTag("Reviewed", TagType::Bool),
            selectorTag("grade", TagType::Float),
            selectorTag("Tumor Grade", TagType::Enum, {"low", "high"}),
            selectorTag("Stage", TagType::Enum, {"grade I", "grade II", "grade III"}),
            selectorTag("Volume in millilitres measured by hand", TagType::Float),
            selectorTag("Artefacts", TagType::Bool, {}, true)};
}

using Emission = std::tuple<int, TagType::Kind, std::uint64_t>;

/// Records `changed`, with the value's bits.
struct Emissions
{
    explicit Emissions(TagSelector& selector)
    {
        // The lambda points to this object and has no receiver to end the connection, so it must
        // not be copied or moved, nor the selector emit after it is gone.
        QObject::connect(&selector, &TagSelector::changed,
                         [this](int index, TagType::Kind kind, TagValue value) { list.emplace_back(index, kind, value.enumIndex); });
    }
    std::vector<Emission> list;
};

// Reads a value the same way as Emissions does, so floats are compared bit for bit.
std::uint64_t bits(TagValue value)
{
    return value.enumIndex;
}

// The cast is not checked: the tag at i must be a bool tag.
QCheckBox* checkBox(TagSelector const& selector, std::size_t i)
{
    return static_cast<QCheckBox*>(selector.editor(i));
}
// Only for the index of an enum tag, as this cast is unchecked too.
QComboBox* comboBox(TagSelector const& selector, std::size_t i)
{
    return static_cast<QComboBox*>(selector.editor(i));
}
// Only for the index of a float tag, for the same reason.
QDoubleSpinBox* spinBox(TagSelector const& selector, std::size_t i)
{
    return static_cast<QDoubleSpinBox*>(selector.editor(i));
}

// Checks on the way that a label and its editor are hidden together.
std::vector<bool> visibleRows(TagSelector const& selector, std::size_t count)
{
    std::vector<bool> rows;
    for (std::size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(selector.label(i)->isHidden(), selector.editor(i)->isHidden());
        // isHidden tells whether the widget itself was hidden. isVisible would be false for every
        // row here, because the selector has not been shown.
        rows.push_back(!selector.editor(i)->isHidden());
    }
    return rows;
}

}    // namespace

TEST(TagSelector, FilterBoxAppearsFromSixTagsAndMatchesNamesAndChoices)
{
    std::vector<TagType> tags = sixTags();
    // Five tags are one too few for the filter box.
    tags.pop_back();
    TagSelector five(tags);
    EXPECT_TRUE(five.filterBox()->isHidden());

    tags = sixTags();
    TagSelector selector(tags);
    EXPECT_FALSE(selector.filterBox()->isHidden());
    EXPECT_EQ(selector.filterBox()->placeholderText(), "Filter tags...");
    struct Case
    {
        QString filter;
        std::vector<bool> visible;
    };
    // The filter is trimmed and ignores case. " Grade " finds two tags by name and "Stage" through
    // its choices; blanks alone filter nothing; "none" matches no tag and hides every row.
    for (Case const& c : {Case{" Grade ", {false, true, true, true, false, false}}, Case{"   ", std::vector<bool>(6, true)},
                          Case{"ARTE", {false, false, false, false, false, true}}, Case{"none", std::vector<bool>(6, false)}})
    {
        selector.filterBox()->setText(c.filter);
        EXPECT_EQ(visibleRows(selector, 6), c.visible) << c.filter.toStdString();
    }

    int const width = selector.label(0)->minimumWidth();
    EXPECT_EQ(width, 100) << "the longest name is capped";
    // All labels share one minimum width so that the editors line up. A name too long for it can
    // be read in the tool tip.
    EXPECT_EQ(selector.label(3)->minimumWidth(), width);
    EXPECT_EQ(selector.label(4)->toolTip(), tags[4].name);
}

TEST(TagSelector, ShowsValuesAndTurnsNeutralWithoutThem)
{
    std::vector<TagType> const tags = sixTags();
    TagSelector selector(tags);
    Emissions emitted(selector);
    // Both floats are exactly representable, so they can be compared without a tolerance. The
    // second lies far outside the editor's normal range of up to 1000000.
    std::vector<TagValue> values = {TagValue::fromBool(true),    TagValue::fromFloat(0.125f),     TagValue::fromEnum(1),
                                    TagValue::fromEnum(2),       TagValue::fromFloat(-2.5e7f),    TagValue::fromBool(true)};
    selector.setTagValues(&values);
    EXPECT_TRUE(checkBox(selector, 0)->isChecked());
    EXPECT_EQ(spinBox(selector, 1)->text(), "0.125") << "a stored value keeps the decimals it needs";
    EXPECT_EQ(comboBox(selector, 2)->currentIndex(), 1);
    EXPECT_EQ(comboBox(selector, 3)->currentText(), "grade III");
    EXPECT_EQ(spinBox(selector, 4)->value(), -2.5e7) << "shown as stored";
    EXPECT_TRUE(spinBox(selector, 4)->isReadOnly()) << "beyond the editor's range";
    EXPECT_FALSE(spinBox(selector, 1)->isReadOnly());

    // Without values each editor goes back to its neutral state, and the range and editability
    // changed for the large number are restored as well.
    selector.setTagValues(nullptr);
    EXPECT_FALSE(checkBox(selector, 0)->isChecked());
    EXPECT_EQ(spinBox(selector, 1)->value(), 0.0);
    EXPECT_EQ(comboBox(selector, 3)->currentIndex(), 0);
    EXPECT_FALSE(spinBox(selector, 4)->isReadOnly());
    EXPECT_EQ(spinBox(selector, 4)->maximum(), 1000000.0);

    // A vector shorter than the tag list leaves the missing editors neutral.
    std::vector<TagValue> const shorter = {TagValue::fromBool(true), TagValue::fromFloat(3.0f)};
    selector.setTagValues(&shorter);
    EXPECT_EQ(spinBox(selector, 1)->value(), 3.0);
    EXPECT_EQ(comboBox(selector, 2)->currentIndex(), 0);
    EXPECT_FALSE(checkBox(selector, 5)->isChecked());
    // None of the three calls to setTagValues may look like an edit by the user.
    EXPECT_TRUE(emitted.list.empty());
}

TEST(TagSelector, EmitsWhatTheUserChanged)
{
    std::vector<TagType> const tags = sixTags();
    TagSelector selector(tags);
    Emissions emitted(selector);
    std::vector<TagValue> values(6);
    values[1] = TagValue::fromFloat(0.125f);
    selector.setTagValues(&values);

    // The signal is sent by hand in place of pressing Enter or leaving the field.
    emit spinBox(selector, 1)->editingFinished();
    EXPECT_TRUE(emitted.list.empty()) << "finishing without a change reports nothing (0.125 stays 0.125)";

    // Check box and combo box report at once, while the spin box waits for editingFinished. The
    // second editingFinished adds nothing, because 2.75 has already been reported; hence three
    // emissions, with the float last.
    checkBox(selector, 0)->setChecked(true);
    comboBox(selector, 3)->setCurrentIndex(2);
    spinBox(selector, 1)->setValue(2.75);
    emit spinBox(selector, 1)->editingFinished();
    emit spinBox(selector, 1)->editingFinished();
    EXPECT_EQ(emitted.list, (std::vector<Emission>{{0, TagType::Bool, bits(TagValue::fromBool(true))},
                                                   {3, TagType::Enum, 2},
                                                   {1, TagType::Float, bits(TagValue::fromFloat(2.75f))}}));

    emitted.list.clear();
    // The editors can still be changed from code, so this shows that the selector itself holds the
    // signal back.
    selector.setReadOnly(true);
    checkBox(selector, 0)->setChecked(false);
    comboBox(selector, 2)->setCurrentIndex(1);
    spinBox(selector, 1)->setValue(9.0);
    emit spinBox(selector, 1)->editingFinished();
    EXPECT_TRUE(emitted.list.empty()) << "a read-only selector emits nothing";
}

TEST(TagSelector, LockedTagsStayDisabledAndTheWheelChangesNothing)
{
    std::vector<TagType> const tags = sixTags();
    TagSelector selector(tags);
    EXPECT_FALSE(selector.editor(5)->isEnabled());
    EXPECT_EQ(selector.editor(5)->toolTip(), "This tag has been locked - go to Settings to unlock it");
    selector.setReadOnly(true);
    EXPECT_FALSE(selector.editor(0)->isEnabled());
    // Leaving read-only mode enables the editors again, except those of locked tags.
    selector.setReadOnly(false);
    EXPECT_TRUE(selector.editor(0)->isEnabled());
    EXPECT_FALSE(selector.editor(5)->isEnabled());

    selector.show();
    // One wheel step down, which could move a combo box to its next choice. "Stage" has three
    // choices and stands at the first, so a change would be noticed.
    QWheelEvent wheel(QPointF(5, 5), selector.editor(3)->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(selector.editor(3), &wheel);
    EXPECT_EQ(comboBox(selector, 3)->currentIndex(), 0);
}

TEST(TagSelector, RefreshAllRebuildsTheRowsOfTheCurrentTags)
{
    std::vector<TagType> tags = sixTags();
    TagSelector selector(tags);
    selector.filterBox()->setText("grade");
    // No new list is passed to the selector; refreshAll finds the two remaining tags in the same
    // vector.
    tags.resize(2);
    selector.refreshAll();
    EXPECT_TRUE(selector.filterBox()->isHidden());
    // The rows of the removed tags are gone, and asking for one throws instead of returning
    // nullptr.
    EXPECT_THROW(selector.editor(2), std::out_of_range);
    EXPECT_EQ(visibleRows(selector, 2), (std::vector<bool>{false, true})) << "the filter text still applies";
    // Lets any deletion put off by the rebuild run while the selector and its tags still exist.
    TestSupport::settleEvents();
}

TEST(TagSelector, RendersSixTagsWithTheFilterBox)
{
    std::vector<TagType> const tags = sixTags();
    TagSelector selector(tags);
    std::vector<TagValue> values = {TagValue::fromBool(true), TagValue::fromFloat(0.125f), TagValue::fromEnum(1),
                                    TagValue::fromEnum(0),    TagValue::fromFloat(12.5f),  TagValue::fromBool(false)};
    selector.setTagValues(&values);
    selector.resize(320, selector.sizeHint().height());
    selector.show();
    QImage const image = TestSupport::rendering(selector, "tag_selector");
    // Holds when one widget pixel is one image pixel; the areas below are used as image
    // coordinates on the same condition.
    EXPECT_EQ(image.size(), selector.size());
    // Spin boxes have line edits of their own, so this relies on the filter box being the first
    // one found.
    auto const* filter = selector.findChild<QLineEdit*>();
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isVisible());
    EXPECT_TRUE(TestSupport::showsSomething(image, TestSupport::areaIn(selector, *filter))) << "the filter box with its hint";
    auto const labels = selector.findChildren<FramedIconAndText*>();
    ASSERT_EQ(labels.size(), int(tags.size()));
    // Label i is taken to belong to tag i, which requires the labels to be created in tag order.
    for (int i = 0; i < labels.size(); ++i)
    {
        SCOPED_TRACE(tags[std::size_t(i)].name.toStdString());
        QRect const area = TestSupport::areaIn(selector, *labels[i]);
        EXPECT_GT(TestSupport::pixelsOfColour(image, area, tags[std::size_t(i)].color), 4) << "the tag's colour mark";
        // Leaves out the left third, where the colour mark could pass for text, so the rest must
        // show the name.
        EXPECT_TRUE(TestSupport::showsSomething(image, area.adjusted(area.width() / 3, 0, 0, 0))) << "the tag's name";
    }
}

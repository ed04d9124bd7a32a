/*
 * Checks the widgets that choose the exported label values: a page for a label-map layer, one for
 * a geometric layer, one for tags, and the master widget that stacks the pages and selects the
 * active one. Page tests put a state in with setState and compare what state() gives back, or look
 * at the rows and boxes themselves. Master tests build small projects from layer counts and follow
 * the stack, the selector's title and menu and the active type while layers change. Helpers turn
 * boxes, menus and colour swatches into plain lists, so that one comparison also covers order and
 * number.
 */
#include "app/StyleSheets.h"
#include "export/gui/EncodingPages.h"
#include "export/gui/MasterLabelEncodingWidget.h"
#include "export/gui/TagsEncodingWidget.h"
#include "model/DataDescriptor.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "widgets/TagFilterDropDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Ombrelix::Export {
namespace {

using namespace TestSupport;
using K = GeometricAnnotationKind;

/// Counts the emissions of a Qt signal.
struct SignalCount
{
    // The lambda takes no arguments, which Qt accepts for a signal with any parameters. It
    // captures `this`, so a counter must stay where it was built and the object must not emit
    // after the counter is gone; the tests declare it after the widget.
    template <class Object, class Signal>
    SignalCount(Object* object, Signal signal)
    {
        QObject::connect(object, signal, [this] { ++value; });
    }
    int count() const { return value; }
    int value = 0;
};

std::vector<int> boxValues(std::vector<QSpinBox*> const& boxes)
{
    std::vector<int> values;
    for (QSpinBox const* box : boxes)
        values.push_back(box->value());
    return values;
}

// isEnabled() can be asked of a page that was never shown, and it is also false for a box whose
// parent is disabled.
std::vector<bool> boxEnabled(std::vector<QSpinBox*> const& boxes)
{
    std::vector<bool> enabled;
    for (QSpinBox const* box : boxes)
        enabled.push_back(box->isEnabled());
    return enabled;
}

// The types share one name and colour, so only kind and position tell them apart. Callers that
// write *layerOf(...) in a constructor call lose the layer at the end of that statement: the page
// must take what it needs while it is being built.
std::unique_ptr<GeometricAnnotationLayer> layerOf(std::vector<K> const& kinds)
{
    std::vector<GeometricAnnotationType> types;
    for (K kind : kinds)
        types.push_back(annotationType("Type", {1, 0, 0, 1}, kind));
    return std::make_unique<GeometricAnnotationLayer>("Findings", "FindingsLayer", types);
}

TEST(PixelwiseEncodingPage, StartsWithTheLabelValuesAndTakesOnlyAFullList)
{
    PixelwiseLayer const layer("Organs", "OrgansLayer", {label(11, "Liver", 1, {1, 0, 0, 1}), label(12, "Spleen", 5, {0, 1, 0, 1})});
    PixelwiseEncodingWidget page(layer);
    // The page has one value more than the layer has labels: a leading 0, then the labels' values
    // 1 and 5. The 11 and 12 do not appear in it.
    EXPECT_EQ(page.values(), (std::vector<std::uint8_t>{0, 1, 5}));
    // Three values are needed, so both lists are refused as a whole. Had {9, 9} been applied as
    // far as it goes, the page would show 9, 9, 5.
    for (std::vector<std::uint8_t> const& wrong : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{9, 9}})
    {
        page.setState({wrong});
        EXPECT_EQ(page.values(), (std::vector<std::uint8_t>{0, 1, 5}));
    }
    page.setState({{0, 7, 8}});
    EXPECT_EQ(page.state().values, (std::vector<std::uint8_t>{0, 7, 8}));
}

TEST(GeometricEncodingPage, OffersTheModesOfItsKindsAndEnablesTheirValues)
{
    GeometricAnnotationsEncodingWidget boxes(*layerOf({K::BoundingBox}));
    ASSERT_EQ(boxes.modeComboBox()->count(), 2);
    EXPECT_EQ(boxes.modeComboBox()->itemText(0), "Bounding Boxes as Label Map");
    EXPECT_EQ(boxes.modeComboBox()->itemText(1), "Bounding Boxes as Corner Coordinates");
    // The mode is a number of its own and not the index in the combo box: with only two items, the
    // page already reports 3.
    EXPECT_EQ(boxes.state().mode, 3);
    // Asks isHidden() because the page is never shown: isVisible() would be false for the wanted
    // row as well.
    for (std::int32_t mode = 0; mode <= 5; ++mode)
        EXPECT_EQ(!boxes.descriptionRow(mode)->isHidden(), mode == 3) << mode;
    EXPECT_TRUE(boxes.radiusRow()->isHidden());
    EXPECT_TRUE(boxes.sharpRow()->isHidden());

    GeometricAnnotationsEncodingWidget mixed(*layerOf({K::Landmark, K::Landmark, K::LineMeasurement}));
    // Without a state, the values count up from 1 by the position of the type.
    EXPECT_EQ(boxValues(mixed.valueSpinBoxes()), (std::vector<int>{1, 2, 3}));
    // Mode 1 enables the boxes of the two landmarks and leaves out the line measurement; mode 5
    // below does the reverse.
    mixed.setState({1, 5.0, true, {4, 5, 6}});
    EXPECT_EQ(boxEnabled(mixed.valueSpinBoxes()), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(mixed.sharpRow()->isHidden());
    // The mode is the item's data, so its index is looked up and not assumed.
    mixed.modeComboBox()->setCurrentIndex(mixed.modeComboBox()->findData(5));
    EXPECT_EQ(boxEnabled(mixed.valueSpinBoxes()), (std::vector<bool>{false, false, true}));
    ExportOptions::GeometricAnnotationsEncodingOptions const state = mixed.state();
    EXPECT_EQ(state.mode, 5);
    EXPECT_EQ(state.values, (std::vector<std::uint8_t>{4, 5, 6})) << "disabled boxes keep their values";
    EXPECT_TRUE(state.sharp);
}

TEST(GeometricEncodingPage, OptionsThatDoNotFitTheLayer)
{
    // No kinds means no modes to offer. The page then shows the rows of mode 0 and reports that
    // mode with a radius of 5.0 and no values.
    GeometricAnnotationsEncodingWidget empty(*layerOf({}));
    EXPECT_EQ(empty.modeComboBox()->count(), 0);
    EXPECT_FALSE(empty.descriptionRow(0)->isHidden());
    EXPECT_FALSE(empty.radiusRow()->isHidden());
    EXPECT_EQ(empty.state(), (ExportOptions::GeometricAnnotationsEncodingOptions{0, 5.0, false, {}}));

    // A mode the layer does not offer: no item, mode-0 rows, but the values are taken and enabled by the given kind.
    GeometricAnnotationsEncodingWidget landmarks(*layerOf({K::Landmark, K::BoundingBox}));
    landmarks.setState({5, 2.0, false, {7, 8}});
    EXPECT_EQ(landmarks.modeComboBox()->currentIndex(), -1);
    EXPECT_FALSE(landmarks.descriptionRow(0)->isHidden());
    EXPECT_EQ(landmarks.state().mode, 0);
    EXPECT_EQ(boxValues(landmarks.valueSpinBoxes()), (std::vector<int>{7, 8}));
    // In the test above, mode 5 enabled the line measurement only. This layer has a landmark and a
    // bounding box, so both boxes are off, although they took 7 and 8.
    EXPECT_EQ(boxEnabled(landmarks.valueSpinBoxes()), (std::vector<bool>{false, false}));

    // Any radius an options file may hold comes back unchanged.
    for (double radius : {0.25, 150.0, 9999.5})
    {
        // A QDoubleSpinBox left at its defaults ends at 99.99 with two decimals, so 150.0 and
        // 9999.5 would come back cut off.
        landmarks.setState({0, radius, false, {}});
        EXPECT_DOUBLE_EQ(landmarks.state().radius, radius);
    }
}

class TagsEncodingPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests address tags by position: 0 is Reviewed, 1 is Artefact and 2 is Quality, whose
        // choice 0 is Good and 1 is Poor. A failed assertion here keeps the test body from
        // running.
        ASSERT_TRUE(project->tagSystem().appendNewBoolTag("Reviewed", Qt::red));
        ASSERT_TRUE(project->tagSystem().appendNewBoolTag("Artefact", Qt::blue));
        ASSERT_TRUE(project->tagSystem().appendNewEnumTag("Quality", Qt::green, {"Good", "Poor"}));
    }

    // Adds new datasets to the project at each call and returns only those, so a test decides
    // which ones are counted. Quality is left unset.
    std::vector<DataDescriptor*> datasets(int count, bool reviewed, bool artefact)
    {
        std::vector<DataDescriptor*> list;
        for (int i = 0; i < count; ++i)
        {
            DataDescriptor& dataset = addDescriptor(*project, "Scan", imageMetadata(1, 1));
            dataset.tagValues.setTag(0, TagValue::fromBool(reviewed));
            dataset.tagValues.setTag(1, TagValue::fromBool(artefact));
            list.push_back(&dataset);
        }
        return list;
    }

    static std::vector<QString> matching(TagsEncodingWidget const& page)
    {
        std::vector<QString> texts;
        for (auto const& state : page.states())
            texts.push_back(state.matchingLabel->text());
        return texts;
    }

    std::unique_ptr<Project> project = Project::dummyProject(Project::Classification, {}, {});
};

TEST_F(TagsEncodingPageTest, RowsPerTagAndFirstMatchCounts)
{
    TagsEncodingWidget page(*project);
    ASSERT_EQ(page.states().size(), 3u);
    // Three tags give three rows, and the last one has the value 3.
    EXPECT_EQ(page.state().encodings[2].value, 3);
    // No row has a filter yet, so the first accepts all ten datasets and leaves none for the rows
    // after it.
    page.updateMatchingText(datasets(10, false, false));
    EXPECT_EQ(matching(page), (std::vector<QString>{"(10 matching)", "(0 matching)", "(0 matching)"}));

    // A dataset that rows 2 and 3 accept but row 1 does not counts in row 2 only.
    page.states()[0].filterDropDown->setBoolFilter(0, TagFilterState::With);
    page.states()[1].filterDropDown->setBoolFilter(1, TagFilterState::With);
    // Only the one new dataset is handed over, so the ten from before no longer appear in the
    // counts. It is not reviewed but has the artefact: row 1 refuses it, row 2 takes it, and row
    // 3, without a filter, comes too late.
    page.updateMatchingText(datasets(1, false, true));
    EXPECT_EQ(matching(page), (std::vector<QString>{"(0 matching)", "(1 matching)", "(0 matching)"}));
}

TEST_F(TagsEncodingPageTest, RowsComeAndGoWithOneSignalEach)
{
    TagsEncodingWidget page(*project);
    SignalCount changed(&page, &TagsEncodingWidget::filtersChanged);
    page.states()[0].valueSpinBox->setValue(9);
    EXPECT_EQ(changed.count(), 0) << "a value is no filter";
    page.states()[1].filterDropDown->setBoolFilter(1, TagFilterState::Without);
    EXPECT_EQ(changed.count(), 1);
    // Removes the middle row: the values 9, 2, 3 become 9, 3.
    static_cast<QToolButton*>(page.deleteButton(1))->click();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(page.state().encodings.size(), 2u);
    EXPECT_EQ(page.states()[0].valueSpinBox->value(), 9);
    EXPECT_EQ(page.states()[1].valueSpinBox->value(), 3) << "values are not renumbered";
    // The first row offers no delete button, while the one after it still does.
    EXPECT_EQ(page.deleteButton(0), nullptr);
    ASSERT_NE(page.deleteButton(1), nullptr);
    static_cast<QToolButton*>(page.addButton())->click();
    EXPECT_EQ(changed.count(), 3);
    // The new row is the third and gets 3, although the row before it already holds 3. Values may
    // thus repeat, as 9, 3, 3 here.
    EXPECT_EQ(page.states().back().valueSpinBox->value(), 3);
    page.removeState(7);    // gone already: nothing happens
    EXPECT_EQ(page.states().size(), 3u);
}

TEST_F(TagsEncodingPageTest, StateRoundTripsAndTagChangesRebuildTheRows)
{
    TagsEncodingWidget page(*project);
    ExportOptions::TagsEncodingOptions options;
    TagFilterState reviewed;
    // The filter is laid out for the project's tag types first and only then set by tag index.
    reviewed.setEmptyFilters(project->tagSystem().tagTypes());
    reviewed.setBoolFilter(0, TagFilterState::With);
    TagFilterState poor;
    poor.setEmptyFilters(project->tagSystem().tagTypes());
    // Tag 2 is Quality and choice 1 is Poor.
    poor.setEnumFilter(2, {1});
    options.encodings = {{reviewed, 4}, {poor, 200}};
    page.setState(options);
    EXPECT_EQ(page.state(), options);
    // An empty state is taken literally: the rows go, and no default ones replace them.
    page.setState({});
    EXPECT_TRUE(page.states().empty());

    // There are no rows for these counts to go to. The deletion below then makes one fresh row for
    // each of the two tags left, with neither a count nor a filter.
    page.updateMatchingText(datasets(2, true, false));
    ASSERT_TRUE(project->tagSystem().deleteTag(std::size_t(1)));
    ASSERT_EQ(page.states().size(), 2u);
    EXPECT_EQ(page.states()[0].matchingLabel->text(), "");
    EXPECT_FALSE(page.states()[0].filterDropDown->hasFilter());
}

TEST(TagsEncodingPage, ProjectWithoutTagsShowsOnlyTheAddButton)
{
    auto project = Project::dummyProject(Project::Classification, {}, {});
    TagsEncodingWidget page(*project);
    EXPECT_TRUE(page.state().encodings.empty());
    ASSERT_NE(page.addButton(), nullptr);
    static_cast<QToolButton*>(page.addButton())->click();
    ASSERT_EQ(page.states().size(), 1u);
    // Numbering starts at 1 when there was no row before.
    EXPECT_EQ(page.states()[0].valueSpinBox->value(), 1);
    EXPECT_FALSE(page.states()[0].filterDropDown->hasFilter());
}

// One project and what the master widget should make of it. `type` holds only kinds beyond those
// that follow from the layer counts, and `menu` is written in the form menuTexts returns.
struct MasterCase
{
    char const* what;
    Flags<Project::ProjectType> type;
    int pixelwise;
    int geometric;
    int pages;
    bool selectorShown;
    QString title;
    MasterLabelEncodingWidget::ExportType active;
    QStringList menu;
};

// `pixelwise` may not exceed the number of layers organAndVesselLayers() has, because resize()
// would append empty entries. The flags for layers are set here from the counts, so callers pass
// only extra kinds such as Classification.
std::unique_ptr<Project> projectWith(Flags<Project::ProjectType> type, int pixelwise, int geometric)
{
    Project::PixelwiseLayers pixelwiseLayers = organAndVesselLayers();
    pixelwiseLayers.resize(std::size_t(pixelwise));
    Project::GeometricAnnotationLayers geometricLayers;
    for (int j = 0; j < geometric; ++j)
        geometricLayers.push_back(layerOf({K::Landmark}));
    // layerOf names every layer "Findings"; the second is renamed so that the menu entries can be
    // told apart.
    if (geometric == 2)
        geometricLayers[1]->setName("Second");
    if (pixelwise > 0)
        type |= Project::Pixelwise;
    if (geometric > 0)
        type |= Project::GeometricAnnotations;
    return Project::dummyProject(type, std::move(pixelwiseLayers), std::move(geometricLayers));
}

// A submenu is written behind its title, as in "Pixelwise Segmentation > Organs (checked),
// Vessels", with its entries read by the same function.
QStringList menuTexts(QMenu const& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
    {
        QString text = action->text();
        if (action->menu())
            text += " > " + menuTexts(*action->menu()).join(", ");
        if (action->isChecked())
            text += " (checked)";
        texts << text;
    }
    return texts;
}

TEST(MasterLabelEncoding, PagesMenuAndTitleFollowTheLayers)
{
    // Pages are the layers plus one for Classification: 2 + 1 makes 3 in the second case, 1 + 1 +
    // 1 makes 3 in the fourth. A lone page hides the selector. A kind with several layers gets a
    // submenu, unless it is the only kind: then its layers stand in the menu directly.
    Flags<Project::ProjectType> const none;
    for (MasterCase const& c : {
             MasterCase{"one label-map layer", none, 1, 0, 1, false, "Pixelwise Segmentation", {Project::Pixelwise, 0}, {"Pixelwise Segmentation (checked)"}},
             MasterCase{"two label-map layers and one geometric",
                        none,
                        2,
                        1,
                        3,
                        true,
                        "Pixelwise Segmentation: Organs",
                        {Project::Pixelwise, 0},
                        {"Pixelwise Segmentation > Organs (checked), Vessels", "Geometric Annotations > Findings"}},
             MasterCase{"two geometric layers only", none, 0, 2, 2, true, "Geometric Annotations: Findings", {Project::GeometricAnnotations, 0},
                        {"Findings (checked)", "Second"}},
             MasterCase{"one of each kind",
                        Project::Classification,
                        1,
                        1,
                        3,
                        true,
                        "Pixelwise Segmentation",
                        {Project::Pixelwise, 0},
                        {"Pixelwise Segmentation (checked)", "Geometric Annotations", "Imagewise Classification"}},
             MasterCase{"nothing", none, 0, 0, 0, false, "", {Project::ProjectType(0), 0}, {}},
         })
    {
        SCOPED_TRACE(c.what);
        auto project = projectWith(c.type, c.pixelwise, c.geometric);
        MasterLabelEncodingWidget master(*project);
        EXPECT_EQ(master.stack()->count(), c.pages);
        EXPECT_EQ(!master.selectorRow()->isHidden(), c.selectorShown);
        EXPECT_EQ(master.selectorButton()->text(), c.title);
        EXPECT_EQ(master.activeExportType(), c.active);
        EXPECT_EQ(menuTexts(*master.buildPageMenu()), c.menu);
        ExportOptions::LabelEncodingOptions const state = master.state();
        EXPECT_EQ(state.pixelwiseEncoding.size(), std::size_t(c.pixelwise));
        EXPECT_EQ(state.geometricAnnotationsEncoding.size(), std::size_t(c.geometric));
        // There is one tags entry even where the stack has no tags page, as in the case "nothing"
        // with 0 pages.
        EXPECT_EQ(state.tagsEncoding.size(), 1u);
    }
}

// The selector opens a list: with the application's style it is framed like a combo box, with a down arrow at the
// right of the current choice.
TEST(MasterLabelEncoding, TheSelectorLooksLikeTheDropDownItIs)
{
    QString const previousStyle = qApp->styleSheet();
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    auto project = projectWith(Project::Classification, 2, 1);
    MasterLabelEncodingWidget master(*project);
    master.resize(600, 400);
    master.show();
    // Lets the pending layout and style events run before the picture is taken.
    QApplication::processEvents();
    QToolButton* selector = master.selectorButton();
    QImage const picture = selector->grab().toImage();
    // The style belongs to the whole application, so it is put back before the first assertion
    // that could leave the test early.
    qApp->setStyleSheet(previousStyle);
    ASSERT_GT(picture.width(), 40);

    // Sampled near the top edge at half the width, to get the background and not the text. The
    // frame is sampled in the leftmost column at half the height.
    QColor const inside = picture.pixelColor(picture.width() / 2, 3);
    QColor const frame = picture.pixelColor(0, picture.height() / 2);
    EXPECT_GT(std::abs(frame.lightness() - inside.lightness()), 20) << "no frame around the selector";
    int arrowPixels = 0;
    // Looks at a strip 22 pixels wide at the right and leaves out the last two columns, where the
    // frame would be counted as arrow. The width check above keeps the strip inside the picture. A
    // pixel counts when it is more than 60 lighter than the background, so the arrow has to be the
    // lighter of the two.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = picture.width() - 24; x < picture.width() - 2; ++x)
            arrowPixels += picture.pixelColor(x, y).lightness() > inside.lightness() + 60;
    EXPECT_GT(arrowPixels, 4) << "no arrow at the right of the choice";
}

TEST(MasterLabelEncoding, ChoosingPagesThroughTheMenuAndTheType)
{
    auto project = projectWith(Project::Classification, 2, 1);
    MasterLabelEncodingWidget master(*project);
    SignalCount changed(&master, &MasterLabelEncodingWidget::encodingTypeChanged);
    TestSupport::DialogAnswers answers;
    // The layer entries sit in submenus: the answer picks "Findings" there as the user would.
    answers.answer(TestSupport::DialogAnswers::Kind::Menu, [](QtHelpers::DialogRequest const& request) {
        // findChildren also goes down into the submenus, which the menu's own actions() would not.
        for (QAction* action : request.widget->findChildren<QAction*>())
            if (action->text() == "Findings")
                action->trigger();
        // The choice is already made by trigger(), so the answer itself carries nothing.
        return QtHelpers::DialogAnswer{};
    });
    master.selectorButton()->click();
    EXPECT_EQ(master.selectorButton()->text(), "Geometric Annotations: Findings");
    EXPECT_EQ(master.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::GeometricAnnotations, 0}));
    EXPECT_EQ(changed.count(), 1);

    master.setActiveExportType({Project::Classification, 0});
    EXPECT_EQ(master.selectorButton()->text(), "Imagewise classification");
    EXPECT_EQ(master.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Classification, 0}));
    // The project has two label-map layers, so index 5 has no page and the earlier choice stays.
    master.setActiveExportType({Project::Pixelwise, 5});
    EXPECT_EQ(master.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Classification, 0})) << "no such page";

    auto withoutTags = projectWith({}, 1, 0);
    MasterLabelEncodingWidget single(*withoutTags);
    // This project is no classification, so the tags page cannot be chosen and the label-map page
    // stays active.
    single.setActiveExportType({Project::Classification, 0});
    EXPECT_EQ(single.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Pixelwise, 0}));
}

TEST(MasterLabelEncoding, StateAppliesWhatFitsAndSelectsThroughTheProjectsLayers)
{
    auto project = projectWith(Project::Classification, 1, 1);
    MasterLabelEncodingWidget master(*project);
    // Starts from the widget's own state, so that the parts not changed below still fit the
    // project.
    ExportOptions::LabelEncodingOptions options = master.state();
    ExportOptions::TagsEncodingOptions const tags = options.tagsEncoding.front();

    // Made for three label-map layers: the first entry is applied, and (16, 0) is the geometric page of this
    // project, not page 3 of the lists.
    options.pixelwiseEncoding = {{{0, 9, 9}}, {{0, 1}}, {{0, 2}}};
    options.activeType = Project::GeometricAnnotations;
    options.activeIndex = 0;
    ExportOptions::TagsEncodingOptions two;
    two.encodings.resize(2);
    // Unlike the label-map lists, of which the first is applied although there are too many, tags
    // pages are taken only when there is exactly one.
    options.tagsEncoding = {two, two};
    master.setState(options);
    EXPECT_EQ(master.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::GeometricAnnotations, 0}));
    ExportOptions::LabelEncodingOptions const shown = master.state();
    EXPECT_EQ(shown.pixelwiseEncoding.front().values, (std::vector<std::uint8_t>{0, 9, 9}));
    EXPECT_EQ(shown.tagsEncoding.front(), tags) << "two tags pages: the page stays";

    options.tagsEncoding = {two};
    master.setState(options);
    EXPECT_EQ(master.state().tagsEncoding.front().encodings.size(), 2u);

    // New layers rebuild the pages with their defaults and page 0 current.
    project->layersAboutToChange.emitSignal();
    // The pages go as soon as the change is announced and come back only after it. This widget is
    // in no shown window and is rebuilt at once, unlike the one in the last test.
    EXPECT_EQ(master.stack()->count(), 0);
    project->layersChanged.emitSignal();
    EXPECT_EQ(master.stack()->count(), 3);
    EXPECT_EQ(master.activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Pixelwise, 0}));
    // The 0, 9, 9 set above is lost: a rebuilt page starts from the labels' own values again.
    EXPECT_EQ(master.state().pixelwiseEncoding.front().values, (std::vector<std::uint8_t>{0, 1, 2}));
}

/// The colours of the swatches of a page.
QStringList swatchColours(QWidget const& page)
{
    // Labels without a pixmap are plain text and are passed over. The colour is read at pixel (8,
    // 8), so a swatch must be larger than that, and is given as "#rrggbb".
    QStringList colours;
    for (QLabel const* label : page.findChildren<QLabel*>())
        if (QPixmap const pixmap = label->pixmap(Qt::ReturnByValue); !pixmap.isNull())
            colours << pixmap.toImage().pixelColor(8, 8).name();
    return colours;
}

// A label recoloured while the Export screen is behind another one: its pages stay as they are until it shows
// (building them held up the screen the user works on), then show the new colour; asked for its state meanwhile (a
// label added), it answers for the layers as they are.
TEST(MasterLabelEncoding, PagesNotShownInAShownWindowAreBuiltWhenTheyShow)
{
    auto project = projectWith(Flags<Project::ProjectType>(), 1, 0);
    QWidget window;
    auto* const master = new MasterLabelEncodingWidget(*project);
    // The window owns the widget from here on and deletes it, while the project, declared earlier,
    // outlives both.
    master->setParent(&window);
    // An explicit hide() keeps the widget hidden when the window is shown; otherwise it would
    // appear with its parent.
    master->hide();
    window.show();
    QApplication::processEvents();
    // A QPointer turns null when its object is deleted, so it tells a kept page from a rebuilt
    // one, which comparing addresses could not do reliably.
    QPointer<PixelwiseEncodingWidget> const before = master->pixelwisePages().front();

    project->layersAboutToChange.emitSignal();
    // In 8 bits, 0.5 is 127.5, rounded to 128 or hex 80, hence the "#ff8000" looked for below.
    project->pixelwiseLayers[0]->types()[1].color = Eigen::Vector4d(1.0, 0.5, 0.0, 1.0);
    project->layersChanged.emitSignal();
    EXPECT_FALSE(before.isNull()) << "the pages not shown were built again";

    master->show();
    QApplication::processEvents();
    EXPECT_TRUE(before.isNull());
    ASSERT_EQ(master->pixelwisePages().size(), 1u);
    QStringList const shown = swatchColours(*master->pixelwisePages().front());
    EXPECT_TRUE(shown.contains("#ff8000") && !shown.contains("#ff0000")) << shown.join(", ").toStdString();

    master->hide();
    project->layersAboutToChange.emitSignal();
    project->pixelwiseLayers[0]->types().push_back(label(13, "Vessel", 9, {0, 1, 1, 1}));
    project->layersChanged.emitSignal();
    // The widget is still hidden, so its pages have not followed the change, yet the state already
    // has the new label's 9 after 0, 1, 2.
    EXPECT_EQ(master->state().pixelwiseEncoding.front().values, (std::vector<std::uint8_t>{0, 1, 2, 9}));
}

}    // namespace
}    // namespace Ombrelix::Export

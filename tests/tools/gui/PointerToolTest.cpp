/*
 * Drives the pointer tool and its page against an in-memory or remote tool project and a real
 * display, without a main window. A fixture builds the project, the display, the tool and the page
 * in that order. A test then loads the dataset, activates the tool where statistics or hovering
 * matter, and paints labels into the active layer. Each paint raises the layer's data timestamp,
 * which an active tool answers with a new statistics computation: on the spot for a small image,
 * by a worker for a large one. Tests therefore read the page directly in the first case and wait
 * with a time limit in the second. Settings and style sheets outlive a single fixture, so the
 * tests that change them also set them again.
 */
#include "app/StyleSheets.h"
#include "files/PathLoading.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/RealWorldMappingDataComponent.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/DefaultAction.h"
#include "utils/DadoruSettings.h"
#include "widgets/FrameSelector.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;
using TestSupport::ToolProject;

namespace {

/// A pointer tool with its page over the tool project and a display; the dataset is loaded on request.
struct PointerFixture
{
    // With the spacing fixed at 0.5 x 0.5 x 2.0 mm, one pixel covers 0.25 mm², the figure behind
    // the expected areas in the statistics. The default of four slices makes a volume; tests that
    // need a flat image pass one slice.
    explicit PointerFixture(Eigen::Vector3i const& size = {16, 12, 4}, int frames = 2, bool readOnly = false, Project::Type type = Project::InMemory)
        : tools(size, frames, readOnly, {0.5, 0.5, 2.0}, type)
    {
        // The tool gets its project and display before it builds the page, because the page
        // already reflects the project when it is made: a read-only project has its marking box
        // disabled before a dataset is loaded.
        tool.project = tools.project.get();
        tool.display = DisplayWidgetMultiAdapter(display);
        // The page is made without a parent widget, so this pointer is its only owner.
        page.reset(tool.ui(nullptr));
    }

    DataSet& load()
    {
        // The tool only holds a plain pointer to the dataset, which stays with the project. The
        // pointer has to be set before dataSetChanged(), which takes no argument and so can learn
        // of the new dataset only from the member.
        DataSet& dataSet = tools.load();
        tool.dataSet = &dataSet;
        tool.dataSetChanged();
        return dataSet;
    }
    void activate()
    {
        // The flag goes up before activate() and down only after deactivate(), so the tool counts
        // as active during both calls. Tests should go through this pair and not call the tool
        // directly, or flag and state drift apart.
        tool.active = true;
        tool.activate();
    }
    void deactivate()
    {
        tool.deactivate();
        tool.active = false;
    }
    /// Paints a label into a rectangle of the current frame of the active layer and marks the frame changed and the layer
    /// edited, as the painting tools do.
    void paint(std::uint8_t label, int x0, int y0, int x1, int y1)
    {
        // Both corners are included: paint(2, 0, 0, 1, 0) writes two pixels, paint(1, 0, 9, 9, 9)
        // a full row of ten. Pixels lie row by row, so (x, y) is at y * width + x. Nothing checks
        // the rectangle against the image, and a layer must be active and its label map hold one
        // byte per pixel.
        DataSet::PixelwiseData* layer = tool.dataSet->pixelwise();
        auto* values = static_cast<std::uint8_t*>(layer->labelMap->mem(-1)->data());
        int const width = layer->labelMap->get(-1)->descriptor().width();
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                values[std::size_t(y) * std::size_t(width) + std::size_t(x)] = label;
        // The announcements come after the last pixel is written. Raising the timestamp starts a
        // computation in an active tool within the call, and that computation would otherwise see
        // a half painted rectangle.
        layer->labelMap->get(-1)->setDirtyMem();
        layer->incrementDataTimestamp();
    }
    /// The texts of a table row.
    static QStringList row(QTableWidget* table, int index)
    {
        // A cell without an item gives an empty string, so the list has one entry for each column
        // and can be compared with a whole expected row.
        QStringList texts;
        for (int column = 0; column < table->columnCount(); ++column)
            texts << (table->item(index, column) ? table->item(index, column)->text() : QString());
        return texts;
    }

    // Members are destroyed in reverse order: the page goes first, then the tool, then the display
    // and last the project. The tool points to the display and the project, so these must stay
    // declared above it.
    ToolProject tools;
    GUI::RadiologyDisplay display;
    DefaultAction tool;
    std::unique_ptr<QWidget> page;
};

}    // namespace

TEST(PointerTool, ViewKindsFollowWhatTheViewsAcceptAndTheButtons)
{
    struct Case
    {
        char const* name;
        int slices;
        bool enabled2D, enabledSlices, enabled3D;
    };
    // A single slice can be shown only in the 2D view; four slices only in the slice views and the
    // 3D view. The three flags serve both for the enabled buttons and, apart from 3D, for the
    // views shown after loading.
    for (Case const& c : {Case{"single slice", 1, true, false, false}, Case{"volume", 4, false, true, true}})
    {
        SCOPED_TRACE(c.name);
        PointerFixture pointer({16, 12, c.slices});
        DefaultAction::Page const& page = pointer.tool.page();
        Properties settings;
        settings.setParam("Views3D", false);
        settings.setParam("ViewsLayout", 2);
        pointer.tool.configure(&settings);
        // The button follows at once, the views at the next dataset; the layout at once.
        EXPECT_FALSE(page.show3DView->isChecked());
        // Still shown although its button is already off: configure() leaves the view itself alone
        // until load() brings a dataset.
        EXPECT_TRUE(pointer.display.is3DViewShown());
        EXPECT_EQ(pointer.display.layoutMode(), GUI::RadiologyDisplay::LayoutMode::Focused);

        pointer.load();
        EXPECT_EQ(page.show2DViews->isEnabled(), c.enabled2D);
        EXPECT_EQ(page.showSliceViews->isEnabled(), c.enabledSlices);
        EXPECT_EQ(page.show3DView->isEnabled(), c.enabled3D);
        EXPECT_EQ(pointer.display.is2DViewShown(), c.enabled2D);
        EXPECT_EQ(pointer.display.areMPRViewsShown(), c.enabledSlices);
        // False in both cases for different reasons: the single slice has no 3D view, and for the
        // volume the setting switched it off.
        EXPECT_FALSE(pointer.display.is3DViewShown());

        Properties written;
        pointer.tool.configuration(&written);
        // The two variables start with the opposite of what is expected, true and 0, so a
        // parameter that is found but not filled in would fail as well.
        bool views3D = true;
        int layout = 0;
        EXPECT_TRUE(written.param("Views3D", views3D) && !views3D);
        EXPECT_TRUE(written.param("ViewsLayout", layout) && layout == 2);
    }
}

TEST(PointerTool, TheViewButtonsAndLayoutBoxDriveTheDisplay)
{
    PointerFixture pointer;
    pointer.load();
    DefaultAction::Page const& page = pointer.tool.page();
    // For a volume the slice views are shown after loading, so one click hides them. The 3D view
    // remains, which is why the click is accepted.
    page.showSliceViews->click();
    EXPECT_FALSE(pointer.display.areMPRViewsShown());
    page.viewLayout->setCurrentIndex(1);
    EXPECT_EQ(pointer.display.layoutMode(), GUI::RadiologyDisplay::LayoutMode::Stacked);
    EXPECT_EQ(page.viewLayout->itemText(2), "Focused");
}

TEST(PointerTool, TheViewAreaNeverEmptiesAndEveryLayoutControlSaysWhatItDoes)
{
    PointerFixture pointer;
    pointer.load();
    DefaultAction::Page const& page = pointer.tool.page();
    for (QWidget const* control : std::initializer_list<QWidget const*>{page.show2DViews, page.showSliceViews, page.show3DView, page.viewLayout})
        EXPECT_FALSE(control->toolTip().isEmpty()) << control->objectName().toStdString();
    GUI::RadiologyDisplay const& display = pointer.display;
    ASSERT_FALSE(page.show2DViews->isEnabled()) << "a volume has no 2D view";
    EXPECT_TRUE(page.show2DViews->toolTip().contains("not for this image")) << page.show2DViews->toolTip().toStdString();

    // The clicks start with slice views and 3D view both shown. The first leaves the 3D view
    // alone, the second would leave nothing and is refused, the third brings the slice views back,
    // and only then does the same click on the 3D button succeed.
    TestSupport::clickOn(page.showSliceViews);
    EXPECT_TRUE(!display.areMPRViewsShown() && display.is3DViewShown()) << "the 3D view alone";
    TestSupport::clickOn(page.show3DView);
    EXPECT_TRUE(page.show3DView->isChecked()) << "the last shown kind stays on";
    EXPECT_TRUE(display.is3DViewShown());
    TestSupport::clickOn(page.showSliceViews);
    TestSupport::clickOn(page.show3DView);
    EXPECT_FALSE(page.show3DView->isChecked()) << "with the slice views shown the 3D view may go";
    EXPECT_TRUE(display.areMPRViewsShown() && !display.is3DViewShown());
}

TEST(PointerTool, MarkingARangeSkipsFramesWithDataOnlyWhenAskedAndUnmarkingClearsAll)
{
    PointerFixture pointer({16, 12, 1}, 10);
    DataSet& dataSet = pointer.load();
    DefaultAction::Page const& page = pointer.tool.page();
    // Here and below, isHidden() asks for the widget's own state. The page is never shown in most
    // tests, and isVisible() would be false for everything on it.
    EXPECT_FALSE(page.rangeGroupBox->isHidden());
    dataSet.pixelwise()->setHasData(2, true, false);
    dataSet.pixelwise()->setHasData(5, true, false);
    page.frameSelector->setMode(page.frameSelector->modeBox()->findText("All frames"));
    page.onlyOnNonAnnotated->setChecked(true);

    // The counter is connected after the frames got their data, so it sees only what the range
    // buttons announce.
    int changes = 0;
    pointer.tools.project->descriptorChanged.connect([&](DataDescriptor*) { ++changes; });
    page.markRangeAnnotated->click();
    for (std::size_t frame = 0; frame < 10; ++frame)
        EXPECT_EQ(dataSet.descriptor.isConsideredAnnotated(frame), frame != 2 && frame != 5) << frame;
    // One announcement for each frame whose mark changes: ten frames less the two with data.
    // Having data is not itself a mark, so frames 2 and 5 report false above.
    EXPECT_EQ(changes, 8);
    EXPECT_TRUE(page.singleFrameAnnotated->isChecked());    // frame 0 follows through the descriptor signal

    changes = 0;
    page.markRangeAnnotated->click();    // nothing changes, nothing is announced
    EXPECT_EQ(changes, 0);
    // The option to skip frames with data is still checked here; the frames marked before must
    // lose their marks nonetheless.
    page.markRangeNotAnnotated->click();
    for (std::size_t frame = 0; frame < 10; ++frame)
        EXPECT_FALSE(dataSet.descriptor.isConsideredAnnotated(frame)) << frame;
    EXPECT_FALSE(page.singleFrameAnnotated->isChecked());
}

TEST(PointerTool, AReadOnlyProjectDisablesMarkingAndTags)
{
    PointerFixture pointer({16, 12, 1}, 1, true);
    DefaultAction::Page const& page = pointer.tool.page();
    // Checked before and after loading, since a new dataset makes the page update its controls and
    // must not enable the box again.
    EXPECT_FALSE(page.annotatedGroupBox->isEnabled());
    pointer.load();
    EXPECT_FALSE(page.annotatedGroupBox->isEnabled());
    EXPECT_TRUE(page.rangeGroupBox->isHidden());
    EXPECT_EQ(page.tagSelector->toolTip(), "Tags cannot be changed when the project is read-only");
}

TEST(PointerTool, CommentsGoToTheDescriptorAndComeBackFromIt)
{
    PointerFixture pointer;
    DataSet& dataSet = pointer.load();
    DefaultAction::Page const& page = pointer.tool.page();
    // Return ends the editing, and that is the moment the text reaches the descriptor.
    TestSupport::typeQuickly(page.commentEdit, "check the apex");
    TestSupport::pressKeyOn(page.commentEdit, Qt::Key_Return);
    EXPECT_EQ(dataSet.descriptor.comments, "check the apex");
    // The edit losing its focus ends the editing again, with nothing new to send.
    dataSet.descriptor.comments = "changed elsewhere";
    // The box still holds "check the apex" while the descriptor says something else. If the page
    // sent its text at each end of editing, and not only after the user changed it, this signal
    // would overwrite the newer comment.
    emit page.commentEdit->editingFinished();
    EXPECT_EQ(dataSet.descriptor.comments, "changed elsewhere");
    dataSet.descriptor.comments = "check the apex";
    // The opposite direction: a change requested at the descriptor has to appear in the box
    // without a reload.
    dataSet.descriptor.requestCommentsChange("second look");
    EXPECT_EQ(page.commentEdit->text(), "second look");
}

// Typed text that cannot be stored would be dropped without a word: the box takes no input where the comment cannot
// change, and says why. The server takes comments from annotators as from data editors; "Consider annotated" follows
// the right to annotate, which needs no right to edit records.
TEST(PointerTool, TheCommentBoxTakesNoInputWhereTheCommentCannotChange)
{
    struct Case
    {
        char const* what;
        bool readOnlyProject;
        bool mayAnnotate;
        bool mayEditRecords;
        bool readOnlyDataset;
        char const* tooltip;
    };
    // An empty tooltip stands for an editable box. The first case lacks the permissions too, yet
    // expects the read-only project as the reason, so that reason comes before the missing
    // permission. Likewise the read-only dataset is named although both rights are given.
    for (Case const& c : {Case{"reviewer", true, false, false, false, "The comment cannot be changed when the project is read-only"},
                          Case{"neither annotator nor data editor", false, false, false, false, "You do not have the permission to edit the comment"},
                          Case{"annotator without the data right", false, true, false, false, ""},
                          Case{"read-only dataset", false, true, true, true, "The comment cannot be changed, because the dataset is read-only"},
                          Case{"editor", false, true, true, false, ""}})
    {
        SCOPED_TRACE(c.what);
        PointerFixture pointer({16, 12, 4}, 2, c.readOnlyProject);
        // Rights, read-only mark and stored comment are set before load(), so that the page meets
        // them when it takes up the dataset.
        pointer.tools.project->permissions.canAnnotate = c.mayAnnotate;
        pointer.tools.project->permissions.canEditData = c.mayEditRecords;
        pointer.tools.descriptor->readOnly = c.readOnlyDataset;
        pointer.tools.descriptor->comments = "as stored";
        pointer.load();
        QLineEdit* const box = pointer.tool.page().commentEdit;
        pointer.page->show();
        box->setFocus();
        // The cursor goes to the end first, so that accepted input is appended and gives "as
        // stored-typed" and does not land in front of or inside the stored text.
        TestSupport::pressKeyOn(box, Qt::Key_End);
        TestSupport::typeQuickly(box, "-typed");
        TestSupport::pressKeyOn(box, Qt::Key_Return);
        // One side has to be a std::string: comparing two character pointers would compare
        // addresses, not texts.
        bool const editable = c.tooltip == std::string();
        EXPECT_EQ(box->text(), editable ? "as stored-typed" : "as stored");
        EXPECT_EQ(pointer.tools.descriptor->comments, editable ? "as stored-typed" : "as stored");
        EXPECT_EQ(box->toolTip(), c.tooltip);
        // Follows canAnnotate and not canEditRecords' counterpart canEditData: the annotator
        // without the data right may still mark frames. The comment box, in contrast, accepts
        // either right.
        EXPECT_EQ(pointer.tool.page().annotatedGroupBox->isEnabled(), !c.readOnlyProject && !c.readOnlyDataset && c.mayAnnotate);
    }
}

// A labels server keeps no "considered annotated" marks: in a remote project the buttons are off and say why, and a
// mark set past them is refused, instead of being taken and lost on reopening.
TEST(PointerTool, ARemoteProjectTakesNoConsideredAnnotatedMarksAndSaysWhy)
{
    PointerFixture pointer({16, 12, 4}, 2, false, Project::Remote);
    pointer.load();
    pointer.page->show();
    DefaultAction::Page const& page = pointer.tool.page();
    QString const why = "The labels server does not keep frames marked \"Consider annotated, even if empty\": in a remote project the mark "
                        "would be lost on reopening and never reach the other users.";
    EXPECT_FALSE(page.annotatedGroupBox->isEnabled());
    EXPECT_EQ(page.annotatedGroupBox->toolTip(), why);
    EXPECT_EQ(page.singleFrameAnnotated->toolTip(), why);
    TestSupport::clickOn(page.singleFrameAnnotated);
    EXPECT_FALSE(page.singleFrameAnnotated->isChecked());
    // Goes past the disabled button straight to the descriptor, which has to refuse the mark by
    // itself.
    pointer.tools.descriptor->considerFrameAnnotated(0, true);
    EXPECT_FALSE(pointer.tools.descriptor->isConsideredAnnotated(std::nullopt));
}

TEST(PointerTool, ImageInformationShowsTheFilledFieldsWhenTheSettingAsks)
{
    // Gives the settings an application name of their own before the first DadoruSettings object
    // is made below.
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "PointerTool"));
    PointerFixture pointer;
    auto& info = pointer.tools.image->components().getOrCreate<ImageInfoDataComponent>();
    info.seriesNumber = std::string("7");
    {
        // The object lives only in this block, so it is gone before load() makes the page look at
        // the setting. The same pattern below ends it before the change is signalled.
        DadoruSettings settings;
        settings.m_showPatientInformation = true;
    }
    DataSet& dataSet = pointer.load();

    DefaultAction::Page const& page = pointer.tool.page();
    EXPECT_FALSE(page.imageInfoGroupBox->isHidden());
    // Only the series number was filled in, so only it gets a row; fields without a value are left
    // out and take no space.
    ASSERT_EQ(page.imageInfoLayout->rowCount(), 2);    // the row and a spacing row
    auto* label = qobject_cast<QLabel*>(page.imageInfoLayout->itemAt(0, QFormLayout::LabelRole)->widget());
    auto* value = qobject_cast<QLineEdit*>(page.imageInfoLayout->itemAt(0, QFormLayout::FieldRole)->widget());
    ASSERT_TRUE(label && value);
    EXPECT_EQ(label->text(), "Series Number");
    EXPECT_EQ(value->text(), "7");
    EXPECT_TRUE(value->isReadOnly());

    {
        DadoruSettings settings;
        settings.m_showPatientInformation = false;
    }
    // The page learns of the new setting through this signal, with no new dataset. Its rows are
    // removed and not just hidden, hence the row count of 0.
    DadoruSettings::settingsChanged.emitSignal();
    EXPECT_TRUE(page.imageInfoGroupBox->isHidden());
    EXPECT_EQ(page.imageInfoLayout->rowCount(), 0);
    (void)dataSet;
}

TEST(PointerTool, StatisticsListTheLayersLabelsInOrderWithMappedValues)
{
    PointerFixture pointer({10, 10, 1}, 1);
    // Each pixel's value is its own index, so (x, y) holds y * 10 + x and the statistics of a
    // painted rectangle can be worked out by hand.
    auto* intensities = static_cast<std::int16_t*>(pointer.tools.image->mem(0)->data());
    for (int i = 0; i < 100; ++i)
        intensities[i] = std::int16_t(i);
    pointer.tools.image->components().getOrCreate<RealWorldMappingDataComponent>().mappings = {{"", "", 2.0, 0.0},
                                                                                               {"Hounsfield", "HU", 1.0, -1024.0}};
    pointer.load();
    pointer.activate();
    DefaultAction::Page const& page = pointer.tool.page();
    EXPECT_FALSE(page.statisticsHint->isHidden());    // no label yet

    pointer.paint(2, 0, 0, 1, 0);    // Spleen on values 0 and 1
    pointer.paint(1, 0, 9, 9, 9);    // Liver on 90 to 99
    pointer.paint(9, 5, 5, 5, 5);    // not a label of the layer
    DefaultAction::StatisticsWidget* widget = pointer.tool.segmentationStatsWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(page.statisticsHint->isHidden());
    QTableWidget* table = widget->table();
    // The heading and two labels. Value 9 was painted too, but the layer has no such label, so it
    // gets no row.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(PointerFixture::row(table, 0), (QStringList{"", "Name", "Areas", "Mean", "SD", "Min", "Max", ""}));
    // Layer order (Liver before Spleen); 10 pixels of 0.5 x 0.5 mm.
    EXPECT_EQ(PointerFixture::row(table, 1), (QStringList{"", "Liver", "2.50 mm²", "94.5", "2.87228", "90", "99", ""}));
    // Two pixels of 0.25 mm² give 0.50 mm². The spread divides by the count, not by the count less
    // one: for 0 and 1 that is 0.5, and for 90 to 99 the square root of 8.25, which is 2.87228.
    EXPECT_EQ(PointerFixture::row(table, 2).mid(1, 6), (QStringList{"Spleen", "0.50 mm²", "0.5", "0.5", "0", "1"}));
    // Mean and SD (columns 3 and 4) share the space with Min and Max (5 and 6): one pair is hidden
    // while the other shows, and swapColumns() exchanges them.
    EXPECT_TRUE(table->isColumnHidden(5));
    widget->swapColumns();
    EXPECT_TRUE(table->isColumnHidden(3));
    EXPECT_FALSE(table->isColumnHidden(6));

    // Only the named mapping is offered; choosing it shifts the values, not the spread, and adds the unit.
    ASSERT_FALSE(widget->unitRow()->isHidden());
    // Two entries: the unmapped values, shown so far, and the one mapping with a name.
    ASSERT_EQ(widget->unitSelector()->count(), 2);
    // Slope 1 and offset -1024 turn the mean 94.5 into -929.5 and the range 90 to 99 into -934 to
    // -925. The offset cancels out of the spread, which stays 2.87228.
    widget->unitSelector()->setCurrentIndex(1);
    EXPECT_EQ(PointerFixture::row(table, 1).mid(3, 4), (QStringList{"-929.5 HU", "2.87228 HU", "-934 HU", "-925 HU"}));
    EXPECT_FALSE(table->isColumnHidden(3));    // a refill shows mean and SD again

    pointer.page->resize(420, 820);
    // The picture is for looking at; no expectation depends on it or on whether it could be saved.
    QString const folder = qEnvironmentVariable("OMBRELIX_RENDER_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    pointer.page->grab().save(folder + "/pointer-page.png");

    // A row's position leads the slice views there; the heading row does nothing.
    QList<double> const position = table->item(1, 1)->data(LabelStatisticsWidget::positionRole).value<QList<double>>();
    // The middle of the painted row in pixels, not millimetres: x from 0 to 9 gives 4.5, and y is
    // 9 throughout.
    EXPECT_EQ(position, (QList<double>{4.5, 9.0, 0.0}));
    pointer.deactivate();
}

// The heading is the table's first row: on a page too short for all of them, five labels stay in sight below it
// and the page scrolls instead, with the application's style sheet as the user sees it.
TEST(PointerTool, TheStatisticsTableKeepsFiveLabelsInSightBelowItsHeading)
{
    // The style sheet applies to the whole application and is taken off at the end. The checks
    // here are EXPECT, which carry on after a failure; an ASSERT would return early and leave the
    // style to the tests that follow.
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    std::unordered_map<int, Utils::Statistics> statistics;
    std::vector<LabelStatisticsWidget::Entry> entries;
    for (int key = 1; key <= 7; ++key)
    {
        statistics[key].count = std::uint64_t(key);
        entries.push_back({key, QString("Label %1").arg(key), {0.2 * (key % 5), 0.5, 0.8, 1.0}});
    }
    QScrollArea page;
    page.setWidgetResizable(true);
    // The scroll area takes ownership in setWidget(), so the widget is not deleted here.
    auto* widget = new LabelStatisticsWidget("Segmentations");
    page.setWidget(widget);
    page.resize(420, 120);
    page.show();
    widget->fill(statistics, entries, {});
    // Only the layouts: a whole turn of the event loop would also run timers that other tests left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QTableWidget const& table = *widget->table();
    int labelsInSight = 0;
    for (int row = 1; row < table.rowCount(); ++row)
    {
        // A row counts only if it lies wholly inside the viewport; one cut off at the top or
        // bottom does not. The loop starts at 1 because row 0 is the heading.
        int const top = table.rowViewportPosition(row);
        labelsInSight += top >= 0 && top + table.rowHeight(row) <= table.viewport()->height();
    }
    EXPECT_EQ(table.rowViewportPosition(0), 0) << "the heading on top";
    EXPECT_GE(labelsInSight, UI::rowsKeptInSight);
    EXPECT_GT(page.verticalScrollBar()->maximum(), 0) << "the page scrolls instead";
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

TEST(PointerTool, TheScalingWarningShowsOnlyForAMatrixThatChangesSizes)
{
    auto diagonal = [](double x, double y, double z) {
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix.diagonal().head<3>() << x, y, z;
        return matrix;
    };
    // The trip through float leaves small rounding errors, so the axes are no longer of exactly
    // unit length. Comparing sizes without a tolerance would warn about a mere rotation.
    Eigen::Matrix4d rotated = Eigen::Matrix4d::Identity();
    rotated.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix().cast<float>().cast<double>();
    struct Case
    {
        char const* what;
        Eigen::Matrix4d matrix;
        bool warned;
    };
    // What counts is the length of each axis, not its sign: -1 is a mirror image and passes, 0.5
    // is a scaling and warns. A deviation of 0.00001 still passes as rounding.
    std::vector<Case> cases = {
        {"identity", Eigen::Matrix4d::Identity(), false},
        {"mirrored (negative qfac)", diagonal(-1, 1, 1), false},
        {"rotated, stored as float", rotated, false},
        {"rounded", diagonal(1.00001, 1, 1), false},
        {"scaled", diagonal(2, 1, 1), true},
        {"mirrored and scaled", diagonal(-1, 1, 0.5), true},
    };
    // A plain NIfTI written by nibabel: radiological orientation, nothing scaled.
    QString const nifti = "/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii";
    // The case is added only where the file exists and loads; elsewhere the test runs with the
    // built-in matrices alone.
    if (auto const loaded = QFileInfo::exists(nifti) ? IO::loadSharedImageSetFromPath(nifti, "", nullptr, nullptr) : nullptr)
        cases.push_back({"anatomical.nii", loaded->matrix(0), false});

    for (Case const& c : cases)
    {
        PointerFixture pointer({10, 10, 2}, 1);
        pointer.tools.image->setMatrix(c.matrix, 0);
        pointer.load();
        pointer.activate();
        EXPECT_EQ(!pointer.tool.page().scalingWarning->isHidden(), c.warned) << c.what;
        pointer.deactivate();
    }
}

TEST(PointerTool, LargeImagesAreComputedByWorkersThatStopOnDeactivation)
{
    struct Case
    {
        Eigen::Vector3i size;
        bool byWorkers;
    };
    // The two sizes lie on either side of the limit: 1,000,000 pixels are still computed within
    // the call, 1,001,000 go to a worker.
    for (Case const& c : {Case{{1000, 1000, 1}, false}, Case{{1001, 1000, 1}, true}})
    {
        SCOPED_TRACE(c.size.x());
        PointerFixture pointer(c.size, 1);
        pointer.load();
        pointer.paint(1, 10, 10, 20, 20);
        pointer.activate();
        QTableWidget* table = pointer.tool.segmentationStatsWidget()->table();
        if (!c.byWorkers)
        {
            EXPECT_EQ(table->rowCount(), 2);
            EXPECT_EQ(pointer.tool.workerCount(), 0u);
            continue;
        }
        // The placeholder stands in the first cell until a result arrives. The wait below asks for
        // an item in row 1 as well, because the row count alone does not show that the row is
        // filled.
        EXPECT_EQ(table->item(0, 0)->text(), "Computing...");
        ASSERT_TRUE(TestSupport::eventually([&] { return table->rowCount() == 2 && table->item(1, 1); }));
        EXPECT_EQ(table->item(1, 1)->text(), "Liver");

        // An edit while a worker runs: the worker reads its own copy; deactivation waits for it and drops its result.
        pointer.paint(2, 30, 30, 40, 40);
        QElapsedTimer timer;
        timer.start();
        pointer.deactivate();
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(pointer.tool.workerCount(), 0u);
        // Gives a result that was still queued the chance to arrive. The placeholder must survive
        // it, which shows that the result was dropped and did not merely come late.
        QCoreApplication::processEvents();
        EXPECT_EQ(table->item(0, 0)->text(), "Computing...");
    }
}

TEST(PointerTool, StatisticsOfADatasetThatGoesWhileTheyStartAreDroppedAndItsLabelsPaintedOverAreNotCounted)
{
    PointerFixture pointer({1001, 1000, 1}, 1);
    pointer.load();
    pointer.paint(1, 10, 10, 20, 20);
    pointer.activate();
    QTableWidget* table = pointer.tool.segmentationStatsWidget()->table();
    ASSERT_EQ(table->item(0, 0)->text(), "Computing...");
    // Painted over at once: the worker counts the labels as they were when it started, the next one the new ones.
    pointer.paint(2, 10, 10, 20, 20);
    // The wait ends at the first filled table. If the outdated result of the first worker were
    // displayed, that table would say "Liver" and the next line would fail.
    ASSERT_TRUE(TestSupport::eventually([&] { return table->rowCount() == 2 && table->item(1, 1); }));
    EXPECT_EQ(table->item(1, 1)->text(), "Spleen");

    // The dataset goes (and is freed) right after its statistics started.
    pointer.paint(1, 30, 30, 40, 40);
    // The tool lets go of the dataset before the project does, so it never holds a pointer to a
    // freed one. The worker started by the paint above may still be running at this point.
    pointer.tool.dataSet = nullptr;
    pointer.tool.dataSetChanged();
    ASSERT_TRUE(pointer.tools.project->setCurrentDataSet(nullptr));
    (void)TestSupport::waitUntil([] { return false; }, 500);
    // The condition of the wait above is never true, so the full half second passes and a late
    // result has time to show up before the rows are searched.
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_FALSE(table->item(row, 1) && table->item(row, 1)->text() == "Liver") << "a result of the dataset that went";
    pointer.deactivate();
}

TEST(PointerTool, StatisticsOfAnEmptyLabelMapLeaveItUnread)
{
    // Large enough for workers and for a label map of fresh pages, which cost nothing while nobody reads them.
    PointerFixture pointer({1001, 1000, 1}, 1);
    DataSet& dataSet = pointer.load();
    int const before = pointer.tool.computationsStarted();
    pointer.activate();
    // Makes sure that a computation was started at all; otherwise the untouched pages at the end
    // would prove nothing.
    EXPECT_GT(pointer.tool.computationsStarted(), before);
    DefaultAction::StatisticsWidget* widget = pointer.tool.segmentationStatsWidget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(TestSupport::eventually([&] { return widget->isHidden(); })) << "no label: no table";
    EXPECT_FALSE(pointer.tool.page().statisticsHint->isHidden());
    MemImage const& labels = *dataSet.pixelwise()->labelMap->mem(0);
    EXPECT_EQ(TestSupport::touchedPages(labels.data(), labels.byteSize()), 0u);
}

TEST(PointerTool, AfterTwoActivationCyclesOneEditStartsOneComputation)
{
    PointerFixture pointer({16, 12, 1}, 1);
    pointer.load();
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        pointer.activate();
        pointer.deactivate();
    }
    pointer.activate();
    int const before = pointer.tool.computationsStarted();
    pointer.paint(1, 0, 0, 2, 2);
    // The image is small enough to be computed within paint(), so the counter can be read at once.
    // A connection left over from the two earlier cycles would add more than one.
    EXPECT_EQ(pointer.tool.computationsStarted(), before + 1);
    pointer.deactivate();
    pointer.paint(1, 0, 0, 2, 2);
    EXPECT_EQ(pointer.tool.computationsStarted(), before + 1);
}

TEST(PointerTool, HoveringOverALabelNamesItUntilAPressBackgroundOrDeactivation)
{
    PointerFixture pointer({16, 12, 1}, 1);
    DataSet& dataSet = pointer.load();
    pointer.paint(2, 4, 4, 6, 6);
    ImageView2D& view = pointer.display.imageView2D();
    // Without a window on screen the view needs its data, a size and a reset before it can project
    // pixels to window positions, which the mouse events below rely on.
    view.setVisibleData({dataSet.image.get()});
    pointer.display.layout(QSize(160, 120));
    view.reset();
    pointer.activate();

    // Sends one event at an image pixel: a move with no button, a press otherwise. The pixel goes
    // to world coordinates and then through the view's own projection, so the test does not depend
    // on zoom or placement.
    auto const move = [&](Eigen::Vector3d const& pixel, int buttons) {
        GUI::MouseEvent event;
        event.type = buttons ? GUI::MouseEvent::Press : GUI::MouseEvent::Move;
        event.button = GUI::MouseEvent::Button(buttons);
        event.buttons = buttons;
        Eigen::Vector3d const window = view.glView().viewState().project(dataSet.image->get(-1)->pixelToWorld(pixel));
        event.position = window.head<2>();
        return view.dispatchMouseEvent(event);
    };
    EXPECT_EQ(move({5, 5, 0}, 0).propagation, GUI::EventResult::Continue);    // the event goes on to the view
    ASSERT_NE(pointer.tool.labelPopup(), nullptr);
    auto* popup = dynamic_cast<FramedIconAndText*>(pointer.tool.labelPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->text(), "Spleen");
    EXPECT_EQ(popup->color(), QColor::fromRgbF(0, 0.5, 0, 1));
    move({5, 5, 0}, GUI::MouseEvent::LeftButton);
    EXPECT_EQ(pointer.tool.labelPopup(), nullptr);
    // Brings the popup back after the press, so that the move to the background has something to
    // remove. Label 2 covers pixels 4 to 6 in both directions; (10, 10) lies outside.
    move({5, 5, 0}, 0);
    move({10, 10, 0}, 0);    // background
    EXPECT_EQ(pointer.tool.labelPopup(), nullptr);
    move({5, 5, 0}, 0);
    ASSERT_NE(pointer.tool.labelPopup(), nullptr);
    pointer.deactivate();
    EXPECT_EQ(pointer.tool.labelPopup(), nullptr);
    move({5, 5, 0}, 0);    // no longer in the views
    EXPECT_EQ(pointer.tool.labelPopup(), nullptr);
}

#include "annotation/DisplayOptionsWidgetOverwrite.h"
#include "annotation/WindowToSelectionHints.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/DisplayOptions2dWidget.h"
#include "sdk/view/InteractiveViewOptionsOverlay.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "tests/annotation/gui/ScreenFixture.h"
#include "tests/support/TestSupport.h"
#include "widgets/GalleryWidget.h"
#include "widgets/SmallDisplayWidgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace Ombrelix {
namespace {

using TestSupport::ScreenFixture;

TEST(AnnotationView, StartsWithoutDatasetAndFollowsTheLoadedOne)
{
    ScreenFixture screen({16, 12, 4}, 123);
    Ui_Annotation const& form = screen.form();
    EXPECT_FALSE(form.DisplayOptionsBox->isEnabled());
    EXPECT_FALSE(form.Opacity->isEnabled());
    EXPECT_FALSE(form.FocusContainer->isVisibleTo(screen.view.get()));
    EXPECT_FALSE(form.RelatedDataGroupBox->isVisibleTo(screen.view.get()));
    ASSERT_NE(screen.view->gallery(), nullptr);

    DataSet& set = screen.load();
    EXPECT_EQ(screen.view->currentDataSet(), &set);
    EXPECT_TRUE(form.DisplayOptionsBox->isEnabled());
    EXPECT_TRUE(form.Opacity->isEnabled());
    EXPECT_TRUE(form.FocusContainer->isVisibleTo(screen.view.get()));
    EXPECT_EQ(form.FocusLabel->text(), "1/123");
    QLabel sized("888/123");
    sized.setFont(form.FocusLabel->font());
    EXPECT_GE(form.FocusLabel->minimumWidth(), sized.sizeHint().width()) << "sized for the widest text";
    EXPECT_EQ(screen.view->frameScrollBar()->maximum(), 122);
    EXPECT_TRUE(form.WindowLevel2D3D->isEnabled()) << "a volume has 2D and 3D windows";
    EXPECT_EQ(form.LabelOpacitySlider3D->value(), 50);

    set.image->setFocus(4);
    EXPECT_EQ(form.FocusLabel->text(), "5/123");
    EXPECT_EQ(screen.view->frameScrollBar()->value(), 4);

    screen.data.project->unloadCurrentDataSet(nullptr);
    EXPECT_EQ(screen.view->currentDataSet(), nullptr);
    EXPECT_FALSE(form.DisplayOptionsBox->isEnabled());
    EXPECT_FALSE(form.FocusContainer->isVisibleTo(screen.view.get()));
    EXPECT_FALSE(screen.view->frameScrollBar()->notchColor);
}

// A wider window widens the views; the tool panel keeps its width.
TEST(AnnotationView, TheViewsTakeTheRoomAWiderWindowGains)
{
    ScreenFixture screen;
    screen.load();
    screen.view->show();
    QCoreApplication::processEvents();
    Ui_Annotation const& form = screen.form();
    int const views = form.DisplayScrollBarContainer->width();
    int const panel = form.SidePanelContainer->width();
    screen.view->resize(screen.view->width() + 300, screen.view->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(form.SidePanelContainer->width(), panel);
    EXPECT_EQ(form.DisplayScrollBarContainer->width(), views + 300);
}

TEST(AnnotationView, SingleFrameTwoDimensionalImage)
{
    ScreenFixture screen({16, 12, 1}, 1);
    screen.load();
    Ui_Annotation const& form = screen.form();
    EXPECT_FALSE(form.FocusContainer->isVisibleTo(screen.view.get()));
    EXPECT_EQ(form.WindowLevel2D3D->currentText(), "2D");
    EXPECT_FALSE(form.WindowLevel2D3D->isEnabled());
    EXPECT_FALSE(form.VisibilityOpacity3DContainer->isVisibleTo(screen.view.get()));
}

TEST(AnnotationView, AnnotationOnlyModeHasNoGallery)
{
    ScreenFixture screen({16, 12, 4}, 1, Project::InMemory, true);
    EXPECT_EQ(screen.view->gallery(), nullptr);
    EXPECT_EQ(screen.view->findChild<QWidget*>("SmallGalleryPlaceholder"), nullptr);
    for (auto const& record : screen.view->panel().actions())
        EXPECT_NE(record.text, "Related Data");
    screen.load();
    EXPECT_TRUE(screen.press(Qt::Key_Left)) << "used up, with no gallery to step";
    QCoreApplication::processEvents();
}

TEST(AnnotationView, ActionsThatNeedADatasetDoNothingWithoutOne)
{
    ScreenFixture screen;
    screen.view->resetViews(true);
    screen.view->frameScrollBar()->setValue(3);
    screen.form().WindowLevelReset->click();
    screen.form().ShowRelated3DCheckBox->click();
    screen.form().WindowLevel2D3D->setCurrentIndex(1);
    EXPECT_TRUE(screen.press(Qt::Key_PageDown));
    EXPECT_FALSE(screen.press(Qt::Key_W));
    EXPECT_EQ(screen.view->currentDataSet(), nullptr);
}

struct ConfigurationCase
{
    char const* what;
    Project::Type type;
    bool local;
};

TEST(AnnotationView, ConfigurationRoundTrip)
{
    for (ConfigurationCase const& c : {ConfigurationCase{"local project", Project::Local, true},
                                       ConfigurationCase{"in-memory project", Project::InMemory, false}})
    {
        ScreenFixture writer({16, 12, 4}, 1, c.type);
        writer.view->windowingPresets().append(Data::Modality::CT, {false, "Lung", 1500, -600});
        writer.form().InterpolationMode->setCurrentIndex(2);
        writer.view->display().imageView2D().setShowIntersectionLines(false);
        writer.view->display().volumeView().setShowSlices(false);
        Properties stored;
        writer.view->configuration(&stored);
        EXPECT_EQ(stored.hasParam("interpolationMode"), c.local) << c.what;
        EXPECT_EQ(stored.subProperties("Pointer") != nullptr, c.local) << c.what << ": the tools' keys";

        ScreenFixture reader({16, 12, 4}, 1, c.type);
        reader.view->configure(&stored);
        EXPECT_EQ(reader.view->windowingPresets().presets(Data::Modality::CT).size(), 1u) << c.what;
        EXPECT_EQ(reader.form().InterpolationMode->currentIndex(), c.local ? 2 : 1) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(reader.view->display().sliceView(i).showIntersectionLines()) << c.what;
        EXPECT_FALSE(reader.view->display().volumeView().showSlices()) << c.what;
    }
}

TEST(AnnotationView, KeysItDoesNotKnowSurviveAReadWriteCycle)
{
    ScreenFixture screen({16, 12, 4}, 1, Project::Local);
    Properties stored;
    screen.view->configuration(&stored);
    stored.setParam("interpolationMode", 2);
    stored.setParam("newerReleaseSetting", std::string("kept"));
    stored.addSubProperties("Plug-in Tool")->setParam("radius", 3);
    screen.view->configure(&stored);
    screen.form().InterpolationMode->setCurrentIndex(0);

    Properties written;
    screen.view->configuration(&written);
    std::string text;
    EXPECT_TRUE(written.param("newerReleaseSetting", text));
    EXPECT_EQ(text, "kept");
    int radius = 0;
    ASSERT_NE(written.subProperties("Plug-in Tool"), nullptr);
    EXPECT_TRUE(written.subProperties("Plug-in Tool")->param("radius", radius));
    EXPECT_EQ(radius, 3);
    int interpolation = -1;
    EXPECT_TRUE(written.param("interpolationMode", interpolation));
    EXPECT_EQ(interpolation, 0) << "known keys take the screen's value";
    auto const groups = written.subProperties();
    EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [](Properties* group) { return group->name() == "Pointer"; }), 1)
        << "known groups are not doubled";
}

TEST(AnnotationView, VisibilityPresetsAreReadOnlyWithWindowingPresets)
{
    Properties stored;
    Properties* visibility = stored.addSubProperties("visibilityPresets");
    visibility->addSubProperties("view2DMPRLines");    // no value: true
    visibility->addSubProperties("view3DMPRLines")->setParam("value", 0);
    stored.setParam("interpolationMode", std::string("cubic"));

    ScreenFixture screen;
    GUI::RadiologyDisplay& display = screen.view->display();
    display.sliceView(0).setShowIntersectionLines(false);
    screen.view->configure(&stored);
    EXPECT_FALSE(display.sliceView(0).showIntersectionLines()) << "no windowingPresets: visibility untouched";
    EXPECT_TRUE(display.volumeView().showSlices());
    EXPECT_EQ(screen.form().InterpolationMode->currentIndex(), 1) << "a value that is no number is skipped";

    stored.addSubProperties("windowingPresets");
    screen.view->configure(&stored);
    EXPECT_TRUE(display.sliceView(0).showIntersectionLines());
    EXPECT_FALSE(display.volumeView().showSlices());
}

/// Answers the preset dialog with a name and the "all datasets" choice.
QtHelpers::DialogAnswerer answerPresetDialog(QString const& name, bool forModality, QString* checkBoxText = nullptr)
{
    return QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Dialog,
                                          [=](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
                                              if (request.key != "PresetDialog")
                                                  return std::nullopt;
                                              request.widget->findChild<QLineEdit*>("PresetName")->setText(name);
                                              auto* box = request.widget->findChild<QCheckBox*>("ForModality");
                                              box->setChecked(forModality);
                                              if (checkBoxText)
                                                  *checkBoxText = box->text();
                                              QtHelpers::DialogAnswer answer;
                                              answer.code = QDialog::Accepted;
                                              return answer;
                                          });
}

TEST(AnnotationView, PresetDialogAddsForTheDatasetOrTheModality)
{
    ScreenFixture screen;
    DataSet& set = screen.load();
    auto& options = set.image->components().getOrCreate<DisplayOptions2d>();
    options.setWindowLevel(300, 40);

    // The display-options widget of a slice view carries the screen's "Add" button.
    auto* overlay =
        dynamic_cast<InteractiveViewOptionsOverlay*>(screen.view->display().sliceView(0).overlay(RadiologyViewOverlays::ViewOptions));
    ASSERT_NE(overlay, nullptr);
    std::unique_ptr<QWidget> widget = overlay->createDisplayOptionsWidget();
    auto* options2d = dynamic_cast<DisplayOptions2dWidget*>(widget.get());
    ASSERT_NE(options2d, nullptr);
    auto* add = widget->findChild<QAbstractButton*>("ExtendedAddPresetButton");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Add");
    EXPECT_EQ(options2d->getAddPresetButton(), nullptr) << "the built-in button is gone";

    QString checkBoxText;
    auto const previous = answerPresetDialog("Mine", false, &checkBoxText);
    add->click();
    EXPECT_EQ(checkBoxText, "Use for all datasets with CT modality");
    QtHelpers::setDialogAnswerer(previous);
    auto const again = answerPresetDialog("", true);
    add->click();
    QtHelpers::setDialogAnswerer(again);

    ASSERT_EQ(screen.data.descriptor->viewerMetadata.windowingPresets.size(), 1u);
    EXPECT_EQ(screen.data.descriptor->viewerMetadata.windowingPresets[0].name, "Mine");
    WindowingPresetStore::Presets const& ct = screen.view->windowingPresets().presets(Data::Modality::CT);
    ASSERT_EQ(ct.size(), 1u);
    EXPECT_EQ(ct[0].name, "") << "an empty name is taken as typed";
    EXPECT_TRUE(ct[0].isNew);
    EXPECT_DOUBLE_EQ(ct[0].window, 300);
    // The image lists the modality's presets first, then the dataset's own.
    ASSERT_EQ(options.windowLevelPresets().size(), 2u);
    EXPECT_EQ(options.windowLevelPresets()[0].name, "");
    EXPECT_EQ(options.windowLevelPresets()[1].name, "Mine");
}

TEST(AnnotationView, ModalityPresetsReachEveryLaterDatasetOfTheModality)
{
    ScreenFixture screen;
    screen.view->windowingPresets().append(Data::Modality::CT, {false, "Bone", 2000, 500});
    screen.view->windowingPresets().append(Data::Modality::CT, {false, "Bone", 1800, 400});
    screen.view->windowingPresets().append(Data::Modality::MRI, {false, "T1", 800, 400});
    DataSet& set = screen.load();
    auto const& presets = set.image->components().getOrCreate<DisplayOptions2d>().windowLevelPresets();
    ASSERT_EQ(presets.size(), 2u) << "both presets of the same name, none of another modality";

    EXPECT_FALSE(screen.press(Qt::Key_2, Qt::AltModifier)) << "Alt+2 goes on to the panel";
    auto const& options = set.image->components().getOrCreate<DisplayOptions2d>();
    EXPECT_DOUBLE_EQ(options.window(), 1800);
    EXPECT_DOUBLE_EQ(options.level(), 400);
}

TEST(AnnotationView, ShortcutsActOnTheScreen)
{
    ScreenFixture screen({16, 12, 4}, 10);
    DataSet& set = screen.load();
    screen.view->panel().activateCurrentAction();
    TestSupport::StandInAction* tool = screen.activeTool();
    ASSERT_NE(tool, nullptr);

    set.image->setFocus(5);
    EXPECT_TRUE(screen.press(Qt::Key_PageUp));
    EXPECT_EQ(set.image->focus(), 9);
    EXPECT_TRUE(screen.press(Qt::Key_PageDown, Qt::NoModifier, true));
    EXPECT_EQ(set.image->focus(), 0);

    tool->calls.clear();
    screen.press(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(tool->calls, std::vector<std::string>{"input"}) << "Alt+1 reaches the tool too";

    GUI::DisplayAutoLayouter& layouter = screen.view->display().autoLayouter();
    screen.press(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(layouter.maximizedView(), &screen.view->display().sliceView(1)) << "the second view that shows a volume";
    screen.view->display().layout(QSize(800, 600));
    EXPECT_EQ(screen.view->display().sliceView(1).glView().width(), 800);
    EXPECT_EQ(screen.view->display().laidOutViews().size(), 1u);
    screen.press(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(layouter.maximizedView(), nullptr);
    screen.press(Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(layouter.maximizedView(), nullptr) << "fewer than nine views";

    bool const shown = screen.form().LabelsVisible2D->isChecked();
    EXPECT_TRUE(screen.press(Qt::Key_L));
    EXPECT_NE(screen.form().LabelsVisible2D->isChecked(), shown);

    tool->calls.clear();
    EXPECT_TRUE(screen.press(Qt::Key_Right));
    EXPECT_TRUE(tool->calls.empty()) << "arrows are the gallery's";
}

TEST(AnnotationView, AltDragMovesTheBlendSlider)
{
    ScreenFixture screen;
    screen.load();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    screen.view->inputEvent(&press);
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(screen.view->inputEvent(&move));
    EXPECT_DOUBLE_EQ(screen.view->relatedBlend(), 0.75);
    EXPECT_EQ(screen.form().BlendingSlider->value(), 75);
}

TEST(AnnotationView, WindowToSelectionHintFollowsTheMouseAndGoesWithEsc)
{
    ScreenFixture screen;
    DataSet& set = screen.load();
    GUI::RadiologyDisplay& display = screen.view->display();
    display.layout(QSize(800, 600));
    EXPECT_TRUE(screen.press(Qt::Key_W));

    // The views in the mode's order: 2D image view (not laid out for a volume), axial, coronal, sagittal.
    auto const hintOf = [&](GUI::View& view) -> GUI::ViewOverlay* {
        for (GUI::ViewOverlay* overlay : view.addedOverlays())
            if (overlay->text() == Dadoru::WindowToSelection::hintText)
                return overlay;
        return nullptr;
    };
    ASSERT_NE(hintOf(display.sliceView(0)), nullptr);
    EXPECT_TRUE(hintOf(display.sliceView(0))->visible()) << "the first laid-out view";
    EXPECT_FALSE(hintOf(display.sliceView(1))->visible());
    EXPECT_FALSE(hintOf(display.imageView2D())->visible());
    EXPECT_EQ(QString::fromStdString(hintOf(display.sliceView(0))->text()).split('\n').value(1).left(23), "for optimized windowing");

    GUI::MouseEvent move;
    move.type = GUI::MouseEvent::Move;
    display.sliceView(1).dispatchMouseEvent(move);
    EXPECT_TRUE(hintOf(display.sliceView(1))->visible());
    GUI::MouseEvent leave;
    leave.type = GUI::MouseEvent::Leave;
    display.sliceView(1).dispatchMouseEvent(leave);
    EXPECT_FALSE(hintOf(display.sliceView(1))->visible());

    display.sliceView(2).dispatchKeyEvent({true, Qt::Key_Escape, 0, false});
    for (GUI::View* view : display.views())
        EXPECT_EQ(hintOf(*view), nullptr) << view->name();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    (void)set;
}

}    // namespace
}    // namespace Ombrelix

/*
 * Opens the settings window on sample projects and checks what a user would see of it. The first
 * test draws two pages into images and looks in them for missing text, the other two measure
 * widgets against the window or a screen height. Project, tools and Python environment are
 * prepared before the window is built, and pending events are settled before anything is measured
 * or drawn. Tests that set the application's style sheet clear it as their last step.
 */
#include "PageTestSupport.h"
#include "SettingsFixtures.h"
#include "tests/support/SystemInput.h"
#include "tests/tools/StandInAction.h"
#include "tests/widgets/gui/Rendering.h"

#include "app/StyleSheets.h"
#include "python/PythonSettings.h"
#include "sdk/core/GlobalSettings.h"
#include "settings/ProjectSettingsDialog.h"
#include "tools/AnnotationActionHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// The dialog in the application's style, for a person to look at ($OMBRELIX_RENDER_DIR).
TEST(SettingsRendering, ExpertProjectPageAndPythonPage)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "SettingsRendering"));
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    int order = 0;
    // The order number counts up from 0, so Pointer registers with 0 and Landmarks with 4. The
    // loop runs before the window is built, which gives the project page tools to show.
    for (char const* tool : {"Pointer", "Brush", "Erase", "Threshold", "Landmarks"})
        AnnotationActionHelpers::registerAction([name = QString(tool)](bool) { return std::make_unique<StandInAction>(name); }, order++);
    QTemporaryDir root;
    // The version is carried by the directory name alone: 1.2.0 in the dist-info name is the text
    // that PythonPackageVersionLabel must show further down. Change both together.
    QDir(root.path()).mkpath("env/lib/python3.11/site-packages/ombrelix_sdk_dadoru-1.2.0.dist-info");
    QDir(root.path()).mkpath("env/bin");
    // Opening for writing creates an empty file, and the temporary object closes it at the end of
    // the statement. The environment thus has an interpreter path that exists but cannot run.
    QFile(root.path() + "/env/bin/python3").open(QIODevice::WriteOnly);
    QFile cfg(root.path() + "/env/pyvenv.cfg");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("version = 3.11.4\n");
    // Closing flushes the text, so that a later reader finds the whole line on disk.
    cfg.close();
    {
        PythonSettings python;
        // The list holds the interpreter made above and a library path outside the temporary
        // folder. The interpreter is also made the active environment, which ties the version
        // label to the dist-info directory.
        python.setEnvironmentsList({(root.path() + "/env/bin/python3").toStdString(), "/usr/lib/libpython3.11.so.1.0"});
        python.activeEnvironment = (root.path() + "/env/bin/python3").toStdString();
    }

    auto project = sampleProject(Flags<Project::ProjectType>({Project::Pixelwise, Project::GeometricAnnotations, Project::Classification}));
    project->settings.path = root.path();
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver", "Spleen", "Kidney"}));
    project->pixelwiseLayers.push_back(pixelwiseLayer("Vessels", "VesselsLaye1", {"Artery", "Vein"}));
    project->geometricAnnotationLayers.push_back(geometricLayer("Findings", "FindingsLay1", {"Lesion centre", "Lesion box"}));
    project->tagSystem().appendNewBoolTag("Reviewed", QColor(83, 184, 87));
    project->tagSystem().appendNewEnumTag("Quality", QColor(41, 171, 226), {"Good", "Fair", "Poor"});
    // Index 0 is Organs, the first of the two pixelwise layers added above.
    project->activePixelwise = 0;

    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    window.resize(1200, 900);
    window.show();
    EXPECT_EQ(child<QComboBox>(window, "NormalAdvancedExpert")->currentText(), "Expert");
    // Showing and resizing leave layout and paint work in the event queue; an image taken before
    // it is done could miss widgets or show them at old sizes.
    settleEvents();
    QImage const projectPage = rendering(window, "settings-project-expert");
    EXPECT_EQ(projectPage.size(), window.size());
    EXPECT_EQ(unshownTexts(window, projectPage), QStringList());

    child<QPushButton>(window, "ApplicationButton")->click();
    // Rows count from 0, so this is the fifth entry. The checks below expect the Python page
    // there, and an entry inserted ahead of it would shift the number.
    child<QListWidget>(window, "SubSettingsList")->setCurrentRow(4);
    settleEvents();
    EXPECT_EQ(child<QLabel>(window, "PythonPackageVersionLabel")->text(), "1.2.0");
    QImage const python = rendering(window, "settings-python");
    EXPECT_EQ(unshownTexts(window, python), QStringList());
    auto* version = child<QLabel>(window, "PythonPackageVersionLabel");
    // Looks only at the label's own rectangle in the image, so that a correct text() with nothing
    // painted still fails.
    EXPECT_TRUE(showsSomething(python, areaIn(window, *version))) << "the version is written";
    // The style sheet belongs to the application object, which outlives this test; left in place
    // it would style the windows of later tests.
    qApp->setStyleSheet(QString());
}

// A laptop screen of 1366 x 768 leaves about 720 pixels of height to a window: the dialog fits there with its pages
// scrolling, its Accept button in sight.
TEST(SettingsRendering, TheDialogFitsALaptopScreen)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "SettingsRendering"));
    auto project = sampleProject(Flags<Project::ProjectType>({Project::Pixelwise, Project::GeometricAnnotations, Project::Classification}));
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver", "Spleen", "Kidney"}));
    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    int const laptopRoom = 720;
    // Measured before show(), so this is the height the window chose for itself, compared with the
    // screen the test runs on.
    EXPECT_LE(window.height(), window.screen()->availableGeometry().height());
    window.show();
    settleEvents();
    // A minimum height above 720 would make Qt refuse the smaller size. The hint is checked as
    // well, because it is what the layout asks for when no explicit minimum is set.
    EXPECT_LE(window.minimumHeight(), laptopRoom);
    EXPECT_LE(window.minimumSizeHint().height(), laptopRoom);
    window.resize(window.width(), laptopRoom);
    settleEvents();
    // resize() is clamped to the minimum size, so reading back exactly 720 shows that the window
    // really accepted the height.
    EXPECT_EQ(window.height(), laptopRoom);
    auto* accept = child<QPushButton>(window, "Accept");
    EXPECT_TRUE(accept->isVisible());
    // Maps the button's bottom edge into window coordinates. A button 30 high with its top at 680
    // ends at 710 and passes; with its top at 700 it would end at 730, below the window.
    EXPECT_LE(accept->mapTo(&window, QPoint(0, accept->height())).y(), laptopRoom);
}

// The dialog opens at its own size with both pages whole: they scroll up and down only, nothing cut off at the right.
TEST(SettingsRendering, BothPagesFitTheDialogAsItOpens)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "SettingsRendering"));
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    auto project = sampleProject(Flags<Project::ProjectType>({Project::Pixelwise, Project::GeometricAnnotations, Project::Classification}));
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver", "Spleen", "Kidney"}));
    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    window.show();
    settleEvents();
    auto* pages = child<QStackedWidget>(window, "ProjectOrApplication");
    for (char const* button : {"ProjectButton", "ApplicationButton"})
    {
        clickOn(child<QPushButton>(window, button));
        settleEvents();
        // The cast gives null when the page is not a scroll area; the assertion then ends the test
        // before the pointer is used.
        auto* area = qobject_cast<QScrollArea*>(pages->currentWidget());
        ASSERT_TRUE(area) << button;
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << button;
        // A hidden scroll bar alone proves little, since a bar can be switched off while the
        // content is still too wide. The content's width is therefore compared with the visible
        // part too.
        EXPECT_LE(area->widget()->width(), area->viewport()->width()) << button;
        // The area itself must also end inside the window: its right edge, in window coordinates,
        // may not lie beyond the window's width.
        EXPECT_LE(area->mapTo(&window, QPoint(area->width(), 0)).x(), window.width()) << button;
        rendering(window, QString("settings-opened-") + button);
    }
    qApp->setStyleSheet(QString());
}

}    // namespace
}    // namespace Ombrelix

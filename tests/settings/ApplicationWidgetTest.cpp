/*
 * Drives the application settings page through its widgets and checks what reaches the settings
 * store, the log level, the animations and the local cache. The usual path is to fill the store or
 * the widgets, call apply(), and then read the result through a fresh settings object, a new page
 * or an outside XML parser. Each test initialises the settings under its own name, while the log
 * level, the running animations and the cache folder are shared by the process. Answers for
 * dialogs have to be in place before the click that opens them.
 */
#include "PageTestSupport.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"

#include "files/LocalCache.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/Animations.h"
#include "sdk/view/Animations.h"
#include "settings/ApplicationWidget.h"
#include "tests/tools/ViewTestFixtures.h"
#include "tools/ViewUtils.h"
#include "utils/DadoruSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace Ombrelix {
namespace {

using namespace TestSupport;

class ApplicationPage : public ::testing::Test
{
protected:
    /// A settings file of the test's own, so that tests run in one process do not see each other's options.
    void SetUp() override { ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", ::testing::UnitTest::GetInstance()->current_test_info()->name())); }

    // Splits at spaces and ignores repeated ones. A part that is no number becomes 0, so callers
    // check the count as well as the values.
    static std::vector<double> numbers(QString const& text)
    {
        std::vector<double> values;
        for (QString const& part : text.split(' ', Qt::SkipEmptyParts))
            values.push_back(part.toDouble());
        return values;
    }

    template <class W>
    static W* field(ApplicationWidget const& page, char const* name)
    {
        return child<W>(page, name);
    }

    /// The stored DadoruSettings group, read from the settings file by Python's XML parser: key -> value text.
    static QJsonObject storedOptions()
    {
        // A wrong root tag, a wrong version or a missing group makes the script raise and exit
        // with an error, which the check below reports along with its output. An empty element has
        // no text in Python, hence the fallback to an empty string.
        ProcessResult const read = runPython(R"(
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "propertyfile" and root.get("version") == "1"
group = [g for g in root.findall("property") if g.get("name") == "Ombrelix::DadoruSettings"][0]
print(json.dumps({p.get("name"): p.text or "" for p in group.findall("param")}))
)",
                                             {QString::fromStdString(GlobalSettings::filePath())});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        // Output that is not JSON gives an empty object, in which each lookup yields an empty
        // string. The callers' comparisons then fail instead of crashing.
        return QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
    }
};

TEST_F(ApplicationPage, EveryOptionIsStoredAndReadBackByAnIndependentReader)
{
    {
        // The inner scope destroys the page before the file is read, so the values come from the
        // file and not from live widgets.
        ApplicationWidget page;
        field<QCheckBox>(page, "ShowPatientInformation")->setChecked(true);
        field<QLineEdit>(page, "DodazezaRedidPathLine")->setText("/opt/viewer/bin/redid");
        field<QComboBox>(page, "RedoKey")->setCurrentText("Ctrl+Shift+Z");
        field<QComboBox>(page, "AnimationComboBox")->setCurrentIndex(1);
        field<QComboBox>(page, "LogLevel")->setCurrentIndex(4);
        field<QSpinBox>(page, "ImageSetPageStep")->setValue(7);
        field<QComboBox>(page, "AlignViewsToVoxelGrid")->setCurrentIndex(2);
        field<QCheckBox>(page, "EnableExperiments")->setChecked(true);
        field<QCheckBox>(page, "Link2DAnd3DOpacity")->setChecked(false);
        field<QSpinBox>(page, "ViewBorderSize")->setValue(3);
        field<QCheckBox>(page, "ShowLabelMapContours")->setChecked(false);
        field<QCheckBox>(page, "Live3DLabelUpdate")->setChecked(true);
        field<QComboBox>(page, "LODRendering")->setCurrentIndex(0);
        field<QSpinBox>(page, "LODRenderingSize")->setValue(64);
        field<QSpinBox>(page, "DicomCacheSize")->setValue(512);
        field<QSpinBox>(page, "ThumbnailCacheSize")->setValue(200);
        field<QSpinBox>(page, "UndoMemoryLimit")->setValue(1000);
        field<QCheckBox>(page, "RecordUndoBrush")->setChecked(false);
        field<QSpinBox>(page, "cacheSpin")->setValue(1200);
        field<QLineEdit>(page, "mlDownloadDirLineEdit")->setText("/srv/models");
        DialogAnswers answers;
        // The colour is queued before the click, because the click opens the chooser and needs its
        // answer at once. The second colour is queued after the first has been used.
        answers.chooseColour(QColor(10, 20, 30));
        field<QToolButton>(page, "DataViewBackground")->click();
        answers.chooseColour(QColor(200, 100, 0));
        field<QToolButton>(page, "ROIColor")->click();
        // Turning caching on asks for confirmation, so the Yes must be ready before the box is
        // ticked. Being declared after the colour answers, this recorder is also destroyed before
        // them, which keeps the nesting of answerers in order.
        RecordedDialogs boxes(QMessageBox::Yes);
        field<QCheckBox>(page, "cacheCheck")->setChecked(true);
        page.apply();
    }
    QJsonObject const stored = storedOptions();
    // Values are compared as text, as the file holds them. Most combo boxes store their index, but
    // the redo key is kept as a flag: choosing Ctrl+Shift+Z makes redoWithCtrlY false.
    std::map<QString, QString> const expected{
        {"showPatientInformation", "true"},
        {"dodazezaRedidPath", "/opt/viewer/bin/redid"},
        {"redoWithCtrlY", "false"},
        {"animationsMode", "1"},
        {"logLevel", "4"},
        {"pageStep", "7"},
        {"alignViewsToVoxelGrid", "2"},
        {"enableExperiments", "true"},
        {"link2DAnd3DOpacity", "false"},
        {"displayWidgetViewBorderSize", "3"},
        {"showLabelMapContours", "false"},
        {"live3DLabelUpdate", "true"},
        {"volumeRendererInteractionLod", "0"},
        {"volumeRendererInteractionLodSizeThreshold", "64"},
        {"dicomCacheSize", "512"},
        {"thumbnailCacheSize", "200"},
        {"undoCacheSize", "1000"},
        {"recordUndoPaintBrush", "false"},
        {"localCacheEnabled", "true"},
        {"localCacheMaxSizeMB", "1200"},
        {"modelsLocalDir", "/srv/models"},
    };
    for (auto const& [key, value] : expected)
        EXPECT_EQ(stored.value(key).toString(), value) << key.toStdString();
    std::vector<double> const background = numbers(stored.value("displayWidgetBackground").toString());
    std::vector<double> const mask = numbers(stored.value("maskRenderingColor").toString());
    ASSERT_EQ(background.size(), 4u);
    ASSERT_EQ(mask.size(), 4u);
    // The formulas retrace the chosen colours: 10, 20, 30 for the background and 200, 100, 0 for
    // the mask. With i = 1 that is 20 / 255, about 0.078, and 100 / 255, about 0.392.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(background[i], (10 + 10 * i) / 255.0, 1e-12);
        EXPECT_NEAR(mask[i], (200 - 100 * i) / 255.0, 1e-12);
    }
    EXPECT_EQ(background[3], 1.0);

    // A new page has to show what the first one stored, which covers the way back from the store
    // to the widgets.
    ApplicationWidget reread;
    EXPECT_EQ(field<QComboBox>(reread, "RedoKey")->currentText(), "Ctrl+Shift+Z");
    EXPECT_EQ(field<QSpinBox>(reread, "UndoMemoryLimit")->value(), 1000);
    EXPECT_TRUE(field<QCheckBox>(reread, "cacheCheck")->isChecked());
}

TEST_F(ApplicationPage, StoredValuesOutOfRangeAreShownAndStoredClamped)
{
    {
        // Each value lies outside what the page can show, on either side: 4096 is above the limit
        // of 2048, 0 is below the smallest page step of 1, and -3 is below the first combo entry.
        DadoruSettings settings;
        settings.m_undoCacheSize = 4096u;
        settings.m_pageStep = 0u;
        settings.m_logLevel = 42;
        settings.m_animationsMode = -3;
        settings.m_displayWidgetViewBorderSize = 9;
        settings.m_displayWidgetBackground = Eigen::Vector4d(2.0, -1.0, 0.2, 0.4);
    }
    ApplicationWidget page;
    EXPECT_EQ(field<QSpinBox>(page, "UndoMemoryLimit")->value(), 2048);
    EXPECT_EQ(field<QSpinBox>(page, "ImageSetPageStep")->value(), 1);
    EXPECT_EQ(field<QComboBox>(page, "LogLevel")->currentText(), "None");
    EXPECT_EQ(field<QComboBox>(page, "AnimationComboBox")->currentText(), "Disabled");
    EXPECT_EQ(field<QSpinBox>(page, "ViewBorderSize")->value(), 5);
    // Nothing was edited, yet the accept writes the clamped values back. Log level 42 becomes 6,
    // the index of "None", and border size 9 becomes 5.
    page.apply();

    DadoruSettings const stored;
    EXPECT_EQ(stored.m_undoCacheSize.value(), 2048u);
    EXPECT_EQ(stored.m_pageStep.value(), 1u);
    EXPECT_EQ(stored.m_logLevel.value(), 6);
    EXPECT_EQ(stored.m_animationsMode.value(), 0);
    EXPECT_EQ(stored.m_displayWidgetViewBorderSize.value(), 5);
    // Colour channels are clamped to the range 0 to 1, so 2.0 turns into 1.0 and -1.0 into 0.0.
    // The alpha may be off by one step of 1 / 255, which leaves room for a trip through 8-bit
    // colour.
    Eigen::Vector4d const background = stored.m_displayWidgetBackground;
    EXPECT_DOUBLE_EQ(background[0], 1.0);
    EXPECT_DOUBLE_EQ(background[1], 0.0);
    EXPECT_NEAR(background[3], 0.4, 1.0 / 255) << "the alpha is kept";
}

TEST_F(ApplicationPage, ColoursKeepTheirAlpha)
{
    {
        DadoruSettings settings;
        settings.m_maskRenderingColor = Eigen::Vector4d(0.5, 0.5, 0.5, 0.25);
    }
    {
        ApplicationWidget page;
        page.apply();
        // 0.25 is no whole multiple of 1 / 255, so a trip through 8-bit colour would show here.
        // The exact comparison proves that an unedited colour is not rewritten in rounded form.
        EXPECT_DOUBLE_EQ(DadoruSettings().m_maskRenderingColor.value()[3], 0.25) << "an untouched colour stays exactly as stored";
        DialogAnswers answers;
        answers.chooseColour(QColor(255, 0, 0));
        field<QToolButton>(page, "ROIColor")->click();
        page.apply();
    }
    Eigen::Vector4d const mask = DadoruSettings().m_maskRenderingColor;
    // The chosen red is opaque, yet the earlier alpha wins. It is rounded to 8 bits on the way:
    // 0.25 * 255 = 63.75 becomes 64, so about 0.251 is stored.
    EXPECT_EQ(mask, Eigen::Vector4d(1.0, 0.0, 0.0, 64 / 255.0));
}

TEST_F(ApplicationPage, SettingsChangedFollowsOnlyAChangeAndTheLogLevelIsAlwaysApplied)
{
    {
        // Stored before the counter is connected, so that this write is not counted as a notice.
        DadoruSettings settings;
        settings.m_logLevel = 1;
    }
    int notices = 0;
    auto connection = DadoruSettings::settingsChanged.connect([&notices] { ++notices; });
    // The live level is made to differ from the stored 1. An accept that changes no option must
    // still bring it to 1, without a notice.
    Log::setGlobalLevel(4);
    {
        ApplicationWidget page;
        page.apply();
    }
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(Log::globalLevel(), 1);
    {
        ApplicationWidget page;
        field<QComboBox>(page, "LogLevel")->setCurrentText("None");
        page.apply();
    }
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(Log::globalLevel(), 6);
    // The signal is static and outlives the test, while the slot refers to the local counter. Left
    // connected, the next change would write to a dead variable. The log level is process-wide too
    // and is set again for whatever runs next.
    connection->disconnect();
    Log::setGlobalLevel(3);
}

TEST_F(ApplicationPage, TheAnimationOptionSetsHowAViewResetMoves)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    Interaction2D& axial = *shown.slices[1];
    Eigen::Vector3d const centre = ViewUtils::center(*shown.image->get(0), false);
    // A reset as R, the region-of-interest tool and aligning for the 2D brush start it; the duration as played.
    auto reset = [&] {
        // The view is moved off the centre first, so that the reset has a way to go. Without the
        // offset there might be nothing to animate.
        axial.setCenter(centre + Eigen::Vector3d(3.0, 3.0, 3.0));
        ViewUtils::resetViews(DisplayWidgetMultiAdapter(shown.display), *shown.image->get(0), 0x1F, true);
        // The durations are read while the animation still runs, as cancelling ends it. The check
        // after the cancel shows that the view is then at its target and not stuck halfway.
        std::vector<double> const played = Animations::runningDurations();
        Animations::cancelAllAnimations();
        EXPECT_TRUE(axial.center().isApprox(centre));
        return played;
    };
    std::vector<double> durations;
    // Counting down puts "Disabled" last. Modes 5 to 1 map to speeds 4 to 0, and the durations are
    // gathered in that order, fastest first. Mode 0 then meets the speed that mode 1 left behind,
    // which the check after the loop relies on.
    for (int mode = 5; mode >= 0; --mode)
    {
        SCOPED_TRACE(mode);
        {
            ApplicationWidget page;
            field<QComboBox>(page, "AnimationComboBox")->setCurrentIndex(mode);
            page.apply();
        }
        std::vector<double> const played = reset();
        if (mode == 0)
        {
            EXPECT_TRUE(played.empty()) << "disabled: the views jump";
            continue;
        }
        // Exactly one animation must run, and front() below needs it to exist.
        ASSERT_EQ(played.size(), 1u);
        durations.push_back(played.front());
        EXPECT_EQ(static_cast<int>(Settings().animationSpeed.value()), mode - 1);
    }
    // From "Very Fast" to "Very Slow" each speed plays longer than the one before.
    EXPECT_TRUE(std::is_sorted(durations.begin(), durations.end()) &&
                std::adjacent_find(durations.begin(), durations.end()) == durations.end())
        << ::testing::PrintToString(durations);
    EXPECT_EQ(static_cast<int>(Settings().animationSpeed.value()), 0) << "\"Disabled\" leaves the speed of the mode before";

    DadoruSettings settings;
    // The last page applied had animations disabled. Calling the function directly, without a
    // page, must turn them on again, so the next reset plays one.
    settings.m_animationsMode = 3;
    applyAnimationSettings(settings);
    EXPECT_EQ(reset().size(), 1u);
}

TEST_F(ApplicationPage, CachingAsksBothWaysAndEveryAcceptWithCachingOffEmptiesTheCache)
{
    QString const cacheFolder = QString::fromStdString(IO::standardLocalCacheDir().string());
    // Makes the folder when it is absent and puts one small file in it as a marker. The file is
    // closed when the lambda ends, so its content is written before a page looks at the cache. A
    // failed ASSERT leaves just the lambda, not the test.
    auto fillCache = [&] {
        QDir().mkpath(cacheFolder);
        QFile file(cacheFolder + "/0000000001_a.oxf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    };
    // Caching off already: each accept empties the cache, also when nothing on the page changed.
    for (int accept = 0; accept < 2; ++accept)
    {
        fillCache();
        ApplicationWidget page;
        page.apply();
        EXPECT_FALSE(QFile::exists(cacheFolder + "/0000000001_a.oxf")) << accept;
    }
    // Filled again ahead of the dialogs below, so that the final accept has something to delete.
    fillCache();

    ApplicationWidget page;
    auto* check = field<QCheckBox>(page, "cacheCheck");
    auto* size = field<QSpinBox>(page, "cacheSpin");
    {
        // Each answer has its own scope: the recorder starts empty, which makes the count of one
        // meaningful, and its answer ends before the next click.
        RecordedDialogs boxes(QMessageBox::No);
        check->click();
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_TRUE(boxes.seen()[0].startsWith("Confirm caching: Enabling this option"));
        EXPECT_TRUE(boxes.seen()[0].contains("The cache location is: " + cacheFolder));
        // The click had already ticked the box, so a No has to take the tick back and leave the
        // size field disabled.
        EXPECT_FALSE(check->isChecked());
        EXPECT_FALSE(size->isEnabled());
    }
    {
        RecordedDialogs boxes(QMessageBox::Yes);
        check->click();
        EXPECT_TRUE(check->isChecked());
        EXPECT_TRUE(size->isEnabled());
    }
    {
        RecordedDialogs boxes(QMessageBox::No);
        check->click();
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0], "Confirm cache deletion: Disabling this option will clear all data from your local cache at '" + cacheFolder +
                                       "'.\n\nDo you want to proceed?");
        // Here too a No undoes the click, this time by ticking the box again.
        EXPECT_TRUE(check->isChecked());
    }
    {
        RecordedDialogs boxes(QMessageBox::Yes);
        check->click();
        EXPECT_FALSE(check->isChecked());
    }
    page.apply();
    EXPECT_FALSE(QFile::exists(cacheFolder + "/0000000001_a.oxf"));
    EXPECT_TRUE(QDir(cacheFolder).exists()) << "the folder stays";

    // The option is set in the store, not through a page, so no confirmation is asked. The page
    // made below must pick it up and spare the file on accept.
    DadoruSettings().m_localCacheEnabled = true;
    fillCache();
    ApplicationWidget(nullptr).apply();
    EXPECT_TRUE(QFile::exists(cacheFolder + "/0000000001_a.oxf")) << "caching on keeps the cache";
}

TEST_F(ApplicationPage, SubPagesAreFoundByNameAndTheSizeLimitShowsForLargeDatasetsOnly)
{
    ApplicationWidget page;
    auto* list = field<QListWidget>(page, "SubSettingsList");
    auto* stack = field<QStackedWidget>(page, "SubSettingsStack");
    EXPECT_EQ(stack->currentWidget()->objectName(), "General");
    // In place before the row changes, so that a message raised by opening the sub-page would be
    // recorded.
    RecordedDialogs boxes;
    list->setCurrentRow(3);
    EXPECT_EQ(stack->currentWidget()->objectName(), "AIModels");
    EXPECT_EQ(field<QGroupBox>(page, "SubSettingsBox")->title(), "AI Models");
    // Without a model server the installed models are listed with a note, not an error box.
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen()[0].toStdString();
    // Size and visibility come first, since the picture and the label's area in it depend on the
    // finished layout.
    page.resize(900, 500);
    page.show();
    QImage const shown = TestSupport::rendering(page, "ai-models-without-server");
    EXPECT_TRUE(TestSupport::showsSomething(shown, TestSupport::areaIn(page, *field<QLabel>(page, "mlModelServerNote")))) << "the note is written";
    EXPECT_EQ(TestSupport::unshownTexts(page, shown), QStringList());
    page.hide();

    auto* lod = field<QComboBox>(page, "LODRendering");
    EXPECT_EQ(lod->currentIndex(), 2);
    // isHidden() reports a widget's own hidden state and works although the page is not on screen.
    // isVisible() would be false for each child of a hidden page, whatever the option says.
    EXPECT_FALSE(field<QSpinBox>(page, "LODRenderingSize")->isHidden());
    lod->setCurrentIndex(1);
    EXPECT_TRUE(field<QSpinBox>(page, "LODRenderingSize")->isHidden());
    EXPECT_TRUE(field<QLabel>(page, "LODRenderingSizeLabel")->isHidden());
}

TEST_F(ApplicationPage, ViewerAndModelFoldersMustExist)
{
    QTemporaryDir folder;
    // Opening for writing creates the file, which serves below as an existing viewer and also as a
    // path that is no directory.
    QFile viewer(folder.path() + "/redid");
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    ApplicationWidget page;
    DialogAnswers answers;
    // Sets the same reply for the file chooser and the folder chooser, so one call serves either
    // button. The path is captured by value because the replies are used at a later click, after
    // this lambda has returned.
    auto pick = [&](QString const& path) {
        answers.answer(DialogAnswers::Kind::OpenFile, [path](QtHelpers::DialogRequest const&) {
            QtHelpers::DialogAnswer reply;
            reply.paths = QStringList{path};
            return reply;
        });
        answers.answer(DialogAnswers::Kind::ExistingDirectory, [path](QtHelpers::DialogRequest const&) {
            QtHelpers::DialogAnswer reply;
            reply.paths = QStringList{path};
            return reply;
        });
    };
    // A path that does not exist is refused and the line stays empty, as it was in the fresh
    // settings.
    pick(folder.path() + "/missing");
    field<QToolButton>(page, "DodazezaRedidPathButton")->click();
    EXPECT_TRUE(field<QLineEdit>(page, "DodazezaRedidPathLine")->text().isEmpty());
    pick(viewer.fileName());
    field<QToolButton>(page, "DodazezaRedidPathButton")->click();
    EXPECT_EQ(field<QLineEdit>(page, "DodazezaRedidPathLine")->text(), viewer.fileName());

    // The start value is kept for comparison instead of being assumed empty: a refused choice must
    // leave the line as it stood.
    QString const before = field<QLineEdit>(page, "mlDownloadDirLineEdit")->text();
    RecordedDialogs boxes;
    pick(viewer.fileName());
    field<QToolButton>(page, "mlDownloadDirButton")->click();
    EXPECT_EQ(field<QLineEdit>(page, "mlDownloadDirLineEdit")->text(), before);
    EXPECT_EQ(boxes.seen(), std::vector<QString>{"ML Models: The selected entry is not a directory or it is not writable."});
    pick(folder.path());
    field<QToolButton>(page, "mlDownloadDirButton")->click();
    EXPECT_EQ(field<QLineEdit>(page, "mlDownloadDirLineEdit")->text(), folder.path());
    // The chooser starts in the folder the line shows.
    QString start;
    // The reply carries no path, like a chooser that was dismissed. Just the requested start
    // folder is of interest, and it is written to the local variable during the click.
    answers.answer(DialogAnswers::Kind::ExistingDirectory, [&start](QtHelpers::DialogRequest const& request) {
        start = request.startPath;
        return QtHelpers::DialogAnswer{};
    });
    field<QToolButton>(page, "mlDownloadDirButton")->click();
    EXPECT_EQ(start, folder.path());
}

}    // namespace
}    // namespace Ombrelix

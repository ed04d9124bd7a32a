/*
 * Checks how a settings record reads its group from the settings file when it is created and
 * stores it when it is destroyed. The tests therefore keep records in inner blocks: the closing
 * brace is the moment of writing, and the file or a new record is looked at only afterwards. The
 * fixture starts each test without a settings file and offers helpers that read or write the group
 * directly, past the record. On this rest the cases of defaults, partly filled groups, records
 * that overlap in one thread or in several, change notification and migration from QSettings.
 */
#include "utils/DadoruSettings.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/SettingsMigration.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <thread>

using namespace Ombrelix;

namespace {

// The key of the group in the XML file. The first test also checks that it equals the name
// GlobalSettings derives from the type.
std::string const groupName = "Ombrelix::DadoruSettings";

class DadoruSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The first init comes before filePath() is asked for the file to remove. The second
        // starts again without that file, so values left by an earlier run don't reach the test.
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Dadoru Settings Test"));
        QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Dadoru Settings Test"));
    }

    /// The group as written to the settings file.
    static Properties storedGroup()
    {
        // A missing file or a missing group both give empty Properties, so a caller sees zero
        // parameters and needs no null check.
        auto file = PropertiesIO::loadFromXML(GlobalSettings::filePath());
        Properties const* group = file ? file->subProperties(groupName) : nullptr;
        return group ? *group : Properties();
    }

    static void writeStoredGroup(Properties const& group)
    {
        // The file is replaced by one holding just this group. The folder is created first, as
        // nothing may have been stored yet, and the closing init makes GlobalSettings take up the
        // new content.
        Properties file;
        file.subProperties(groupName, true)->copyFrom(group);
        QDir().mkpath(QFileInfo(QString::fromStdString(GlobalSettings::filePath())).absolutePath());
        ASSERT_TRUE(PropertiesIO::saveToXML(file, GlobalSettings::filePath()));
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Dadoru Settings Test"));
    }
};

}    // namespace

TEST_F(DadoruSettingsTest, FreshRecordHoldsTheDefaultsInTableOrderAndAFirstRunStoresThemAll)
{
    struct Row
    {
        std::string key;
        std::string value;    // text form of the default
        std::string label;    // empty: none
    };
    // The order of rows counts: row i is compared with parameter i of the record and with entry i
    // of the stored group. A new setting needs its row at the same position, and the count of 29
    // in the next test has to follow.
    std::vector<Row> const table = {
        {"checkForUpdates", "true", "Check for updates"},
        {"enableExperiments", "false", "Enable experiments"},
        {"lastIgnoredUpdate", "", "Last ignored update"},
        {"thumbnailCacheSize", "100", "Thumbnail cache size"},
        {"dicomCacheSize", "1024", "DICOM cache size"},
        {"undoCacheSize", "256", "Undo cache size"},
        {"pageStep", "20", "Page step"},
        {"redoWithCtrlY", "true", "Redo with Ctrl+Y"},
        {"live3DLabelUpdate", "false", "Live 3D label update"},
        {"alignViewsToVoxelGrid", "1", "Align views to voxel grid"},
        {"preloadImages", "2", "Preload images"},
        {"volumeRendererInteractionLod", "2", "Volume renderer interaction LOD"},
        {"volumeRendererInteractionLodSizeThreshold", "128", "Volume renderer interaction LOD size threshold"},
        {"recordUndoPaintBrush", "true", "Record undo paint brush"},
        {"showPatientInformation", "false", "Show patient information"},
        {"dodazezaRedidPath", "", "Dodazeza Redid path"},
        {"displayWidgetViewBorderSize", "1", "Display widget view border size"},
        {"displayWidgetBackground", PropertiesDetail::ValueCodec<Eigen::Vector4d>::format(Eigen::Vector4d(0.15, 0.15, 0.15, 1.0)),
         "Display widget background"},
        {"maskRenderingColor", PropertiesDetail::ValueCodec<Eigen::Vector4d>::format(Eigen::Vector4d(244.0 / 255, 67.0 / 255, 54.0 / 255, 1.0)),
         "Mask rendering color"},
        {"showLabelMapContours", "true", "Show label map contours"},
        {"logLevel", "3", "Log level"},
        {"animationsMode", "4", "Animations mode"},
        {"link2DAnd3DOpacity", "true", "Link 2D and 3D opacity"},
        {"modelsDownloadUrl", "", ""},
        {"modelsKeyFile", "", ""},
        {"modelsCatalogPublicKey", "", ""},
        {"modelsLocalDir", Utils::modelsLocalDirDefault(), ""},
        {"localCacheMaxSizeMB", "500", "Maximum size of local data set cache in MB"},
        {"localCacheEnabled", "false", "Enable caching of data on the local filesystem in remote projects"},
    };
    EXPECT_EQ(GlobalSettings::settingsName<DadoruSettings>(), groupName);
    {
        DadoruSettings settings;
        ASSERT_EQ(settings.parameters().size(), table.size());
        Properties values;
        settings.configuration(&values);
        for (std::size_t i = 0; i < table.size(); ++i)
        {
            SCOPED_TRACE(table[i].key);
            ParameterBase const* parameter = settings.parameters()[i];
            EXPECT_EQ(parameter->name(), table[i].key);
            auto label = parameter->attributes().find("label");
            // A parameter without a label compares as an empty string. The next check allows no
            // attribute besides the label, so such a parameter must have none at all.
            EXPECT_EQ(label == parameter->attributes().end() ? "" : label->second, table[i].label);
            EXPECT_EQ(parameter->attributes().size(), table[i].label.empty() ? 0u : 1u);
            EXPECT_EQ(values.findParam(table[i].key)->value, table[i].value);
        }
        EXPECT_EQ(settings.m_maskRenderingColor.value()[0], 244.0 / 255);
        // Creating and reading a record writes nothing. The file appears only when the block ends,
        // and then holds the defaults too, although no value was changed.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(GlobalSettings::filePath())));
    }
    Properties const stored = storedGroup();
    ASSERT_EQ(stored.params().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(stored.params()[i].name, table[i].key);
}

TEST_F(DadoruSettingsTest, AnOlderPartialGroupKeepsItsValuesAndGainsTheMissingKeys)
{
    Properties older;
    older.setParam("logLevel", 1);
    older.setParam("modelsLocalDir", std::string());    // a stored empty folder stays empty
    older.setParam("displayWidgetBackground", Eigen::Vector4d(0, 0, 0, 1));
    older.setParam("thumbnailCacheSize", -5);    // not an unsigned number: default, and repaired on store
    writeStoredGroup(older);
    {
        DadoruSettings settings;
        EXPECT_EQ(settings.m_logLevel.value(), 1);
        EXPECT_EQ(settings.m_modelsLocalDir.value(), "");
        EXPECT_EQ(settings.m_displayWidgetBackground.value(), Eigen::Vector4d(0, 0, 0, 1));
        EXPECT_EQ(settings.m_thumbnailCacheSize.value(), 100u);
        EXPECT_EQ(settings.m_pageStep.value(), 20u);
    }
    Properties const stored = storedGroup();
    // Four keys were in the file and 25 were missing, which makes the 29 of the full table. The
    // stored logLevel 1 survives, while the unusable -5 has been replaced by 100.
    EXPECT_EQ(stored.params().size(), 29u);
    EXPECT_EQ(stored.findParam("logLevel")->value, "1");
    EXPECT_EQ(stored.findParam("modelsLocalDir")->value, "");
    EXPECT_EQ(stored.findParam("thumbnailCacheSize")->value, "100");
}

TEST_F(DadoruSettingsTest, RecordsAliveAtOnceKeepEachOthersChanges)
{
    {
        // Both records are created before either changes a value, so each still holds the other's
        // setting at its default: dialog keeps logLevel 3 while screen stores 0.
        DadoruSettings dialog;
        DadoruSettings screen;
        dialog.m_dodazezaRedidPath = "/opt/viewer/bin/viewer";
        screen.m_logLevel = 0;
        {
            DadoruSettings reader;
            EXPECT_EQ(reader.m_dodazezaRedidPath.value(), "");    // not stored before the dialog's record goes
        }
    }    // screen is destroyed first, dialog last: dialog's unchanged logLevel must not undo screen's change
    DadoruSettings settings;
    EXPECT_EQ(settings.m_dodazezaRedidPath.value(), "/opt/viewer/bin/viewer");
    EXPECT_EQ(settings.m_logLevel.value(), 0);
}

TEST_F(DadoruSettingsTest, RecordsOnSeveralThreadsKeepEachOthersChanges)
{
    // Four threads create and destroy ten records each, so loads and stores can overlap. Thread 0
    // changes one setting, thread 1 another, and threads 2 and 3 only read; a store that wrote
    // back stale values could undo a change made by another thread.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
            {
                DadoruSettings settings;
                if (t == 0)
                    settings.m_localCacheEnabled = true;
                else if (t == 1)
                    settings.m_localCacheMaxSizeMB = 800;
                else
                    (void)settings.m_localCacheEnabled.value();    // image loading only reads
            }
        });
    // Joining comes before the check so that the last stores are done, and because destroying a
    // joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    DadoruSettings settings;
    // Both expected values differ from the defaults, false and 500, so a lost change would show.
    EXPECT_TRUE(settings.m_localCacheEnabled.value());
    EXPECT_EQ(settings.m_localCacheMaxSizeMB.value(), 800);
}

TEST_F(DadoruSettingsTest, SettingsChangedLetsScreensReadTheNewValues)
{
    bool experiments = false;
    // The slot reads through a new record, as a screen would, and so sees what is stored. It holds
    // a reference to a local variable and must be disconnected before the test returns.
    auto connection = DadoruSettings::settingsChanged.connect([&experiments] { experiments = DadoruSettings().m_enableExperiments; });
    {
        DadoruSettings settings;
        settings.m_enableExperiments = true;
    }
    // Emitted after the block above has stored the change; emitted inside it, the slot would still
    // read false.
    DadoruSettings::settingsChanged.emitSignal();
    connection->disconnect();
    EXPECT_TRUE(experiments);
}

TEST_F(DadoruSettingsTest, OldQtSettingsOfTheGlobalGroupAreMigratedOnce)
{
    // A default-constructed QSettings finds its storage by these two names, so they are set before
    // the first use. Clearing removes what an earlier run may have left.
    QCoreApplication::setOrganizationName("Ombrelix");
    QCoreApplication::setApplicationName("Dadoru Settings Test");
    QSettings().clear();
    {
        QSettings old;
        old.beginGroup("Global");
        old.setValue("logLevel", 2);
        old.setValue("dodazezaRedidPath", "/usr/local/bin/viewer");
        // The old form of a colour is a list of four strings; migration has to turn it into the
        // vector (1, 0, 0, 1).
        old.setValue("maskRenderingColor", QStringList{"1", "0", "0", "1"});
    }
    EXPECT_TRUE(SettingsMigration::migrateQt<DadoruSettings>("Global"));
    {
        DadoruSettings settings;
        EXPECT_EQ(settings.m_logLevel.value(), 2);
        EXPECT_EQ(settings.m_dodazezaRedidPath.value(), "/usr/local/bin/viewer");
        EXPECT_EQ(settings.m_maskRenderingColor.value(), Eigen::Vector4d(1, 0, 0, 1));
        // Changed after the migration so that the second call can be judged: it finds nothing to
        // move, returns false and must leave 4 in place instead of bringing back 2.
        settings.m_logLevel = 4;
    }
    EXPECT_FALSE(QSettings().contains("Global/logLevel"));    // moved, not copied
    EXPECT_FALSE(SettingsMigration::migrateQt<DadoruSettings>("Global"));
    EXPECT_EQ(DadoruSettings().m_logLevel.value(), 4);
    // The names apply to the whole process and QSettings outlives it, so both are reset for the
    // tests that follow.
    QSettings().clear();
    QCoreApplication::setOrganizationName({});
    QCoreApplication::setApplicationName({});
}

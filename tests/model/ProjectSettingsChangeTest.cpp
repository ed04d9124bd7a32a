#include "model/Project.h"

#include "CapturedLog.h"
#include "tests/support/FolderSnapshot.h"
#include "ProjectFixtures.h"
#include "ScopedLogLevel.h"
#include "model/ProjectHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// The entries of a project folder without its project file, which a move rewrites.
std::map<QString, QByteArray> withoutProjectFile(std::map<QString, QByteArray> entries)
{
    entries.erase("project.xml");
    return entries;
}

/// A local project of five datasets, one per image kind and one of unknown kind, in "<temp>/project" with its file,
/// a lock, instructions, a label map, an experiment, a hidden file and a link.
class ProjectSettingsChangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + "/project";
        Project::Settings settings = localSettings(m_folder);
        settings.dataType = 0xF;
        m_project = Project::createNewLocalProject(settings, organAndVesselLayers(), pointLayer());
        struct Kind
        {
            char const* name;
            int slices;
            int channels;
        };
        for (Kind const& kind : {Kind{"2D single", 1, 1}, Kind{"2D multi", 1, 3}, Kind{"3D single", 5, 1}, Kind{"3D multi", 5, 3}, Kind{"unknown", 0, 0}})
            addDescriptor(*m_project, kind.name, imageMetadata(kind.slices, 1, kind.channels));
        writeFile(m_project->descriptors[0]->pixelwise(0)->dataPath(), "labels");
        writeFile(m_folder + "/lock", "");
        writeFile(m_folder + "/instructions.html", "<p>Outline the liver</p>");
        writeFile(m_folder + "/experiments/first/result.oxf", "result");
        writeFile(m_folder + "/.notes", "hidden");
        std::filesystem::create_symlink("instructions.html", QFile::encodeName(m_folder + "/help.html").toStdString());
        writeProjectFile();
        m_before = folderSnapshot(m_folder);
    }

    void writeProjectFile()
    {
        ProjectHelpers::ProjectDB db;
        m_project->configuration(&db.project);
        db.uiSettings.setParam("panel", std::string("left"));
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, db));
    }

    Project::SettingsUpdate unchanged() const
    {
        return {m_project->settings.name, m_project->settings.path, m_project->settings.disabledActions, m_project->settings.dataType};
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (auto const& descriptor : m_project->descriptors)
            result.push_back(descriptor->name.toStdString());
        return result;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<Project> m_project;
    std::map<QString, QByteArray> m_before;
};

TEST_F(ProjectSettingsChangeTest, NameAndDisabledTools)
{
    int nameSignals = 0;
    m_project->nameChanged.connect([&] { ++nameSignals; });

    Project::SettingsUpdate update = unchanged();
    update.disabledActions = "Brush;Eraser";
    EXPECT_FALSE(m_project->applySettingsChange(update));
    EXPECT_EQ(m_project->settings.disabledActions, "Brush;Eraser");
    EXPECT_EQ(nameSignals, 0);

    update.name = "Abdomen";
    EXPECT_TRUE(m_project->applySettingsChange(update));
    EXPECT_EQ(m_project->settings.name, "Abdomen");
    EXPECT_EQ(nameSignals, 1);
    EXPECT_EQ(names().size(), 5u);
    EXPECT_EQ(folderSnapshot(m_folder), m_before);
}

TEST_F(ProjectSettingsChangeTest, AcceptedImageKindsDeleteOnlyDatasetsOfKnownOtherKinds)
{
    struct Case
    {
        int dataType;
        std::vector<std::string> removed;
    };
    bool first = true;
    for (Case const& c : {Case{0x3, {"3D single", "3D multi"}}, Case{0xE, {"2D single"}}, Case{0x0, {"2D single", "2D multi", "3D single", "3D multi"}}})
    {
        SCOPED_TRACE(c.dataType);
        if (!std::exchange(first, false))
            SetUp();
        std::vector<std::string> listed;
        for (DataDescriptor const* descriptor : m_project->descriptorsIncompatibleWith(c.dataType))
            listed.push_back(descriptor->name.toStdString());
        EXPECT_EQ(listed, c.removed);
        std::vector<std::string> expected = names();
        for (std::string const& name : c.removed)
            expected.erase(std::find(expected.begin(), expected.end(), name));
        QString const removedLabels = m_project->descriptors[0]->pixelwise(0)->dataPath();

        Project::SettingsUpdate update = unchanged();
        update.dataType = c.dataType;
        EXPECT_TRUE(m_project->applySettingsChange(update));
        EXPECT_EQ(m_project->settings.dataType, Flags<Project::DataType>(c.dataType));
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(QFileInfo::exists(removedLabels), c.removed.front() != "2D single");
        m_project.reset();
        ASSERT_TRUE(QDir(m_folder).removeRecursively());
    }
}

TEST_F(ProjectSettingsChangeTest, MovesTheWholeProject)
{
    struct Case
    {
        char const* name;
        char const* requested;
        char const* cleaned;
        /// Hidden entries already in the target.
        bool hiddenEntryInTarget;
    };
    bool first = true;
    for (Case const& c : {Case{"new nested folder", "/moved/deeper", "/moved/deeper", false},
                          Case{"folder with a hidden entry", "/moved", "/moved", true},
                          Case{"trailing separator and parent segment", "/moved/sub/../deeper/", "/moved/deeper", false}})
    {
        SCOPED_TRACE(c.name);
        if (!std::exchange(first, false))
            SetUp();
        QString const requested = m_dir.path() + c.requested;
        QString const cleaned = m_dir.path() + c.cleaned;
        if (c.hiddenEntryInTarget)
            writeFile(cleaned + "/.keep", "");
        // Images referenced relative to the project folder, inside and outside it.
        writeFile(m_folder + "/images/inside.nii", "inside");
        writeFile(m_dir.path() + "/scans/outside.nii", "outside");
        addDescriptor(*m_project, "inside", imageMetadata(1, 1), fileSource("images/inside.nii"));
        addDescriptor(*m_project, "outside", imageMetadata(1, 1), fileSource("../scans/outside.nii"));
        std::map<QString, QByteArray> const before = folderSnapshot(m_folder);
        std::vector<std::pair<QString, QString>> moves;
        m_project->pathChanged.connect([&](QString const& from, QString const& to) { moves.emplace_back(from, to); });

        Project::SettingsUpdate update = unchanged();
        update.name = "Moved";
        update.path = requested;
        ASSERT_TRUE(m_project->applySettingsChange(update));

        EXPECT_EQ(m_project->settings.path, cleaned);
        EXPECT_EQ(moves, (std::vector<std::pair<QString, QString>>{{m_folder, cleaned}}));
        EXPECT_FALSE(QFileInfo::exists(m_folder));
        auto moved = folderSnapshot(cleaned);
        EXPECT_EQ(moved.erase(".keep"), c.hiddenEntryInTarget ? 1u : 0u);
        EXPECT_EQ(withoutProjectFile(moved), withoutProjectFile(before));

        // The project file at the new place holds the new state and keeps the other groups.
        auto const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(cleaned));
        std::string panel;
        EXPECT_TRUE(db.uiSettings.param("panel", panel));
        EXPECT_EQ(panel, "left");
        auto const reopened = Project::loadLocalProject(cleaned, db.project, true);
        EXPECT_EQ(reopened->settings.name, "Moved");
        ASSERT_EQ(reopened->descriptors.size(), 7u);
        EXPECT_TRUE(reopened->descriptors[0]->pixelwise(0)->hasData());
        EXPECT_EQ(reopened->descriptors[5]->dataSource.path, "images/inside.nii");
        EXPECT_EQ(reopened->descriptors[6]->dataSource.path, (m_dir.path() + "/scans/outside.nii").toStdString());
        for (std::size_t i : {5, 6})
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(reopened->descriptors[i]->absoluteDataSourcePath().toLocalFile()))) << i;

        m_project.reset();
        ASSERT_TRUE(QDir(m_dir.path() + "/moved").removeRecursively());
        ASSERT_TRUE(QDir(m_dir.path() + "/scans").removeRecursively());
    }
}

TEST_F(ProjectSettingsChangeTest, RefusedMovesLeaveTheProjectWhereItWas)
{
    writeFile(m_dir.path() + "/occupied/readme.txt", "someone else's");
    writeFile(m_dir.path() + "/file", "");
    struct Case
    {
        char const* name;
        QString path;
        char const* message;
    };
    for (Case const& c : {Case{"target holds a visible file", m_dir.path() + "/occupied", "Target directory is not empty"},
                          Case{"target cannot be created", m_dir.path() + "/file/sub", "Could not create target directory"},
                          Case{"target inside the project", m_folder + "/data/inner", "Target directory lies inside the project directory"}})
    {
        SCOPED_TRACE(c.name);
        int moves = 0;
        auto const connection = m_project->pathChanged.connect([&](QString const&, QString const&) { ++moves; });
        ScopedLogLevel const infoLevel(Log::Info);
    CapturedLog log;
        Project::SettingsUpdate update = unchanged();
        update.name = c.name;
        update.path = c.path;
        EXPECT_TRUE(m_project->applySettingsChange(update));
        EXPECT_TRUE(log.contains(Log::Level::Info, "", "Moving project directory"));
        EXPECT_TRUE(log.contains(Log::Level::Info, "", c.message));
        EXPECT_EQ(m_project->settings.name, c.name);
        EXPECT_EQ(m_project->settings.path, m_folder);
        EXPECT_EQ(moves, 0);
        EXPECT_EQ(folderSnapshot(m_folder), m_before);
        connection->disconnect();
    }
    EXPECT_EQ(folderSnapshot(m_dir.path() + "/occupied").size(), 1u);
}

TEST_F(ProjectSettingsChangeTest, MovesAcrossFileSystems)
{
    QTemporaryDir other("/dev/shm/ombrelix-move-XXXXXX");
    struct stat here = {}, there = {};
    if (!other.isValid() || stat(QFile::encodeName(m_folder).constData(), &here) != 0 ||
        stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to move to";

    Project::SettingsUpdate update = unchanged();
    update.path = other.path() + "/project";
    ASSERT_TRUE(m_project->applySettingsChange(update));
    EXPECT_EQ(m_project->settings.path, update.path);
    EXPECT_EQ(withoutProjectFile(folderSnapshot(update.path)), withoutProjectFile(m_before));
    EXPECT_FALSE(QFileInfo::exists(m_folder));
}

TEST_F(ProjectSettingsChangeTest, ReadOnlyAndRemoteProjectsStayAsTheyAre)
{
    ProjectHelpers::ProjectDB db;
    m_project->configuration(&db.project);
    auto readOnly = Project::loadLocalProject(m_folder, db.project, true);
    Project remote(false, Project::Remote, nullptr);
    remote.settings.name = "Served";
    remote.settings.dataType = 0xF;
    for (Project* project : {readOnly.get(), &remote})
    {
        Project::Settings const before = project->settings;
        Project::SettingsUpdate const update{"Renamed", m_dir.path() + "/elsewhere", "Brush", 0x1};
        EXPECT_FALSE(project->applySettingsChange(update));
        EXPECT_EQ(project->settings.name, before.name);
        EXPECT_EQ(project->settings.path, before.path);
        EXPECT_EQ(project->settings.dataType, before.dataType);
        EXPECT_EQ(project->settings.disabledActions, before.disabledActions);
    }
    EXPECT_EQ(readOnly->descriptors.size(), 5u);
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/elsewhere"));
    EXPECT_EQ(folderSnapshot(m_folder), m_before);
}

}    // namespace
}    // namespace Ombrelix

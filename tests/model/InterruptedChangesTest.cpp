#include "model/Project.h"

#include "ProjectFixtures.h"
#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/LayerFileRewrite.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/ImageFixtures.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using VoxelCounts = std::map<QString, std::int64_t>;

constexpr int liverVoxels = 10;
constexpr int spleenVoxels = 3;

/// A project with the layer Organs (Liver 1, Spleen 2) whose datasets each store a label map of 10 Liver and 3 Spleen
/// voxels: a label map read with the other label's value shows in the totals per label name.
class LayerChangeCrashTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void makeProject(int datasets)
    {
        ASSERT_TRUE(m_dir.isValid());
        Project::PixelwiseLayers layers;
        layers.push_back(std::move(organAndVesselLayers().front()));
        Project::Settings settings = localSettings(folder());
        settings.projectType = Project::Pixelwise;
        auto project = Project::createNewLocalProject(settings, std::move(layers), {});
        for (int d = 0; d < datasets; ++d)
        {
            DataSource source;
            source.loader = "IO.OmbrelixFileIo";
            DataDescriptor& descriptor = addDescriptor(*project, "Chest", imageMetadata(1, 1), source);
            SharedImageSet image;
            image.add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(8, 6, 1)));
            ASSERT_TRUE(descriptor.saveImage(image, nullptr));
            auto labels = Seg::createCompatibleLabelMap(image);
            auto* voxels = labels->mem(0)->typed<std::uint8_t>();
            for (std::size_t i = 0; i < std::size_t(liverVoxels + spleenVoxels); ++i)
                (*voxels)[(i * 5 + std::size_t(d)) % voxels->elementCount()] = i < liverVoxels ? 1 : 2;
            ASSERT_TRUE(descriptor.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        }
        ASSERT_TRUE(writeProjectFile(*project));
        m_expected = {{"Liver", std::int64_t(liverVoxels) * datasets}, {"Spleen", std::int64_t(spleenVoxels) * datasets}};
    }

    QString folder() const { return m_dir.path() + "/project"; }

    static bool writeProjectFile(Project const& project)
    {
        ProjectHelpers::ProjectDB db;
        project.configuration(&db.project);
        return ProjectHelpers::writeProjectDB(project.settings.path, std::move(db));
    }

    static std::unique_ptr<Project> open(QString const& folder, bool readOnly)
    {
        return Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project, readOnly);
    }

    /// What the Settings dialog does when the user exchanges the values of Liver and Spleen: the project opened for
    /// writing takes the new layer, and the window writes the project file afterwards.
    static bool exchangeLiverAndSpleen(QString const& folder)
    {
        std::unique_ptr<Project> const project = open(folder, false);
        return exchangeFirstTwoLabelValues(*project) && writeProjectFile(*project);
    }

    /// Voxels per label name over every stored label map, as the project opened for writing reads them.
    VoxelCounts voxelsPerLabelName() const
    {
        std::unique_ptr<Project> const project = open(folder(), false);
        std::map<int, QString> names;
        for (PixelwiseLabelType const& label : project->pixelwiseLayers[0]->types())
            names[label.value] = label.name;
        VoxelCounts counts;
        for (auto const& descriptor : project->descriptors)
        {
            auto const labels = IO::loadSharedImageSetFromPath(descriptor->pixelwise(0)->dataPath(), QString(), nullptr, nullptr);
            if (!labels)
            {
                ++counts["(unreadable label map)"];
                continue;
            }
            for (std::uint8_t const value : values<std::uint8_t>(*labels->mem(0)))
                if (value != 0)
                    ++counts[names.count(value) ? names[value] : QString("(value %1)").arg(value)];
        }
        return counts;
    }

    /// Hidden files of the rewrite that are still in the label and thumbnail folders.
    QStringList hiddenLeftovers() const
    {
        QStringList found;
        for (QDirIterator it(folder(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
            if (QString const name = QFileInfo(it.next()).fileName(); name.startsWith('.'))
                found << name;
        return found;
    }

    QTemporaryDir m_dir;
    VoxelCounts m_expected;
};

TEST_F(LayerChangeCrashTest, AKillAtEveryStepLeavesLabelMapsAndLabelTableInAgreement)
{
    makeProject(3);
    // Three label maps and their thumbnails, then the project file: seven files change together. From the journal on
    // the change is unfinished until the project is opened for writing; a reader is refused meanwhile.
    struct Case
    {
        char const* point;
        bool unfinished;
    };
    for (Case const& c : {Case{"LayerFileRewrite.linked#1", false}, Case{"LayerFileRewrite.linked#7", false}, Case{"LayerFileRewrite.journal", true},
                          Case{"LayerFileRewrite.renamed#1", true}, Case{"LayerFileRewrite.renamed#2", true}, Case{"LayerFileRewrite.renamed#3", true},
                          Case{"LayerFileRewrite.renamed#4", true}, Case{"LayerFileRewrite.renamed#7", true}, Case{"LayerFileRewrite.done", false}})
    {
        SCOPED_TRACE(c.point);
        ChildOutcome const outcome = runInChild([&] {
            qputenv("OMBRELIX_CRASH_POINT", c.point);
            return exchangeLiverAndSpleen(folder());
        });
        EXPECT_EQ(outcome.signal, SIGKILL);
        EXPECT_EQ(LayerFileRewrite::isPending(folder()), c.unfinished);
        if (c.unfinished)
        {
            EXPECT_EQ(runtimeErrorOf([&] { open(folder(), true); }),
                      "Could not restore project: A change of the project's layers was interrupted and is not finished yet. Open the "
                      "project in the application (not read-only) to finish it.");
        }
        EXPECT_EQ(voxelsPerLabelName(), m_expected);
        EXPECT_FALSE(LayerFileRewrite::isPending(folder()));
        EXPECT_EQ(hiddenLeftovers(), QStringList());
    }
    // Uninterrupted, the change goes through and reads the same.
    EXPECT_TRUE(runInChild([&] { return exchangeLiverAndSpleen(folder()); }).reportedSuccess());
    EXPECT_EQ(voxelsPerLabelName(), m_expected);
}

TEST_F(LayerChangeCrashTest, ARandomKillDuringTheChangeOfALargeProjectSwapsNoLabel)
{
    makeProject(400);
    // Killed 0 to 40 ms after the journal appears: while the files are replaced, or while the window writes the
    // project file afterwards.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay(0, 40);
    for (int kill = 0; kill < 5; ++kill)
    {
        int const after = delay(random);
        pid_t const child = ::fork();
        if (child == 0)
        {
            TestSupport::singleThreadedAfterFork();
            ::_exit(exchangeLiverAndSpleen(folder()) ? 0 : 1);
        }
        int status = 0;
        while (!LayerFileRewrite::isPending(folder()) && ::waitpid(child, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        bool const pending = LayerFileRewrite::isPending(folder());
        VoxelCounts const counts = voxelsPerLabelName();
        std::cout << "kill " << kill + 1 << " " << after << " ms after the journal appeared: "
                  << (WIFSIGNALED(status) ? "killed" : "had finished") << (pending ? ", journal pending" : "")
                  << (counts == m_expected ? ", labels agree" : ", LABELS SWAPPED") << std::endl;
        EXPECT_EQ(counts, m_expected) << "kill " << after << " ms after the journal appeared";
    }
}

/// Sets the time of the entry at `path` an hour back.
void makeOld(QString const& path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(LayerChangeCrashTest, TheWritableOpenRemovesWhatCutOffWritesLeftBeforeThisProcess)
{
    makeProject(1);
    QString const labels = QFileInfo(open(folder(), true)->descriptors[0]->pixelwise(0)->dataPath()).path();
    QStringList const leftovers{folder() + "/.project.xml.0123456789abcdef.tmp", labels + "/.a.oxf.fedcba9876543210.tmp", labels + "/.a.oxf.staged",
                                folder() + "/data/.b.oxf.00000000ffffffff.staging"};
    // A write of this process may be under way, and names of other programs are not ours.
    QStringList const kept{folder() + "/.project.xml.1111111111111111.tmp", folder() + "/.notes.tmp", labels + "/.a.oxf.0123.tmp"};
    for (QString const& path : leftovers + kept)
    {
        if (path.endsWith(".staging"))
        {
            ASSERT_TRUE(QDir().mkpath(path));
            writeFile(path + "/b.oxf", "half");
        }
        else
            writeFile(path, "half");
        if (!kept.contains(path) || path.endsWith(".notes.tmp") || path.endsWith(".0123.tmp"))
            makeOld(path);
    }
    auto exists = [](QString const& path) { return QFileInfo::exists(path); };

    open(folder(), true);
    for (QString const& path : leftovers + kept)
        EXPECT_TRUE(exists(path)) << "a reader removes nothing: " << path.toStdString();
    open(folder(), false);
    for (QString const& path : leftovers)
        EXPECT_FALSE(exists(path)) << path.toStdString();
    for (QString const& path : kept)
        EXPECT_TRUE(exists(path)) << path.toStdString();
    EXPECT_EQ(voxelsPerLabelName(), m_expected);
}

}    // namespace
}    // namespace Ombrelix

/*
 * Checks which thumbnails a project renders when asked for the missing ones. The tests store
 * datasets in a temporary local project, remove or damage thumbnail files, call
 * generateMissingThumbnails and tell rendered images from planted ones by their pixel size. A
 * recorder passed as progress shows how much work was announced.
 */
#include "LocalProjectFixture.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Progress.h"
#include "sdk/seg/LabelMap.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Ombrelix {
namespace {

/// Notes the text and step count of every task opened on it.
class ThumbnailTaskRecorder : public Progress
{
public:
    std::vector<std::pair<std::string, int>> tasks;

protected:
    // Text and step count are taken when the task opens; later updates are not recorded.
    void onTaskAdded(Task* task) override { tasks.emplace_back(task->text(), task->steps()); }
    void onTaskUpdated(Task const*) override {}
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

using MissingThumbnails = IoTest::LocalProjectTest;

TEST_F(MissingThumbnails, RendersOnlyTheThumbnailsThatAreMissing)
{
    DataDescriptor& bare = addOwnedDataset("bare");
    DataDescriptor& labelled = addOwnedDataset("labelled");
    DataDescriptor::PixelwiseData& record = *labelled.pixelwiseRecords[1];
    auto labels = Seg::createCompatibleLabelMap(*IoTest::countingImage(1));
    labels->mem(0)->typed<std::uint8_t>()->setValue(7, 3, 4);
    ASSERT_TRUE(record.saveLabelMap(*labels, true, "", nullptr));
    // Removing succeeds only if the file exists, so this also proves that saving the label map
    // wrote a thumbnail. What remains is label data without one.
    ASSERT_TRUE(QFile::remove(record.thumbnailPath()));
    // One pixel is a size the renderer does not produce here, so an overwritten marker would be
    // noticed.
    QImage marker(1, 1, QImage::Format_RGB32);
    marker.fill(Qt::red);
    ASSERT_TRUE(marker.save(labelled.thumbnailPath(), "png"));
    ThumbnailTaskRecorder progress;

    m_project->generateMissingThumbnails(&progress);

    // Two steps: the image of "bare" and the label map of "labelled".
    EXPECT_EQ(progress.tasks, (std::vector<std::pair<std::string, int>>{{"Generating thumbnails...", 2}}));
    EXPECT_EQ(QImage(bare.thumbnailPath()).size(), QSize(400, 300));
    EXPECT_EQ(QImage(record.thumbnailPath()).size(), QSize(200, 150));
    EXPECT_EQ(QImage(labelled.thumbnailPath()).size(), QSize(1, 1)) << "an existing thumbnail is left alone";
    EXPECT_FALSE(QFile::exists(labelled.pixelwiseRecords[0]->thumbnailPath())) << "a layer without data gets none";
}

TEST_F(MissingThumbnails, ThumbnailsCutShortOrNotRegularAreRenderedAgain)
{
    DataDescriptor& truncated = addOwnedDataset("truncated");
    DataDescriptor& fifo = addOwnedDataset("fifo");
    QImage marker(64, 64, QImage::Format_RGB32);
    marker.fill(Qt::red);
    ASSERT_TRUE(marker.save(truncated.thumbnailPath(), "png"));
    // Cuts into the PNG's closing chunk and leaves the header intact, so the file still announces
    // 64 x 64 pixels.
    ASSERT_TRUE(QFile::resize(truncated.thumbnailPath(), QFileInfo(truncated.thumbnailPath()).size() - 5));
    // Opening a pipe for reading waits for a writer, so code that simply tried to load this
    // thumbnail would hang.
    ASSERT_EQ(::mkfifo(fifo.thumbnailPath().toUtf8().constData(), 0600), 0);

    m_project->generateMissingThumbnails(nullptr);

    EXPECT_EQ(QImage(truncated.thumbnailPath()).size(), QSize(400, 300));
    EXPECT_EQ(QImage(fifo.thumbnailPath()).size(), QSize(400, 300));
}

// A project held in memory must not even open a progress task.
TEST(MissingThumbnailsInMemory, NothingIsRendered)
{
    auto project = Project::dummyProject(Flags<Project::ProjectType>(), {}, {});
    TestSupport::addDescriptor(*project, "in memory", TestSupport::imageMetadata(1, 1));
    ThumbnailTaskRecorder progress;
    project->generateMissingThumbnails(&progress);
    EXPECT_TRUE(progress.tasks.empty());
}

}    // namespace
}    // namespace Ombrelix

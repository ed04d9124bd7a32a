/*
 * Takes one dataset through loading, editing, saving, failed saves, export and loading again,
 * against a real project folder in a temporary directory. The fixture stores a three-frame image,
 * writes the project record and opens it again, so a test starts from what was read from disk and
 * not from objects left in memory. Tests get a working copy through loadDataSet(), change its
 * layers, image or mask, and then compare files, timestamps, signals and error texts. A working
 * copy refers to a descriptor of the open project, so it has to be released before that project is
 * replaced or destroyed.
 */
#include "model/DataSet.h"

#include "CapturedLog.h"
#include "ProjectFixtures.h"
#include "ScopedLogLevel.h"
#include "files/Thumbnails.h"
#include "io/OutputFormats.h"
#include "io/SingleDatasetExport.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/Mask.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/seg/LabelMap.h"
#include "tests/support/ResidentMemory.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

namespace Ombrelix {
namespace {

using namespace TestSupport;

// Shared by the image, its metadata and the expected sizes. Tests also address frames 0 to 2
// directly and write out flag lists with three entries, so another number here means changing
// those too.
constexpr int frames = 3;

// Element i of frame f holds i + f, so no two frames are alike: the first element reads 0, 1 and 2
// across the frames. The largest value is 191 + 2 = 193, well within a short.
std::unique_ptr<SharedImageSet> volumeFrames()
{
    auto image = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        // One slice of 16 by 12, so 192 elements. The byte comparison of restored label maps in
        // SaveFailureThroughRetryExportAndDiscard counts on this size.
        auto mem = std::make_unique<TypedImage<short>>(Eigen::Vector3i(16, 12, 1));
        for (std::size_t i = 0; i < mem->elementCount(); ++i)
            (*mem)[i] = short(i + f);
        image->add(std::move(mem));
    }
    image->setModality(Data::Modality::CT);
    return image;
}

/// Modification times of every file below the folder, by path.
std::map<QString, QDateTime> fileTimes(QString const& folder)
{
    std::map<QString, QDateTime> times;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QString const path = it.next();
        times[path] = QFileInfo(path).lastModified();
    }
    return times;
}

/// A local project on disk with one owned 3-frame dataset, written to project.xml and opened again.
class DataSetTest : public ::testing::Test
{
protected:
    // Googletest runs this once, before the first SetUp, so the algorithms are registered by the
    // time SetUp names a loader by its id.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    void SetUp() override
    {
        // A fatal failure during SetUp keeps googletest from running the test body, so the tests
        // can rely on the folder and the stored image being there.
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path();
        auto project = Project::createNewLocalProject(localSettings(m_folder), organAndVesselLayers(), pointLayerWithRuler());
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        DataDescriptor& descriptor = addDescriptor(*project, "Chest", imageMetadata(1, frames), source);
        ASSERT_TRUE(descriptor.saveImage(*volumeFrames(), nullptr));
        // Kept by value because the descriptor belongs to the local project, which ends with
        // SetUp. The reopened project is searched for the same id.
        m_id = descriptor.id;
        writeProject(*project);
        m_project = reopen();
    }

    // Writes the project's present state to its record. Call it before reopen(), which sees what
    // is on disk and nothing else. The assertion leaves just this helper, not its caller, but a
    // failure within SetUp still stops the test body from running.
    void writeProject(Project const& project)
    {
        ProjectHelpers::ProjectDB db;
        project.configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(project.settings.path, db));
    }
    // Builds a second, independent project from the files in the folder. The last argument makes
    // it writable; SaveIsSkippedForReadOnlyDataAndWithoutLayers passes true there to get a
    // read-only one.
    std::unique_ptr<Project> reopen()
    {
        auto const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        return Project::loadLocalProject(m_folder, db.project, false);
    }
    // Looks the id up at each call, so it follows m_project when that is replaced. References
    // taken earlier belong to the old project and must not be used after a reopen. The id has to
    // exist, since the result is dereferenced unchecked.
    DataDescriptor& descriptor() { return *m_project->findDescriptorFromID(m_id); }
    // Gives nullptr both for a failed load, which is also reported as a test failure with its
    // message, and for a load that succeeds without a data set because the image is missing.
    // Callers therefore assert on the pointer before using it.
    std::unique_ptr<DataSet> loadDataSet()
    {
        auto loaded = DataSet::load(descriptor(), nullptr);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? std::move(*loaded) : nullptr;
    }
    // Makes a label map shaped like the image and sets a single pixel, at (3, 4), in the given
    // frame. With value 2 and frame 1, hasData() of the layer becomes false, true, false.
    std::unique_ptr<SharedImageSet> labelsWithValue(DataSet const& dataSet, std::uint8_t value, int frame)
    {
        auto labels = Seg::createCompatibleLabelMap(*dataSet.image);
        labels->mem(frame)->typed<std::uint8_t>()->setValue(value, 3, 4);
        return labels;
    }

    // Deletes the folder when destroyed. Members go in reverse order of declaration, so the
    // project is gone before its files are.
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_id;
    std::unique_ptr<Project> m_project;
};

// The edits cover a label pixel in frame 1 and one geometry of a different kind in each frame. The
// vessel layer stays untouched on purpose, so that the list of written files can show it being
// skipped.
TEST_F(DataSetTest, RoadOfOneAnnotation)
{
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    ASSERT_EQ(dataSet->pixelwiseLayers.size(), 2u);
    ASSERT_EQ(dataSet->geometricLayers.size(), 1u);
    EXPECT_EQ(dataSet->frameCount(), std::size_t(frames));

    ASSERT_TRUE(dataSet->pixelwise(0)->setLabelMap(*labelsWithValue(*dataSet, 2, 1)));
    // This pointer belongs to the data set and dangles after dataSet.reset() further down. In
    // add(), the first argument is the frame and the first value in braces the annotation type.
    auto* points = dataSet->geometricAnnotations(0);
    points->add(0, {0, Eigen::Vector3d(1, 2, 0)});
    points->add(1, {1, Geometry::AlignedBox(Eigen::Vector3d(4, 5, 0), Eigen::Vector3d(1, 2, 0))});
    points->add(2, {2, Geometry::LineSegment(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 4, 0))});
    EXPECT_TRUE(dataSet->hasData(1));

    // Taken after the edits and right before the save, so the differences found later come from
    // save() alone.
    auto const before = fileTimes(m_folder);
    int aboutToSave = 0, saved = 0;
    dataSet->aboutToSave.connect([&] { ++aboutToSave; });
    // Comparing the two counters inside the handler checks the order as well as the number:
    // aboutToSave must already have been counted when saved arrives, as 1 and 1, then 2 and 2.
    dataSet->saved.connect([&] { ++saved; EXPECT_EQ(aboutToSave, saved); });
    ASSERT_TRUE(dataSet->save(nullptr));
    EXPECT_EQ(saved, 1);

    // Only the edited layers were written: the organs label map with its thumbnail and the annotation file.
    std::set<QString> written;
    // A file counts as written if it is new or its modification time has changed. Paths are made
    // relative because the temporary folder has a different name on each run.
    for (auto const& [path, time] : fileTimes(m_folder))
        if (!before.count(path) || before.at(path) != time)
            written.insert(QDir(m_folder).relativeFilePath(path));
    EXPECT_EQ(written, (std::set<QString>{"dadoru/OrgansLayer01/" + m_id + ".oxf", "thumbnails/dadoru/OrgansLayer01/" + m_id + ".png",
                                          "geometricAnnotations/PointsLayer03/" + m_id + ".txt"}));

    // A second save without edits writes nothing.
    auto const afterFirst = fileTimes(m_folder);
    ASSERT_TRUE(dataSet->save(nullptr));
    // The signals are sent even when there is nothing to write, so listeners cannot take saved as
    // a sign that files changed.
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(fileTimes(m_folder), afterFirst);

    // A copy, not a reference, because the next line destroys the data set that holds the original
    // annotations.
    auto const annotations = points->data();
    dataSet.reset();
    // The record is written after the save so that it describes the layers as they are now. The
    // flags checked below come from a project that knows nothing but the disk.
    writeProject(*m_project);
    m_project = reopen();
    EXPECT_TRUE(descriptor().pixelwise(0)->hasData());
    EXPECT_FALSE(descriptor().pixelwise(1)->hasData());
    EXPECT_TRUE(descriptor().geometricAnnotations(0)->hasData());

    auto reopened = loadDataSet();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->pixelwise(0)->hasData(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(reopened->pixelwise(0)->labelMap->mem(1)->typed<std::uint8_t>()->getValue(3, 4), 2);
    EXPECT_EQ(reopened->pixelwise(1)->hasData(), std::vector<bool>(frames, false));
    auto const& loaded = reopened->geometricAnnotations(0)->data();
    ASSERT_EQ(loaded.size(), annotations.size());
    for (std::size_t f = 0; f < loaded.size(); ++f)
    {
        ASSERT_EQ(loaded[f].size(), 1u) << f;
        EXPECT_EQ(loaded[f][0].type, annotations[f][0].type);
        // The index tells which alternative the variant holds. The std::get calls below would
        // throw if a geometry had come back as another kind.
        EXPECT_EQ(loaded[f][0].geometry.index(), annotations[f][0].geometry.index());
    }
    EXPECT_EQ(std::get<Geometry::AlignedBox>(loaded[1][0].geometry).max(), Eigen::Vector3d(4, 5, 0));
    EXPECT_EQ(std::get<Geometry::LineSegment>(loaded[2][0].geometry).end(), Eigen::Vector3d(3, 4, 0));
    // Nothing was edited since loading.
    EXPECT_EQ(reopened->pixelwise(0)->dataTimestamp(), descriptor().pixelwise(0)->fileTimestamp());
}

TEST_F(DataSetTest, LoadLinksFocusAndWindowingToTheDescriptor)
{
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    // The image is the source of the focus: setting it there carries over to the descriptor and to
    // the label maps.
    dataSet->image->setFocus(2);
    EXPECT_EQ(descriptor().focus, 2);
    EXPECT_EQ(dataSet->pixelwise(0)->labelMap->focus(), 2);
    // Moving the focus leaves a stored thumbnail current, while the window set next marks it
    // outdated.
    EXPECT_FALSE(dataSet->thumbnailOutdated);
    dataSet->image->components().get<DisplayOptions2d>()->setWindow(123);
    EXPECT_EQ(descriptor().viewerMetadata.window2d, 123);
    EXPECT_TRUE(dataSet->thumbnailOutdated);
    EXPECT_EQ(dataSet->image->components().get<DisplayOptions3d>(), nullptr);
    // No layer was edited here, yet the save still stores the outdated thumbnail and clears the
    // flag.
    EXPECT_TRUE(dataSet->save(nullptr));
    EXPECT_FALSE(dataSet->thumbnailOutdated);
    EXPECT_TRUE(QFileInfo::exists(descriptor().thumbnailPath()));
}

// A thumbnail that a save could not store (a failed upload, a missing folder) is sent again as it was made by the
// next save, without making it anew; a new window or another frame shown makes a new one, which is what is stored.
TEST_F(DataSetTest, AThumbnailThatCouldNotBeStoredIsSentAgainUntilTheImageChanges)
{
    struct Case
    {
        char const* change;
        std::function<void(SharedImageSet&)> apply;
        // How often the thumbnail is rendered over the three saves. The first save accounts for
        // one, the retries reuse that image, and a change before the third save adds another.
        std::size_t made;
    };
    Case const cases[] = {
        {"nothing", [](SharedImageSet&) {}, 1},
        {"the window", [](SharedImageSet& image) { image.components().get<DisplayOptions2d>()->setWindow(40); }, 2},
        {"the frame shown", [](SharedImageSet& image) { image.setFocus(2); }, 2},
    };
    // With this folder gone, storing the thumbnail fails. It is created again just before the
    // third save.
    QString const thumbnails = m_folder + "/thumbnails/data";
    // Raised before each use, so the cases start with 101, 102 and 103. The descriptor remembers
    // the window between loads, and a value differing from the last one makes sure the thumbnail
    // becomes outdated.
    double window = 100;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.change);
        ASSERT_TRUE(QDir(thumbnails).removeRecursively());
        auto dataSet = loadDataSet();
        ASSERT_NE(dataSet, nullptr);
        // Puts frame 0 on show whatever focus the descriptor remembers, so that the later switch
        // to frame 2 is a real change.
        dataSet->image->setFocus(0);
        dataSet->image->components().get<DisplayOptions2d>()->setWindow(++window);
        std::size_t made = 0;
        {
            // The counted message is logged at trace level, so the level has to be lowered before
            // the save. Log capture and level both end with this block, which is why the count is
            // read out inside it.
            ScopedLogLevel const traced(Log::Trace);
            CapturedLog const log;
            EXPECT_TRUE(dataSet->save(nullptr));
            // A thumbnail that could not be stored does not fail the save. The flag staying set is
            // what makes the next save try again.
            EXPECT_TRUE(dataSet->thumbnailOutdated);
            EXPECT_TRUE(dataSet->save(nullptr));
            c.apply(*dataSet->image);
            ASSERT_TRUE(QDir().mkpath(thumbnails));
            EXPECT_TRUE(dataSet->save(nullptr));
            made = log.count(Log::Trace, "", "Generating thumbnail");
        }
        EXPECT_EQ(made, c.made);
        EXPECT_FALSE(dataSet->thumbnailOutdated);
        // Rendered after the count was taken, so this call does not add to it. The size has to
        // match that of the stored thumbnail, whose longer side is 400.
        std::unique_ptr<QImage> const current = IO::generateThumbnail(*dataSet->image, 400);
        ASSERT_NE(current, nullptr);
        EXPECT_TRUE(QImage(descriptor().thumbnailPath()) == *current) << "the thumbnail stored is not the one of the image as it is now";
    }
}

// A load can end in three ways, all covered here: an error, a data set, or success holding a null
// pointer. Callers have to check both the result and the pointer in it.
TEST_F(DataSetTest, LoadOutcomes)
{
    // A failing GPU upload fails the load.
    auto previous = SharedImage::setGlUploader([](SharedImage&, std::unique_ptr<SharedImage::GlCopy>&) -> Utils::Expected<void> {
        // The uploader throws instead of returning an error, so the load must also turn an
        // exception into its own message.
        throw std::runtime_error("context lost");
    });
    auto failed = DataSet::load(descriptor(), nullptr);
    // The uploader is shared by the whole program. It is put back before the assertions, since a
    // failing ASSERT leaves the test at once and would pass the throwing one on to later tests.
    SharedImage::setGlUploader(previous);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not upload dataset to GPU");

    // A record that claims data whose file is missing: an empty label map already marked edited.
    descriptor().pixelwise(1)->setHasData(true);
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    EXPECT_NE(dataSet->pixelwise(1)->dataTimestamp(), descriptor().pixelwise(1)->fileTimestamp());
    EXPECT_EQ(dataSet->pixelwise(0)->dataTimestamp(), descriptor().pixelwise(0)->fileTimestamp());
    dataSet.reset();

    // A missing image is no error: just no data set.
    ASSERT_TRUE(QFile::remove(m_folder + "/data/" + m_id + ".oxf"));
    auto missing = DataSet::load(descriptor(), nullptr);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nullptr);
}

// The stages build on each other. The organs folder is removed at the start and stays away until
// the retry at the end creates it, so the saves in between fail on the first layer.
TEST_F(DataSetTest, SaveFailureThroughRetryExportAndDiscard)
{
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    ASSERT_TRUE(dataSet->pixelwise(0)->setLabelMap(*labelsWithValue(*dataSet, 1, 0)));
    ASSERT_TRUE(dataSet->pixelwise(1)->setLabelMap(*labelsWithValue(*dataSet, 7, 2)));
    QString const layerFolder = m_folder + "/dadoru/OrgansLayer01";
    // The vessel layer is saved second, so whether its file exists tells if a save got past the
    // failing organs layer.
    QString const vesselFile = descriptor().pixelwise(1)->dataPath();

    // No callback: the first failing layer ends the save, the second is not written.
    ASSERT_TRUE(QDir(layerFolder).removeRecursively());
    auto result = dataSet->save(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Internal error: no failureCallback has been registered so results have been discarded");
    EXPECT_FALSE(QFileInfo::exists(vesselFile));

    // Discard.
    std::vector<std::string> questions;
    // Answers are handed out in order, one per question, and the callback takes the front without
    // checking. Queue at least as many as the save is expected to ask for.
    std::vector<std::tuple<Project::FailureAction, std::string>> answers;
    m_project->setFailureCallback([&](std::string question) {
        questions.push_back(question);
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    answers = {{Project::Discard, ""}};
    // Nothing was edited since the save without a callback. The same edits are still pending, fail
    // again and now lead to a question.
    result = dataSet->save(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Saving failed and result has been discarded");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "The layers could not be saved. Please check that project folder " + m_folder.toStdString() +
                                " is writable and there is enough free space available on the device. If the problem persist, the "
                                "layers can also be exported and imported later with the 'Import' action. Discarding the changes "
                                "will reset all layers to the last saved version!");
    EXPECT_FALSE(QFileInfo::exists(vesselFile));
    EXPECT_TRUE(dataSet->save(nullptr)) << "the discarded edits are not asked about again";
    EXPECT_EQ(questions.size(), 1u);

    // New edits (the discard put back the stored layers): export to an unwritable file asks again with the export
    // text, then to a good file.
    ASSERT_TRUE(dataSet->pixelwise(0)->setLabelMap(*labelsWithValue(*dataSet, 1, 0)));
    ASSERT_TRUE(dataSet->pixelwise(1)->setLabelMap(*labelsWithValue(*dataSet, 7, 2)));
    questions.clear();
    QString const exported = m_folder + "/export.oxf";
    // The first path lies in a folder that does not exist, so that export fails and a second
    // question follows. The second path is writable and ends the exchange.
    answers = {{Project::Export, (m_folder + "/no/such/folder/x.oxf").toStdString()}, {Project::Export, exported.toStdString()}};
    result = dataSet->save(nullptr);
    // A successful export still returns an error, because the project itself was not updated and
    // the caller must not treat the data as saved.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Your changes were exported to " + exported.toStdString() + ". They stay on screen but are not saved in the project.");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], "The layers could not be saved to the provided file. Please check that check whether file is writable and try again.");
    EXPECT_EQ(dataSet->pixelwise(0)->labelMap->name(), "Dadoru");
    for (std::size_t layer = 0; layer < 2; ++layer)
    {
        // The exported file holds several layers, and the project id of the layer picks the one to
        // restore. An id without a match gives an error, as checked after the loop.
        auto restored = dataSet->restorePixelwiseLayerFromOmbrelixFile(exported.toStdString(),
                                                                       descriptor().pixelwise(layer)->projectId().toStdString());
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(Seg::isCompatibleLabelMap(*dataSet->image, **restored, true), Seg::LabelValidity::Valid);
        // Labels take one byte each, so 16 * 12 = 192 bytes are one whole frame. The blank frames
        // are compared as well, which would show a value that landed in the wrong one.
        for (int f = 0; f < frames; ++f)
            EXPECT_EQ(std::memcmp((*restored)->mem(f)->data(), dataSet->pixelwise(layer)->labelMap->mem(f)->data(), 16 * 12), 0);
    }
    auto wrongLayer = dataSet->restorePixelwiseLayerFromOmbrelixFile(exported.toStdString(), "NoSuchLayer0");
    ASSERT_FALSE(wrongLayer);
    EXPECT_EQ(wrongLayer.error(), "The selected OmbrelixFile does not contain a labelmap for this layer.");
    auto annotations = dataSet->restoreGeoAnnotationLayerFromOmbrelixFile(exported.toStdString(), "PointsLayer03");
    ASSERT_TRUE(annotations) << annotations.error();
    // No annotation was added in this test, yet the export carries the layer with one entry per
    // frame.
    EXPECT_EQ(annotations->size(), std::size_t(frames));

    // Retry after the folder is back: both layers are written.
    questions.clear();
    answers = {{Project::Retry, ""}};
    // The callback removes the cause before it answers Retry; otherwise the repeated attempt would
    // fail and ask once more.
    m_project->setFailureCallback([&](std::string question) {
        questions.push_back(question);
        EXPECT_TRUE(QDir().mkpath(layerFolder));
        return std::tuple<Project::FailureAction, std::string>{Project::Retry, ""};
    });
    // The exported edits still count as unsaved, so this save writes both layers without any new
    // edit.
    EXPECT_TRUE(dataSet->save(nullptr));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(descriptor().pixelwise(0)->dataPath()));
    EXPECT_TRUE(QFileInfo::exists(vesselFile));
}

// Each refusal returns its own message. The signals of the loaded data set are counted to show
// that a refused save ends before aboutToSave.
TEST_F(DataSetTest, SaveIsSkippedForReadOnlyDataAndWithoutLayers)
{
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    int signalsSeen = 0;
    dataSet->aboutToSave.connect([&] { ++signalsSeen; });
    dataSet->saved.connect([&] { ++signalsSeen; });
    descriptor().readOnly = true;
    EXPECT_EQ(dataSet->save(nullptr).error(), "Trying to save data with ID " + m_id.toStdString() + ", which is read-only, skipping");
    EXPECT_FALSE(dataSet->isEditable());
    descriptor().readOnly = false;
    EXPECT_TRUE(dataSet->isEditable());

    // Built directly on the descriptor without a load, so it has no layers at all.
    DataSet empty(descriptor());
    EXPECT_EQ(empty.save(nullptr).error(), "No annotation data with ID " + m_id.toStdString() + ", to be saved");
    EXPECT_EQ(signalsSeen, 0);

    auto readOnlyProject = Project::loadLocalProject(
        m_folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder)).project, true);
    // Declared after its project, so it is destroyed first. It has no layers either, yet the
    // message expected below names the read-only project: that check comes before the one for
    // missing layers.
    DataSet readOnly(*readOnlyProject->findDescriptorFromID(m_id));
    EXPECT_EQ(readOnly.save(nullptr).error(), "Trying to save data with ID " + m_id.toStdString() + ", in a read-only project, skipping");
}

TEST_F(DataSetTest, RemovingALinkUnloadsTheRelatedImageOfTheCurrentDataSet)
{
    DataDescriptor& other = addDescriptor(*m_project, "Prior", imageMetadata(1, frames), descriptor().dataSource);
    // Points the new descriptor at the image file that is already stored, relative to the project
    // folder, so no second image has to be written.
    other.dataSource.path = ("data/" + m_id + ".oxf").toStdString();
    DataDescriptor& third = addDescriptor(*m_project, "Third", imageMetadata(1, frames), descriptor().dataSource);
    // Set as the project's current data set because a link is removed through the descriptor,
    // which is not handed the open working copy.
    m_project->currentDataSet = loadDataSet();
    ASSERT_NE(m_project->currentDataSet, nullptr);
    DataSet& current = *m_project->currentDataSet;
    for (bool const selected : {true, false})
    {
        SCOPED_TRACE(selected ? "the selected link" : "another link");
        ASSERT_TRUE(descriptor().addRelatedData({other.id, std::nullopt}));
        ASSERT_TRUE(descriptor().addRelatedData({third.id, std::nullopt}));
        // The other dataset's link was added first and has index 0, the third one index 1. The
        // related image must go in both rounds, so what counts is which image is loaded and not
        // which link is selected.
        descriptor().setSelectedRelatedDataIndex(selected ? 0 : 1);
        current.loadRelatedImage({other.id, std::nullopt}, nullptr);
        ASSERT_NE(current.relatedImage(), nullptr);
        int changes = 0;
        auto connection = current.relatedImageChanged.connect([&] { ++changes; });
        EXPECT_TRUE(descriptor().removeRelatedData(other.id));
        EXPECT_EQ(current.relatedImage(), nullptr);
        EXPECT_EQ(changes, 1);
        // The handler refers to a counter that ends with this round, so it must not stay connected
        // to a data set that lives on.
        connection->disconnect();
        // Leaves the descriptor without links, so that the indices 0 and 1 hold again in the next
        // round.
        ASSERT_TRUE(descriptor().removeRelatedData(third.id));
    }
    // Releases the working copy while the project and its descriptors still exist. The reference
    // taken above is invalid from here on.
    m_project->currentDataSet.reset();
}

TEST_F(DataSetTest, RelatedImageMaskAndThumbnail)
{
    auto dataSet = loadDataSet();
    ASSERT_NE(dataSet, nullptr);
    DataDescriptor& other = addDescriptor(*m_project, "Prior", imageMetadata(1, frames), descriptor().dataSource);
    other.dataSource.path = ("data/" + m_id + ".oxf").toStdString();
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld(0, 3) = 5;
    // The link runs from the other dataset to this one and shifts x by 5. Seen from this side the
    // inverse applies, hence the -5 expected below.
    ASSERT_TRUE(other.addRelatedData({m_id, toWorld}));

    std::vector<std::string> order;
    dataSet->relatedImageAboutToChange.connect([&] { order.push_back("aboutToChange"); });
    dataSet->relatedImageChanged.connect([&] { order.push_back("changed"); });
    // The reverse link of the other dataset carries the matrix: the related image goes to its inverse.
    dataSet->loadRelatedImage({other.id, std::nullopt}, nullptr);
    ASSERT_NE(dataSet->relatedImage(), nullptr);
    EXPECT_EQ(dataSet->relatedImage()->matrix(0)(0, 3), -5);
    SharedImageSet const* first = dataSet->relatedImage();
    // Asking for the image that is already loaded keeps the same object, even with a different
    // matrix. It sends no signals either: the four recorded below come from the first load and the
    // unload.
    dataSet->loadRelatedImage({other.id, toWorld}, nullptr);
    EXPECT_EQ(dataSet->relatedImage(), first);
    dataSet->unloadRelatedImage();
    EXPECT_EQ(dataSet->relatedImage(), nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"aboutToChange", "changed", "aboutToChange", "changed"}));
    EXPECT_FALSE(DataSet::setRelatedMatrix({other.id, std::nullopt}, nullptr, nullptr, nullptr, nullptr));

    int maskSignals = 0;
    dataSet->maskChanged.connect([&] { ++maskSignals; });
    dataSet->croppingMask->setBorder(Eigen::Vector3i(1, 2, 0), Eigen::Vector3i(3, 0, 0));
    // Must follow the change of the mask: it sends the signal, after which the descriptor is
    // expected to hold the new borders.
    dataSet->setMaskChanged();
    EXPECT_EQ(maskSignals, 1);
    EXPECT_EQ(descriptor().viewerMetadata.roiLower, Eigen::Vector3i(1, 2, 0));
    EXPECT_EQ(descriptor().viewerMetadata.roiUpper, Eigen::Vector3i(3, 0, 0));
    // Cropping is a matter of display and does not mark a layer as edited.
    EXPECT_EQ(dataSet->pixelwise(0)->dataTimestamp(), descriptor().pixelwise(0)->fileTimestamp());

    auto thumbnail = dataSet->getThumbnail();
    ASSERT_NE(thumbnail, nullptr);
    // The frames measure just 16 by 12, so the image is enlarged until its longer side reaches
    // 400.
    EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 400);
}

// With false as the last argument the data is lent: the unique pointers passed in are mere
// handles, and the data set has to let go of them without deleting. The caller keeps second unique
// pointers to the same objects, so a deletion by the data set would free them twice.
TEST_F(DataSetTest, WrappedDataSurvivesWhenNotOwned)
{
    auto image = volumeFrames();
    SharedImageSet* const imagePointer = image.get();
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    labelMaps.push_back(Seg::createCompatibleLabelMap(*image));
    labelMaps[0]->mem(2)->typed<std::uint8_t>()->setValue(4, 1, 1);
    SharedImageSet* const labelPointer = labelMaps[0].get();
    std::unique_ptr<SharedImageSet> keepImage(imagePointer), keepLabels(labelPointer);

    // One label map for two layers: it goes to the first, and the second layer gets an empty one
    // made by the load.
    auto dataSet = DataSet::load(descriptor(), std::move(image), std::move(labelMaps), false);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->pixelwise(0)->hasData(), (std::vector<bool>{false, false, true}));
    ASSERT_EQ(dataSet->pixelwiseLayers.size(), 2u);
    EXPECT_NE(dataSet->pixelwise(1)->labelMap, nullptr);
    EXPECT_TRUE(dataSet->geometricAnnotations(0)->data()[0].empty());
    // Edits land in the frame shown: every label map follows the image's focus.
    imagePointer->setFocus(2);
    EXPECT_EQ(labelPointer->focus(), 2);
    EXPECT_EQ(dataSet->pixelwise(1)->labelMap->focus(), 2);
    dataSet.reset();
    // The lent image outlives the data set, so the focus link has to be cut with it. The label map
    // stays at 2 although the image moves to 1.
    imagePointer->setFocus(1);
    EXPECT_EQ(labelPointer->focus(), 2) << "the link ends with the data set";
    // Still alive: the caller owns them.
    EXPECT_EQ(keepImage->size(), frames);
    EXPECT_EQ(keepLabels->mem(2)->typed<std::uint8_t>()->getValue(1, 1), 4);

    // Without an image there is nothing to wrap, and the result is a null pointer.
    EXPECT_EQ(DataSet::load(descriptor(), nullptr, {}, true), nullptr);

    // Refused (no focused frame) or left over (more label maps than layers): lent data is never freed.
    auto frameless = std::make_unique<SharedImageSet>();
    std::vector<std::unique_ptr<SharedImageSet>> lentMaps;
    lentMaps.emplace_back(keepLabels.get());
    EXPECT_EQ(DataSet::load(descriptor(), std::unique_ptr<SharedImageSet>(frameless.get()), std::move(lentMaps), false), nullptr);
    std::vector<std::unique_ptr<SharedImageSet>> surplus;
    // Three maps for two layers, so the last one finds no place. It still belongs to the caller,
    // as the check of surplus[2] at the end confirms.
    for (int i = 0; i < 3; ++i)
        surplus.push_back(Seg::createCompatibleLabelMap(*keepImage));
    std::vector<std::unique_ptr<SharedImageSet>> lentSurplus;
    for (auto& map : surplus)
        lentSurplus.emplace_back(map.get());
    auto wrapped = DataSet::load(descriptor(), std::unique_ptr<SharedImageSet>(keepImage.get()), std::move(lentSurplus), false);
    ASSERT_NE(wrapped, nullptr);
    wrapped.reset();
    EXPECT_EQ(frameless->size(), 0);
    EXPECT_EQ(keepLabels->mem(2)->typed<std::uint8_t>()->getValue(1, 1), 4);
    EXPECT_EQ(surplus[2]->size(), frames);
}

TEST_F(DataSetTest, LayersWithoutALabelMapGetAnEmptyOneThatIsNotRead)
{
    // Frames large enough for label maps of fresh pages, which cost nothing while nobody touches them.
    auto image = std::make_unique<SharedImageSet>();
    // At one byte per label, 512 * 512 makes 262144 bytes for each frame's label map, which is
    // many memory pages.
    for (int f = 0; f < frames; ++f)
        image->add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(512, 512, 1)));
    auto dataSet = DataSet::load(descriptor(), std::move(image), {}, true);
    ASSERT_NE(dataSet, nullptr);
    ASSERT_EQ(dataSet->pixelwiseLayers.size(), 2u);
    for (auto const& layer : dataSet->pixelwiseLayers)
    {
        // Asked before the pages are counted, so hasData() too has to answer without reading the
        // pixels of an empty map.
        EXPECT_EQ(layer->hasData(), std::vector<bool>(frames, false));
        for (int f = 0; f < frames; ++f)
            EXPECT_EQ(touchedPages(layer->labelMap->mem(f)->data(), layer->labelMap->mem(f)->byteSize()), 0u) << "frame " << f;
    }
}

TEST_F(DataSetTest, SingleDatasetExportWritesTheStoredLabelMapsOfTheDescriptor)
{
    {
        // The working copy ends with this block. The export below gets just the descriptor and so
        // has to take the labels from the stored files.
        auto dataSet = loadDataSet();
        ASSERT_NE(dataSet, nullptr);
        ASSERT_TRUE(dataSet->pixelwise(0)->setLabelMap(*labelsWithValue(*dataSet, 2, 1)));
        ASSERT_TRUE(dataSet->save(nullptr));
    }
    auto const& formats = IO::outputFormats();
    // Found by id, so the test does not depend on the order of the format list.
    auto const container = std::find_if(formats.begin(), formats.end(), [](auto const& f) { return f.ioAlgorithmId == "IO.OmbrelixFileIo"; });
    ASSERT_NE(container, formats.end());

    QString const path = m_folder + "/exported.oxf";
    ASSERT_TRUE(IO::exportLabelmapLayers(descriptor(), true, *container, path, nullptr));

    // The empty vessel layer is left out; the organs label map comes back with its value where it was painted.
    auto loaded = OmbrelixFile(path.toStdString()).load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto const labelMaps = loaded->extractAllImages();
    ASSERT_EQ(labelMaps.size(), 1u);
    ASSERT_EQ(labelMaps[0]->size(), std::size_t(frames));
    EXPECT_EQ(labelMaps[0]->mem(1)->typed<std::uint8_t>()->getValue(3, 4), 2);
    // The same position in another frame stays 0, so the value was not spread over all frames.
    EXPECT_EQ(labelMaps[0]->mem(0)->typed<std::uint8_t>()->getValue(3, 4), 0);
}

TEST_F(DataSetTest, StoredLayerDataThatCannotBeReadIsNeitherLoadedNorOverwritten)
{
    {
        auto dataSet = loadDataSet();
        ASSERT_NE(dataSet, nullptr);
        ASSERT_TRUE(dataSet->pixelwise(0)->setLabelMap(*labelsWithValue(*dataSet, 2, 1)));
        dataSet->geometricAnnotations(0)->add(0, {0, Eigen::Vector3d(1, 2, 0)});
        ASSERT_TRUE(dataSet->save(nullptr));
    }
    // True only if the file could be opened and all bytes were accepted, so a case cannot pass
    // because its file was never spoiled.
    auto overwrite = [](QString const& path, QByteArray const& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    auto bytesOf = [](QString const& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case
    {
        char const* name;
        QString path;
        std::function<bool()> spoil;
        // The beginning of the expected message; further detail may follow it.
        std::string error;
    };
    QString const annotationFile = descriptor().geometricAnnotations(0)->dataPath();
    QString const labelMapFile = descriptor().pixelwise(0)->dataPath();
    std::vector<Case> const cases{
        {"corrupt annotation file", annotationFile, [&] { return overwrite(annotationFile, "not a property tree"); },
         "The annotations could not be loaded from " + annotationFile.toStdString()},
        {"corrupt label map", labelMapFile, [&] { return overwrite(labelMapFile, QByteArray(300, '\x7f')); },
         "The labelmap of layer 'Organs' could not be loaded, because the file " + labelMapFile.toStdString() + " could not be read."},
        {"label map of another size", labelMapFile,
         [&] {
             // A well-formed label map with frames of 5 by 4 instead of 16 by 12, stored through
             // the descriptor's own method. Reading it succeeds, and the comparison with the image
             // is what has to refuse it.
             auto other = std::make_unique<SharedImageSet>();
             for (int f = 0; f < frames; ++f)
                 other->add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(5, 4, 1)));
             other->setModality(Data::Modality::Label);
             return descriptor().pixelwise(0)->saveLabelMap(*other, true, "", nullptr);
         },
         "The labelmap of layer 'Organs' does not fit the image"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        QByteArray const original = bytesOf(c.path);
        // bytesOf() gives an empty array when a file cannot be opened. Without this check, the
        // restore at the end of the round could write an empty file.
        ASSERT_FALSE(original.isEmpty());
        // Opened while the file is still intact, so that there is a working copy with good layers
        // to rebuild once the file is spoiled.
        auto dataSet = loadDataSet();
        ASSERT_NE(dataSet, nullptr);
        ASSERT_TRUE(c.spoil());
        QByteArray const spoiled = bytesOf(c.path);

        auto failed = DataSet::load(descriptor(), nullptr);
        ASSERT_FALSE(failed);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(failed.error().rfind(c.error, 0), 0u) << failed.error();

        // Rebuilding the layers of an open working copy fails the same way and leaves nothing that a save would write.
        std::optional<std::string> const error = dataSet->recreateLayerData(nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
        EXPECT_TRUE(dataSet->pixelwiseLayers.empty());
        EXPECT_TRUE(dataSet->geometricLayers.empty());
        EXPECT_EQ(dataSet->pixelwise(), nullptr);
        // With its layers gone the data set has nothing to save and says so, instead of writing
        // empty layers over the stored ones.
        EXPECT_FALSE(dataSet->save(nullptr));
        dataSet.reset();
        // Compared after the data set is destroyed, so neither the refused save nor the release of
        // the working copy has touched the unreadable file.
        EXPECT_EQ(bytesOf(c.path), spoiled);
        // The descriptor still records the stored data, so the layers are not taken for empty ones
        // after the failure.
        EXPECT_TRUE(descriptor().pixelwise(0)->hasData());
        EXPECT_TRUE(descriptor().geometricAnnotations(0)->hasData());

        // Puts the good file back, because each round opens an intact dataset first.
        ASSERT_TRUE(overwrite(c.path, original));
    }
}

}    // namespace
}    // namespace Ombrelix

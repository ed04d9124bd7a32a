/*
 * Checks how label maps are loaded from files and from DICOM: which values, types, sizes and
 * positions are accepted, and how maps are brought onto a dataset's grid. Most tests write a file
 * into the fixture's temporary folder and load it with IO::loadLabelMapFromPath, either with a
 * dataset image to fit it to or with nullptr to have just its values checked. They then compare
 * voxels or the full error text. The permutation test takes its files and expected voxels from
 * nibabel instead. The DICOM test goes through FakeDicom, whose static state the fixture resets
 * before and after each test.
 */
#include "io/LabelMaps.h"

#include "files/PathLoading.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/seg/FrameResampling.h"
#include "tests/model/ProjectFolderFixture.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"

#include <Eigen/Geometry>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>


using namespace Ombrelix;
using IoTest::FakeDicom;

namespace {

std::string const invalidValues = "Cannot load label maps due to invalid values (must be between 0 and 250).";

// Adds the common prefix and the final full stop, so callers pass the bare reason, such as "labels
// must be single channel". Errors are compared as whole strings, so the wording has to match the
// loader's to the letter.
std::string incompatible(std::string const& reason)
{
    return "Imported labels are incompatible with the dataset: " + reason + ".";
}

class LabelMapsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerReaders();
        // The producer and the recorded locations are static and outlive a fixture, so they are
        // cleared here too, in case a test outside this fixture left some behind.
        FakeDicom::reset();
    }
    void TearDown() override { FakeDicom::reset(); }

    /// Writes a one-frame file of `values` (4 x 2 voxels) and returns its path.
    template <class T>
    QString labelFile(std::vector<T> const& values, Eigen::Vector3i const& dimensions = {4, 2, 1})
    {
        // The counter keeps files of one test apart. GoogleTest creates a new fixture per test, so
        // it restarts at 0 and the first file is labels0.nii, a name that the test of the progress
        // texts relies on.
        QString const path = m_dir.path() + QString("/labels%1.nii").arg(m_files++);
        EXPECT_TRUE(IoTest::writeImage(*IoTest::set(IoTest::frame<T>(dimensions, values)), path));
        return path;
    }

    /// An 8 x 6 image with unit spacing at the identity.
    static std::unique_ptr<SharedImageSet> datasetImage(int frames = 1)
    {
        // Filled by push_back because an initializer list would copy its elements, and unique_ptr
        // cannot be copied.
        std::vector<std::unique_ptr<TypedImage<std::int16_t>>> images;
        for (int i = 0; i < frames; ++i)
            images.push_back(IoTest::frame<std::int16_t>({8, 6, 1}));
        return IoTest::set(std::move(images));
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

}    // namespace

TEST_F(LabelMapsTest, ValuesBecomeUnsignedBytesOrAreRefusedInEveryPixelType)
{
    // 250 is the highest label accepted, so this row holds both ends of the valid range.
    std::vector<std::uint8_t> const expected = {0, 1, 2, 250, 4, 5, 6, 0};
    struct Case
    {
        char const* what;
        QString path;
        bool valid;
    };
    // The files are written while this array is built. An int8 cannot hold 250, so its valid row
    // uses 125 instead. Several refused values would look valid after a plain conversion to a
    // byte: 300 becomes 44, 1000 becomes 232 and 250.5 becomes 250. The range therefore has to be
    // checked on the original type.
    Case const cases[] = {
        {"uint8", labelFile<std::uint8_t>({0, 1, 2, 250, 4, 5, 6, 0}), true},
        {"uint16", labelFile<std::uint16_t>({0, 1, 2, 250, 4, 5, 6, 0}), true},
        {"int8", labelFile<std::int8_t>({0, 1, 2, 125, 4, 5, 6, 0}), true},
        {"int16", labelFile<std::int16_t>({0, 1, 2, 250, 4, 5, 6, 0}), true},
        {"uint8 251", labelFile<std::uint8_t>({0, 1, 2, 251, 4, 5, 6, 0}), false},
        {"uint16 300", labelFile<std::uint16_t>({0, 1, 2, 300, 4, 5, 6, 0}), false},
        {"int8 -1", labelFile<std::int8_t>({0, 1, 2, -1, 4, 5, 6, 0}), false},
        {"int16 251", labelFile<std::int16_t>({0, 1, 2, 251, 4, 5, 6, 0}), false},
        {"int16 -1", labelFile<std::int16_t>({0, 1, 2, -1, 4, 5, 6, 0}), false},
        {"int32 1000", labelFile<std::int32_t>({0, 1, 2, 1000, 4, 5, 6, 0}), false},
        {"float 250.5", labelFile<float>({0, 1, 2, 250.5f, 4, 5, 6, 0}), false},
    };
    for (Case const& c : cases)
    {
        auto labels = IO::loadLabelMapFromPath(c.path, nullptr, nullptr);
        if (!c.valid)
        {
            // Fatal, because the error text read next exists only when loading has failed.
            ASSERT_FALSE(labels) << c.what;
            EXPECT_EQ(labels.error(), invalidValues) << c.what;
            continue;
        }
        ASSERT_TRUE(labels) << c.what << ": " << labels.error();
        EXPECT_EQ((*labels)->modality(), Data::Modality::Label) << c.what;
        std::vector<std::uint8_t> want = expected;
        // Adjusts the shared expectation for the one valid row that differs at index 3.
        if (std::string(c.what) == "int8")
            want[3] = 125;
        EXPECT_EQ(IoTest::values<std::uint8_t>(*(*labels)->mem(0)), want) << c.what;
    }
}

// A progress dialog over the reading says what is read: the file, not "Reading image..." for a label map.
TEST_F(LabelMapsTest, TheReadingSaysWhichFileItReads)
{
    QString const path = labelFile<std::uint8_t>({0, 1, 2, 3, 4, 5, 6, 0});
    // Records the tasks reported during loading, so that their texts can be searched afterwards.
    ProjectFolderFixture::TaskRecorder progress;
    auto labels = IO::loadLabelMapFromPath(path, nullptr, &progress);
    ASSERT_TRUE(labels) << labels.error();
    std::vector<std::string> texts;
    for (ProjectFolderFixture::TaskRecorder::Entry const& task : progress.tasks)
        texts.push_back(task.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Reading labels0.nii..."), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Reading image..."), texts.end());
}

TEST_F(LabelMapsTest, WiderTypesWithinRangeAreRefusedByTypeAgainstAnImage)
{
    // Eight values are given for 48 voxels; frame() leaves the rest at zero. They are whole
    // numbers within range, so the value check passes although the type is float.
    QString const path = labelFile<float>({0, 1, 2, 3, 4, 5, 6, 0}, {8, 6, 1});
    // Without an image nothing is checked beyond the values.
    auto unchecked = IO::loadLabelMapFromPath(path, nullptr, nullptr);
    ASSERT_TRUE(unchecked) << unchecked.error();
    // The voxels keep the type of the file; nothing converts them to bytes on this path.
    EXPECT_EQ((*unchecked)->img(0)->type(), PixelType::Float);

    // The image has the size of the map, 8 x 6, which leaves the pixel type as the reason for the
    // refusal.
    auto image = datasetImage();
    auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error(), incompatible("labels must be of type unsigned char"));
}

TEST_F(LabelMapsTest, WrongSizeIsResampledByNearestNeighbour)
{
    // 4 x 3 labels of 2 mm voxels cover the same area as the 8 x 6 image of 1 mm voxels.
    std::vector<std::uint8_t> coarse(12);
    // The values 10 to 21 are distinct, so a resampled voxel shows which coarse voxel it came
    // from.
    for (std::size_t i = 0; i < coarse.size(); ++i)
        coarse[i] = std::uint8_t(10 + i);
    auto labelSet = IoTest::set(IoTest::frame<std::uint8_t>({4, 3, 1}, coarse, Eigen::Vector3d(2, 2, 1)));
    // Positions refer to voxel centres. A 2 mm voxel centred at 0.5 spans -0.5 to 1.5 and so
    // covers the 1 mm voxels centred at 0 and 1; without the shift of half a millimetre the two
    // grids would not cover the same area.
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.block<3, 1>(0, 3) = Eigen::Vector3d(0.5, 0.5, 0.0);
    labelSet->setMatrix(placement, 0);
    QString const path = m_dir.path() + "/coarse.nii.gz";
    ASSERT_TRUE(IoTest::writeImage(*labelSet, path));

    auto image = datasetImage();
    auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
    ASSERT_TRUE(labels) << labels.error();
    MemImage const& fine = *(*labels)->mem(0);
    ASSERT_EQ(fine.dimensions(), Eigen::Vector3i(8, 6, 1));
    std::vector<std::uint8_t> expected;
    // Each coarse voxel fills a block of 2 x 2: voxel (5, 3) takes element 5 / 2 + 4 * (3 / 2) =
    // 6, which holds 16.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            expected.push_back(coarse[std::size_t(x / 2 + 4 * (y / 2))]);
    EXPECT_EQ(IoTest::values<std::uint8_t>(fine), expected);

    // Without an image the map stays as it is.
    auto unchecked = IO::loadLabelMapFromPath(path, nullptr, nullptr);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ((*unchecked)->img(0)->dimensions(), Eigen::Vector3i(4, 3, 1));
}

TEST_F(LabelMapsTest, MapsThatStillDoNotFitAreRefusedWithTheirReason)
{
    // The image has a single frame of 8 x 6, against which the two-frame sets below are a
    // mismatch.
    auto image = datasetImage();
    struct Case
    {
        char const* what;
        std::unique_ptr<SharedImageSet> labels;
        std::string error;
    };
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> twoFrames;
    twoFrames.push_back(IoTest::frame<std::uint8_t>({8, 6, 1}));
    twoFrames.push_back(IoTest::frame<std::uint8_t>({8, 6, 1}));
    // These frames are of the wrong size as well as too many. Resampling would mend the size but
    // not the count, so the error has to be the one about the frame number.
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> twoSmallFrames;
    twoSmallFrames.push_back(IoTest::frame<std::uint8_t>({4, 3, 1}, {}, Eigen::Vector3d(2, 2, 1)));
    twoSmallFrames.push_back(IoTest::frame<std::uint8_t>({4, 3, 1}, {}, Eigen::Vector3d(2, 2, 1)));
    Case cases[] = {
        {"frames", IoTest::set(std::move(twoFrames)), incompatible("mismatch between data and labels frame number")},
        {"resized frames", IoTest::set(std::move(twoSmallFrames)), incompatible("mismatch between data and labels frame number")},
        {"channels", IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, {}, Eigen::Vector3d::Ones(), 3)),
         incompatible("labels must be single channel")},
    };
    for (Case& c : cases)
    {
        // The case name doubles as the file name, so it must be unique and valid in a path.
        QString const path = m_dir.path() + "/" + c.what + ".nii";
        ASSERT_TRUE(IoTest::writeImage(*c.labels, path)) << c.what;
        auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
        ASSERT_FALSE(labels) << c.what;
        EXPECT_EQ(labels.error(), c.error) << c.what;
    }

    // A file that does not exist gets an error of its own that names the full path, without the
    // prefix for incompatible labels.
    QString const missing = m_dir.path() + "/missing.nii";
    auto labels = IO::loadLabelMapFromPath(missing, image.get(), nullptr);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error(), "Could not load '" + missing.toStdString() + "' as label map");
}

// A label map of the image's size written by nibabel under each of the 48 signed permutations of the axes, placed
// so that every voxel lies on a voxel of an oblique, anisotropic 5 x 5 x 5 image: the loader gives voxel for voxel
// what nibabel's nearest resampling of the file onto the image's grid gives (the image's values reordered), by the
// copy of reordered indices; the same map half a voxel off or turned is not taken for a reordering.
TEST_F(LabelMapsTest, LabelMapsUnderEveryAxisPermutationAndFlipLandWhereTheyLie)
{
    // T maps label voxel j to an image voxel; along a flipped axis index j becomes 4 - j, so voxel
    // 0 lies on voxel 4. The values are a permutation of 1 to 125, so no two voxels are alike and
    // a misplaced one shows. The script first asserts that nibabel's result equals the
    // image-ordered values, then writes them in Fortran order, x running fastest, as the frames
    // here store them.
    auto const written = TestSupport::runPython(R"(
import sys, itertools, numpy as np, nibabel as nib
from nibabel.processing import resample_from_to
folder, n = sys.argv[1], 5
c, s = np.cos(0.5), np.sin(0.5)
affine = np.eye(4)
affine[:3, :3] = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]]) @ np.diag([0.7, 1.0, 1.6])
affine[:3, 3] = [-10, 5, 20]
values = np.random.default_rng(7).permutation(np.arange(1, n ** 3 + 1)).astype(np.uint8).reshape((n, n, n))
nib.save(nib.Nifti1Image(np.arange(n ** 3, dtype=np.int16).reshape((n, n, n)), affine), folder + '/image.nii.gz')
index = np.indices((n, n, n)).reshape(3, -1)
cases = itertools.product(itertools.permutations(range(3)), itertools.product((1, -1), repeat=3))
for k, (axes, signs) in enumerate(cases):
    # Voxel j of the label map lies on voxel T j of the image.
    T = np.eye(4)
    T[:3, :3] = 0
    for a in range(3):
        T[axes[a], a] = signs[a]
        T[axes[a], 3] = n - 1 if signs[a] < 0 else 0
    onImage = (T[:3, :3] @ index + T[:3, 3:]).astype(int)
    labels = nib.Nifti1Image(values[tuple(onImage)].reshape((n, n, n)), affine @ T)
    nib.save(labels, '%s/labels%d.nii.gz' % (folder, k))
    # Edge voxels land a rounding error outside: 'nearest' keeps them where 'constant' would give 0.
    expected = np.asarray(resample_from_to(labels, (values.shape, affine), order=0, mode='nearest').dataobj).astype(np.uint8)
    assert (expected == values).all(), k
    expected.flatten(order='F').tofile('%s/expected%d.raw' % (folder, k))
print(k + 1)
)",
                                                {m_dir.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    // There are 6 axis orders times 8 sign combinations. The comparison is exact, so additional
    // output from the script fails the test too.
    ASSERT_EQ(written.output, "48\n");

    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(m_dir.path() + "/image.nii.gz", QString(), nullptr, nullptr);
    ASSERT_TRUE(image && image->size() == 1);
    for (int k = 0; k < 48; ++k)
    {
        // Adds the case number to failure messages; it is also the number in the file names.
        SCOPED_TRACE(k);
        QFile expectedFile(m_dir.path() + QString("/expected%1.raw").arg(k));
        ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
        QByteArray const bytes = expectedFile.readAll();
        std::vector<std::uint8_t> const expected(bytes.begin(), bytes.end());

        QString const path = m_dir.path() + QString("/labels%1.nii.gz").arg(k);
        auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
        ASSERT_TRUE(labels) << labels.error();
        ASSERT_EQ((*labels)->size(), 1);

        // The file is read a second time as a plain image because the result above already lies on
        // the image's grid, while axisReordering has to be asked about the geometry as stored.
        std::unique_ptr<SharedImageSet> stored = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
        ASSERT_TRUE(stored && stored->size() == 1);
        SharedImage& frame = *stored->get(0);
        Seg::FrameGeometry const onImage = Seg::frameGeometry(*image->get(0));
        EXPECT_TRUE(Seg::axisReordering(frame, onImage));
        Eigen::Matrix4d const matrix = frame.matrix();
        Eigen::Matrix4d halfOff = matrix;
        // Moves the frame by half its spacing along its own first axis, for example 0.35 mm where
        // that axis has 0.7 mm voxels. The centres then fall between those of the image and no
        // reordering of indices fits.
        halfOff.block<3, 1>(0, 3) += matrix.block<3, 1>(0, 0) * frame.descriptor().spacing().x() / 2;
        frame.setMatrix(halfOff);
        EXPECT_FALSE(Seg::axisReordering(frame, onImage));
        // Starts again from the unchanged matrix, so this check sees a rotation of 0.1 rad, about
        // 5.7 degrees, without the half-voxel shift.
        Eigen::Matrix4d turned = matrix;
        turned.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix() * matrix.block<3, 3>(0, 0);
        frame.setMatrix(turned);
        EXPECT_FALSE(Seg::axisReordering(frame, onImage));
        std::vector<std::uint8_t> const loaded = IoTest::values<std::uint8_t>(*(*labels)->mem(0));
        ASSERT_EQ(loaded.size(), expected.size());
        // Counting the differences gives one short number on failure instead of two lists of 125
        // values.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < loaded.size(); ++i)
            differing += loaded[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "voxels that differ from nibabel's";
        // The loaded map carries the placement of the image, not the one stored in its file.
        EXPECT_TRUE((*labels)->get(0)->matrix().isApprox(image->get(0)->matrix()));
    }
}

// A label map of the image's size that lies beside the image holds no label on it: it is refused, naming where it
// lies; the same file without labels only adds nothing.
TEST_F(LabelMapsTest, ALabelMapBesideTheImageIsRefusedNamingTheDifference)
{
    auto image = datasetImage();
    std::vector<std::uint8_t> labelled(8 * 6, 0);
    // With rows of 8 voxels, element 9 is voxel (1, 1, 0), the single label in the map.
    labelled[9] = 3;
    for (auto const& [name, voxels] : {std::pair<char const*, std::vector<std::uint8_t>>{"labelled", labelled}, {"empty", std::vector<std::uint8_t>(8 * 6, 0)}})
    {
        SCOPED_TRACE(name);
        auto labelSet = IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, voxels));
        Eigen::Matrix4d beside = Eigen::Matrix4d::Identity();
        // The image is 8 mm wide, so a shift of 100 mm along x leaves no overlap at all.
        beside(0, 3) = 100;
        labelSet->setMatrix(beside, 0);
        QString const path = m_dir.path() + "/" + name + ".nii.gz";
        ASSERT_TRUE(IoTest::writeImage(*labelSet, path));

        auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
        // Without labels there is nothing to lose, so the map loads with its zeros although it
        // lies just as far away.
        if (std::string(name) == "empty")
        {
            ASSERT_TRUE(labels) << labels.error();
            EXPECT_EQ(IoTest::values<std::uint8_t>(*(*labels)->mem(0)), voxels);
            continue;
        }
        ASSERT_FALSE(labels);
        // The message counts frames from one, and the positions are those of the first voxels of
        // the map and of the image.
        EXPECT_EQ(labels.error(), "Imported labels cannot be placed on the dataset: frame 1 of the label map lies outside the image: first voxel at "
                                  "(100, 0, 0) (the image (0, 0, 0)).");
    }
}

// A label map shifted half off the image keeps what lands on the image as it is and names what it leaves out, in
// the notes and the log; the voxels counted are the map's own, centres outside the image.
TEST_F(LabelMapsTest, ALabelMapPartlyOutsideTheImageNamesTheVoxelsItLeavesOut)
{
    auto image = datasetImage();
    // Columns 0 to 5 hold 2, 6 and 7 hold 5; shifted by four voxels, columns 4 to 7 lie beyond the image.
    std::vector<std::uint8_t> voxels(8 * 6);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = i % 8 < 6 ? 2 : 5;
    auto labelSet = IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, voxels));
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // The spacing is 1 mm, so column c of the map lands on column c + 4 of the image.
    shifted(0, 3) = 4;
    labelSet->setMatrix(shifted, 0);
    QString const path = m_dir.path() + "/shifted.nii.gz";
    ASSERT_TRUE(IoTest::writeImage(*labelSet, path));

    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    std::vector<std::string> notes;
    auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr, &notes);
    // Removed before the first assertion, since a fatal failure would return from the test and
    // leave the sink registered for later ones.
    Log::removeSink(capture);

    ASSERT_TRUE(labels) << labels.error();
    std::vector<std::uint8_t> expected(8 * 6);
    // Image columns 0 to 3 receive nothing and stay 0; columns 4 to 7 receive map columns 0 to 3,
    // which hold 2. The value 5 does not reach the image.
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = i % 8 < 4 ? 0 : 2;
    EXPECT_EQ(IoTest::values<std::uint8_t>(*(*labels)->mem(0)), expected);
    // Four columns of six rows are left out: columns 4 and 5 with 12 voxels of label 2, and
    // columns 6 and 7 with 12 voxels of label 5.
    std::string const note = "24 labelled voxels of the label map lie outside the image and were left out (labels 2 and 5)";
    EXPECT_EQ(notes, std::vector<std::string>{note});
    auto const records = capture->records();
    // rfind with position 0 tests for a prefix. The log message continues with details of the
    // file, which are not compared beyond the opening quote.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [&](auto const& record) { return record.level == Log::Warning && record.message.rfind(note + " (the label map \"", 0) == 0; }));
}

TEST_F(LabelMapsTest, DicomLabelLayersKeepSetsWithoutLabelNamesWithAnError)
{
    FakeDicom::produce = [](std::string const&) {
        OwningDataList list;
        auto named = IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}), Data::Modality::Label);
        named->components().getOrCreate<LabelDataComponent>().setLabelConfig(1, {"Liver", {1, 0, 0, 1}, true, true});
        list.add(std::move(named));
        list.add(IoTest::set(IoTest::frame<std::int16_t>({2, 2, 1}), Data::Modality::CT));
        list.add(IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}), Data::Modality::Label));
        return list;
    };
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    std::vector<std::unique_ptr<SharedImageSet>> layers = IO::loadLabelmapLayers("/data/seg.dcm", nullptr);
    Log::removeSink(capture);

    // The CT set is dropped and the two label sets keep their order. The check is fatal because
    // the next lines index into the result.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_NE(layers[0]->components().get<LabelDataComponent>(), nullptr);
    // The set without names is still returned; the missing component is reported through the log
    // and not by leaving the set out.
    EXPECT_EQ(layers[1]->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{"/data/seg.dcm"});
    auto records = capture->records();
    // Exactly one record means that neither the named set nor the dropped CT set is reported.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Log::Error);
    EXPECT_EQ(records[0].message,
              "Labelmap was imported without a LabelDataComponent. This should not happen and is probably an issue with "
              "the loader for this fileformat: /data/seg.dcm. The imported labelmap might be wrong");

    FakeDicom::produce = nullptr;
    EXPECT_TRUE(IO::loadLabelmapLayers("/data/unreadable.dcm", nullptr).empty());
}

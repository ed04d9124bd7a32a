#include "io/LabelMaps.h"

#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "tests/support/IoTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace Ombrelix;
using IoTest::FakeDicom;

namespace {

std::string const invalidValues = "Cannot load label maps due to invalid values (must be between 0 and 250).";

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
        FakeDicom::reset();
    }
    void TearDown() override { FakeDicom::reset(); }

    /// Writes a one-frame file of `values` (4 x 2 voxels) and returns its path.
    template <class T>
    QString labelFile(std::vector<T> const& values, Eigen::Vector3i const& dimensions = {4, 2, 1})
    {
        QString const path = m_dir.path() + QString("/labels%1.nii").arg(m_files++);
        EXPECT_TRUE(IoTest::writeImage(*IoTest::set(IoTest::frame<T>(dimensions, values)), path));
        return path;
    }

    /// An 8 x 6 image with unit spacing at the identity.
    static std::unique_ptr<SharedImageSet> datasetImage(int frames = 1)
    {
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
    std::vector<std::uint8_t> const expected = {0, 1, 2, 250, 4, 5, 6, 0};
    struct Case
    {
        char const* what;
        QString path;
        bool valid;
    };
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
            ASSERT_FALSE(labels) << c.what;
            EXPECT_EQ(labels.error(), invalidValues) << c.what;
            continue;
        }
        ASSERT_TRUE(labels) << c.what << ": " << labels.error();
        EXPECT_EQ((*labels)->modality(), Data::Modality::Label) << c.what;
        std::vector<std::uint8_t> want = expected;
        if (std::string(c.what) == "int8")
            want[3] = 125;
        EXPECT_EQ(IoTest::values<std::uint8_t>(*(*labels)->mem(0)), want) << c.what;
    }
}

TEST_F(LabelMapsTest, WiderTypesWithinRangeAreRefusedByTypeAgainstAnImage)
{
    QString const path = labelFile<float>({0, 1, 2, 3, 4, 5, 6, 0}, {8, 6, 1});
    // Without an image nothing is checked beyond the values.
    auto unchecked = IO::loadLabelMapFromPath(path, nullptr, nullptr);
    ASSERT_TRUE(unchecked) << unchecked.error();
    EXPECT_EQ((*unchecked)->img(0)->type(), PixelType::Float);

    auto image = datasetImage();
    auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error(), incompatible("labels must be of type unsigned char"));
}

TEST_F(LabelMapsTest, WrongSizeIsResampledByNearestNeighbour)
{
    // 4 x 3 labels of 2 mm voxels cover the same area as the 8 x 6 image of 1 mm voxels.
    std::vector<std::uint8_t> coarse(12);
    for (std::size_t i = 0; i < coarse.size(); ++i)
        coarse[i] = std::uint8_t(10 + i);
    auto labelSet = IoTest::set(IoTest::frame<std::uint8_t>({4, 3, 1}, coarse, Eigen::Vector3d(2, 2, 1)));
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
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> twoSmallFrames;
    twoSmallFrames.push_back(IoTest::frame<std::uint8_t>({4, 3, 1}, {}, Eigen::Vector3d(2, 2, 1)));
    twoSmallFrames.push_back(IoTest::frame<std::uint8_t>({4, 3, 1}, {}, Eigen::Vector3d(2, 2, 1)));
    Case cases[] = {
        {"frames", IoTest::set(std::move(twoFrames)), incompatible("mismatch between data and labels frame number")},
        {"resized frames", IoTest::set(std::move(twoSmallFrames)), incompatible("mismatch between data and labels frame number")},
        {"channels", IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, {}, Eigen::Vector3d::Ones(), 3)),
         incompatible("labels must be single channel")},
        {"spacing", IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, {}, Eigen::Vector3d(2, 2, 1))),
         incompatible("wrong spacing in labels")},
    };
    for (Case& c : cases)
    {
        QString const path = m_dir.path() + "/" + c.what + ".nii";
        ASSERT_TRUE(IoTest::writeImage(*c.labels, path)) << c.what;
        auto labels = IO::loadLabelMapFromPath(path, image.get(), nullptr);
        ASSERT_FALSE(labels) << c.what;
        EXPECT_EQ(labels.error(), c.error) << c.what;
    }

    QString const missing = m_dir.path() + "/missing.nii";
    auto labels = IO::loadLabelMapFromPath(missing, image.get(), nullptr);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error(), "Could not load '" + missing.toStdString() + "' as label map");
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

    ASSERT_EQ(layers.size(), 2u);
    EXPECT_NE(layers[0]->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(layers[1]->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{"/data/seg.dcm"});
    auto records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Log::Error);
    EXPECT_EQ(records[0].message,
              "Labelmap was imported without a LabelDataComponent. This should not happen and is probably an issue with "
              "the loader for this fileformat: /data/seg.dcm. The imported labelmap might be wrong");

    FakeDicom::produce = nullptr;
    EXPECT_TRUE(IO::loadLabelmapLayers("/data/unreadable.dcm", nullptr).empty());
}

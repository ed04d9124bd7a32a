/*
 * Writes label maps as DICOM segmentations and checks the files twice: through pydicom, which
 * knows nothing of the writer, and through the project's own reader. A mistake made alike in
 * writing and reading would cancel out in a round trip, so the pydicom half is what pins down the
 * bytes. The suite loads one CT series that the tests share, and labelMap paints boxes on its
 * grid. The writer and read helpers get one algorithm from the factory, and expectSameLabels
 * compares the result voxel by voxel, with a slice offset because a file read alone starts at its
 * first labelled slice.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"

#include "tests/support/FaultInjection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonArray>

#include <filesystem>
#include <optional>
#include <set>

namespace Ombrelix {
namespace {

using Dicom::OverlapEncoderComponent;
using Dicom::ReferencedInstancesComponent;
using Dicom::SourceInfoComponent;

/// The CT series of the pydicom fixture, loaded once, and label maps on its grid.
class SegmentationTest : public ::testing::Test
{
protected:
    // Runs once before the first test. The order matters: the fixture script fills the folder and
    // returns the description that ctSeries() looks into, and only then can the loader be given a
    // series to pick. Unless exactly one image set comes back, s_ct stays null and SetUp reports
    // it.
    static void SetUpTestSuite()
    {
        Testing::registerDicom();
        s_folder = std::make_unique<QTemporaryDir>();
        s_fixture = Testing::runDicomFixture("series", s_folder->path());
        // The part after the question mark narrows the folder to a single series. The folder holds
        // other images too, as the load without it in referencedFilesNameTheSourceSlices shows.
        auto sets = Dicom::DicomLoader(s_folder->path().toStdString() + "?series=" + ctSeries()["series"].toString().toStdString()).loadImages();
        if (sets && sets->size() == 1)
            s_ct = std::move(sets->front());
    }
    // Frees the statics while the suite ends rather than at program exit. The images go before the
    // folder, whose QTemporaryDir deletes the files on disk when destroyed.
    static void TearDownTestSuite()
    {
        s_ct.reset();
        s_folder.reset();
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference s_ct
    // without checking it.
    void SetUp() override { ASSERT_NE(s_ct, nullptr); }

    // Reads s_fixture, so it gives a usable object only after SetUpTestSuite has run the fixture.
    // Its "slices" list is taken to be in the order of the image's slices: index 6 there is slice
    // 6 of the grid.
    static QJsonObject ctSeries() { return s_fixture["series"].toArray()[0].toObject(); }

    /// A label map on the grid of `image` (the CT series unless given): `value` in a box of slices [first, last], rows
    /// 4..13 and columns from `column`.
    static std::unique_ptr<SharedImageSet> labelMap(std::map<int, std::tuple<int, int, int, std::string>> const& boxes,
                                                    SharedImageSet const* image = nullptr)
    {
        // The grid must have at least 14 rows, column + 9 columns and last + 1 slices for each
        // box, since the loops below do not clip.
        SharedImageSet const& grid = image ? *image : *s_ct;
        ImageDescriptor descriptor = grid.get(0)->descriptor();
        // Label voxels are plain bytes, so values from 1 to 255 fit and 0 is background. The shift
        // and scale taken over from the image are reset to 0 and 1, so that a stored 3 also means
        // 3.
        descriptor.setPixelType(PixelType::UByte);
        descriptor.setShiftScale(0.0, 1.0);
        auto voxels = TypedImage<std::uint8_t>::zeros(descriptor);
        std::map<int, LabelDataComponent::LabelConfig> configs;
        // The map is walked in ascending order of value, so where two boxes meet the higher value
        // is painted last and wins. Each box covers 10 rows by 9 columns, 90 voxels a slice, which
        // is the count the tests expect in a full frame.
        for (auto const& [value, box] : boxes)
        {
            auto const& [first, last, column, name] = box;
            for (int slice = first; slice <= last; ++slice)
                for (int y = 4; y < 14; ++y)
                    for (int x = column; x < column + 9; ++x)
                        voxels->setValue(std::uint8_t(value), x, y, slice);
            LabelDataComponent::LabelConfig config;
            config.name = name;
            // Odd values get (0.9, 0.5, 0.2) and even ones (0.1, 0.5, 0.8), so that neighbouring
            // values differ clearly in colour.
            config.color = {value % 2 ? 0.9 : 0.1, 0.5, value % 2 ? 0.2 : 0.8, 1.0};
            configs[value] = config;
        }
        auto labels = std::make_unique<SharedImageSet>(std::move(voxels));
        // The matrix of the image puts the labels at the same world position and orientation;
        // frame positions in the written file are compared with the slices of the series on that
        // basis.
        labels->setMatrix(grid.matrix(0), 0);
        labels->setModality(Data::Modality::Label);
        labels->setName("Organs");
        labels->components().getOrCreate<LabelDataComponent>().setLabelConfigs(configs);
        return labels;
    }

    // The input list holds bare pointers, so the label maps must stay alive until the algorithm
    // has run. If the factory accepts no such input it returns null, the cast passes that on, and
    // the caller has to check for it.
    static std::unique_ptr<DicomIoAlgorithm> writer(std::vector<SharedImageSet*> const& labelMaps)
    {
        DataList input;
        for (SharedImageSet* labelMap : labelMaps)
            input.add(labelMap);
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", input);
        return std::unique_ptr<DicomIoAlgorithm>(dynamic_cast<DicomIoAlgorithm*>(algorithm.release()));
    }

    /// Writes the label maps of `image`'s grid, one frame a slice, as one segmentation at `path`; the writer's message
    /// when it fails.
    static std::optional<std::string> writeWhole(std::vector<SharedImageSet*> const& labelMaps, SharedImageSet const& image, std::string const& path)
    {
        // Cropping is switched off here, while the first test leaves the writer's default in
        // place, so both settings are exercised.
        auto algorithm = writer(labelMaps);
        if (!algorithm)
            return std::string("no writer");
        algorithm->setReferencedImages({&image});
        algorithm->setAutoCropSegmentations(false);
        algorithm->setLocation(path);
        algorithm->compute();
        if (algorithm->status() != Algorithm::Success)
            return algorithm->message();
        return std::nullopt;
    }

    // The same factory name serves both directions: with an empty input list the algorithm reads
    // from the location instead of writing to it. A failed read is recorded but does not end the
    // test, so callers assert the number of sets before they touch the first one.
    static std::vector<std::unique_ptr<SharedImageSet>> read(std::string const& path)
    {
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", DataList());
        algorithm->setLocation(path);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Success);
        return algorithm->takeOutput().extractAllImages();
    }

    /// Whether two label maps hold the same values at the same places (`offset` slices into `whole`).
    static void expectSameLabels(SharedImageSet const& part, SharedImageSet const& whole, int offset)
    {
        // The ASSERT macros return only from this helper; the calling test goes on after a
        // mismatch in size. They guard the voxel loop, whose index arithmetic holds only if both
        // maps have equal width and height.
        SharedImage const& image = *part.get(0);
        ASSERT_EQ(image.descriptor().width(), whole.get(0)->descriptor().width());
        ASSERT_EQ(image.descriptor().height(), whole.get(0)->descriptor().height());
        EXPECT_TRUE(image.descriptor().spacing().isApprox(whole.get(0)->descriptor().spacing(), 1e-6));
        // Geometry is compared in world coordinates: voxel (0, 0, 0) of the part must lie where
        // slice `offset` of the whole begins. Equal voxels at the wrong place in the patient would
        // otherwise pass.
        Eigen::Vector3d const origin = whole.get(0)->pixelToWorld(Eigen::Vector3d(0, 0, offset));
        EXPECT_TRUE(image.pixelToWorld(Eigen::Vector3d::Zero()).isApprox(origin, 1e-6)) << image.pixelToWorld(Eigen::Vector3d::Zero()).transpose();
        Eigen::Matrix3d const axes = image.matrix().block<3, 3>(0, 0);
        EXPECT_TRUE(axes.isApprox(whole.matrix(0).block<3, 3>(0, 0), 1e-6));
        auto const& partVoxels = *part.mem(0)->typed<std::uint8_t>();
        auto const& wholeVoxels = *whole.mem(0)->typed<std::uint8_t>();
        std::size_t const sliceVoxels = std::size_t(image.descriptor().width()) * std::size_t(image.descriptor().height());
        // Differences are counted and checked once, so a shifted map gives one failure instead of
        // thousands. Slices lie one after the other in memory: with an offset of 2, voxel 0 of the
        // part is matched with voxel 2 * width * height of the whole. The whole must therefore
        // reach at least `offset` slices further than the part.
        std::size_t differences = 0;
        for (std::size_t index = 0; index < partVoxels.elementCount(); ++index)
            differences += partVoxels[index] != wholeVoxels[index + std::size_t(offset) * sliceVoxels];
        EXPECT_EQ(differences, 0u);
    }

    // The statics are shared by the tests of the suite, which leave the series unchanged. m_output
    // is made anew for each test, as googletest builds a new fixture object each time, so file
    // names need to be unique only within a test.
    static std::unique_ptr<QTemporaryDir> s_folder;
    static QJsonObject s_fixture;
    static std::unique_ptr<SharedImageSet> s_ct;
    QTemporaryDir m_output;
};

std::unique_ptr<QTemporaryDir> SegmentationTest::s_folder;
QJsonObject SegmentationTest::s_fixture;
std::unique_ptr<SharedImageSet> SegmentationTest::s_ct;

TEST_F(SegmentationTest, aLabelMapWrittenAsSegmentationIsValidReferencesItsSeriesAndReadsBackEqual)
{
    QJsonArray const slices = ctSeries()["slices"].toArray();
    {
        // The boxes share slices 4 and 5 but not columns: value 3 takes columns 3 to 11, value 7
        // columns 15 to 23. No voxel is claimed twice, so the file can come back as one plain
        // label map.
        auto labels = labelMap({{3, {2, 5, 3, "Liver"}}, {7, {4, 8, 15, "Tumor"}}});
        // A label of the project that no voxel holds.
        LabelDataComponent::LabelConfig spleen;
        spleen.name = "Spleen";
        labels->components().get<LabelDataComponent>()->setLabelConfig(9, spleen);
        std::string const path = m_output.filePath("labels.dcm").toStdString();
        auto algorithm = writer({labels.get()});
        ASSERT_NE(algorithm, nullptr);
        algorithm->setReferencedImages({s_ct.get()});
        algorithm->setLocation(path);
        algorithm->compute();
        ASSERT_EQ(algorithm->status(), Algorithm::Success) << algorithm->message();

        // pydicom reads it: its class, identification, references, segments and frames.
        QJsonObject const written = Testing::runDicomFixture("segmentation", QString::fromStdString(path));
        // This is the standard's class identifier for Segmentation Storage.
        EXPECT_EQ(written["sopClass"].toString(), "1.2.840.10008.5.1.4.1.1.66.4");
        EXPECT_EQ(written["modality"].toString(), "SEG");
        // The umlauts show that the character set survives the way from the source series into the
        // new object.
        EXPECT_EQ(written["patientName"].toString(), "Müller^Jörg");
        EXPECT_EQ(written["study"].toString(), s_fixture["study"].toString());
        EXPECT_EQ(written["frameOfReference"].toString(), ctSeries()["frameOfReference"].toString());
        QJsonArray const referenced = written["referencedSeries"].toArray();
        ASSERT_EQ(referenced.size(), 1);
        EXPECT_EQ(referenced[0].toObject()["series"].toString(), ctSeries()["series"].toString());
        // The object names each slice of the series, not just the seven that carry labels.
        EXPECT_EQ(referenced[0].toObject()["instances"].toArray().size(), slices.size());
        QJsonArray const segments = written["segments"].toArray();
        ASSERT_EQ(segments.size(), 2) << "a label that no voxel holds has no frame, and no segment";
        EXPECT_EQ(segments[0].toObject()["label"].toString(), "Liver");
        EXPECT_EQ(segments[1].toObject()["label"].toString(), "Tumor");
        // A frame for each slice that holds voxels of its segment, and none else.
        QJsonArray const frames = written["frames"].toArray();
        // The first label lies on slices 2 to 5 and the second on 4 to 8, which gives 4 and 5
        // frames; slices 4 and 5 have one frame for each segment.
        EXPECT_EQ(frames.size(), 4 + 5);
        for (QJsonValue const frameValue : frames)
        {
            QJsonObject const frame = frameValue.toObject();
            // A frame is matched to its slice by position, not by its order in the file. If no
            // slice lies there, the index stays -1 and the assertion below stops the test before
            // it is used on the list.
            int slice = -1;
            for (int index = 0; index < slices.size(); ++index)
                if (Eigen::Vector3d(frame["position"].toArray()[0].toDouble(), frame["position"].toArray()[1].toDouble(), frame["position"].toArray()[2].toDouble())
                        .isApprox(Eigen::Vector3d(slices[index].toObject()["position"].toArray()[0].toDouble(),
                                                  slices[index].toObject()["position"].toArray()[1].toDouble(),
                                                  slices[index].toObject()["position"].toArray()[2].toDouble()),
                                  1e-5))
                    slice = index;
            ASSERT_GE(slice, 0);
            EXPECT_EQ(frame["source"].toString(), slices[slice].toObject()["sop"].toString());
            // Segments are numbered from 1 in the order checked above, so any number but 1 is
            // taken as the second label. A full box gives 10 * 9 = 90 set pixels.
            bool const liver = frame["segment"].toInt() == 1;
            bool const inBox = liver ? slice >= 2 && slice <= 5 : slice >= 4 && slice <= 8;
            EXPECT_EQ(frame["count"].toInt(), inBox ? 90 : 0) << "slice " << slice;
        }
        // The validator is an outside program, so this check runs only where it is installed. Only
        // output with the word "Error" fails; warnings pass.
        if (TestSupport::hasProgram("dciodvfy"))
        {
            auto const check = TestSupport::runProcess("dciodvfy", {QString::fromStdString(path)});
            EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
        }

        // Read back: the same labels in the same places, with names, colours and references.
        auto readBack = read(path);
        ASSERT_EQ(readBack.size(), 1u);
        SharedImageSet const& labelsBack = *readBack.front();
        EXPECT_EQ(labelsBack.modality(), Data::Modality::Label);
        EXPECT_EQ(labelsBack.components().get<OverlapEncoderComponent>(), nullptr);
        // Read alone, without its series, the object spans the slices its frames lie on.
        EXPECT_EQ(labelsBack.get(0)->descriptor().slices(), 7);
        expectSameLabels(labelsBack, *labels, 2);
        auto const& configs = labelsBack.components().get<LabelDataComponent>()->labelConfigs();
        ASSERT_EQ(configs.size(), 2u);
        // The original values 3 and 7 return although the file numbers its segments from 1, so a
        // label value must not be derived from the segment number.
        EXPECT_EQ(configs.at(3).name, "Liver");
        EXPECT_EQ(configs.at(7).name, "Tumor");
        // The colour has to match only to about one percent, which leaves room for rounding on its
        // way through the file.
        EXPECT_TRUE(configs.at(7).color.isApprox(labels->components().get<LabelDataComponent>()->labelConfig(7)->color, 1e-2));
        auto const* references = labelsBack.components().get<ReferencedInstancesComponent>();
        ASSERT_NE(references, nullptr);
        EXPECT_EQ(references->series().count(ctSeries()["series"].toString().toStdString()), 1u);
        EXPECT_TRUE(references->isReferencing(s_ct->components().get<SourceInfoComponent>()->frames()[0]));
        // The class is that of CT images, but the instance is not of this series: a matching class
        // alone must not count as a reference.
        EXPECT_FALSE(references->isReferencing({{"1.2.840.10008.5.1.4.1.1.2", "1.2.3.4", 0}}));
    }
}

// A project of 40 labels of which one is used: the object holds a frame for each slice the label lies on, a slice
// apart from the others too, and nothing of the other labels. It is valid and reads back the same.
TEST_F(SegmentationTest, aSegmentationOfManyLabelsHasFramesOnlyOnTheLabelledSlices)
{
    auto labels = labelMap({{17, {2, 3, 3, "Lesion"}}});
    // Slice 6 is painted by hand over the same 90 pixels, since labelMap takes a single run of
    // slices for each value. Slices 4 and 5 stay empty between the two parts.
    auto& voxels = *labels->mem(0)->typed<std::uint8_t>();
    for (int y = 4; y < 14; ++y)
        for (int x = 3; x < 12; ++x)
            voxels.setValue(17, x, y, 6);
    // The copy already holds 17 with its name, and the loop skips that value, so the 39 added
    // names leave it as it is.
    std::map<int, LabelDataComponent::LabelConfig> project = labels->components().get<LabelDataComponent>()->labelConfigs();
    for (int value = 1; value <= 40; ++value)
        if (value != 17)
            project[value].name = "Organ " + std::to_string(value);
    labels->components().get<LabelDataComponent>()->setLabelConfigs(project);
    std::string const path = m_output.filePath("forty.dcm").toStdString();
    auto algorithm = writer({labels.get()});
    algorithm->setReferencedImages({s_ct.get()});
    // As the exports write it.
    algorithm->setAutoCropSegmentations(false);
    algorithm->setLocation(path);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), Algorithm::Success) << algorithm->message();

    QJsonObject const written = Testing::runDicomFixture("segmentation", QString::fromStdString(path));
    QJsonArray const segments = written["segments"].toArray();
    ASSERT_EQ(segments.size(), 1) << "the 39 labels that no voxel holds need no segment";
    EXPECT_EQ(segments[0].toObject()["label"].toString(), "Lesion");
    QJsonArray const frames = written["frames"].toArray();
    ASSERT_EQ(frames.size(), 3) << "slices 2, 3 and 6";
    for (QJsonValue const frame : frames)
    {
        EXPECT_EQ(frame.toObject()["segment"].toInt(), 1);
        EXPECT_EQ(frame.toObject()["count"].toInt(), 90);
    }
    if (TestSupport::hasProgram("dciodvfy"))
    {
        auto const check = TestSupport::runProcess("dciodvfy", {QString::fromStdString(path)});
        EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
    }

    auto readBack = read(path);
    ASSERT_EQ(readBack.size(), 1u);
    // Slices 4 and 5 have no frame in the file, yet the volume read back must contain them as
    // zeros. Without them slice 6 would move up against slice 3, and the comparison below would
    // fail.
    EXPECT_EQ(readBack.front()->get(0)->descriptor().slices(), 5) << "slices 2 to 6";
    expectSameLabels(*readBack.front(), *labels, 2);
    auto const& back = readBack.front()->components().get<LabelDataComponent>()->labelConfigs();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.at(17).name, "Lesion");
}

// On a tilted gantry the slices do not advance along their normal: each frame comes back on the slice it was written
// from, however often the labels go out and back.
TEST_F(SegmentationTest, aSegmentationOfATiltedSeriesComesBackOnItsSlices)
{
    QTemporaryDir folder;
    QJsonObject const stacks = Testing::runDicomFixture("tilted", folder.path());
    for (char const* stack : {"about x", "about y"})
    {
        SCOPED_TRACE(stack);
        auto images = Dicom::DicomLoader(stacks[stack].toObject()["folder"].toString().toStdString()).loadImages();
        ASSERT_TRUE(images && images->size() == 1u);
        SharedImageSet const& series = *images->front();
        // Slices 3 to 9 are labelled, so the object read back starts at slice 3 of the series, and
        // the comparison uses that offset in both rounds.
        auto labels = labelMap({{2, {3, 9, 4, "Marker"}}}, &series);
        std::unique_ptr<SharedImageSet> current = std::move(labels);
        // This reference stays bound to the first label map. Round 1 writes what round 0 read back
        // but is still compared with this original, so a small shift in each pass would add up
        // instead of going unnoticed.
        SharedImageSet const& original = *current;
        std::vector<std::unique_ptr<SharedImageSet>> kept;
        for (int round = 0; round < 2; ++round)
        {
            std::string const path = m_output.filePath(QString("%1-%2.dcm").arg(stack).arg(round)).toStdString();
            std::optional<std::string> const failed = writeWhole({current.get()}, series, path);
            ASSERT_FALSE(failed) << *failed;
            auto readBack = read(path);
            ASSERT_EQ(readBack.size(), 1u);
            // The labels' first slice is the first of the object.
            expectSameLabels(*readBack.front(), original, 3);
            // Moving the pointer keeps the map itself where it is. Without `kept`, the assignment
            // below would destroy the first map while `original` still refers to it.
            kept.push_back(std::move(current));
            current = std::move(readBack.front());
        }
    }
}

TEST_F(SegmentationTest, segmentsOfSeveralLabelMapsComeBackAsTheirLayers)
{
    // Overlapping maps, and maps that only share values: both need layers of their own.
    struct Case
    {
        std::string name;
        std::map<int, std::tuple<int, int, int, std::string>> first;
        std::map<int, std::tuple<int, int, int, std::string>> second;
    };
    // In the first case the value 1 boxes cover columns 3 to 11 and 6 to 14 on slices 3 and 4, so
    // 60 voxels on each of them belong to two labels. In the second nothing overlaps, but value 1
    // has a different name in each map, and one table of names could not hold both.
    std::vector<Case> const cases{
        {"overlapping", {{1, {1, 6, 3, "Liver"}}, {2, {8, 9, 3, "Spleen"}}}, {{1, {3, 4, 6, "Lesion"}}}},
        {"apart", {{1, {1, 2, 3, "Liver"}}}, {{1, {9, 10, 3, "Kidney"}}}},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        auto first = labelMap(entry.first);
        auto second = labelMap(entry.second);
        std::string const path = m_output.filePath(QString::fromStdString(entry.name + ".dcm")).toStdString();
        std::optional<std::string> const failed = writeWhole({first.get(), second.get()}, *s_ct, path);
        ASSERT_FALSE(failed) << *failed;

        auto readBack = read(path);
        ASSERT_EQ(readBack.size(), 1u);
        ASSERT_NE(readBack.front()->components().get<OverlapEncoderComponent>(), nullptr);
        auto layers = Dicom::convertOverlapEncoderToLayers(*readBack.front());
        // The layers come back in the order in which the maps were given to the writer, one for
        // each.
        ASSERT_EQ(layers.size(), 2u);
        for (std::size_t index = 0; index < 2; ++index)
        {
            // Each layer spans the whole object, not just its own labels. In the second case the
            // object runs from slice 1 to 10, so the layer of the second map also starts at slice
            // 1, though its first label lies on slice 9.
            SharedImageSet const& original = index == 0 ? *first : *second;
            // Both layers' labels begin on slice 1, the object's first.
            expectSameLabels(*layers[index], original, 1);
            auto const& configs = layers[index]->components().get<LabelDataComponent>()->labelConfigs();
            auto const& expected = original.components().get<LabelDataComponent>()->labelConfigs();
            ASSERT_EQ(configs.size(), expected.size());
            for (auto const& [value, config] : expected)
                EXPECT_EQ(configs.at(value).name, config.name);
            // A layer is an ordinary label map again: the encoder is gone, while the references to
            // the source series are carried over.
            EXPECT_EQ(layers[index]->components().get<OverlapEncoderComponent>(), nullptr);
            EXPECT_NE(layers[index]->components().get<ReferencedInstancesComponent>(), nullptr);
        }
    }
    // A label map without the encoder is not split.
    EXPECT_TRUE(Dicom::convertOverlapEncoderToLayers(*labelMap({{1, {1, 2, 3, "Liver"}}})).empty());
}

TEST_F(SegmentationTest, referencedFilesNameTheSourceSlices)
{
    QJsonArray const slices = ctSeries()["slices"].toArray();
    std::vector<std::string> files;
    // Here the source is given as file paths instead of a loaded image, so the writer has to take
    // the identifiers of the slices from the files.
    for (QJsonValue const slice : slices)
        files.push_back(slice.toObject()["path"].toString().toStdString());
    auto labels = labelMap({{5, {6, 6, 2, "Cyst"}}});
    std::string const path = m_output.filePath("by-files.dcm").toStdString();
    auto algorithm = writer({labels.get()});
    algorithm->setReferencedFiles(files);
    algorithm->setLocation(path);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), Algorithm::Success) << algorithm->message();

    QJsonObject const written = Testing::runDicomFixture("segmentation", QString::fromStdString(path));
    ASSERT_EQ(written["frames"].toArray().size(), 1);
    EXPECT_EQ(written["frames"].toArray()[0].toObject()["source"].toString(), slices[6].toObject()["sop"].toString());
    EXPECT_EQ(written["referencedSeries"].toArray()[0].toObject()["series"].toString(), ctSeries()["series"].toString());

    // A segmentation among the images of a folder loads after them, as a label map that names them.
    std::filesystem::copy_file(path, s_folder->filePath("segmentation").toStdString());
    auto sets = Dicom::DicomLoader(s_folder->path().toStdString()).loadImages();
    // The copy is removed before any assertion can end the test, because the folder is shared with
    // the rest of the suite and a further set in it would change what others load.
    std::filesystem::remove(s_folder->filePath("segmentation").toStdString());
    ASSERT_TRUE(sets);
    // Without a series in the location the loader returns everything in the folder: two image sets
    // of the fixture, then the segmentation.
    ASSERT_EQ(sets->size(), 3u);
    EXPECT_EQ(sets->back()->modality(), Data::Modality::Label);
    // The only label lies on slice 6, yet the first slice is referenced as well, as the references
    // cover the files that were given and not only the labelled ones.
    EXPECT_TRUE(sets->back()->components().get<ReferencedInstancesComponent>()->isReferencing(s_ct->components().get<SourceInfoComponent>()->frames()[0]));
}

TEST_F(SegmentationTest, aSegmentationSurvivesShortWritesLinksAndReadOnlyFolders)
{
    // The boxes meet on slice 1, where value 2 is painted last over columns 2 to 10, so value 1
    // keeps only column 11 there.
    auto labels = labelMap({{1, {1, 2, 3, "Liver"}}, {2, {0, 1, 2, "Spleen"}}});
    // The callback makes a new writer for each path it is handed and reports success as a bool. It
    // captures by reference, so `labels` has to outlive the checks below. No source series is set,
    // so the file is written from the label map alone.
    TestSupport::WriterCase segmentation{"DICOM SEG", "labels.dcm", [&](std::string const& path) {
                                             auto algorithm = writer({labels.get()});
                                             algorithm->setLocation(path);
                                             algorithm->compute();
                                             return algorithm->status() == Algorithm::Success;
                                         }};
    // Every write makes new instance identifiers from the process id, the time and a counter.
    segmentation.sizeVariation = 64;
    TestSupport::expectDurableWrites(segmentation);
}

// Binary frames follow each other bit by bit: on a grid of 6 x 5 pixels a frame ends inside a byte, and every later
// frame begins where the last one ended. pydicom finds each labelled voxel where it was painted, and so do we when we
// read the object back (DCMTK packs and unpacks such frames on byte boundaries of its own).
TEST_F(SegmentationTest, framesThatEndInsideAByteKeepTheirVoxels)
{
    auto labels = std::make_unique<SharedImageSet>();
    labels->setModality(Data::Modality::Label);
    ImageDescriptor descriptor(PixelType::UByte, Eigen::Vector3i(6, 5, 4));
    // The slice distance of 2 is the number by which the script below divides a frame's z position
    // to get its slice.
    descriptor.setSpacing(Eigen::Vector3d(0.75, 0.5, 2.0), true);
    labels->add(MemImage::create(descriptor));
    auto* voxels = static_cast<std::uint8_t*>(labels->mem(0)->data());
    // With 30 pixels a slice, index 47 is pixel 17 of slice 1, and 29 and 119 are the last pixels
    // of their slices. Value 1 needs frames on slices 0 and 2, value 2 on 0, 1 and 3. These five
    // frames begin at bits 0, 30, 60, 90 and 120, so the second, third and fourth start inside a
    // byte.
    std::map<std::size_t, int> painted{{0, 1}, {13, 1}, {29, 2}, {47, 2}, {88, 1}, {119, 2}};
    for (auto const& [index, value] : painted)
        voxels[index] = std::uint8_t(value);
    std::string const path = m_output.filePath("odd.dcm").toStdString();
    auto algorithm = writer({labels.get()});
    ASSERT_NE(algorithm, nullptr);
    algorithm->setAutoCropSegmentations(false);
    algorithm->setLocation(path);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), Algorithm::Success) << algorithm->message();

    // Per frame: its segment, the slice its position gives (2 mm apart from 0) and the pixels pydicom finds set.
    auto const byPydicom = TestSupport::runPython(R"(
import json, sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
pixels = ds.pixel_array.reshape(int(ds.NumberOfFrames), -1)
frames = [[int(item.SegmentIdentificationSequence[0].ReferencedSegmentNumber),
           round(float(item.PlanePositionSequence[0].ImagePositionPatient[2]) / 2.0),
           [int(i) for i in pixels[index].nonzero()[0]]] for index, item in enumerate(ds.PerFrameFunctionalGroupsSequence)]
print(json.dumps(frames))
)",
                                             {QString::fromStdString(path)});
    ASSERT_EQ(byPydicom.exitCode, 0) << byPydicom.output;
    std::map<std::size_t, int> found;
    // Only the last line of output is parsed, so anything printed before the JSON does no harm.
    // Slice and pixel are turned back into a voxel index, for example 1 * 30 + 17 = 47. The
    // segment number can stand for the label value only because the labels used are 1 and 2.
    for (QJsonValue const frame : QJsonDocument::fromJson(QByteArray::fromStdString(byPydicom.output).trimmed().split('\n').last()).array())
        for (QJsonValue const pixel : frame.toArray()[2].toArray())
            found[std::size_t(frame.toArray()[1].toInt() * 30 + pixel.toInt())] = frame.toArray()[0].toInt();
    EXPECT_EQ(found, painted);

    // Slices 0 and 3 both carry labels, so the volume read back covers all four and its indices
    // can be compared without an offset.
    auto back = read(path);
    ASSERT_EQ(back.size(), 1u);
    auto const* values = static_cast<std::uint8_t const*>(back.front()->mem(0)->data());
    std::map<std::size_t, int> again;
    for (std::size_t index = 0; index < back.front()->mem(0)->elementCount(); ++index)
        if (values[index])
            again[index] = values[index];
    EXPECT_EQ(again, painted);
}

TEST_F(SegmentationTest, whatCannotBeWrittenIsRefused)
{
    auto labels = labelMap({{1, {1, 2, 3, "Liver"}}});
    // This map has neither a labelled voxel nor a label component. The one after it has labels but
    // a second frame, so each input gives the writer a single reason to refuse.
    auto empty = labelMap({});
    empty->components().erase<LabelDataComponent>();
    auto twoFrames = labelMap({{1, {1, 2, 3, "Liver"}}});
    twoFrames->add(twoFrames->get(0)->clone());
    auto intensities = s_ct->clone();

    // Beyond the status, this wants the expected words in the message, so that a failure for
    // another reason does not pass, and no file at the path. The calls share one file name, so a
    // file left by one would also show up in the next.
    auto writeFails = [&](std::vector<SharedImageSet*> const& input, std::string const& expected) {
        auto algorithm = writer(input);
        ASSERT_NE(algorithm, nullptr);
        std::string const path = m_output.filePath("refused.dcm").toStdString();
        algorithm->setLocation(path);
        algorithm->compute();
        EXPECT_NE(algorithm->status(), Algorithm::Success);
        EXPECT_NE(algorithm->message().find(expected), std::string::npos) << algorithm->message();
        EXPECT_FALSE(std::filesystem::exists(path));
    };
    writeFails({empty.get()}, "no label");
    writeFails({twoFrames.get()}, "one frame");
    // An image alone is written as an image (ImageWriterTest); beside label maps it has no place in a segmentation.
    DataList notLabels{intensities.get(), labels.get()};
    EXPECT_EQ(FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", notLabels), nullptr);
    // The folder algorithm is not offered for label maps, even for one on its own, so the refusal
    // comes as null from the factory and not as a failed run.
    DataList mixed{labels.get()};
    EXPECT_EQ(FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFolder", mixed), nullptr);
}

}    // namespace
}    // namespace Ombrelix

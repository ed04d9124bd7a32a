/*
 * Round-trips small synthetic volumes through the DICOM file writer and checks the result with
 * outside readers. Each accepted case builds an image in memory, has the registered IO algorithm
 * write it to a temporary folder, then compares pydicom's JSON report of values and positions with
 * the in-memory image, and finally loads the file back through DicomLoader. The in-memory image is
 * thus the reference at each step and must outlive the algorithm that was given its address.
 * Formats outside the accepted set go the same way up to the compute step, where they must end in
 * an error and leave no file.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

/// What pydicom makes of a written image: its class, each voxel's real value (the modality LUT applied to grey
/// values) in file order, and per frame the world position of its first pixel and of the pixel one column and one
/// row on.
constexpr char readImage[] = R"(
import json, sys
import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
ds = pydicom.dcmread(sys.argv[1])
values = ds.pixel_array if ds.SamplesPerPixel == 3 else apply_modality_lut(ds.pixel_array, ds)
shared = ds.SharedFunctionalGroupsSequence[0]
orientation = np.asarray(shared.PlaneOrientationSequence[0].ImageOrientationPatient, float)
rows_apart, columns_apart = (float(v) for v in shared.PixelMeasuresSequence[0].PixelSpacing)
corners = []
for item in ds.PerFrameFunctionalGroupsSequence:
    first = np.asarray(item.PlanePositionSequence[0].ImagePositionPatient, float)
    corners.append([first.tolist(), (first + orientation[:3] * columns_apart + orientation[3:] * rows_apart).tolist()])
print(json.dumps({"sopClass": ds.SOPClassUID, "modality": ds.Modality,
                  "values": np.asarray(values, np.float64).ravel().tolist(), "corners": corners}))
)";

// One row of the accepted formats: what to build, and the SOP class the written file must carry.
// The shift and scale reach the image descriptor and so decide the real values pydicom has to
// find.
struct ImageCase
{
    char const* description;
    PixelType type;
    int channels;
    double shift;
    double scale;
    char const* sopClass;
};

// UIDs of the DICOM standard's multi-frame secondary capture classes: greyscale byte here, then
// greyscale word and true colour.
constexpr char byteImage[] = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr char wordImage[] = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr char colourImage[] = "1.2.840.10008.5.1.4.1.1.7.4";

// The refusal test shares this fixture through TEST_F, where GetParam() has no value, so it has to
// build its own ImageCase. The two kinds of test form separate suites, so SetUpTestSuite can run
// twice in one process.
class ImageWriterTest : public ::testing::TestWithParam<ImageCase>
{
protected:
    static void SetUpTestSuite() { Testing::registerDicom(); }

    /// A 5 x 4 x 3 image, turned about two axes, whose values run through the range of its type (negative ones too).
    static std::unique_ptr<SharedImageSet> image(ImageCase const& test)
    {
        ImageDescriptor descriptor(test.type, Eigen::Vector3i(5, 4, 3), test.channels);
        // Three different spacings, like the three different dimensions, make a swap of rows,
        // columns or slices show up in the positions compared later.
        descriptor.setSpacing(Eigen::Vector3d(0.5, 0.8, 2.5), true);
        descriptor.setShiftScale(test.shift, test.scale);
        auto memory = MemImage::create(descriptor);
        std::size_t const count = memory->elementCount();
        visitTyped(*memory, [&](auto& typed) {
            using T = std::decay_t<decltype(typed[0])>;
            double const low = double(std::numeric_limits<T>::min());
            double const high = double(std::numeric_limits<T>::max());
            // 37 shares no factor with the 60 elements of a one-channel image (nor with the 180 of
            // RGB), so index * 37 % count takes each step once and both ends of the range occur.
            // With 60 unsigned bytes, index 0 gives 0, index 1 gives 255 * 37 / 59 cut to 159, and
            // index 47 gives 255.
            for (std::size_t index = 0; index < count; ++index)
                typed[index] = T(low + (high - low) * double((index * 37) % count) / double(count - 1));
        });
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        // Tilts about X first, then turns about Z, so the row and column directions are not both
        // along world axes and a dropped or transposed orientation cannot pass.
        matrix.block<3, 3>(0, 0) = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitX())).matrix();
        matrix.block<3, 1>(0, 3) = Eigen::Vector3d(-20.0, 12.5, 40.0);
        auto set = std::make_unique<SharedImageSet>();
        set->add(std::move(memory), matrix);
        set->setModality(Data::Modality::CT);
        return set;
    }

    // Makes the writer through the factory, as an application would by name, and points it at
    // `path`. The result is null when the factory makes nothing, so callers assert on it before
    // compute(). The input list holds only the address of `images`: callers declare the set before
    // the algorithm, so that it is destroyed after it.
    static std::unique_ptr<DicomIoAlgorithm> writer(SharedImageSet& images, std::string const& path)
    {
        DataList input;
        input.add(&images);
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", input);
        auto* dicom = dynamic_cast<DicomIoAlgorithm*>(algorithm.release());
        if (dicom)
            dicom->setLocation(path);
        return std::unique_ptr<DicomIoAlgorithm>(dicom);
    }

    // Each test has its own fixture object and so its own empty folder, removed with it; no file
    // of another test can satisfy or upset a check.
    QTemporaryDir m_output;
};

// Every pixel type DICOM holds is written as a valid object whose real values and placement pydicom finds as the
// image means them, and which reads back as the same image.
TEST_P(ImageWriterTest, WritesValidObjectsWithTheImagesValuesAndPlacement)
{
    ImageCase const& test = GetParam();
    auto images = image(test);
    SharedImage const& frame = *images->get(0);
    std::string const path = m_output.filePath("image.dcm").toStdString();
    auto algorithm = writer(*images, path);
    ASSERT_NE(algorithm, nullptr);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), Algorithm::Success) << algorithm->message();

    // The conformance check runs only where dciodvfy is installed. Only the text "Error" in its
    // output fails the test; its warnings do not.
    if (TestSupport::hasProgram("dciodvfy"))
    {
        auto const check = TestSupport::runProcess("dciodvfy", {QString::fromStdString(path)});
        EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
    }
    auto const read = TestSupport::runPython(readImage, {QString::fromStdString(path)});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // The script prints its JSON last, so lines before it are ignored. Without trimming, the final
    // newline would make the last piece empty.
    QJsonObject const written = QJsonDocument::fromJson(QByteArray::fromStdString(read.output).trimmed().split('\n').last()).object();
    EXPECT_EQ(written["sopClass"].toString(), test.sopClass);
    EXPECT_EQ(written["modality"].toString(), "CT");
    QJsonArray const values = written["values"].toArray();
    // Stops here on a wrong count, since the loop below pairs the two lists by index.
    ASSERT_EQ(std::size_t(values.size()), frame.mem()->elementCount());
    std::size_t differences = 0;
    visitTyped(*frame.mem(), [&](auto const& typed) {
        for (std::size_t index = 0; index < frame.mem()->elementCount(); ++index)
        {
            // The script applies the modality LUT to grey values only, so RGB samples are compared
            // as stored and grey ones after the descriptor's shift and scale.
            double const expected = test.channels == 3 ? double(typed[index]) : frame.descriptor().storageToOriginal(double(typed[index]));
            // The tolerance grows with the value: 1e-6 at 0, about 0.066 at 65535. Counting the
            // mismatches gives one failure rather than one for each voxel.
            differences += std::abs(values[int(index)].toDouble() - expected) > 1e-6 * (1.0 + std::abs(expected));
        }
    });
    EXPECT_EQ(differences, 0u);
    QJsonArray const corners = written["corners"].toArray();
    ASSERT_EQ(corners.size(), 3);
    for (int slice = 0; slice < 3; ++slice)
        for (int corner = 0; corner < 2; ++corner)
        {
            QJsonArray const position = corners[slice].toArray()[corner].toArray();
            // Corner 0 is pixel (0, 0) and corner 1 is pixel (1, 1), the same two points the
            // script derives. DICOM gives the distance between rows first, so the spacing of 0.5 x
            // 0.8 must be stored as 0.8, 0.5; the other order would move corner 1.
            Eigen::Vector3d const expected = frame.pixelToWorld(Eigen::Vector3d(corner, corner, slice));
            EXPECT_TRUE(Eigen::Vector3d(position[0].toDouble(), position[1].toDouble(), position[2].toDouble()).isApprox(expected, 1e-6))
                << "slice " << slice << " corner " << corner << ": " << expected.transpose();
        }

    auto back = Dicom::DicomLoader(path).loadImages();
    ASSERT_TRUE(back && back->size() == 1u);
    SharedImage const& again = *back->front()->get(0);
    EXPECT_EQ(again.descriptor().dimensions(), frame.descriptor().dimensions());
    EXPECT_TRUE(again.matrix().isApprox(frame.matrix(), 1e-6)) << again.matrix();
    // Voxel (4, 3, 2) is the last of the 5 x 4 x 3 image, where an error in any spacing adds up
    // the most.
    EXPECT_TRUE(again.pixelToWorld(Eigen::Vector3d(4, 3, 2)).isApprox(frame.pixelToWorld(Eigen::Vector3d(4, 3, 2)), 1e-6));
}

// Plain 8-bit values expect the byte class, while signed or rescaled ones expect the word class.
// The cases are named by index because test names may hold only letters, digits and underscores,
// which the descriptions do not keep to.
INSTANTIATE_TEST_SUITE_P(PixelTypes, ImageWriterTest,
                         ::testing::Values(ImageCase{"8-bit", PixelType::UByte, 1, 0.0, 1.0, byteImage},
                                           ImageCase{"8-bit with shift and scale", PixelType::UByte, 1, -3.0, 0.25, wordImage},
                                           ImageCase{"signed 8-bit", PixelType::Byte, 1, 0.0, 1.0, wordImage},
                                           ImageCase{"16-bit", PixelType::UShort, 1, 0.0, 1.0, wordImage},
                                           ImageCase{"signed 16-bit CT", PixelType::Short, 1, 1024.0, 1.0, wordImage},
                                           ImageCase{"RGB", PixelType::UByte, 3, 0.0, 1.0, colourImage}),
                         [](auto const& info) { return std::to_string(info.index); });

// What no DICOM image holds is refused with the reason, and nothing is written.
TEST_F(ImageWriterTest, RefusesWhatNoDicomImageHolds)
{
    // Each pair breaks the rule in one way: integers too wide, floating point, a channel count
    // that is neither 1 nor 3, or colour of more than 8 bits.
    for (auto const& [type, channels] : {std::pair{PixelType::Int, 1}, std::pair{PixelType::Float, 1}, std::pair{PixelType::UByte, 2},
                                         std::pair{PixelType::UShort, 3}, std::pair{PixelType::UByte, 4}})
    {
        SCOPED_TRACE(pixelTypeName(type) + " x " + std::to_string(channels));
        auto images = image({"", type, channels, 0.0, 1.0, ""});
        // All cases share this name, so a file left by one would also fail the ones after it.
        std::string const path = m_output.filePath("refused.dcm").toStdString();
        auto algorithm = writer(*images, path);
        ASSERT_NE(algorithm, nullptr);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Error);
        // The message must name the pixel type refused; the channel count is not looked for.
        EXPECT_NE(algorithm->message().find("a DICOM image holds 8- or 16-bit integers in one channel or 8-bit RGB, not " + pixelTypeName(type)),
                  std::string::npos)
            << algorithm->message();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
}

}    // namespace
}    // namespace Ombrelix

/*
 * Drives the Python fixture script, loads DICOM files through a reader process, and compares
 * loaded images with the JSON the script printed. One series object from that JSON is what
 * expectSeriesAsWritten takes, together with the image set findSeries picked by its UID. The slice
 * helpers address voxels as one flat array, slice after slice, so their indices depend on width,
 * height and channel count. Failures of the script are reported to the running test and leave an
 * empty object behind.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/io/ReaderProcess.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cstring>

namespace Ombrelix::Testing {

QJsonObject runDicomFixture(QString const& command, QString const& target, QStringList const& more)
{
    auto const result = TestSupport::runProcess("/usr/bin/python3", QStringList{TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py", command, target} + more);
    QList<QByteArray> lines = QByteArray::fromStdString(result.output).trimmed().split('\n');
    // Only the last line is parsed, so anything printed before it does no harm. Empty output still
    // splits into one empty line, which yields a null document and ends in the failure below.
    QJsonDocument const document = lines.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(lines.last());
    if (result.exitCode != 0 || !document.isObject())
    {
        // ADD_FAILURE marks the test as failed but does not stop it, so a caller that needs the
        // fixture has to check the returned object itself.
        ADD_FAILURE() << "dicom_fixtures.py " << command.toStdString() << " failed: " << result.output;
        return {};
    }
    return document.object();
}

Utils::Expected<std::shared_ptr<Dicom::Instance>> readThroughReader(std::string const& path, Dicom::ParseMode mode)
{
    // One reader for the files of a test process, as for the files of one load: a borrowed reader ends once it has
    // read a file, and the sweeps read thousands.
    static IO::ReaderProcess reader;
    auto header = Dicom::readHeader(path, reader);
    if (!header || mode == Dicom::ParseMode::Header || !(*header)->isImage())
        return header;
    Dicom::Instance& instance = **header;
    // All frames share one buffer, frame f starting at f times frameBytes(). It gets its full size
    // first because both branches below write into it by offset.
    std::size_t const bytes = instance.frameBytes();
    instance.pixels.resize(bytes * std::size_t(instance.frames));
    if (instance.nativePixels)
    {
        for (int frame = 0; frame < instance.frames; ++frame)
            if (auto read = Dicom::readNativeFrame(instance, frame, instance.pixels.data() + std::size_t(frame) * bytes); !read)
                return Utils::makeUnexpected(read.error());
        // Released only after the last frame, as readNativeFrame works on this same instance in
        // every pass of the loop.
        instance.nativePixels.reset();
        return header;
    }
    auto decoded = Dicom::decodeFile(instance, reader);
    if (!decoded)
        return Utils::makeUnexpected(decoded.error());
    // The length copied is that of the destination, so the decoded buffer has to hold at least
    // frameBytes() times the number of frames.
    std::memcpy(instance.pixels.data(), decoded->data(), instance.pixels.size());
    return header;
}

Eigen::Vector3d vectorOf(QJsonValue const& value)
{
    // A value that is no array, or one with too few elements, gives zeros for what is absent
    // rather than an error.
    QJsonArray const array = value.toArray();
    return {array[0].toDouble(), array[1].toDouble(), array[2].toDouble()};
}

void registerDicom()
{
    Dicom::registerDicomIoAlgorithms();
}

SharedImageSet const* findSeries(std::vector<std::unique_ptr<SharedImageSet>> const& sets, std::string const& seriesInstanceUid)
{
    // Sets without image information are skipped and the first match wins. The result points into
    // `sets`, which keeps ownership and must outlive it.
    for (auto const& set : sets)
        if (auto const* info = set->components().get<ImageInfoDataComponent>(); info && info->seriesInstanceUid.value() == seriesInstanceUid)
            return set.get();
    return nullptr;
}

long long sliceSum(SharedImageSet const& images, int slice, int frame)
{
    MemImage const& image = *images.mem(frame);
    std::size_t const sliceElements = std::size_t(image.width()) * std::size_t(image.height()) * std::size_t(image.channels());
    long long sum = 0;
    // With 4 x 3 pixels and one channel a slice has 12 elements, so slice 2 covers the indices 24
    // to 35. Each value is cut to an integer before it is added, which is exact for integer
    // voxels.
    for (std::size_t index = 0; index < sliceElements; ++index)
        sum += static_cast<long long>(image.valueAsDouble(std::size_t(slice) * sliceElements + index));
    return sum;
}

std::vector<LoadedSlice> slicesOf(SharedImageSet const& images)
{
    std::vector<LoadedSlice> slices;
    for (int frame = 0; frame < images.size(); ++frame)
    {
        SharedImage const& image = *images.get(frame);
        MemImage const& voxels = *images.mem(frame);
        std::size_t const sliceElements = std::size_t(voxels.width()) * std::size_t(voxels.height()) * std::size_t(voxels.channels());
        for (int slice = 0; slice < voxels.slices(); ++slice)
        {
            // The diagonal minus the position is the sum of the steps along a row and along a
            // column, so the two points together reveal a wrong in-plane orientation or spacing.
            // The sum starts at 0 and `matched` at false.
            LoadedSlice loaded{image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, slice)), image.pixelToWorld(Eigen::Vector3d(1.0, 1.0, slice))};
            for (std::size_t index = 0; index < sliceElements; ++index)
                loaded.sum += image.descriptor().storageToOriginal(voxels.valueAsDouble(std::size_t(slice) * sliceElements + index));
            slices.push_back(loaded);
        }
    }
    return slices;
}

void expectSeriesAsWritten(SharedImageSet const& images, QJsonObject const& series)
{
    QJsonArray const slices = series["slices"].toArray();
    ASSERT_EQ(images.size(), 1);
    SharedImage const& image = *images.get(0);
    ImageDescriptor const& descriptor = image.descriptor();
    EXPECT_EQ(descriptor.width(), series["columns"].toInt());
    EXPECT_EQ(descriptor.height(), series["rows"].toInt());
    // The loop over the slices indexes the image and the JSON alike, so a different count has to
    // end the check here. ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(descriptor.slices(), slices.size());
    QJsonArray const spacing = series["spacing"].toArray();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(descriptor.spacing()[axis], spacing[axis].toDouble(), 1e-6) << "axis " << axis;
    EXPECT_TRUE(descriptor.isMetric());
    // Checks the mapping at one stored value: a slope of 2 and an intercept of -1024 must turn 100
    // into -824.
    EXPECT_DOUBLE_EQ(descriptor.storageToOriginal(100.0), 100.0 * series["slope"].toDouble() + series["intercept"].toDouble());

    QJsonArray const row = series["row"].toArray();
    QJsonArray const column = series["column"].toArray();
    for (int axis = 0; axis < 3; ++axis)
    {
        // The first two matrix columns are compared without the spacing, which the descriptor
        // holds separately.
        EXPECT_NEAR(image.matrix()(axis, 0), row[axis].toDouble(), 1e-6);
        EXPECT_NEAR(image.matrix()(axis, 1), column[axis].toDouble(), 1e-6);
    }

    auto const* sources = images.components().get<Dicom::SourceInfoComponent>();
    ASSERT_NE(sources, nullptr);
    ASSERT_EQ(sources->frames().size(), 1u);
    ASSERT_EQ(sources->frames()[0].size(), std::size_t(slices.size()));
    EXPECT_EQ(sources->frameOfReferenceUid(), series["frameOfReference"].toString().toStdString());
    MemImage const& voxels = *images.mem(0);
    // Leaves out the channels, unlike sliceSum, so it fits images of one channel. With 4 x 3
    // pixels, slice 1 has its first value at 12 and its last at 23.
    std::size_t const sliceElements = std::size_t(descriptor.width()) * std::size_t(descriptor.height());
    for (int slice = 0; slice < slices.size(); ++slice)
    {
        QJsonObject const expected = slices[slice].toObject();
        QJsonArray const position = expected["position"].toArray();
        Eigen::Vector3d const world = image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, slice));
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(world[axis], position[axis].toDouble(), 1e-4) << "slice " << slice << " axis " << axis;
        EXPECT_EQ(sliceSum(images, slice), expected["sum"].toVariant().toLongLong()) << "slice " << slice;
        EXPECT_EQ(voxels.valueAsDouble(std::size_t(slice) * sliceElements), expected["first"].toDouble()) << "slice " << slice;
        EXPECT_EQ(voxels.valueAsDouble(std::size_t(slice + 1) * sliceElements - 1), expected["last"].toDouble()) << "slice " << slice;
        Dicom::InstanceReference const& source = sources->frames()[0][std::size_t(slice)];
        EXPECT_EQ(source.sopInstanceUid, expected["sop"].toString().toStdString()) << "slice " << slice;
        // A slice whose JSON has no "frame" is expected to carry frame number 0.
        EXPECT_EQ(source.frameNumber, expected["frame"].toInt(0)) << "slice " << slice;
    }
}

}    // namespace Ombrelix::Testing

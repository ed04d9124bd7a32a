#include "export/ExportFiles.h"
#include "files/ImportEntry.h"
#include "io/OutputFormats.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/export/RunFixtures.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Layouts that the reference writers make (nibabel: NIfTI datatypes, scl_slope and scl_inter, qform and sform codes,
// shapes and vox_offset; PIL: BMP and PNG modes, PNG chunks, CMYK JPEG; BMP headers and NRRD headers by hand) go through the import's loading and, where
// they load, the export: a layout passes only with the values, type, channels and placement the reference reads, or
// with a refusal that names its cause; the first frame is windowed by the reference's finite values.
namespace Ombrelix {
namespace {

TestSupport::ProcessResult referenceLayouts(QStringList const& arguments)
{
    return TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                  QStringList{TestSupport::sourceDir() + "/tests/export/reference_layouts.py"} + arguments);
}

/// The values of every frame as the image means them (shift and scale applied), frame after frame.
std::vector<double> meantValues(SharedImageSet const& images)
{
    std::vector<double> values;
    for (int index = 0; index < images.size(); ++index)
    {
        MemImage const& frame = *images.mem(index);
        ImageDescriptor const& descriptor = frame.descriptor();
        std::size_t const count = descriptor.byteSize() / pixelTypeSize(descriptor.pixelType());
        auto append = [&](auto const* stored) {
            for (std::size_t i = 0; i < count; ++i)
                values.push_back(descriptor.storageToOriginal(double(stored[i])));
        };
        void const* data = frame.data();
        switch (descriptor.pixelType())
        {
        case PixelType::Byte: append(static_cast<std::int8_t const*>(data)); break;
        case PixelType::UByte: append(static_cast<std::uint8_t const*>(data)); break;
        case PixelType::Short: append(static_cast<std::int16_t const*>(data)); break;
        case PixelType::UShort: append(static_cast<std::uint16_t const*>(data)); break;
        case PixelType::Int: append(static_cast<std::int32_t const*>(data)); break;
        case PixelType::UInt: append(static_cast<std::uint32_t const*>(data)); break;
        case PixelType::Float: append(static_cast<float const*>(data)); break;
        }
    }
    return values;
}

/// Equal within the rounding of a 32-bit float (exact for integers), infinities and NaN alike.
bool sameValue(double found, double wanted)
{
    if (std::isnan(wanted) || std::isinf(wanted))
        return std::isnan(wanted) ? std::isnan(found) : found == wanted;
    return std::abs(found - wanted) <= 1e-6 * std::abs(wanted);
}

/// The voxel-to-world matrix of the frame (its matrix with the voxel sizes), LPS.
Eigen::Matrix4d voxelToWorld(SharedImageSet const& images)
{
    Eigen::Vector4d sizes = Eigen::Vector4d::Ones();
    sizes.head<3>() = images.get(0)->descriptor().spacing();
    return images.matrix(0) * sizes.asDiagonal();
}

Eigen::Matrix4d matrixOf(QJsonArray const& rows)
{
    Eigen::Matrix4d matrix;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            matrix(row, column) = rows[row].toArray()[column].toDouble();
    return matrix;
}

std::vector<double> readValues(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray const bytes = file.readAll();
    std::vector<double> values(std::size_t(bytes.size()) / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

TEST(ReferenceLayouts, EveryLayoutIsReadAndExportedAsTheReferenceReadsItOrRefusedByItsCause)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    auto const written = referenceLayouts({"write", folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    QFile tableFile(folder.filePath("table.json"));
    ASSERT_TRUE(tableFile.open(QIODevice::ReadOnly));
    QJsonObject const table = QJsonDocument::fromJson(tableFile.readAll()).object();
    ASSERT_FALSE(table.isEmpty());

    QString exports;
    for (QString const& name : table.keys())
    {
        SCOPED_TRACE(name.toStdString());
        QJsonObject const layout = table.value(name).toObject();
        Import::Entry entry;
        entry.path = folder.filePath(name);
        auto loaded = Import::loadEntryAsImage(entry, nullptr, nullptr);
        if (layout.contains("refusal"))
        {
            if (loaded)
            {
                ADD_FAILURE() << "read, where it should be refused with \"" << layout.value("refusal").toString().toStdString() << "\"";
                continue;
            }
            EXPECT_NE(loaded.error().find(layout.value("refusal").toString().toStdString()), std::string::npos) << loaded.error();
            EXPECT_NE(loaded.error().find(entry.path.toStdString()), std::string::npos) << loaded.error();
            continue;
        }
        if (!loaded || loaded->size() != 1)
        {
            ADD_FAILURE() << (loaded ? fmt::format("{} image sets", loaded->size()) : loaded.error());
            continue;
        }
        SharedImageSet const& images = *loaded->front();
        ImageDescriptor const& descriptor = images.get(0)->descriptor();
        EXPECT_EQ(int(descriptor.pixelType()), layout.value("type").toInt());
        EXPECT_EQ(descriptor.channels(), layout.value("channels").toInt());
        EXPECT_EQ(images.size(), layout.value("frames").toInt());
        if (layout.contains("note"))
        {
            std::string notes;
            images.properties().param(readingNotesProperty, notes);
            EXPECT_NE(notes.find(layout.value("note").toString().toStdString()), std::string::npos) << notes;
        }

        std::vector<double> const wanted = readValues(folder.filePath(name + ".values"));
        std::vector<double> const found = meantValues(images);
        EXPECT_EQ(found.size(), wanted.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(wanted.size(), found.size()); ++i)
            if (!sameValue(found[i], wanted[i]) && differing++ == 0)
                ADD_FAILURE() << "voxel " << i << " holds " << found[i] << ", not " << wanted[i];
        EXPECT_EQ(differing, 0u);

        // The first frame is windowed, and its thresholds bounded, by its finite values: an infinity among them
        // showed the image black and left the thresholds one value.
        QJsonArray const finite = layout.value("finite").toArray();
        auto const [lowest, highest] = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(images)->minmaxOriginal(0);
        EXPECT_TRUE(sameValue(lowest, finite[0].toDouble()) && sameValue(highest, finite[1].toDouble()))
            << lowest << " to " << highest << ", not " << finite[0].toDouble() << " to " << finite[1].toDouble();
        EXPECT_TRUE(Utils::autoWindow(images, true, false, 0.001, 0.001));
        if (auto const* options = images.components().get<DisplayOptions2d>())
        {
            EXPECT_TRUE(std::isfinite(options->window()) && std::isfinite(options->level())) << "W: " << options->window() << " L: " << options->level();
        }

        bool const placed = layout.value("affine").isArray();
        if (placed)
        {
            Eigen::Matrix4d const wantedPlacement = matrixOf(layout.value("affine").toArray());
            EXPECT_TRUE(voxelToWorld(images).isApprox(wantedPlacement, 1e-5)) << voxelToWorld(images) << "\nnot\n" << wantedPlacement;
        }

        // What is exported of it, the reference reads the same: NIfTI for images with a place, PNG for bitmaps, and
        // DICOM (through its rescale) for the integers of 8 or 16 bits in one channel that it holds.
        QStringList extensions{placed ? "nii.gz" : "png"};
        bool const dicomHolds = descriptor.channels() == 1 && images.size() == 1 && pixelTypeSize(descriptor.pixelType()) <= 2;
        if (placed && dicomHolds)
            extensions << "dcm";
        for (QString const& extension : extensions)
        {
            QString const exported = folder.filePath("exported-" + QString(name).replace(".", "-") + "." + extension);
            Export::ImageFileWriter writer(*ExportTest::formatWithExtension(extension), false, false);
            if (writer.write({&images}, exported, {}, nullptr))
                exports += name + "\t" + exported + "\n";
            else
                ADD_FAILURE() << "not exported as " << extension.toStdString();
        }
    }

    QFile list(folder.filePath("exports.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly) && list.write(exports.toUtf8()) == exports.toUtf8().size());
    list.close();
    auto const checked = referenceLayouts({"same", folder.path(), list.fileName()});
    ASSERT_EQ(checked.exitCode, 0) << checked.output;
    QJsonObject const differences = QJsonDocument::fromJson(QByteArray::fromStdString(checked.output)).object();
    ASSERT_FALSE(differences.isEmpty()) << checked.output;
    for (QString const& exported : differences.keys())
        EXPECT_EQ(differences.value(exported).toString().toStdString(), "") << exported.toStdString();
}

}    // namespace
}    // namespace Ombrelix

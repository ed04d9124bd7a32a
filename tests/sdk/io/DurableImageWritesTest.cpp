/*
 * Runs the image writers of several formats, and OmbrelixFile, through a shared check of durable
 * writing, then looks closer at one format that writes two files. Each format is reduced to a
 * function that takes a path and returns whether the write succeeded, so the same check serves
 * them all. The images hold noise that is the same in each run.
 */
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "tests/support/FaultInjection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// `slices` frames of 48 x 40 bytes that do not compress, so that a cut-off file is always a short one.
std::unique_ptr<SharedImageSet> noise(int slices)
{
    auto image = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(48, 40, slices));
    std::uint32_t state = 777;
    for (std::size_t i = 0; i < image->elementCount(); ++i)
    {
        // The generator wraps modulo 2^32 from a fixed seed, so every run writes the same bytes;
        // the top byte is used because the low bits of such a generator repeat after short
        // periods.
        state = state * 1664525u + 1013904223u;
        (*image)[i] = std::uint8_t(state >> 24);
    }
    return std::make_unique<SharedImageSet>(std::move(image));
}

bool writeWith(std::string const& identifier, SharedImageSet& images, std::string const& path)
{
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList{&images});
    // An identifier without a registered writer counts as a failed write, so registration has to
    // come before the first call.
    if (!writer)
        return false;
    writer->setLocation(path);
    writer->compute();
    return writer->status() == Algorithm::Success;
}

}    // namespace

TEST(DurableImageWrites, EveryFormatSurvivesShortWritesLinksAndReadOnlyFolders)
{
    IO::registerIoAlgorithms();
    auto volume = noise(4);
    // One slice for the formats written as flat pictures; the volume of four goes to the others.
    auto slice = noise(1);
    struct Format
    {
        char const* identifier;
        char const* fileName;
        SharedImageSet* images;
    };
    std::vector<Format> const formats{
        {"IO.NiftiIo", "image.nii", volume.get()},     {"IO.NiftiIo", "image.nii.gz", volume.get()},
        {"IO.MetaImageIo", "image.mha", volume.get()}, {"IO.MetaImageIo", "image.mhd", volume.get()},
        {"IO.NrrdIo", "image.nrrd", volume.get()},     {"IO.NrrdIo", "image.nhdr", volume.get()},
        {"IO.HDF5Io", "image.h5", volume.get()},       {"IO.ImageIo", "image.png", slice.get()},
        {"IO.ImageIo", "image.bmp", slice.get()},      {"IO.ImageIo", "image.tif", slice.get()},
        {"IO.ImageIo", "image.jpg", slice.get()},
    };
    for (Format const& format : formats)
        TestSupport::expectDurableWrites({format.fileName, format.fileName, [&](std::string const& path) {
                                              return writeWith(format.identifier, *format.images, path);
                                          }});
    TestSupport::expectDurableWrites(
        {"OmbrelixFile", "labels.oxf", [&](std::string const& path) { return bool(OmbrelixFile(path).save(volume.get())); }});
}

TEST(DurableImageWrites, ADetachedPairReplacesLinksPlantedForBothFiles)
{
    IO::registerIoAlgorithms();
    auto volume = noise(2);
    QTemporaryDir folder;
    QString const victim = folder.filePath("outside.raw");
    ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
    QDir().mkpath(folder.filePath("out"));
    ASSERT_TRUE(QFile::link(victim, folder.filePath("out/image.raw")));
    ASSERT_TRUE(writeWith("IO.MetaImageIo", *volume, folder.filePath("out/image.mhd").toStdString()));
    // The victim started empty, so any voxel bytes written through the link would show in its
    // size.
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    EXPECT_FALSE(QFileInfo(folder.filePath("out/image.raw")).isSymLink());
    // Hidden entries are listed too, so a temporary file left behind would fail the comparison.
    EXPECT_EQ(QDir(folder.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"image.mhd", "image.raw"}));
}

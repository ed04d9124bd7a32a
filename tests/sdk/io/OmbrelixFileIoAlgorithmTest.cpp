/*
 * Tests the algorithm that wraps OmbrelixFile for the program: the input list decides whether it
 * reads or writes, a property chooses the compression, and failures surface as a status and a log
 * record. A small label map is written, inspected in its raw container form, and read back through
 * a second instance. For the failure path a bare file header with a foreign version number is
 * enough.
 */
#include "sdk/io/OmbrelixFileIoAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/io/OmbrelixFileSections.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace Ombrelix;

namespace {

class PointCloud : public Data
{
public:
    Kind kind() const override { return Kind::PointSet; }
};

std::unique_ptr<SharedImageSet> labelMap()
{
    // 40 * 30 * 20 = 24000 voxels divided into runs of 5000 give the labels 0 to 4, the last run
    // being shorter.
    auto image = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(40, 30, 20));
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        (*image)[i] = std::uint8_t(i / 5000);
    auto set = std::make_unique<SharedImageSet>(std::move(image));
    set->setName("layer");
    set->setModality(Data::Modality::Label);
    return set;
}

/// The compression value of the first image record of a container file.
std::uint32_t storedCompression(QString const& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray content = file.readAll();
    Oxf::SectionReader reader(reinterpret_cast<std::byte const*>(content.constData()), std::size_t(content.size()));
    // The file header has to be consumed before next() can find sections. EXPECT is used here
    // because the ASSERT macros cannot return from a function with a result.
    EXPECT_TRUE(reader.readFileHeader());
    while (reader.remaining() > 0)
    {
        auto section = reader.next();
        if (!section)
            break;
        if (section->tag == Oxf::imageTag)
        {
            // The compression value is a four-byte field 189 bytes into the image record, so the
            // field reader gets just these four bytes.
            Oxf::FieldReader fields(section->payload + 189, 4, "compression");
            return fields.u32("compression");
        }
    }
    ADD_FAILURE() << "no image record";
    return 0;
}

}    // namespace

TEST(OmbrelixFileIoAlgorithm, readsEmptyListsAndWritesListsOfImageSetsOnly)
{
    auto set = labelMap();
    PointCloud points;
    Algorithm* made = nullptr;
    ASSERT_TRUE(OmbrelixFileIoAlgorithm::createCompatible(DataList(), &made));
    // createCompatible hands over a plain pointer that the caller owns.
    std::unique_ptr<Algorithm> reader(made);
    EXPECT_EQ(dynamic_cast<IoAlgorithm&>(*reader).ioMode(), IoAlgorithm::IoMode::Input);
    ASSERT_TRUE(OmbrelixFileIoAlgorithm::createCompatible(DataList{set.get()}, &made));
    std::unique_ptr<Algorithm> writer(made);
    EXPECT_EQ(dynamic_cast<IoAlgorithm&>(*writer).ioMode(), IoAlgorithm::IoMode::Output);
    // One entry that is no image set rules out the whole list. A null second argument only asks
    // whether the data fits, without creating an algorithm.
    EXPECT_FALSE(OmbrelixFileIoAlgorithm::createCompatible(DataList{set.get(), &points}, nullptr));
    EXPECT_EQ(OmbrelixFileIoAlgorithm().supportedFileExtensions(), std::vector<std::string>{"oxf"});
}

TEST(OmbrelixFileIoAlgorithm, writesWithTheConfiguredCompressionAndReadsBack)
{
    auto set = labelMap();
    QTemporaryDir folder;
    for (int mode : {0, 65})
    {
        SCOPED_TRACE(mode);
        // Both modes use the same path, so the second pass also has to replace an existing file.
        QString path = folder.path() + "/layer.oxf";
        OmbrelixFileIoAlgorithm writer(DataList{set.get()});
        Properties options;
        options.setParam("compressionMode", mode);
        writer.configure(&options);
        writer.setLocation(path.toStdString());
        writer.compute();
        ASSERT_EQ(writer.status(), Algorithm::Success);
        // Reading back succeeds in either mode, so only a look at the stored record shows that the
        // option took effect.
        EXPECT_EQ(storedCompression(path), std::uint32_t(mode));

        OmbrelixFileIoAlgorithm reader;
        reader.setLocation(path.toStdString());
        reader.compute();
        ASSERT_EQ(reader.status(), Algorithm::Success);
        auto loaded = reader.takeOutput().extractFirstImage();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->name(), "layer");
        EXPECT_EQ(std::memcmp(loaded->mem()->data(), set->mem()->data(), set->mem()->byteSize()), 0);
    }
}

TEST(OmbrelixFileIoAlgorithm, aFileThatCannotBeReadGivesAnErrorStatusAndTheReason)
{
    QTemporaryDir folder;
    QString path = folder.path() + "/damaged.oxf";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Eight signature bytes, then version 7 and the flags 0 as four-byte little-endian numbers.
    // The length is given explicitly because the text contains zero bytes, at which a C string
    // would end.
    file.write("\x89OXF\r\n\x1a\n\x07\0\0\0\0\0\0\0", 16);
    file.close();

    auto sink = std::make_shared<Log::CaptureSink>();
    Log::addSink(sink);
    OmbrelixFileIoAlgorithm reader;
    reader.setLocation(path.toStdString());
    reader.compute();
    // Removed before the checks, so that an assertion that leaves the test early cannot leave the
    // sink registered for later tests.
    Log::removeSink(sink);
    EXPECT_EQ(reader.status(), Algorithm::Error);
    EXPECT_TRUE(reader.takeOutput().empty());
    auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "IO.OmbrelixFileIo");
    EXPECT_EQ(records[0].message, "Unsupported OmbrelixFile version 7; this program reads version 1");
}

/*
 * Tests saving and loading of whole containers, in memory and on disk. Generated image sets are
 * saved, loaded and compared bit by bit; further tests cover memory limits, cancelled and failed
 * writes, unknown components, and files damaged on purpose. The helpers build on each other:
 * saveToBytes makes a valid container, findSection locates a part of it, editSection rewrites that
 * part with a matching checksum, and expectRefused loads the result. Finally the Python reader
 * printed in the format document has to find the same voxels, which checks the layout without the
 * C++ reader.
 */
#include "sdk/io/OmbrelixFile.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFileSections.h"
#include "sdk/io/RasterFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <random>

using namespace Ombrelix;

namespace {

// A rotation about the z axis with `origin` as the translation column. Its sines and cosines are
// mostly not round numbers, so a matrix stored with less than double precision would fail the
// exact comparison in expectSameSet.
Eigen::Matrix4d placement(double angle, Eigen::Vector3d const& origin)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(0, 0) = std::cos(angle);
    matrix(0, 1) = -std::sin(angle);
    matrix(1, 0) = std::sin(angle);
    matrix(1, 1) = std::cos(angle);
    matrix.block<3, 1>(0, 3) = origin;
    return matrix;
}

/// A label map of a few labelled balls, one per frame, placed and labelled like a layer of a project.
std::unique_ptr<SharedImageSet> labelMap(std::string const& name, Eigen::Vector3i const& size, int frames, unsigned seed)
{
    std::mt19937 random(seed);
    auto set = std::make_unique<SharedImageSet>();
    set->setName(name);
    set->setModality(Data::Modality::Label);
    for (int frame = 0; frame < frames; ++frame)
    {
        auto image = std::make_unique<TypedImage<std::uint8_t>>(size);
        image->setSpacing(Eigen::Vector3d(0.7, 0.7, 2.5), true);
        for (int ball = 0; ball < 4; ++ball)
        {
            // The centre lies inside the volume, while the ball may be clipped at its border.
            // Radii run from 3 to 14 and labels from 1 to 5; where balls overlap, the later one
            // wins.
            Eigen::Vector3i centre(int(random() % size.x()), int(random() % size.y()), int(random() % size.z()));
            int radius = 3 + int(random() % 12);
            auto label = std::uint8_t(1 + random() % 5);
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x)
                        if ((Eigen::Vector3i(x, y, z) - centre).squaredNorm() <= radius * radius)
                            image->setValue(label, x, y, z);
        }
        set->add(std::move(image), placement(0.1 * frame + seed, Eigen::Vector3d(-12.5, 3.25, 100.0 + frame)));
    }
    // Set to the last frame, so that with several frames the focus differs from 0 and a reader
    // that drops it is noticed.
    set->setFocus(frames - 1);
    set->properties().setParam("topDown", seed % 2 == 0);
    auto& labels = set->components().getOrCreate<LabelDataComponent>();
    labels.setLabelConfig(1, {"Liver", Eigen::Vector4d(0.9, 0.2, 0.1, 1.0), true, false});
    // Letters outside ASCII and markup characters test how names are encoded. The two flags are
    // the reverse of those of label 1, so swapped or constant flags would show.
    labels.setLabelConfig(3, {"Ünïcode <&> name", Eigen::Vector4d(0.1, 0.2, 0.3, 0.5), false, true});
    return set;
}

// Compares exactly, without tolerance, and takes components by position, so their order counts as
// well. The size assertions come before the loops and the memcmp that rely on them; a failing one
// leaves only this function, and the calling test goes on.
void expectSameSet(SharedImageSet const& expected, SharedImageSet const& actual)
{
    SCOPED_TRACE("image set '" + expected.name() + "'");
    EXPECT_EQ(actual.name(), expected.name());
    EXPECT_EQ(actual.modality(), expected.modality());
    EXPECT_EQ(actual.properties(), expected.properties());
    EXPECT_EQ(actual.focus(), expected.focus());
    auto expectedComponents = expected.components().components();
    auto actualComponents = actual.components().components();
    ASSERT_EQ(actualComponents.size(), expectedComponents.size());
    for (std::size_t c = 0; c < expectedComponents.size(); ++c)
        EXPECT_TRUE(actualComponents[c]->equals(*expectedComponents[c])) << expectedComponents[c]->id();
    ASSERT_EQ(actual.size(), expected.size());
    for (int frame = 0; frame < expected.size(); ++frame)
    {
        EXPECT_EQ(actual.mem(frame)->descriptor(), expected.mem(frame)->descriptor()) << "frame " << frame;
        EXPECT_EQ(actual.matrix(frame), expected.matrix(frame)) << "frame " << frame;
        ASSERT_EQ(actual.mem(frame)->byteSize(), expected.mem(frame)->byteSize());
        EXPECT_EQ(std::memcmp(actual.mem(frame)->data(), expected.mem(frame)->data(), expected.mem(frame)->byteSize()), 0)
            << "frame " << frame;
    }
}

/// The tree the export of unsaved layers attaches: annotations grouped by layer identifier.
Properties annotationTree()
{
    Properties tree;
    Properties* annotations = tree.addSubProperties("geometricAnnotations");
    // The key equals the name of the first set in threeLayers, as annotations are tied to their
    // layer by that identifier.
    Properties* layer = annotations->addSubProperties("k3Jd9LmQ2xYz");
    layer->addSubProperties("0")->setParam("point", std::vector<double>{1.5, -2.25, 3.0});
    // The quotation marks inside the value have to survive the text form of the tree.
    layer->addSubProperties("1")->setParam("name", std::string("Tumour \"A\""));
    return tree;
}

// Owns the image sets, while list() gives out plain pointers to them, so the fixture has to
// outlive the lists made from it.
struct Fixture
{
    std::vector<std::unique_ptr<SharedImageSet>> sets;
    DataList list() const
    {
        DataList data;
        for (auto const& set : sets)
            data.add(set.get());
        return data;
    }
};

// The seeds differ, and with them voxels, placements and the "topDown" flag, so mixed-up sets are
// noticed. The second layer has two frames; the third has 31 * 17 * 3 = 1581 voxels, which is no
// multiple of 8.
Fixture threeLayers()
{
    Fixture fixture;
    fixture.sets.push_back(labelMap("k3Jd9LmQ2xYz", Eigen::Vector3i(96, 80, 40), 1, 1));
    fixture.sets.push_back(labelMap("Pq8sT1uV0wRa", Eigen::Vector3i(96, 80, 40), 2, 2));
    fixture.sets.push_back(labelMap("zZ0yY1xX2wW3", Eigen::Vector3i(31, 17, 3), 1, 3));
    return fixture;
}

// Saves into a vector that the OmbrelixFile fills through its constructor argument. A failed save
// is reported but does not end the calling test, because ASSERT cannot be used in a function that
// returns a value.
std::vector<std::byte> saveToBytes(DataList const& data, int mode, Properties const& metadata = Properties())
{
    std::vector<std::byte> bytes;
    OmbrelixFile file(bytes);
    file.setCompressionOptions(mode, 1, 0, 0);
    file.metadata() = metadata;
    auto saved = file.save(data);
    EXPECT_TRUE(saved) << saved.error();
    return bytes;
}

std::vector<std::byte> readFile(QString const& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray content = file.readAll();
    auto const* begin = reinterpret_cast<std::byte const*>(content.constData());
    return {begin, begin + content.size()};
}

}    // namespace

TEST(OmbrelixFile, namedLabelMapsAndTheFileTreeRoundTripBitExactly)
{
    Fixture fixture = threeLayers();
    QTemporaryDir folder;
    for (int mode : {0, 1, 65})
        for (bool toFile : {true, false})
        {
            SCOPED_TRACE("mode " + std::to_string(mode) + (toFile ? ", file" : ", memory"));
            std::string path = (folder.path() + "/layers.oxf").toStdString();
            std::vector<std::byte> bytes;
            // `bytes` is only written by the memory variant; the file variant fills it from disk
            // below. From there on both variants take the same path through the reader.
            OmbrelixFile writer = toFile ? OmbrelixFile(path) : OmbrelixFile(bytes);
            writer.setCompressionOptions(mode, 1, 0, 0);
            writer.metadata() = annotationTree();
            auto saved = writer.save(fixture.list());
            ASSERT_TRUE(saved) << saved.error();
            if (toFile)
                bytes = readFile(QString::fromStdString(path));

            OmbrelixFile reader(bytes);
            auto loaded = reader.load(-1);
            ASSERT_TRUE(loaded) << loaded.error();
            // The file's tree is available from the reader object once load has run, separately
            // from the returned data.
            EXPECT_EQ(reader.metadata(), annotationTree());
            auto images = loaded->extractAllImages(Data::Kind::ImageSet, Data::Modality::Label);
            ASSERT_EQ(images.size(), 3u);
            for (std::size_t i = 0; i < images.size(); ++i)
                expectSameSet(*fixture.sets[i], *images[i]);

            // Writing what was read gives the same bytes: nothing is lost or reordered on the way.
            DataList again;
            for (auto const& image : images)
                again.add(image.get());
            // The tree has to be passed on as well, since it belongs to the file and not to an
            // image set. Equal bytes also mean that the output depends on nothing but data and
            // options, such as the time of saving.
            EXPECT_EQ(saveToBytes(again, mode, reader.metadata()), bytes);
        }
}

TEST(OmbrelixFile, everyPixelTypeChannelCountAndAnEmptySetRoundTrip)
{
    Fixture fixture;
    std::mt19937 random(11);
    // `sample` serves only to name the pixel type; its value is not used.
    auto add = [&](auto sample, int channels, Data::Modality modality) {
        using T = decltype(sample);
        auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(70, 33, 9), channels);
        image->setShiftScale(-1024.0, 0.5);
        // Every 97th element is the largest value of the type, the others come from -1000 to 2999
        // before conversion. The random number is made signed before the subtraction; otherwise a
        // negative result would wrap to a huge unsigned number, which matters for float. In narrow
        // or unsigned types the value wraps, which is fine for a comparison of bytes.
        for (std::size_t i = 0; i < image->elementCount(); ++i)
            (*image)[i] = i % 97 == 0 ? std::numeric_limits<T>::max() : T(std::int64_t(random() % 4000) - 1000);
        auto set = std::make_unique<SharedImageSet>(std::move(image));
        set->setName(pixelTypeName(PixelTypeOf<T>::value));
        set->setModality(modality);
        fixture.sets.push_back(std::move(set));
    };
    add(std::int8_t(), 1, Data::Modality::NA);
    add(std::uint8_t(), 3, Data::Modality::Video);
    add(std::int16_t(), 1, Data::Modality::CT);
    add(std::uint16_t(), 2, Data::Modality::MRI);
    add(std::int32_t(), 1, Data::Modality::OCT);
    add(std::uint32_t(), 4, Data::Modality::NM);
    add(float(), 1, Data::Modality::Ultrasound);
    // A set without frames still has to come back as an entry of its own, so eight sets are
    // expected from seven pixel types.
    fixture.sets.push_back(std::make_unique<SharedImageSet>());

    for (int mode : {0, 65})
    {
        SCOPED_TRACE(mode);
        std::vector<std::byte> bytes = saveToBytes(fixture.list(), mode);
        auto loaded = OmbrelixFile(bytes).load();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), fixture.sets.size());
        for (std::size_t i = 0; i < fixture.sets.size(); ++i)
            expectSameSet(*fixture.sets[i], dynamic_cast<SharedImageSet&>(*(*loaded)[i]));
    }
}

// A few kilobytes of zstd can declare gigabytes of zeros: readers refuse images beyond the memory limit before they
// take the memory, here under a limit of 1 MiB.
TEST(OmbrelixFile, imagesBeyondTheMemoryLimitAreRefusedBeforeTheyAreAllocated)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ImageSizeLimit"));
    EXPECT_GE(ImageSizeLimit::maximumBytes(), std::uint64_t(256) << 20);
    // The limit is a setting that other tests share. The guard resets it even when an assertion
    // ends the test early.
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });

    // 256 * 256 * 64 voxels of one byte make 4 MiB, the 4 MB named in the refusal below.
    SharedImageSet zeros(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(256, 256, 64)));
    std::vector<std::byte> bytes = saveToBytes(DataList{&zeros}, 65);
    EXPECT_LT(bytes.size(), std::size_t(64) << 10);
    QTemporaryDir folder;
    std::string const nifti = folder.filePath("zeros.nii").toStdString();
    IO::RasterHeader header;
    header.size = {256, 256, 64};
    ASSERT_TRUE(IO::writeRasterFile(IO::RasterFileFormat::Nifti, nifti, header, zeros.mem()->data()));

    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1));
    // Both readers are expected to give the same reason, each behind its own introduction.
    std::string const reason = "the image needs 4 MB of memory, more than the 1 MB allowed for one file (setting \"maximumImageMiB\")";
    auto loaded = OmbrelixFile(bytes).load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Image 0 of the OmbrelixFile cannot be loaded: " + reason);
    auto opened = IO::RasterFileReader::open(IO::RasterFileFormat::Nifti, nifti);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Cannot read '" + nifti + "': " + reason);

    // The image and what its frame costs beside its voxels.
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 5));
    EXPECT_TRUE(OmbrelixFile(bytes).load());
    // The NIfTI library decodes into a block of its own before it copies the voxels out: twice the image.
    EXPECT_FALSE(IO::RasterFileReader::open(IO::RasterFileFormat::Nifti, nifti));
    // Twice 4 MiB is 8 MiB, so a limit of 5 is too small for the NIfTI path, while 9 leaves room
    // for the costs beside the voxels.
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 9));
    EXPECT_TRUE(IO::RasterFileReader::open(IO::RasterFileFormat::Nifti, nifti));
}

// A file of a few kilobytes can declare many images, each within the limit: the images of every set that is loaded
// count together (here frames of zeros of 1020 KiB, which with what each costs beside its voxels fit four times into a
// limit of 4 MiB).
TEST(OmbrelixFile, theImagesOfAllFramesAndSetsOfAFileAreChargedTogether)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ImageSizeLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    // One frame has 256 * 255 * 16 = 1044480 bytes, or 1020 KiB. Four take 4080 KiB and leave 16
    // KiB of the 4 MiB limit for their other costs; the fifth goes beyond it.
    auto const zeros = [](int frames) {
        auto set = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < frames; ++frame)
            set->add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(256, 255, 16)));
        return set;
    };
    auto const eightFrames = zeros(8);
    std::vector<std::unique_ptr<SharedImageSet>> fourSets;
    for (int set = 0; set < 4; ++set)
        fourSets.push_back(zeros(2));
    DataList const sets{fourSets[0].get(), fourSets[1].get(), fourSets[2].get(), fourSets[3].get()};

    struct Case
    {
        char const* what;
        std::vector<std::byte> bytes;
        int index;
        std::string refusal;
    };
    // The fifth image is refused in both of the first two rows, but the index in the message
    // restarts with each set: it is image 4 of the single set, and image 0 of the third set of two
    // frames. In the last row only the set with index 3 is loaded, so two frames are charged and
    // the load succeeds, written as an empty refusal.
    std::vector<Case> const cases{
        {"eight frames", saveToBytes(DataList{eightFrames.get()}, 65), -1,
         "Image 4 of the OmbrelixFile cannot be loaded: its 5 images need 4.99 MB of memory together, more than the 4 MB allowed for one file "
         "(setting \"maximumImageMiB\")"},
        {"four sets of two frames", saveToBytes(sets, 65), -1,
         "Image 0 of the OmbrelixFile cannot be loaded: its 5 images need 4.99 MB of memory together, more than the 4 MB allowed for one file "
         "(setting \"maximumImageMiB\")"},
        {"one of the four sets", saveToBytes(sets, 65), 3, ""},
    };
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 4));
    // Takes a copy, as the cases are const while an OmbrelixFile works on a vector it could also
    // write to.
    for (Case test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_LT(test.bytes.size(), std::size_t(64) << 10);
        auto loaded = OmbrelixFile(test.bytes).load(test.index);
        EXPECT_EQ(loaded ? std::string() : loaded.error(), test.refusal);
    }
}

TEST(OmbrelixFile, loadsOneImageSetByIndex)
{
    Fixture fixture = threeLayers();
    std::vector<std::byte> bytes = saveToBytes(fixture.list(), 65);
    auto second = OmbrelixFile(bytes).load(1);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->size(), 1u);
    expectSameSet(*fixture.sets[1], dynamic_cast<SharedImageSet&>(*(*second)[0]));

    // Indices count from zero, so 3 is the first one past the end of three sets.
    auto missing = OmbrelixFile(bytes).load(3);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The OmbrelixFile holds 3 image sets; there is none with index 3");
}

namespace {

/// A component whose type no reader knows, as a file written by a newer program may hold.
class UnknownComponent : public DataComponent<UnknownComponent>
{
public:
    std::string id() const override { return "ComponentOfANewerProgram"; }
};

/// Cancels the task when it first reports progress.
class CancelingProgress : public Progress
{
protected:
    void onTaskAdded(Task*) override {}
    // The observer receives the task as const, so the cast is needed to set the flag. Saving then
    // has to notice the flag by itself and give up.
    void onTaskUpdated(Task const* task) override { const_cast<Task*>(task)->setWasCanceled(true); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

}    // namespace

TEST(OmbrelixFile, skipsDataComponentsOfUnknownTypeAndKeepsTheImages)
{
    auto set = labelMap("layer", Eigen::Vector3i(20, 20, 5), 1, 4);
    set->components().add(std::make_unique<UnknownComponent>());
    // The sink listens during both saving and loading. The single record expected below therefore
    // also means that saving such a component logs nothing.
    auto sink = std::make_shared<Log::CaptureSink>();
    Log::addSink(sink);
    std::vector<std::byte> bytes = saveToBytes(DataList{set.get()}, 65);
    auto loaded = OmbrelixFile(bytes).load();
    Log::removeSink(sink);
    ASSERT_TRUE(loaded) << loaded.error();
    auto image = loaded->extractFirstImage();
    EXPECT_EQ(image->components().size(), 1u);
    EXPECT_NE(image->components().get<LabelDataComponent>(), nullptr);
    auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Log::Warning);
    EXPECT_EQ(records[0].message, "Skipping the data component 'ComponentOfANewerProgram' of image set 'layer': its type is unknown");
}

TEST(OmbrelixFile, refusesWhatItCannotWrite)
{
    Fixture fixture = threeLayers();
    // A byte already in the target shows whether a refused save touches it: the mode has to be
    // checked before the output is cleared or written.
    std::vector<std::byte> bytes{std::byte(42)};
    OmbrelixFile file(bytes);
    file.setCompressionOptions(3);
    auto saved = file.save(fixture.list());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the OmbrelixFile: unsupported compression mode 3");
    EXPECT_EQ(bytes, std::vector<std::byte>{std::byte(42)});
    // The cast selects the overload that takes a single image set.
    EXPECT_FALSE(file.save(static_cast<SharedImageSet const*>(nullptr)));
}

TEST(OmbrelixFile, aFailedWriteLeavesTheOldFile)
{
    QTemporaryDir folder;
    QString path = folder.path() + "/label.oxf";
    auto small = labelMap("old", Eigen::Vector3i(16, 16, 2), 1, 5);
    ASSERT_TRUE(OmbrelixFile(path.toStdString()).save(small.get()));
    std::vector<std::byte> before = readFile(path);

    // Six MiB of stored voxels: far more than the file size limit below lets through, like a full disk.
    auto large = std::make_unique<SharedImageSet>(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(256, 256, 96)));
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write call fails with an error instead, and save can report it.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // Only the soft limit is lowered, to 1 MiB, because a process may raise it again up to the
    // untouched hard limit.
    limited.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &limited);
    auto full = OmbrelixFile(path.toStdString()).save(large.get());
    // Limit and handler are put back before anything is checked, since both apply to the whole
    // process, including the test's own output files.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find("Cannot write the OmbrelixFile"), std::string::npos) << full.error();

    CancelingProgress canceling;
    auto canceled = OmbrelixFile(path.toStdString(), &canceling).save(large.get());
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(), "Saving the OmbrelixFile was canceled");

    // Checked once after both failures: neither the write that broke off nor the cancelled one may
    // have touched the old file.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"label.oxf"}) << "no temporary file is left behind";
}

namespace {

// `offset` is where the section's header begins, while `size` counts the payload alone. The whole
// section therefore takes `Oxf::sectionOverhead + size` bytes.
struct SectionAt
{
    std::size_t offset;
    std::size_t size;
};

/// Where the n-th section with `tag` lies in a container.
SectionAt findSection(std::vector<std::byte> const& bytes, Oxf::Tag const& tag, int n = 0)
{
    Oxf::SectionReader reader(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.readFileHeader());
    while (reader.remaining() > 0)
    {
        auto section = reader.next();
        EXPECT_TRUE(section) << section.error();
        // The count goes down only at sections whose tag matches. With n = 1 the first match
        // lowers it to 0 and the second one is returned.
        if (section->tag == tag && n-- == 0)
            return {std::size_t(section->offset), std::size_t(section->size)};
    }
    ADD_FAILURE() << "no section " << Oxf::tagName(tag);
    return {0, 0};
}

/// Rewrites the payload of the first section with `tag`, with a matching length and checksum, as a deliberately
/// crafted file would have them: only the checks of the values themselves can then refuse it.
void editSection(std::vector<std::byte>& bytes, Oxf::Tag const& tag, std::function<void(std::vector<std::byte>&)> const& edit)
{
    // Only the sections up to the wanted one need to parse, so an edit can follow damage that lies
    // further back.
    SectionAt section = findSection(bytes, tag);
    auto begin = bytes.begin() + std::ptrdiff_t(section.offset);
    std::vector<std::byte> payload(begin + Oxf::sectionHeaderSize, begin + std::ptrdiff_t(Oxf::sectionHeaderSize + section.size));
    edit(payload);
    std::vector<std::byte> rewritten;
    Oxf::VectorSink sink(rewritten);
    Oxf::SectionWriter(sink).writeSection(tag, payload);
    bytes.erase(begin, begin + std::ptrdiff_t(Oxf::sectionOverhead + section.size));
    // The position is computed afresh because erase invalidated `begin`. The new payload may
    // differ in length; the sections behind it then move.
    bytes.insert(bytes.begin() + std::ptrdiff_t(section.offset), rewritten.begin(), rewritten.end());
}

// Overwrites bytes in place, lowest first, so the vector must already reach `at + byteCount`.
// Higher parts of the value are dropped: -5 as a 32-bit number becomes FB FF FF FF.
void putLittleEndian(std::vector<std::byte>& bytes, std::size_t at, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        bytes[at + std::size_t(i)] = std::byte((value >> (8 * i)) & 0xFF);
}

// Takes the bytes by value, so callers keep theirs. The message needs to be only part of the
// error, and an empty one matches any error, which leaves the refusal itself as the requirement.
void expectRefused(std::vector<std::byte> bytes, std::string const& message)
{
    auto loaded = OmbrelixFile(bytes).load();
    ASSERT_FALSE(loaded) << "accepted although it should fail with: " << message;
    EXPECT_NE(loaded.error().find(message), std::string::npos) << loaded.error();
}

// Offsets inside the records, as laid down in docs/oxf-format.md.
constexpr std::size_t imageWidthAt = 4;
// Three dimensions of four bytes each lie between the width at 4 and this field: 4 + 3 * 4 = 16.
constexpr std::size_t imageChannelsAt = 16;
// From here the fields follow each other without gaps: 189 + 4 = 193, 193 + 4 = 197, and after the
// eight-byte size 197 + 8 = 205.
constexpr std::size_t imageModeAt = 189;
constexpr std::size_t imageBlockSizeAt = 193;
constexpr std::size_t imageByteSizeAt = 197;
constexpr std::size_t imageBlockCountAt = 205;

}    // namespace

TEST(OmbrelixFile, refusesTruncatedCorruptedOversizedAndUnknownFilesWithAClearError)
{
    // Two blocks of 1 MiB for the first image, so that cuts and flips also hit a second block.
    Fixture fixture;
    fixture.sets.push_back(labelMap("first", Eigen::Vector3i(128, 128, 80), 1, 6));
    fixture.sets.push_back(labelMap("second", Eigen::Vector3i(20, 10, 3), 1, 7));
    // Kept const as the common starting point; every case, cut and flip damages a copy of its own.
    std::vector<std::byte> const good = saveToBytes(fixture.list(), 65, annotationTree());
    std::vector<std::byte> copy = good;
    ASSERT_TRUE(OmbrelixFile(copy).load());

    struct Case
    {
        std::string name;
        std::function<void(std::vector<std::byte>&)> damage;
        std::string message;
    };
    // Changes raw container bytes and leaves the checksums as they are, for the file header and
    // section lengths, which have to be checked before a payload can be.
    auto put = [](std::size_t at, std::uint64_t value, int byteCount) {
        return [=](std::vector<std::byte>& bytes) { putLittleEndian(bytes, at, value, byteCount); };
    };
    // Changes a value inside a payload and renews the checksum through editSection, so the refusal
    // has to come from the check of that value. The offset counts from the start of the payload.
    auto patch = [](Oxf::Tag tag, std::size_t at, std::uint64_t value, int byteCount) {
        return [=](std::vector<std::byte>& bytes) {
            editSection(bytes, tag, [&](std::vector<std::byte>& payload) { putLittleEndian(payload, at, value, byteCount); });
        };
    };
    // Four bytes of tag stand before the eight-byte length, hence the `offset + 4` in the rows
    // that change a section length.
    SectionAt metadata = findSection(good, Oxf::fileMetadataTag);
    SectionAt firstBlock = findSection(good, Oxf::blockTag);
    // The expected texts are specific enough to tell which check refused the file. A length equal
    // to the whole file, for example, must run past the end because its section does not start at
    // byte 0, and 2^62 is the 4611686018427387904 in the message on huge sections.
    std::vector<Case> const cases = {
        {"empty", [](auto& bytes) { bytes.clear(); }, "Not an OmbrelixFile"},
        {"wrong magic", put(1, 'P', 1), "Not an OmbrelixFile: the file does not start with the .oxf signature"},
        {"unknown version", put(8, 2, 4), "Unsupported OmbrelixFile version 2; this program reads version 1"},
        {"unknown flags", put(12, 1, 4), "The OmbrelixFile header has unknown flags 1"},
        {"huge section length", put(metadata.offset + 4, std::uint64_t(1) << 62, 8), "claims 4611686018427387904 bytes, more than the limit"},
        {"section length past the end", put(firstBlock.offset + 4, good.size(), 8), "is truncated or corrupted"},
        {"huge text length", patch(Oxf::imageSetTag, 0, 0xFFFFFFF0u, 4), "the text 'name' claims 4294967280 bytes, more than the limit"},
        {"text longer than its record", patch(Oxf::imageSetTag, 0, 1000, 4), "the text 'name' claims 1000 bytes but only"},
        {"huge dimensions", patch(Oxf::imageTag, imageWidthAt, std::uint64_t(1) << 24, 4), "would need more than the limit"},
        {"negative dimension", patch(Oxf::imageTag, imageWidthAt, std::uint32_t(-5), 4), "dimensions must lie between 0 and"},
        {"channels out of range", patch(Oxf::imageTag, imageChannelsAt, 0, 4), "the channel count 0 is not between 1 and 4096"},
        {"byte size that does not match", patch(Oxf::imageTag, imageByteSizeAt, std::uint64_t(1) << 40, 8), "does not match its dimensions"},
        {"block count that does not match", patch(Oxf::imageTag, imageBlockCountAt, 0xFFFFFFFFu, 4), "does not match its byte size"},
        {"block size out of range", patch(Oxf::imageTag, imageBlockSizeAt, 3, 4), "the block size 3 is not a multiple of 8"},
        {"unknown compression", patch(Oxf::imageTag, imageModeAt, 2, 4), "Unsupported compression mode 2"},
        {"record with extra bytes", [](auto& bytes) { editSection(bytes, Oxf::imageTag, [](auto& payload) { payload.push_back(std::byte(0)); }); },
         "unexpected bytes at its end"},
        {"zstd frame of another size", patch(Oxf::blockTag, 5, 0xFF, 1), "The pixel block at byte"},
        {"announced image set count", patch(Oxf::endTag, 0, 7, 4), "it ends after 2 image sets but announces 7"},
        {"bytes after the end", [](auto& bytes) { bytes.push_back(std::byte(0)); }, "1 bytes follow its end"},
        {"metadata that is no property tree", patch(Oxf::fileMetadataTag, 1, 'X', 1), "the file's metadata is not a valid property tree"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> bytes = good;
        c.damage(bytes);
        expectRefused(bytes, c.message);
    }

    // Cut anywhere: every prefix is refused as truncated (or, inside the header, as no OmbrelixFile).
    std::size_t step = good.size() / 300 + 1;
    // Goes byte by byte through the first and last 256 bytes and in about 300 larger steps in
    // between, which keeps the run short. A cut at 16 leaves a complete header without any section
    // and already has to count as truncated.
    for (std::size_t cut = 0; cut < good.size(); cut += cut < 256 || cut + 256 > good.size() ? 1 : step)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<std::byte> bytes(good.begin(), good.begin() + std::ptrdiff_t(cut));
        expectRefused(bytes, cut < 16 ? "" : "truncated");
    }

    // Flip a bit anywhere: the checksums of the sections catch every single one.
    for (std::size_t at = 0; at < good.size(); at += at < 512 || at + 512 > good.size() ? 1 : 7)
    {
        SCOPED_TRACE("flip at " + std::to_string(at));
        std::vector<std::byte> bytes = good;
        bytes[at] ^= std::byte(1u << (at % 8));
        expectRefused(bytes, "");
    }
}

namespace {

/// The Python reader printed in docs/oxf-format.md, so that the document itself is checked.
std::string documentedPythonReader()
{
    QFile document(TestSupport::sourceDir() + "/docs/oxf-format.md");
    document.open(QIODevice::ReadOnly | QIODevice::Text);
    QString text = QString::fromUtf8(document.readAll());
    // The opening fence has ten characters including its line break, hence the `begin + 10` below.
    // Reading in text mode turns Windows line ends into plain ones, so that the fence is found
    // either way.
    int begin = text.indexOf("```python\n");
    int end = text.indexOf("```", begin + 10);
    // An empty result means that a fence is missing; the test asserts on that before it runs
    // Python.
    return begin < 0 || end < 0 ? std::string() : text.mid(begin + 10, end - begin - 10).toStdString();
}

// Two lower-case digits per byte, high half first, as Python's bytes.hex() prints them: 0x2F
// becomes "2f".
std::string hex(void const* data, std::size_t size)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
    {
        auto byte = static_cast<unsigned char const*>(data)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}    // namespace

TEST(OmbrelixFile, theDocumentedLayoutIsWhatAnIndependentReaderFinds)
{
    std::string reader = documentedPythonReader();
    ASSERT_FALSE(reader.empty());
    // Runs behind the documented code and uses its sections(), image() and struct import. For each
    // set it prints name and modality, for each image its shape and voxels in hex. The blocks of
    // an image are the `count` sections right after its record, so the loop jumps over them. A
    // failed assert ends Python with a non-zero exit code.
    std::string driver = R"(
import sys
data = open(sys.argv[1], "rb").read()
found = list(sections(data))
assert found[0][0] == "FMET" and found[-1][0] == "OEND"
i = 0
while i < len(found):
    tag, payload = found[i]
    if tag == "ISET":
        size = struct.unpack_from("<I", payload, 0)[0]
        print("set", payload[4:4 + size].decode(), struct.unpack_from("<i", payload, 4 + size)[0])
    if tag == "IMAG":
        count = struct.unpack_from("<I", payload, 205)[0]
        pixels = image(payload, [p for _, p in found[i + 1:i + 1 + count]])
        print("x".join(map(str, pixels.shape)), pixels.tobytes().hex())
        i += count
    i += 1
)";
    Fixture fixture;
    fixture.sets.push_back(labelMap("layer", Eigen::Vector3i(24, 16, 3), 2, 8));
    // 10 * 7 * 2 voxels with two channels make 280 elements, with values from -900 to 279 * 37 -
    // 900 = 9423. All are different and fit into 16 bits, so exchanged axes or channels change the
    // printed bytes.
    auto scan = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(10, 7, 2), 2);
    for (std::size_t i = 0; i < scan->elementCount(); ++i)
        (*scan)[i] = std::int16_t(int(i * 37) - 900);
    fixture.sets.push_back(std::make_unique<SharedImageSet>(std::move(scan)));
    fixture.sets.back()->setName("scan");
    fixture.sets.back()->setModality(Data::Modality::CT);

    std::string expected;
    for (auto const& set : fixture.sets)
    {
        expected += "set " + set->name() + " " + std::to_string(int(set->modality())) + "\n";
        for (int frame = 0; frame < set->size(); ++frame)
        {
            MemImage const* image = set->mem(frame);
            // Builds the line the driver prints, with the slowest running axis first: slices,
            // height, width, channels. The comparison below is exact, so both sides have to change
            // together.
            expected += std::to_string(image->slices()) + "x" + std::to_string(image->height()) + "x" + std::to_string(image->width()) +
                        "x" + std::to_string(image->channels()) + " " + hex(image->data(), image->byteSize()) + "\n";
        }
    }
    QTemporaryDir folder;
    for (int mode : {0, 1, 65})
    {
        SCOPED_TRACE(mode);
        QString path = folder.path() + "/independent.oxf";
        OmbrelixFile file(path.toStdString());
        file.setCompressionOptions(mode);
        ASSERT_TRUE(file.save(fixture.list()));
        auto result = TestSupport::runPython(reader + driver, {path});
        // Exit code first: when the script fails, its output holds the Python error, which
        // explains more than a comparison of voxels.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, expected);
    }
}

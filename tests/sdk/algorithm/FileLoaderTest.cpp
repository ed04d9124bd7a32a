/*
 * Checks how FileLoader picks readers for a file name and what it reports after loading. The fake
 * readers never open a file: each claims the extensions of its traits, then succeeds or fails as
 * told, so the paths need not exist. They are registered once in the global FactoryRegistry, from
 * which the loader takes its candidates. The image set a reader outputs is named after the reader
 * and the location, which lets a test see from the output alone who produced it.
 */
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// A reader that claims the extensions of `Traits`, succeeds or fails as `Traits` says and outputs one empty image
/// set named after it and the location it read.
template <class Traits>
class FakeReader : public IoAlgorithm
{
public:
    FakeReader() : IoAlgorithm(IoMode::Input, File) {}
    std::vector<std::string> supportedFileExtensions() const override { return Traits::extensions(); }
    void compute() override
    {
        if (!Traits::succeeds)
        {
            // This value is expected to come through as the status of the loader when no other
            // candidate succeeds.
            setStatus(InvalidInput);
            return;
        }
        auto images = std::make_unique<SharedImageSet>();
        // For example "double:a/scan.fakenii.fakegz".
        images->setName(std::string(Traits::name) + ":" + location());
        m_output.add(std::move(images));
        setStatus(Success);
    }
    // Moves the output out of the reader, so it can be taken once per compute().
    OwningDataList takeOutput() override { return std::move(m_output); }
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new FakeReader;
        return true;
    }

private:
    OwningDataList m_output;
};

struct GzTraits
{
    static constexpr char const* name = "gz";
    static constexpr bool succeeds = true;
    static std::vector<std::string> extensions() { return {"fakegz"}; }
};
// Its compound extension ends in the one of GzTraits, so both readers fit a name like
// scan.fakenii.fakegz and the length has to decide.
struct DoubleTraits
{
    static constexpr char const* name = "double";
    static constexpr bool succeeds = true;
    static std::vector<std::string> extensions() { return {"fake", "fakenii.fakegz"}; }
};
// Shares "fakeshared" with a reader that works, to test the fallback, and has "fakebroken" for
// itself, to test a load where all candidates fail.
struct BrokenTraits
{
    static constexpr char const* name = "broken";
    static constexpr bool succeeds = false;
    static std::vector<std::string> extensions() { return {"fakeshared", "fakebroken"}; }
};
// Overlaps with BrokenTraits on one extension and with TwiceTraits on the other.
struct SharedTraits
{
    static constexpr char const* name = "shared";
    static constexpr bool succeeds = true;
    static std::vector<std::string> extensions() { return {"fakeshared", "faketwice"}; }
};
struct TwiceTraits
{
    static constexpr char const* name = "twice";
    static constexpr bool succeeds = true;
    static std::vector<std::string> extensions() { return {"faketwice"}; }
};

class FileLoaderTest : public ::testing::Test
{
protected:
    // The order of registration matters: among extensions of equal length the earlier reader comes
    // first, so Broken must precede Shared and Shared must precede Twice. Registering once per
    // suite suits the registry, which refuses a second factory of the same name.
    static void SetUpTestSuite()
    {
        auto factory = std::make_unique<AlgorithmFactory>("Fake");
        factory->registerAlgorithm<FakeReader<GzTraits>>("Gz", "IO;Gz");
        factory->registerAlgorithm<FakeReader<DoubleTraits>>("Double", "IO;Double");
        factory->registerAlgorithm<FakeReader<BrokenTraits>>("Broken", "IO;Broken");
        factory->registerAlgorithm<FakeReader<SharedTraits>>("Shared", "IO;Shared");
        factory->registerAlgorithm<FakeReader<TwiceTraits>>("Twice", "IO;Twice");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(factory));
    }

    // Takes the first image set out of the output, so a second call on the same output does not
    // see it again.
    static std::string loadedName(OwningDataList& output)
    {
        auto images = output.extractFirstImage();
        return images ? images->name() : std::string("<none>");
    }
};

}    // namespace

TEST_F(FileLoaderTest, FindsReadersByExtensionLongestFirst)
{
    using Ids = std::vector<std::string>;
    // "fakenii.fakegz" is longer than "fakegz", so Double comes first although Gz was registered
    // before it. The ".fake" of the folder plays no part.
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("folder.fake/scan.fakenii.fakegz"), (Ids{"Fake.Double", "Fake.Gz"}));
    // Upper and lower case are treated alike.
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("SCAN.FAKEGZ"), (Ids{"Fake.Gz"}));
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms("x.fakeshared"), (Ids{"Fake.Broken", "Fake.Shared"}));
    // The extension must follow a dot and a name.
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms("folder.fake/scan").empty());
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms("fake").empty());
    // Here the dot is present but no name stands before it.
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms(".fakegz").empty());
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms("x.unknownextension").empty());
}

TEST_F(FileLoaderTest, LoadsWithTheBestReaderAndReportsIt)
{
    IO::FileLoader loader;
    // A loader that has not loaded anything must not look successful, so its status starts out
    // non-zero.
    EXPECT_EQ(loader.status(), 10);
    auto output = loader.load("a/scan.fakenii.fakegz");
    EXPECT_EQ(loader.status(), 0);
    EXPECT_EQ(loadedName(output), "double:a/scan.fakenii.fakegz");
    ASSERT_EQ(loader.ioAlgorithms().size(), 1u);
    EXPECT_EQ(loader.ioAlgorithms()[0]->factoryInfo().identifier(), "Fake.Double");

    // The failing best candidate is passed over for the next one.
    output = loader.load("x.fakeshared", IO::FileLoader::QuietCandidates);
    EXPECT_EQ(loader.status(), 0);
    EXPECT_EQ(loadedName(output), "shared:x.fakeshared");
    // Broken was tried first and failed; only the reader that delivered the data is kept.
    ASSERT_EQ(loader.ioAlgorithms().size(), 1u);
    EXPECT_EQ(loader.ioAlgorithms()[0]->factoryInfo().identifier(), "Fake.Shared");
}

TEST_F(FileLoaderTest, TryingAllCandidatesRevealsAmbiguousFiles)
{
    IO::FileLoader loader;
    auto output = loader.load("x.faketwice");
    // Two readers fit, but by default the search ends with the first success.
    EXPECT_EQ(loader.ioAlgorithms().size(), 1u);

    output = loader.load("x.faketwice", IO::FileLoader::TryAllCandidates | IO::FileLoader::QuietCandidates);
    EXPECT_EQ(loader.status(), 0);
    ASSERT_EQ(loader.ioAlgorithms().size(), 2u);
    EXPECT_EQ(loader.ioAlgorithms()[0]->factoryInfo().identifier(), "Fake.Shared");
    EXPECT_EQ(loader.ioAlgorithms()[1]->factoryInfo().identifier(), "Fake.Twice");
    // Both readers are listed, yet only the output of the first is returned; the number of readers
    // is what tells the caller that the file is ambiguous.
    EXPECT_EQ(output.size(), 1u);
    EXPECT_EQ(loadedName(output), "shared:x.faketwice");
}

TEST_F(FileLoaderTest, FailuresLeaveANonZeroStatusAndNoReader)
{
    IO::FileLoader loader;
    auto output = loader.load("x.unknownextension");
    EXPECT_NE(loader.status(), 0);
    EXPECT_TRUE(loader.ioAlgorithms().empty());
    EXPECT_TRUE(output.empty());

    // When every candidate fails, the best one's failure is the status.
    output = loader.load("x.fakebroken", IO::FileLoader::QuietCandidates);
    // Broken is the sole candidate, so its InvalidInput becomes the status.
    EXPECT_EQ(loader.status(), Algorithm::InvalidInput);
    EXPECT_TRUE(loader.ioAlgorithms().empty());

    // A successful load followed by a failed one forgets the earlier reader.
    output = loader.load("y.fakegz");
    // Makes sure there is a reader to forget before the failing load.
    ASSERT_EQ(loader.ioAlgorithms().size(), 1u);
    output = loader.load("x.unknownextension");
    EXPECT_TRUE(loader.ioAlgorithms().empty());
}

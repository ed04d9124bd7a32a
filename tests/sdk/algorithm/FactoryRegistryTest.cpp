#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ombrelix;

namespace {

/// Accepts an empty list only; counts its instances' global-settings calls through a parameter.
class CountingAlgorithm : public Algorithm
{
public:
    // Registering the parameter is what lets a preset reach it by its name "factor".
    CountingAlgorithm() { registerParameter(&m_factor); }
    void compute() override { setStatus(Success); }
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        // A null out asks only whether the data would be accepted; otherwise the new instance is
        // handed over through the pointer.
        if (out)
            *out = new CountingAlgorithm;
        return true;
    }
    Parameter<int> m_factor{"factor", 1};
};

class SettingsReader : public IoAlgorithm
{
public:
    SettingsReader() : IoAlgorithm(IoMode::Input, File) {}
    void compute() override { setStatus(Success); }
    // Leaves a mark, so that a test can tell whether the factory called it on a new instance.
    void configureFromGlobalSettings() override { m_configuredFromSettings = true; }
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (out)
            *out = new SettingsReader;
        return data.empty();
    }
    bool m_configuredFromSettings = false;
};

class ThrowingAlgorithm : public Algorithm
{
public:
    void compute() override {}
    // Throws even when merely asked about compatibility, so listing the algorithms has to cope
    // with it as well as creating one.
    static bool createCompatible(DataList const&, Algorithm**) { throw std::runtime_error("no memory for you"); }
};

// Records the log during each test. The two aliases below give this one fixture two suite names.
class CaptureLog : public ::testing::Test
{
protected:
    void SetUp() override { Log::addSink(m_capture); }
    // The sink list is global, so a sink left behind would go on collecting the messages of later
    // tests.
    void TearDown() override { Log::removeSink(m_capture); }

    // All three parts must match exactly; a message that merely contains the text does not count.
    bool logged(Log::Level level, std::string const& category, std::string const& message) const
    {
        for (auto const& record : m_capture->records())
            if (record.level == level && record.category == category && record.message == message)
                return true;
        return false;
    }

    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

using AlgorithmFactoryTest = CaptureLog;
using FactoryRegistryTest = CaptureLog;

}    // namespace

TEST_F(AlgorithmFactoryTest, RegistersPrefixedIdsAndRefusesDuplicates)
{
    AlgorithmFactory factory("T");
    factory.registerAlgorithm<CountingAlgorithm>("Counting", "Tools;Sub;Counting things", 4);
    factory.registerAlgorithm<SettingsReader>("Reader", "IO;Reader");
    // Same identifier as the line before, so this registration is dropped: two descriptors remain
    // and the reader keeps its first name.
    factory.registerAlgorithm<SettingsReader>("Reader", "IO;Another reader");

    auto const& descriptors = factory.algorithmDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[0].id, "T.Counting");
    EXPECT_EQ(descriptors[0].attributes, 4);
    // The registration calls do not mention IO; the flag follows from the class being an
    // IoAlgorithm or not.
    EXPECT_FALSE(descriptors[0].io);
    EXPECT_EQ(descriptors[1].id, "T.Reader");
    EXPECT_EQ(descriptors[1].name, "IO;Reader");
    EXPECT_TRUE(descriptors[1].io);
    EXPECT_TRUE(logged(Log::Warning, "AlgorithmFactory", "Algorithm already registered: T.Reader"));

    // An unnamed factory keeps the ids as given.
    AlgorithmFactory unnamed("");
    unnamed.registerAlgorithm<CountingAlgorithm>("Counting", "Counting");
    EXPECT_EQ(unnamed.algorithmDescriptors().at(0).id, "Counting");
}

TEST_F(AlgorithmFactoryTest, CreatedInstancesCarryTheirIdentityAndConfiguration)
{
    Properties preset;
    preset.setParam("factor", 7);
    AlgorithmFactory factory("T");
    factory.registerAlgorithm<CountingAlgorithm>("Counting", "Tools;Counting things", 0, preset);
    factory.registerAlgorithm<SettingsReader>("Reader", "Reader");

    auto counting = factory.instantiateAlgorithm("T.Counting", DataList());
    ASSERT_TRUE(counting);
    EXPECT_EQ(counting->factoryInfo().identifier(), "T.Counting");
    // The instance carries just the part after the last semicolon, so "Tools;Counting things"
    // becomes "Counting things", while the descriptor keeps the full path.
    EXPECT_EQ(counting->factoryInfo().name(), "Counting things");
    // The preset 7 has replaced the default 1 by the time the instance is handed out.
    EXPECT_EQ(static_cast<CountingAlgorithm&>(*counting).m_factor.value(), 7);
    EXPECT_EQ(counting->status(), Algorithm::NotComputed);

    auto reader = factory.instantiateAlgorithm("T.Reader", DataList());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->factoryInfo().name(), "Reader");
    EXPECT_TRUE(static_cast<SettingsReader&>(*reader).m_configuredFromSettings);
}

TEST_F(AlgorithmFactoryTest, RefusedOrFailingCreationGivesNull)
{
    AlgorithmFactory factory("T");
    factory.registerAlgorithm<CountingAlgorithm>("Counting", "Counting");
    factory.registerAlgorithm<ThrowingAlgorithm>("Throwing", "Tools;Throwing");
    SharedImageSet images;
    DataList someData{&images};

    // Three ways to fail give the same null result: data that is refused, an unknown identifier
    // and an exception, which must not leave the factory.
    EXPECT_FALSE(factory.instantiateAlgorithm("T.Counting", someData));
    EXPECT_FALSE(factory.instantiateAlgorithm("T.Unknown", DataList()));
    EXPECT_FALSE(factory.instantiateAlgorithm("T.Throwing", DataList()));
    EXPECT_TRUE(logged(Log::Error, "", "Cannot create algorithm Tools;Throwing: no memory for you"));
    EXPECT_TRUE(factory.compatibleDescriptors(someData).empty());
    // Counting accepts the empty list and Throwing is left out, hence one descriptor of two.
    EXPECT_EQ(factory.compatibleDescriptors(DataList()).size(), 1u);
}

TEST_F(FactoryRegistryTest, InstantiatesByIdentifierAcrossFactories)
{
    auto& registry = FactoryRegistry::get();
    // The registry outlives the test and refuses a factory name it already has, so the names here
    // must not be used by other tests in the program.
    auto first = std::make_unique<AlgorithmFactory>("RegistryFirst");
    first->registerAlgorithm<CountingAlgorithm>("Counting", "Counting");
    auto second = std::make_unique<AlgorithmFactory>("RegistrySecond");
    second->registerAlgorithm<SettingsReader>("Reader", "IO;Settings reader");
    ASSERT_TRUE(registry.registerAlgorithmFactory(std::move(first)));
    ASSERT_TRUE(registry.registerAlgorithmFactory(std::move(second)));
    EXPECT_FALSE(registry.registerAlgorithmFactory(std::make_unique<AlgorithmFactory>("RegistryFirst")));

    EXPECT_TRUE(registry.instantiateAlgorithm("RegistryFirst.Counting", DataList()));
    EXPECT_TRUE(registry.instantiateIoAlgorithm("RegistrySecond.Reader", DataList()));
    // Unknown identifiers and algorithms that are not IO algorithms give no IO algorithm.
    EXPECT_FALSE(registry.instantiateIoAlgorithm("RegistrySecond.Nothing", DataList()));
    // The identifier exists, as the check above shows, but its algorithm is no IoAlgorithm.
    EXPECT_FALSE(registry.instantiateIoAlgorithm("RegistryFirst.Counting", DataList()));
    EXPECT_FALSE(registry.instantiateAlgorithm("", DataList()));

    // Other factories may be registered in the same process, so the test looks for its own reader
    // instead of counting the entries.
    bool readerListed = false;
    for (auto const& descriptor : registry.compatibleIoDescriptors(DataList()))
    {
        EXPECT_TRUE(descriptor.io);
        readerListed = readerListed || descriptor.id == "RegistrySecond.Reader";
    }
    EXPECT_TRUE(readerListed);

    EXPECT_EQ(registry.algorithmDescriptor("RegistrySecond.Reader", false)->name, "IO;Settings reader");
    // With false only identifiers match. With true the name is accepted too, either its last part
    // or the full path.
    EXPECT_FALSE(registry.algorithmDescriptor("Settings reader", false));
    EXPECT_EQ(registry.algorithmDescriptor("Settings reader", true)->id, "RegistrySecond.Reader");
    EXPECT_EQ(registry.algorithmDescriptor("IO;Settings reader", true)->id, "RegistrySecond.Reader");
}

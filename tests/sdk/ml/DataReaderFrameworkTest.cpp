// The reader half of the ML platform: parameter rules, items and the reader factory.
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/DataItem.h"
#include "sdk/ml/DataLoader.h"
#include "sdk/ml/DataReaderFactory.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ML;

namespace {

/// A reader with one required text and one optional bool (with a deprecated name); it delivers nothing.
class ProbeReader : public DataReader
{
public:
    // The call stands in the constructor's body because path and flag are built by then; the base
    // class constructor runs before they exist. A missing path therefore throws out of the
    // constructor, which the factory test relies on.
    explicit ProbeReader(Properties const& properties) : DataReader("ProbeReader", false) { configure(&properties); }
    ProbeReader() : DataReader("ProbeReader", false) {}

    std::optional<DataItem> next() override { return std::nullopt; }
    std::optional<std::size_t> size() const override { return 0; }
    void reset() override {}
    // The first pair of parentheses fetches the reader's generator, the second draws one raw
    // number from it.
    std::uint64_t draw() { return random()(); }

    // After the owner come the name, the default, whether the parameter is required, and for flag
    // a list of older names that are accepted too.
    AdvancedParameter<std::string> path{this, "path", "", true};
    AdvancedParameter<bool> flag{this, "flag", false, false, {"old_flag"}};
};

Properties record(std::vector<std::pair<std::string, std::string>> const& params)
{
    Properties properties;
    for (auto const& [name, value] : params)
        properties.setParam(name, value);
    return properties;
}

struct ParameterCase
{
    char const* what;
    Properties properties;
    char const* error;    // empty: accepted
    bool flag;
};

TEST(DataReaderFrameworkTest, ParametersFollowTheReadingRules)
{
    // Built by hand because record() sets no attributes. The "required" attribute in the record
    // overrides the `true` given in ProbeReader, so an empty path is accepted.
    Properties optionalPath = record({{"flag", "1"}});
    optionalPath.setParam("path", std::string());
    optionalPath.setParamAttribute("path", "required", "false");
    std::vector<ParameterCase> const cases = {
        {"all present", record({{"path", "/p"}, {"flag", "true"}}), "", true},
        {"optional absent keeps the default", record({{"path", "/p"}}), "", false},
        {"required absent", record({{"flag", "true"}}), "Missing required configure parameter 'path'", false},
        {"unreadable bool", record({{"path", "/p"}, {"flag", "yes"}}), "Parameter 'flag' could not be parsed, please check the syntax", false},
        {"deprecated name", record({{"path", "/p"}, {"old_flag", "1"}}), "", true},
        {"required switched off", optionalPath, "", true},
    };
    for (ParameterCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh reader, since a value set by an earlier configure() would stay
        // and hide a missing one.
        ProbeReader reader;
        // Both outcomes are checked against the same field: returning normally fails if an error
        // was expected, and throwing fails if the expected text is empty. The flag is compared
        // only for accepted records.
        try
        {
            reader.configure(&c.properties);
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(reader.flag.value(), c.flag);
        }
        catch (ParamException const& e)
        {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(DataReaderFrameworkTest, ChangeSignalFiresOnlyForANewValueAndAnEarlierValueStays)
{
    ProbeReader reader;
    int changes = 0;
    // Connected before the first configure(), so the step from the default false to true is the
    // one change counted. The second call brings the same value, and the third has no flag:
    // neither fires, and flag stays true instead of falling back to its default.
    reader.flag.valueChanged.connect([&](bool const&) { ++changes; });
    Properties const on = record({{"path", "/p"}, {"flag", "true"}});
    reader.configure(&on);
    reader.configure(&on);
    Properties const pathOnly = record({{"path", "/q"}});
    reader.configure(&pathOnly);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(reader.flag.value());
    EXPECT_EQ(reader.path.value(), "/q");
}

TEST(DataReaderFrameworkTest, SeededDrawsFollowNumpysPcg64)
{
    ProbeReader reader;
    reader.setRandomSeed(42);
    // numpy.random.PCG64(42).random_raw(2)
    EXPECT_EQ(reader.draw(), 14276969152011380360ull);
    // The second draw shows that the state advances as numpy's does, not just that the seeding
    // agrees. The suffix ull is needed above, as the first number is larger than a signed 64-bit
    // integer can hold.
    EXPECT_EQ(reader.draw(), 8095878257575067585ull);
}

TEST(DataReaderFrameworkTest, ItemKeepsSettingOrderAndASecondSetReplaces)
{
    DataItem item;
    // Makes an image of a single voxel, whose value tells the first "labels" from the second.
    auto const image = [](std::uint8_t value) {
        auto frame = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(1, 1, 1)));
        (*frame)[0] = value;
        return std::make_shared<SharedImageSet>(std::move(frame));
    };
    item.set("labels", image(1));
    item.set("points", KeypointSet({{{Eigen::Vector3d(1, 2, 3)}}}));
    item.set("labels", image(2));
    // Setting labels, points, labels leaves two elements with points first: the second set moves
    // "labels" to the end instead of keeping its old place.
    ASSERT_EQ(item.elements().size(), 2u);
    EXPECT_EQ(item.elements()[0].first, "points");
    EXPECT_EQ(item.elements()[1].first, "labels");
    // get() gives the element under its base type, and the cast yields null if it is not an image.
    auto const labels = std::dynamic_pointer_cast<ImageElement>(item.get("labels"));
    ASSERT_TRUE(labels);
    EXPECT_EQ((*labels->sis()->mem(0)->typed<std::uint8_t>())[0], 2);
    EXPECT_EQ(item.get("missing"), nullptr);
}

TEST(DataReaderFrameworkTest, FactoryCreatesRegisteredTypesOnly)
{
    DataReaderFactory& factory = DataReaderFactory::instance();
    // The sink is added before the first registration and removed before the records are counted,
    // so exactly one record also shows that a successful registration logs nothing.
    auto const capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    ASSERT_TRUE(factory.registerType<ProbeReader>("probe"));
    // A second registration keeps the first creator and says so.
    EXPECT_FALSE(factory.registerCreator("probe", [](Properties const&) -> std::unique_ptr<DataLoader> { return nullptr; }));
    Log::removeSink(capture);
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].level, Log::Warning);
    EXPECT_EQ(capture->records()[0].category, "ML.Factory");
    EXPECT_EQ(capture->records()[0].message, "Skipping type registration: 'probe' is already registered");
    // The rejected creator returns null, so a reader here proves that the first creator is still
    // the one in use.
    auto const reader = factory.create("probe", record({{"path", "/p"}}));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->name(), "ProbeReader");
    // A known type with a bad record throws the reader's own exception through the factory; an
    // unknown type throws the factory's.
    EXPECT_THROW(factory.create("probe", record({})), ParamException);
    EXPECT_THROW(factory.create("unknown", record({})), DataLoaderException);
    // The factory is shared by the whole process, so the name is taken out again for tests that
    // run later.
    EXPECT_TRUE(factory.unregisterType("probe"));
}

}    // namespace

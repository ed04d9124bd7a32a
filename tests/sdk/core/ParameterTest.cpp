/*
 * Checks parameters that carry a name, a value and a default, and the Configurable that registers
 * them and moves their values to and from a Properties tree. ConsoleRecord is the sample owner,
 * with an enumerator, text, a vector, a number and a list. Its configuration() writes the
 * parameters into a tree and configure() reads them back; both address a parameter by name. Along
 * the way the tests watch the change signal and the links between an owner and its parameters.
 */
#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <memory>

using namespace Ombrelix;

namespace {

enum class ConsoleType : int
{
    None = 0,
    Standard = 1,
    IPython = 2
};

struct ConsoleRecord : Configurable
{
    Parameter<ConsoleType> consoleType{"consoleType", ConsoleType::None};
    Parameter<std::string> commands{"consoleStartupCommands", ""};
    Parameter<Eigen::Vector4d> background{"displayWidgetBackground", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0)};
    Parameter<unsigned> cacheSize{"thumbnailCacheSize", 100};
    Parameter<std::vector<std::string>> paths{"paths", {}};

    ConsoleRecord()
    {
        // The order of this list is the order in which configuration() writes the parameters, and
        // a test below compares it.
        for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&consoleType, &commands, &background, &cacheSize, &paths})
            registerParameter(parameter);
        consoleType.setType(PropertiesDetail::ChoiceParamType);
        consoleType.setLabel("Console");
        // The two attributes belong together by position: the name "IPython" stands third, as does
        // the key 2, which is the value of that enumerator.
        consoleType.setAttribute("values", "None, Standard, IPython");
        consoleType.setAttribute("keys", "0,1,2");
    }
};

}    // namespace

TEST(Parameter, ChangeSignalFiresOnlyWhenTheValueDiffers)
{
    ConsoleRecord record;
    std::vector<Eigen::Vector4d> seen;
    record.background.valueChanged.connect([&](Eigen::Vector4d const& value) { seen.push_back(value); });
    int pathChanges = 0;
    record.paths.valueChanged.connect([&](std::vector<std::string> const&) { ++pathChanges; });

    // This equals the default the parameter already holds, so no signal may fire.
    record.background = Eigen::Vector4d(0.15, 0.15, 0.15, 1.0);
    EXPECT_TRUE(seen.empty());
    record.background = Eigen::Vector4d(1, 0, 0, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Eigen::Vector4d(1, 0, 0, 1));
    EXPECT_EQ(record.background.value(), Eigen::Vector4d(1, 0, 0, 1));

    record.paths = {"/a", "/a"};
    // The first assignment changed the empty list; this one brings an equal list, so the count
    // stays at 1.
    record.paths.setValue({"/a", "/a"});
    EXPECT_EQ(pathChanges, 1);

    Properties stored;
    stored.setParam("displayWidgetBackground", Eigen::Vector4d(1, 0, 0, 1));
    // Text that cannot be read as a list leaves the parameter as it was, without a signal and
    // without falling back to the default.
    stored.setParam("paths", std::string("not a list"));
    record.configure(&stored);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(pathChanges, 1);
    EXPECT_EQ(record.paths.value(), (std::vector<std::string>{"/a", "/a"}));

    // Going back to the defaults is a change like others: the background differs from its default,
    // so its signal fires a second time.
    record.configureDefaults();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(record.background.value(), Eigen::Vector4d(0.15, 0.15, 0.15, 1.0));
    EXPECT_TRUE(record.paths.value().empty());
}

TEST(Configurable, ConfigurationWritesValuesDefaultsTypesAndAttributes)
{
    ConsoleRecord record;
    record.consoleType = ConsoleType::IPython;
    record.cacheSize = 7;
    record.paths = {"/usr/bin/python3", "/opt/my env/bin/python"};

    Properties written;
    record.configuration(&written);
    std::vector<std::string> names;
    for (auto const& param : written.params())
        names.push_back(param.name);
    EXPECT_EQ(names, (std::vector<std::string>{"consoleType", "consoleStartupCommands", "displayWidgetBackground", "thumbnailCacheSize", "paths"}));
    Properties::Param const* console = written.findParam("consoleType");
    // Enumerators are stored as their numbers, so IPython becomes "2" and the default None becomes
    // "0".
    EXPECT_EQ(console->value, "2");
    EXPECT_EQ(console->defaultValue, "0");
    EXPECT_EQ(console->type, 8);
    std::vector<std::string> attributeOrder;
    for (auto const& attribute : console->attributes)
        attributeOrder.push_back(attribute.first);
    // The attributes come out sorted by name, not in the order label, values, keys in which the
    // constructor set them.
    EXPECT_EQ(attributeOrder, (std::vector<std::string>{"keys", "label", "values"}));
    EXPECT_EQ(written.paramType("thumbnailCacheSize"), 0);
    EXPECT_EQ(written.findParam("displayWidgetBackground")->defaultValue, "0.15 0.15 0.15 1");

    ConsoleRecord fresh;
    fresh.configure(&written);
    EXPECT_EQ(fresh.consoleType.value(), ConsoleType::IPython);
    EXPECT_EQ(fresh.cacheSize.value(), 7u);
    EXPECT_EQ(fresh.paths.value(), record.paths.value());

    // A missing key keeps the value; an out-of-range enumerator is taken as stored.
    Properties partial;
    partial.setParam("consoleType", 5);
    fresh.configure(&partial);
    EXPECT_EQ(int(fresh.consoleType.value()), 5);
    EXPECT_EQ(fresh.cacheSize.value(), 7u);

    // Both directions accept a null tree and simply return.
    fresh.configure(nullptr);
    fresh.configuration(nullptr);
}

TEST(Configurable, ParametersLeaveTheirOwnerWhenDestroyed)
{
    Configurable owner;
    // Held by pointer so that it can be destroyed while its owner is still alive.
    auto temporary = std::make_unique<Parameter<int>>("temporary", 1);
    Parameter<int> kept("kept", 2);
    owner.registerParameter(temporary.get());
    owner.registerParameter(&kept);
    // Registering the same parameter again must not add a second entry.
    owner.registerParameter(&kept);
    EXPECT_EQ(owner.parameters().size(), 2u);
    // The owner holds plain pointers, so the parameter has to take itself off the list; otherwise
    // configuration() below would read a destroyed object.
    temporary.reset();
    Properties written;
    owner.configuration(&written);
    EXPECT_FALSE(written.hasParam("temporary"));
    EXPECT_TRUE(written.hasParam("kept"));

    Configurable other;
    // A parameter has one owner at a time: registering it here takes it away from the first. At
    // the end of the scope this second owner is destroyed before the parameter.
    other.registerParameter(&kept);
    EXPECT_TRUE(owner.parameters().empty());
    EXPECT_EQ(other.parameters().size(), 1u);
}

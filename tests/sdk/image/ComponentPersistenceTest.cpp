/*
 * Checks that data components survive being saved as XML, cloned and assigned, and that their
 * change signals and defaults hold. A parameterised test takes one prepared component per case and
 * sends it through throughXml(), which writes its configuration, parses the text and configures a
 * new component made by the factory. Components are found in the factory by their identifier, so
 * the types have to be registered before the cases run. The remaining tests cover behaviour of
 * single components, such as clearing lists, clamping, and a marker that is not copied.
 */
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/DatasetLicenseComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelBgDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/NiftiIODataComponent.h"

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix {
namespace {

/// Writes a component's configuration as XML text, reads it back into a component made by the factory under the
/// component's identifier, and returns that component.
std::unique_ptr<DataComponentBase> throughXml(DataComponentBase const& component)
{
    // The group is named after the component's identifier, the same key used for the factory
    // below.
    Properties properties(component.id());
    component.configuration(&properties);
    auto text = PropertiesIO::write(properties);
    EXPECT_TRUE(text.hasValue());
    auto tree = PropertiesIO::readXML(text.value());
    EXPECT_TRUE(tree.hasValue()) << (tree ? "" : tree.error());
    // Gives a component with default values, so whatever matches the original later must have come
    // through the XML. It is null if the identifier is not registered, which the calling test
    // asserts on.
    auto restored = DataComponentFactory::get().create(component.id());
    // Guards against a null component or a failed parse, so that a failure is reported by the
    // expectations and not by a crash.
    if (restored && tree)
        restored->configure(tree.value().get());
    return restored;
}

struct PersistenceCase
{
    char const* name;
    // A function and not a ready component: parameters have to be copyable, which a unique_ptr is
    // not, and a test gets a component that no other has touched.
    std::function<std::unique_ptr<DataComponentBase>()> make;
};

class ComponentPersistence : public ::testing::TestWithParam<PersistenceCase>
{
protected:
    // Runs once before the first case of the suite, early enough for the factory lookups in the
    // test bodies.
    static void SetUpTestSuite()
    {
        registerNiftiIODataComponent();
        DataComponentFactory::get().registerComponent("FrameInfoDataComponent", [] { return std::make_unique<FrameInfoDataComponent>(); });
    }
};

TEST_P(ComponentPersistence, RoundTripsThroughXmlAndClones)
{
    std::unique_ptr<DataComponentBase> original = GetParam().make();
    auto restored = throughXml(*original);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->equals(*original));
    // Equality with a default component would make the round trip meaningless, as it would pass
    // even if nothing was written or read.
    EXPECT_FALSE(DataComponentFactory::get().create(original->id())->equals(*original)) << "the case must differ from a default component";

    auto copy = original->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->equals(*original));
    auto fresh = DataComponentFactory::get().create(original->id());
    // Assigning is tested on a default component, apart from cloning, since the two can go wrong
    // independently.
    EXPECT_TRUE(fresh->assign(*original));
    EXPECT_TRUE(fresh->equals(*original));
    // Self-assignment has to succeed and leave the content alone, which the untouched clone
    // confirms on the next line.
    EXPECT_TRUE(original->assign(*original));
    EXPECT_TRUE(copy->equals(*original));
}

// The names double as test names, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Components, ComponentPersistence,
    ::testing::Values(
        PersistenceCase{"DisplayOptions2d",
                        [] {
                            auto options = std::make_unique<DisplayOptions2d>();
                            options->setWindow(400);
                            options->setLevel(-40.5);
                            options->setAlpha(0.25);
                            options->addWindowLevelPreset({"Lung", 1500, -600});
                            // A preset without a name must be kept and not dropped as empty.
                            options->addWindowLevelPreset({"", 80, 40});
                            return options;
                        }},
        PersistenceCase{"DisplayOptions3d",
                        [] {
                            auto options = std::make_unique<DisplayOptions3d>();
                            // A small fraction shows whether the number keeps its value when
                            // written as text.
                            options->setWindow(1e-3);
                            return options;
                        }},
        PersistenceCase{"LabelDataComponent",
                        [] {
                            auto labels = std::make_unique<LabelDataComponent>();
                            labels->setLabelConfig(0, {"Background", {0, 0, 0, 0}, false, false});
                            // The name holds characters that XML must escape, as well as quotes
                            // and a letter outside ASCII.
                            labels->setLabelConfig(7, {"Liver <&> \"é\"", {0.1, 0.2, 0.3, 1.0}, true, false});
                            // Combines an empty name, partial opacity and the opposite flags, with
                            // a gap in the label numbers before it.
                            labels->setLabelConfig(255, {"", {1, 1, 1, 0.5}, false, true});
                            return labels;
                        }},
        PersistenceCase{"DataSourceComponent",
                        [] {
                            auto component = std::make_unique<DataSourceComponent>();
                            DataSourceComponent::DataSourceInfo info;
                            info.filename = "/data/a b.nii.gz";
                            info.ioAlgorithm = "IO.NiftiIo";
                            info.ioAlgorithmConfig.setParam("recursive", true);
                            // The nested group does not exist yet; passing true has it created, so
                            // that the saved tree has more than one level.
                            info.ioAlgorithmConfig.subProperties("nested", true)->setParam("x", 3);
                            info.indexInFile = 2;
                            component->sources().push_back(info);
                            info.filename = "second";
                            // The first source was already copied into the list. Clearing the
                            // configuration makes the second one differ, with an empty group to
                            // save, while it keeps the algorithm name and index.
                            info.ioAlgorithmConfig.clear();
                            component->sources().push_back(info);
                            return component;
                        }},
        PersistenceCase{"ImageInfoDataComponent",
                        [] {
                            // Sets only some of the fields, so those left alone must also compare
                            // equal after reading.
                            auto info = std::make_unique<ImageInfoDataComponent>();
                            info->patientName = std::string("Doe^Jane");
                            info->patientSex = ImageInfoDataComponent::Sex::Female;
                            info->patientBirthDate = std::string("19700101");
                            info->seriesInstanceUid = std::string("1.2.3.4");
                            return info;
                        }},
        PersistenceCase{"DatasetLicenseComponent",
                        [] {
                            DatasetLicenseComponent::DatasetInfo info;
                            info.name = std::string("CC BY 4.0");
                            info.commercialUseAllowed = true;
                            // Changes nothing but one flag away from its default, so a false value
                            // must be written out and read back.
                            DatasetLicenseComponent::DatasetInfo other;
                            other.attributionRequired = false;
                            // The first entry appears twice, which checks that duplicates and
                            // their order are kept.
                            return std::make_unique<DatasetLicenseComponent>(std::vector{info, other, info});
                        }},
        PersistenceCase{"NiftiIODataComponent", [] { return std::make_unique<NiftiIODataComponent>(true, PixelType::Short); }},
        PersistenceCase{"FrameInfoDataComponent",
                        [] {
                            // Frames 0 and 41 leave a gap and have different types, so both number
                            // and type need saving.
                            auto frames = std::make_unique<FrameInfoDataComponent>();
                            frames->addFrame(0, FrameInfoDataComponent::Type::Manual);
                            frames->addFrame(41, FrameInfoDataComponent::Type::Propagated);
                            return frames;
                        }}),
    [](auto const& info) { return std::string(info.param.name); });

// Assigning or configuring replaces the lists and does not merge into them; otherwise old presets
// or labels would linger after loading data that has none.
TEST(ComponentPersistence, ReadingAGroupWithoutPresetsOrLabelsClearsThem)
{
    DisplayOptions2d options;
    options.addWindowLevelPreset({"a", 1, 2});
    DisplayOptions2d plain;
    EXPECT_TRUE(options.assign(plain));
    EXPECT_TRUE(options.windowLevelPresets().empty());

    LabelDataComponent labels;
    labels.setLabelConfig(3, {});
    // Holds no entry for labels at all, which is to be read as an empty list.
    Properties empty;
    labels.configure(&empty);
    EXPECT_TRUE(labels.labelConfigs().empty());
}

TEST(DisplayOptions2d, PresetsApplyAndEveryChangeSignals)
{
    DisplayOptions2d options;
    int changes = 0;
    options.changed.connect([&] { ++changes; });
    options.addWindowLevelPreset({"Bone", 2000, 500});
    // The only preset has index 0, so 1 and -1 are out of range. They are refused without a
    // signal, and the count stays at the one from adding the preset.
    EXPECT_FALSE(options.applyWindowLevelPreset(1));
    EXPECT_FALSE(options.applyWindowLevelPreset(-1));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(options.applyWindowLevelPreset(0));
    EXPECT_EQ(options.window(), 2000);
    EXPECT_EQ(options.level(), 500);
    // Applying the preset changes window and level, and each signals for itself: 1 + 2 = 3.
    EXPECT_EQ(changes, 3);
    // Setting the value it already has is no change and sends no signal.
    options.setWindow(2000);
    EXPECT_EQ(changes, 3);
    // Values above 1 are cut to 1. Together with removing the presets below this adds a single
    // signal, giving 4.
    options.setAlpha(3);
    EXPECT_EQ(options.alpha(), 1.0);
    options.removeAllWindowLevelPresets();
    EXPECT_EQ(changes, 4);
}

TEST(NiftiIODataComponent, EqualityNeedsBothValuesAndAssignAnnounces)
{
    NiftiIODataComponent a(false, PixelType::UByte);
    NiftiIODataComponent b(false, PixelType::Float);
    // Only the data type differs, which must be enough to make the two unequal.
    EXPECT_FALSE(a.equals(b));
    bool announced = false;
    // Connected before the assignment, so that assign() must go through the property's own
    // notification.
    a.originalDataType.valueChanged.connect([&](PixelType) { announced = true; });
    EXPECT_TRUE(a.assign(b));
    EXPECT_TRUE(announced);
    EXPECT_TRUE(a.equals(b));
    // The value given to the constructor also becomes the property's default.
    EXPECT_EQ(NiftiIODataComponent(true, PixelType::Int).originalDataType.defaultValue(), PixelType::Int);

    // Registered here as well, so that this test works when run alone; registering twice in one
    // process has to be harmless.
    registerNiftiIODataComponent();
    auto created = DataComponentFactory::get().create("NiftiIODataComponent");
    auto& nifti = static_cast<NiftiIODataComponent&>(*created);
    EXPECT_FALSE(nifti.loadedLeftHanded.value());
    EXPECT_EQ(nifti.originalDataType.value(), PixelType::UByte);
}

// The component is only a marker without content: cloning gives null, assigning is refused, and
// nothing is written to its configuration. Comparing equal to a component of another type follows
// from its having no values to differ in.
TEST(LabelBgDataComponent, IsTemporaryAndNeverCopied)
{
    LabelBgDataComponent marker;
    EXPECT_TRUE(marker.isTemporary());
    EXPECT_EQ(marker.clone(), nullptr);
    EXPECT_FALSE(marker.assign(LabelBgDataComponent()));
    EXPECT_TRUE(marker.equals(DisplayOptions3d()));
    Properties properties;
    marker.configuration(&properties);
    EXPECT_TRUE(properties.empty());
}

TEST(DatasetLicenseComponent, TermsCopyByValueWithDefaultsOfANewLicence)
{
    DatasetLicenseComponent::DatasetInfo terms;
    EXPECT_TRUE(terms.attributionRequired.value());
    EXPECT_FALSE(terms.commercialUseAllowed.value());
    terms.name = std::string("A");
    // The copy must have its own values: renaming it may not reach the original.
    DatasetLicenseComponent::DatasetInfo copy = terms;
    copy.name = std::string("B");
    EXPECT_EQ(terms.name.value(), "A");
    EXPECT_NE(copy, terms);
    // Swapping has to carry the values across, so afterwards the original holds B and the copy A.
    std::swap(copy, terms);
    EXPECT_EQ(terms.name.value(), "B");

    Properties properties;
    copy.configuration(&properties);
    // Every term is written, including those that were never set, so the saved group has the full
    // set of keys.
    for (char const* key : {"name", "authors", "website", "license", "attributionRequired", "commercialUseAllowed"})
        EXPECT_TRUE(properties.hasParam(key)) << key;
}

}    // namespace
}    // namespace Ombrelix

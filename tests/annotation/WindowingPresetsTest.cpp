/*
 * Checks how windowing presets, kept in order for each modality, travel between a store, the
 * project configuration and the server's metadata. The configuration tests write and read a
 * property tree, with malformed groups and values among the input. The metadata tests load the
 * server's JSON, append presets and merge the pending ones back into that JSON. The isNew flag
 * links these steps: it marks what a merge still has to send, survives loads and unloads, and is
 * cleared once a write is known to have stored the preset.
 */
#include "annotation/WindowingPresets.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

// Text that does not parse gives an empty object rather than an error, so a typo in a test's
// literal would act like "{}".
QJsonObject json(char const* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Keeps order and duplicates, so one comparison checks which presets are there, how many and in
// what sequence.
std::vector<std::string> names(WindowingPresetStore::Presets const& presets)
{
    std::vector<std::string> result;
    for (WindowingPreset const& preset : presets)
        result.push_back(preset.name);
    return result;
}

// The two presets called "Lung" and the one without a name show that names need not be unique or
// filled in: a preset is told apart by its place in the list.
TEST(WindowingPresetStore, ConfigurationRoundTripKeepsModalitiesOrderAndEmptyNames)
{
    WindowingPresetStore store;
    store.append(Data::Modality::CT, {true, "Lung", 1500, -600});
    store.append(Data::Modality::CT, {false, "", 400, 40});
    store.append(Data::Modality::CT, {false, "Lung", 350, 50});
    store.append(Data::Modality::MRI, {false, "T1", 800, 400});
    store.presets(Data::Modality::Video);    // an empty list is not written
    Properties written;
    store.configuration(written);
    EXPECT_EQ(written.subProperties("windowingPresets")->subProperties().size(), 2u);

    // Through the XML form, as the project file stores it.
    auto const xml = PropertiesIO::write(written);
    ASSERT_TRUE(xml) << xml.error();
    auto const read = PropertiesIO::readXML(*xml);
    ASSERT_TRUE(read) << read.error();
    WindowingPresetStore loaded;
    ASSERT_TRUE(loaded.configure(**read));
    WindowingPresetStore::Presets const& ct = loaded.presets(Data::Modality::CT);
    EXPECT_EQ(names(ct), (std::vector<std::string>{"Lung", "", "Lung"}));
    EXPECT_DOUBLE_EQ(ct[0].window, 1500);
    EXPECT_DOUBLE_EQ(ct[0].level, -600);
    // It was appended as new, but the flag does not come back from the configuration: a preset
    // read from there counts as stored.
    EXPECT_FALSE(ct[0].isNew);
    EXPECT_EQ(names(loaded.presets(Data::Modality::MRI)), std::vector<std::string>{"T1"});
}

// Leading blanks and a sign are accepted and text after the digits is ignored, so "+4abc" gives 4.
// A name without leading digits, or a number too large for int, gives no modality instead of an
// exception.
TEST(WindowingPresetStore, ModalityGroupNamesAreReadAsStoiDoes)
{
    struct Case
    {
        char const* name;
        std::optional<int> modality;
    };
    for (Case const& c : {Case{"3", 3}, Case{"  2", 2}, Case{"+4abc", 4}, Case{"7 presets", 7}, Case{"CT", std::nullopt}, Case{"", std::nullopt},
                          Case{"x3", std::nullopt}, Case{"99999999999999999999", std::nullopt}})
    {
        std::optional<Data::Modality> const parsed = modalityOfGroupName(c.name);
        EXPECT_EQ(parsed.has_value(), c.modality.has_value()) << c.name;
        // A mismatch in presence is already reported above; this only keeps an empty optional from
        // being dereferenced.
        if (parsed && c.modality)
        {
            EXPECT_EQ(int(*parsed), *c.modality) << c.name;
        }
    }
}

TEST(WindowingPresetStore, StoredConfigurationWithBadModalityNamesOrMissingValues)
{
    Properties stored;
    Properties* group = stored.addSubProperties("windowingPresets");
    // Groups are named by the modality's code, the one project files store: 2 is CT.
    Properties* ct = group->addSubProperties("2");
    // A missing value reads as 0, and so does one of the wrong type below; the preset itself is
    // kept along with its other value.
    ct->addSubProperties("NoLevel")->setParam("window", 100.0);
    Properties* text = ct->addSubProperties("TextWindow");
    text->setParam("window", std::string("wide"));
    text->setParam("level", 5.0);
    // Configuration groups are named by number, so "CT" is not a modality here, although the
    // server's metadata uses that very name.
    group->addSubProperties("CT")->addSubProperties("Skipped")->setParam("window", 1.0);

    WindowingPresetStore store;
    store.append(Data::Modality::MRI, {false, "old", 1, 1});
    ASSERT_TRUE(store.configure(stored));
    EXPECT_TRUE(store.presets(Data::Modality::MRI).empty()) << "configure replaces the store";
    WindowingPresetStore::Presets const& presets = store.presets(Data::Modality::CT);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_DOUBLE_EQ(presets[0].window, 100);
    EXPECT_DOUBLE_EQ(presets[0].level, 0);
    EXPECT_DOUBLE_EQ(presets[1].window, 0);
    EXPECT_DOUBLE_EQ(presets[1].level, 5);
    EXPECT_EQ(store.all().size(), 2u) << "the group named CT is skipped";

    // The false result does not mean the store was left alone: the presets read just before are
    // gone.
    EXPECT_FALSE(store.configure(Properties())) << "no group: nothing read";
    EXPECT_TRUE(store.all().empty());
}

TEST(WindowingPresetStore, ServerMetadataOfAnyShape)
{
    WindowingPresetStore store;
    // The shape breaks one level deeper each time: no settings, settings that are a number, a list
    // in place of the modalities, and an object in place of a modality's list.
    for (char const* text : {"{}", R"({"ui_settings": 5})", R"({"ui_settings": {"windowing_presets": []}})",
                             R"({"ui_settings": {"windowing_presets": {"CT": {"name": "x"}}}})"})
    {
        store.loadFromMetaData(json(text));
        EXPECT_TRUE(store.all().empty()) << text;
    }
    // Each entry of the list yields a preset, even the bare 7, so later entries keep their
    // positions: the level 40 of the fourth entry is found at ct[3].
    store.loadFromMetaData(json(R"({"ui_settings": {"windowing_presets": {
        "CT": [{"name": "Bone", "window": 2000, "level": 500}, {"window": "wide"}, 7, {"name": 3, "level": 40}],
        "nonsense": [{"name": "Any", "window": 1, "level": 2}]}}})"));
    WindowingPresetStore::Presets const& ct = store.presets(Data::Modality::CT);
    ASSERT_EQ(ct.size(), 4u);
    EXPECT_EQ(ct[0].name, "Bone");
    EXPECT_DOUBLE_EQ(ct[0].window, 2000);
    EXPECT_EQ(ct[1].name, "");
    EXPECT_DOUBLE_EQ(ct[1].window, 0);
    EXPECT_DOUBLE_EQ(ct[3].level, 40);
    for (WindowingPreset const& preset : ct)
        EXPECT_FALSE(preset.isNew);
    EXPECT_EQ(names(store.presets(Data::Modality::NA)), std::vector<std::string>{"Any"}) << "unknown names read as NA";
}

TEST(WindowingPresetStore, MergeAppendsOnlyNewPresetsAndKeepsOtherMembers)
{
    QJsonObject const server = json(R"({"description": "lungs", "ui_settings": {"theme": "dark",
        "windowing_presets": {"CT": [{"name": "Bone", "window": 2000, "level": 500}], "MRI": [{"name": "T2", "window": 9, "level": 3}]}}})");
    WindowingPresetStore store;
    store.loadFromMetaData(server);
    EXPECT_FALSE(store.mergedMetaData(server)) << "nothing new: no write";

    store.append(Data::Modality::CT, {true, "Lung", 1500, -600});
    // The merge starts from the server's object, so the description, the theme and the MRI list,
    // which has nothing new, must all come through.
    std::optional<QJsonObject> const merged = store.mergedMetaData(server);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->value("description").toString(), "lungs");
    QJsonObject const ui = merged->value("ui_settings").toObject();
    EXPECT_EQ(ui.value("theme").toString(), "dark");
    QJsonArray const ct = ui.value("windowing_presets").toObject().value("CT").toArray();
    ASSERT_EQ(ct.size(), 2);
    EXPECT_EQ(ct[0].toObject().value("name").toString(), "Bone");
    // Compares the whole object, so an extra key such as the isNew flag would fail here.
    EXPECT_EQ(ct[1].toObject(), (QJsonObject{{"name", "Lung"}, {"window", 1500.0}, {"level", -600.0}}));
    EXPECT_EQ(ui.value("windowing_presets").toObject().value("MRI").toArray().size(), 1);

    // Once written, the next load reads the preset back as not new: it is not sent again.
    store.markStored();
    // Loading keeps pending presets behind the server's. Had markStored not cleared the flag
    // first, the list would read Bone, Lung, Lung.
    store.loadFromMetaData(*merged);
    EXPECT_EQ(names(store.presets(Data::Modality::CT)), (std::vector<std::string>{"Bone", "Lung"}));
    EXPECT_FALSE(store.mergedMetaData(*merged));
}

// Listed in the same order as names(), so the two results can be read side by side.
std::vector<bool> newFlags(WindowingPresetStore::Presets const& presets)
{
    std::vector<bool> result;
    for (WindowingPreset const& preset : presets)
        result.push_back(preset.isNew);
    return result;
}

// A preset the server did not store stays pending through unloads and loads, after the server's presets, until a
// write stores it. After a write whose outcome is unknown, one the server turns out to hold is not appended again;
// otherwise presets alike are all sent, as the user added them.
TEST(WindowingPresetStore, APresetTheServerDidNotStoreStaysPendingAndOneItMayHoldIsSentOnce)
{
    WindowingPresetStore store;
    store.loadFromMetaData(json(R"({"ui_settings": {"windowing_presets": {"CT": [{"name": "Bone", "window": 2000, "level": 500}]}}})"));
    store.append(Data::Modality::CT, {true, "Lung", 1500, -600});
    store.append(Data::Modality::MRI, {true, "T1", 800, 400});
    EXPECT_TRUE(store.hasPending());

    // Bone came from the server and goes; Lung and T1 were never written and stay.
    store.dropStored();
    EXPECT_EQ(names(store.presets(Data::Modality::CT)), std::vector<std::string>{"Lung"}) << "the unload keeps only what is pending";
    QJsonObject const meanwhile = json(R"({"ui_settings": {"windowing_presets": {"CT": [{"name": "Bone", "window": 2000, "level": 500},
        {"name": "Skull", "window": 80, "level": 40}]}}})");
    // The server gained Skull in the meantime. Its list replaces what was loaded before, and the
    // pending Lung moves behind it.
    store.loadFromMetaData(meanwhile);
    EXPECT_EQ(names(store.presets(Data::Modality::CT)), (std::vector<std::string>{"Bone", "Skull", "Lung"}));
    EXPECT_EQ(newFlags(store.presets(Data::Modality::CT)), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(names(store.presets(Data::Modality::MRI)), std::vector<std::string>{"T1"});

    // Alike on the server, yet no write was in doubt: both are sent.
    QJsonObject const holdingLung = json(R"({"ui_settings": {"windowing_presets": {"CT": [{"name": "Bone", "window": 2000, "level": 500},
        {"name": "Skull", "window": 80, "level": 40}, {"name": "Lung", "window": 1500, "level": -600}]}}})");
    // Without a preceding markMaybeStored this must change nothing: the server's three CT presets
    // and the pending Lung make four.
    store.takeHeldAsStored(holdingLung);
    EXPECT_EQ(store.mergedMetaData(holdingLung)->value("ui_settings").toObject().value("windowing_presets").toObject().value("CT").toArray().size(), 4);

    // A write in doubt: the Lung the server holds stands for the pending one, a second pending Lung is still sent.
    store.append(Data::Modality::CT, {true, "Lung", 1500, -600});
    // Puts all pending presets in doubt: both Lungs and T1.
    store.markMaybeStored();
    store.takeHeldAsStored(holdingLung);
    // The server's single Lung settles only one of the two pending ones, so the last flag stays
    // set.
    EXPECT_EQ(newFlags(store.presets(Data::Modality::CT)), (std::vector<bool>{false, false, false, true}));
    QJsonObject const merged = *store.mergedMetaData(holdingLung);
    QJsonObject const byModality = merged.value("ui_settings").toObject().value("windowing_presets").toObject();
    // Three from the server plus the one Lung still pending.
    EXPECT_EQ(byModality.value("CT").toArray().size(), 4);
    // T1 was in doubt as well, but the server holds none, so it is still sent.
    EXPECT_EQ(byModality.value("MRI").toArray().size(), 1);

    store.markStored();
    EXPECT_FALSE(store.hasPending());
    // With nothing pending any more, the unload that earlier spared Lung and T1 now empties the
    // store.
    store.dropStored();
    EXPECT_TRUE(store.all().empty());
}

}    // namespace
}    // namespace Ombrelix

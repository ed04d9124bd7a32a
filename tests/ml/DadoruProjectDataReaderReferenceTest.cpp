// The items of the project reader against a Python reference that rebuilds them from the project folder.
#include "tests/ml/ItemDump.h"
#include "tests/ml/ReaderFixtures.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

struct ReferenceCase
{
    char const* name;
    /// The configuration, in the JSON form that the reference script reads.
    char const* json;
};

void PrintTo(ReferenceCase const& c, std::ostream* out)
{
    *out << c.name;
}

class DadoruProjectDataReaderReferenceTest : public DemoProjectTest, public ::testing::WithParamInterface<ReferenceCase>
{
};

/// The reader's record for a JSON configuration of the reference script.
ReaderConfig readerConfig(std::string const& path, QJsonObject const& json)
{
    ReaderConfig config(path);
    for (char const* key : {"crop_to_roi", "data_name"})
        if (json.contains(key))
            config.param(key, json.value(key).isBool() ? (json.value(key).toBool() ? "true" : "false") : json.value(key).toString().toStdString());
    for (char const* section : {"layers", "tags"})
    {
        QJsonObject const entries = json.value(section).toObject();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            ReaderConfig::Values values;
            QJsonObject const group = entry.value().toObject();
            for (auto value = group.begin(); value != group.end(); ++value)
                values.emplace_back(value.key().toStdString(),
                                    value.value().isString() ? value.value().toString().toStdString() : std::to_string(value.value().toInt()));
            config.entry(entry.key().toStdString(), values, section);
        }
    }
    return config;
}

TEST_P(DadoruProjectDataReaderReferenceTest, ItemsEqualThePythonReference)
{
    setRegionsOfInterest();
    QJsonObject const json = QJsonDocument::fromJson(GetParam().json).object();
    ASSERT_FALSE(json.isEmpty());
    ML::DadoruProjectDataReader reader(readerConfig(path(), json));
    std::vector<ML::DataItem> items;
    while (std::optional<ML::DataItem> item = reader.next())
        items.push_back(std::move(*item));
    ASSERT_FALSE(items.empty());

    QString const dump = m_folder.path() + "/dump";
    ASSERT_TRUE(dumpItems(items, dump));
    QFile configFile(m_folder.path() + "/config.json");
    ASSERT_TRUE(configFile.open(QIODevice::WriteOnly));
    configFile.write(GetParam().json);
    configFile.close();

    TestSupport::ProcessResult const run = TestSupport::runProcess(
        "/usr/bin/python3", {TestSupport::sourceDir() + "/tests/ml/reader_reference.py", m_path, configFile.fileName(), dump});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::to_string(items.size()) + " items equal"), std::string::npos) << run.output;
}

// Organs are remapped (once as a swap, which one look-up table keeps apart), once left as stored; "Findings" gives
// landmarks or boxes; the tags come as configured or by their default mapping; the regions of interest crop.
INSTANTIATE_TEST_SUITE_P(
    DemoProject, DadoruProjectDataReaderReferenceTest,
    ::testing::Values(
        ReferenceCase{"landmarks", R"({"layers": {"Organs": {"Liver": 1, "Kidney": 2}, "Findings": {"Lesion centre": 1}},
                                      "tags": {"Reviewed": {}, "Quality": {"Good": 3, "Poor": 1}, "Score": {"field_name": "score"}}})"},
        ReferenceCase{"swapped_boxes_cropped", R"({"layers": {"Organs": {"Liver": 2, "Kidney": 1}, "Findings": {"Lesion box": 2}},
                                                  "tags": {"Quality": {}}, "crop_to_roi": true})"},
        ReferenceCase{"stored_values_cropped", R"({"layers": {"Organs": {"field_name": "organs"}, "Lesions": {"Tumour": 5}},
                                                  "tags": {"Reviewed": {}}, "crop_to_roi": true, "data_name": "ct"})"},
        ReferenceCase{"all_datasets_cropped", R"({"layers": {"Organs": {}}, "tags": {"Score": {}, "Quality": {"Fair": 9}}, "crop_to_roi": true})"}),
    [](::testing::TestParamInfo<ReferenceCase> const& info) { return std::string(info.param.name); });

}    // namespace

/*
 * Checks the record of where a dataset's image comes from: how it is stored, how it is read from a
 * server's JSON or from an image in memory, and when a project counts as its owner. A filled
 * sample travels through configuration, PropertiesIO and configure, so a value lost on either side
 * shows up as an inequality. The JSON tests feed fromJson with complete, partial and malformed
 * objects and expect defaults in place of bad fields. The last tests read the source out of an
 * image component and ask isOwnedByProject for different project kinds.
 */
#include "model/DataSource.h"
#include "model/Project.h"

#include "CapturedLog.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Ombrelix;

namespace {

// The values are picked to strain a round trip: a path with a space, a nested option group, a
// vector parameter and a non-zero index. The tests also use it as a filled starting state, so that
// a reset by configure can be told from a field that was never set.
DataSource sampleSource()
{
    DataSource source;
    source.externalId = 3;
    source.path = "studies/ct 1/image.nii.gz";
    source.loader = "IO.NiftiIo";
    source.loaderOptions.setParam("channel", 2);
    source.loaderOptions.addSubProperties("crop")->setParam("size", Eigen::Vector3d(1, 2, 3));
    source.imageIndex = 4;
    // This is 2^64 - 1, the largest value 64 bits can hold, so passing it through a signed integer
    // or a double would change it.
    source.hash = 18446744073709551615ull;
    return source;
}

/// Writes the record into project-file XML and reads it back into a fresh source.
DataSource throughXml(DataSource const& source)
{
    Properties root;
    // The child group's name has to match the one looked up after reading.
    source.configuration(*root.addSubProperties("dataSource"));
    auto text = PropertiesIO::write(root);
    EXPECT_TRUE(text.hasValue());
    auto reread = PropertiesIO::readXML(*text);
    EXPECT_TRUE(reread.hasValue());
    DataSource result;
    result.configure(*(*reread)->subProperties("dataSource"));
    return result;
}

// Turns a thrown std::runtime_error into its message, so that a test can compare texts. If nothing
// is thrown, the fixed text makes the comparison fail with a readable value. Other exception types
// are not caught here and reach the test framework.
std::string errorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "(no error)";
}

TEST(DataSource, TheProjectFileRecordRoundTrips)
{
    DataSource const source = sampleSource();
    DataSource const reread = throughXml(source);
    EXPECT_EQ(reread, source);
    EXPECT_EQ(reread.loaderOptions.subProperties("crop")->findParam("size")->value, "1 2 3");

    // The project's own copy has neither hash nor external id. Both keys are left out of the
    // record instead of being written as placeholders, and their absence reads back as nullopt.
    DataSource const own = DataSource::ownCopy();
    EXPECT_EQ(throughXml(own), own);
    Properties record;
    own.configuration(record);
    EXPECT_FALSE(record.hasParam("hash"));
    EXPECT_FALSE(record.hasParam("externalId"));
}

TEST(DataSource, OptionalKeysOfTheRecordFallBackAndRequiredOnesThrow)
{
    Properties record;
    sampleSource().configuration(record);
    record.removeParam("imageIndex");
    record.removeParam("hash");
    record.removeParam("externalId");
    // Starts from the filled sample, so the 0 and the nullopts below must have been set by
    // configure and are not left over from construction.
    DataSource source = sampleSource();
    source.configure(record);
    EXPECT_EQ(source.imageIndex, 0u);
    EXPECT_EQ(source.hash, std::nullopt);
    EXPECT_EQ(source.externalId, std::nullopt);

    Properties withoutOptions;
    // An empty path is accepted; it is a missing key that throws, as the cases at the end show.
    withoutOptions.setParam("path", "");
    withoutOptions.setParam("loader", "IO.OmbrelixFileIo");
    source.configure(withoutOptions);
    // A missing option group behaves differently from the missing scalar keys above: those reset
    // their fields, while the options keep their earlier value.
    EXPECT_EQ(source.loaderOptions, sampleSource().loaderOptions);    // left as it was

    // Options stored under the older group name are read and written back under "loaderOptions".
    Properties olderName;
    sampleSource().configuration(olderName);
    // Renaming the group in place gives a record in the older layout with the same contents.
    olderName.subProperties("loaderOptions")->setName("dataSourceLoaderOptions");
    DataSource fromOlder;
    fromOlder.configure(olderName);
    EXPECT_EQ(fromOlder.loaderOptions, sampleSource().loaderOptions);
    EXPECT_EQ(throughXml(fromOlder), sampleSource());

    Properties noPath = withoutOptions;
    noPath.removeParam("path");
    // The preceding configure had no external id and so cleared the field. A 5 found afterwards
    // can therefore only come from this failing call, which shows that a throwing configure may
    // leave the source partly updated.
    noPath.setParam("externalId", 5);
    EXPECT_EQ(errorOf([&] { source.configure(noPath); }), "Missing data source path");
    EXPECT_EQ(source.externalId, 5);    // read before the fault
    Properties noLoader = withoutOptions;
    noLoader.removeParam("loader");
    EXPECT_EQ(errorOf([&] { source.configure(noLoader); }), "Missing data source loader");
}

TEST(DataSource, ServerObjectsFallBackToDefaults)
{
    // One JSON object with the fields expected from fromJson; `what` names the case in failure
    // output.
    struct Case
    {
        char const* what;
        QJsonObject object;
        std::optional<int> externalId;
        std::string path;
        std::optional<unsigned long long> hash;
        std::uint64_t imageIndex;
    };
    // The path is kept only along with a numeric, non-negative storage id: "a/b.dcm" survives with
    // id 3 but becomes empty with -1, with text or without an id. A hash must be text that begins
    // with a digit. Parsing stops at the first other character, so "42abc" gives 42, while a
    // number too large for 64 bits gives nullopt. The decimal example lies above the signed 64-bit
    // maximum of 9223372036854775807, so it also needs unsigned parsing.
    std::vector<Case> const cases = {
        {"no storage: the server's own copy", {{"external_storage_id", -1}, {"path", "a/b.dcm"}}, std::nullopt, "", std::nullopt, 0},
        {"missing storage", {{"path", "a/b.dcm"}, {"image_index", 2}}, std::nullopt, "", std::nullopt, 2},
        {"external storage", {{"external_storage_id", 3}, {"path", "a/b.dcm"}}, 3, "a/b.dcm", std::nullopt, 0},
        {"storage as text", {{"external_storage_id", "3"}, {"path", "a"}}, std::nullopt, "", std::nullopt, 0},
        {"decimal hash", {{"hash", "12345678901234567890"}}, std::nullopt, "", 12345678901234567890ull, 0},
        {"hash with a tail", {{"hash", "42abc"}}, std::nullopt, "", 42, 0},
        {"empty hash", {{"hash", ""}}, std::nullopt, "", std::nullopt, 0},
        {"hash not starting with a digit", {{"hash", " 42"}}, std::nullopt, "", std::nullopt, 0},
        {"negative hash", {{"hash", "-42"}}, std::nullopt, "", std::nullopt, 0},
        {"hash beyond 64 bits", {{"hash", "99999999999999999999999"}}, std::nullopt, "", std::nullopt, 0},
        {"hash as number", {{"hash", 42}}, std::nullopt, "", std::nullopt, 0},
        {"negative index", {{"image_index", -1}}, std::nullopt, "", std::nullopt, 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::optional<DataSource> const source = DataSource::fromJson(c.object);
        // Bad fields do not make the whole conversion fail; a source is returned in these cases
        // too.
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(source->externalId, c.externalId);
        EXPECT_EQ(source->path, c.path);
        EXPECT_EQ(source->hash, c.hash);
        EXPECT_EQ(source->imageIndex, c.imageIndex);
    }
}

TEST(DataSource, ServerLoaderOptionsBecomeAPropertyTree)
{
    QJsonObject const object{{"loader", "IO.DicomLoader"},
                             {"loader_options", QJsonObject{{"series", "1.2.3"}, {"frames", QJsonArray{1, 2}}, {"crop", QJsonObject{{"x", 4}}}}}};
    DataSource const source = *DataSource::fromJson(object);
    EXPECT_EQ(source.loader, "IO.DicomLoader");
    std::string series;
    EXPECT_TRUE(source.loaderOptions.param("series", series));
    EXPECT_EQ(series, "1.2.3");
    std::vector<int> frames;
    // A JSON array of numbers becomes one parameter that can be read as a vector, whereas a nested
    // object becomes a child group.
    EXPECT_TRUE(source.loaderOptions.param("frames", frames));
    EXPECT_EQ(frames, (std::vector<int>{1, 2}));
    ASSERT_NE(source.loaderOptions.subProperties("crop"), nullptr);

    EXPECT_TRUE(DataSource::fromJson({{"loader_options", "not an object"}})->loaderOptions.empty());
    // Created ahead of the conversion whose error it has to catch. The array mixes a number with
    // text and cannot be converted; the source is still returned, with empty options, and the
    // failure is reported in the log alone.
    TestSupport::CapturedLog log;
    DataSource const mixed = *DataSource::fromJson({{"loader_options", QJsonObject{{"bad", QJsonArray{1, "two"}}}}});
    EXPECT_TRUE(mixed.loaderOptions.empty());
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not convert the data_source.loader_options to Properties"));
}

TEST(DataSource, ImagesTellTheirSingleSource)
{
    // The image has no source yet. The flag then decides between the project's own copy (true) and
    // no answer (false).
    SharedImageSet image;
    EXPECT_EQ(DataSource::fromImage(image, true), DataSource::ownCopy());
    EXPECT_EQ(DataSource::fromImage(image, false), std::nullopt);

    DataSourceComponent::DataSourceInfo info;
    info.filename = "/data/ct.nrrd";
    info.ioAlgorithm = "IO.NrrdIo";
    info.ioAlgorithmConfig.setParam("location", "/data/ct.nrrd");
    info.indexInFile = 1;
    // A reference into the image's component, so the later push_back changes the same image again.
    auto& sources = image.components().getOrCreate<DataSourceComponent>().sources();
    sources.push_back(info);

    std::optional<DataSource> const external = DataSource::fromImage(image, false);
    ASSERT_TRUE(external.has_value());
    EXPECT_EQ(external->path, "/data/ct.nrrd");
    EXPECT_EQ(external->loader, "IO.NrrdIo");
    EXPECT_EQ(external->loaderOptions, info.ioAlgorithmConfig);
    EXPECT_EQ(external->imageIndex, 1u);
    EXPECT_EQ(external->externalId, std::nullopt);
    EXPECT_EQ(external->hash, std::nullopt);
    // With the flag set the path stays empty even though the image has exactly one source.
    EXPECT_EQ(DataSource::fromImage(image, true)->path, "");

    // With two entries there is no single source to name, so the results are the same as for an
    // image without sources.
    sources.push_back(info);
    EXPECT_EQ(DataSource::fromImage(image, false), std::nullopt);
    EXPECT_EQ(DataSource::fromImage(image, true), DataSource::ownCopy());
}

TEST(DataSource, OwnershipDependsOnTheProjectKind)
{
    Project const local(false, Project::Local, nullptr);
    Project const inMemory(false, Project::InMemory, nullptr);
    Project const remote(false, Project::Remote, nullptr);
    // The own copy has an empty path and no external id. In the remote project the external id
    // takes ownership away, whatever the path is, while a path without an id leaves it in place.
    // In the local and in-memory projects a non-empty path is enough to end ownership.
    DataSource source = DataSource::ownCopy();
    EXPECT_TRUE(source.isOwnedByProject(local));
    EXPECT_TRUE(source.isOwnedByProject(remote));
    source.externalId = 2;
    EXPECT_FALSE(source.isOwnedByProject(remote));    // even with an empty path
    // Has to be cleared before the path is tried, or the remote project would still refuse
    // ownership because of the id.
    source.externalId.reset();
    source.path = "/images/ct.nii";
    EXPECT_FALSE(source.isOwnedByProject(local));
    EXPECT_FALSE(source.isOwnedByProject(inMemory));
    EXPECT_TRUE(source.isOwnedByProject(remote));
}

}    // namespace

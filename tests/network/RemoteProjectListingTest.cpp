// Opening a remote project whose dataset listing is long enough to be read in parts, from a loopback responder.
#include "model/DataDescriptor.h"
#include "model/Project.h"

#include "tests/model/ProjectFixtures.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

constexpr int listingLength = 1000;

std::string listedDataset(int id)
{
    return "{\"id\": " + std::to_string(id) + ", \"name\": \"case " + std::to_string(id) + "\", \"comments\": \"\", \"annotated_layers\": [" +
           (id % 3 == 0 ? "21" : "") + "], \"tags\": [{\"id\": 31, \"value\": " + (id % 2 == 0 ? "true" : "false") + "}]}";
}

/// The listing of datasets 1 to `listingLength`, record i as `recordAt` gives it.
std::string longListing(std::function<std::string(int)> const& recordAt = listedDataset)
{
    std::string text = "[";
    for (int id = 1; id <= listingLength; ++id)
        text += (id > 1 ? ",\n" : "") + recordAt(id);
    return text + "]";
}

/// A project of one label-map layer (21) and one bool tag (31) whose dataset listing is `datasets`.
class ListingStandIn
{
public:
    explicit ListingStandIn(std::string datasets)
        : m_responder([datasets = std::move(datasets)](HttpExchange const& exchange) {
            std::string const path = exchange.target.substr(0, exchange.target.find('?'));
            if (path == "/api/v1/projects/1")
                return HttpReply::json(200, R"({"id": 1, "name": "Listing", "revision": 1, "meta_data": {},
                    "tags": [{"id": 31, "type_": 0, "name": "reviewed", "color": "#123456", "readonly": false, "values": []}],
                    "layers": [{"id": 21, "type": 0, "name": "Organs", "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1}]}]})");
            if (path == "/api/v1/projects/1/datasets")
                return HttpReply::json(200, datasets);
            if (path == "/api/v1/projects/1/latest_event_timestamp")
                return HttpReply::json(200, "0");
            if (path == "/api/v1/projects/1/locks")
                return HttpReply::json(200, "[]");
            return HttpReply::json(404, R"({"detail": "Not Found"})");
        })
    {
    }

    std::string projectUrl() const { return m_responder.url() + "/api/v1/projects/1"; }

private:
    LoopbackResponder m_responder;
};

}    // namespace

TEST(RemoteProjectListing, LongListingKeepsItsOrderAndEveryRecord)
{
    ThreadRequests requests;
    ListingStandIn server(longListing());
    std::unique_ptr<Project> const project = Project::loadRemoteProject(server.projectUrl(), nullptr, nullptr);
    ASSERT_EQ(project->descriptors.size(), std::size_t(listingLength));
    for (int id = 1; id <= listingLength; ++id)
    {
        DataDescriptor const& descriptor = *project->descriptors[std::size_t(id - 1)];
        ASSERT_EQ(descriptor.id, QString::number(id));
        ASSERT_EQ(descriptor.name, QString("case %1").arg(id));
        ASSERT_EQ(descriptor.pixelwiseRecords.at(0)->hasData(), id % 3 == 0) << id;
        ASSERT_EQ(descriptor.tagValues.getBool(0), id % 2 == 0) << id;
    }
}

TEST(RemoteProjectListing, FaultsAnywhereInALongListingGiveTheTextsOfTheFirst)
{
    auto const withoutId = [](int at) { return [at](int id) { return id == at ? std::string(R"({"name": "no id"})") : listedDataset(id); }; };
    auto const brokenNearTheEnd = [](std::string text) { return text.insert(text.rfind('}'), ", oops"); };
    // Records refused in two parts of the listing: the earlier one is reported.
    std::string const twoRefused = longListing([](int id) {
        return id == 300 ? std::string(R"({"id": 300, "name": "a", "tags": "none"})") : id == 900 ? std::string(R"({"name": "no id"})") : listedDataset(id);
    });
    struct Case
    {
        std::string listing;
        std::string expected;
    };
    Case const cases[] = {
        {longListing(withoutId(900)), "Invalid descriptor ID"},
        {twoRefused, "Invalid record of dataset 300: Unexpected descriptor fields"},
        {brokenNearTheEnd(longListing()), "Invalid server reply"},
        {brokenNearTheEnd(longListing(withoutId(2))), "Invalid server reply"},
        {"[" + listedDataset(1) + "," + longListing().substr(1), "Non-unique IDs in project"},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.expected);
        ListingStandIn server(c.listing);
        EXPECT_EQ(TestSupport::runtimeErrorOf([&] { Project::loadRemoteProject(server.projectUrl(), nullptr, nullptr); }), c.expected);
    }
}

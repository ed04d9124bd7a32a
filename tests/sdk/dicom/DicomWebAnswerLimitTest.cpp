#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/RemoteSources.h"
#include "sdk/image/ImageSizeLimit.h"
#include "tests/network/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ombrelix;
using Testing::HttpExchange;
using Testing::HttpReply;
using Testing::LoopbackResponder;

namespace {

/// A DICOMweb server that says more than the client keeps: a listing announcing a body beyond what listings may
/// take, and a series larger than one image may take (1 MiB here), announced or not. Each is refused as it
/// arrives, with what was refused and why.
TEST(DicomWebAnswerLimit, AnswersBeyondWhatTheirKindMayHoldAreRefusedWithTheReason)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "DicomWebAnswerLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1));

    struct Case
    {
        char const* name;
        /// What the series is answered with.
        HttpReply series;
        /// What the listing of the study's series is answered with.
        HttpReply listing;
        bool listingOnly;
        std::string refusal;
    };
    std::string const seriesJson = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}}])";
    HttpReply announcedListing = HttpReply::json(200, "[]");
    announcedListing.announceLength = false;
    announcedListing.headers.push_back({"Content-Length", "209715200"});
    HttpReply multipart = HttpReply::text(200, std::string(2 << 20, 'x'));
    multipart.headers = {{"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=b"}};
    HttpReply unannounced = multipart;
    unannounced.announceLength = false;
    unannounced.chunkSize = 64 << 10;
    for (Case const& c : {Case{"a listing announcing 200 MiB", {}, announcedListing, true,
                               "the server announced 200 MB, more than the 128 MB a listing may take"},
                          Case{"a series announcing 2 MiB", multipart, HttpReply::json(200, seriesJson), false,
                               "the server announced 2 MB, more than the 1 MB a download may take"},
                          Case{"a series of 2 MiB sent without a length", unannounced, HttpReply::json(200, seriesJson), false,
                               "it is larger than the 1 MB a download may take"}})
    {
        SCOPED_TRACE(c.name);
        LoopbackResponder server([&](HttpExchange const& exchange) {
            return exchange.target.find("/series/") != std::string::npos ? c.series : c.listing;
        });
        Utils::Expected<Dicom::Location> const location = Dicom::parseLocation(server.url() + "/dicom-web/studies/1.2");
        ASSERT_TRUE(location) << location.error();
        std::string const refused = "Refused the answer of the DICOMweb server to " + server.url();
        if (c.listingOnly)
        {
            auto const listed = Dicom::listDicomWebSeries(*location, nullptr, nullptr);
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error(), refused + "/dicom-web/studies?StudyInstanceUID=1.2: " + c.refusal);
            continue;
        }
        Dicom::RetrievalNotes notes;
        auto const retrieved = Dicom::retrieveFromDicomWeb(*location, nullptr, nullptr, notes);
        ASSERT_FALSE(retrieved);
        EXPECT_EQ(retrieved.error(), refused + "/dicom-web/studies/1.2/series/1.2.3: " + c.refusal);
    }
}

}    // namespace

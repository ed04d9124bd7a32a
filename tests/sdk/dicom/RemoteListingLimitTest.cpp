#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomJsonListing.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/ListingBudget.h"
#include "sdk/dicom/RemoteSources.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/sdk/dicom/CancellableProgress.h"
#include "tests/sdk/dicom/PacsPeer.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace Ombrelix;
using Testing::HttpExchange;
using Testing::HttpReply;
using Testing::LoopbackResponder;
using Testing::PacsPeer;

namespace {

using Clock = std::chrono::steady_clock;

/// The highest resident set since the last `TestSupport::resetResidentPeak`.
std::size_t residentPeakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:")
        {
            std::size_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes << 10;
        }
    return 0;
}

/// Sets how long a listing may take for the test's life.
class ListingTimeLimit
{
public:
    explicit ListingTimeLimit(std::chrono::milliseconds limit) : m_before(Dicom::ListingBudget::timeLimit()) { Dicom::ListingBudget::setTimeLimit(limit); }
    ~ListingTimeLimit() { Dicom::ListingBudget::setTimeLimit(m_before); }

private:
    std::chrono::milliseconds m_before;
};

std::string const timeUp = "The listing took longer than 2 s and was stopped";
std::string const tooManyEntries = "it holds more than the 100000 entries a listing may hold";

Utils::Expected<std::vector<Dicom::Series>> listAt(std::string const& address, Progress* progress = nullptr)
{
    Utils::Expected<Dicom::Location> const location = Dicom::parseLocation(address);
    if (!location)
        return Utils::makeUnexpected(location.error());
    return location->kind == Dicom::Location::Kind::Pacs ? Dicom::listPacsSeries(*location, progress)
                                                         : Dicom::listDicomWebSeries(*location, nullptr, progress);
}

/// Lists while the test cancels after a moment: the listing ends at once, whatever the server does.
void expectCancelEndsListing(std::string const& address)
{
    Testing::expectCancelEnds<Utils::Expected<std::vector<Dicom::Series>>>([&](Progress* progress) { return listAt(address, progress); });
}

/// Answers of a DICOMweb server that the listing refuses: nested past any listing, dripping for ever, and a listing
/// of more empty entries than any listing holds (126 MiB, which the client once turned into 9.9 GB).
TEST(DicomWebListingLimit, DeepDrippingAndHugeAnswersAreRefusedWithTheReason)
{
    HttpReply deep = HttpReply::json(200, "[{\"00081115\": " + std::string(100000, '[') + std::string(100000, ']') + "}]");
    HttpReply dripping = HttpReply::json(200, "[" + std::string(100000, ' ') + "]");
    dripping.chunkSize = 1;
    dripping.pause = std::chrono::milliseconds(300);
    dripping.announceLength = false;
    std::string empties = "[{}";
    empties.reserve(126u << 20);
    while (empties.size() < (126u << 20))
        empties += ",{}";
    HttpReply huge = HttpReply::json(200, empties + "]");
    struct Case
    {
        char const* name;
        HttpReply const& answer;
        std::chrono::milliseconds timeLimit;
        std::string refusal;
    };
    auto const usual = Dicom::ListingBudget::timeLimit();
    for (Case const& c : {Case{"100,000 deep", deep, usual, "Refused the answer of the DICOMweb server to {}/dicom-web/studies: it nests deeper than 64 levels"},
                          Case{"a byte every 300 ms", dripping, std::chrono::seconds(2), timeUp},
                          Case{"126 MiB of empty objects", huge, usual,
                               "Refused the answer of the DICOMweb server to {}/dicom-web/studies: " + tooManyEntries}})
    {
        SCOPED_TRACE(c.name);
        ListingTimeLimit const limit(c.timeLimit);
        LoopbackResponder server([&](HttpExchange const&) { return c.answer; });
        ASSERT_TRUE(TestSupport::resetResidentPeak());
        std::size_t const before = TestSupport::residentBytes();
        auto const started = Clock::now();
        auto const listed = listAt(server.url() + "/dicom-web");
        ASSERT_FALSE(listed);
        std::string expected = c.refusal;
        if (auto const at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, server.url());
        EXPECT_EQ(listed.error(), expected);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
        // The answer itself is held while it is read; what it describes is not built beyond the listing's limits.
        EXPECT_LT(residentPeakBytes(), before + (512u << 20));
    }
}

TEST(DicomWebListingLimit, CancelEndsAListingThatDrips)
{
    HttpReply dripping = HttpReply::json(200, "[" + std::string(100000, ' ') + "]");
    dripping.chunkSize = 1;
    dripping.pause = std::chrono::milliseconds(300);
    dripping.announceLength = false;
    LoopbackResponder server([&](HttpExchange const&) { return dripping; });
    expectCancelEndsListing(server.url() + "/dicom-web");
}

/// What the listing keeps of an answer: the first value of the attributes asked for (a person name by its alphabetic
/// form), whatever else the entries hold, and nothing of an answer that is not a listing or nests too deep.
TEST(DicomWebListingLimit, ListingsKeepTheFirstValuesAskedForAndRefuseWhatIsNoListing)
{
    auto nested = [](int depth) { return "[{\"00081115\": {\"vr\": \"SQ\", \"Value\": " + std::string(depth - 3, '[') + std::string(depth - 3, ']') + "}}]"; };
    struct Case
    {
        char const* name;
        std::string answer;
        Utils::Expected<std::vector<Dicom::JsonEntry>> expected;
    };
    std::vector<Dicom::JsonEntry> const valid{{{"00100010", "Doe^John"}, {"00200011", "7"}, {"0020000D", "1.2.3"}}, {{"00200011", "2.5"}}};
    for (Case const& c :
         {Case{"values", R"([{"00100010": {"vr": "PN", "Value": [{"Alphabetic": "Doe^John"}, {"Alphabetic": "Roe"}]},
                             "00200011": {"vr": "IS", "Value": [7, 8]}, "0020000D": {"vr": "UI", "Value": ["1.2.3"]},
                             "00080005": {"vr": "CS", "Value": ["ISO_IR 192"]},
                             "00081115": {"vr": "SQ", "Value": [{"0020000D": {"vr": "UI", "Value": ["4.5.6"]}}]}},
                            {"00200011": {"vr": "DS", "Value": [2.5]}, "0020000D": {"vr": "UI"}}])",
               valid},
          Case{"64 deep", nested(64), std::vector<Dicom::JsonEntry>(1)},
          Case{"65 deep", nested(65), Utils::makeUnexpected(std::string("it nests deeper than 64 levels"))},
          Case{"an object", R"({"0020000D": {"vr": "UI"}})", Utils::makeUnexpected(std::string("it is not a JSON array of objects"))},
          Case{"an array of arrays", "[[]]", Utils::makeUnexpected(std::string("it is not a JSON array of objects"))},
          Case{"numbers", "[1, 2]", Utils::makeUnexpected(std::string("it is not a JSON array of objects"))},
          Case{"cut short", R"([{"0020000D": {"vr": "UI", "Value": ["1.2)", Utils::makeUnexpected(std::string("it is not valid JSON"))}})
    {
        SCOPED_TRACE(c.name);
        Dicom::ListingBudget budget(nullptr);
        auto const parsed = Dicom::parseJsonListing(c.answer, {"00100010", "00200011", "0020000D"}, budget);
        ASSERT_EQ(bool(parsed), bool(c.expected)) << (parsed ? std::string() : parsed.error());
        if (parsed)
            EXPECT_EQ(*parsed, *c.expected);
        else
            EXPECT_EQ(parsed.error(), c.expected.error());
    }
}

/// PACS peers that answer without end, with more than a listing may take, slowly or never: each listing ends within
/// its limits with the reason, and no more answers are kept than a listing holds.
TEST(PacsListingLimit, EndlessSlowAndSilentPeersEndWithTheReason)
{
    struct Case
    {
        char const* name;
        PacsPeer::Behaviour behaviour;
        std::chrono::milliseconds timeLimit;
        std::string refusal;
    };
    for (Case const& c : {Case{"endless", {1, true, {}, false}, Dicom::ListingBudget::timeLimit(),
                               "Refused the answers of the PACS PEER to a query: " + tooManyEntries},
                          Case{"an answer of 150 MB", {1, false, {}, false, std::size_t(150) << 20}, Dicom::ListingBudget::timeLimit(),
                               "Refused the answers of the PACS PEER to a query: it is larger than the 128 MB a listing may take"},
                          Case{"an answer a second", {1000, false, std::chrono::milliseconds(1000), false}, std::chrono::seconds(2), timeUp},
                          Case{"silent", {1, false, {}, true}, std::chrono::seconds(2), timeUp}})
    {
        SCOPED_TRACE(c.name);
        ListingTimeLimit const limit(c.timeLimit);
        PacsPeer peer(c.behaviour);
        auto const started = Clock::now();
        auto const listed = listAt(peer.address());
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), c.refusal);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    }
}

TEST(PacsListingLimit, CancelEndsAListingOfASlowPeer)
{
    PacsPeer peer({1000, false, std::chrono::milliseconds(1000), false});
    expectCancelEndsListing(peer.address());
}

/// The studies of a PACS and their series are listed on one association, not one for each study.
TEST(PacsListingLimit, ManyStudiesAreListedOnOneAssociation)
{
    PacsPeer peer({300, false, {}, false});
    auto const listed = listAt(peer.address());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 300u);
    EXPECT_EQ(listed->front().seriesInstanceUid, listed->front().studyInstanceUid + ".1");
    EXPECT_EQ(listed->back().patientName, "Patient^300");
    EXPECT_EQ(peer.associations(), 1);
}

/// A DICOMweb or PACS listing started on the window's thread while its event loop runs ends the tests naming the
/// request, as every request to a server does; the same listing off that thread is sent (the tests above).
TEST(RemoteListingThread, AListingStartedOnTheRunningGuiThreadEndsTheTestsNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoopbackResponder web([](HttpExchange const&) { return HttpReply::json(200, "[]"); });
    PacsPeer pacs({1, false, {}, false});
    struct Case
    {
        std::string address;
        std::string named;
    };
    for (Case const& c : {Case{web.url() + "/dicom-web", "GET http://127\\.0\\.0\\.1:[0-9]+/dicom-web/studies"},
                          Case{pacs.address(), "association with the PACS PEER at 127\\.0\\.0\\.1:[0-9]+ for study root queries"}})
    {
        SCOPED_TRACE(c.address);
        EXPECT_DEATH(
            {
                setenv("OMBRELIX_CHECK_REQUEST_THREAD", "1", 1);
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [&] {
                    (void)listAt(c.address);
                    loop.quit();
                });
                loop.exec();
            },
            "A request started on the GUI thread: " + c.named);
    }
}

}    // namespace

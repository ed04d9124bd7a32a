#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/ListingBudget.h"
#include "sdk/dicom/RemoteSources.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/sdk/dicom/CancellableProgress.h"
#include "tests/sdk/dicom/PacsPeer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ombrelix;
using Testing::expectCancelEnds;
using Testing::HttpExchange;
using Testing::HttpReply;
using Testing::LoopbackResponder;
using Testing::PacsPeer;

namespace {

using Clock = std::chrono::steady_clock;
using Kind = Dicom::ListingBudget::Kind;

std::string const retrievalTimeUp = "The retrieval took longer than 2 s and was stopped";

/// Sets how long a retrieval may take, how many objects it may hold and the bytes it may take (what an image may take
/// in memory) for the test's life.
class RetrievalLimits
{
public:
    RetrievalLimits(std::chrono::milliseconds time, std::size_t objects, std::uint64_t bytes)
        : m_time(Dicom::ListingBudget::timeLimit(Kind::Retrieval)), m_objects(Dicom::ListingBudget::maximumEntries(Kind::Retrieval))
    {
        Dicom::ListingBudget::setTimeLimit(time, Kind::Retrieval);
        Dicom::ListingBudget::setMaximumEntries(objects, Kind::Retrieval);
        ImageSizeLimit::setMaximumBytes(bytes);
    }
    ~RetrievalLimits()
    {
        Dicom::ListingBudget::setTimeLimit(m_time, Kind::Retrieval);
        Dicom::ListingBudget::setMaximumEntries(m_objects, Kind::Retrieval);
        ImageSizeLimit::setMaximumBytes(0);
    }

private:
    std::chrono::milliseconds m_time;
    std::size_t m_objects;
};

using Outcome = Utils::Expected<std::vector<Dicom::InstancePtr>>;

/// The objects retrieved from the address; what the retrieval says beside them goes to `notes`, when given.
Outcome retrieveAt(std::string const& address, Progress* progress = nullptr, Dicom::RetrievalNotes* notes = nullptr, Dicom::DatasetCache* cache = nullptr)
{
    Utils::Expected<Dicom::Location> const location = Dicom::parseLocation(address);
    if (!location)
        return Utils::makeUnexpected(location.error());
    Dicom::RetrievalNotes ignored;
    return location->kind == Dicom::Location::Kind::Pacs ? Dicom::retrieveFromPacs(*location, cache, progress, notes ? *notes : ignored)
                                                         : Dicom::retrieveFromDicomWeb(*location, cache, progress, notes ? *notes : ignored);
}

/// The series and SOP Instance UIDs of what a retrieval returned, in order of the UIDs.
std::vector<std::string> objectsOf(std::vector<Dicom::InstancePtr> const& instances)
{
    std::vector<std::string> objects;
    for (Dicom::InstancePtr const& instance : instances)
        objects.push_back(instance->seriesInstanceUid + " " + instance->sopInstanceUid);
    std::sort(objects.begin(), objects.end());
    return objects;
}

/// Sets how long a PACS may send nothing while an answer is awaited, for the test's life.
class SilenceLimit
{
public:
    explicit SilenceLimit(std::chrono::milliseconds limit) : m_limit(Dicom::ListingBudget::silenceLimit()) { Dicom::ListingBudget::setSilenceLimit(limit); }
    ~SilenceLimit() { Dicom::ListingBudget::setSilenceLimit(m_limit); }

private:
    std::chrono::milliseconds m_limit;
};

template <class Change>
PacsPeer::Behaviour behaviour(Change change)
{
    PacsPeer::Behaviour made;
    change(made);
    return made;
}

/// The series 1.2.3.4 of the study 1.2.3 at the peer.
std::string seriesAt(PacsPeer const& peer)
{
    return peer.address() + "?study=1.2.3&series=1.2.3.4";
}

/// A listener on a free port of 127.0.0.1 that never accepts: up to `backlog` connections wait for it, the system
/// taking what is sent on them, and nothing ever comes back.
class LoopbackListener
{
public:
    explicit LoopbackListener(int backlog)
    {
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(m_address);
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&m_address), sizeof(m_address)), 0);
        EXPECT_EQ(::listen(m_socket, backlog), 0);
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_address), &length), 0);
    }
    ~LoopbackListener() { ::close(m_socket); }

    sockaddr_in const& socketAddress() const { return m_address; }
    /// "pacs://PEER@127.0.0.1:<port>".
    std::string address() const { return "pacs://PEER@127.0.0.1:" + std::to_string(ntohs(m_address.sin_port)); }

private:
    sockaddr_in m_address{};
    int m_socket = -1;
};

/// A port on 127.0.0.1 whose listener takes no connection: its backlog is full, so that the system drops further
/// attempts without a word, as a peer behind a firewall does.
class FullBacklog
{
public:
    FullBacklog() : m_listener(0)
    {
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(m_filler, reinterpret_cast<sockaddr const*>(&m_listener.socketAddress()), sizeof(sockaddr_in)), 0);
    }
    ~FullBacklog() { ::close(m_filler); }

    std::string address() const { return m_listener.address(); }

private:
    LoopbackListener m_listener;
    int m_filler = -1;
};

/// A PACS that takes the connection and then answers nothing, not even the association, or that answers no query:
/// listing and retrieval end after the silence a PACS is allowed, saying so, also where that silence is as long as
/// DCMTK's own time-out (whole seconds), which then ends its wait in the same moment.
TEST(PacsConnection, APeerThatNeverAnswersIsGivenUpWithTheReason)
{
    SilenceLimit const silence(std::chrono::seconds(1));
    std::string const givenUp = "The PACS PEER sent nothing for 1 s and was given up";
    PacsPeer peer(behaviour([](auto& b) { b.silent = true; }));
    LoopbackListener const mute(8);
    for (std::string const& address : {mute.address(), peer.address()})
    {
        SCOPED_TRACE(address);
        auto const listed = Dicom::listPacsSeries(*Dicom::parseLocation(address + "?study=1.2.3"), nullptr);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), givenUp);
        auto const retrieved = retrieveAt(address + "?study=1.2.3&series=1.2.3.4");
        ASSERT_FALSE(retrieved);
        EXPECT_EQ(retrieved.error(), givenUp);
    }
}

/// A PACS whose port never takes the connection: Cancel ends the attempt of a listing and of a retrieval at once
/// (DCMTK's own attempt waits out its 30 s).
TEST(PacsConnection, CancelEndsAConnectionThePeerNeverTakes)
{
    FullBacklog const backlog;
    std::string const address = backlog.address();
    {
        SCOPED_TRACE("listing");
        expectCancelEnds<Utils::Expected<std::vector<Dicom::Series>>>([&](Progress* progress) {
            return Dicom::listPacsSeries(*Dicom::parseLocation(address), progress);
        });
    }
    {
        SCOPED_TRACE("retrieval");
        expectCancelEnds<Outcome>([&](Progress* progress) { return retrieveAt(address + "?study=1.2.3&series=1.2.3.4", progress); });
    }
}

/// PACS peers whose C-GET sends objects without end, more bytes than a retrieval may take, slowly, never, or fewer
/// than the series holds: each retrieval ends within its limits with the reason, and nothing partial is returned as if
/// it were the series. A peer that answers nothing is given up after a message's time-out, well before the time
/// limit of its query.
TEST(PacsRetrievalLimit, EndlessHugeSlowSilentAndIncompleteRetrievalsEndWithTheReason)
{
    std::string const refused = "Refused the objects the PACS PEER sent for the series 1.2.3.4: ";
    struct Case
    {
        char const* name;
        PacsPeer::Behaviour behaviour;
        std::string refusal;
        std::chrono::milliseconds silence = std::chrono::seconds(30);
    };
    for (Case const& c :
         {Case{"endless", behaviour([](auto& b) { b.endless = true; }), refused + "it holds more than the 50 objects a retrieval may hold"},
          Case{"objects of 300 KiB", behaviour([](auto& b) { b.objects = 10, b.padding = 300 << 10; }),
               refused + "it is larger than the 1 MB a retrieval may take"},
          Case{"an object a second", behaviour([](auto& b) { b.objects = 1000, b.pause = std::chrono::seconds(1); }), retrievalTimeUp},
          Case{"silent", behaviour([](auto& b) { b.silent = true; }), "The PACS PEER sent nothing for 1.5 s and was given up", std::chrono::milliseconds(1500)},
          Case{"two objects not sent", behaviour([](auto& b) { b.objects = 3, b.failures = 2; }),
               "The PACS C-GET failed for 2 of the 5 objects of the series"}})
    {
        SCOPED_TRACE(c.name);
        RetrievalLimits const limits(std::chrono::seconds(2), 50, 1 << 20);
        SilenceLimit const silence(c.silence);
        PacsPeer peer(c.behaviour);
        auto const started = Clock::now();
        auto const retrieved = retrieveAt(seriesAt(peer));
        ASSERT_FALSE(retrieved);
        EXPECT_EQ(retrieved.error(), c.refusal);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    }
}

/// PACS peers whose C-GET is not the series asked for: objects it failed to send without counting them (0xB000), more
/// objects counted as sent than arrived or, without counts, than the series lists, objects of another series only, an
/// object of another patient, an object sent twice in place of another. Each retrieval fails, naming what came; a
/// whole series is taken.
TEST(PacsRetrievalLimit, PartialAndForeignAnswersAreNamedNotTaken)
{
    struct Case
    {
        char const* name;
        PacsPeer::Behaviour behaviour;
        std::string refusal;
    };
    for (Case const& c :
         {Case{"0xB000 without counts", behaviour([](auto& b) { b.objects = 2, b.failures = 1, b.counted = false; }),
               "The PACS C-GET failed for objects of the series it does not count (status 0xb000)"},
          Case{"a Success counting 3 for 2", behaviour([](auto& b) { b.objects = 2, b.claimedBeyond = 1; }),
               "The PACS C-GET reports 3 objects of the series sent, of which 2 arrived"},
          Case{"a Success without counts", behaviour([](auto& b) { b.objects = 2, b.claimedBeyond = 1, b.counted = false; }),
               "The PACS PEER sent 2 of the 3 objects of the series 1.2.3.4"},
          Case{"only another series", behaviour([](auto& b) { b.objects = 2, b.otherSeries = "1.2.3.9"; }),
               "The PACS PEER sent no object of the series 1.2.3.4 but 2 others, left out: the object 1.2.3.9.1 is of the series 1.2.3.9 of the "
               "study 1.2.3; the object 1.2.3.9.2 is of the series 1.2.3.9 of the study 1.2.3"},
          Case{"another patient", behaviour([](auto& b) { b.objects = 3, b.ofOtherPatient = 1; }),
               "The PACS PEER sent 2 of the 3 objects of the series 1.2.3.4; left out: the object 1.2.3.4.3 is of the patient 'P2', the series of 'P1'"},
          Case{"the first object again in place of the third", behaviour([](auto& b) { b.objects = 3, b.repeated = 1; }),
               "The PACS PEER sent 2 of the 3 objects of the series 1.2.3.4; sent again: the object 1.2.3.4.1"},
          Case{"the whole series", behaviour([](auto& b) { b.objects = 3; }), ""}})
    {
        SCOPED_TRACE(c.name);
        PacsPeer peer(c.behaviour);
        auto const retrieved = retrieveAt(seriesAt(peer));
        if (!c.refusal.empty())
        {
            ASSERT_FALSE(retrieved);
            EXPECT_EQ(retrieved.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(retrieved) << retrieved.error();
        ASSERT_EQ(retrieved->size(), 3u);
        for (Dicom::InstancePtr const& instance : *retrieved)
            EXPECT_EQ(std::make_tuple(instance->seriesInstanceUid, instance->patientId), std::make_tuple("1.2.3.4", "P1"));
    }
}

/// A PACS that lists a series with a count no series can hold is not trusted; one that lists it without a count has
/// its series taken with a note on its images that it could not be checked against one.
TEST(PacsRetrievalLimit, ImpossibleCountsAreRefusedAndMissingOnesNoted)
{
    PacsPeer liar(behaviour([](auto& b) { b.objects = 2, b.listedCount = "0012345678901"; }));
    auto const refused = retrieveAt(seriesAt(liar));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The PACS PEER lists 12345678901 objects in the series 1.2.3.4, more than a series can hold");

    std::string const unchecked = "The PACS PEER lists no count of the objects of the series 1.2.3.4: the 2 that came could not be checked against one";
    PacsPeer silent(behaviour([](auto& b) { b.objects = 2, b.listedCount = ""; }));
    Dicom::RetrievalNotes notes;
    auto const retrieved = retrieveAt(seriesAt(silent), nullptr, &notes);
    ASSERT_TRUE(retrieved) << retrieved.error();
    EXPECT_EQ(retrieved->size(), 2u);
    EXPECT_EQ(notes.seriesNotes, (std::map<std::string, std::string>{{"1.2.3.4", unchecked}}));

    Dicom::DicomLoader loader(seriesAt(silent));
    auto const loaded = loader.loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    std::string readingNotes;
    loaded->front()->properties().param(readingNotesProperty, readingNotes);
    EXPECT_EQ(readingNotes, unchecked);
}

/// What a PACS sent beside the series asked for is named in what the loader left out, object by object.
TEST(PacsRetrievalLimit, ObjectsOfAnotherPatientAreNamedInWhatWasLeftOut)
{
    PacsPeer peer(behaviour([](auto& b) { b.objects = 3, b.ofOtherPatient = 1, b.listedCount = "2"; }));
    Dicom::DicomLoader loader(seriesAt(peer));
    auto const loaded = loader.loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loader.reasons(), std::vector<std::string>{"the object 1.2.3.4.3 is of the patient 'P2', the series of 'P1'"});
}

/// A cache shared by the retrievals of an import answers only with the whole series the PACS lists, each of its
/// objects once and of the series asked for; otherwise the series is retrieved and checked as without a cache: a
/// series listed with more objects than the PACS holds, a listing that names an object twice, one that names an object
/// cached as another series' (also in a whole study), and a series whose objects are all cached.
TEST(PacsRetrievalLimit, CachedSeriesPassTheChecksOfRetrievedOnes)
{
    Dicom::DatasetCache cache(64);
    for (std::string const series : {"1.2.3.4", "1.2.3.9"})
    {
        PacsPeer filler(behaviour([](auto& b) { b.objects = 4; }));
        auto const filled = retrieveAt(filler.address() + "?study=1.2.3&series=" + series, nullptr, nullptr, &cache);
        ASSERT_TRUE(filled) << filled.error();
    }
    struct Case
    {
        char const* name;
        PacsPeer::Behaviour behaviour;
        std::string address;
        std::string refusal;
        std::vector<std::string> objects = {};
    };
    for (Case const& c :
         {Case{"four objects listed as six", behaviour([](auto& b) { b.objects = 4, b.listedCount = "6"; }), "?study=1.2.3&series=1.2.3.4",
               "The PACS PEER sent 4 of the 6 objects of the series 1.2.3.4"},
          Case{"a listing that names the first object twice", behaviour([](auto& b) { b.objects = 2, b.listedObjects = {"1.2.3.4.1", "1.2.3.4.1"}; }),
               "?study=1.2.3&series=1.2.3.4", "", {"1.2.3.4 1.2.3.4.1", "1.2.3.4 1.2.3.4.2"}},
          Case{"an object cached as another series'", behaviour([](auto& b) { b.objects = 2, b.listedObjects = {"1.2.3.4.1", "1.2.3.9.1"}; }),
               "?study=1.2.3&series=1.2.3.4", "", {"1.2.3.4 1.2.3.4.1", "1.2.3.4 1.2.3.4.2"}},
          Case{"a whole study whose series lists another's object", behaviour([](auto& b) { b.objects = 1, b.listedObjects = {"1.2.3.4.1"}; }),
               "?study=1.2.3", "", {"1.2.3.1 1.2.3.1.1"}},
          // Were it retrieved, the series would be refused: the peer sends another's objects.
          Case{"the whole series cached", behaviour([](auto& b) { b.objects = 4, b.otherSeries = "1.2.3.7"; }), "?study=1.2.3&series=1.2.3.9", "",
               {"1.2.3.9 1.2.3.9.1", "1.2.3.9 1.2.3.9.2", "1.2.3.9 1.2.3.9.3", "1.2.3.9 1.2.3.9.4"}}})
    {
        SCOPED_TRACE(c.name);
        PacsPeer peer(c.behaviour);
        auto const retrieved = retrieveAt(peer.address() + c.address, nullptr, nullptr, &cache);
        if (!c.refusal.empty())
        {
            ASSERT_FALSE(retrieved);
            EXPECT_EQ(retrieved.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(retrieved) << retrieved.error();
        EXPECT_EQ(objectsOf(*retrieved), c.objects);
    }
}

TEST(PacsRetrievalLimit, CancelEndsARetrievalOfASlowPeer)
{
    PacsPeer::Behaviour slow;
    slow.objects = 1000;
    slow.pause = std::chrono::seconds(1);
    PacsPeer peer(slow);
    expectCancelEnds<Outcome>([&](Progress* progress) { return retrieveAt(seriesAt(peer), progress); });
}

/// A secondary capture without pixels as a Part 10 file, with `padding` bytes in a private element.
std::string dicomObject(std::string const& series, int number, std::string const& patient = "P1", std::size_t padding = 0)
{
    DcmFileFormat file;
    DcmDataset& object = *file.getDataset();
    object.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    object.putAndInsertString(DCM_SOPInstanceUID, (series + "." + std::to_string(number)).c_str());
    object.putAndInsertString(DCM_PatientID, patient.c_str());
    object.putAndInsertString(DCM_StudyInstanceUID, "1.2");
    object.putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    object.putAndInsertString(DCM_Modality, "OT");
    std::vector<Uint8> const bytes(padding, 0x55);
    if (padding > 0)
        object.putAndInsertUint8Array(DcmTag(0x0009, 0x1001, EVR_OB), bytes.data(), static_cast<unsigned long>(bytes.size()));
    std::string encoded(std::size_t(file.calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength)) + 4096, '\0');
    DcmOutputBufferStream stream(encoded.data(), offile_off_t(encoded.size()));
    file.transferInit();
    EXPECT_TRUE(file.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
    file.transferEnd();
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    encoded.resize(std::size_t(length));
    return encoded;
}

HttpReply multipartOf(std::vector<std::string> const& parts)
{
    std::string body;
    for (std::string const& part : parts)
        body += "--b\r\nContent-Type: application/dicom\r\n\r\n" + part + "\r\n";
    HttpReply reply = HttpReply::text(200, body + "--b--\r\n");
    reply.headers = {{"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=b"}};
    return reply;
}

/// DICOMweb servers whose series drip, hold more objects than a retrieval may, or together take more bytes than it
/// may: the retrieval of the study ends with the reason.
TEST(DicomWebRetrievalLimit, DrippingCrowdedAndLargeStudiesEndWithTheReason)
{
    HttpReply dripping = multipartOf({std::string(1000, 'x')});
    dripping.chunkSize = 1;
    dripping.pause = std::chrono::milliseconds(300);
    dripping.announceLength = false;
    struct Case
    {
        char const* name;
        HttpReply series;
        std::string refusal;
    };
    std::string const twoSeries = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}}, {"0020000E": {"vr": "UI", "Value": ["1.2.4"]}}])";
    for (Case const& c : {Case{"a byte every 300 ms", dripping, retrievalTimeUp},
                          Case{"60 objects", multipartOf(std::vector<std::string>(60, "x")),
                               "Refused the objects the DICOMweb server sent for {}/dicom-web/studies/1.2/series/1.2.3: it holds more than the 50 "
                               "objects a retrieval may hold"},
                          Case{"two series of 600 KiB", multipartOf({dicomObject("1.2.3", 1, "P1", 600 << 10)}),
                               "Refused the answer of the DICOMweb server to {}/dicom-web/studies/1.2/series/1.2.4: it is larger than the 1 MB a "
                               "retrieval may take"}})
    {
        SCOPED_TRACE(c.name);
        RetrievalLimits const limits(std::chrono::seconds(2), 50, 1 << 20);
        LoopbackResponder server([&](HttpExchange const& exchange) {
            return exchange.target.find("/series/") != std::string::npos ? c.series : HttpReply::json(200, twoSeries);
        });
        auto const started = Clock::now();
        auto const retrieved = retrieveAt(server.url() + "/dicom-web/studies/1.2");
        ASSERT_FALSE(retrieved);
        std::string expected = c.refusal;
        if (auto const at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, server.url());
        EXPECT_EQ(retrieved.error(), expected);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    }
}

/// DICOMweb servers whose study is not what they list: a part missing, a part sent twice in place of another, the last
/// part cut, objects of another series only, an object of another patient, parts under another boundary than the one
/// announced. Each retrieval fails, naming what came; a whole series is taken without an object of another series sent
/// with it, and once when a part of it comes twice.
TEST(DicomWebRetrievalLimit, PartialAndForeignAnswersAreNamedNotTaken)
{
    std::string const study = R"([{"0020000D": {"vr": "UI", "Value": ["1.2"]}, "00100020": {"vr": "LO", "Value": ["P1"]}}])";
    std::string const series = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}, "00201209": {"vr": "IS", "Value": [3]}}])";
    std::string const cut = dicomObject("1.2.3", 3, "P1", 1000);
    HttpReply otherBoundary = multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), dicomObject("1.2.3", 3)});
    otherBoundary.headers = {{"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=other"}};
    // A quoted parameter value may hold ";" and what looks like another parameter, and escape its characters.
    HttpReply quotedType = multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), dicomObject("1.2.3", 3)});
    quotedType.headers = {{"Content-Type", "multipart/related; boundary=b; type=\"application/dicom; boundary=FAKEb\""}};
    HttpReply quotedBoundary = quotedType;
    quotedBoundary.headers = {{"Content-Type", "Multipart/Related; Type=\"application/dicom; boundary=FAKEb\" ; BOUNDARY=\"\\b\""}};
    struct Case
    {
        char const* name;
        HttpReply series;
        std::string refusal;
        /// What a whole series comes with as left out ("{}": the server's address).
        std::vector<std::string> leftOut = {};
    };
    for (Case const& c :
         {Case{"a part missing", multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2)}), "The DICOMweb server sent 2 of the 3 objects of the series 1.2.3"},
          Case{"the first part again in place of the third", multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), dicomObject("1.2.3", 1)}),
               "The DICOMweb server sent 2 of the 3 objects of the series 1.2.3; sent again: the object 1.2.3.1"},
          Case{"the last part cut", multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), cut.substr(0, cut.size() - 100)}),
               "The DICOMweb server sent objects of the series 1.2.3 that cannot be read: '{}/dicom-web/studies/1.2/series/1.2.3' is cut short"},
          Case{"only another series", multipartOf({dicomObject("1.2.4", 1), dicomObject("1.2.4", 2), dicomObject("1.2.4", 3)}),
               "The DICOMweb server sent no object of the series 1.2.3 but 3 others, left out: the object 1.2.4.1 is of the series 1.2.4 of the study "
               "1.2; the object 1.2.4.2 is of the series 1.2.4 of the study 1.2; the object 1.2.4.3 is of the series 1.2.4 of the study 1.2"},
          Case{"another patient", multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), dicomObject("1.2.3", 3, "P2")}),
               "The DICOMweb server sent 2 of the 3 objects of the series 1.2.3; left out: the object 1.2.3.3 is of the patient 'P2', the series of "
               "'P1'"},
          Case{"another boundary", otherBoundary,
               "Refused the answer of the DICOMweb server to {}/dicom-web/studies/1.2/series/1.2.3: no part lies under the boundary 'other' its "
               "Content-Type names; the answer begins with '--b'"},
          Case{"the whole series and an object of another", multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.4", 1), dicomObject("1.2.3", 2),
                                                                         dicomObject("1.2.3", 3)}),
               "", {"the object 1.2.4.1 is of the series 1.2.4 of the study 1.2"}},
          Case{"a type naming another boundary in quotes", quotedType, ""},
          Case{"a quoted boundary after such a type", quotedBoundary, ""},
          Case{"the whole series with its second part twice",
               multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2), dicomObject("1.2.3", 2), dicomObject("1.2.3", 3)}), "",
               {"the object 1.2.3.2 of '{}/dicom-web/studies/1.2/series/1.2.3' came again and is left out"}}})
    {
        SCOPED_TRACE(c.name);
        LoopbackResponder server([&](HttpExchange const& exchange) {
            if (exchange.target.find("/series/") != std::string::npos)
                return c.series;
            return HttpReply::json(200, exchange.target.find("/studies?") != std::string::npos ? study : series);
        });
        auto const atServer = [&](std::string text) {
            if (auto const at = text.find("{}"); at != std::string::npos)
                text.replace(at, 2, server.url());
            return text;
        };
        Dicom::RetrievalNotes notes;
        auto const retrieved = retrieveAt(server.url() + "/dicom-web/studies/1.2", nullptr, &notes);
        if (!c.refusal.empty())
        {
            ASSERT_FALSE(retrieved);
            EXPECT_EQ(retrieved.error(), atServer(c.refusal));
            continue;
        }
        ASSERT_TRUE(retrieved) << retrieved.error();
        ASSERT_EQ(retrieved->size(), 3u);
        for (Dicom::InstancePtr const& instance : *retrieved)
            EXPECT_EQ(instance->seriesInstanceUid, "1.2.3");
        std::vector<std::string> reasons;
        std::vector<std::string> expected;
        for (Dicom::UnreadableFile const& file : notes.leftOut)
            reasons.push_back(file.reason);
        for (std::string const& reason : c.leftOut)
            expected.push_back(atServer(reason));
        EXPECT_EQ(reasons, expected);
    }
}

/// A DICOMweb server that lists a series with a count no series can hold is not trusted; one that lists it without a
/// count has its series taken with a note that it could not be checked against one.
TEST(DicomWebRetrievalLimit, ImpossibleCountsAreRefusedAndMissingOnesNoted)
{
    std::string const impossible = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}, "00201209": {"vr": "IS", "Value": [12345678901]}}])";
    std::string const uncounted = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}}])";
    for (std::string const& listing : {impossible, uncounted})
    {
        SCOPED_TRACE(listing);
        LoopbackResponder server([&](HttpExchange const& exchange) {
            if (exchange.target.find("/series/") != std::string::npos)
                return multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2)});
            return HttpReply::json(200, exchange.target.find("/studies?") != std::string::npos ? "[]" : listing);
        });
        Dicom::RetrievalNotes notes;
        auto const retrieved = retrieveAt(server.url() + "/dicom-web/studies/1.2", nullptr, &notes);
        if (listing == impossible)
        {
            ASSERT_FALSE(retrieved);
            EXPECT_EQ(retrieved.error(), "The DICOMweb server lists 12345678901 objects in the series 1.2.3, more than a series can hold");
            continue;
        }
        ASSERT_TRUE(retrieved) << retrieved.error();
        EXPECT_EQ(retrieved->size(), 2u);
        EXPECT_EQ(notes.seriesNotes,
                  (std::map<std::string, std::string>{
                      {"1.2.3", "The DICOMweb server lists no count of the objects of the series 1.2.3: the 2 that came could not be checked against one"}}));
    }
}

/// The listing of a series' objects, as QIDO-RS answers it.
std::string instanceListing(std::vector<std::string> const& uids)
{
    std::vector<std::string> items;
    for (std::string const& uid : uids)
        items.push_back(R"({"00080018": {"vr": "UI", "Value": [")" + uid + R"("]}})");
    return "[" + String::join(items, ", ") + "]";
}

/// A cache shared by the retrievals of an import answers only with the whole series the server lists, each of its
/// objects once and of the series asked for; otherwise the series is fetched and checked as without a cache: a series
/// listed with a count of six whose four listed objects are cached, a listing that names an object twice, one that
/// names an object cached as another series', a study of two series of which one lists another's object, and a
/// series whose objects are all cached.
TEST(DicomWebRetrievalLimit, CachedSeriesPassTheChecksOfFetchedOnes)
{
    std::string const study = R"([{"0020000D": {"vr": "UI", "Value": ["1.2"]}, "00100020": {"vr": "LO", "Value": ["P1"]}}])";
    auto const seriesListing = [](std::map<std::string, int> const& counts) {
        std::vector<std::string> items;
        for (auto const& [uid, count] : counts)
            items.push_back(R"({"0020000E": {"vr": "UI", "Value": [")" + uid + R"("]}, "00201209": {"vr": "IS", "Value": [)" + std::to_string(count) + "]}}");
        return "[" + String::join(items, ", ") + "]";
    };
    auto const objects = [](std::string const& series, int count) {
        std::vector<std::string> parts;
        std::vector<std::string> uids;
        for (int number = 1; number <= count; ++number)
        {
            parts.push_back(dicomObject(series, number));
            uids.push_back(series + "." + std::to_string(number));
        }
        return std::make_pair(uids, multipartOf(parts));
    };
    struct Peer
    {
        std::string series;
        std::map<std::string, std::vector<std::string>> listed;
        std::map<std::string, HttpReply> sent;
    };
    auto const serve = [&](Peer const& peer) {
        return [&peer, &study](HttpExchange const& exchange) {
            for (auto const& [uid, listing] : peer.listed)
                if (exchange.target.find("/series/" + uid + "/instances") != std::string::npos)
                    return HttpReply::json(200, instanceListing(listing));
            for (auto const& [uid, reply] : peer.sent)
                if (exchange.target.find("/series/" + uid) != std::string::npos)
                    return reply;
            return HttpReply::json(200, exchange.target.find("/studies?") != std::string::npos ? study : peer.series);
        };
    };

    Dicom::DatasetCache cache(64);
    {
        auto const [first, firstParts] = objects("1.2.3", 4);
        auto const [second, secondParts] = objects("1.2.4", 2);
        Peer const filler{seriesListing({{"1.2.3", 4}, {"1.2.4", 2}}), {{"1.2.3", first}, {"1.2.4", second}}, {{"1.2.3", firstParts}, {"1.2.4", secondParts}}};
        LoopbackResponder server(serve(filler));
        auto const filled = retrieveAt(server.url() + "/dicom-web/studies/1.2", nullptr, nullptr, &cache);
        ASSERT_TRUE(filled) << filled.error();
        ASSERT_EQ(filled->size(), 6u);
    }
    auto const [four, fourParts] = objects("1.2.3", 4);
    auto const [two, twoParts] = objects("1.2.3", 2);
    auto const [other, otherParts] = objects("1.2.5", 1);
    struct Case
    {
        char const* name;
        Peer peer;
        std::string refusal;
        std::vector<std::string> objects = {};
        bool fetched = true;
    };
    for (Case const& c :
         {Case{"four objects listed as six", {seriesListing({{"1.2.3", 6}}), {{"1.2.3", four}}, {{"1.2.3", fourParts}}},
               "The DICOMweb server sent 4 of the 6 objects of the series 1.2.3"},
          Case{"a listing that names the first object twice", {seriesListing({{"1.2.3", 2}}), {{"1.2.3", {"1.2.3.1", "1.2.3.1"}}}, {{"1.2.3", twoParts}}},
               "", {"1.2.3 1.2.3.1", "1.2.3 1.2.3.2"}},
          Case{"an object cached as another series'", {seriesListing({{"1.2.3", 2}}), {{"1.2.3", {"1.2.3.1", "1.2.4.1"}}}, {{"1.2.3", twoParts}}},
               "", {"1.2.3 1.2.3.1", "1.2.3 1.2.3.2"}},
          Case{"a study whose second series lists the first's object",
               {seriesListing({{"1.2.3", 2}, {"1.2.5", 1}}), {{"1.2.3", two}, {"1.2.5", {"1.2.3.1"}}}, {{"1.2.3", twoParts}, {"1.2.5", otherParts}}},
               "", {"1.2.3 1.2.3.1", "1.2.3 1.2.3.2", "1.2.5 1.2.5.1"}},
          Case{"the whole series cached", {seriesListing({{"1.2.3", 4}}), {{"1.2.3", four}}, {}}, "",
               {"1.2.3 1.2.3.1", "1.2.3 1.2.3.2", "1.2.3 1.2.3.3", "1.2.3 1.2.3.4"}, false}})
    {
        SCOPED_TRACE(c.name);
        LoopbackResponder server(serve(c.peer));
        auto const retrieved = retrieveAt(server.url() + "/dicom-web/studies/1.2", nullptr, nullptr, &cache);
        std::vector<HttpExchange> const exchanges = server.exchanges();
        bool const fetched = std::any_of(exchanges.begin(), exchanges.end(), [](HttpExchange const& exchange) {
            return exchange.target.find("/series/") != std::string::npos && exchange.target.find("/instances") == std::string::npos;
        });
        EXPECT_EQ(fetched, c.fetched);
        if (!c.refusal.empty())
        {
            ASSERT_FALSE(retrieved);
            EXPECT_EQ(retrieved.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(retrieved) << retrieved.error();
        EXPECT_EQ(objectsOf(*retrieved), c.objects);
    }
}

/// Objects of a DICOMweb series that hold no image are left out each under its own name, not under the address of the
/// series they share.
TEST(DicomWebRetrievalLimit, ObjectsWithoutImagesAreNamedOneByOne)
{
    std::string const series = R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3"]}, "00201209": {"vr": "IS", "Value": [2]}}])";
    LoopbackResponder server([&](HttpExchange const& exchange) {
        if (exchange.target.find("/series/") != std::string::npos)
            return multipartOf({dicomObject("1.2.3", 1), dicomObject("1.2.3", 2)});
        return HttpReply::json(200, exchange.target.find("/studies?") != std::string::npos ? "[]" : series);
    });
    Dicom::DicomLoader loader(server.url() + "/dicom-web/studies/1.2");
    auto const loaded = loader.loadImages();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->empty());
    std::string const url = server.url() + "/dicom-web/studies/1.2/series/1.2.3";
    EXPECT_EQ(loader.reasons(), (std::vector<std::string>{"the object 1.2.3.1 of '" + url + "' holds no image (SOP class 1.2.840.10008.5.1.4.1.1.7)",
                                                          "the object 1.2.3.2 of '" + url + "' holds no image (SOP class 1.2.840.10008.5.1.4.1.1.7)"}));
}

}    // namespace

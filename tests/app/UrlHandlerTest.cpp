#include "app/ShareLinkReview.h"
#include "app/UrlHandler.h"
#include "tests/app/CommandText.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;
using Ombrelix::AppTests::commandText;

TEST(UrlHandler, GeneratedLinksRoundTrip)
{
    struct Case
    {
        std::string projectPath;
        std::optional<std::string> datasetId;
    };
    std::vector<Case> const cases = {
        {"/data/projects/knee", std::nullopt},
        {"/data/my project", "AbC123xyZ789"},
        {"/data/odd!#$%&*+,;=?@[]:/name", "k2"},
        {"/data/ends with?", std::nullopt},
        {"/daten/Größe/проект 1/", "id"},
        {"https://labels.example.org:8443/api/v1/projects/abc?x=1&y=2", "Dset00000001"},
        {"%41%2F", std::nullopt},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.projectPath);
        std::string const link = UrlHandler::generateShareLink(c.projectPath, c.datasetId).string();
        ASSERT_EQ(link.rfind("rezudedideruvu:open-project?project=", 0), 0u) << link;
        std::string const encoded = link.substr(link.find('=') + 1, link.find('&') - link.find('=') - 1);
        EXPECT_EQ(encoded.find_first_of("!#$&*+,;=?@[]:/ "), std::string::npos) << encoded;
        EXPECT_EQ(link.find("&dataset="), c.datasetId ? link.size() - c.datasetId->size() - 9 : std::string::npos);

        std::optional<Args::Command> const parsed = UrlHandler::parseShareLink(link);
        ASSERT_TRUE(parsed.has_value());
        auto const* command = std::get_if<Args::OpenProjectCommand>(&*parsed);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->projectPath, c.projectPath);
        EXPECT_EQ(command->datasetId, c.datasetId);
        EXPECT_FALSE(command->defaultTab.has_value());
    }
}

TEST(UrlHandler, ParsesOnlyLinksThatCanBeActedOn)
{
    struct Case
    {
        std::string link;
        std::string command;    // "" for no command
    };
    std::vector<Case> const cases = {
        {"REZUDEDIDERUVU:open-project?project=%2Fdata%2Fp%20q", "open-project path=[/data/p q] dataset=- tab=-"},
        {"rezudedideruvu:Open-Project?project=%2Fdata", ""},
        {"rezudedideruvu:open-project?Project=%2Fdata", ""},
        {"rezudedideruvu:open-project?dataset=abc", ""},
        {"rezudedideruvu:open-project?project=%2Fa&project=%2Fb&dataset=d%20e",
         "open-project path=[/b] dataset=[d%20e] tab=-"},
        {"rezudedideruvu:annotate?seg=s%2B1.nii&image=i.nii",
         "annotate image=[i.nii] seg=[s+1.nii] project=- export=-"},
        {"rezudedideruvu:annotate?image=i.nii&seg=a&segmentation=b",
         "annotate image=[i.nii] seg=[b] project=- export=-"},
        {"rezudedideruvu:annotate?image=i.nii&segmentation=b&seg=a",
         "annotate image=[i.nii] seg=[a] project=- export=-"},
        {"rezudedideruvu:annotate?=x&loose&image=%C3%A4.nii&project=c.json&export=o.oxf&colour=red",
         "annotate image=[ä.nii] seg=- project=[c.json] export=[o.oxf]"},
        {"rezudedideruvu:annotate?seg=s.nii", ""},
        {"rezudedideruvu:export?project=%2Fp", ""},
        {"otherscheme:open-project?project=%2Fp", ""},
        {"open-project", ""},
        {"", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.link);
        std::optional<Args::Command> const parsed = UrlHandler::parseShareLink(c.link);
        EXPECT_EQ(parsed ? commandText(*parsed) : "", c.command);
    }
}

TEST(ShareLinkReview, MarksServersAndExportTargetsForConfirmation)
{
    struct Case
    {
        std::string link;
        std::vector<std::string> servers;
        std::vector<std::string> unencrypted;
        std::optional<std::string> exportTarget;
    };
    std::vector<Case> const cases = {
        {"rezudedideruvu:open-project?project=%2Fdata%2Fp", {}, {}, std::nullopt},
        {"rezudedideruvu:open-project?project=https%3A%2F%2Flabels.example.org%3A8443%2Fapi%2Fv1%2Fprojects%2F7",
         {"https://labels.example.org:8443"}, {}, std::nullopt},
        {"rezudedideruvu:open-project?project=HTTP%3A%2F%2Fplain.example.org%2Fp", {"HTTP://plain.example.org"},
         {"HTTP://plain.example.org"}, std::nullopt},
        {"rezudedideruvu:annotate?image=a.nii&export=%2Ftmp%2Fout.oxf", {}, {}, "/tmp/out.oxf"},
        {"rezudedideruvu:annotate?image=a.nii&project=https%3A%2F%2Fcfg.example.org%2Fp.json",
         {"https://cfg.example.org"}, {}, std::nullopt},
        {"rezudedideruvu:annotate?image=https%3A%2F%2Fa.example.org%2Fi.nii&export=http%3A%2F%2Fb.example.org%2Fup",
         {"https://a.example.org", "http://b.example.org"}, {"http://b.example.org"}, "http://b.example.org/up"},
        {"rezudedideruvu:annotate?image=httpx%3Aevil", {"httpx:evil"}, {"httpx:evil"}, std::nullopt},
        // Plain http to this computer is accepted, as the start window accepts it; a name that only starts like it is not.
        {"rezudedideruvu:open-project?project=http%3A%2F%2F127.0.0.1%3A8080%2Fapi%2Fv1%2Fprojects%2F1", {"http://127.0.0.1:8080"}, {},
         std::nullopt},
        {"rezudedideruvu:open-project?project=http%3A%2F%2Flocalhost%3A8080%2Fapi%2Fv1%2Fprojects%2F1", {"http://localhost:8080"}, {},
         std::nullopt},
        {"rezudedideruvu:open-project?project=http%3A%2F%2Flocalhost.example.org%2Fp", {"http://localhost.example.org"},
         {"http://localhost.example.org"}, std::nullopt},
        // Values of other schemes that name a host are contacted by some reader too: confirmed, not refused.
        {"rezudedideruvu:annotate?image=a.nii&segmentation=pacs%3A%2F%2FORTHANC%40pacs.example.org%3A4242%3Fstudy%3D1.2",
         {"pacs://ORTHANC@pacs.example.org:4242"}, {}, std::nullopt},
        {"rezudedideruvu:annotate?image=ftp%3A%2F%2Ffiles.example.org%2Fi.nii&seg=file%3A%2F%2Fshare.example.org%2Fs.nii",
         {"ftp://files.example.org", "file://share.example.org"}, {}, std::nullopt},
        {"rezudedideruvu:annotate?image=file%3A%2F%2F%2Fdata%2Fi.nii&segmentation=C%3A%2Fdata%2Fs.nii", {}, {}, std::nullopt},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.link);
        std::optional<Args::Command> const parsed = UrlHandler::parseShareLink(c.link);
        ASSERT_TRUE(parsed.has_value());
        ShareLinkReview const review = ShareLinkReview::of(*parsed);
        EXPECT_EQ(review.servers, c.servers);
        EXPECT_EQ(review.unencryptedServers, c.unencrypted);
        EXPECT_EQ(review.exportTarget, c.exportTarget);
        EXPECT_EQ(review.needsConfirmation(), !c.servers.empty() || c.exportTarget.has_value());
        EXPECT_EQ(review.isRefused(), !c.unencrypted.empty());
    }
}

TEST(ShareLinkReview, TheUserSeesAndDecidesBeforeAnythingIsContactedOrWritten)
{
    ShareLinkReview review;
    review.servers = {"https://labels.example.org"};
    review.exportTarget = "/home/user/result.oxf";

    std::vector<std::string> shown;
    auto answer = [&shown](bool yes) {
        return [&shown, yes](std::string const& text) {
            shown.push_back(text);
            return yes;
        };
    };
    EXPECT_EQ(decideOnShareLink(review, answer(true)), ShareLinkDecision::Proceed);
    EXPECT_EQ(decideOnShareLink(review, answer(false)), ShareLinkDecision::Declined);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("https://labels.example.org"), std::string::npos);
    EXPECT_NE(shown[0].find("/home/user/result.oxf"), std::string::npos);
    EXPECT_EQ(decideOnShareLink(review, nullptr), ShareLinkDecision::Declined);

    shown.clear();
    EXPECT_EQ(decideOnShareLink(ShareLinkReview{}, answer(false)), ShareLinkDecision::Proceed);
    review.unencryptedServers = {"http://plain.example.org"};
    EXPECT_EQ(decideOnShareLink(review, answer(true)), ShareLinkDecision::Refused);
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(review.text().find("http://plain.example.org"), std::string::npos);
}

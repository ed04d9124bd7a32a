#include "app/ShareLinkReview.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/String.h"
#include "sdk/net/TransferPolicy.h"

#include <algorithm>

namespace Ombrelix::Dadoru {

namespace {

bool startsWithIgnoringCase(std::string const& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && String::iEquals(std::string_view(text).substr(0, prefix.size()), prefix);
}

class Reviewer
{
public:
    explicit Reviewer(ShareLinkReview& review) : m_review(review) {}

    // The program reads every value that begins with "http" as an address to fetch from or send to, so every such
    // value counts as a server here, whatever follows; so does every other value that names a host (a PACS, a
    // DICOMweb root, any scheme with an authority), since some reader may contact it.
    void noteValue(std::optional<std::string> const& value)
    {
        if (!value)
            return;
        Filesystem::Url const url(*value);
        bool const namesHost = !url.scheme().empty() && !url.host().empty();
        bool const readAsWebAddress = startsWithIgnoringCase(*value, "http");
        if (!namesHost && !readAsWebAddress)
            return;
        std::string const server = namesHost ? url.scheme() + "://" + url.authority() : *value;
        addOnce(m_review.servers, server);
        // Plain http to this computer never crosses a network, so it is accepted here as everywhere else.
        bool const loopback = namesHost && Network::isLoopbackHost(url.host());
        if (readAsWebAddress && !startsWithIgnoringCase(*value, "https://") && !loopback)
            addOnce(m_review.unencryptedServers, server);
    }

    void operator()(Args::OpenProjectCommand const& command) { noteValue(command.projectPath); }

    void operator()(Args::AnnotateCommand const& command)
    {
        noteValue(command.imageFile);
        noteValue(command.segmentationFile);
        noteValue(command.projectConfiguration);
        noteValue(command.exportPath);
        m_review.exportTarget = command.exportPath;
    }

    void operator()(Args::ExportCommand const&) {}
    void operator()(Args::NoCommand const&) {}

private:
    static void addOnce(std::vector<std::string>& list, std::string const& item)
    {
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
    }

    ShareLinkReview& m_review;
};

}    // namespace

ShareLinkReview ShareLinkReview::of(Args::Command const& command)
{
    ShareLinkReview review;
    std::visit(Reviewer(review), command);
    return review;
}

std::string ShareLinkReview::text() const
{
    if (isRefused())
        return "This link is not followed: it names a server without encryption (plain http): " +
               String::join(unencryptedServers, ", ");
    std::string text = "This link asks to:\n";
    for (std::string const& server : servers)
        text += "- contact the server " + server + "\n";
    if (exportTarget)
        text += "- write the annotations to " + *exportTarget + "\n";
    return text + "Do you want to continue?";
}

ShareLinkDecision decideOnShareLink(ShareLinkReview const& review, ConfirmationPrompt const& prompt)
{
    if (review.isRefused())
        return ShareLinkDecision::Refused;
    if (!review.needsConfirmation())
        return ShareLinkDecision::Proceed;
    return prompt && prompt(review.text()) ? ShareLinkDecision::Proceed : ShareLinkDecision::Declined;
}

}    // namespace Ombrelix::Dadoru

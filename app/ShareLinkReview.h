#pragma once

#include "app/Command.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Dadoru {

/// What a command that arrived as a share link would do beyond reading local files: the servers it would contact
/// and the file it would write. A link is outside input (anyone can send one), so these are shown to the user and
/// confirmed before the command is acted on; links that name a server without encryption are not followed at all.
struct ShareLinkReview
{
    /// Every server the command would contact, as scheme "://" authority, in the order the command names them.
    std::vector<std::string> servers;
    /// The servers among them reached over plain http.
    std::vector<std::string> unencryptedServers;
    /// The file (or upload address) that an annotate link writes the annotations to on close.
    std::optional<std::string> exportTarget;

    /// What the command would contact or write, as shown to the user.
    static ShareLinkReview of(Args::Command const& command);

    bool needsConfirmation() const { return !servers.empty() || exportTarget.has_value(); }
    bool isRefused() const { return !unencryptedServers.empty(); }
    /// The text shown to the user: the refusal for a refused link, otherwise the question to confirm.
    std::string text() const;
};

enum class ShareLinkDecision
{
    Proceed,
    Declined,
    Refused,
};

/// Asks the user whether to go ahead with what the text describes; true to go ahead.
using ConfirmationPrompt = std::function<bool(std::string const& text)>;

/// Called before a command from a share link is acted on. A refused link never reaches the prompt (the caller shows
/// `review.text()` as an error); a link that needs nothing confirmed proceeds without a question.
ShareLinkDecision decideOnShareLink(ShareLinkReview const& review, ConfirmationPrompt const& prompt);

}    // namespace Ombrelix::Dadoru

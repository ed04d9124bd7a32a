#pragma once

#include "app/Command.h"
#include "sdk/core/Filesystem.h"

#include <optional>
#include <string>

namespace Ombrelix::Dadoru {

/// Share links: "rezudedideruvu:open-project?project=<encoded path>[&dataset=<id>]" and
/// "rezudedideruvu:annotate?image=..&segmentation=..&project=..&export=..", the values percent-coded.
class UrlHandler
{
public:
    /// The link that opens a project (and, when given, one dataset of it).
    static Filesystem::Url generateShareLink(std::string const& projectPath,
                                             std::optional<std::string> const& datasetId = std::nullopt);

    /// The command a link stands for; nothing when the text is not a link that can be acted on.
    static std::optional<Args::Command> parseShareLink(std::string const& text);
};

}    // namespace Ombrelix::Dadoru

#pragma once

#include "network/Request.h"

#include "files/ExclusiveTemporaryFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Ombrelix::Network {

/// An answer whose body went to a file rather than to memory.
struct FileDownload
{
    /// Without body after a success; a failed status keeps the server's error body, and a refused answer says why in
    /// `refusal`.
    Response response;
    /// The whole body, exactly as long as the server announced; only for a successful status without refusal.
    std::optional<IO::ExclusiveTemporaryFile> file;
};

/// Where the body of a download goes, and how large it may be.
struct DownloadTarget
{
    /// The folder of the file; empty: the system's temporary folder.
    std::string folder;
    /// How the file's name ends (with its leading dot; may be empty).
    std::string extension;
    /// The most bytes the body may have, announced or not; 0: what one image may take.
    std::uint64_t maximumBytes = 0;
};

/// GET of `url` whose body is written, as it arrives, into a new exclusive temporary file named with `extension`, so
/// that an image costs no more memory on its way than the receive buffer. The body must be exactly as long as the
/// server announced (and, when it announced nothing, no larger than one image may take): a longer or shorter one, or
/// one that cannot be written, is refused with a refusal that names the sizes or the reason, and leaves no file.
FileDownload blockingDownload(Filesystem::Url const& url, AuthorizationProvider const* provider, std::string const& extension, Progress::Task* task);
/// The same into a new exclusive file as `target` says.
FileDownload blockingDownload(Filesystem::Url const& url, AuthorizationProvider const* provider, DownloadTarget const& target, Progress::Task* task);

}    // namespace Ombrelix::Network

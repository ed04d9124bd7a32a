#include "network/FileDownload.h"

#include "network/RequestInternal.h"

#include "sdk/core/Log.h"

namespace Ombrelix::Network {

FileDownload blockingDownload(Filesystem::Url const& url, AuthorizationProvider const* provider, std::string const& extension, Progress::Task* task)
{
    FileDownload download;
    Utils::Expected<IO::ExclusiveTemporaryFile> file = IO::ExclusiveTemporaryFile::create(extension);
    if (!file)
    {
        download.response.status = InternalServerError;
        download.response.failure = TransferFailure::Other;
        download.response.refusal = "Could not download " + url.string() + ": " + file.error();
        Log::error("", "{}", download.response.refusal);
        return download;
    }
    RequestOptions options;
    options.bodyLimit = BodyLimit::Download;
    options.bodyFile = &*file;
    download.response = blockingRequestInternal(url.string(), provider, Get, NoContentType, {}, nullptr, true, task, options);
    if (isSuccessStatus(download.response.status) && download.response.refusal.empty())
        download.file = std::move(file).value();
    return download;
}

}    // namespace Ombrelix::Network

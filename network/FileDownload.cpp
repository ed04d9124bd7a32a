/*
 * Runs a GET whose body goes into an exclusive temporary file created before the request starts.
 * The file reaches the caller only after a success without refusal; otherwise the result carries
 * the response alone.
 */
#include "network/FileDownload.h"

#include "network/RequestInternal.h"

#include "sdk/core/Log.h"

namespace Ombrelix::Network {

FileDownload blockingDownload(Filesystem::Url const& url, AuthorizationProvider const* provider, std::string const& extension, Progress::Task* task)
{
    return blockingDownload(url, provider, DownloadTarget{{}, extension, 0}, task);
}

FileDownload blockingDownload(Filesystem::Url const& url, AuthorizationProvider const* provider, DownloadTarget const& target, Progress::Task* task)
{
    FileDownload download;
    Utils::Expected<IO::ExclusiveTemporaryFile> file = target.folder.empty() ? IO::ExclusiveTemporaryFile::create(target.extension)
                                                                              : IO::ExclusiveTemporaryFile::createIn(target.folder, target.extension);
    if (!file)
    {
        // No request has been sent yet, so the status is set here: a caller that looks only at the
        // status still sees a failure.
        download.response.status = InternalServerError;
        download.response.failure = TransferFailure::Other;
        download.response.refusal = "Could not download " + url.string() + ": " + file.error();
        Log::error("", "{}", download.response.refusal);
        return download;
    }
    RequestOptions options;
    options.bodyLimit = BodyLimit::Download;
    options.maximumBodyBytes = target.maximumBytes;
    // The request writes through this pointer, so `file` has to stay in place until the call
    // returns and is moved out only afterwards.
    options.bodyFile = &*file;
    download.response = blockingRequestInternal(url.string(), provider, Get, NoContentType, {}, nullptr, true, task, options);
    if (isSuccessStatus(download.response.status) && download.response.refusal.empty())
        download.file = std::move(file).value();
    return download;
}

}    // namespace Ombrelix::Network

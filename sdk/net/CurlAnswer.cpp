/*
 * Callbacks that libcurl runs during a transfer: one collects the received body in a text within a
 * byte budget, the other passes the byte counts to a progress task. Each ends the transfer through
 * its return value, a short count or a non-zero number.
 */
#include "sdk/net/CurlAnswer.h"

#include "sdk/core/Progress.h"
#include "sdk/net/TransferProgress.h"

namespace Ombrelix::Network {

std::size_t appendToTextAnswer(char* data, std::size_t size, std::size_t count, void* answer)
{
    auto* sink = static_cast<TextAnswer*>(answer);
    std::size_t const bytes = size * count;
    // A short count makes libcurl abort the transfer.
    try
    {
        curl_off_t announced = -1;
        // libcurl gives -1 for a length the server did not announce; then the running budget alone
        // limits the answer.
        if (!sink->sized && curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
            if (Utils::Expected<void> const fits = sink->budget.announce(std::uint64_t(announced)); !fits)
            {
                sink->refusal = fits.error();
                return 0;
            }
        sink->sized = true;
        if (Utils::Expected<void> const fits = sink->budget.take(bytes); !fits)
        {
            sink->refusal = fits.error();
            return 0;
        }
        sink->body->append(data, bytes);
    }
    catch (std::exception const&)
    {
        // An exception must not pass through libcurl's C frames, so a failed allocation becomes a
        // refusal.
        sink->refusal = "it does not fit into memory";
        return 0;
    }
    return bytes;
}

int reportTransferToTask(void* task, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto* progress = static_cast<Progress::Task*>(task);
    if (!progress)
        return 0;
    TransferSteps const steps = transferSteps(downloaded, downloadTotal);
    progress->setSteps(steps.done, steps.total);
    return progress->wasCanceled() ? 1 : 0;
}

}    // namespace Ombrelix::Network

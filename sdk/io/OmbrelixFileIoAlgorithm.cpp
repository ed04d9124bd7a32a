/*
 * Connects the algorithm interface to OmbrelixFile: the list given at construction fixes the
 * direction, compute() loads or saves, and takeOutput() moves out what a load produced.
 */
#include "sdk/io/OmbrelixFileIoAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"

namespace Ombrelix {

OmbrelixFileIoAlgorithm::OmbrelixFileIoAlgorithm(DataList const& data)
    : IoAlgorithm(data.empty() ? IoMode::Input : IoMode::Output, File), m_input(data)
{
    registerParameter(&m_compressionMode);
}

OmbrelixFileIoAlgorithm::~OmbrelixFileIoAlgorithm() = default;

// Pass null for `out` to ask without creating anything; otherwise the caller receives a new object
// to delete. An empty list passes, as 0 equals 0.
bool OmbrelixFileIoAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    if (data.getImages().size() != data.size())
        return false;
    if (out)
        *out = new OmbrelixFileIoAlgorithm(data);
    return true;
}

void OmbrelixFileIoAlgorithm::compute()
{
    // Dropped first, so a failed load does not leave the result of an earlier run.
    m_output = OwningDataList();
    OmbrelixFile file(location(), progress());
    Utils::Expected<void> outcome;
    if (ioMode() == IoMode::Input)
    {
        auto loaded = file.load(-1);
        if (loaded)
            m_output = std::move(*loaded);
        else
            outcome = Utils::makeUnexpected(loaded.error());
    }
    else
    {
        file.setCompressionOptions(m_compressionMode);
        outcome = file.save(m_input);
    }
    setMessage(outcome ? std::string() : outcome.error());
    if (!outcome)
        Log::warn("IO.OmbrelixFileIo", "{}", message());
    setStatus(outcome ? Success : Error);
}

OwningDataList OmbrelixFileIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

}    // namespace Ombrelix

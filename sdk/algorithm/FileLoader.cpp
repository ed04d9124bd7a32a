/*
 * Picks readers for a file by its name and runs them until one succeeds. `findIoAlgorithms` ranks
 * the registered readers by how long an extension they match, and `load` creates a fresh instance
 * of each in that order, computes it and looks at its status. Successful readers are kept in
 * `m_ioAlgorithms`, which also tells `load` whether an output has been found yet.
 */
#include "sdk/algorithm/FileLoader.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <algorithm>

namespace Ombrelix::IO {

namespace {

/// Length of the longest of the extensions that ends the (lower-case) file name after a dot; 0 for none.
std::size_t longestMatch(std::string const& fileName, std::vector<std::string> const& extensions)
{
    std::size_t best = 0;
    for (auto const& extension : extensions)
    {
        auto suffix = "." + String::toLowerCopy(extension);
        // The name must be longer than the suffix, so a file called just ".nii" matches nothing.
        // For "brain.nii.gz", the extensions "gz" and "nii.gz" both fit and the result is 6, the
        // length of the longer.
        bool ends = fileName.size() > suffix.size() && fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (ends && extension.size() > best)
            best = extension.size();
    }
    return best;
}

}    // namespace

FileLoader::FileLoader(Progress* progress) : m_progress(progress) {}

FileLoader::~FileLoader() = default;

std::vector<std::string> FileLoader::findIoAlgorithms(Filesystem::Path const& path)
{
    auto const fileName = String::toLowerCopy(path.filename());
    std::vector<std::pair<std::size_t, std::string>> matches;
    DataList const noInput;
    for (auto const& descriptor : FactoryRegistry::get().compatibleIoDescriptors(noInput))
    {
        // The instance is made only to ask for its extensions and is dropped after this round; a
        // null one fails the cast below and is skipped.
        auto algorithm = descriptor.create(noInput);
        auto const* reader = dynamic_cast<IoAlgorithm const*>(algorithm.get());
        if (!reader)
            continue;
        // A length of 0 means no match, so a reader that lists no extensions is left out.
        if (auto length = longestMatch(fileName, reader->supportedFileExtensions()))
            matches.emplace_back(length, descriptor.id);
    }
    // Stability matters: readers with equally long matches stay in registry order.
    std::stable_sort(matches.begin(), matches.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    std::vector<std::string> identifiers;
    for (auto& match : matches)
        identifiers.push_back(std::move(match.second));
    return identifiers;
}

OwningDataList FileLoader::load(Filesystem::Path const& path, int options)
{
    // Destroys the readers of the previous `load`, so pointers taken from `ioAlgorithms()` end
    // here.
    m_ioAlgorithms.clear();
    m_message.clear();
    auto const candidates = findIoAlgorithms(path);
    if (candidates.empty())
    {
        Log::warn("IO.FileLoader", "No reader is registered for the file '{}'", path.string());
        m_status = Algorithm::Error;
        return {};
    }

    OwningDataList output;
    int firstFailure = Algorithm::Success;
    for (auto const& identifier : candidates)
    {
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList());
        if (!algorithm)
            continue;
        algorithm->setProgress(m_progress);
        algorithm->setLocation(path.string());
        algorithm->compute();
        if (algorithm->status() != Algorithm::Success)
        {
            Log::log((options & QuietCandidates) ? Log::Debug : Log::Warning, "IO.FileLoader", "The reader {} could not load '{}' (status {})",
                     identifier, path.string(), algorithm->status());
            // Candidates come best first, so the first failure is the one worth reporting; later
            // ones are only logged.
            if (firstFailure == Algorithm::Success)
            {
                firstFailure = algorithm->status();
                m_message = algorithm->message();
            }
            continue;
        }
        auto result = algorithm->takeOutput();
        // Must be tested before the reader is added below: the list is empty only for the first
        // success, whose output is the one returned.
        if (m_ioAlgorithms.empty())
            output = std::move(result);
        m_ioAlgorithms.push_back(std::move(algorithm));
        if (!(options & TryAllCandidates))
            break;
    }
    // `firstFailure` is still `Success` here if no candidate could be instantiated; that case
    // becomes `Error`.
    if (m_ioAlgorithms.empty())
        m_status = firstFailure != Algorithm::Success ? firstFailure : Algorithm::Error;
    else
    {
        m_status = Algorithm::Success;
        // A better candidate may have failed and left its message before another one succeeded.
        m_message.clear();
    }
    return output;
}

}    // namespace Ombrelix::IO

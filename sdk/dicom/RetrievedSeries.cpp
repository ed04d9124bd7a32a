/*
 * Decides whether the objects obtained for one requested series may be used as that series. A
 * count the source lists can first be put into the request; the arrived objects are then sorted
 * into those that belong, those of another series or patient, and repeated ones, and the belonging
 * ones are checked against the count. Objects from the cache go through the same check as those
 * just received, so both are held to one rule. Failures come back as an error text, while what was
 * merely left out, or could not be checked, goes into the caller's notes.
 */
#include "sdk/dicom/RetrievedSeries.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/RemoteSources.h"

#include <fmt/core.h>

#include <algorithm>

namespace Ombrelix::Dicom {

namespace {

constexpr char category[] = "Dicom";
/// The objects left out that a message names one by one; the rest are counted.
constexpr std::size_t namedObjects = 3;

/// Why an object that arrived is not one of the series asked for; empty when it is.
std::string mismatch(Instance const& instance, SeriesRequest const& request)
{
    // Both UIDs must match: an object with the right series UID but another study UID is still
    // turned away.
    if (instance.seriesInstanceUid != request.seriesInstanceUid || instance.studyInstanceUid != request.studyInstanceUid)
        return fmt::format("the object {} is of the series {} of the study {}", instance.sopInstanceUid, instance.seriesInstanceUid,
                           instance.studyInstanceUid);
    // The patient is compared only when the request names one, so a request without a patient ID
    // accepts objects of any patient.
    if (!request.patientId.empty() && instance.patientId != request.patientId)
        return fmt::format("the object {} is of the patient '{}', the series of '{}'", instance.sopInstanceUid, instance.patientId, request.patientId);
    return {};
}

std::vector<std::string> reasonsOf(std::vector<UnreadableFile> const& objects)
{
    std::vector<std::string> reasons;
    for (UnreadableFile const& object : objects)
        reasons.push_back(object.reason);
    return reasons;
}

// Joins at most `namedObjects` reasons and counts the others: five reasons give the first three,
// then "; and 2 more". The `std::min` keeps the end iterator inside a shorter list.
std::string summary(std::vector<std::string> const& reasons)
{
    std::vector<std::string> const named(reasons.begin(), reasons.begin() + std::ptrdiff_t(std::min(reasons.size(), namedObjects)));
    std::string text = String::join(named, "; ");
    if (reasons.size() > named.size())
        text += fmt::format("; and {} more", reasons.size() - named.size());
    return text;
}

}    // namespace

// Text that is empty or not purely digits leaves the request as it came, so a count it already
// holds stays; only a number too long is an error.
Ombrelix::Utils::Expected<SeriesRequest> withListedCount(SeriesRequest request, std::string const& text)
{
    std::string const digits = String::trim(text);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return request;
    // Leading zeros do not count towards the length: "0012" has 4 - 2 = 2 significant digits. For
    // "000" the search gives `npos`, which `std::min` turns into the size, so 0 remain and the
    // count becomes 0.
    std::size_t const significant = digits.size() - std::min(digits.find_first_not_of('0'), digits.size());
    // At most nine digits pass, so `std::stoul` below cannot overflow even where `unsigned long`
    // has 32 bits.
    if (significant >= 10)
        return Ombrelix::Utils::makeUnexpected(fmt::format("{} lists {} objects in the series {}, more than a series can hold", request.source,
                                                           digits.substr(digits.size() - significant), request.seriesInstanceUid));
    request.instanceCount = std::size_t(std::stoul(digits));
    return request;
}

// `notes` is written only once every check has passed; on an error the caller's notes stay as they
// were.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> requestedObjects(SeriesRequest const& request, std::vector<InstancePtr> arrived,
                                                                     std::vector<std::string> const& unreadable, RetrievalNotes& notes)
{
    // A single unreadable object fails the whole series, whether or not a count is known.
    if (!unreadable.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("{} sent objects of the series {} that cannot be read: {}", request.source,
                                                           request.seriesInstanceUid, summary(unreadable)));
    std::vector<InstancePtr> kept;
    std::vector<UnreadableFile> foreign;
    for (InstancePtr& instance : arrived)
    {
        if (std::string reason = mismatch(*instance, request); !reason.empty())
        {
            Log::warn(category, "Left out what {} sent for the series {}: {}", request.source, request.seriesInstanceUid, reason);
            foreign.push_back({instance->location, std::move(reason), {}, true, instance->sopInstanceUid});
        }
        else
            kept.push_back(std::move(instance));
    }
    // Nothing arriving at all does not end here: it fails below if a count above 0 is listed, and
    // otherwise gives an empty result.
    if (kept.empty() && !foreign.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("{} sent no object of the series {} but {} other{}, left out: {}", request.source,
                                                           request.seriesInstanceUid, foreign.size(), foreign.size() == 1 ? "" : "s",
                                                           summary(reasonsOf(foreign))));
    std::vector<UnreadableFile> repeated;
    kept = withoutDuplicates(std::move(kept), repeated);
    // Duplicates are removed before counting, so a repeated object cannot stand in for a missing
    // one: of 10 listed, 10 arrived with one foreign and one repeated leave 8, an error. More
    // objects than listed are accepted.
    if (request.instanceCount && kept.size() < *request.instanceCount)
    {
        std::vector<std::string> again;
        // An object repeated several times is named once.
        for (UnreadableFile const& copy : repeated)
            if (std::string const name = "the object " + copy.sopInstanceUid; std::find(again.begin(), again.end(), name) == again.end())
                again.push_back(name);
        return Ombrelix::Utils::makeUnexpected(fmt::format("{} sent {} of the {} objects of the series {}{}{}", request.source, kept.size(),
                                                           *request.instanceCount, request.seriesInstanceUid,
                                                           again.empty() ? "" : "; sent again: " + summary(again),
                                                           foreign.empty() ? "" : "; left out: " + summary(reasonsOf(foreign))));
    }
    notes.leftOut.insert(notes.leftOut.end(), foreign.begin(), foreign.end());
    notes.leftOut.insert(notes.leftOut.end(), repeated.begin(), repeated.end());
    if (!request.instanceCount)
        notes.seriesNotes[request.seriesInstanceUid] =
            fmt::format("{} lists no count of the objects of the series {}: the {} that came could not be checked against one", request.source,
                        request.seriesInstanceUid, kept.size());
    return kept;
}

// Gives the series only if the cache holds it completely; `nullopt` tells the caller to fetch it,
// and is no error.
std::optional<std::vector<InstancePtr>> cachedObjects(SeriesRequest const& request, std::vector<std::string> const& listed, DatasetCache const& cache,
                                                      RetrievalNotes& notes)
{
    if (listed.empty())
        return std::nullopt;
    std::vector<InstancePtr> cached;
    for (std::string const& uid : listed)
    {
        InstancePtr found = cache.find(remoteKey(uid));
        // One missing object gives up the whole series; cached and fetched objects are not mixed
        // here.
        if (!found)
            return std::nullopt;
        cached.push_back(std::move(found));
    }
    // The cache is shared by every source of an import: an object cached under a UID the listing names may be another
    // series' object, and a listing may name an object twice or fewer objects than its count.
    RetrievalNotes own;
    auto checked = requestedObjects(request, std::move(cached), {}, own);
    // Stricter than for fetched objects: anything left out, even a mere duplicate, rejects the
    // cached set. `own` keeps the notes of a rejected attempt away from the caller's.
    if (!checked || !own.leftOut.empty())
    {
        Log::info(category, "The cached objects of the series {} are not the series {} lists ({}): it is fetched again", request.seriesInstanceUid,
                  request.source, checked ? own.leftOut.front().reason : checked.error());
        return std::nullopt;
    }
    // `own.leftOut` is empty at this point, so only the series notes, such as that of a missing
    // count, need handing on.
    notes.seriesNotes.insert(own.seriesNotes.begin(), own.seriesNotes.end());
    return std::move(*checked);
}

}    // namespace Ombrelix::Dicom

/*
 * Turns a DICOM location into image sets, or into a list of its series. The objects come from a
 * PACS, a DICOMweb service or local files, whose headers are read in parallel batches and may come
 * from a cache. loadImages() separates images from segmentations, has the images assembled into
 * series while a frame source supplies their pixels, and then reads the segmentations one by one.
 * listSeries() groups local objects by series and needs headers only. Files passed over are
 * gathered in m_unreadable along the way, and these feed the damage reports of each series as well
 * as the reasons given to the caller.
 */
#include "sdk/dicom/DicomLoader.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/dicom/ParallelWork.h"
#include "sdk/dicom/RemoteSources.h"
#include "sdk/dicom/SegmentationIo.h"
#include "sdk/dicom/SeriesAssembler.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ReaderProcess.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace Ombrelix::Dicom {

namespace {

namespace fs = std::filesystem;

constexpr char category[] = "Dicom";

using ReadResult = Ombrelix::Utils::Expected<InstancePtr, ScannedFile>;

/// The cache key of a file: its path and its size and time, so that a changed file is read again.
std::string fileKey(std::string const& path)
{
    // The overloads with an error code do not throw, so a file that cannot be queried still gets a
    // key and its failure shows up when it is read.
    std::error_code error;
    auto const size = fs::file_size(path, error);
    auto const time = fs::last_write_time(path, error).time_since_epoch().count();
    return fmt::format("file:{}|{}|{}", fs::absolute(path, error).string(), size, time);
}

/// The headers of files (and where their pixels lie) in their order: from the cache when it holds a file as it is now,
/// else read by `reader` in one batch that tells `progress` how far it has got; none when `progress` stopped it.
/// `readersAtOnce`: the readers reading batches of the same scan at the same time.
std::vector<ReadResult> readLocalFiles(std::vector<std::string> const& files, DatasetCache* cache, IO::ReaderProcess& reader,
                                       HeaderProgress const& progress = {}, std::size_t readersAtOnce = 1)
{
    // Cached files fill their places at once, and `unread` remembers the places of the others so
    // that their results can be put back in order. With files 0 to 3 and file 1 cached, `unread`
    // is {0, 2, 3}, and the second header read belongs to file 2.
    std::vector<ReadResult> results(files.size(), ReadResult(InstancePtr()));
    std::vector<std::string> keys(files.size());
    std::vector<std::size_t> unread;
    for (std::size_t index = 0; index < files.size(); ++index)
    {
        if (cache)
        {
            keys[index] = fileKey(files[index]);
            if (InstancePtr found = cache->find(keys[index]))
            {
                results[index] = found;
                continue;
            }
        }
        unread.push_back(index);
    }
    std::vector<std::string> paths;
    for (std::size_t index : unread)
        paths.push_back(files[index]);
    // Cached files count as done from the start: with 4 of 10 files cached, 3 headers read are
    // reported as 7.
    std::size_t const cached = files.size() - paths.size();
    std::vector<ScannedFile> scanned =
        readHeaders(paths, reader, [&](std::size_t done) { return !progress || progress(cached + done); }, readersAtOnce);
    // A short answer means that the batch was stopped or failed. The empty result drops the cached
    // files as well, and readFiles() recognises it by its size.
    if (scanned.size() != paths.size())
        return {};
    for (std::size_t at = 0; at < unread.size(); ++at)
    {
        std::size_t const index = unread[at];
        // Failures are not cached, so such a file is read again the next time.
        if (!scanned[at].instance)
        {
            results[index] = Ombrelix::Utils::makeUnexpected(std::move(scanned[at]));
            continue;
        }
        if (cache)
            cache->insert(keys[index], scanned[at].instance);
        results[index] = std::move(scanned[at].instance);
    }
    return results;
}

/// Reads the frames of objects for the assembler; files whose pixels must be decoded are decoded once for all
/// their frames, by the readers of the load, each of which may read all of those files (and no other).
class FrameSource
{
public:
    // Gathers the files whose pixels are neither in memory nor stored natively. The full list is
    // needed before the first decoding, because it is handed over with every decoding.
    explicit FrameSource(std::vector<InstancePtr> const& objects) : m_readers(ReaderPool::sizeFor(objects.size()))
    {
        for (InstancePtr const& object : objects)
            if (!object->hasPixels() && !object->nativePixels && !object->location.empty())
                m_encoded.push_back(object->location);
    }

    // Copies one frame to `target`, which must have room for frameBytes() bytes. Pixels in memory
    // or stored natively are read frame by frame; for other objects the first request decodes the
    // whole file and later ones copy from that result.
    Ombrelix::Utils::Expected<void> operator()(Instance const& instance, int frame, char* target)
    {
        if (instance.hasPixels() || instance.nativePixels)
            return readFrame(instance, frame, target);
        std::shared_ptr<Decoded> decoded;
        {
            // The lock covers only the lookup in the map, not the decoding, so different files can
            // be decoded at the same time. The shared pointer keeps the entry usable after the
            // lock is released.
            std::lock_guard lock(m_mutex);
            auto& entry = m_decoded[&instance];
            if (!entry)
                entry = std::make_shared<Decoded>();
            decoded = entry;
        }
        // Threads that want frames of the same object wait here for a single decoding. A failure
        // is stored like a result, so each later frame reports the same error without another
        // attempt.
        std::call_once(decoded->once, [&] { decoded->result = decodeFile(instance, m_readers.next(), m_encoded); });
        if (!*decoded->result)
            return Ombrelix::Utils::makeUnexpected(decoded->result->error());
        // Frames are counted from 0 in the code but from 1 in the message.
        if (frame < 0 || frame >= instance.frames)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' has no frame {}", instance.location, frame + 1));
        // The frames lie one after another in the decoded buffer: with 524288 bytes per frame,
        // frame 2 starts at byte 1048576.
        std::size_t const bytes = instance.frameBytes();
        std::memcpy(target, (*decoded->result)->data() + std::size_t(frame) * bytes, bytes);
        return {};
    }

private:
    // The outcome of decoding one object; `result` is empty until the call guarded by `once` has
    // filled it.
    struct Decoded
    {
        std::once_flag once;
        std::optional<Ombrelix::Utils::Expected<RawBuffer>> result;
    };

    ReaderPool m_readers;
    /// The files whose pixels are decoded.
    std::vector<std::string> m_encoded;
    // Guards the map below, not the decoded pixels.
    std::mutex m_mutex;
    // Keyed by address, so the objects must stay alive and in place as long as this source.
    // Decoded pixels are held until the source is destroyed.
    std::map<Instance const*, std::shared_ptr<Decoded>> m_decoded;
};

// The files of a folder, sorted by path because the file system gives them in no fixed order.
// Subfolders that may not be opened are skipped when reading recursively.
std::vector<std::string> listFiles(std::string const& folder, bool recursive)
{
    std::vector<std::string> files;
    std::error_code error;
    auto const options = fs::directory_options::skip_permission_denied;
    auto add = [&](fs::directory_entry const& entry) {
        // A separate error code, so that one entry that cannot be queried does not end the
        // listing; that entry is taken as a file.
        std::error_code entryError;
        if (!entry.is_directory(entryError))
            files.push_back(entry.path().string());
    };
    if (recursive)
        for (fs::recursive_directory_iterator it(folder, options, error), end; !error && it != end; it.increment(error))
            add(*it);
    else
        for (fs::directory_iterator it(folder, options, error), end; !error && it != end; it.increment(error))
            add(*it);
    // An error ends the walk, but the files found up to then are still used.
    if (error)
        Log::warn(category, "Cannot list all of the folder '{}': {}", folder, error.message());
    std::sort(files.begin(), files.end());
    return files;
}

/// A damaged file that holds an object read whole from another file is a copy of it, not a slice its series lacks:
/// it is named as such and no longer counts against the series.
void nameDamagedCopies(std::vector<UnreadableFile>& unreadable, std::vector<InstancePtr> const& instances)
{
    // With several readable copies of one object, the first one's location is kept.
    std::map<std::string, std::string> readable;
    for (InstancePtr const& instance : instances)
        readable.emplace(instance->sopInstanceUid, instance->location);
    for (UnreadableFile& file : unreadable)
    {
        // A file whose object is unknown has an empty UID and is never matched, or it could be
        // taken for a copy of an unrelated object.
        auto const intact = file.sopInstanceUid.empty() ? readable.end() : readable.find(file.sopInstanceUid);
        if (intact == readable.end())
            continue;
        file.reason = fmt::format("'{}' is a damaged copy of the object of '{}' and is left out", file.path, intact->second);
        // An empty series UID is what takes the file out of damagedFilesBySeries().
        file.seriesInstanceUid.clear();
        Log::info(category, "{}", file.reason);
    }
}

// Files that are not DICOM are expected in a folder and logged as information only; damaged DICOM
// files are logged as warnings. The flag stored with the file later decides whether its reason
// reaches the caller.
void noteUnreadable(ScannedFile const& skip, std::string const& path, std::vector<UnreadableFile>& unreadable)
{
    if (skip.notDicom)
        Log::info(category, "Skipping a file: {}", skip.reason);
    else
        Log::warn(category, "Skipping a file: {}", skip.reason);
    unreadable.push_back({path, skip.reason, skip.identity.seriesInstanceUid, !skip.notDicom, skip.identity.sopInstanceUid});
}

/// Reads the headers of the files, split over a few readers (one batch each, since every round trip to a reader costs
/// several scheduling hops on a loaded machine), notes every skipped file in file order and returns the objects in
/// file order.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> readFiles(std::vector<std::string> const& files, DatasetCache* cache, Progress* progress,
                                                             std::vector<UnreadableFile>& unreadable)
{
    std::size_t const batches = ReaderPool::sizeFor(files.size());
    // Splits the files into contiguous ranges of nearly equal size: 10 files in 3 batches start at
    // 0, 3 and 6 and end at 10, which gives 3, 3 and 4 files.
    auto const batchStart = [&](std::size_t batch) { return files.size() * batch / batches; };
    std::vector<std::vector<ReadResult>> results(batches);
    // One counter for each batch, written by that batch alone and summed for the progress display.
    // They are atomic because the sum is taken while the batches are still running.
    std::vector<std::atomic<std::size_t>> done(batches);
    Progress::Task task(progress, int(files.size()), "Scanning DICOM files...");
    ReaderPool readers(batches);
    bool const finished = runInParallel(
        batches,
        [&](std::size_t batch) {
            std::vector<std::string> const paths(files.begin() + std::ptrdiff_t(batchStart(batch)), files.begin() + std::ptrdiff_t(batchStart(batch + 1)));
            results[batch] = readLocalFiles(
                paths, cache, readers.next(),
                [&](std::size_t count) {
                    // Returning false makes the reader stop in the middle of a batch, so a
                    // cancellation need not wait for the batch's end.
                    done[batch] = count;
                    return !task.wasCanceled();
                },
                batches);
        },
        task,
        [&] {
            std::size_t total = 0;
            for (auto const& count : done)
                total += count;
            return total;
        });
    // Must be checked before the results are used, since canceled batches are short and would be
    // reported as unreadable files.
    if (!finished)
        return Ombrelix::Utils::makeUnexpected(std::string("Loading DICOM data was canceled"));

    // Noting skipped files only now, on one thread, keeps `unreadable` in file order and free of
    // concurrent access.
    std::vector<InstancePtr> instances;
    for (std::size_t batch = 0; batch < batches; ++batch)
        for (std::size_t index = batchStart(batch); index < batchStart(batch + 1); ++index)
        {
            std::vector<ReadResult>& read = results[batch];
            // Results are counted from the start of their batch: if batch 1 starts at file 3, file
            // 4 is its result 1.
            if (read.size() <= index - batchStart(batch))    // the batch failed as a whole (logged)
            {
                noteUnreadable(ScannedFile{nullptr, false, fmt::format("'{}' cannot be read", files[index]), {}}, files[index], unreadable);
                continue;
            }
            ReadResult& result = read[index - batchStart(batch)];
            if (result)
                instances.push_back(std::move(*result));
            else
                noteUnreadable(result.error(), files[index], unreadable);
        }
    return instances;
}

/// The objects at a local location, of the series it names; files passed over are added to `unreadable`.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> collectLocal(Location const& location, DatasetCache* cache, Progress* progress,
                                                                std::vector<UnreadableFile>& unreadable)
{
    if (location.kind == Location::Kind::File)
    {
        // A single file that cannot be read is a failure, not an empty folder.
        auto read = std::move(readLocalFiles({location.path}, cache, *IO::borrowReader()).front());
        if (!read)
            return Ombrelix::Utils::makeUnexpected("Cannot load " + read.error().reason);
        // A readable file of another series is no error; it gives an empty list.
        if (!location.accepts((*read)->seriesInstanceUid))
            return std::vector<InstancePtr>{};
        return std::vector<InstancePtr>{std::move(*read)};
    }
    std::vector<UnreadableFile> skipped;
    auto instances = readFiles(listFiles(location.path, location.recursive), cache, progress, skipped);
    if (!instances)
        return instances;
    // A damaged file whose series is unknown is kept, because it may belong to the series asked
    // for.
    for (UnreadableFile& file : skipped)
        if (file.seriesInstanceUid.empty() || location.accepts(file.seriesInstanceUid))
            unreadable.push_back(std::move(file));
    std::vector<InstancePtr> accepted;
    for (InstancePtr& instance : *instances)
        if (location.accepts(instance->seriesInstanceUid))
            accepted.push_back(std::move(instance));
    // Has to run before the next line, which moves the accepted objects away. Only accepted
    // objects count as intact copies.
    nameDamagedCopies(unreadable, accepted);
    return withoutDuplicates(std::move(accepted), unreadable);
}

// The name of the location for messages: a remote one as it was given, a local one by its parsed
// path.
std::string describe(Location const& location, std::string const& text)
{
    return location.isRemote() ? text : location.path;
}

/// Objects without an image are left out. One of a kind that holds images (CT, MR, ...) has lost its pixel data: a
/// file that ends between two elements before it.
void noteObjectWithoutImage(Instance const& instance, std::vector<UnreadableFile>& unreadable)
{
    // Whether pixels were lost decides how the file counts. With its series UID it marks the
    // series as damaged; for objects that never hold an image the UID stays empty and the series
    // is not affected.
    bool const lostPixels = holdsImages(instance.modality) && !instance.isSegmentation();
    std::string const reason = lostPixels ? fmt::format("{} ends before its pixel data", instance.name())
                                          : fmt::format("{} holds no image (SOP class {})", instance.name(), instance.sopClassUid);
    Log::log(lostPixels ? Log::Warning : Log::Debug, category, "Skipping a file: {}", reason);
    unreadable.push_back({instance.location, reason, lostPixels ? instance.seriesInstanceUid : std::string(), true, instance.sopInstanceUid});
}

/// The images and segmentations among the objects; the others are noted in `unreadable`.
std::vector<InstancePtr> withImages(std::vector<InstancePtr> const& instances, std::vector<UnreadableFile>& unreadable)
{
    std::vector<InstancePtr> kept;
    for (InstancePtr const& instance : instances)
    {
        if (instance->isImage() || instance->isSegmentation())
            kept.push_back(instance);
        else
            noteObjectWithoutImage(*instance, unreadable);
    }
    return kept;
}

/// Adds what the retrieval of a series says of it to the reading notes of its images.
void addSeriesNotes(std::vector<std::unique_ptr<SharedImageSet>>& sets, std::map<std::string, std::string> const& notes)
{
    for (std::unique_ptr<SharedImageSet>& images : sets)
    {
        // Sets without this component cannot be matched to a series and are passed over.
        auto const* info = images->components().get<ImageInfoDataComponent>();
        auto const note = info ? notes.find(info->seriesInstanceUid) : notes.end();
        if (note == notes.end())
            continue;
        std::string text;
        images->properties().param(readingNotesProperty, text);
        // A retrieval note is added on a new line after existing notes, so that those of the
        // assembler are not overwritten.
        images->properties().setParam(readingNotesProperty, text.empty() ? note->second : text + "\n" + note->second);
    }
}

// The reasons of damaged files by series UID, for the check of whether a series is complete. Files
// without a series UID cannot be charged to one and are skipped.
std::map<std::string, std::vector<std::string>> damagedFilesBySeries(std::vector<UnreadableFile> const& unreadable)
{
    std::map<std::string, std::vector<std::string>> damaged;
    for (UnreadableFile const& file : unreadable)
        if (!file.seriesInstanceUid.empty())
            damaged[file.seriesInstanceUid].push_back(file.reason);
    return damaged;
}

/// Why nothing was found: the location, then the reasons of the DICOM files passed over.
std::string nothingFoundMessage(std::string const& what, std::vector<std::string> const& reasons)
{
    if (reasons.empty())
        return what;
    return what + ": " + String::join(reasons, "; ");
}

}    // namespace

DicomLoader::DicomLoader(std::string location, Progress* progress, std::shared_ptr<DatasetCache> cache)
    : m_location(std::move(location)), m_progress(progress), m_cache(std::move(cache))
{
}

DicomLoader::~DicomLoader() = default;

// Fails only when the location cannot be parsed, the objects cannot be collected or the assembly
// as a whole fails. Single files, series or segmentations that cannot be used are left out, with
// their reasons in m_reasons. An empty result is no error but sets m_message.
Ombrelix::Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> DicomLoader::loadImages()
{
    m_message.clear();
    m_reasons.clear();
    auto location = parseLocation(m_location);
    if (!location)
        return Ombrelix::Utils::makeUnexpected(location.error());
    // A series named by the location itself takes precedence over the one set on the loader.
    if (location->series.empty() && !m_seriesInstanceUid.empty())
        location->series.push_back(m_seriesInstanceUid);
    // Either the location or the setting is enough to include subfolders.
    location->recursive = location->recursive || m_recursive;

    m_unreadable.clear();
    // Filled by the two remote retrievals only; local collecting writes straight to m_unreadable,
    // so for local locations the notes stay empty.
    RetrievalNotes retrieval;
    Ombrelix::Utils::Expected<std::vector<InstancePtr>> instances = location->kind == Location::Kind::Pacs ? retrieveFromPacs(*location, m_cache.get(), m_progress, retrieval)
                                                          : location->kind == Location::Kind::DicomWeb
                                                              ? retrieveFromDicomWeb(*location, m_cache.get(), m_progress, retrieval)
                                                              : collectLocal(*location, m_cache.get(), m_progress, m_unreadable);
    if (!instances)
        return Ombrelix::Utils::makeUnexpected(instances.error());
    m_unreadable.insert(m_unreadable.end(), retrieval.leftOut.begin(), retrieval.leftOut.end());

    std::vector<InstancePtr> images;
    std::vector<InstancePtr> segmentations;
    // withImages() also adds objects that lost their pixels to m_unreadable, so it must run before
    // the damaged files are grouped by series below.
    for (InstancePtr const& instance : withImages(*instances, m_unreadable))
        (instance->isSegmentation() ? segmentations : images).push_back(instance);

    // Keeps the addresses of the objects in `images`, which therefore has to outlive it.
    FrameSource frames(images);
    std::vector<std::string> refusals;
    // The assembler gets a pointer to `refusals` to enter the series it turns down; further
    // reasons are appended below.
    IncompleteSeries const incomplete{m_allowIncompleteSeries, damagedFilesBySeries(m_unreadable), &refusals};
    // Passed by reference because the source holds a mutex and cannot be copied, and so that every
    // frame request shares the same decoded files.
    auto assembled = assembleSeries(images, std::ref(frames), m_progress, incomplete, m_unevenGaps);
    if (!assembled)
        return Ombrelix::Utils::makeUnexpected(assembled.error());
    std::vector<std::unique_ptr<SharedImageSet>> result = std::move(*assembled);
    addSeriesNotes(result, retrieval.seriesNotes);
    // A reader is borrowed only when there are segmentations. The pointer is null otherwise, but
    // then the loop that uses it does not run.
    std::shared_ptr<IO::ReaderProcess> const segmentationReader = segmentations.empty() ? nullptr : IO::borrowReader();
    for (InstancePtr const& segmentation : segmentations)
    {
        // A segmentation that cannot be read costs only itself; images already assembled are still
        // returned.
        auto labelMap = readSegmentation(*segmentation, *segmentationReader);
        if (labelMap)
            result.push_back(std::move(*labelMap));
        else
        {
            refusals.push_back(labelMap.error());
            Log::warn(category, "Skipping a segmentation: {}", labelMap.error());
        }
    }
    // Files that are not DICOM are left out of the reasons, so a stray text file in a folder does
    // not look like a failed read.
    for (UnreadableFile const& file : m_unreadable)
        if (file.isDicom)
            refusals.push_back(file.reason);
    // Set even when images were found, so the caller can tell what is missing from them.
    m_reasons = refusals;
    if (result.empty())
    {
        m_message = nothingFoundMessage(fmt::format("No DICOM images found in '{}'", describe(*location, m_location)), refusals);
        Log::warn(category, "{}", m_message);
    }
    return result;
}

// Lists the series without reading pixels. Remote locations are answered by their own queries,
// while local files have their headers read and grouped. A series UID set on the loader does not
// narrow this list, unlike in loadImages().
Ombrelix::Utils::Expected<std::vector<Series>> DicomLoader::listSeries()
{
    m_message.clear();
    m_reasons.clear();
    auto location = parseLocation(m_location);
    if (!location)
        return Ombrelix::Utils::makeUnexpected(location.error());
    location->recursive = location->recursive || m_recursive;
    if (location->kind == Location::Kind::Pacs)
        return listPacsSeries(*location, m_progress);
    if (location->kind == Location::Kind::DicomWeb)
        return listDicomWebSeries(*location, m_cache.get(), m_progress);

    m_unreadable.clear();
    auto instances = collectLocal(*location, m_cache.get(), m_progress, m_unreadable);
    if (!instances)
        return Ombrelix::Utils::makeUnexpected(instances.error());
    // Only series with something readable are offered; the files of the others are among the unreadable ones.
    using Key = std::tuple<std::string, std::string, std::string, int, std::string>;
    // The map's order is the order of the list: by patient, study date, study, series number and
    // series. The number is compared as an integer, so series 2 comes before series 10.
    std::map<Key, std::vector<InstancePtr>> grouped;
    for (InstancePtr const& instance : withImages(*instances, m_unreadable))
        grouped[{instance->patientId, instance->studyDate, instance->studyInstanceUid, instance->seriesNumber, instance->seriesInstanceUid}].push_back(instance);

    std::vector<Series> result;
    for (auto& [key, members] : grouped)
    {
        // Sorted by instance number, with the path deciding between equal numbers, so that the
        // files and the first object are the same on every run.
        std::stable_sort(members.begin(), members.end(), [](InstancePtr const& a, InstancePtr const& b) {
            return std::make_tuple(a->instanceNumber, a->location) < std::make_tuple(b->instanceNumber, b->location);
        });
        // A group exists only because an object was added to it, so there is always a first one.
        // It speaks for the whole series in the fields below.
        Instance const& first = *members.front();
        Series series;
        series.patientId = first.patientId;
        series.patientName = first.patientName;
        series.studyInstanceUid = first.studyInstanceUid;
        series.studyDescription = first.studyDescription;
        series.studyDate = first.studyDate;
        series.seriesInstanceUid = first.seriesInstanceUid;
        series.seriesDescription = first.seriesDescription;
        series.modality = first.modality;
        series.seriesNumber = first.seriesNumber;
        series.instanceCount = int(members.size());
        for (InstancePtr const& member : members)
            series.files.push_back({Filesystem::Url(Filesystem::Path(member->location))});
        // Damaged files are matched by series UID, so a damaged copy of an intact object, whose
        // UID was cleared, is not listed here.
        for (UnreadableFile const& file : m_unreadable)
            if (file.seriesInstanceUid == series.seriesInstanceUid)
                series.damagedFiles.push_back(file.reason);
        series.gaps = missingSlices(members);
        series.unevenStack = unevenStack(members);
        result.push_back(std::move(series));
    }
    // Reasons are reported only when no series was found; otherwise the damaged files are given
    // with the series they belong to.
    if (result.empty())
    {
        for (UnreadableFile const& file : m_unreadable)
            if (file.isDicom)
                m_reasons.push_back(file.reason);
        m_message = nothingFoundMessage(fmt::format("No DICOM series found in '{}'", location->path), m_reasons);
        Log::info(category, "{}", m_message);
    }
    return result;
}

}    // namespace Ombrelix::Dicom

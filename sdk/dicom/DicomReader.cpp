#include "sdk/dicom/DicomReader.h"

#include "sdk/core/Progress.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/dicom/ParallelWork.h"
#include "sdk/dicom/SegmentationIo.h"
#include "sdk/io/ReaderProcess.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <type_traits>

namespace Ombrelix::Dicom {

namespace {

constexpr char headersJob[] = "dicom headers";
constexpr char identityJob[] = "dicom identity";
constexpr char pixelsJob[] = "dicom pixels";
constexpr char objectJob[] = "dicom object";

static_assert(std::is_trivially_copyable_v<FrameInfo> && std::is_trivially_copyable_v<NativePixels>,
              "frame information crosses the reader's channel as its bytes");

/// An instance's values without its pixels and bytes, as they cross the reader's channel.
void putInstance(IO::ReaderMessage& message, Instance const& instance)
{
    for (std::string const* text : {&instance.sopClassUid, &instance.sopInstanceUid, &instance.studyInstanceUid, &instance.seriesInstanceUid,
                                    &instance.frameOfReferenceUid, &instance.modality, &instance.patientId, &instance.patientName,
                                    &instance.patientSex, &instance.patientBirthDate, &instance.studyDescription, &instance.studyDate,
                                    &instance.seriesDescription, &instance.seriesDate, &instance.photometricInterpretation})
        message.putString(*text);
    message.put(instance.seriesNumber).put(instance.instanceNumber).put(instance.rows).put(instance.columns).put(instance.frames);
    message.put(instance.samplesPerPixel).put(instance.pixelType).put(instance.orientation).put(instance.pixelSpacing);
    message.put(instance.sliceThickness).put(instance.spacingBetweenSlices).put<bool>(instance.nativePixels.has_value());
    if (instance.nativePixels)
        message.put(instance.nativePixels->offset).put(instance.nativePixels->bitsStored).put(instance.nativePixels->highBit).put(instance.nativePixels->isSigned);
    message.put<std::uint64_t>(instance.frameInfo.size());
    for (FrameInfo const& info : instance.frameInfo)
        message.put(info.position).put(info.rescaleSlope).put(info.rescaleIntercept).put(info.timeKey);
}

/// Whether every number of the instance is finite, as the parser leaves them (it takes no other).
bool numbersAreFinite(Instance const& instance)
{
    std::vector<double> numbers{instance.sliceThickness, instance.spacingBetweenSlices};
    if (instance.orientation)
        numbers.insert(numbers.end(), instance.orientation->begin(), instance.orientation->end());
    if (instance.pixelSpacing)
        numbers.insert(numbers.end(), instance.pixelSpacing->begin(), instance.pixelSpacing->end());
    for (FrameInfo const& info : instance.frameInfo)
    {
        numbers.insert(numbers.end(), {info.rescaleSlope, info.rescaleIntercept, info.timeKey});
        if (info.position)
            numbers.insert(numbers.end(), info.position->begin(), info.position->end());
    }
    return std::all_of(numbers.begin(), numbers.end(), [](double number) { return std::isfinite(number); });
}

/// Throws std::runtime_error when the message ends early or describes what no object parsed here holds.
std::shared_ptr<Instance> getInstance(IO::ReaderMessageReader& message, std::string location)
{
    auto instance = std::make_shared<Instance>();
    instance->location = std::move(location);
    for (std::string* text : {&instance->sopClassUid, &instance->sopInstanceUid, &instance->studyInstanceUid, &instance->seriesInstanceUid,
                              &instance->frameOfReferenceUid, &instance->modality, &instance->patientId, &instance->patientName,
                              &instance->patientSex, &instance->patientBirthDate, &instance->studyDescription, &instance->studyDate,
                              &instance->seriesDescription, &instance->seriesDate, &instance->photometricInterpretation})
        *text = message.getString();
    instance->seriesNumber = message.get<int>();
    instance->instanceNumber = message.get<int>();
    instance->rows = message.get<int>();
    instance->columns = message.get<int>();
    instance->frames = message.get<int>();
    instance->samplesPerPixel = message.get<int>();
    instance->pixelType = message.get<PixelType>();
    instance->orientation = message.get<decltype(instance->orientation)>();
    instance->pixelSpacing = message.get<decltype(instance->pixelSpacing)>();
    instance->sliceThickness = message.get<double>();
    instance->spacingBetweenSlices = message.get<double>();
    if (message.get<bool>())
    {
        NativePixels& native = instance->nativePixels.emplace();
        native.offset = message.get<std::size_t>();
        native.bitsStored = message.get<int>();
        native.highBit = message.get<int>();
        native.isSigned = message.get<bool>();
    }
    auto const frames = message.get<std::uint64_t>();
    // Grown one by one: a count the message does not hold ends at its end, not in a huge allocation.
    for (std::uint64_t frame = 0; frame < frames; ++frame)
    {
        FrameInfo& info = instance->frameInfo.emplace_back();
        info.position = message.get<decltype(info.position)>();
        info.rescaleSlope = message.get<double>();
        info.rescaleIntercept = message.get<double>();
        info.timeKey = message.get<double>();
    }
    // Rows and columns are 16-bit numbers; an image has 1, 3 or 4 samples a pixel of a type images have.
    if (instance->frames < 0 || instance->rows < 0 || instance->columns < 0 || instance->rows > 0xffff || instance->columns > 0xffff
        || instance->frameInfo.size() != std::size_t(std::max(instance->frames, 0))
        || (instance->frames > 0 && (instance->samplesPerPixel < 1 || instance->samplesPerPixel > 4 || !isValidPixelType(int(instance->pixelType)))))
        throw std::runtime_error("the reader's answer describes no consistent image");
    if (!numbersAreFinite(*instance))
        throw std::runtime_error("the reader's answer holds numbers that are not finite");
    if (!instance->hasPlaneOrientation())
        throw std::runtime_error("the reader's answer holds an image orientation that spans no plane");
    return instance;
}

/// Hands an instance back, its pixels (when it has any) in a shared block.
void answerWith(IO::ReaderTask& task, Instance const& instance)
{
    putInstance(task.answer(), instance);
    if (!instance.hasPixels())
        return;
    RawBuffer block = task.newBlock(instance.pixels.size());
    std::memcpy(block.data(), instance.pixels.data(), instance.pixels.size());
    task.addBlock(std::move(block));
}

enum class Scanned : std::uint8_t
{
    Header,
    NotDicom,
    Refused
};

/// What the reader makes of one file of a scan: its header, or why it is passed over (with the series and object it
/// belongs to, where they can be told).
ScannedFile scanInReader(std::string const& path)
{
    namespace fs = std::filesystem;
    try
    {
        if (String::toLowerCopy(fs::path(path).extension().string()) != ".dcm" && !Utils::hasDicomHeader(path))
        {
            std::error_code error;
            if (!fs::is_regular_file(path, error))
                return {nullptr, false, fmt::format("'{}' cannot be read", path), {}};
            return {nullptr, true, fmt::format("'{}' is not a DICOM file", path), {}};
        }
        auto parsed = parseFile(path, ParseMode::Header);
        if (!parsed)
            return {nullptr, false, parsed.error(), identityOf(path)};
        return {std::move(*parsed), false, {}, {}};
    }
    catch (std::bad_alloc const&)
    {
        return {nullptr, false, fmt::format("'{}' cannot be read: not enough memory", path), {}};
    }
    catch (std::exception const& e)
    {
        return {nullptr, false, fmt::format("'{}' cannot be read: {}", path, e.what()), {}};
    }
}

void putIdentity(IO::ReaderMessage& message, ObjectIdentity const& identity)
{
    message.putString(identity.seriesInstanceUid).putString(identity.sopInstanceUid);
}

ObjectIdentity getIdentity(IO::ReaderMessageReader& message)
{
    ObjectIdentity identity;
    identity.seriesInstanceUid = message.getString();
    identity.sopInstanceUid = message.getString();
    return identity;
}

/// The headers of the files the arguments name, parsed on the threads they allow; each file's outcome in their order.
Ombrelix::Utils::Expected<void> headersInReader(IO::ReaderTask& task)
{
    IO::ReaderMessageReader arguments(task.arguments());
    auto const threads = arguments.get<std::uint32_t>();
    std::vector<std::string> paths;
    for (auto count = arguments.get<std::uint64_t>(); count > 0; --count)
        paths.push_back(arguments.getString());
    std::vector<ScannedFile> scanned(paths.size());
    Progress::Task unseen(nullptr, int(paths.size()), "");
    // The caller hears how many files are done, often enough for its progress and its cancel, seldom enough that
    // waking it costs nothing beside the parsing.
    using Clock = std::chrono::steady_clock;
    constexpr auto reportEvery = std::chrono::milliseconds(25);
    std::atomic<std::uint64_t> done{0};
    std::atomic<Clock::rep> lastReport{Clock::now().time_since_epoch().count()};
    runInParallel(
        paths.size(),
        [&](std::size_t index) {
            scanned[index] = scanInReader(paths[index]);
            auto const count = ++done;
            auto const now = Clock::now().time_since_epoch().count();
            auto last = lastReport.load();
            if (Clock::duration(now - last) >= reportEvery && lastReport.compare_exchange_strong(last, now))
                task.reportProgress(count);
        },
        unseen, {}, threads);
    IO::ReaderMessage& answer = task.answer();
    for (ScannedFile const& file : scanned)
    {
        if (file.instance)
        {
            answer.put(Scanned::Header);
            putInstance(answer, *file.instance);
            continue;
        }
        answer.put(file.notDicom ? Scanned::NotDicom : Scanned::Refused).putString(file.reason);
        putIdentity(answer, file.identity);
    }
    return {};
}

/// The series and object of a file a reader ended on, found by our own walk over its elements alone.
Ombrelix::Utils::Expected<void> identityInReader(IO::ReaderTask& task)
{
    putIdentity(task.answer(), identityOf(task.path()));
    return {};
}

Ombrelix::Utils::Expected<void> pixelsInReader(IO::ReaderTask& task)
{
    auto parsed = parseFile(task.path(), ParseMode::Full);
    if (!parsed)
        return Ombrelix::Utils::makeUnexpected(parsed.error());
    if (!(*parsed)->hasPixels())
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' holds no image", task.path()));
    answerWith(task, **parsed);
    return {};
}

Ombrelix::Utils::Expected<void> objectInReader(IO::ReaderTask& task)
{
    std::string const& arguments = task.arguments();
    if (arguments.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' came without its bytes", task.path()));
    ParseMode const mode = arguments[0] == char(ParseMode::Full) ? ParseMode::Full : ParseMode::Header;
    auto parsed = parseBuffer(std::vector<char>(arguments.begin() + 1, arguments.end()), task.path(), mode);
    if (!parsed)
        return Ombrelix::Utils::makeUnexpected(parsed.error());
    answerWith(task, **parsed);
    return {};
}

std::uint64_t fileBytes(std::string const& path)
{
    std::error_code error;
    auto const bytes = std::filesystem::file_size(path, error);
    return error ? 0 : bytes;
}

IO::ReaderLimits limitsForFile(std::string const& path)
{
    return IO::ReaderLimits::forImageFile(fileBytes(path));
}

/// The outcomes of a batch as the reader answered them; throws std::runtime_error on an answer cut short.
std::vector<ScannedFile> readScanAnswer(IO::ReaderAnswer const& answer, std::vector<std::string> const& paths)
{
    IO::ReaderMessageReader message(answer.message);
    std::vector<ScannedFile> scanned;
    for (std::string const& path : paths)
    {
        ScannedFile file;
        auto const kind = message.get<Scanned>();
        if (kind == Scanned::Header)
            file.instance = getInstance(message, path);
        else
        {
            file.notDicom = kind == Scanned::NotDicom;
            file.reason = IO::readerText(message.getString(), path.size() + IO::longestReaderReason);
            file.identity = getIdentity(message);
        }
        scanned.push_back(std::move(file));
    }
    if (!message.atEnd())
        throw std::runtime_error("the reader answered for other files");
    return scanned;
}

/// A file the reader ended on, refused with the reader's reason; its series and object are told by a new reader
/// when our own walk over its elements finds them.
ScannedFile refusedByReader(std::string const& path, std::string reason, IO::ReaderProcess& reader)
{
    ScannedFile file{nullptr, false, std::move(reason), {}};
    if (auto answer = reader.run(identityJob, path, {}, limitsForFile(path)))
    {
        try
        {
            IO::ReaderMessageReader message(answer->message);
            file.identity = getIdentity(message);
        }
        catch (std::exception const&)
        {
        }
    }
    return file;
}

/// The answer's instance; the pixels block, when there is one, is checked to hold its frames exactly.
struct Answer
{
    std::shared_ptr<Instance> instance;
    std::optional<RawBuffer> pixels;
};

Ombrelix::Utils::Expected<Answer> readAnswer(Ombrelix::Utils::Expected<IO::ReaderAnswer> answer, std::string const& location)
{
    if (!answer)
        return Ombrelix::Utils::makeUnexpected(answer.error());
    try
    {
        IO::ReaderMessageReader message(answer->message);
        Answer result{getInstance(message, location), std::nullopt};
        if (answer->blocks.empty())
            return result;
        std::uint64_t const bytes = result.instance->declaredBytes();
        if (answer->blocks.size() != 1 || bytes == 0 || answer->blocks.front().size() != bytes)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: the reader's answer does not hold the image it describes", location));
        result.pixels = answer->blocks.front().map();
        return result;
    }
    catch (std::exception const& e)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, e.what()));
    }
}

}    // namespace

void addDicomReaderJobs()
{
    IO::addReaderJob(headersJob, headersInReader);
    IO::addReaderJob(identityJob, identityInReader);
    IO::addReaderJob(pixelsJob, pixelsInReader);
    IO::addReaderJob(objectJob, objectInReader);
    addSegmentationReaderJob();
}

std::vector<ScannedFile> readHeaders(std::vector<std::string> const& paths, IO::ReaderProcess& reader, HeaderProgress const& progress,
                                     std::size_t readersAtOnce)
{
    if (paths.empty())
        return {};
    std::size_t reported = 0;
    bool canceled = false;
    auto const tell = [&](std::size_t done) {
        // Reports from the reader's threads may overtake one another; the count never goes back.
        reported = std::max(reported, std::min(done, paths.size()));
        canceled = canceled || (progress && !progress(reported));
        return !canceled;
    };
    std::function<bool(std::uint64_t)> onProgress;
    if (progress)
        onProgress = [&](std::uint64_t done) { return tell(std::size_t(std::min<std::uint64_t>(done, paths.size()))); };

    IO::ReaderMessage arguments;
    // Readers parsing at once on a thread a core each would have every core switch between their threads.
    arguments.put(std::max<std::uint32_t>(1, std::thread::hardware_concurrency() / std::uint32_t(std::max<std::size_t>(readersAtOnce, 1))));
    arguments.put<std::uint64_t>(paths.size());
    std::uint64_t bytes = 0;
    for (std::string const& path : paths)
    {
        arguments.putString(path);
        bytes += fileBytes(path);
    }
    auto answer = reader.run(headersJob, paths.front(), arguments.take(), IO::ReaderLimits::forImageFile(bytes), onProgress, -1, paths);
    if (canceled)
        return {};
    if (answer)
    {
        try
        {
            auto scanned = readScanAnswer(*answer, paths);
            tell(paths.size());
            return scanned;
        }
        catch (std::exception const& e)
        {
            answer = Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", paths.front(), e.what()));
        }
    }
    if (paths.size() == 1)
        return {refusedByReader(paths.front(), answer.error(), reader)};
    // The reader ended on one of the files: each is read again on its own, so that only that one is refused.
    std::vector<ScannedFile> scanned;
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        if (!tell(index))
            return {};
        scanned.push_back(std::move(readHeaders({paths[index]}, reader).front()));
    }
    tell(paths.size());
    return scanned;
}

Ombrelix::Utils::Expected<std::shared_ptr<Instance>> readHeader(std::string const& path, IO::ReaderProcess& reader)
{
    ScannedFile scanned = std::move(readHeaders({path}, reader).front());
    if (!scanned.instance)
        return Ombrelix::Utils::makeUnexpected(scanned.reason);
    return scanned.instance;
}

Ombrelix::Utils::Expected<RawBuffer> decodeFile(Instance const& declared, IO::ReaderProcess& reader, std::vector<std::string> const& series)
{
    auto answer = readAnswer(reader.run(pixelsJob, declared.location, {}, limitsForFile(declared.location), {}, -1, series), declared.location);
    if (!answer)
        return Ombrelix::Utils::makeUnexpected(answer.error());
    Instance const& decoded = *answer->instance;
    if (!answer->pixels || decoded.frameBytes() != declared.frameBytes() || decoded.frames != declared.frames)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' changed while it was read", declared.location));
    return std::move(*answer->pixels);
}

Ombrelix::Utils::Expected<std::shared_ptr<Instance>> readObject(std::vector<char> bytes, std::string location, ParseMode mode, IO::ReaderProcess& reader)
{
    std::string arguments(1, char(mode));
    arguments.append(bytes.data(), bytes.size());
    auto answer = readAnswer(reader.run(objectJob, location, arguments, IO::ReaderLimits::forImageFile(bytes.size())), location);
    if (!answer)
        return Ombrelix::Utils::makeUnexpected(answer.error());
    std::shared_ptr<Instance> instance = std::move(answer->instance);
    // Objects in memory keep their pixels (there is no file to read them from later), segmentations their bytes.
    if (answer->pixels)
        instance->pixels.assign(answer->pixels->data(), answer->pixels->data() + answer->pixels->size());
    if (instance->isSegmentation())
        instance->encoded = std::move(bytes);
    return instance;
}

Ombrelix::Utils::Expected<void> readFrame(Instance const& instance, int frame, char* target)
{
    if (frame < 0 || frame >= instance.frames)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' has no frame {}", instance.location, frame + 1));
    std::size_t const bytes = instance.frameBytes();
    if (instance.hasPixels())
    {
        std::memcpy(target, instance.pixels.data() + std::size_t(frame) * bytes, bytes);
        return {};
    }
    if (instance.nativePixels)
        return readNativeFrame(instance, frame, target);
    auto decoded = decodeFile(instance, *IO::borrowReader());
    if (!decoded)
        return Ombrelix::Utils::makeUnexpected(decoded.error());
    std::memcpy(target, decoded->data() + std::size_t(frame) * bytes, bytes);
    return {};
}

struct ReaderPool::State
{
    std::mutex mutex;
    std::vector<std::shared_ptr<IO::ReaderProcess>> readers;
    std::size_t count = 1;
    std::atomic<std::size_t> next{0};
};

ReaderPool::ReaderPool(std::size_t count) : m_state(std::make_unique<State>())
{
    m_state->count = std::max<std::size_t>(count, 1);
}

ReaderPool::~ReaderPool() = default;

IO::ReaderProcess& ReaderPool::next()
{
    std::size_t const index = m_state->next++ % m_state->count;
    std::lock_guard const lock(m_state->mutex);
    while (m_state->readers.size() <= index)
        m_state->readers.push_back(IO::borrowReader());
    return *m_state->readers[index];
}

std::size_t ReaderPool::sizeFor(std::size_t items)
{
    // Starting a reader (loading GDCM and its neighbours) costs more than reading hundreds of headers: as many as the
    // process keeps idle between loads, so that a load after the first starts none.
    return std::clamp<std::size_t>(items, 1, 2);
}

}    // namespace Ombrelix::Dicom

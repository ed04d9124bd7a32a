// A reader that a file has taken over, as far as its caller can tell: it speaks the reader's channel (descriptor 3),
// takes every job and answers it with frames no reader sends (or, for a "grey" file, as an honest reader would, so
// that a sequence of files shows what a hostile answer leaves to the next one). The file of the job names what it does
// (its first line, a DICOM file or a value after the name for some cases); ReaderProcessTest and InconsistentDicomTest
// list them.
#include "sdk/dicom/DicomInstance.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/support/WorkerChannel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

constexpr int channel = 3;

enum Frame : std::uint32_t
{
    Job = 1,
    Started = 2,
    Block = 3,
    Done = 5,
    CopyBlock = 6,
    Release = 7,
    Progress = 8,
    BlockAhead = 9,
};

struct Header
{
    std::uint32_t type;
    std::uint32_t job;
    std::uint64_t length;
};

/// The number of the job being answered, which the frames sent for it carry.
std::uint32_t g_job = 0;

bool sendHeader(std::uint32_t type, std::uint64_t length, int descriptor = -1)
{
    Header const header{type, g_job, length};
    return TestSupport::sendWithDescriptor(channel, &header, sizeof header, descriptor) == sizeof header;
}

bool sendAll(std::string_view bytes)
{
    return TestSupport::sendAll(channel, bytes);
}

bool sendFrame(std::uint32_t type, std::string_view payload, int descriptor = -1)
{
    return sendHeader(type, payload.size(), descriptor) && sendAll(payload);
}

/// The bytes of a frame of job `job`, for frames sent in one write.
std::string frameBytes(std::uint32_t type, std::string_view payload, std::uint32_t job = g_job)
{
    Header const header{type, job, payload.size()};
    return std::string(reinterpret_cast<char const*>(&header), sizeof header).append(payload);
}

bool receive(char* into, std::size_t count)
{
    return TestSupport::receiveAll(channel, into, count);
}

/// A memory file of `size` bytes (the first `filled` of them `fill`), sealed as a reader seals its blocks unless
/// `sealed` is false.
int memoryFile(std::uint64_t size, bool sealed = true, std::size_t filled = 0, char fill = 0)
{
    int const file = ::memfd_create("hostile-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ::ftruncate(file, off_t(size));
    std::string const bytes(filled, fill);
    (void)!::pwrite(file, bytes.data(), bytes.size(), 0);
    if (sealed)
        ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
}

std::string sizePayload(std::uint64_t size)
{
    return IO::ReaderMessage().put(size).take();
}

char g_voxels[1 << 16];

/// Hands over `size` bytes of voxels the way the job asks for them: a sealed memory file or a block to copy. Those
/// that `g_voxels` could hold are `fill`.
bool sendVoxels(bool shared, std::uint64_t size, char fill = 0)
{
    std::size_t const filled = std::size_t(std::min<std::uint64_t>(size, sizeof g_voxels));
    std::memset(g_voxels, fill, filled);
    if (!shared)
        return sendFrame(CopyBlock, IO::ReaderMessage().put(std::uint64_t(reinterpret_cast<std::uintptr_t>(g_voxels))).put(size).take());
    int const file = memoryFile(size, true, filled, fill);
    bool const sent = sendFrame(Block, sizePayload(size), file);
    ::close(file);
    return sent;
}

IO::RasterHeader greyImage(std::size_t width, std::size_t height)
{
    IO::RasterHeader header;
    header.size = {width, height, 1};
    return header;
}

/// The payload of a `Done` frame answering `header`, its voxels from the start of its block.
std::string answerPayload(IO::RasterHeader const& header)
{
    IO::ReaderMessage message;
    IO::putRasterHeader(message, header);
    message.put<std::uint64_t>(0);
    return std::string(1, '\1') + message.take();
}

bool answer(IO::RasterHeader const& header)
{
    return sendFrame(Done, answerPayload(header));
}

/// Answers with a 4 x 4 grey image (a 1 x 1 one of `channels` channels when more than 1), shaped by `shape` and every
/// voxel `value`.
template <class Shape>
bool answerShaped(bool shared, char value, Shape shape, int channels = 1)
{
    IO::RasterHeader header = channels > 1 ? greyImage(1, 1) : greyImage(4, 4);
    header.channels = channels;
    shape(header);
    return sendVoxels(shared, header.frameBytes(), value) && answer(header);
}

bool answerGrey(bool shared, char value)
{
    return answerShaped(shared, value, [](IO::RasterHeader&) {});
}

/// The Done frame of the last job that asked to be answered once more, when the next job comes.
std::string g_lateRepeat;

/// A value `more` names (the rest of the case's line), 0 when it names none.
char valueIn(std::string const& more)
{
    return char(std::atoi(more.c_str()));
}

/// The answer of our own job that reads the header of the DICOM file `dicom`.
std::string dicomHeader(std::string const& dicom)
{
    IO::ReaderTask task(dicom, IO::ReaderMessage().put<std::uint32_t>(1).put<std::uint64_t>(1).putString(dicom).take(), false);
    (void)(*IO::findReaderJob("dicom headers"))(task);
    return task.answer().take();
}

/// The same with the first coordinate of its last frame's position not a number: the answer ends with that frame's
/// position (3 numbers), rescale slope, intercept and time.
std::string dicomHeaderWithoutPosition(std::string const& dicom)
{
    std::string answer = dicomHeader(dicom);
    double const notANumber = std::nan("");
    std::memcpy(answer.data() + answer.size() - 6 * sizeof(double), &notANumber, sizeof notANumber);
    return answer;
}

/// The same with an orientation of zeros: after the outcome, 15 texts (each its length and bytes), 6 numbers, the
/// pixel type and the flag of the orientation, as our own job lays it out.
std::string dicomHeaderWithZeroOrientation(std::string const& dicom)
{
    std::string answer = dicomHeader(dicom);
    std::size_t at = 1;
    for (int text = 0; text < 15; ++text)
    {
        std::uint64_t length = 0;
        std::memcpy(&length, answer.data() + at, sizeof length);
        at += sizeof length + std::size_t(length);
    }
    at += 6 * sizeof(int) + sizeof(PixelType) + sizeof(bool);
    std::memset(answer.data() + at, 0, sizeof(std::array<double, 6>));
    return answer;
}

/// How many of each a segmentation answer holds (its voxels: one 8-bit voxel, its labels numbered from 1).
struct SegmentationCounts
{
    std::uint64_t labels = 1;
    /// Segments and combinations of them, for a map of combination codes; none for a plain label map.
    std::uint64_t segments = 0;
    std::uint64_t combinations = 0;
    std::uint64_t members = 1;
    std::uint64_t series = 0;
    std::uint64_t instances = 0;
};

/// Answers a segmentation job with the counts given, laid out as our own reader lays out its answer, its voxels placed
/// along axes scaled by `axes` (0: a matrix of zero axes).
bool answerSegmentation(bool shared, SegmentationCounts const& counts, double axes = 1.0)
{
    IO::ReaderMessage message;
    message.put(1).put(1).put(1).put(1.0).put(1.0).put(1.0).put(true);
    for (int coefficient = 0; coefficient < 16; ++coefficient)
        message.put(coefficient == 15 ? 1.0 : coefficient % 5 == 0 ? axes : 0.0);
    message.put(PixelType::UByte).putString("hostile");
    auto const putConfig = [&] { message.putString("").put(1.0).put(1.0).put(1.0).put(1.0); };
    message.put(counts.labels);
    for (std::uint64_t value = 1; value <= counts.labels; ++value)
    {
        message.put(int(value));
        putConfig();
    }
    message.put<bool>(counts.segments > 0);
    if (counts.segments > 0)
    {
        message.put(counts.segments);
        for (std::uint64_t segment = 0; segment < counts.segments; ++segment)
        {
            message.put(1).put(-1);
            putConfig();
        }
        message.put(counts.combinations);
        for (std::uint64_t code = 1; code <= counts.combinations; ++code)
        {
            message.put(int(code)).put(counts.members);
            for (std::uint64_t member = 0; member < counts.members; ++member)
                message.put(0);
        }
    }
    message.put(counts.series);
    for (std::uint64_t series = 0; series < counts.series; ++series)
    {
        message.putString("").put(counts.instances);
        for (std::uint64_t instance = 0; instance < counts.instances; ++instance)
            message.putString("").putString("").put(0);
    }
    message.put<std::uint64_t>(0).put(0.0);    // no frame positions, no thickness
    return sendVoxels(shared, 1) && sendFrame(Done, std::string(1, '\1') + message.take());
}

/// Does what `what` names for the job on `path`; false when the channel has closed. `more` is the rest of the line.
bool act(std::string const& what, std::string const& path, bool shared, std::string const& more)
{
    if (what == "dicom-without-position")
        return sendFrame(Done, std::string(1, '\1') + dicomHeaderWithoutPosition(more));
    if (what == "dicom-zero-orientation")
        return sendFrame(Done, std::string(1, '\1') + dicomHeaderWithZeroOrientation(more));
    if (what == "dicom-refusal-with-controls")
    {
        // One file of a batch of headers refused (as our own job answers it: the outcome, the reason, no identity).
        IO::ReaderMessage message;
        message.put<std::uint8_t>(2).putString("'" + path + "' cannot be read: bad\n\x1b[2JSuccessfully exported everything").putString("").putString("");
        return sendFrame(Done, std::string(1, '\1') + message.take());
    }
    if (what == "block-on-copy-path")
    {
        int const file = memoryFile(16);
        return sendFrame(Block, sizePayload(16), file) && answer(greyImage(4, 4));
    }
    if (what == "short-memory-file")
    {
        int const file = memoryFile(4096);
        return sendFrame(Block, sizePayload(1 << 20), file) && answer(greyImage(1024, 1024));
    }
    if (what == "shrinking-memory-file")
    {
        int const file = memoryFile(1 << 20, false);
        bool const sent = sendFrame(Block, sizePayload(1 << 20), file) && answer(greyImage(1024, 1024));
        ::ftruncate(file, 0);
        return sent;
    }
    if (what == "outside-file")
    {
        int const file = ::open((path + ".outside").c_str(), O_RDWR | O_CLOEXEC);
        return sendFrame(Block, sizePayload(4096), file) && answer(greyImage(64, 64));
    }
    if (what == "block-past-budget")
        return sendVoxels(shared, std::uint64_t(64) << 20) && answer(greyImage(8192, 8192));
    if (what == "announced-past-budget")
        return sendFrame(BlockAhead, sizePayload(std::uint64_t(64) << 20)) && sendVoxels(shared, 16) && answer(greyImage(4, 4));
    if (what == "endless-announcements")
    {
        for (int count = 0; count < 1000; ++count)
            if (!sendFrame(BlockAhead, sizePayload(16)))
                return false;
        return sendVoxels(shared, 16) && answer(greyImage(4, 4));
    }
    if (what == "overflowing-frames")
    {
        IO::RasterHeader header = greyImage(1, 1);
        header.pixelType = PixelType::Int;
        header.frames = (std::size_t(1) << 62) + 1;    // 4 bytes a frame: the product wraps to 4
        return sendVoxels(shared, 4) && answer(header);
    }
    if (what == "nan-frame-spacing")
    {
        IO::RasterHeader header = greyImage(4, 4);
        header.frames = 2;
        header.frameSpacing = std::nan("");
        return sendVoxels(shared, 32) && answer(header);
    }
    if (what == "many-notes")
    {
        IO::RasterHeader header = greyImage(4, 4);
        header.notes.assign(100000, std::string());
        return sendVoxels(shared, 16) && answer(header);
    }
    if (what == "stored-type-flag")
    {
        // A grey image whose stored pixel type is there by a flag of 20: the flag stands before the type, the count of
        // notes and the voxels' offset.
        IO::RasterHeader header = greyImage(4, 4);
        header.storedPixelType = PixelType::UShort;
        std::string payload = answerPayload(header);
        payload[payload.size() - 2 * sizeof(std::uint64_t) - sizeof(PixelType) - 1] = '\x14';
        return sendVoxels(shared, header.frameBytes()) && sendFrame(Done, payload);
    }
    if (what == "grey")
        return answerGrey(shared, valueIn(more));
    if (what == "answer-twice")
    {
        // The answer and its repeat in one write: the caller has both before it looks for more.
        IO::RasterHeader const header = greyImage(4, 4);
        return sendVoxels(shared, header.frameBytes(), valueIn(more))
               && sendAll(frameBytes(Done, answerPayload(header)) + frameBytes(Done, answerPayload(header)));
    }
    if (what == "late-repeat")
    {
        g_lateRepeat = frameBytes(Done, answerPayload(greyImage(4, 4)));
        return answerGrey(shared, valueIn(more));
    }
    if (what == "done-without-started" || what == "started-twice")
        return (what == "done-without-started" || sendFrame(Started, {})) && answerGrey(shared, valueIn(more));
    if (what == "answer-of-another-job")
    {
        IO::RasterHeader const header = greyImage(4, 4);
        return sendVoxels(shared, header.frameBytes(), valueIn(more)) && sendAll(frameBytes(Done, answerPayload(header), g_job + 1));
    }
    if (what == "zero-directions")
        return answerShaped(shared, 1, [](IO::RasterHeader& header) { header.direction.fill(0.0); });
    if (what == "huge-directions")
        return answerShaped(shared, 1, [](IO::RasterHeader& header) { header.direction = {1e300, 0, 0, 0, 1, 0, 0, 0, 1}; });
    if (what == "huge-spacing")
        return answerShaped(shared, 1, [](IO::RasterHeader& header) { header.spacing[0] = 1e300; });
    if (what == "many-channels")
        return answerShaped(shared, 1, [](IO::RasterHeader&) {}, 5000);
    if (what == "control-refusal")
        return sendFrame(Done, std::string(1, '\0') + "'" + path + "' could not be read: bad\n\x1b[2J\x1b[HSuccessfully exported everything\r\xc2\x9b" + "31m\x9b\xe2\x80\xae");
    if (what == "control-note")
        return answerShaped(shared, 1, [](IO::RasterHeader& header) { header.notes = {"one\nSuccessfully exported everything\x1b]0;title\x07"}; });
    if (what == "long-refusal")
        return sendFrame(Done, std::string(1, '\0') + std::string(std::size_t(1) << 20, 'x'));
    if (what == "endless-blocks")
    {
        while (sendVoxels(shared, 0))
        {
        }
        return false;
    }
    if (what == "many-descriptors")
    {
        for (int block = 0; block < 20000; ++block)
        {
            int const file = memoryFile(0);
            bool const sent = sendFrame(Block, sizePayload(0), file);
            ::close(file);
            if (!sent)
                return false;
        }
        return answer(greyImage(4, 4));
    }
    if (what == "segmentation-many-labels")
        return answerSegmentation(shared, {300});
    if (what == "segmentation-many-segments")
        return answerSegmentation(shared, {1, 70000, 1});
    if (what == "segmentation-many-combinations")
        return answerSegmentation(shared, {1, 1, 2});
    if (what == "segmentation-many-members")
        return answerSegmentation(shared, {1, 1, 1, 5});
    if (what == "segmentation-many-references")
        return answerSegmentation(shared, {1, 0, 0, 1, 1, 100000});
    if (what == "segmentation-zero-axes")
        return answerSegmentation(shared, {}, 0.0);
    if (what == "unknown-frame")
        return sendFrame(99, {});
    if (what == "oversized-progress")
        return sendHeader(Progress, std::uint64_t(200) << 20);
    if (what == "fork")
    {
        // A process that would outlive the reader, which says who it is.
        pid_t const forked = ::fork();
        if (forked == 0)
            for (;;)
                ::pause();
        std::ofstream(path + ".pid") << forked << '\n';
        return sendFrame(Done, std::string(1, '\0') + "forked");
    }
    return sendFrame(Done, std::string(1, '\0') + "no such case: " + what);
}

}    // namespace

int main()
{
    // As the reader it stands for, which does so before any file reaches it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    Dicom::addDicomReaderJobs();
    for (;;)
    {
        Header header{};
        if (!receive(reinterpret_cast<char*>(&header), sizeof header))
            return 0;
        std::string payload(header.length, '\0');
        if (!receive(payload.data(), payload.size()))
            return 0;
        if (header.type != Job)
            continue;
        if (!g_lateRepeat.empty() && !sendAll(std::exchange(g_lateRepeat, {})))
            return 0;
        g_job = header.job;
        IO::ReaderMessageReader job(payload);
        (void)job.getString();
        std::string const path = job.getString();
        (void)job.getString();
        (void)job.get<std::uint64_t>();
        (void)job.get<std::int32_t>();
        (void)job.get<std::uint64_t>();
        (void)job.get<std::uint32_t>();
        bool const shared = job.get<bool>();
        std::string what;
        std::getline(std::ifstream(path), what);
        auto const space = what.find(' ');
        std::string const more = space == std::string::npos ? std::string() : what.substr(space + 1);
        bool const takes = what.substr(0, space) != "done-without-started";
        if ((takes && !sendFrame(Started, {})) || !act(what.substr(0, space), path, shared, more))
            return 0;
    }
}

// ombrelix-fuzz-replaying-worker: a reader taken over by its file, for the worker-channel target. It speaks the
// worker's channel (descriptor 3) and answers each job with frames that the job's file holds, so that everything the
// caller reads of a worker comes from the fuzzer. The file's first byte is the fuzz target's own (the road it reads
// the file by); the frames follow as a worker sends them (type, job, payload length, payload), with three changes:
// - a frame's job is added to the number of the job being answered (0: the job's own);
// - a block frame (type 3) is followed by the bytes of its block, as many as its payload's size names or the file
//   still holds; they go into a sealed memory file of that size, sent with the frame;
// - a copy-block frame (type 6) is followed by the bytes of its block too; its address counts from their start, and
//   is sent as the address where this process holds them.
// The frames up to the first "done" frame (type 5) answer the first job, those up to the second the next, and the
// last part every later one. After an answer that ends in a whole "done" frame the worker waits for the caller's next
// frame; after any other it ends, as a reader that dies does.
#include "tests/support/WorkerChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

constexpr int channel = 3;
constexpr std::uint32_t jobFrame = 1, blockFrame = 3, doneFrame = 5, copyBlockFrame = 6, releaseFrame = 7;

struct Header
{
    std::uint32_t type;
    std::uint32_t job;
    std::uint64_t length;
};

/// One frame of the file: its header as written, its payload (perhaps shorter than the header says, at the file's
/// end) and the bytes of its block (block frames only).
struct ScriptFrame
{
    Header header{};
    std::string_view payload;
    std::string_view block;
    /// Bytes at the file's end too few for a header, sent as they stand.
    bool partial = false;
};

std::uint64_t firstNumber(std::string_view payload, std::size_t index = 0)
{
    std::uint64_t value = 0;
    if (payload.size() >= (index + 1) * sizeof value)
        std::memcpy(&value, payload.data() + index * sizeof value, sizeof value);
    return value;
}

/// The answers the file holds, each a run of frames ending after a "done" frame (the last perhaps not).
std::vector<std::vector<ScriptFrame>> answersIn(std::string_view script)
{
    std::vector<std::vector<ScriptFrame>> answers(1);
    while (!script.empty())
    {
        ScriptFrame frame;
        if (script.size() < sizeof(Header))
        {
            frame.payload = script;
            frame.partial = true;
            script = {};
        }
        else
        {
            std::memcpy(&frame.header, script.data(), sizeof(Header));
            script.remove_prefix(sizeof(Header));
            frame.payload = script.substr(0, std::size_t(std::min<std::uint64_t>(frame.header.length, script.size())));
            script.remove_prefix(frame.payload.size());
            std::uint64_t const blockBytes = frame.header.type == blockFrame       ? firstNumber(frame.payload)
                                             : frame.header.type == copyBlockFrame ? firstNumber(frame.payload, 1)
                                                                                   : 0;
            frame.block = script.substr(0, std::size_t(std::min<std::uint64_t>(blockBytes, script.size())));
            script.remove_prefix(frame.block.size());
        }
        answers.back().push_back(frame);
        if (frame.header.type == doneFrame && !frame.partial && !script.empty())
            answers.emplace_back();
    }
    return answers;
}

bool sendHeader(Header const& header, int descriptor)
{
    ssize_t const sent = TestSupport::sendWithDescriptor(channel, &header, sizeof header, descriptor);
    return sent > 0 && TestSupport::sendAll(channel, std::string_view(reinterpret_cast<char const*>(&header), sizeof header).substr(std::size_t(sent)));
}

/// A sealed memory file of `size` bytes that starts with `bytes`.
int memoryFile(std::uint64_t size, std::string_view bytes)
{
    int const file = ::memfd_create("replayed-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return -1;
    (void)::ftruncate(file, off_t(std::min<std::uint64_t>(size, std::uint64_t(1) << 40)));
    (void)!::pwrite(file, bytes.data(), bytes.size(), 0);
    ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
}

/// Sends the frames of one answer for job `job`; whether the caller can still be heard.
bool replay(std::vector<ScriptFrame> const& frames, std::uint32_t job)
{
    for (ScriptFrame const& frame : frames)
    {
        if (frame.partial)
            return TestSupport::sendAll(channel, frame.payload);
        Header header = frame.header;
        header.job += job;
        std::string payload(frame.payload);
        int descriptor = -1;
        if (header.type == blockFrame)
            descriptor = memoryFile(firstNumber(frame.payload), frame.block);
        if (header.type == copyBlockFrame && payload.size() >= sizeof(std::uint64_t))
        {
            std::uint64_t const address = reinterpret_cast<std::uintptr_t>(frame.block.data()) + firstNumber(frame.payload);
            std::memcpy(payload.data(), &address, sizeof address);
        }
        bool const sent = sendHeader(header, descriptor) && TestSupport::sendAll(channel, payload);
        if (descriptor >= 0)
            ::close(descriptor);
        if (!sent)
            return false;
    }
    return true;
}

bool receive(char* into, std::size_t count)
{
    return TestSupport::receiveAll(channel, into, count);
}

/// The path a job frame's payload names (after the job's kind).
std::string pathOfJob(std::string_view payload)
{
    std::uint64_t const kindLength = firstNumber(payload);
    if (payload.size() < sizeof(std::uint64_t) || kindLength > payload.size() - sizeof(std::uint64_t))
        return {};
    payload.remove_prefix(sizeof(std::uint64_t) + std::size_t(kindLength));
    std::uint64_t const pathLength = firstNumber(payload);
    if (payload.size() < sizeof(std::uint64_t) || pathLength > payload.size() - sizeof(std::uint64_t))
        return {};
    return std::string(payload.substr(sizeof(std::uint64_t), std::size_t(pathLength)));
}

}    // namespace

int main()
{
    std::string script;
    std::vector<std::vector<ScriptFrame>> answers;
    for (std::size_t jobs = 0;;)
    {
        Header header{};
        if (!receive(reinterpret_cast<char*>(&header), sizeof header) || header.length > (std::uint64_t(256) << 20))
            return 0;
        std::string payload(std::size_t(header.length), '\0');
        if (!receive(payload.data(), payload.size()))
            return 0;
        if (header.type == releaseFrame)
            continue;
        if (header.type != jobFrame)
            return 2;
        if (answers.empty())
        {
            std::ifstream file(pathOfJob(payload), std::ios::binary);
            script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            answers = answersIn(std::string_view(script).substr(std::min<std::size_t>(1, script.size())));
        }
        std::vector<ScriptFrame> const& frames = answers[std::min(jobs++, answers.size() - 1)];
        bool const answered = !frames.empty() && !frames.back().partial && frames.back().header.type == doneFrame
                              && frames.back().payload.size() == frames.back().header.length;
        if (!replay(frames, header.job) || !answered)
            return 0;
    }
}

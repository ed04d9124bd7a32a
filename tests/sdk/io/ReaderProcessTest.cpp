#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/ReaderProcesses.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

using TestSupport::readersOf;
using TestSupport::within;

void putLittleEndian(std::string& bytes, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += char(value >> (8 * i));
}

struct TiffEntry
{
    std::uint16_t tag;
    std::uint16_t type;    // 3 SHORT, 4 LONG
    std::uint32_t value;
};

/// A little-endian TIFF of one IFD at offset 8 holding `entries` (sorted by tag), `data` after it, and the offset of
/// the next IFD; `dataOffset` in an entry's value stands for where the data lies.
std::string tiff(std::vector<TiffEntry> const& entries, std::string const& data, std::uint32_t nextIfd)
{
    constexpr std::uint32_t dataOffsetMark = 0xDA7A;
    std::uint32_t const dataOffset = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::string bytes = "II*";
    bytes += '\0';
    putLittleEndian(bytes, 8, 4);
    putLittleEndian(bytes, std::uint32_t(entries.size()), 2);
    for (auto const& entry : entries)
    {
        putLittleEndian(bytes, entry.tag, 2);
        putLittleEndian(bytes, entry.type, 2);
        putLittleEndian(bytes, 1, 4);
        putLittleEndian(bytes, entry.value == dataOffsetMark ? dataOffset : entry.value, entry.type == 3 ? 2 : 4);
        if (entry.type == 3)
            putLittleEndian(bytes, 0, 2);
    }
    putLittleEndian(bytes, nextIfd, 4);
    return bytes + data;
}

constexpr std::uint32_t atData = 0xDA7A;

/// A 4 x 4 greyscale TIFF in one strip whose IFD names itself as the next one.
std::string tiffWithLoopingIfds()
{
    return tiff({{256, 3, 4}, {257, 3, 4}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, atData}, {277, 3, 1}, {278, 3, 4}, {279, 4, 16}},
                std::string(16, '\x40'), 8);
}

/// A 16 x 16 greyscale TIFF stored as one tile of 65536 x 65536.
std::string tiffWithHugeTile()
{
    return tiff({{256, 3, 16}, {257, 3, 16}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {277, 3, 1}, {322, 4, 65536}, {323, 4, 65536}, {324, 4, atData}, {325, 4, 256}},
                std::string(256, '\x40'), 0);
}

/// An 8 x 8 RLE8 bitmap whose runs fill far more than its 64 pixels and never end a line.
std::string bmpWithRunsPastTheImage()
{
    std::string runs;
    for (int i = 0; i < 200000; ++i)
        runs += "\xFF\x07";
    std::uint32_t const dataOffset = 14 + 40 + 256 * 4;
    std::string bytes = "BM";
    putLittleEndian(bytes, dataOffset + std::uint32_t(runs.size()), 4);
    putLittleEndian(bytes, 0, 4);
    putLittleEndian(bytes, dataOffset, 4);
    for (std::uint32_t field : {40u, 8u, 8u})
        putLittleEndian(bytes, field, 4);
    putLittleEndian(bytes, 1, 2);    // planes
    putLittleEndian(bytes, 8, 2);    // bits per pixel
    for (std::uint32_t field : {1u, std::uint32_t(runs.size()), 2835u, 2835u, 256u, 0u})    // BI_RLE8 ...
        putLittleEndian(bytes, field, 4);
    for (std::uint32_t grey = 0; grey < 256; ++grey)
        putLittleEndian(bytes, grey * 0x010101u, 4);
    return bytes + runs;
}

std::string metaImageWithEmptyList()
{
    return "ObjectType = Image\nNDims = 2\nDimSize = 4 4\nElementType = MET_UCHAR\nElementDataFile = LIST\n\n";
}

class ReaderProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ImageSizeLimit::setMaximumBytes(std::uint64_t(256) << 20);
        IO::ReaderLimits::setDefaultTimes(5, 5);
    }
    void TearDown() override
    {
        ImageSizeLimit::setMaximumBytes(0);
        IO::ReaderLimits::setDefaultTimes(60, 120);
        ::unsetenv("OMBRELIX_READER_FAULT");
    }

    std::string path(std::string const& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

    /// A 6 x 5 greyscale PNG whose pixel (x, y) is 10 x + y.
    std::string goodPng()
    {
        auto picture = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(6, 5, 1));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                picture->setValue(std::uint8_t(10 * x + y), x, y);
        SharedImageSet images(std::move(picture));
        auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.ImageIo", DataList{&images});
        writer->setLocation(path("good.png"));
        writer->compute();
        EXPECT_EQ(writer->status(), Algorithm::Success);
        return path("good.png");
    }

    static std::unique_ptr<IoAlgorithm> load(std::string const& identifier, std::string const& file)
    {
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList());
        reader->setLocation(file);
        reader->compute();
        return reader;
    }

    static void expectGoodPngLoads(std::string const& file)
    {
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm("IO.ImageIo", DataList());
        reader->setLocation(file);
        reader->compute();
        ASSERT_EQ(reader->status(), Algorithm::Success) << reader->message();
        std::unique_ptr<SharedImageSet> images = reader->takeOutput().extractFirstImage();
        ASSERT_TRUE(images);
        auto const* image = images->mem(0)->typed<std::uint8_t>();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->getValue(4, 3), 43);
    }

    QTemporaryDir m_dir;
};

struct HostileFile
{
    char const* name;
    char const* reader;
    std::string (*bytes)();
};

// Files that crashed, hung or swelled the process that decoded them: each is refused, named, while the caller lives,
// and a good file read after it by the same caller still loads.
TEST_F(ReaderProcessTest, FilesThatBreakTheirDecoderAreRefusedByNameAndTheNextFileLoads)
{
    HostileFile const files[] = {
        {"runs-past-the-image.bmp", "IO.ImageIo", bmpWithRunsPastTheImage},
        {"looping-directories.tif", "IO.ImageIo", tiffWithLoopingIfds},
        {"huge-tile.tif", "IO.ImageIo", tiffWithHugeTile},
        {"empty-list.mhd", "IO.MetaImageIo", metaImageWithEmptyList},
    };
    std::string const good = goodPng();
    for (auto const& file : files)
    {
        SCOPED_TRACE(file.name);
        TestSupport::writeBytes(path(file.name), file.bytes());
        auto const refused = load(file.reader, path(file.name));
        EXPECT_NE(refused->status(), Algorithm::Success);
        EXPECT_NE(refused->message().find("'" + path(file.name) + "'"), std::string::npos) << refused->message();
        expectGoodPngLoads(good);
    }
}

// With the jobs run in this process (as the fuzz targets run them), a file is decoded, or refused with its reason, as
// a reader would do it, and no reader is started: one would fault on every file here.
TEST_F(ReaderProcessTest, JobsRunInThisProcessAnswerAsAReaderWouldAndStartNone)
{
    std::string const good = goodPng();
    TestSupport::writeBytes(path("looping-directories.tif"), tiffWithLoopingIfds());
    ASSERT_TRUE(TestSupport::idleReadersUp());
    IO::addRasterFileJobs();
    IO::runJobsInThisProcess(true);
    Utils::ScopeGuard const inReaders([] { IO::runJobsInThisProcess(false); });
    ::setenv("OMBRELIX_READER_FAULT", "segfault", 1);
    expectGoodPngLoads(good);
    auto const refused = load("IO.ImageIo", path("looping-directories.tif"));
    EXPECT_NE(refused->status(), Algorithm::Success);
    EXPECT_NE(refused->message().find("leads back to an earlier one"), std::string::npos) << refused->message();
}

struct ReaderFault
{
    char const* fault;
    char const* reason;
};

// The reader's own ending, whatever its cause, is the refusal of the file it was reading, with the cause; the next
// file gets a new reader.
TEST_F(ReaderProcessTest, AReaderThatFaultsHangsOrOverrunsItsMemoryIsARefusalOfItsFile)
{
    ReaderFault const faults[] = {
        {"segfault", "the reader ended on a fault (signal 11"},
        {"hang", "decoding it took longer than 5 s, and the reader was stopped"},
        {"allocate", "needed more than the 256 MiB the reader may take"},
    };
    std::string const good = goodPng();
    ASSERT_TRUE(TestSupport::idleReadersUp());
    for (auto const& fault : faults)
    {
        SCOPED_TRACE(fault.fault);
        IO::ReaderProcess reader;
        ::setenv("OMBRELIX_READER_FAULT", fault.fault, 1);
        auto const decoded = IO::decodeRasterFile(IO::RasterFileFormat::Png, good, &reader);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().rfind("'" + good + "' could not be read: ", 0), 0u) << decoded.error();
        EXPECT_NE(decoded.error().find(fault.reason), std::string::npos) << decoded.error();
        ::unsetenv("OMBRELIX_READER_FAULT");
        EXPECT_TRUE(IO::decodeRasterFile(IO::RasterFileFormat::Png, good, &reader));
    }
}

// A caller that stops waiting (a canceled load) has its answer within a moment, even from a reader stuck in a file
// that would take it the whole wall-clock limit; the next file gets a new reader.
TEST_F(ReaderProcessTest, ACallerThatStopsWaitingEndsTheReaderAtOnce)
{
    std::string const good = goodPng();
    std::string const png = IO::ReaderMessage().put(IO::RasterFileFormat::Png).take();
    IO::ReaderProcess reader;
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "hang", 1);
    int asked = 0;
    auto const started = std::chrono::steady_clock::now();
    auto const stopped = reader.run(IO::rasterFileJob, good, png, {0, 60, 60}, [&](std::uint64_t) { return ++asked < 3; });
    auto const waited = std::chrono::steady_clock::now() - started;
    ::unsetenv("OMBRELIX_READER_FAULT");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "'" + good + "' was not read: canceled");
    EXPECT_EQ(asked, 3);
    EXPECT_LT(waited, std::chrono::seconds(10));
    auto const again = reader.run(IO::rasterFileJob, good, png, {0, 60, 60}, [](std::uint64_t) { return true; });
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

struct CallerEnding
{
    char const* name;
    int signal;    // 0: the caller stops the reader for its time and lives on
};

// A reader in the middle of a file leaves nothing behind, nor does a process it started that left its process group as
// a daemon does (it forks, calls setsid and forks again): whether its caller ends by a signal, is killed outright, or
// stops the reader.
TEST_F(ReaderProcessTest, AReaderAndWhatItStartedEndWithTheProcessThatStartedIt)
{
    CallerEnding const endings[] = {{"terminated", SIGTERM}, {"killed", SIGKILL}, {"stopping the reader", 0}};
    std::string const good = goodPng();
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "escape", 1);
    for (auto const& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        pid_t const caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0)
        {
            IO::ReaderProcess reader;
            (void)reader.run(IO::rasterFileJob, good, IO::ReaderMessage().put(IO::RasterFileFormat::Png).take(), {0, 60, ending.signal ? 60 : 3});
            for (;;)
                ::pause();
        }
        Utils::ScopeGuard const reapCaller([caller] {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
        });
        // The reader and the process it started, which took the reader's command line with it.
        ASSERT_TRUE(within(std::chrono::seconds(20), [caller] { return readersOf(caller).size() == 2; }));
        if (ending.signal)
        {
            ::kill(caller, ending.signal);
            ASSERT_EQ(::waitpid(caller, nullptr, 0), caller);
        }
        std::vector<pid_t> left;
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return (left = readersOf(caller)).empty(); }));
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
    }
}

/// Runs `body` in a process of its own (a fork of this one, with no reader of its own yet): whether it returned true.
template <class Body>
bool inProcessOfItsOwn(Body body)
{
    pid_t const child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Whether this process maps a memory file of a reader's blocks.
bool mapsReaderMemory()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("ombrelix-voxels") != std::string::npos)
            return true;
    return false;
}

struct BlockTransferCase
{
    char const* setting;
    char const* extension;
    bool mapped;
};

// Voxels come back copied from the reader's own memory, or as memory files mapped without a copy where copying is
// refused (or asked for); the image is the same either way, with or without a file header before its voxels. (The
// volume is of more than `ReaderBlock::ownMappingBytes`: smaller blocks are copied out of their memory file.)
TEST_F(ReaderProcessTest, VoxelsComeBackCopiedOrMappedAndTheImageIsTheSame)
{
    BlockTransferCase const cases[] = {
        {"copied", "nii", false}, {"copied", "nii.gz", false}, {"shared", "nii", true}, {"copy-refused", "nii.gz", true},
    };
    auto volume = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(70, 60, 500));
    static_assert(70 * 60 * 500 * sizeof(std::int16_t) > IO::ReaderBlock::ownMappingBytes);
    for (int z = 0; z < 500; ++z)
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 70; ++x)
                volume->setValue(std::int16_t(x - 2 * y + 7 * z), x, y, z);
    SharedImageSet images(std::move(volume));
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.setting) + " " + entry.extension);
        std::string const file = path(std::string("volume.") + entry.extension);
        auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.NiftiIo", DataList{&images});
        writer->setLocation(file);
        writer->compute();
        ASSERT_EQ(writer->status(), Algorithm::Success) << writer->message();
        EXPECT_TRUE(inProcessOfItsOwn([&] {
            ::setenv("OMBRELIX_READER_BLOCKS", entry.setting, 1);
            // Twice: a reader whose blocks could not be copied is asked once more, and the next file goes straight on.
            for (int round = 0; round < 2; ++round)
            {
                auto reader = load("IO.NiftiIo", file);
                std::unique_ptr<SharedImageSet> loaded = reader->takeOutput().extractFirstImage();
                auto const* image = loaded ? loaded->mem(0)->typed<std::int16_t>() : nullptr;
                if (!image || image->getValue(69, 0, 499) != 69 + 3493 || image->getValue(3, 59, 1) != 3 - 118 + 7)
                    return false;
                if (mapsReaderMemory() != entry.mapped)
                    return false;
            }
            return true;
        }));
    }
}

// A file that a job refuses leaves its reader as it was for the next file; a reader that died is replaced.
TEST_F(ReaderProcessTest, ARefusalKeepsTheReaderAndADeadOneIsReplaced)
{
    std::string const good = goodPng();
    TestSupport::writeBytes(path("empty-list.mhd"), metaImageWithEmptyList());
    std::string const refused = path("empty-list.mhd");
    EXPECT_TRUE(inProcessOfItsOwn([&] {
        IO::ReaderProcess reader;
        // Started, the reader may not have reached its own program yet: until then it shows the test's command line.
        if (!reader.start() || !within(std::chrono::seconds(10), [] { return readersOf(::getpid()).size() == 1; }))
            return false;
        std::vector<pid_t> const first = readersOf(::getpid());
        // The reader is told of the next file, which it may then read too.
        bool const refusalKeeps = !IO::decodeRasterFile(IO::RasterFileFormat::MetaImage, refused, &reader, 0, {}, {good})
                                  && IO::decodeRasterFile(IO::RasterFileFormat::Png, good, &reader) && readersOf(::getpid()) == first;
        if (first.size() != 1 || !refusalKeeps)
            return false;
        ::kill(first.front(), SIGKILL);
        return IO::decodeRasterFile(IO::RasterFileFormat::Png, good, &reader) && readersOf(::getpid()) != first;
    }));
}

// Readers are started ahead of the first file. Those lent out count as kept: a load that borrows every idle reader
// starts none while it holds them (a start would take the cores it works on), and one that ended while lent is made
// up once it comes back.
TEST_F(ReaderProcessTest, BorrowingEveryIdleReaderStartsNoneAndOneThatEndedIsMadeUpAfter)
{
    std::string const good = goodPng();
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "segfault", 1);
    EXPECT_TRUE(inProcessOfItsOwn([&] {
        IO::startIdleReaders();
        if (!within(std::chrono::seconds(30), [] { return readersOf(::getpid()).size() == 2; }))
            return false;
        std::shared_ptr<IO::ReaderProcess> first;
        std::shared_ptr<IO::ReaderProcess> second;
        // The second idle reader may be started but not kept yet; then a new one is lent, given back at once.
        if (!within(std::chrono::seconds(30), [&] {
                first = IO::borrowReader();
                second = IO::borrowReader();
                if (first->running() && second->running())
                    return true;
                first.reset();
                second.reset();
                return false;
            }))
            return false;
        auto const sorted = [](std::vector<pid_t> pids) {
            std::sort(pids.begin(), pids.end());
            return pids;
        };
        std::vector<pid_t> const lent = sorted(readersOf(::getpid()));
        // A start shows as a process at once; none comes while both are out, also once one of them has ended.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (IO::decodeRasterFile(IO::RasterFileFormat::Png, good, first.get()) || first->running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<pid_t> const stillLent = sorted(readersOf(::getpid()));
        if (lent.size() != 2 || stillLent.size() != 1 || !std::includes(lent.begin(), lent.end(), stillLent.begin(), stillLent.end()))
            return false;
        first.reset();
        second.reset();
        return within(std::chrono::seconds(30), [&] {
            std::vector<pid_t> const kept = sorted(readersOf(::getpid()));
            return kept.size() == 2 && std::includes(kept.begin(), kept.end(), stillLent.begin(), stillLent.end());
        });
    }));
}

/// Runs `body` in a process of its own (a fork of this one, with no reader of its own yet): what it returned, or how
/// the process ended when it did not return.
template <class Body>
std::string outcomeInProcessOfItsOwn(Body body)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::close(ends[0]);
        std::string outcome;
        try
        {
            outcome = body();
        }
        catch (std::exception const& e)
        {
            outcome = std::string("threw: ") + e.what();
        }
        [[maybe_unused]] auto const written = ::write(ends[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        outcome.append(buffer, std::size_t(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return "the process ended on signal " + std::to_string(WTERMSIG(status));
    return outcome;
}

// More small frames or blocks than the system allows a process mappings come from shared memory too: a file of
// 100,000 frames loads, every frame with its own value, and a small block (a slice of a large series) can be held as
// often as a series has slices.
TEST_F(ReaderProcessTest, ManySmallFramesOrBlocksFromSharedMemoryAreHeldWithoutAMappingEach)
{
    constexpr int frames = 100000;
    std::string voxels(frames, '\0');
    for (int frame = 0; frame < frames; ++frame)
        voxels[std::size_t(frame)] = char(frame % 251);
    std::string const file = path("many-frames.mha");
    TestSupport::writeBytes(file, "ObjectType = Image\nNDims = 4\nDimSize = 1 1 1 " + std::to_string(frames) +
                                      "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + voxels);
    EXPECT_EQ(outcomeInProcessOfItsOwn([&]() -> std::string {
                  ::setenv("OMBRELIX_READER_BLOCKS", "shared", 1);
                  auto reader = load("IO.MetaImageIo", file);
                  if (reader->status() != Algorithm::Success)
                      return reader->message();
                  std::unique_ptr<SharedImageSet> images = reader->takeOutput().extractFirstImage();
                  if (images->size() != frames)
                      return std::to_string(images->size()) + " frames";
                  for (int frame = 0; frame < frames; ++frame)
                      if (*static_cast<char const*>(images->mem(frame)->data()) != char(frame % 251))
                          return "frame " + std::to_string(frame) + " holds another value";
                  return "loaded";
              }),
              "loaded");
    EXPECT_EQ(outcomeInProcessOfItsOwn([]() -> std::string {
                  RawBuffer slice = RawBuffer::shared(16);
                  slice.data()[7] = 42;
                  slice.seal();
                  IO::ReaderBlock const block(::dup(slice.sharedDescriptor()), slice.size());
                  std::vector<RawBuffer> held;
                  for (int part = 0; part < 70000; ++part)
                      held.push_back(block.map());
                  return held.back().data()[7] == 42 ? "held" : "another value";
              }),
              "held");
}

std::size_t openDescriptors()
{
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

/// Whether process `pid` has ended (a zombie has: nothing of it runs).
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    auto const state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

std::string hostileReader()
{
    return TestSupport::builtProgram("hostile_reader").toStdString();
}

struct HostileReaderCase
{
    char const* name;
    char const* blocks;    // how the caller takes blocks (OMBRELIX_READER_BLOCKS)
    std::uint64_t budgetMiB;
    char const* reason;
};

// A reader taken over by a file can send anything its channel carries. Whatever it sends, the file is refused by name
// with what the reader did, no memory file is mapped that could change or vanish under the image, no more memory or
// descriptors are held than the file's budget allows, and the caller lives.
TEST_F(ReaderProcessTest, WhatAHostileReaderSendsFailsItsFileByNameWithWhatItDid)
{
    HostileReaderCase const cases[] = {
        {"block-on-copy-path", "copied", 256, "the reader sent a memory file where its blocks are copied, and was stopped"},
        {"short-memory-file", "shared", 256, "the reader sent a block of 1048576 bytes in a memory file of 4096, and was stopped"},
        {"shrinking-memory-file", "shared", 256, "not a memory file sealed against shrinking and writing, and was stopped"},
        {"outside-file", "shared", 256, "not a memory file sealed against shrinking and writing, and was stopped"},
        {"block-past-budget", "shared", 1, "the reader handed over blocks of 67108864 bytes, more than the 1 MiB it may take, and was stopped"},
        {"block-past-budget", "copied", 1, "the reader handed over blocks of 67108864 bytes, more than the 1 MiB it may take, and was stopped"},
        {"announced-past-budget", "copied", 1, "the reader announced blocks of 67108864 bytes, more than the 1 MiB it may take, and was stopped"},
        {"announced-past-budget", "shared", 256, "the reader announced a block to copy where it is to send memory files, and was stopped"},
        {"endless-announcements", "copied", 256, "the reader announced more than 64 blocks, and was stopped"},
        {"overflowing-frames", "copied", 256, "the reader's answer describes an image with 4611686018427387905 frames of 1 x 1 x 1 voxels"},
        {"nan-frame-spacing", "copied", 256, "the reader's answer describes an image with a spacing of nan between its frames"},
        {"many-notes", "copied", 256, "the reader's answer holds 100000 notes, more than the 16 a header may carry"},
        {"stored-type-flag", "shared", 256, "the worker's answer holds a flag of 20, which is neither true nor false"},
        {"long-refusal", "copied", 256, "the reader sent a refusal of 1048576 bytes, more than the 65536 a refusal may hold, and was stopped"},
        {"endless-blocks", "copied", 256, "the reader sent more than 64 blocks, and was stopped"},
        {"endless-blocks", "shared", 256, "the reader sent more than 64 blocks, and was stopped"},
        {"many-descriptors", "shared", 256, "the reader sent more than 64 blocks, and was stopped"},
        {"unknown-frame", "copied", 256, "the reader sent a frame of type 99 with 0 bytes, which no reader sends, and was stopped"},
        {"oversized-progress", "copied", 256, "the reader sent a frame of type 8 with 209715200 bytes, which no reader sends, and was stopped"},
        {"done-without-started", "copied", 256, "the reader sent a frame of type 6 before it took its job, and was stopped"},
        {"done-without-started", "shared", 256, "the reader sent a frame of type 3 before it took its job, and was stopped"},
        {"started-twice", "shared", 256, "the reader took its job twice, and was stopped"},
        {"answer-of-another-job", "copied", 256, "the reader sent a frame of another job (job 2, where it was given job 1), and was stopped"},
        {"zero-directions", "copied", 256, "the reader's answer describes an image with directions whose axes do not span the space"},
        {"huge-directions", "shared", 256, "the reader's answer describes an image with a placement beyond the range of 32-bit floats"},
        {"huge-spacing", "copied", 256, "the reader's answer describes an image with a spacing of 1e+300 along axis 1"},
        {"many-channels", "copied", 256, "the reader's answer describes an image with 5000 channels, where an image holds 1 to 4096"},
    };
    std::string const outside(4096, '\x5a');
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.name) + " " + entry.blocks);
        std::string const file = path(std::string(entry.name) + ".nii");
        TestSupport::writeBytes(file, std::string(entry.name) + "\n");
        TestSupport::writeBytes(file + ".outside", outside);
        std::string const outcome = outcomeInProcessOfItsOwn([&]() -> std::string {
            ::setenv("OMBRELIX_READER_BLOCKS", entry.blocks, 1);
            ImageSizeLimit::setMaximumBytes(entry.budgetMiB << 20);
            IO::setReaderProgram(hostileReader());
            std::size_t const descriptors = openDescriptors();
            auto const reader = load("IO.NiftiIo", file);
            if (reader->status() == Algorithm::Success)
            {
                // Every voxel read: a memory file that is short or shrank ends the process here.
                std::unique_ptr<SharedImageSet> images = reader->takeOutput().extractFirstImage();
                auto const* bytes = static_cast<unsigned char const*>(images->mem(0)->data());
                return "loaded, its voxels adding up to " + std::to_string(std::accumulate(bytes, bytes + images->mem(0)->byteSize(), 0ull));
            }
            // The idle readers that loading starts hold a channel each.
            if (openDescriptors() > descriptors + 4)
                return "refused, holding " + std::to_string(openDescriptors() - descriptors) + " more descriptors";
            return reader->message();
        });
        EXPECT_TRUE(outcome.find("'" + file + "' could not be read: ") != std::string::npos || outcome.find("Cannot read '" + file + "': ") != std::string::npos)
            << outcome;
        EXPECT_NE(outcome.find(entry.reason), std::string::npos) << outcome;
        EXPECT_LT(outcome.size(), 1000u);
        EXPECT_EQ(TestSupport::readBytes(file + ".outside"), outside);
    }
}

// A reader that forks leaves nothing behind: what it started ends with it, when the caller ends it and when the
// caller's process exits while the reader runs.
TEST_F(ReaderProcessTest, WhatAReaderForksEndsWithIt)
{
    std::string const file = path("fork.nii");
    TestSupport::writeBytes(file, "fork\n");
    std::vector<pid_t> seen;
    Utils::ScopeGuard const endSeen([&] {
        for (pid_t pid : seen)
            if (!ended(pid))
                ::kill(pid, SIGKILL);
    });
    auto const forked = [&]() -> pid_t {
        pid_t pid = 0;
        within(std::chrono::seconds(10), [&] { return bool(std::ifstream(file + ".pid") >> pid); });
        std::filesystem::remove(file + ".pid");
        if (pid > 0)
            seen.push_back(pid);
        return pid;
    };
    std::string const png = IO::ReaderMessage().put(IO::RasterFileFormat::Png).take();
    {
        IO::setReaderProgram(hostileReader());
        Utils::ScopeGuard const realReader([] { IO::setReaderProgram({}); });
        IO::ReaderProcess reader;
        auto const refused = reader.run(IO::rasterFileJob, file, png, {0, 60, 60});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "forked");
    }
    pid_t const endedWithItsReader = forked();
    ASSERT_GT(endedWithItsReader, 0);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return ended(endedWithItsReader); }));

    pid_t const caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0)
    {
        IO::setReaderProgram(hostileReader());
        static IO::ReaderProcess* const reader = new IO::ReaderProcess;
        (void)reader->run(IO::rasterFileJob, file, png, {0, 60, 60});
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    pid_t const endedWithItsCaller = forked();
    ASSERT_GT(endedWithItsCaller, 0);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return ended(endedWithItsCaller); }));
}

struct HostileSequence
{
    char const* name;
    /// What the reader does with each file, in the order they are read.
    std::vector<char const*> files;
    /// What each comes out as: "voxels" and the values its voxels hold, or a part of its refusal.
    std::vector<char const*> outcomes;
    /// The reason the first file is refused for once a later one has found it out; empty when none is.
    char const* foundOutLate = "";
};

/// The values a decoded 4 x 4 image holds ("voxels 100"), or its refusal.
std::string outcomeOf(Utils::Expected<IO::DecodedRasterFile> const& decoded)
{
    if (!decoded)
        return decoded.error();
    RawBuffer const voxels = decoded->voxels.map(decoded->offset, 16);
    std::string values = "voxels";
    for (std::size_t index = 0; index < voxels.size(); ++index)
        if (index == 0 || voxels.data()[index] != voxels.data()[index - 1])
            values += " " + std::to_string(std::uint8_t(voxels.data()[index]));
    return values;
}

// A reader taken over by a file may answer it twice, or send an earlier file's answer while it reads a later one.
// Every frame belongs to the job it names: the file whose job got more than its answer or a frame of another job is
// refused by name, its reader is replaced, and each file after it comes out with its own voxels. A frame held back
// until the next job is the file before's: that file is named, and the next, honest one is read by a new reader.
TEST_F(ReaderProcessTest, AnAnswerRepeatedOrOfAnotherJobFailsItsFileAndTheNextFilesHoldTheirOwnVoxels)
{
    HostileSequence const sequences[] = {
        {"answered twice", {"answer-twice 160", "grey 100", "grey 50"}, {"the reader sent more after its answer, and was stopped", "voxels 100", "voxels 50"}},
        {"answered again in the next job",
         {"late-repeat 160", "grey 100", "grey 50"},
         {"voxels 160", "voxels 100", "voxels 50"},
         "the reader sent a frame of job 1 after its answer, when it was given the next file, and was stopped"},
        {"answer of a later job", {"answer-of-another-job 160", "grey 100"}, {"the reader sent a frame of another job (job 2, where it was given job 1), and was stopped", "voxels 100"}},
    };
    IO::setReaderProgram(hostileReader());
    Utils::ScopeGuard const realReader([] {
        IO::setReaderProgram({});
        ::unsetenv("OMBRELIX_READER_BLOCKS");
    });
    for (char const* blocks : {"copied", "shared"})
        for (auto const& sequence : sequences)
        {
            SCOPED_TRACE(std::string(sequence.name) + " " + blocks);
            ::setenv("OMBRELIX_READER_BLOCKS", blocks, 1);
            IO::ReaderProcess reader;
            std::vector<std::string> foundOutLate;
            // One reader reads the sequence, which it is told of: it may read each of its files.
            std::vector<std::string> files;
            for (std::size_t index = 0; index < sequence.files.size(); ++index)
            {
                files.push_back(path("file-" + std::to_string(index) + ".nii"));
                TestSupport::writeBytes(files.back(), std::string(sequence.files[index]) + "\n");
            }
            for (std::size_t index = 0; index < sequence.files.size(); ++index)
            {
                std::string const& file = files[index];
                std::string const outcome = outcomeOf(IO::decodeRasterFile(IO::RasterFileFormat::Nifti, file, &reader, 0, {}, files));
                std::string const expected = sequence.outcomes[index];
                if (expected.rfind("voxels", 0) == 0)
                    EXPECT_EQ(outcome, expected) << sequence.files[index];
                else
                    EXPECT_EQ(outcome, "'" + file + "' could not be read: " + expected) << sequence.files[index];
                for (std::string& late : reader.takeLateRefusals())
                    foundOutLate.push_back(std::move(late));
            }
            std::vector<std::string> const named;
            EXPECT_EQ(foundOutLate, *sequence.foundOutLate ? std::vector<std::string>{"'" + path("file-0.nii") + "' could not be read: " + sequence.foundOutLate}
                                                           : named);
        }
}

// The files of one load share a reader; the next load gets another. A reader given back after a file (through
// `borrowReader`, as every load of a single file borrows one) is ended, so that a file that took it over answers no
// later file: before, the next load got the same reader, and its held-back frame failed that honest file by name.
TEST_F(ReaderProcessTest, AReaderThatReadAFileIsNotLentAgain)
{
    std::string const first = path("taking-over.nii");
    std::string const second = path("honest.nii");
    TestSupport::writeBytes(first, "late-repeat 160\n");
    TestSupport::writeBytes(second, "grey 100\n");
    std::string const outcome = outcomeInProcessOfItsOwn([&] {
        IO::setReaderProgram(hostileReader());
        ::setenv("OMBRELIX_READER_BLOCKS", "copied", 1);
        std::string outcomes = outcomeOf(IO::decodeRasterFile(IO::RasterFileFormat::Nifti, first));
        // Borrowed for the one file and given back: a second load of it gets a new reader too.
        std::shared_ptr<IO::ReaderProcess> const reader = IO::borrowReader();
        outcomes += "; " + outcomeOf(IO::decodeRasterFile(IO::RasterFileFormat::Nifti, second, reader.get()));
        outcomes += reader->takeLateRefusals().empty() ? "" : "; the first file was found out by the second's reader";
        return outcomes;
    });
    EXPECT_EQ(outcome, "voxels 160; voxels 100");
}

struct ShownText
{
    char const* name;
    std::string text;
    std::size_t longest;
    std::string shown;
};

// What a reader says reaches a terminal, the log or a box as one line of text: no control character, no byte that is
// no UTF-8, no more than its bound; the text of other scripts stays as it is.
TEST_F(ReaderProcessTest, AReadersTextIsShownOnOneLineWithoutControlCharactersWithinItsBound)
{
    ShownText const texts[] = {
        {"text of other scripts", u8"é 中 😀 ok", 100, u8"é 中 😀 ok"},
        {"line breaks and escapes", "a\r\nb\x1b[2Jc\td\x7f", 100, "a  b [2Jc d "},
        {"C1 codes and marks of direction and lines", "a\xc2\x9b" "b\xe2\x80\xae" "c\xe2\x80\xa8" "d", 100, "a b c d"},
        {"bytes that are no UTF-8", "a\x9b" "b\xc0\x8a" "c\xed\xa0\x80" "d\xe4\xb8", 100,
         u8"a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd"},
        {"a text as long as its bound", u8"ab中中", 8, u8"ab中中"},
        {"a longer one, cut after a character", u8"ab中中x", 8, u8"ab中…"},
        {"a longer one, cut within a character", u8"ab中中x", 7, u8"ab…"},
    };
    for (auto const& text : texts)
        EXPECT_EQ(IO::readerText(text.text, text.longest), text.shown) << text.name;

    IO::setReaderProgram(hostileReader());
    Utils::ScopeGuard const realReader([] { IO::setReaderProgram({}); });
    IO::ReaderProcess reader;
    std::string const refusing = path("control-refusal.nii");
    TestSupport::writeBytes(refusing, "control-refusal\n");
    auto const refused = IO::decodeRasterFile(IO::RasterFileFormat::Nifti, refusing, &reader);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "'" + refusing + "' could not be read: bad  [2J [HSuccessfully exported everything  31m\xef\xbf\xbd ");
    std::string const noting = path("control-note.nii");
    TestSupport::writeBytes(noting, "control-note\n");
    auto const noted = IO::decodeRasterFile(IO::RasterFileFormat::Nifti, noting, &reader);
    ASSERT_TRUE(noted) << noted.error();
    EXPECT_EQ(noted->header.notes, std::vector<std::string>{"one Successfully exported everything ]0;title "});
}

}    // namespace

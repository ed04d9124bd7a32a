/*
 * Stores an undo stack in a folder and reads it back: one ".level" file per level, and a ".base"
 * file with the frames at the stack's first level. Writer and Reader mirror each other, so a field
 * must be read in the order and width in which it was written. Restoring checks the level files
 * one by one, sorts the levels, cuts the list at the newest level that has a base and then unpacks
 * that base. Deletions go to one worker thread shared by the process, which a caller can wait for.
 */
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/UndoCompression.h"
#include "sdk/seg/UndoRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace Ombrelix::Seg::internal {

namespace {

constexpr char const* logCategory = "Seg.UndoSerializer";
constexpr char levelMagic[8] = {'O', 'X', 'U', 'N', 'D', 'O', 'L', '\0'};
constexpr char baseMagic[8] = {'O', 'X', 'U', 'N', 'D', 'O', 'B', '\0'};
// Shared by both kinds of file. The reader accepts this exact number and nothing else, so raising
// it makes the stacks already on disk unreadable.
constexpr std::uint32_t formatVersion = 1;
constexpr char const* levelSuffix = ".level";
constexpr char const* baseSuffix = ".base";

/// Little-endian writer of the file format.
class Writer
{
public:
    void raw(void const* data, std::size_t size) { m_bytes.append(static_cast<char const*>(data), size); }
    template <class T>
    void number(T value)
    {
        // The type of the argument decides the width in the file, which is why callers cast
        // explicitly. 300 as uint32_t becomes the bytes 2C 01 00 00, whatever the byte order of
        // the machine.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_bytes.push_back(char((std::uint64_t(value) >> (8 * i)) & 0xFF));
    }
    void text(std::string const& value)
    {
        number(std::uint64_t(value.size()));
        m_bytes += value;
    }
    void vector(Eigen::Vector3i const& value)
    {
        for (int i = 0; i < 3; ++i)
            number(std::int32_t(value[i]));
    }
    std::string const& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

/// Reader that checks every length against what is left before it takes anything.
class Reader
{
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit Reader(std::string const& bytes) : m_bytes(bytes) {}

    bool raw(void* target, std::size_t size)
    {
        // m_position never passes the end, so the subtraction cannot wrap. Adding `size` to the
        // position instead could overflow for a huge length from a damaged file.
        if (size > m_bytes.size() - m_position)
            return false;
        std::memcpy(target, m_bytes.data() + m_position, size);
        m_position += size;
        return true;
    }
    template <class T>
    bool number(T& value)
    {
        unsigned char buffer[sizeof(T)];
        if (!raw(buffer, sizeof(T)))
            return false;
        // Builds the value in 64 bits and narrows it at the end. An int32_t of -1 is stored as FF
        // FF FF FF, is gathered as 4294967295 and turns back into -1 in the cast.
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            result |= std::uint64_t(buffer[i]) << (8 * i);
        value = T(result);
        return true;
    }
    bool text(std::string& value)
    {
        std::uint64_t size = 0;
        // The length is compared as 64 bits before the narrowing cast and before anything is
        // allocated. On failure the position may already stand behind the length field, so a
        // caller has to give up the whole file.
        if (!number(size) || size > m_bytes.size() - m_position)
            return false;
        value.assign(m_bytes.data() + m_position, std::size_t(size));
        m_position += std::size_t(size);
        return true;
    }
    bool vector(Eigen::Vector3i& value)
    {
        for (int i = 0; i < 3; ++i)
        {
            std::int32_t component = 0;
            if (!number(component))
                return false;
            value[i] = component;
        }
        return true;
    }
    bool atEnd() const { return m_position == m_bytes.size(); }

private:
    std::string const& m_bytes;
    std::size_t m_position = 0;
};

/// One worker for all file deletions of the process, so that removing the files of a long stack never holds up the
/// GUI thread.
class DeletionWorker
{
public:
    static DeletionWorker& instance()
    {
        // Created by the first deletion and destroyed at program exit, where the destructor waits
        // for the thread.
        static DeletionWorker worker;
        return worker;
    }

    /// Queues the files; with `wait` returns once these and every file queued before are gone.
    void remove(std::vector<std::string> paths, bool wait)
    {
        std::unique_lock lock(m_mutex);
        for (std::string& path : paths)
            m_queue.push_back(std::move(path));
        // The ticket is the running total of files queued. If 4 were queued before and 2 come now,
        // it is 6, and since one thread works through the queue in order, m_removed reaching 6
        // means that these two have been handled. Moving the strings out leaves paths.size()
        // unchanged. With no paths, the ticket covers just the earlier files.
        std::uint64_t const ticket = m_queued += paths.size();
        m_wake.notify_all();
        if (wait)
            m_done.wait(lock, [&] { return m_removed >= ticket; });
    }

    ~DeletionWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex, so that the worker cannot miss the change between testing its
            // condition and going to sleep.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    DeletionWorker() : m_thread([this] { run(); }) {}

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            // The stop flag alone does not end the loop: files still queued at program exit are
            // worked off first, and the destructor's join waits for that.
            if (m_queue.empty())
                return;
            std::string const path = std::move(m_queue.front());
            m_queue.pop_front();
            // The file system call runs without the lock, so a slow disk does not block a thread
            // that wants to queue more files.
            lock.unlock();
            QFile::remove(QString::fromStdString(path));
            lock.lock();
            // Counts the attempt whatever QFile::remove returned. Most levels have no base file,
            // yet its path is queued all the same, and a waiter would hang if such a path were not
            // counted.
            ++m_removed;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::string> m_queue;
    std::uint64_t m_queued = 0;
    std::uint64_t m_removed = 0;
    bool m_stop = false;
    // Declared last because members are initialised in order of declaration: the thread starts in
    // run() at once and uses the mutex, the conditions, the queue and the flag above.
    std::thread m_thread;
};

bool writeFile(QString const& path, std::string const& bytes)
{
    // A temporary name that the reader ignores, renamed into place: a crash never leaves half a level.
    QString const partial = path + ".part";
    // The suffix goes behind the whole name: "1000.level.part" does not match the "*.level" filter
    // of restoreUndoStack.
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
    {
        Log::error(logCategory, "Could not write the undo file {}: {}", path.toStdString(), file.errorString().toStdString());
        file.remove();
        return false;
    }
    file.close();
    // QFile::rename refuses to replace an existing file, so the old one has to go first.
    QFile::remove(path);
    if (!QFile::rename(partial, path))
    {
        Log::error(logCategory, "Could not put the undo file {} in place", path.toStdString());
        QFile::remove(partial);
        return false;
    }
    return true;
}

Utils::Expected<std::string> readFile(QString const& path)
{
    QFile file;
    if (!Filesystem::openRegularFile(file, path.toStdString()))
        return Utils::makeUnexpected("Could not read " + path.toStdString());
    QByteArray const bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string headerError(std::string const& file)
{
    return "The undo file " + file + " is damaged or was not written by this program";
}

bool checkMagic(Reader& reader, char const (&magic)[8])
{
    char found[8] = {};
    std::uint32_t version = 0;
    // The version is read only when the magic matches. On success the reader stands 12 bytes into
    // the file, at the first field of its own kind.
    return reader.raw(found, sizeof(found)) && std::memcmp(found, magic, sizeof(found)) == 0 && reader.number(version) && version == formatVersion;
}

/// (time stamp, number after "-") for ordering levels as they were recorded.
std::pair<std::uint64_t, std::uint64_t> orderKey(UndoLevel const& level)
{
    // An id of "1000-2" with time stamp 1000 gives (1000, 2), and plain "1000" gives (1000, 0), so
    // the level that got the bare name comes first.
    std::size_t const dash = level.id.find('-');
    std::uint64_t const sequence = dash == std::string::npos ? 0 : std::strtoull(level.id.c_str() + dash + 1, nullptr, 10);
    return {level.timestamp, sequence};
}

bool isValidId(std::string const& id)
{
    // File names are built from ids, both when reading and when deleting. With digits and dashes
    // alone, an id cannot contain a path separator or a dot and so stays within the folder.
    return !id.empty() && id.size() < 64 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}    // namespace

std::string compress(std::string_view bytes)
{
    // A context per thread, fed through the streaming call: for label maps of many megabytes it runs several times
    // faster than the one-shot call (measured in bench_undo), and small boxes lose nothing.
    thread_local std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx* cctx = context.get();
    // The context is reused by later calls on this thread. The reset clears the parameters and the
    // pledged size of the last call, so both are set again after it. The pledged size ends up in
    // the frame header, where decompress and restoreUndoStack look for it.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setPledgedSrcSize(cctx, bytes.size());
    std::string compressed;
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;)
    {
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        // ZSTD_e_end says that no more input follows. The return value is what remains to be
        // flushed, so the loop goes round with a fresh chunk until it is 0.
        std::size_t const left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
        if (ZSTD_isError(left))
        {
            Log::error(logCategory, "zstd could not compress an undo level: {}", ZSTD_getErrorName(left));
            // Empty means failure and nothing else: even the compressed form of zero bytes has a
            // frame header.
            return {};
        }
        compressed.append(chunk.data(), output.pos);
        if (left == 0)
            return compressed;
    }
}

Utils::Expected<std::string> decompress(std::string const& compressed, std::size_t expectedSize)
{
    unsigned long long const contentSize = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
    // Checked before the buffer is allocated, so a damaged header cannot ask for a size the caller
    // did not expect. The two special values are very large numbers of the same type and are
    // therefore tested by name.
    if (contentSize == ZSTD_CONTENTSIZE_ERROR || contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize != expectedSize)
        return Utils::makeUnexpected(std::string("a compressed block does not hold the expected number of bytes"));
    std::string bytes(expectedSize, '\0');
    std::size_t const size = ZSTD_decompress(bytes.data(), bytes.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(size) || size != expectedSize)
        return Utils::makeUnexpected(std::string("a compressed block is damaged"));
    return bytes;
}

UndoSerializer::UndoSerializer(std::string folderPath) : m_folder(std::move(folderPath)) {}

void UndoSerializer::writeLevel(UndoLevel const& level, std::vector<UndoFrameCopy> const* base, Eigen::Vector3i const& dimensions, int voxelBytes)
{
    QDir folder(QString::fromStdString(m_folder));
    if (!folder.mkpath("."))
    {
        Log::error(logCategory, "Could not create the undo folder {}", m_folder);
        return;
    }
    // The base goes first. A crash between the two files then leaves a base without a level, which
    // restoreUndoStack does not notice because it starts from the level files.
    if (base)
    {
        Writer writer;
        writer.raw(baseMagic, sizeof(baseMagic));
        writer.number(formatVersion);
        writer.vector(dimensions);
        writer.number(std::int32_t(voxelBytes));
        writer.number(std::uint32_t(base->size()));
        for (UndoFrameCopy const& frame : *base)
            writer.text(compress(std::string_view(frame.data(), frame.size())));
        writeFile(folder.filePath(QString::fromStdString(level.id + baseSuffix)), writer.bytes());
    }
    Writer writer;
    writer.raw(levelMagic, sizeof(levelMagic));
    writer.number(formatVersion);
    writer.text(level.name);
    writer.number(level.timestamp);
    writer.text(level.id);
    writer.number(std::uint32_t(level.changes.size()));
    for (UndoFrameChange const& change : level.changes)
    {
        writer.number(std::int32_t(change.frame));
        writer.vector(change.lower);
        writer.vector(change.size);
        // Already compressed when the level was recorded, unlike the base frames above, which are
        // compressed while writing.
        writer.text(change.compressed);
    }
    writer.number(std::uint32_t(level.components.size()));
    for (UndoComponentState const& component : level.components)
    {
        writer.text(component.id);
        writer.number(std::uint8_t(component.present));
        writer.text(component.configuration);
    }
    writeFile(folder.filePath(QString::fromStdString(level.id + levelSuffix)), writer.bytes());
}

Utils::Expected<UndoStack> UndoSerializer::restoreUndoStack(bool readPayload, SharedImageSet const& labelMap) const
{
    MemImage const* first = labelMap.mem(0);
    if (!first)
        return Utils::makeUnexpected(std::string("The label map has no frame"));
    Eigen::Vector3i const dimensions = first->descriptor().dimensions();
    std::size_t const voxels = first->descriptor().voxelCount();
    // Derived from the buffer: 200 bytes for 100 voxels give 2. An image without voxels counts as
    // 1, which avoids a division by zero.
    int const voxelBytes = voxels ? int(first->byteSize() / voxels) : 1;
    int const frames = labelMap.size();

    QDir const folder(QString::fromStdString(m_folder));
    UndoStack stack;
    // A missing folder gives an empty list and ends in the "holds no undo level" error below. One
    // bad file fails the whole restore, since the changes of later levels build on those of
    // earlier ones.
    for (QString const& name : folder.entryList({QString("*") + levelSuffix}, QDir::Files, QDir::Name))
    {
        std::string const file = folder.filePath(name).toStdString();
        auto bytes = readFile(folder.filePath(name));
        if (!bytes)
            return Utils::makeUnexpected(bytes.error());
        Reader reader(*bytes);
        if (!checkMagic(reader, levelMagic))
            return Utils::makeUnexpected(headerError(file));
        UndoLevel level;
        std::uint32_t changes = 0;
        // The stored id must match the file name, because the base file is looked up and files are
        // deleted by id. It also means that no two levels of a stack share an id.
        if (!reader.text(level.name) || !reader.number(level.timestamp) || !reader.text(level.id) || !isValidId(level.id)
            || name != QString::fromStdString(level.id + levelSuffix) || !reader.number(changes))
            return Utils::makeUnexpected(headerError(file));
        for (std::uint32_t i = 0; i < changes; ++i)
        {
            UndoFrameChange change;
            std::int32_t frame = 0;
            if (!reader.number(frame) || !reader.vector(change.lower) || !reader.vector(change.size) || !reader.text(change.compressed))
                return Utils::makeUnexpected(headerError(file));
            change.frame = frame;
            bool const inside = frame >= 0 && frame < frames && (change.lower.array() >= 0).all() && (change.size.array() > 0).all()
                                && ((change.lower + change.size).array() <= dimensions.array()).all();
            if (!inside)
                return Utils::makeUnexpected("The undo file " + file + " does not fit the label map");
            // The cast comes before the product: a box of 2048 x 2048 x 2048 has 2^33 voxels, too
            // many for an int.
            std::size_t const expected = change.size.cast<std::size_t>().prod() * std::size_t(voxelBytes);
            // Reads just the size in the zstd header. The block itself is not unpacked here, so
            // damage further inside it shows only when it is decompressed.
            if (ZSTD_getFrameContentSize(change.compressed.data(), change.compressed.size()) != expected)
                return Utils::makeUnexpected("The undo file " + file + " does not fit the label map");
            // Dropped after the check, so a listing without payload rejects the same level files
            // as a full restore. The boxes and components stay.
            if (!readPayload)
                change.compressed.clear();
            level.changes.push_back(std::move(change));
        }
        std::uint32_t components = 0;
        if (!reader.number(components))
            return Utils::makeUnexpected(headerError(file));
        for (std::uint32_t i = 0; i < components; ++i)
        {
            UndoComponentState component;
            std::uint8_t present = 0;
            if (!reader.text(component.id) || !reader.number(present) || !reader.text(component.configuration))
                return Utils::makeUnexpected(headerError(file));
            component.present = present != 0;
            level.components.push_back(std::move(component));
        }
        if (!reader.atEnd())
            return Utils::makeUnexpected(headerError(file));
        stack.levels.push_back(std::move(level));
    }
    if (stack.levels.empty())
        return Utils::makeUnexpected("The undo folder " + m_folder + " holds no undo level");
    // The directory order is by text, which puts "1000-10" before "1000-2". The key compares the
    // numbers.
    std::sort(stack.levels.begin(), stack.levels.end(), [](UndoLevel const& a, UndoLevel const& b) { return orderKey(a) < orderKey(b); });
    // Earlier versions wrote the frames a second time at the newest level of a stack they had restored, and that
    // level's file again without its changes: replayed from the first frames, every later level would land on
    // labels it was not recorded on. The stack starts at the newest level whose frames are stored.
    auto const newestBase = std::find_if(stack.levels.rbegin(), stack.levels.rend(), [&folder](UndoLevel const& level) {
        return QFileInfo::exists(folder.filePath(QString::fromStdString(level.id + baseSuffix)));
    });
    // With levels A, B, C, D and bases at B and C, the reverse search stops at C, base() points to
    // D and prev() leads back to C, so A and B go. If no level has a base, nothing is erased and
    // reading the base below reports the error.
    if (newestBase != stack.levels.rend())
        stack.levels.erase(stack.levels.begin(), std::prev(newestBase.base()));
    // The first level's changes lead back to a state that is not stored.
    stack.levels.front().changes.clear();

    std::string const baseFile = folder.filePath(QString::fromStdString(stack.levels.front().id + baseSuffix)).toStdString();
    auto bytes = readFile(QString::fromStdString(baseFile));
    if (!bytes)
        return Utils::makeUnexpected("The undo folder " + m_folder + " lacks the label map of its first level");
    Reader reader(*bytes);
    Eigen::Vector3i storedDimensions;
    std::int32_t storedVoxelBytes = 0;
    std::uint32_t storedFrames = 0;
    if (!checkMagic(reader, baseMagic) || !reader.vector(storedDimensions) || !reader.number(storedVoxelBytes) || !reader.number(storedFrames))
        return Utils::makeUnexpected(headerError(baseFile));
    if (storedDimensions != dimensions || storedVoxelBytes != voxelBytes || storedFrames != std::uint32_t(frames))
        return Utils::makeUnexpected("The undo file " + baseFile + " does not fit the label map");
    for (std::uint32_t frame = 0; frame < storedFrames; ++frame)
    {
        std::string compressed;
        if (!reader.text(compressed))
            return Utils::makeUnexpected(headerError(baseFile));
        // The block was still read above, which moves the reader on and keeps the end check below
        // valid. The empty entry keeps one base element per frame.
        if (!readPayload)
        {
            stack.base.emplace_back();
            continue;
        }
        auto frameBytes = decompress(compressed, voxels * std::size_t(voxelBytes));
        if (!frameBytes)
            return Utils::makeUnexpected("The undo file " + baseFile + ": " + frameBytes.error());
        stack.base.push_back(std::move(*frameBytes));
    }
    if (!reader.atEnd())
        return Utils::makeUnexpected(headerError(baseFile));
    return stack;
}

void UndoSerializer::deleteFiles(std::vector<std::string> const& ids, bool wait) const
{
    QDir const folder(QString::fromStdString(m_folder));
    std::vector<std::string> paths;
    for (std::string const& id : ids)
    {
        // Skipped without a message, so that no path is built from such an id.
        if (!isValidId(id))
            continue;
        for (char const* suffix : {levelSuffix, baseSuffix})
            paths.push_back(folder.filePath(QString::fromStdString(id + suffix)).toStdString());
    }
    DeletionWorker::instance().remove(std::move(paths), wait);
}

}    // namespace Ombrelix::Seg::internal

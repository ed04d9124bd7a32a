#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/RawBuffer.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::Seg {

namespace internal {
class UndoSerializer;
}

/// The change of one frame between a level and the level before it: the box around every voxel that differs, as
/// the exclusive-or of the two states, zstd-compressed. Applying it to either state gives the other.
struct UndoFrameChange
{
    int frame = 0;
    Eigen::Vector3i lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i size = Eigen::Vector3i::Zero();
    std::string compressed;
};

/// One data component of the label map as it was at a level: its configuration as XML, or absent.
struct UndoComponentState
{
    std::string id;
    bool present = false;
    std::string configuration;
};

/// One recorded state of a label map.
struct UndoLevel
{
    std::string name;
    /// Milliseconds since the epoch.
    std::uint64_t timestamp = 0;
    /// Names the level's files: the decimal time stamp, followed by "-<n>" when the recorder already gave that
    /// name to another level.
    std::string id;
    std::vector<UndoFrameChange> changes;
    std::vector<UndoComponentState> components;

    /// Bytes the level holds in memory.
    std::size_t size() const;
};

/// A frame's bytes as the undo history last saw them, in fresh zeroed memory: only pages that hold a byte other than
/// zero are ever written, so the copy of a label map takes memory where the map is painted, not for its whole size.
class UndoFrameCopy
{
public:
    UndoFrameCopy() = default;
    /// `size` zeros, for a frame known to be empty. Throws std::bad_alloc when the memory cannot be had.
    explicit UndoFrameCopy(std::size_t size);
    /// A copy of `size` bytes. Throws std::bad_alloc when the memory cannot be had.
    UndoFrameCopy(char const* bytes, std::size_t size);
    /// Takes bytes copied elsewhere (`copyVoxelsInBackground`).
    explicit UndoFrameCopy(RawBuffer bytes) : m_bytes(std::move(bytes)) {}

    char* data() { return m_bytes.data(); }
    char const* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    char& operator[](std::size_t i) { return m_bytes.data()[i]; }
    char operator[](std::size_t i) const { return m_bytes.data()[i]; }

private:
    RawBuffer m_bytes;
};

/// A stored stack: the label map's frames at its first level and its levels, oldest first.
struct UndoStack
{
    /// One buffer per frame, the frame's voxels in memory order.
    std::vector<std::string> base;
    std::vector<UndoLevel> levels;
};

/// The undo history of one label map (an image set of frames of equal size, usually 8-bit labels).
///
/// The recorder keeps a copy of the label map as of the level it is at; recording a level compares the named frames
/// with that copy and keeps only what changed, compressed, together with the data components named at construction.
/// Levels past the memory limit are dropped, oldest first (the newest level always stays). With a serializer, every
/// level is also written to a folder, so that the stack survives a crash of the program. GUI thread; the copy of the
/// first level's painted frames is taken on threads of their own (changes to those frames wait for it, and the
/// recorder takes it in when it next needs it), and file deletion runs on a worker.
class UndoRecorder
{
public:
    UndoRecorder(SharedImageSet& labelMap, std::size_t memoryLimitBytes, std::vector<std::string> dataComponentIds);
    ~UndoRecorder();
    UndoRecorder(UndoRecorder const&) = delete;
    UndoRecorder& operator=(UndoRecorder const&) = delete;

    /// Records the current state of every frame.
    void recordUndoLevel(std::string const& name, std::uint64_t timeMs);
    /// Records the current state of the given frames; the others are taken as unchanged.
    void recordUndoLevel(std::string const& name, std::uint64_t timeMs, std::vector<std::size_t> const& frames);
    /// Drops every level after `index` with its files.
    void deleteLevelsAfter(std::size_t index);
    /// Puts the label map (and the recorded data components) into the state of level `index`; returns the frame
    /// that the levels passed over changed first, or -1 when none changed. Does nothing for an index out of range.
    int restoreUndoLevel(std::size_t index);

    std::vector<UndoLevel> const& levels() const { return m_levels; }
    /// Bytes held: the copy of the label map and every level.
    std::size_t currentSize() const;
    /// Bytes held by the levels alone; this is what the memory limit bounds.
    std::size_t levelsSize() const;

    /// Writes the levels recorded from now on into the folder.
    void setupSerializer(std::string const& folderPath);
    void setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer);
    /// Replaces the levels by a stored stack (from `UndoSerializer::restoreUndoStack`): the recorder then stands at
    /// the stack's first level, and the next restore writes every frame of the label map.
    void replaceStack(UndoStack stack);

    /// Deletes the files of these levels (and the stack files that belong to them) on a worker; with `wait`, returns
    /// once they are gone.
    void deleteUndoFilesAsync(std::vector<std::string> const& ids, bool wait);

private:
    std::vector<UndoComponentState> snapshotComponents() const;
    void applyComponents(std::vector<UndoComponentState> const& components);
    std::string uniqueId(std::uint64_t timestamp);
    /// Moves the copy to level `index`; the changes passed over, oldest first within their direction.
    std::vector<UndoFrameChange const*> moveCopyTo(std::size_t index);
    void trimToMemoryLimit();
    void writeLevel(UndoLevel const& level);
    /// Waits for the frames whose copy is still being taken and puts them into the copy.
    void settleCopy();

    SharedImageSet& m_labelMap;
    std::size_t m_memoryLimit;
    std::vector<std::string> m_componentIds;
    std::vector<UndoLevel> m_levels;
    /// The label map as of level m_copyLevel, one buffer per frame.
    std::vector<UndoFrameCopy> m_copy;
    /// Per frame of the copy, the bytes still being copied on another thread (none where the future is not valid),
    /// with their size.
    struct FrameInFlight
    {
        std::future<RawBuffer> bytes;
        std::size_t size = 0;
    };
    std::vector<FrameInFlight> m_inFlight;
    std::size_t m_copyLevel = 0;
    /// Set after a stored stack was taken over: the label map may differ anywhere from the copy.
    bool m_wholeMapStale = false;
    /// Whether the serializer's folder holds the stack's first level and frames.
    bool m_stackWritten = false;
    std::vector<std::string> m_issuedIds;
    std::unique_ptr<internal::UndoSerializer> m_serializer;
    /// Levels dropped for the memory limit whose files stay until the stack's files are deleted.
    std::vector<std::string> m_droppedIds;
};

namespace internal {

/// Reads and writes the levels of one label map's stack in a folder: "<id>.base" holds the frames at the first
/// level, "<id>.level" one level each (docs/undo-format.md).
class UndoSerializer
{
public:
    explicit UndoSerializer(std::string folderPath);

    std::string const& folder() const { return m_folder; }
    /// Writes a level (and, with `base`, the frames at the first level) through a temporary file renamed into
    /// place; failures are logged and leave the stack in memory as it is.
    void writeLevel(UndoLevel const& level, std::vector<UndoFrameCopy> const* base, Eigen::Vector3i const& dimensions, int voxelBytes);
    /// The stack stored in the folder, checked against the label map (magic, version, lengths, dimensions, boxes and
    /// sizes) before anything is taken; with `readPayload` false only names and time stamps. An error names the
    /// first fault; an empty folder is an error too.
    Utils::Expected<UndoStack> restoreUndoStack(bool readPayload, SharedImageSet const& labelMap) const;
    /// Removes the files of these levels and their base on the deletion worker; with `wait` returns when done.
    void deleteFiles(std::vector<std::string> const& ids, bool wait) const;

private:
    std::string m_folder;
};

}    // namespace internal

}    // namespace Ombrelix::Seg

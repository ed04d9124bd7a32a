/*
 * Keeps the undo history of a label map as one full copy of its frames plus, for each later level,
 * the compressed exclusive-or of the boxes that changed. Applying such a box twice gives the old
 * bytes back, so the same data moves the copy both backward and forward. m_copyLevel tells which
 * level the copy stands at: recording compares the map with the copy at the last level, and
 * restoring moves the copy and then writes the result into the map. The first copies may still be
 * under way on another thread, so settleCopy has to run before the copy is read.
 */
#include "sdk/seg/UndoRecorder.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/DataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/ZeroVoxels.h"
#include "sdk/seg/UndoCompression.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace Ombrelix::Seg {

namespace {

constexpr char const* undoCategory = "Seg.UndoRecorder";

struct UndoFrameGeometry
{
    Eigen::Vector3i dimensions = Eigen::Vector3i::Zero();
    int voxelBytes = 1;

    std::size_t rowBytes() const { return std::size_t(dimensions.x()) * std::size_t(voxelBytes); }
    // With 4 x 3 voxels per slice and 2 bytes per voxel a row has 8 bytes, and row 1 of slice 2
    // starts at (2 * 3 + 1) * 8 = 56.
    std::size_t offset(int y, int z) const { return (std::size_t(z) * std::size_t(dimensions.y()) + std::size_t(y)) * rowBytes(); }
};

UndoFrameGeometry geometryOf(SharedImageSet const& labelMap)
{
    UndoFrameGeometry geometry;
    if (MemImage const* image = labelMap.mem(0))
    {
        geometry.dimensions = image->descriptor().dimensions();
        std::size_t const voxels = image->descriptor().voxelCount();
        // An image without voxels gets 1 here, which avoids a division by zero.
        geometry.voxelBytes = voxels ? int(image->byteSize() / voxels) : 1;
    }
    return geometry;
}

/// Exclusive-or of `box` of the frame into `target` (a whole frame buffer).
void xorBox(UndoFrameCopy& target, std::string const& boxBytes, UndoFrameChange const& change, UndoFrameGeometry const& geometry)
{
    std::size_t const width = std::size_t(change.size.x()) * std::size_t(geometry.voxelBytes);
    // The box is packed without gaps, row after row and slice after slice, so this advances by the
    // box width while the target row jumps by whole frame rows. diffFrame writes its boxes in the
    // same order.
    std::size_t source = 0;
    for (int z = change.lower.z(); z < change.lower.z() + change.size.z(); ++z)
        for (int y = change.lower.y(); y < change.lower.y() + change.size.y(); ++y)
        {
            char* row = target.data() + geometry.offset(y, z) + std::size_t(change.lower.x()) * std::size_t(geometry.voxelBytes);
            for (std::size_t i = 0; i < width; ++i)
                row[i] = char(row[i] ^ boxBytes[source + i]);
            source += width;
        }
}

std::size_t boxBytes(UndoFrameChange const& change, UndoFrameGeometry const& geometry)
{
    // Widened before multiplying: a box of 2048 x 2048 x 1024 voxels has 2^32 of them, more than
    // an int holds.
    return change.size.cast<std::size_t>().prod() * std::size_t(geometry.voxelBytes);
}

/// The change of a frame from its copy to `current`, which the copy then takes; nothing when they are equal.
std::optional<UndoFrameChange> diffFrame(int frame, char const* current, UndoFrameCopy& copy, UndoFrameGeometry const& geometry)
{
    std::size_t const rowBytes = geometry.rowBytes();
    // Extreme start values, so that the first differing row sets both corners; an upper x still at
    // -1 afterwards means that no row differed.
    Eigen::Vector3i lower(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    Eigen::Vector3i upper(-1, -1, -1);
    for (int z = 0; z < geometry.dimensions.z(); ++z)
        for (int y = 0; y < geometry.dimensions.y(); ++y)
        {
            std::size_t const offset = geometry.offset(y, z);
            // Skipping equal rows is quick, and it also guarantees a differing byte in the rows
            // that remain. The two searches below rely on that to stop, as they check no bounds.
            if (std::memcmp(current + offset, copy.data() + offset, rowBytes) == 0)
                continue;
            std::size_t first = 0;
            while (current[offset + first] == copy[offset + first])
                ++first;
            std::size_t last = rowBytes - 1;
            while (current[offset + last] == copy[offset + last])
                --last;
            // Turns byte positions into voxel positions: with 2 bytes per voxel, differing bytes 5
            // to 8 become voxels 2 to 4.
            lower = lower.cwiseMin(Eigen::Vector3i(int(first) / geometry.voxelBytes, y, z));
            upper = upper.cwiseMax(Eigen::Vector3i(int(last) / geometry.voxelBytes, y, z));
        }
    if (upper.x() < 0)
        return std::nullopt;

    UndoFrameChange change;
    change.frame = frame;
    change.lower = lower;
    // Both corners belong to the box, so voxels 2 to 4 give a size of 3.
    change.size = upper - lower + Eigen::Vector3i::Ones();
    std::string box(boxBytes(change, geometry), '\0');
    std::size_t const width = std::size_t(change.size.x()) * std::size_t(geometry.voxelBytes);
    std::size_t target = 0;
    for (int z = lower.z(); z <= upper.z(); ++z)
        for (int y = lower.y(); y <= upper.y(); ++y)
        {
            std::size_t const offset = geometry.offset(y, z) + std::size_t(lower.x()) * std::size_t(geometry.voxelBytes);
            for (std::size_t i = 0; i < width; ++i)
            {
                // Has to be taken before the copy is overwritten on the next line. A label going
                // from 1 to 3 stores 2; later 3 ^ 2 gives 1 again and 1 ^ 2 gives 3. Unchanged
                // voxels inside the box store 0.
                box[target + i] = char(current[offset + i] ^ copy[offset + i]);
                copy[offset + i] = current[offset + i];
            }
            target += width;
        }
    change.compressed = internal::compress(box);
    return change;
}

}    // namespace

UndoFrameCopy::UndoFrameCopy(std::size_t size) : m_bytes(RawBuffer::zeros(size)) {}

UndoFrameCopy::UndoFrameCopy(char const* bytes, std::size_t size) : UndoFrameCopy(size)
{
    copyOverZeros(m_bytes.data(), bytes, size);
}

// Counts the structures and the text and compressed bytes they hold; trimToMemoryLimit measures
// the history by this.
std::size_t UndoLevel::size() const
{
    std::size_t bytes = sizeof(UndoLevel) + name.size() + id.size();
    for (UndoFrameChange const& change : changes)
        bytes += sizeof(UndoFrameChange) + change.compressed.size();
    for (UndoComponentState const& component : components)
        bytes += sizeof(UndoComponentState) + component.id.size() + component.configuration.size();
    return bytes;
}

UndoRecorder::UndoRecorder(SharedImageSet& labelMap, std::size_t memoryLimitBytes, std::vector<std::string> dataComponentIds)
    : m_labelMap(labelMap), m_memoryLimit(memoryLimitBytes), m_componentIds(std::move(dataComponentIds))
{
}

UndoRecorder::~UndoRecorder() = default;

std::size_t UndoRecorder::levelsSize() const
{
    // The full frame copy is left out here, so the memory limit applies to the levels alone;
    // currentSize adds the copy.
    std::size_t bytes = 0;
    for (UndoLevel const& level : m_levels)
        bytes += level.size();
    return bytes;
}

std::size_t UndoRecorder::currentSize() const
{
    std::size_t bytes = levelsSize();
    for (UndoFrameCopy const& frame : m_copy)
        bytes += frame.size();
    // A frame still being copied has only a placeholder in m_copy, so its final size is taken from
    // here.
    for (FrameInFlight const& frame : m_inFlight)
        if (frame.bytes.valid())
            bytes += frame.size;
    return bytes;
}

// Waits for the background copies and puts each in the place reserved for it in m_copy, where it
// has the same index. All-zero frames have nothing to wait for. The list is then cleared, so
// further calls return at once.
void UndoRecorder::settleCopy()
{
    for (std::size_t frame = 0; frame < m_inFlight.size(); ++frame)
        if (m_inFlight[frame].bytes.valid())
            m_copy[frame] = UndoFrameCopy(m_inFlight[frame].bytes.get());
    m_inFlight.clear();
}

std::vector<UndoComponentState> UndoRecorder::snapshotComponents() const
{
    std::vector<UndoComponentState> states;
    for (std::string const& id : m_componentIds)
    {
        // Every listed id gets an entry, even when the map has no such component, so that a
        // restore knows to erase one that was added later.
        UndoComponentState state;
        state.id = id;
        if (DataComponentBase const* component = m_labelMap.components().findById(id); component && !component->isTemporary())
        {
            Properties configuration;
            component->configuration(&configuration);
            if (auto text = PropertiesIO::write(configuration))
            {
                state.present = true;
                state.configuration = std::move(*text);
            }
        }
        states.push_back(std::move(state));
    }
    return states;
}

void UndoRecorder::applyComponents(std::vector<UndoComponentState> const& components)
{
    DataComponentList& list = m_labelMap.components();
    for (UndoComponentState const& state : components)
    {
        DataComponentBase* present = list.findById(state.id);
        if (!state.present)
        {
            if (present)
                list.erase(present);
            continue;
        }
        auto configuration = PropertiesIO::readXML(state.configuration);
        // Checked before anything is erased: if the stored text cannot be read, the component in
        // the list stays as it is.
        if (!configuration)
        {
            Log::error(undoCategory, "Could not restore the data component {}: {}", state.id, configuration.error());
            continue;
        }
        // A fresh component, so that a configuration that only adds entries does not keep those of another level.
        std::unique_ptr<DataComponentBase> fresh = DataComponentFactory::get().create(state.id);
        if (!fresh)
        {
            // The factory offers no new object for this id, so the existing one is configured in
            // place.
            if (present)
                present->configure(configuration->get());
            continue;
        }
        fresh->configure(configuration->get());
        if (present)
            list.erase(present);
        list.addComponent(std::move(fresh));
    }
}

// Levels recorded at the same time get a counter: three at 500 become "500", "500-1" and "500-2".
// Ids of deleted levels stay in the list and are not given out again, so deleting an old level's
// files cannot hit those of a newer one.
std::string UndoRecorder::uniqueId(std::uint64_t timestamp)
{
    std::string id = std::to_string(timestamp);
    for (int n = 1; std::find(m_issuedIds.begin(), m_issuedIds.end(), id) != m_issuedIds.end(); ++n)
        id = std::to_string(timestamp) + "-" + std::to_string(n);
    m_issuedIds.push_back(id);
    return id;
}

void UndoRecorder::recordUndoLevel(std::string const& name, std::uint64_t timeMs)
{
    // The clamp keeps a negative size from turning into a huge unsigned count.
    std::vector<std::size_t> frames(std::size_t(std::max(m_labelMap.size(), 0)));
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = i;
    recordUndoLevel(name, timeMs, frames);
}

void UndoRecorder::recordUndoLevel(std::string const& name, std::uint64_t timeMs, std::vector<std::size_t> const& frames)
{
    UndoLevel level;
    level.name = name;
    level.timestamp = timeMs;
    level.id = uniqueId(timeMs);

    UndoFrameGeometry const geometry = geometryOf(m_labelMap);
    if (m_levels.empty())
    {
        // The first level is the state to come back to: keep a copy of every frame. A painted frame of a large map
        // takes a while to copy: that is done on another thread, while the map stays as it is.
        m_copy.clear();
        m_inFlight.clear();
        for (int frame = 0; frame < m_labelMap.size(); ++frame)
        {
            SharedImage& image = *m_labelMap.get(frame);
            std::size_t const size = static_cast<SharedImage const&>(image).mem()->byteSize();
            // Added for every frame, used or not, so that m_inFlight and m_copy keep the same
            // indices.
            m_inFlight.emplace_back();
            if (image.isAllZero())
                m_copy.emplace_back(size);
            else
            {
                m_copy.emplace_back();
                m_inFlight.back() = {copyVoxelsInBackground(image), size};
            }
        }
        m_copyLevel = 0;
        level.components = snapshotComponents();
        m_levels.push_back(std::move(level));
        return;
    }
    // The comparison below needs the finished bytes, and it needs them as of the last level,
    // because a level's changes lead from the level just before it. With five levels and the copy
    // at index 2 after an undo, the copy first moves on to index 4.
    settleCopy();
    if (m_copyLevel != m_levels.size() - 1)
        moveCopyTo(m_levels.size() - 1);
    if (m_serializer && !m_stackWritten)
    {
        // The files start at the level the copy is at, so that they never need a level that memory dropped.
        UndoLevel first = m_levels.back();
        // These changes lead from an earlier level that the files do not hold; the full copy
        // written with this level takes their place.
        first.changes.clear();
        // Has to happen before diffFrame, which turns the copy into the new state.
        m_serializer->writeLevel(first, &m_copy, geometry.dimensions, geometry.voxelBytes);
        m_stackWritten = true;
    }

    // Frames 3, 1, 3 become 1, 3: no frame is compared twice, and a level's changes are in
    // ascending frame order. Only the frames passed in are examined, so a changed frame that the
    // caller leaves out is not recorded.
    std::vector<std::size_t> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t frame : sorted)
    {
        MemImage const* image = frame < m_copy.size() ? m_labelMap.mem(int(frame)) : nullptr;
        // Comparing byte by byte requires equal sizes, so frames added or resized since the copy
        // was made are passed over.
        if (!image || image->byteSize() != m_copy[frame].size())
            continue;
        if (auto change = diffFrame(int(frame), static_cast<char const*>(image->data()), m_copy[frame], geometry))
            level.changes.push_back(std::move(*change));
    }
    level.components = snapshotComponents();
    // Stored even without voxel changes, since the components may differ.
    m_levels.push_back(std::move(level));
    // diffFrame has already brought the copy to the state of this level.
    m_copyLevel = m_levels.size() - 1;
    // Written before trimming, which may make this level the first one and clear its changes.
    if (m_serializer)
        m_serializer->writeLevel(m_levels.back(), nullptr, geometry.dimensions, geometry.voxelBytes);
    trimToMemoryLimit();
}

void UndoRecorder::deleteLevelsAfter(std::size_t index)
{
    // Nothing follows the last level; with four levels, index 1 drops levels 2 and 3.
    if (index + 1 >= m_levels.size())
        return;
    settleCopy();
    // The way back runs through the changes of the levels about to go, so the copy has to move
    // first. The map's own voxels are not touched.
    if (m_copyLevel > index)
        moveCopyTo(index);
    std::vector<std::string> ids;
    for (std::size_t i = index + 1; i < m_levels.size(); ++i)
        ids.push_back(m_levels[i].id);
    m_levels.resize(index + 1);
    if (m_serializer)
        m_serializer->deleteFiles(ids, false);
}

// Returns the changes it applied, in that order. The pointers refer into m_levels and hold only
// until the levels are next altered.
std::vector<UndoFrameChange const*> UndoRecorder::moveCopyTo(std::size_t index)
{
    UndoFrameGeometry const geometry = geometryOf(m_labelMap);
    std::vector<UndoFrameChange const*> passed;
    auto apply = [&](UndoLevel const& level) {
        for (UndoFrameChange const& change : level.changes)
        {
            // The cast also turns a negative frame number into a huge one, so this rejects both
            // ends.
            if (std::size_t(change.frame) >= m_copy.size())
                continue;
            auto box = internal::decompress(change.compressed, boxBytes(change, geometry));
            if (!box)
            {
                Log::error(undoCategory, "Could not restore undo level {}: {}", level.name, box.error());
                continue;
            }
            xorBox(m_copy[std::size_t(change.frame)], *box, change, geometry);
            passed.push_back(&change);
        }
    };
    // A level's changes lie between it and the level before. Going from 3 back to 1 therefore
    // applies those of 3 and then 2, while going from 1 to 3 applies those of 2 and then 3.
    while (m_copyLevel > index)
        apply(m_levels[m_copyLevel--]);
    while (m_copyLevel < index)
        apply(m_levels[++m_copyLevel]);
    return passed;
}

int UndoRecorder::restoreUndoLevel(std::size_t index)
{
    settleCopy();
    // -1 stands for no frame to show: here because there is no such level or no copy, at the end
    // because no change was passed.
    if (index >= m_levels.size() || m_copy.empty())
        return -1;
    std::vector<UndoFrameChange const*> const passed = moveCopyTo(index);
    UndoFrameGeometry const geometry = geometryOf(m_labelMap);
    // The voxels restored in each frame, for the views to bring up to date.
    std::vector<Eigen::AlignedBox3i> touched(m_copy.size());
    // After replaceStack the map may differ from the copy anywhere, so whole frames are written
    // once. Otherwise the boxes passed on the way are enough, provided the map matched the copy
    // before the move.
    if (m_wholeMapStale)
    {
        for (std::size_t frame = 0; frame < m_copy.size(); ++frame)
            if (MemImage* image = m_labelMap.mem(int(frame)); image && image->byteSize() == m_copy[frame].size())
            {
                std::memcpy(image->data(), m_copy[frame].data(), m_copy[frame].size());
                // The box includes its upper corner, hence the 1 taken off each dimension.
                touched[frame] = Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), image->dimensions() - Eigen::Vector3i::Ones());
            }
        m_wholeMapStale = false;
    }
    else
        for (UndoFrameChange const* change : passed)
        {
            MemImage* image = m_labelMap.mem(change->frame);
            UndoFrameCopy const& copy = m_copy[std::size_t(change->frame)];
            if (!image || image->byteSize() != copy.size())
                continue;
            std::size_t const width = std::size_t(change->size.x()) * std::size_t(geometry.voxelBytes);
            for (int z = change->lower.z(); z < change->lower.z() + change->size.z(); ++z)
                for (int y = change->lower.y(); y < change->lower.y() + change->size.y(); ++y)
                {
                    std::size_t const offset = geometry.offset(y, z) + std::size_t(change->lower.x()) * std::size_t(geometry.voxelBytes);
                    // Reads the copy after the whole move, so boxes that overlap between levels
                    // may be written in any order and still leave the target state.
                    std::memcpy(static_cast<char*>(image->data()) + offset, copy.data() + offset, width);
                }
            touched[std::size_t(change->frame)].extend(
                Eigen::AlignedBox3i(change->lower, change->lower + change->size - Eigen::Vector3i::Ones()));
        }
    // Frames that no box reached pass an empty box.
    for (std::size_t frame = 0; frame < touched.size(); ++frame)
        m_labelMap.get(int(frame))->setDirtyMem(touched[frame]);
    applyComponents(m_levels[index].components);
    // The first change passed decides which frame is reported: undoing from level 3 to 1 gives the
    // lowest changed frame of level 3, if that level has changes.
    return passed.empty() ? -1 : passed.front()->frame;
}

void UndoRecorder::trimToMemoryLimit()
{
    // Drops the oldest levels first but keeps at least one, even if that one alone exceeds the
    // limit.
    while (m_levels.size() > 1 && levelsSize() > m_memoryLimit)
    {
        // The files of a dropped level stay on disk for now; deleteUndoFilesAsync removes them
        // with its next request.
        if (m_serializer)
            m_droppedIds.push_back(m_levels.front().id);
        m_levels.erase(m_levels.begin());
        // The new first level is where the stack now starts: nothing leads back from it.
        m_levels.front().changes.clear();
        // Every index moved down by one. recordUndoLevel calls this with the copy at the last
        // level, so the index is at least 1 here.
        --m_copyLevel;
    }
}

void UndoRecorder::setupSerializer(std::string const& folderPath)
{
    setupSerializer(std::make_unique<internal::UndoSerializer>(folderPath));
}

void UndoRecorder::setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer)
{
    m_serializer = std::move(serializer);
    // Makes the next recorded level write a full starting state first. To carry on with files
    // already stored, call replaceStack after this, as it sets the flag again.
    m_stackWritten = false;
}

void UndoRecorder::replaceStack(UndoStack stack)
{
    m_levels = std::move(stack.levels);
    m_copy.clear();
    m_inFlight.clear();
    // The base has to hold the frames as of the first level, since the copy is declared to stand
    // at index 0 below.
    for (std::string const& frame : stack.base)
        m_copy.emplace_back(frame.data(), frame.size());
    stack.base.clear();
    m_copyLevel = 0;
    m_wholeMapStale = true;
    // Registered so that uniqueId does not give a new level the id of a stored one.
    for (UndoLevel const& level : m_levels)
        m_issuedIds.push_back(level.id);
    // The stored files are the stack's: new levels go after them.
    m_stackWritten = true;
}

void UndoRecorder::deleteUndoFilesAsync(std::vector<std::string> const& ids, bool wait)
{
    if (!m_serializer)
        return;
    std::vector<std::string> all = ids;
    // Ids dropped by trimming go along with the request and are then forgotten, so they are asked
    // for only once.
    all.insert(all.end(), m_droppedIds.begin(), m_droppedIds.end());
    m_droppedIds.clear();
    m_serializer->deleteFiles(all, wait);
}

}    // namespace Ombrelix::Seg

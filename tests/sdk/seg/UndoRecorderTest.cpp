/*
 * Exercises undo for label maps: the tests paint into a map, record a level after each edit, move
 * between levels and compare snapshots of the whole map. The recorder refers to the map it was
 * built on, and the first level, recorded before any edit, is the state that later changes build
 * on. The serializer tests store a stack in a folder and read it back with a second recorder, as
 * the next run of a program would, or damage the folder first and expect a refusal.
 */
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/UndoRecorder.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace Ombrelix;
using Seg::UndoRecorder;

namespace {

// The default map size, 1536 voxels of one byte per frame. voxel() takes its strides from here, so
// it and paintBox() fit only maps of this size.
Eigen::Vector3i const dimensions(16, 12, 8);

/// A label map of `frames` empty frames.
std::unique_ptr<SharedImageSet> labelMap(int frames, Eigen::Vector3i const& size = dimensions)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
        set->add(TestSupport::frame<std::uint8_t>(size));
    return set;
}

// Gives a writable reference into the frame's main memory. The coordinates are not checked, and
// writing through it does not call setDirtyMem().
std::uint8_t& voxel(SharedImageSet& set, int frame, int x, int y, int z)
{
    auto* data = static_cast<std::uint8_t*>(set.mem(frame)->data());
    return data[x + dimensions.x() * (y + dimensions.y() * z)];
}

// The box covers `side` voxels from `lower` along each axis, so a lower corner of 2 and a side of
// 3 paint 2 to 4. Nothing is clipped: the box must lie inside the frame.
void paintBox(SharedImageSet& set, int frame, Eigen::Vector3i const& lower, int side, std::uint8_t value)
{
    for (int z = lower.z(); z < lower.z() + side; ++z)
        for (int y = lower.y(); y < lower.y() + side; ++y)
            for (int x = lower.x(); x < lower.x() + side; ++x)
                voxel(set, frame, x, y, z) = value;
}

// Copies the voxels of each frame, so a snapshot keeps its values while the map is painted on or
// restored.
std::vector<std::vector<std::uint8_t>> snapshot(SharedImageSet const& set)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < set.size(); ++i)
        frames.push_back(TestSupport::values<std::uint8_t>(*set.mem(i)));
    return frames;
}

}    // namespace

TEST(UndoRecorder, RestoresEveryLevelBothWaysAndNamesTheFrameItChanged)
{
    auto map = labelMap(3);
    UndoRecorder recorder(*map, 1 << 20, {});
    recorder.recordUndoLevel("Load", 1000);
    auto const loaded = snapshot(*map);

    paintBox(*map, 1, {2, 2, 2}, 3, 5);
    recorder.recordUndoLevel("Paint 1", 2000, {1});
    auto const painted = snapshot(*map);
    paintBox(*map, 2, {10, 5, 1}, 2, 7);
    paintBox(*map, 1, {3, 3, 3}, 2, 0);
    // No frames are named this time, so the recorder has to find the changes in frames 1 and 2 by
    // itself; the snapshots below would differ if it missed one.
    recorder.recordUndoLevel("Paint 2", 3000);
    auto const repainted = snapshot(*map);
    ASSERT_EQ(recorder.levels().size(), 3u);

    EXPECT_EQ(recorder.restoreUndoLevel(1), 1) << "level 2 changed frames 1 and 2";
    EXPECT_EQ(snapshot(*map), painted);
    EXPECT_EQ(recorder.restoreUndoLevel(0), 1);
    EXPECT_EQ(snapshot(*map), loaded);
    // This passes over two levels at once, and their order matters: Paint 2 clears voxels 3 to 4
    // of the box that Paint 1 filled from 2 to 4. Applied the other way round, the cleared part
    // would come back as 5.
    EXPECT_EQ(recorder.restoreUndoLevel(2), 1);
    EXPECT_EQ(snapshot(*map), repainted);
    EXPECT_EQ(recorder.restoreUndoLevel(2), -1) << "nothing to pass over";

    // A level keeps only the boxes that changed, not the frames.
    EXPECT_LT(recorder.levelsSize(), 2000u);
    EXPECT_EQ(recorder.levels()[1].changes.size(), 1u);
    // The stored box fits the painted one tightly, 27 voxels out of the frame's 1536.
    EXPECT_EQ(recorder.levels()[1].changes[0].size, Eigen::Vector3i(3, 3, 3));

    // Dropping the redo levels and recording anew continues from the restored state.
    recorder.restoreUndoLevel(1);
    recorder.deleteLevelsAfter(1);
    paintBox(*map, 0, {0, 0, 0}, 1, 9);
    recorder.recordUndoLevel("Paint 3", 4000, {0});
    // Paint 3 has taken index 2 in place of the dropped Paint 2, so going back to level 1 must
    // undo just its one voxel in frame 0.
    recorder.restoreUndoLevel(1);
    EXPECT_EQ(snapshot(*map), painted);
}

TEST(UndoRecorder, ALabelMapPaintedRightAfterTheFirstLevelComesBackAsItWas)
{
    // Painted maps of a large CT's size, whose first copy is still being taken on other threads when the label map is
    // painted over: every voxel written at once, then after one stroke, then with the map's set gone.
    Eigen::Vector3i const large(512, 512, 64);
    auto const paintedMap = [&] {
        // The pattern depends only on position and frame, so a second call builds the same map
        // again and can serve as the expected state.
        auto map = labelMap(2, large);
        for (int frame = 0; frame < 2; ++frame)
        {
            auto* voxels = static_cast<std::uint8_t*>(map->mem(frame)->data());
            // Every third voxel gets a value from 1 to 5 that changes with each block of 4096
            // voxels and is shifted by the frame: the first block holds 1 in frame 0 and 2 in
            // frame 1. A block or frame copied to the wrong place would thus show up.
            for (std::size_t i = 0; i < map->mem(frame)->byteSize(); i += 3)
                voxels[i] = std::uint8_t(1 + (i / 4096 + std::size_t(frame)) % 5);
        }
        return map;
    };
    auto const overwrite = [](SharedImageSet& map, int frame, std::uint8_t value) {
        MemImage& voxels = *map.mem(frame);
        std::memset(voxels.data(), value, voxels.byteSize());
        // The memory was written behind the frame's back, so the frame has to be told that it
        // changed.
        map.get(frame)->setDirtyMem();
    };

    for (bool strokeFirst : {false, true})
    {
        SCOPED_TRACE(strokeFirst ? "a stroke, then the whole map" : "the whole map");
        auto map = paintedMap();
        // Each frame takes 16 MiB, so a limit of 1 GiB leaves room for the copy and the levels; a
        // lower one might drop the very level that is restored below.
        UndoRecorder recorder(*map, std::size_t(1) << 30, {});
        recorder.recordUndoLevel("Load", 1000);
        // There is deliberately no wait between recording and overwriting: the first copy may
        // still be under way, and it must hold the old values all the same.
        overwrite(*map, 1, 9);
        overwrite(*map, 0, 0);
        if (strokeFirst)
        {
            // With a level in between, the return to level 0 has to undo two changes of frame 0,
            // from 4 to 0 and then to the painted pattern.
            recorder.recordUndoLevel("Stroke", 2000, {0, 1});
            overwrite(*map, 0, 4);
        }
        recorder.recordUndoLevel("Fill", 3000);
        EXPECT_EQ(recorder.restoreUndoLevel(0), 0);
        EXPECT_EQ(snapshot(*map), snapshot(*paintedMap())) << "undo after opening gives the labels the dataset opened with";
    }

    // The recorder and the map go while the copy may still be taken: it reads neither of them afterwards.
    auto map = paintedMap();
    // Locals go in reverse order, so the recorder is destroyed before the map, both right after
    // the level was recorded.
    UndoRecorder recorder(*map, std::size_t(1) << 30, {});
    recorder.recordUndoLevel("Load", 1000);
}

TEST(UndoRecorder, LevelsOfOneMillisecondGetTheirOwnNames)
{
    auto map = labelMap(1);
    UndoRecorder recorder(*map, 1 << 20, {});
    recorder.recordUndoLevel("Load", 5);
    recorder.recordUndoLevel("A", 5);
    recorder.recordUndoLevel("B", 5);
    std::vector<std::string> ids;
    for (auto const& level : recorder.levels())
        ids.push_back(level.id);
    // An id is the time of the level, with a counter appended once that time is taken. Ids also
    // name the files of a stored stack, such as 200.level, so two equal ones would share a file.
    EXPECT_EQ(ids, (std::vector<std::string>{"5", "5-1", "5-2"}));
}

TEST(UndoRecorder, MemoryLimitDropsTheOldestLevelsAndKeepsTheNewest)
{
    auto map = labelMap(1);
    // A limit of one byte is too small for any of these edits, so recording drops older levels
    // each time. The newest one stays even though it exceeds the limit.
    UndoRecorder recorder(*map, 1, {});
    recorder.recordUndoLevel("Load", 1);
    for (int i = 1; i <= 4; ++i)
    {
        paintBox(*map, 0, {i, i, i}, 2, std::uint8_t(i));
        recorder.recordUndoLevel("Paint " + std::to_string(i), std::uint64_t(i + 1));
    }
    ASSERT_EQ(recorder.levels().size(), 1u);
    EXPECT_EQ(recorder.levels().back().name, "Paint 4");
    auto const last = snapshot(*map);
    // The one level left describes the current state, so there is nothing to undo: the call
    // returns -1 and leaves the voxels alone.
    EXPECT_EQ(recorder.restoreUndoLevel(0), -1);
    EXPECT_EQ(snapshot(*map), last);

    UndoRecorder roomy(*map, 1 << 20, {});
    roomy.recordUndoLevel("Load", 1);
    paintBox(*map, 0, {0, 0, 0}, 4, 3);
    roomy.recordUndoLevel("Paint", 2);
    EXPECT_EQ(roomy.levels().size(), 2u);
    EXPECT_GT(roomy.currentSize(), roomy.levelsSize()) << "the copy of the label map counts too";
}

TEST(UndoRecorder, NamedDataComponentsComeBackWithThePixels)
{
    // Components are known to the recorder by name only; the factory is what makes an object from
    // such a name.
    DataComponentFactory::get().registerComponent("FrameInfoDataComponent", [] { return std::make_unique<FrameInfoDataComponent>(); });
    auto map = labelMap(2);
    UndoRecorder recorder(*map, 1 << 20, {"FrameInfoDataComponent"});
    recorder.recordUndoLevel("Load", 1);
    paintBox(*map, 1, {1, 1, 1}, 2, 4);
    // The component is created after the first level, so its absence belongs to level 0 and its
    // presence to level 1.
    map->components().getOrCreate<FrameInfoDataComponent>().addFrame(1, FrameInfoDataComponent::Type::Manual);
    recorder.recordUndoLevel("Paint", 2, {1});

    recorder.restoreUndoLevel(0);
    EXPECT_EQ(map->components().get<FrameInfoDataComponent>(), nullptr) << "absent at the first level";
    recorder.restoreUndoLevel(1);
    // The component is looked up anew, because restoring level 0 removed the earlier object and a
    // pointer to it would dangle.
    auto* info = map->components().get<FrameInfoDataComponent>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->hasTypeAtFrame(1, FrameInfoDataComponent::Type::Manual));
    EXPECT_EQ(voxel(*map, 1, 1, 1, 1), 4);
}

TEST(UndoSerializer, StackStoredByOneRecorderIsRestoredByTheNextAndItsFilesGo)
{
    QTemporaryDir folder;
    auto map = labelMap(2);
    auto const loaded = snapshot(*map);
    std::vector<std::string> ids;
    {
        UndoRecorder recorder(*map, 1 << 20, {});
        recorder.setupSerializer(folder.path().toStdString());
        recorder.recordUndoLevel("Load", 10);
        EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "nothing is lost before the first edit";
        paintBox(*map, 0, {4, 4, 4}, 3, 2);
        recorder.recordUndoLevel("Paint 2", 20, {0});
        paintBox(*map, 1, {0, 0, 0}, 2, 6);
        recorder.recordUndoLevel("Paint 6", 20, {1});
        // The ids are gathered while the recorder lives; the deletion at the end of the test needs
        // them to find the files.
        for (auto const& level : recorder.levels())
            ids.push_back(level.id);
    }
    auto const edited = snapshot(*map);

    // The next run loads the label map as it was stored before the edits.
    auto reloaded = labelMap(2);
    Seg::internal::UndoSerializer serializer(folder.path().toStdString());
    // The map passed here is the one that the stack has to fit; on failure the result is false and
    // carries an error text.
    auto stack = serializer.restoreUndoStack(true, *reloaded);
    ASSERT_TRUE(stack) << stack.error();
    ASSERT_EQ(stack->levels.size(), 3u);
    EXPECT_EQ(stack->levels[0].name, "Load");
    EXPECT_EQ(stack->levels[2].name, "Paint 6");
    EXPECT_EQ(stack->levels[2].id, "20-1");

    UndoRecorder recorder(*reloaded, 1 << 20, {});
    // The stack is moved into the recorder and must not be used afterwards. The reloaded map is
    // still in the state of level 0, so restoring level 2 has to apply both paints, one in each
    // frame.
    recorder.replaceStack(std::move(*stack));
    recorder.setupSerializer(std::make_unique<Seg::internal::UndoSerializer>(folder.path().toStdString()));
    recorder.restoreUndoLevel(2);
    EXPECT_EQ(snapshot(*reloaded), edited);
    recorder.restoreUndoLevel(0);
    EXPECT_EQ(snapshot(*reloaded), loaded);

    // The folder is inspected in the next line, so with `true` the files must be gone by the time
    // the call returns, the copy of the base included.
    recorder.deleteUndoFilesAsync(ids, true);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST(UndoSerializer, RefusesDamagedForeignAndMisfittingStacks)
{
    // A valid stack of two levels over a 16 x 12 x 8 label map of one frame.
    auto writeStack = [](QString const& path) {
        // The recorder is destroyed when the lambda returns, and only then does a case damage its
        // files: 100.base, 100.level and 200.level.
        auto map = labelMap(1);
        UndoRecorder recorder(*map, 1 << 20, {});
        recorder.setupSerializer(path.toStdString());
        recorder.recordUndoLevel("Load", 100);
        paintBox(*map, 0, {1, 1, 1}, 2, 1);
        recorder.recordUndoLevel("Paint", 200);
    };
    auto corrupt = [](QString const& file, std::function<void(QByteArray&)> const& change) {
        QFile handle(file);
        // A failed assertion leaves only this lambda; the case then goes on with an undamaged
        // file, and the test still counts as failed.
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        QByteArray bytes = handle.readAll();
        change(bytes);
        // The file is cut to nothing and the position set back to its start, because reading has
        // moved it to the end. Without the seek, the new bytes would land behind a gap of zeros;
        // without the cut, a shortened file would keep its old tail.
        handle.resize(0);
        handle.seek(0);
        handle.write(bytes);
    };
    struct Case
    {
        char const* what;
        std::function<void(QString const& folder)> damage;
        Eigen::Vector3i labelMapSize;
    };
    // The cases differ in a single fault each. The byte offsets follow the file's header: the
    // magic begins at byte 0, the version is at byte 8, and raising byte 12 + 7 makes a length
    // enormous.
    std::vector<Case> const cases = {
        {"empty folder", [](QString const& folder) { QDir(folder).removeRecursively(); QDir().mkpath(folder); }, dimensions},
        {"cut level", [&](QString const& folder) { corrupt(folder + "/200.level", [](QByteArray& b) { b.chop(5); }); }, dimensions},
        {"foreign magic", [&](QString const& folder) { corrupt(folder + "/200.level", [](QByteArray& b) { b[0] = 'P'; }); }, dimensions},
        {"newer version", [&](QString const& folder) { corrupt(folder + "/100.level", [](QByteArray& b) { b[8] = 2; }); }, dimensions},
        {"huge length", [&](QString const& folder) { corrupt(folder + "/200.level", [](QByteArray& b) { b[12 + 7] = char(0x7f); }); }, dimensions},
        {"missing base", [](QString const& folder) { QFile::remove(folder + "/100.base"); }, dimensions},
        {"base replaced by a FIFO",
         [](QString const& folder) {
             QFile::remove(folder + "/100.base");
             // Opening a FIFO for reading normally blocks until a writer comes, and none does
             // here, so a reader that simply opens the base would hang instead of refusing it.
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/100.base").constData(), 0600), 0);
         },
         dimensions},
        {"cut base", [&](QString const& folder) { corrupt(folder + "/100.base", [](QByteArray& b) { b.chop(1); }); }, dimensions},
        {"other label map", [](QString const&) {}, Eigen::Vector3i(8, 8, 8)},
        {"file renamed", [](QString const& folder) { QFile::rename(folder + "/200.level", folder + "/300.level"); }, dimensions},
    };
    for (Case const& test : cases)
    {
        // Each case gets a folder of its own, so no damage carries over. The subfolder does not
        // exist yet; setting up the serializer or storing the first files has to create it.
        QTemporaryDir root;
        QString const folder = root.filePath("stack");
        writeStack(folder);
        test.damage(folder);
        // Only the case with the other label map passes a different size, 8 x 8 x 8, over an
        // intact stack; there the mismatch alone must lead to refusal.
        auto map = labelMap(1, test.labelMapSize);
        auto const stack = Seg::internal::UndoSerializer(folder.toStdString()).restoreUndoStack(true, *map);
        EXPECT_FALSE(stack) << test.what;
    }
}

/*
 * Runs the propagation on short image series whose object moves by a known amount and compares the
 * frames it fills with the known truth. A test labels a start frame, builds the algorithm for it,
 * chooses the settings, calls compute() and then reads status(), propagatedFrames() and the frames
 * themselves. Settings, locked labels and the progress object must be in place before compute().
 * Status 0 means success, -1 an unknown setting and 2 nothing to propagate from or to; a cancelled
 * run has its own status and keeps its finished frames.
 */
#include "model/DataSet.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Progress.h"
#include "sdk/image/DataList.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "tests/segmentation/MovingBall.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Ombrelix {
namespace {

using Algorithm_ = DataSetPropagationAlgorithm::PropagationAlgorithm;
using TestSupport::MovingBall;
using Mode = DataSetPropagationAlgorithm::PropagationMode;

/// Cancels its task when the task reaches a step.
class CancelAtStep : public Progress
{
public:
    explicit CancelAtStep(int step) : m_step(step) {}

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        // The comparison is >= so that a task whose step jumps past the chosen number is still
        // cancelled. The callback receives a const task, hence the cast to set the flag.
        if (task->currentStep() >= m_step)
            const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}

private:
    int m_step;
};

TEST(DataSetPropagation, TrackingFollowsAMovingGrowingDisc)
{
    int const frames = 12;
    MovingBall scene({96, 96, 1}, frames, 1.0, 0.3);
    scene.drawByHand(0);
    auto propagation = scene.algorithm(0);
    propagation->algorithm = Algorithm_::Tracking;
    int repaints = 0;
    // The lambda counts one signal per written frame; with 12 frames and the first as reference,
    // 11 are expected.
    propagation->framePropagated.connect(nullptr, [&] { ++repaints; });
    propagation->compute();
    ASSERT_EQ(propagation->status(), 0);
    ASSERT_EQ(propagation->propagatedFrames().size(), std::size_t(frames - 1));
    EXPECT_EQ(repaints, frames - 1);
    // The run also moves the focus along, so it ends on the last frame written.
    EXPECT_EQ(scene.dataSet->image->focus(), frames - 1);
    for (int f = 1; f < frames; ++f)
        EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *scene.truth[std::size_t(f)]), 0.9) << "frame " << f;
}

TEST(DataSetPropagation, TrackingWithTheToolsDefaultsFollowsADiscMovingHalfItsRadiusPerFrame)
{
    // A disc (ball) of radius 12 mm moving 6 mm a frame over 10 frames, labelled on the first: with the settings the
    // tool starts with, every frame's label must sit on the disc (its centre within a quarter of a frame's motion),
    // also where the disc no longer overlaps the first.
    struct Case
    {
        char const* name;
        Eigen::Vector3i size;
    };
    // The same motion is run on a single slice and on a real volume, so both the planar and the
    // spatial case are covered by the same bounds.
    for (Case const& c : {Case{"2D + t", {120, 64, 1}}, Case{"3D + t", {120, 40, 40}}})
    {
        SCOPED_TRACE(c.name);
        int const frames = 10;
        MovingBall scene(c.size, frames, 6.0, 0.0);
        scene.drawByHand(0);
        auto propagation = scene.algorithm(0);
        propagation->algorithm = Algorithm_::Tracking;
        propagation->compute();
        ASSERT_EQ(propagation->status(), 0);
        // The disc is 24 mm wide and has travelled 30 mm by frame 5, so from there on it shares no
        // voxel with the label on frame 0.
        for (int f = 1; f < frames; ++f)
        {
            // Distance and overlap are checked separately: the centroid bound catches a label that
            // lags behind, the dice bound one that has the right place but the wrong shape or
            // size.
            EXPECT_LT((TestSupport::centroid(scene.labelFrame(f)) - scene.centre(f)).norm(), 1.5) << "frame " << f;
            EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *scene.truth[std::size_t(f)]), 0.9) << "frame " << f;
        }
    }
}

TEST(DataSetPropagation, TrackingFollowsABallMovingThroughAThinFourDimensionalNifti)
{
    // A 4D NIfTI written by nibabel: 10 slices of 3 mm, a bright ball of radius 12 mm moving 6 mm along x a frame.
    // The pyramid must shrink the plane although the slices are too few to be halved.
    QTemporaryDir folder;
    QString const path = folder.filePath("moving.nii.gz");
    // The script gets the output path as sys.argv[1]. Clipping 12.5 minus the distance to 0..1
    // gives a soft edge: the value is 1000 up to 11.5 mm from the centre, 500 at 12 mm and 0 from
    // 12.5 mm on. The last centre lies at x = 30 + 6 * 9 = 84, so the ball stays inside the 112
    // columns.
    TestSupport::ProcessResult const written = TestSupport::runPython(R"(
import sys
import nibabel, numpy as np
x, y, z = np.meshgrid(np.arange(112.0), np.arange(64.0), np.arange(10) * 3.0, indexing="ij")
frames = [np.clip(12.5 - np.sqrt((x - 30 - 6 * f) ** 2 + (y - 32) ** 2 + (z - 13.5) ** 2), 0, 1) * 1000 for f in range(10)]
nibabel.save(nibabel.Nifti1Image(np.stack(frames, axis=-1).astype(np.int16), np.diag([1.0, 1.0, 3.0, 1.0])), sys.argv[1])
)",
                                                                      {path});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    IO::registerIoAlgorithms();
    IO::FileLoader loader;
    OwningDataList loaded = loader.load(path.toStdString());
    auto images = loaded.extractAllImages();
    // The fourth dimension has to arrive as ten frames of one image, not as ten images; the rest
    // of the test indexes frames of images[0].
    ASSERT_EQ(images.size(), 1u) << loader.message();
    int const frames = int(images[0]->size());
    ASSERT_EQ(frames, 10);
    Eigen::Vector3i const dims = images[0]->get(0)->descriptor().dimensions();
    ASSERT_EQ(dims, Eigen::Vector3i(112, 64, 10));

    // The truth of each frame: the voxels at least half bright.
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> truth;
    for (int f = 0; f < frames; ++f)
    {
        // The threshold of 500 is the value at 12 mm from the centre, so the truth is a ball of
        // exactly the stated radius, sampled at the voxel centres.
        MemImage const& frame = *images[0]->mem(f);
        auto labels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, dims));
        for (std::size_t i = 0; i < labels->elementCount(); ++i)
            (*labels)[i] = frame.valueAsDouble(i) >= 500.0 ? 1 : 0;
        truth.push_back(std::move(labels));
    }

    // The spacing is read here because images[0] is empty after the move below. The project takes
    // the size, frame count and spacing of the loaded file so that its label map lies on the same
    // grid, with 3 mm between slices.
    TestSupport::ToolProject tool(dims, frames, false, images[0]->get(0)->descriptor().spacing());
    tool.image = std::move(images[0]);
    DataSet& dataSet = tool.load();
    auto& labelMap = *dataSet.pixelwise()->labelMap;
    // Labels are one byte each, so the element count is also the byte count. The copy goes
    // straight into the frame's memory, which is why the next line has to tell the data set that
    // frame 0 now holds labels.
    std::memcpy(labelMap.mem(0)->data(), truth[0]->pointer(), truth[0]->elementCount());
    dataSet.pixelwise()->setHasData(0, true, false);
    dataSet.image->setFocus(0);
    // Indexed by label value; the empty braces set every entry to false, so no label is locked.
    std::array<bool, 256> locked{};
    DataSetPropagationAlgorithm propagation(&dataSet, {1}, locked, {0, 1, 2});
    propagation.algorithm = Algorithm_::Tracking;
    propagation.compute();
    ASSERT_EQ(propagation.status(), 0);
    // Each frame's label sits on the ball, also where the ball no longer overlaps the first frame's (from frame 5 on).
    // The chained steps lag a little behind the motion along such a coarse stack (about a third of a voxel a frame),
    // so the last frames are held to a looser bound.
    for (int f = 1; f < frames; ++f)
    {
        bool const near = f <= 5;
        auto const& label = *labelMap.mem(f)->typed<std::uint8_t>();
        EXPECT_LT((TestSupport::centroid(label) - TestSupport::centroid(*truth[std::size_t(f)])).norm(), near ? 1.5 : 4.5) << "frame " << f;
        EXPECT_GE(TestSupport::dice(label, *truth[std::size_t(f)]), near ? 0.9 : 0.75) << "frame " << f;
    }
}

TEST(DataSetPropagation, TrackedLandmarksBoxesAndLinesFollowTheDisc)
{
    int const frames = 6;
    MovingBall scene({96, 96, 1}, frames, 2.0, 0.0, true);
    DataSet::GeometricAnnotationData& layer = *scene.dataSet->geometricAnnotations();
    Eigen::Vector3d const start = scene.centre(0);
    Eigen::Vector3d const across(6.0, 0.0, 0.0);
    Eigen::Vector3d const corner(5.0, 5.0, 0.0);
    // The order of these three calls matters: the checks below find the landmark, the box and the
    // line at positions 0, 1 and 2 of each frame, and std::get throws if another kind of geometry
    // is there.
    layer.add(0, GeometricAnnotation{0, start});
    layer.add(0, GeometricAnnotation{1, Geometry::AlignedBox(start - corner, start + corner)});
    layer.add(0, GeometricAnnotation{2, Geometry::LineSegment(start - across, start + across)});
    auto propagation = scene.algorithm(0);
    // The other tests leave the data kind alone and propagate voxel labels. Here the switch must
    // succeed before compute(), or the annotations would not be what is tracked.
    ASSERT_TRUE(propagation->setDataKind(DataSetPropagationAlgorithm::DataKind::GeometricAnnotations));
    propagation->algorithm = Algorithm_::Tracking;
    propagation->compute();
    ASSERT_EQ(propagation->status(), 0);
    for (int f = 1; f < frames; ++f)
    {
        std::vector<GeometricAnnotation> const& found = layer.data()[std::size_t(f)];
        // A fatal check, since the lines below index three elements without testing the size
        // again.
        ASSERT_EQ(found.size(), 3u) << "frame " << f;
        Eigen::Vector3d const centre = scene.centre(f);
        EXPECT_LT((std::get<Eigen::Vector3d>(found[0].geometry) - centre).norm(), 1.5) << "landmark, frame " << f;
        auto const& box = std::get<Geometry::AlignedBox>(found[1].geometry);
        EXPECT_LT(((box.min() + box.max()) / 2.0 - centre).norm(), 1.5) << "box, frame " << f;
        // The box starts 2 * 5 = 10 wide; a width between 8 and 12 shows that it moved without
        // shrinking or growing much on its way from frame to frame.
        EXPECT_NEAR((box.max() - box.min()).x(), 10.0, 2.0) << "box, frame " << f;
        auto const& line = std::get<Geometry::LineSegment>(found[2].geometry);
        EXPECT_LT(((line.start() + line.end()) / 2.0 - centre).norm(), 1.5) << "line, frame " << f;
        // The midpoint above is the same when the two ends are swapped, so the direction needs its
        // own check.
        EXPECT_GT(line.end().x(), line.start().x()) << "the line keeps its direction, frame " << f;
    }
}

TEST(DataSetPropagation, InterpolationScalesTheDeformationBetweenTwoLabelledFrames)
{
    // Frames 2 and 6 drawn by hand, 4 voxels apart per frame: frames 3, 4, 5 lie at a quarter, half and three
    // quarters of the way.
    MovingBall scene({96, 64, 1}, 8, 4.0, 0.0);
    scene.drawByHand(2);
    scene.drawByHand(6);
    auto propagation = scene.algorithm(2);
    propagation->algorithm = Algorithm_::Interpolation;
    // The run starts at frame 2 and ends at the next labelled frame, 6. Both serve as references
    // and are not written, which leaves 3, 4 and 5.
    propagation->propagationMode = Mode::UntilNextLabelled;
    propagation->compute();
    ASSERT_EQ(propagation->status(), 0);
    EXPECT_EQ(propagation->propagatedFrames(), (std::vector<std::size_t>{3, 4, 5}));
    // Measured on the drawn label rather than taken from the scene, so that only the displacement
    // is compared. For frame 4 it should be 4.0 * (4 - 2) = 8, half of the 16 between the two
    // references.
    double const start = TestSupport::centroid(scene.labelFrame(2)).x();
    for (int f : {3, 4, 5})
    {
        EXPECT_NEAR(TestSupport::centroid(scene.labelFrame(f)).x() - start, 4.0 * (f - 2), 1.0) << "frame " << f;
        // Interpolated frames are recorded as Manual, not as Propagated, a type that would keep a
        // frame from serving as a reference.
        EXPECT_EQ(scene.labels().components().get<FrameInfoDataComponent>()->frameType(std::size_t(f)),
                  FrameInfoDataComponent::Type::Manual);
    }
    // Frames outside the interval are untouched.
    for (int f : {0, 1, 7})
        EXPECT_TRUE(std::isnan(TestSupport::centroid(scene.labelFrame(f)).x())) << "frame " << f;
}

TEST(DataSetPropagation, CancellingKeepsTheFramesDone)
{
    MovingBall scene({64, 64, 1}, 8, 1.0, 0.0);
    scene.drawByHand(0);
    auto propagation = scene.algorithm(0);
    propagation->algorithm = Algorithm_::Tracking;
    // Steps 1 to 3 pass and the flag is set on reaching step 4, so frames 1, 2 and 3 are complete
    // and frame 4 is never written.
    CancelAtStep progress(4);
    propagation->setProgress(&progress);
    propagation->compute();
    EXPECT_EQ(propagation->status(), DataSetPropagationAlgorithm::statusCancelled);
    EXPECT_EQ(propagation->propagatedFrames(), (std::vector<std::size_t>{1, 2, 3}));
    for (int f : {1, 2, 3})
        EXPECT_GE(TestSupport::dice(scene.labelFrame(f), *scene.truth[std::size_t(f)]), 0.9);
    // An empty frame has no centroid and yields NaN, which these tests use as the sign that
    // nothing was written.
    EXPECT_TRUE(std::isnan(TestSupport::centroid(scene.labelFrame(4)).x()));
}

TEST(DataSetPropagation, WrittenVoxelsSpareLockedAndUnselectedLabels)
{
    // Without motion or growth the propagated label should match the truth voxel for voxel, which
    // allows the exact comparison below instead of an overlap bound.
    MovingBall scene({48, 48, 1}, 2, 0.0, 0.0);
    scene.drawByHand(0);
    // Frame 1 holds the locked label 2 over the ball's left part; the propagated label 1 must go around it.
    TypedImage<std::uint8_t>& target = scene.labelFrame(1);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 14; ++x)
            target.setValue(2, x, y);
    // Indexed by label value, and set before the algorithm is built because the locked labels are
    // handed over at construction.
    scene.locked[2] = true;
    auto propagation = scene.algorithm(0);
    propagation->algorithm = Algorithm_::Tracking;
    propagation->compute();
    ASSERT_EQ(propagation->status(), 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            // Columns 0 to 13 must hold 2 everywhere, inside the ball or not; from column 14 on
            // the truth decides between 0 and 1. The reference to the frame was taken before the
            // run, so the labels must be written into the existing image.
            std::uint8_t const expected = x < 14 ? 2 : scene.truth[1]->getValue(x, y);
            ASSERT_EQ(target.getValue(x, y), expected) << x << ", " << y;
        }
}

TEST(DataSetPropagation, RefusesWhatItCannotDo)
{
    // Algorithm, direction and mode are plain integers so that the table can hold values that name
    // no enumerator.
    struct Case
    {
        char const* name;
        int algorithm;
        int direction;
        int mode;
        bool labelled;
        int status;
    };
    // Each row departs in one field from the valid combination 0, 0, 1 with a labelled start.
    // Direction 1 is itself valid, but from frame 0 there is no frame to reach that way, hence
    // status 2 rather than -1.
    for (Case const& c : {Case{"unknown algorithm", 3, 0, 1, true, -1}, Case{"unknown direction", 0, 5, 1, true, -1},
                          Case{"unknown mode", 0, 0, 4, true, -1}, Case{"start frame without labels", 0, 0, 1, false, 2},
                          Case{"nothing in the direction", 0, 1, 1, true, 2}})
    {
        SCOPED_TRACE(c.name);
        MovingBall scene({32, 32, 1}, 3, 1.0, 0.0);
        if (c.labelled)
            scene.drawByHand(0);
        auto propagation = scene.algorithm(0);
        propagation->algorithm = Algorithm_(c.algorithm);
        propagation->propagationDir = PropagationDirection(c.direction);
        propagation->propagationMode = Mode(c.mode);
        propagation->compute();
        EXPECT_EQ(propagation->status(), c.status);
        // A refusal must leave no trace: no frame is reported and, as the loop below checks, no
        // voxel is written.
        EXPECT_TRUE(propagation->propagatedFrames().empty());
        for (int f : {1, 2})
            EXPECT_TRUE(std::isnan(TestSupport::centroid(scene.labelFrame(f)).x()));
    }
}

TEST(DataSetPropagation, FramesLabelledWithoutAFrameRecordCountAsLabelled)
{
    MovingBall scene({48, 48, 1}, 3, 1.0, 0.0);
    // Copying the truth into memory labels the frame without drawByHand, and the next line removes
    // any record of it. The voxels alone then have to make frame 0 a valid start.
    std::memcpy(scene.labelFrame(0).pointer(), scene.truth[0]->pointer(), scene.truth[0]->elementCount());
    scene.labels().components().getOrCreate<FrameInfoDataComponent>().removeFrame(0);
    auto propagation = scene.algorithm(0);
    propagation->algorithm = Algorithm_::Tracking;
    propagation->compute();
    EXPECT_EQ(propagation->status(), 0);
    EXPECT_EQ(propagation->propagatedFrames().size(), 2u);

    // A frame filled by propagation is no reference.
    scene.labels().components().getOrCreate<FrameInfoDataComponent>().addFrame(0, FrameInfoDataComponent::Type::Propagated);
    // The voxels of frame 0 are unchanged since the first run; only its record now says
    // Propagated. That alone turns the result from 0 into 2, the status of a start frame without
    // labels.
    auto again = scene.algorithm(0);
    again->algorithm = Algorithm_::Tracking;
    again->compute();
    EXPECT_EQ(again->status(), 2);
}

}    // namespace
}    // namespace Ombrelix

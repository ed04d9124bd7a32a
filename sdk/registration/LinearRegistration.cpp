/*
 * Finds a linear transform that brings the moving image onto the fixed one and applies it to the
 * placement matrices, not to the voxels. `compute()` copies one frame of each set into a float
 * volume, runs the optimiser on the copies, and changes the moving set only after a completed run.
 * Settings have to be in place before that call.
 */
#include "sdk/registration/LinearRegistration.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"
#include "sdk/image/ImagePlacement.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/MutualInformationRegistration.h"

#include <Eigen/LU>

#include <memory>

namespace Ombrelix {

namespace {

/// The frame's first channel as floats on its world grid.
MutualInformation::Volume registrationVolume(SharedImage const& frame)
{
    MemImage const& memory = *frame.mem();
    MutualInformation::Volume volume;
    volume.grid = worldGridOf(frame);
    volume.dimension = unsigned(memory.descriptor().dimension());
    std::size_t const channels = std::size_t(memory.descriptor().channels());
    std::size_t const voxels = memory.descriptor().voxelCount();
    // Left uninitialised here, as the loop writes every voxel. The channels of a voxel lie
    // together, so with 3 channels voxel 5 is read from element 15.
    volume.voxels = FloatBuffer(voxels);
    float* values = volume.voxels.data();
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(voxels); ++i)
        values[i] = float(memory.valueAsDouble(std::size_t(i) * channels));
    return volume;
}

}    // namespace

LinearRegistration::LinearRegistration(SharedImageSet const* fixed, SharedImageSet* moving) : m_fixed(fixed), m_moving(moving) {}

void LinearRegistration::configure(Properties const* properties)
{
    if (!properties)
        return;
    properties->param("affine", m_affine);
    if (Properties const* optimizer = properties->subProperties("Optimizer"))
    {
        int dimension = 0;
        // A "dim" of 12 also switches to affine, while 6 does not undo an "affine" that is true.
        if (optimizer->param("dim", dimension))
            m_affine = m_affine || dimension == 12;
        optimizer->param("type", m_optimizerType);
        optimizer->param("updateOnlyIfBetter", m_updateOnlyIfBetter);
        optimizer->param("maxIterations", m_maxIterations);
    }
}

void LinearRegistration::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("affine", m_affine);
    Properties* optimizer = properties->subProperties("Optimizer", true);
    optimizer->setParam("dim", m_affine ? 12 : 6);
    optimizer->setParam("type", m_optimizerType);
    optimizer->setParam("updateOnlyIfBetter", m_updateOnlyIfBetter);
    optimizer->setParam("maxIterations", m_maxIterations);
}

void LinearRegistration::compute()
{
    setStatus(InvalidInput);
    if (!m_fixed || !m_moving || !m_fixed->get(-1) || !m_moving->get(-1))
        return;
    MutualInformation::Volume const fixed = registrationVolume(*m_fixed->get(-1));
    MutualInformation::Volume const moving = registrationVolume(*m_moving->get(-1));
    if (fixed.dimension != moving.dimension)
        return;
    // Three pyramid levels of up to `m_maxIterations` each: the default of 200 gives 600 steps.
    std::unique_ptr<Progress::Task> task = progress() ? progress()->addTask(3 * m_maxIterations, "Registering images...") : nullptr;
    MutualInformation::LinearResult const result = MutualInformation::registerLinear(fixed, moving, m_affine, m_maxIterations, [&task] {
        if (!task)
            return false;
        task->incrementStep();
        return task->wasCanceled();
    });
    // Stored before the checks below, so the getters report this run even when it did not
    // complete.
    m_initialMetric = result.initialMetric;
    m_finalMetric = result.finalMetric;
    if (!result.error.empty())
        Log::error("LinearRegistration", "The registration failed: {}", result.error);
    if (!result.completed)
    {
        setStatus(Error);
        return;
    }
    // Going from -0.40 to -0.42 moves the set, while an equal value does not. Either way the run
    // counts as a success.
    if (!m_updateOnlyIfBetter || m_finalMetric < m_initialMetric)
    {
        // The moving image is seen at T(x) for a fixed-world point x: it moves by the inverse of T.
        Eigen::Matrix4d const fixedToMoving = Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const>(result.fixedToMoving.data());
        // If T maps x to x + 5, the content seen at x + 5 has to move by -5.
        Eigen::Matrix4d const placement = fixedToMoving.inverse();
        // Multiplying from the left moves the frames in world space, after their own
        // image-to-world step. All frames get the same matrix, although only one was registered.
        for (int frame = 0; frame < m_moving->size(); ++frame)
            m_moving->setMatrix(placement * m_moving->matrix(frame), frame);
    }
    setStatus(Success);
}

}    // namespace Ombrelix

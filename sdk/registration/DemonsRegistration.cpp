/*
 * Registers a moving frame to a fixed one by computing a dense displacement field on the fixed
 * frame's grid. compute() checks the inputs, chooses a starting warp and passes float copies of
 * both frames to RegistrationKernels::demons, which reports through a callback for logging,
 * progress and cancelling. Only the first channel of each frame takes part. The voxels of both
 * sets stay unchanged; the outcome is a deformation attached to the moving set once the kernel has
 * returned.
 */
#include "sdk/registration/DemonsRegistration.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/FrameGrid.h"
#include "sdk/registration/GlDenseDeformation.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Ombrelix {

namespace {

constexpr char const* demonsCategory = "DemonsRegistration";

/// The first channel of a frame as floats (stored values).
std::vector<float> floatVoxels(SharedImage const& frame)
{
    MemImage const& voxels = *frame.mem();
    std::size_t const count = voxels.descriptor().voxelCount();
    std::size_t const channels = std::size_t(voxels.channels());
    // Single-channel float data can be copied in one go; everything else is converted voxel by
    // voxel.
    if (auto const* typed = voxels.typed<float>(); typed && channels == 1)
        return std::vector<float>(typed->pointer(), typed->pointer() + count);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = float(voxels.valueAsDouble(i * channels));
    return values;
}

/// Whether a displacement field lies on the frame's grid, so that it can be used as it is.
bool onGridOf(SharedImage const& field, SharedImage const& frame)
{
    // All three must agree, because the field's buffer is then read by index as if it belonged to
    // the frame. The matrix and spacing are compared with a tolerance.
    return field.descriptor().dimensions() == frame.descriptor().dimensions() && field.matrix().isApprox(frame.matrix()) &&
           field.descriptor().spacing().isApprox(frame.descriptor().spacing());
}

/// The moving frame's present warp sampled on the fixed frame's grid, for a warp on another grid.
std::shared_ptr<GlDenseDeformation> resampledField(SharedImage const& fixed, Deformation const* present)
{
    // The identity supplies a field of the right size and placement; the loop overwrites each of
    // its vectors.
    auto sampled = GlDenseDeformation::identityFor(fixed);
    auto& voxels = *sampled->displacementField().mem()->typed<float>();
    Eigen::Vector3i const dims = voxels.dimensions();
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
            {
                // The lookup goes through world coordinates, which is what lets the two grids
                // differ in size, spacing or orientation.
                Eigen::Vector3d const u = present->displacement(fixed.pixelToWorld(Eigen::Vector3d(x, y, z)));
                for (int c = 0; c < 3; ++c)
                    voxels.setValue(float(u[c]), x, y, z, c);
            }
    return sampled;
}

}    // namespace

DemonsRegistration::DemonsRegistration(SharedImageSet* fixed, SharedImageSet* moving) : m_fixed(fixed), m_moving(moving)
{
    registerParameter(&numLevels);
    registerParameter(&minLevel);
    registerParameter(&halfKernelSize);
    registerParameter(&maxIterations);
    registerParameter(&verbose);
}

DemonsRegistration::~DemonsRegistration() = default;

void DemonsRegistration::compute()
{
    SharedImage const* fixed = m_fixed ? m_fixed->get() : nullptr;
    SharedImage* moving = m_moving ? m_moving->get() : nullptr;
    // The null checks come first, since the later conditions dereference both frames. Zero
    // iterations are accepted, a negative count is not.
    if (!fixed || !moving || fixed->descriptor().dimension() != moving->descriptor().dimension() ||
        fixed->descriptor().channels() != moving->descriptor().channels() || numLevels < 1 || maxIterations < 0)
    {
        Log::error(demonsCategory, "Demons needs two frames of the same dimension and channel count");
        setStatus(InvalidInput);
        return;
    }

    RegistrationKernels::DemonsSettings settings;
    settings.numLevels = numLevels;
    settings.minLevel = minLevel;
    settings.halfKernelSize = halfKernelSize;
    settings.maxIterations = maxIterations;
    // Counts the levels from minLevel to numLevels inclusive: 4 and 2 give 3 levels, so 10
    // iterations each make a task of 30 steps. A minLevel above numLevels + 1 would go negative
    // and is clamped to 0.
    int const computedLevels = std::clamp(numLevels.value() - minLevel.value() + 1, 0, numLevels.value());
    std::unique_ptr<Progress::Task> task;
    if (progress())
        task = progress()->addTask(std::max(1, computedLevels * maxIterations.value()), "Deformable registration");
    bool const logMetric = verbose;
    // Returns false once the task was cancelled. Without a progress object there is no task and
    // the answer is always true.
    auto afterIteration = [&](int step, double metric) {
        if (logMetric)
            Log::info(demonsCategory, "Iteration {}: metric {}", step, metric);
        if (!task)
            return true;
        task->setCurrentStep(step);
        return !task->wasCanceled();
    };

    try
    {
        // The present warp is the starting point: read where it lies when it is on the fixed grid, else resampled.
        std::shared_ptr<Deformation> const present = frameDeformation(*m_moving);
        // Declared outside the branch because start may point into it; like present, it must
        // outlive the kernel call.
        std::shared_ptr<GlDenseDeformation> resampled;
        float const* start = nullptr;
        if (present && onGridOf(present->displacementField(), *fixed))
            start = present->displacementField().mem()->typed<float>()->pointer();
        else if (present)
        {
            resampled = resampledField(*fixed, present.get());
            start = resampled->displacementField().mem()->typed<float>()->pointer();
        }
        // A separate field receives the result, so the starting warp is not overwritten while it
        // is being read.
        auto result = GlDenseDeformation::identityFor(*fixed);
        // The two float copies are temporaries that live until this whole call has finished, so
        // their pointers stay valid inside it.
        RegistrationKernels::demons(floatVoxels(*fixed).data(), RegistrationKernels::gridOf(*fixed), floatVoxels(*moving).data(),
                                    RegistrationKernels::gridOf(*moving), start, settings, afterIteration,
                                    result->displacementField().mem()->typed<float>()->pointer());
        // Reached only if nothing was thrown, so after an exception in the kernel the moving set
        // still has its previous deformation.
        setFrameDeformation(*m_moving, std::move(result));
        setStatus(Success);
    }
    catch (std::runtime_error const& error)
    {
        Log::error(demonsCategory, "Demons registration failed: {}", error.what());
        setStatus(Error);
    }
    catch (std::bad_alloc const&)
    {
        Log::error(demonsCategory, "Demons registration ran out of memory");
        setStatus(Error);
    }
}

}    // namespace Ombrelix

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
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = float(voxels.valueAsDouble(i * channels));
    return values;
}

/// The moving frame's present warp on the fixed frame's grid, or null when there is none.
std::shared_ptr<GlDenseDeformation> initialField(SharedImage const& fixed, Deformation const* present)
{
    if (!present)
        return nullptr;
    SharedImage const& field = present->displacementField();
    if (field.descriptor().dimensions() == fixed.descriptor().dimensions() && field.matrix().isApprox(fixed.matrix()) &&
        field.descriptor().spacing().isApprox(fixed.descriptor().spacing()))
        return std::make_shared<GlDenseDeformation>(std::shared_ptr<SharedImage>(field.clone()));

    auto sampled = GlDenseDeformation::identityFor(fixed);
    auto& voxels = *sampled->displacementField().mem()->typed<float>();
    Eigen::Vector3i const dims = voxels.dimensions();
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
            {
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
    int const computedLevels = std::clamp(numLevels.value() - minLevel.value() + 1, 0, numLevels.value());
    std::unique_ptr<Progress::Task> task;
    if (progress())
        task = progress()->addTask(std::max(1, computedLevels * maxIterations.value()), "Deformable registration");
    bool const logMetric = verbose;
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
        auto const start = initialField(*fixed, frameDeformation(*m_moving).get());
        auto result = GlDenseDeformation::identityFor(*fixed);
        RegistrationKernels::demons(floatVoxels(*fixed).data(), RegistrationKernels::gridOf(*fixed), floatVoxels(*moving).data(),
                                    RegistrationKernels::gridOf(*moving),
                                    start ? start->displacementField().mem()->typed<float>()->pointer() : nullptr, settings,
                                    afterIteration, result->displacementField().mem()->typed<float>()->pointer());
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

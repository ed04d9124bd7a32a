/*
 * Bakes attached deformations into the voxels of a new image set. compute() goes through the
 * input's frames in order, warps those with a deformation, clones the rest and hands the list to
 * Seg::deliverFrames. The result waits in m_output until takeOutput() moves it out. One failing
 * frame ends the run without output.
 */
#include "sdk/registration/BakeDeformationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/Deformation.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/FrameGrid.h"
#include "sdk/seg/ImageSetCopies.h"

#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Ombrelix {

namespace {

constexpr char const* bakeDeformationCategory = "BakeDeformationAlgorithm";

std::shared_ptr<SharedImage> bakedFrame(SharedImage const& frame, Deformation const& deformation, bool nearest)
{
    std::shared_ptr<MemImage> voxels = MemImage::createForOverwrite(frame.descriptor());
    if (!voxels)
        return nullptr;
    SharedImage const& field = deformation.displacementField();
    RegistrationKernels::Grid const grid = RegistrationKernels::gridOf(frame);
    RegistrationKernels::Grid const fieldGrid = RegistrationKernels::gridOf(field);
    float const* displacements = field.mem()->typed<float>()->pointer();
    // The output shares the frame's descriptor, so the type T found here is also the one to read
    // the input with. Channels are warped one at a time into the same buffer.
    visitTyped(*voxels, [&](auto& typed) {
        using T = std::decay_t<decltype(*typed.pointer())>;
        T const* input = frame.mem()->typed<T>()->pointer();
        for (int channel = 0; channel < typed.channels(); ++channel)
            RegistrationKernels::warpChannel(input, typed.channels(), channel, grid, displacements, fieldGrid, nearest, typed.pointer());
    });
    // Keeping the frame's matrix leaves the baked image at the same place in the world.
    return std::make_shared<SharedImage>(std::move(voxels), frame.matrix());
}

}    // namespace

BakeDeformationAlgorithm::BakeDeformationAlgorithm(SharedImageSet* input) : m_input(input) {}

BakeDeformationAlgorithm::~BakeDeformationAlgorithm() = default;

void BakeDeformationAlgorithm::compute()
{
    // Dropped first, so that a failed run cannot leave an earlier result to be taken.
    m_output.reset();
    if (!m_input)
    {
        setStatus(InvalidInput);
        return;
    }
    std::vector<std::shared_ptr<SharedImage>> frames;
    try
    {
        for (int i = 0; i < m_input->size(); ++i)
        {
            SharedImage const& frame = *m_input->get(i);
            std::shared_ptr<Deformation> const deformation = frameDeformation(*m_input, i);
            frames.push_back(deformation ? bakedFrame(frame, *deformation, m_nearest) : std::shared_ptr<SharedImage>(frame.clone()));
            // Null comes from bakedFrame when the output voxels could not be allocated; the frames
            // finished so far are released on return.
            if (!frames.back())
            {
                Log::error(bakeDeformationCategory, "Frame {} does not fit into memory once baked", i);
                setStatus(Error);
                return;
            }
        }
    }
    catch (std::runtime_error const& error)
    {
        Log::error(bakeDeformationCategory, "Baking the deformation failed: {}", error.what());
        setStatus(Error);
        return;
    }
    m_output = Seg::deliverFrames(*m_input, std::move(frames), true);
    setStatus(Success);
}

OwningDataList BakeDeformationAlgorithm::takeOutput()
{
    OwningDataList output;
    // Moving empties m_output, so a second call returns an empty list until compute() succeeds
    // again.
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix

#include "sdk/seg/ImageResamplingAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/FrameResampling.h"

#include <algorithm>
#include <vector>

namespace Ombrelix {

namespace {

constexpr char const* imageResamplingCategory = "ImageResamplingAlgorithm";

}    // namespace

ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet* input, SharedImageSet const* reference)
    : m_input(input), m_reference(reference)
{
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

void ImageResamplingAlgorithm::setTargetSpacing(Eigen::Vector3d const& spacing)
{
    m_target = spacing;
}

void ImageResamplingAlgorithm::setTargetDimensions(Eigen::Vector3i const& dimensions)
{
    m_target = dimensions;
}

void ImageResamplingAlgorithm::compute()
{
    m_output.reset();
    m_message.clear();
    if (!m_input || m_input->empty())
    {
        Log::error(imageResamplingCategory, "No image to resample");
        setStatus(InvalidInput);
        return;
    }
    auto const* spacing = std::get_if<Eigen::Vector3d>(&m_target);
    auto const* dimensions = std::get_if<Eigen::Vector3i>(&m_target);
    bool const validTarget = spacing ? (spacing->array() > 0).all() && spacing->allFinite()
                                     : !dimensions || (dimensions->array() >= 1).all();
    if (!validTarget)
    {
        Log::error(imageResamplingCategory, "Invalid target grid");
        setStatus(InvalidInput);
        return;
    }
    if (!spacing && !dimensions && (!m_reference || m_reference->empty()))
    {
        Log::error(imageResamplingCategory, "Neither a reference image nor a target grid to resample onto");
        setStatus(InvalidInput);
        return;
    }

    auto targetOf = [&](SharedImage const& frame, int index) -> Utils::Expected<Seg::FrameGeometry> {
        if (spacing)
            return Seg::withSpacing(frame, *spacing);
        if (dimensions)
            return Seg::withDimensions(frame, *dimensions);
        return Seg::frameGeometry(*m_reference->get(std::min(index, m_reference->size() - 1)));
    };
    bool const labels = m_input->modality() == Data::Modality::Label;
    Seg::Interpolation const interpolation = labels ? Seg::Interpolation::Nearest : Seg::Interpolation::Linear;
    PlanarSlicesComponent const* planar = labels ? m_input->components().get<PlanarSlicesComponent>() : nullptr;
    auto resample = [&](SharedImage const& frame, Seg::FrameGeometry const& target) {
        return planar ? Seg::placePlanarSlices(frame, *planar, target) : Seg::resampleFrame(frame, target, interpolation);
    };

    Progress::Task task(progress(), m_input->size(), "Resampling images");
    std::vector<std::shared_ptr<MemImage>> frames;
    std::vector<Eigen::Matrix4d> matrices;
    for (int i = 0; i < m_input->size(); ++i)
    {
        SharedImage const& frame = *m_input->get(i);
        auto target = targetOf(frame, i);
        auto resampled = target ? resample(frame, target.value())
                                : Utils::Expected<std::unique_ptr<MemImage>>(Utils::makeUnexpected(target.error()));
        if (!resampled)
        {
            m_message = resampled.error();
            Log::error(imageResamplingCategory, "Frame {} cannot be resampled: {}", i, m_message);
            setStatus(Error);
            return;
        }
        frames.push_back(std::move(resampled).value());
        matrices.push_back(target.value().matrix);
        task.incrementStep();
    }

    if (m_createNew)
    {
        m_output = std::make_unique<SharedImageSet>();
        m_output->setName(m_input->name());
        m_output->setModality(m_input->modality());
        m_output->properties() = m_input->properties();
        m_output->components().copyFrom(m_input->components());
        for (int i = 0; i < m_input->size(); ++i)
            m_output->add(std::make_shared<SharedImage>(frames[size_t(i)], matrices[size_t(i)]));
        m_output->setFocus(m_input->focus());
    }
    else
    {
        for (int i = 0; i < m_input->size(); ++i)
        {
            SharedImage& frame = *m_input->get(i);
            frame.update(frames[size_t(i)]);
            frame.setMatrix(matrices[size_t(i)]);
            // A mask describes the old grid.
            frame.setMask(nullptr);
        }
        // The frames are slices of the new grid now.
        m_input->components().erase<PlanarSlicesComponent>();
    }
    setStatus(Success);
}

OwningDataList ImageResamplingAlgorithm::takeOutput()
{
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix

#include "sdk/seg/MeshToLabelMapAlgorithm.h"

#include "sdk/core/ByteSize.h"
#include "sdk/core/Progress.h"
#include "sdk/image/ImagePlacement.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/MeshRasterisation.h"

#include <Eigen/Geometry>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Ombrelix {

namespace {

/// Whether the box of the points meets the world box of the frame's voxels (ITK leaves the image unwritten when
/// the surface misses the grid, so such frames are not handed to it).
bool surfaceMeetsFrame(Eigen::AlignedBox3d const& surface, SharedImage const& frame)
{
    Eigen::AlignedBox3d voxels;
    Eigen::Vector3d const last = frame.descriptor().dimensions().cast<double>() - Eigen::Vector3d::Constant(0.5);
    for (int corner = 0; corner < 8; ++corner)
        voxels.extend(frame.pixelToWorld({corner & 1 ? last.x() : -0.5, corner & 2 ? last.y() : -0.5, corner & 4 ? last.z() : -0.5}));
    return voxels.intersects(surface);
}

}    // namespace

MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(Mesh const* mesh, SharedImageSet const* reference) : m_mesh(mesh), m_reference(reference) {}

void MeshToLabelMapAlgorithm::setValues(std::uint8_t inside, std::uint8_t outside)
{
    m_inside = inside;
    m_outside = outside;
}

void MeshToLabelMapAlgorithm::compute()
{
    m_output = OwningDataList();
    m_error.clear();
    setStatus(InvalidInput);
    if (!m_mesh || !m_reference || m_reference->empty() || m_mesh->triangles.empty())
        return;
    Eigen::AlignedBox3d surface;
    for (Eigen::Vector3d const& vertex : m_mesh->vertices)
    {
        if (!vertex.allFinite())
            return;
        surface.extend(vertex);
    }
    for (auto const& triangle : m_mesh->triangles)
        for (std::uint32_t index : triangle)
            if (index >= m_mesh->vertices.size())
                return;

    // What the application holds while it fills: the mesh, every frame's label map and, for one frame at a time, the
    // rasteriser's working memory.
    std::uint64_t held = m_mesh->vertices.capacity() * sizeof(Eigen::Vector3d) + m_mesh->triangles.capacity() * sizeof(m_mesh->triangles.front());
    for (int frame = 0; frame < m_reference->size(); ++frame)
        held += std::uint64_t(m_reference->get(frame)->mem()->elementCount());

    Progress::Task task(progress(), m_reference->size(), "Filling in the mesh...");
    auto const keepGoing = [&task] {
        task.update();
        return !task.wasCanceled();
    };
    auto labels = std::make_unique<SharedImageSet>();
    labels->setModality(Data::Modality::Label);
    bool covered = false;
    for (int frame = 0; frame < m_reference->size(); ++frame)
    {
        SharedImage const& reference = *m_reference->get(frame);
        ImageDescriptor descriptor(PixelType::UByte, reference.mem()->descriptor().dimensions());
        descriptor.setSpacing(reference.mem()->descriptor().spacing(), true);
        // Every voxel is written below, by the rasteriser or the fill.
        auto voxels = MemImage::createForOverwrite(descriptor);
        auto* data = static_cast<std::uint8_t*>(voxels->data());
        if (surfaceMeetsFrame(surface, reference))
        {
            Seg::SurfaceRasteriser const rasteriser(m_mesh->vertices, m_mesh->triangles, worldGridOf(reference));
            std::uint64_t const needed = held + rasteriser.workingBytes();
            if (needed > ImageSizeLimit::maximumBytes())
            {
                auto const [neededText, allowedText] = contrastedTexts(ByteSize::fromBytes(std::int64_t(needed)),
                                                                       ByteSize::fromBytes(std::int64_t(ImageSizeLimit::maximumBytes())));
                m_error = fmt::format("filling the mesh of {} vertices and {} triangles into a label map of {} frames takes {} of memory, more "
                                      "than the {} allowed (setting \"{}\")",
                                      m_mesh->vertices.size(), m_mesh->triangles.size(), m_reference->size(), neededText, allowedText,
                                      ImageSizeLimit::settingKey);
                return;
            }
            if (!rasteriser.rasterise(m_inside, m_outside, data, keepGoing))
            {
                m_error = "canceled";
                return;
            }
        }
        else
            std::fill(data, data + voxels->elementCount(), m_outside);
        covered = covered || std::memchr(data, m_inside, voxels->elementCount()) != nullptr;
        labels->add(std::move(voxels), reference.matrix());
        task.incrementStep();
    }
    if (!covered)
    {
        m_error = "the mesh covers no voxel of the image";
        return;
    }
    m_output.add(std::move(labels));
    setStatus(Success);
}

OwningDataList MeshToLabelMapAlgorithm::takeOutput()
{
    return std::move(m_output);
}

}    // namespace Ombrelix

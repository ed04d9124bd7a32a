#pragma once

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/model/ProjectFixtures.h"

#include <QString>

#include <Eigen/Core>

#include <memory>

namespace Ombrelix::TestSupport {

/// A local project in a folder with the layers "Organs" and "Vessels" and two datasets of one body: "Chest", `size` x
/// `size` x `size` / 2 voxels of 1 mm at the origin, and its related dataset "Prior", the same body on a grid of half
/// the voxels of 2 mm shifted by a quarter millimetre, whose stored Organs labels hold Liver on the bright ball of
/// the body and Spleen on its dark block. Images and labels are on disk; the project file is written by
/// `writeProjectFile`.
struct RelatedDataProject
{
    explicit RelatedDataProject(QString const& folder, int size = 32) : m_size(size)
    {
        Project::Settings settings = localSettings(folder);
        settings.projectType = Project::Pixelwise;
        project = Project::createNewLocalProject(settings, organAndVesselLayers(), {});
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        Eigen::Vector3i const chestSize(size, size, size / 2);
        Eigen::Vector3i const priorSize = chestSize / 2;
        chest = &addDescriptor(*project, "Chest", metadataOf(chestSize, 1.0), source);
        prior = &addDescriptor(*project, "Prior", metadataOf(priorSize, 2.0), source);
        chestImage = volume(chestSize, 1.0, 0.0, PixelType::Short);
        fill<std::int16_t>(*chestImage, [&](Eigen::Vector3d const& p) { return intensityAt(p); });
        auto priorImage = volume(priorSize, 2.0, 0.25, PixelType::Short);
        fill<std::int16_t>(*priorImage, [&](Eigen::Vector3d const& p) { return intensityAt(p); });
        priorLabels = volume(priorSize, 2.0, 0.25, PixelType::UByte);
        fill<std::uint8_t>(*priorLabels, [&](Eigen::Vector3d const& p) { return organAt(p); });
        saved = chest->saveImage(*chestImage, nullptr) && prior->saveImage(*priorImage, nullptr) &&
                prior->pixelwise(0)->saveLabelMap(*priorLabels, true, "", nullptr) && chest->addRelatedData({prior->id, std::nullopt});
    }

    bool writeProjectFile(QString const& folder) const
    {
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        return ProjectHelpers::writeProjectDB(folder, db);
    }

    /// 1 (Liver) inside the ball, 2 (Spleen) inside the block, else 0; `p` in world millimetres.
    int organAt(Eigen::Vector3d const& p) const
    {
        if ((p - Eigen::Vector3d(0.5, 0.45, 0.25) * m_size).norm() < 0.22 * m_size)
            return 1;
        if (p.x() < 0.3 * m_size && p.y() > 0.62 * m_size && p.z() > 0.1 * m_size && p.z() < 0.4 * m_size)
            return 2;
        return 0;
    }

    /// Air around an elliptic body; the ball is bright, the block dark.
    double intensityAt(Eigen::Vector3d const& p) const
    {
        static double const organs[] = {40.0, 220.0, -400.0};
        Eigen::Vector3d const body = (p - Eigen::Vector3d(0.5, 0.5, 0.25) * m_size).cwiseQuotient(Eigen::Vector3d(0.46, 0.4, 0.3) * m_size);
        return body.squaredNorm() > 1.0 ? -1000.0 : organs[organAt(p)];
    }

    std::unique_ptr<Project> project;
    DataDescriptor* chest = nullptr;
    DataDescriptor* prior = nullptr;
    std::unique_ptr<SharedImageSet> chestImage;
    std::unique_ptr<SharedImageSet> priorLabels;
    bool saved = false;

    /// One frame of `size` voxels of `spacing` whose first voxel centre lies at `origin` on every axis.
    static std::unique_ptr<SharedImageSet> volume(Eigen::Vector3i const& size, double spacing, double origin, PixelType type)
    {
        ImageDescriptor descriptor(type, size);
        descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
        Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
        placement.topRightCorner<3, 1>().setConstant(origin);
        auto image = std::make_unique<SharedImageSet>();
        image->add(MemImage::create(descriptor), placement);
        image->setModality(type == PixelType::UByte ? Data::Modality::Label : Data::Modality::CT);
        return image;
    }

private:
    static ImageMetadata metadataOf(Eigen::Vector3i const& size, double spacing)
    {
        ImageMetadata metadata = imageMetadata(size.z(), 1);
        metadata.width = size.x();
        metadata.height = size.y();
        metadata.spacing = Eigen::Vector3d::Constant(spacing);
        metadata.byteSize = std::uint64_t(size.prod()) * 2;
        return metadata;
    }

    template <class Value, class At>
    static void fill(SharedImageSet& image, At const& at)
    {
        auto* voxels = static_cast<Value*>(image.mem(0)->data());
        Eigen::Vector3i const size = image.mem(0)->descriptor().dimensions();
        for (int z = 0, i = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x, ++i)
                    voxels[i] = Value(at(image.get(0)->pixelToWorld(Eigen::Vector3d(x, y, z))));
    }

    double m_size;
};

}    // namespace Ombrelix::TestSupport

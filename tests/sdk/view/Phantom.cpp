/*
 * Fills two voxel grids of equal size in one pass, one with intensities and one with label
 * numbers, then wraps each in an image set with its display settings. Both sets get the same
 * matrix and spacing, so a voxel index means the same world point in the CT and in the labels.
 */
#include "tests/sdk/view/Phantom.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"

namespace Ombrelix::ViewTests {

Eigen::Matrix4d Phantom::placement()
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(-40.0, 10.0, 25.0);
    return matrix;
}

Phantom::Phantom(Eigen::Matrix4d const& matrix)
{
    Eigen::Vector3i const dims(64, 64, 40);
    auto values = std::make_unique<TypedImage<std::int16_t>>(dims);
    auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(dims);
    values->setSpacing({1.0, 1.0, 2.0}, true);
    labelValues->setSpacing({1.0, 1.0, 2.0}, true);
    Eigen::Vector3d const sphere(40.0, 32.0, 40.0);    // in millimetres from the first voxel
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
            {
                // Slices are 2 mm apart, so the sphere's centre at z = 40 mm falls on slice 20,
                // the voxel that sphereCentre() names.
                Eigen::Vector3d const mm(x, y, 2.0 * z);
                bool const inBody = Eigen::Vector2d(x - 32.0, y - 32.0).norm() <= 28.0;
                bool const inSphere = (mm - sphere).norm() <= sphereRadius;
                // Both corners belong to the box: x from 10 to 20 gives 11 voxels. Its farthest
                // corner is about 23.4 from the axis, within the body's 28, so the box holds only
                // water.
                bool const inBox = (Eigen::Vector3i(x, y, z).array() >= boxLow().array()).all()
                                   && (Eigen::Vector3i(x, y, z).array() <= boxHigh().array()).all();
                // The sphere lies inside the body, so it must be tested first or it would come out
                // as water.
                values->setValue(std::int16_t(inSphere ? 1000 : (inBody ? 0 : -1000)), x, y, z);
                labelValues->setValue(std::uint8_t(inSphere ? 1 : (inBox ? 2 : 0)), x, y, z);
            }
    ct = std::make_unique<SharedImageSet>();
    ct->add(std::move(values), matrix);
    ct->setModality(Data::Modality::CT);
    ct->setName("phantom");
    auto* display = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*ct);
    // The window spans -160 to 240, which puts water at 160 / 400 = 0.4.
    display->setWindow(400.0);
    display->setLevel(40.0);

    labels = std::make_unique<SharedImageSet>();
    labels->add(std::move(labelValues), matrix);
    labels->setModality(Data::Modality::Label);
    LabelDataComponent::LabelConfig sphereLabel;
    sphereLabel.name = "Sphere";
    sphereLabel.color = {1.0, 0.0, 0.0, 1.0};
    LabelDataComponent::LabelConfig boxLabel;
    boxLabel.name = "Box";
    boxLabel.color = {0.0, 1.0, 0.0, 1.0};
    labels->components().add(std::make_unique<LabelDataComponent>())->setLabelConfigs({{1, sphereLabel}, {2, boxLabel}});
}

}    // namespace Ombrelix::ViewTests

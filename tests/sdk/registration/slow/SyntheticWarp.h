#pragma once
// The pair of plastimatch_demons.py (a textured body and its copy under a known smooth warp) read back, registered
// as the registration panel does with its default settings, and the error of a resulting field.
#include "sdk/core/Properties.h"
#include "sdk/image/Deformation.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/ImageRegistration.h"

#include <QString>

#include <Eigen/Core>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace Ombrelix::SyntheticWarp {

inline Eigen::Vector3i const dims(64, 64, 32);

template <class T>
std::vector<T> readRaw(QString const& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<char> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

/// One frame of 1 mm voxels at the origin holding the script's raw floats; null when the file does not fit.
inline std::unique_ptr<SharedImageSet> volumeOf(QString const& path)
{
    std::vector<float> const values = readRaw<float>(path);
    auto image = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, dims));
    if (values.size() != image->elementCount())
        return nullptr;
    std::copy(values.begin(), values.end(), image->pointer());
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image));
    return set;
}

/// The panel's deformable registration with its default settings; false when it fails.
inline bool registerWithPanelDefaults(SharedImageSet& fixed, SharedImageSet& moving)
{
    Properties settings;
    settings.setParam("Mode", std::string("Demons"));
    Properties* demons = settings.subProperties("Demons", true);
    demons->setParam("numLevels", 6);
    demons->setParam("minLevel", 1);
    demons->setParam("halfKernelSize", 5);
    demons->setParam("maxIterations", 100);
    settings.subProperties("SimilarityMeasureFactory", true);
    ImageRegistration registration(&fixed, &moving, 3, true);
    registration.configure(&settings);
    registration.compute();
    return registration.status() == Algorithm::Success;
}

/// Mean length of (the field's displacement - the true one) over the mask, in mm; the script's files in `folder`.
inline double meanError(Deformation const& warp, QString const& folder)
{
    std::vector<float> const truth = readRaw<float>(folder + "/truth.raw");
    std::vector<std::uint8_t> const mask = readRaw<std::uint8_t>(folder + "/mask.raw");
    if (mask.size() != std::size_t(dims.prod()) || truth.size() != 3 * mask.size())
        return NAN;
    double sum = 0;
    std::size_t count = 0, i = 0;
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x, ++i)
                if (mask[i])
                {
                    Eigen::Vector3d const expected(truth[3 * i], truth[3 * i + 1], truth[3 * i + 2]);
                    sum += (warp.displacement(Eigen::Vector3d(x, y, z)) - expected).norm();
                    ++count;
                }
    return count ? sum / double(count) : NAN;
}

}    // namespace Ombrelix::SyntheticWarp

/*
 * Counts the components of a label buffer with a chain of three ITK filters: import, labelling,
 * relabelling. Nothing is computed until Update() on the last filter pulls the data through the
 * others, so the buffer must stay valid until then.
 */
#include "bench/ConnectedComponentsBenchItk.h"

#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkRelabelComponentImageFilter.h>
#include <itkScalarConnectedComponentImageFilter.h>

namespace Ombrelix::Bench {

std::size_t itkConnectedComponents(std::uint8_t const* labels, std::array<int, 3> const& size)
{
    using Labels = itk::Image<std::uint8_t, 3>;
    using Components = itk::Image<std::uint32_t, 3>;
    // Wraps the caller's buffer without copying it; the final false leaves ownership with the
    // caller. ITK asks for a non-const pointer, hence the cast.
    auto import = itk::ImportImageFilter<std::uint8_t, 3>::New();
    itk::ImportImageFilter<std::uint8_t, 3>::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    import->SetRegion(itk::ImportImageFilter<std::uint8_t, 3>::RegionType(extent));
    import->SetImportPointer(const_cast<std::uint8_t*>(labels), extent[0] * extent[1] * extent[2], false);

    auto components = itk::ScalarConnectedComponentImageFilter<Labels, Components>::New();
    components->SetInput(import->GetOutput());
    components->SetDistanceThreshold(0);
    components->SetFullyConnected(false);
    // A background value that no voxel holds: every value is labelled, 0 included.
    components->SetBackgroundValue(255);
    auto relabel = itk::RelabelComponentImageFilter<Components, Components>::New();
    relabel->SetInput(components->GetOutput());
    relabel->Update();
    // Known only once Update() has run.
    return relabel->GetNumberOfObjects();
}

}    // namespace Ombrelix::Bench

/*
 * Moves 3D volumes between plain memory and NIfTI files through ITK pipelines, which do no work
 * until Update() is called on their last stage. The templates are defined here rather than in the
 * header, so callers link against the instantiations at the end.
 */
#include "bench/OmbrelixFileBenchItk.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImportImageFilter.h>
#include <itkNiftiImageIO.h>

namespace Ombrelix::Bench {

template <class T>
void writeNiftiGz(std::string const& path, T const* voxels, std::array<int, 3> const& size)
{
    using Import = itk::ImportImageFilter<T, 3>;
    auto import = Import::New();
    typename Import::SizeType itkSize;
    for (unsigned axis = 0; axis < 3; ++axis)
        itkSize[axis] = itk::SizeValueType(size[axis]);
    typename Import::RegionType region;
    region.SetSize(itkSize);
    import->SetRegion(region);
    double const spacing[3] = {0.7, 0.7, 1.5};
    import->SetSpacing(spacing);
    import->SetImportPointer(const_cast<T*>(voxels), itk::SizeValueType(size[0]) * itk::SizeValueType(size[1]) * itk::SizeValueType(size[2]),
                             false);

    // The false above leaves the buffer with the caller, so the voxels must stay alive until
    // Update() has returned.
    auto writer = itk::ImageFileWriter<itk::Image<T, 3>>::New();
    writer->SetImageIO(itk::NiftiImageIO::New());
    writer->SetFileName(path);
    writer->SetInput(import->GetOutput());
    writer->UseCompressionOn();
    writer->Update();
}

template <class T>
std::size_t readNifti(std::string const& path)
{
    auto reader = itk::ImageFileReader<itk::Image<T, 3>>::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(path);
    reader->Update();
    // Counted from the image's region: 512 x 512 x 300 gives 78,643,200.
    return reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
}

// A further voxel type needs its own instantiations here, or its callers fail to link.
template void writeNiftiGz<std::uint8_t>(std::string const&, std::uint8_t const*, std::array<int, 3> const&);
template void writeNiftiGz<std::int16_t>(std::string const&, std::int16_t const*, std::array<int, 3> const&);
template std::size_t readNifti<std::uint8_t>(std::string const&);
template std::size_t readNifti<std::int16_t>(std::string const&);

}    // namespace Ombrelix::Bench

#include "bench/ImportBenchItk.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkMetaImageIO.h>

#include <cstring>

namespace ImportBenchItk {

bool writeMetaImage(std::string const& path, std::int16_t const* voxels, std::array<int, 3> const& size)
{
    using Image = itk::Image<std::int16_t, 3>;
    auto image = Image::New();
    Image::SizeType extent;
    for (unsigned axis = 0; axis < 3; ++axis)
        extent[axis] = itk::SizeValueType(size[axis]);
    image->SetRegions(extent);
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), voxels, image->GetPixelContainer()->Size() * sizeof(std::int16_t));
    auto writer = itk::ImageFileWriter<Image>::New();
    writer->SetImageIO(itk::MetaImageIO::New());
    writer->SetFileName(path);
    writer->SetInput(image);
    try
    {
        writer->Update();
    }
    catch (itk::ExceptionObject const&)
    {
        return false;
    }
    return true;
}

}    // namespace ImportBenchItk

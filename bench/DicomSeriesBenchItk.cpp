/*
 * Groups a folder's files by series UID, loads each group into its own 16-bit volume and adds up
 * the voxels.
 */
#include "bench/DicomSeriesBenchItk.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImage.h>
#include <itkImageSeriesReader.h>

namespace Ombrelix::Bench {

std::size_t readSeriesWithItk(std::string const& folder)
{
    using Volume = itk::Image<std::int16_t, 3>;
    auto names = itk::GDCMSeriesFileNames::New();
    names->SetDirectory(folder);
    std::size_t voxels = 0;
    for (std::string const& uid : names->GetSeriesUIDs())
    {
        auto reader = itk::ImageSeriesReader<Volume>::New();
        reader->SetImageIO(itk::GDCMImageIO::New());
        reader->SetFileNames(names->GetFileNames(uid));
        // The calls above only configure the reader; files are read here, so the buffered region
        // is meaningful only afterwards.
        reader->Update();
        voxels += reader->GetOutput()->GetBufferedRegion().GetNumberOfPixels();
    }
    return voxels;
}

}    // namespace Ombrelix::Bench

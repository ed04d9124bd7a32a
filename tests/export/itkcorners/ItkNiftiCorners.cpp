// Reads a NIfTI file with ITK's own NIfTI reader, as a program built against the system's ITK does, and prints the
// world positions (LPS, mm) of its eight corner voxels, one "x y z" line each (index order: x fastest), or
// "refused: " and ITK's reason.
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkNiftiImageIO.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: itk_nifti_corners FILE\n");
        return 2;
    }
    using Image = itk::Image<float, 3>;
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(argv[1]);
    try
    {
        reader->UpdateOutputInformation();
    }
    catch (std::exception const& e)
    {
        std::printf("refused: %s\n", e.what());
        return 0;
    }
    Image const* image = reader->GetOutput();
    Image::SizeType const size = image->GetLargestPossibleRegion().GetSize();
    for (unsigned corner = 0; corner < 8; ++corner)
    {
        Image::IndexType index;
        for (unsigned axis = 0; axis < 3; ++axis)
            index[axis] = (corner >> axis) & 1u ? Image::IndexValueType(size[axis]) - 1 : 0;
        Image::PointType point;
        image->TransformIndexToPhysicalPoint(index, point);
        std::printf("%.6f %.6f %.6f\n", point[0], point[1], point[2]);
    }
    return 0;
}

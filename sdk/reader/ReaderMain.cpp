// The reader process: decodes outside files for the application under the limits it is given (see
// sdk/io/ReaderProcess.h). Started by the application only, with its channel as descriptor 3.
#include "sdk/dicom/DicomReader.h"
#include "sdk/io/MeshFileJob.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("ombrelix-reader decodes files for Ombrelix Dadoru, which starts it; it is not run by hand.\n", stderr);
        return 2;
    }
    Ombrelix::IO::addRasterFileJobs();
    Ombrelix::IO::addMeshFileJobs();
    Ombrelix::Dicom::addDicomReaderJobs();
    return Ombrelix::IO::runReaderChild(std::atoi(argv[1]), std::atol(argv[2]));
}

#include "sdk/io/IoAlgorithmRegistration.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/io/ItkIoAlgorithm.h"
#include "sdk/io/OmbrelixFileIoAlgorithm.h"

#include <mutex>

namespace Ombrelix::IO {

namespace {

class IoAlgorithmFactory : public AlgorithmFactory
{
public:
    IoAlgorithmFactory() : AlgorithmFactory("IO")
    {
        registerAlgorithm<NiftiIoAlgorithm>("NiftiIo", "IO;NIfTI");
        registerAlgorithm<MetaImageIoAlgorithm>("MetaImageIo", "IO;MetaImage");
        registerAlgorithm<NrrdIoAlgorithm>("NrrdIo", "IO;NRRD");
        registerAlgorithm<Hdf5IoAlgorithm>("HDF5Io", "IO;HDF5");
        registerAlgorithm<ImageIoAlgorithm>("ImageIo", "IO;Image");
        registerAlgorithm<OmbrelixFileIoAlgorithm>("OmbrelixFileIo", "IO;Ombrelix File");
    }
};

}    // namespace

void registerIoAlgorithms()
{
    static std::once_flag once;
    std::call_once(once, [] { FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<IoAlgorithmFactory>()); });
}

}    // namespace Ombrelix::IO

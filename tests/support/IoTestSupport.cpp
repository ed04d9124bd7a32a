#include "tests/support/IoTestSupport.h"

#include "sdk/algorithm/AlgorithmFactory.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/io/OmbrelixFile.h"

#include <mutex>

namespace Ombrelix::IoTest {

std::function<OwningDataList(std::string const& location)> FakeDicom::produce;
std::vector<std::string> FakeDicom::locations;

void FakeDicom::reset()
{
    produce = nullptr;
    locations.clear();
}

namespace {

/// Stands in for the DICOM readers of sdk/dicom; claims no extension, like the real ones.
class FakeDicomReader : public IoAlgorithm
{
public:
    FakeDicomReader() : IoAlgorithm(IoMode::Input, File | Folder) {}

    // A reader takes no input data, so a non-empty list is refused. With a null `out` the call
    // only answers whether the reader fits and creates nothing.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new FakeDicomReader;
        return true;
    }

    std::vector<std::string> supportedFileExtensions() const override { return {}; }

    void compute() override
    {
        // Recorded before any reading, so failed attempts are listed as well.
        FakeDicom::locations.push_back(location());
        if (FakeDicom::produce)
        {
            // With a producer the status is Success whatever it returns, even an empty list.
            m_output = FakeDicom::produce(location());
            setStatus(Success);
            return;
        }
        DicomIoAlgorithm reader;
        reader.setProgress(progress());
        reader.setLocation(location());
        reader.compute();
        m_output = reader.takeOutput();
        setStatus(reader.status());
    }

    OwningDataList takeOutput() override { return std::move(m_output); }

private:
    OwningDataList m_output;
};

/// A reader that claims the extensions of `Claims` and reads nothing.
template <class Claims>
class ClaimingReader : public IoAlgorithm
{
public:
    ClaimingReader() : IoAlgorithm(IoMode::Input, File) {}

    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new ClaimingReader;
        return true;
    }

    // createCompatible() constructs the reader without arguments, so the list has to come from the
    // template argument.
    std::vector<std::string> supportedFileExtensions() const override { return Claims::extensions(); }
    void compute() override { setStatus(Error); }
};

struct VectorGraphics
{
    static std::vector<std::string> extensions() { return {"svg", "vec", "dcm"}; }
};

struct Scripts
{
    static std::vector<std::string> extensions() { return {"py"}; }
};

}    // namespace

void registerReaders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        IO::registerIoAlgorithms();
        auto dicom = std::make_unique<AlgorithmFactory>("DICOM");
        // Both names create the same class, so FakeDicom::locations does not tell which of them
        // ran.
        dicom->registerAlgorithm<FakeDicomReader>("DicomIOAlgorithmFile", "DICOM;File");
        dicom->registerAlgorithm<FakeDicomReader>("DicomIOAlgorithmBrowser", "DICOM;Browser");
        // The move leaves `dicom` empty, so its algorithms must be registered before this line.
        FactoryRegistry::get().registerAlgorithmFactory(std::move(dicom));
        auto vector = std::make_unique<AlgorithmFactory>("Vector");
        vector->registerAlgorithm<ClaimingReader<VectorGraphics>>("VecIo;Vector graphics", "Vector;Graphics");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(vector));
        auto python = std::make_unique<AlgorithmFactory>("PYTHON");
        python->registerAlgorithm<ClaimingReader<Scripts>>("PythonScriptIo", "Python;Script");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(python));
    });
}

bool writeImage(SharedImageSet const& images, QString const& path)
{
    registerReaders();
    // Only the last suffix counts: "scan.nii.gz" gives "gz" and goes to the NIfTI writer, and so
    // does any other path ending in ".gz". Suffixes not listed, such as "png", go to IO.ImageIo.
    std::string const extension = path.section('.', -1).toLower().toStdString();
    char const* writer = extension == "oxf" ? "IO.OmbrelixFileIo"
                         : extension == "gz" || extension == "nii" ? "IO.NiftiIo"
                         : extension == "mha" ? "IO.MetaImageIo"
                                              : "IO.ImageIo";
    auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm(writer, DataList{const_cast<SharedImageSet*>(&images)});
    if (!algorithm)
        return false;
    algorithm->setLocation(path.toStdString());
    algorithm->compute();
    return algorithm->status() == Algorithm::Success;
}

bool writeOxf(std::vector<SharedImageSet const*> const& sets, QString const& path)
{
    DataList data;
    for (SharedImageSet const* images : sets)
        data.add(const_cast<SharedImageSet*>(images));
    // The path is used as given; its extension plays no part here.
    return bool(OmbrelixFile(path.toStdString()).save(data));
}

}    // namespace Ombrelix::IoTest

/*
 * Provides readers that record how they were called, for tests of the code that picks and runs
 * readers. ProbeReader takes its orders from the static members of Probe, such as the number of
 * outputs or a failure to report, and appends one record per compute(). TwinReader is registered
 * under two names that claim the same extension. The state in Probe is shared by all instances and
 * lasts until reset(), so a test that changes it affects later ones.
 */
#include "tests/support/ProbeReaders.h"

#include "sdk/algorithm/AlgorithmFactory.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/IoTestSupport.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include <sys/stat.h>

namespace Ombrelix::IoTest {

std::vector<Probe::Call> Probe::calls;
int Probe::outputCount = 1;
bool Probe::recordSource = false;
bool Probe::fail = false;
std::string Probe::failure;

// Repeats the initial values above; a new static member needs its line here too, or it leaks into
// the next test.
void Probe::reset()
{
    calls.clear();
    outputCount = 1;
    recordSource = false;
    fail = false;
    failure.clear();
}

namespace {

// The four values fill the 2 x 2 x 1 frame, so one pixel is enough to identify a set.
std::unique_ptr<SharedImageSet> filledSet(std::uint8_t value)
{
    return set(frame<std::uint8_t>({2, 2, 1}, std::vector<std::uint8_t>(4, value)));
}

class ProbeReader : public IoAlgorithm
{
public:
    ProbeReader() : IoAlgorithm(IoMode::Input, File) { registerParameter(&m_marker); }

    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new ProbeReader;
        return true;
    }

    // The second extension ends in the first: "a.alt.probe" matches both.
    std::vector<std::string> supportedFileExtensions() const override { return {"probe", "alt.probe"}; }

    void compute() override
    {
        Probe::Call call;
        call.location = location();
        call.marker = m_marker.value();
        struct stat status
        {
        };
        // The mask keeps the permission bits and drops the file type: 0100600 becomes 0600. When
        // stat() fails, the mode keeps its default.
        if (::stat(location().c_str(), &status) == 0)
            call.mode = status.st_mode & 07777;
        // The content is copied during the call, so a test can check it even after the file is
        // gone. A file that cannot be opened gives empty content.
        std::ifstream file(location(), std::ios::binary);
        call.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // Comes before the failure branch, so failing calls are recorded as well.
        Probe::calls.push_back(call);
        if (Probe::fail)
        {
            setMessage(Probe::failure);
            setStatus(Error);
            return;
        }
        for (int k = 0; k < Probe::outputCount; ++k)
        {
            // With an outputCount of 3 the sets hold 1, 2 and 3, which shows their order.
            std::unique_ptr<SharedImageSet> images = filledSet(std::uint8_t(k + 1));
            if (Probe::recordSource)
            {
                DataSourceComponent::DataSourceInfo source;
                source.filename = location();
                source.ioAlgorithm = "Probe.Recorded";
                // The same for each output, whatever its position k.
                source.indexInFile = 7;
                images->components().getOrCreate<DataSourceComponent>().sources().push_back(source);
            }
            m_output.add(std::move(images));
        }
        setStatus(Success);
    }

    OwningDataList takeOutput() override { return std::move(m_output); }

private:
    Parameter<std::string> m_marker{"marker", "default"};
    OwningDataList m_output;
};

class TwinReader : public IoAlgorithm
{
public:
    TwinReader() : IoAlgorithm(IoMode::Input, File) {}

    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new TwinReader;
        return true;
    }

    std::vector<std::string> supportedFileExtensions() const override { return {"twin"}; }

    void compute() override
    {
        // Both twins return the same pixels, so the data does not tell which name was picked.
        m_output.add(filledSet(9));
        setStatus(Success);
    }

    OwningDataList takeOutput() override { return std::move(m_output); }

private:
    OwningDataList m_output;
};

}    // namespace

void registerProbeReaders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // registerReaders() has a once flag of its own, so calling it inside this one does not
        // deadlock.
        registerReaders();
        auto factory = std::make_unique<AlgorithmFactory>("IOTEST");
        factory->registerAlgorithm<ProbeReader>("Probe", "Test;Probe");
        factory->registerAlgorithm<TwinReader>("TwinA", "Test;Twin A");
        factory->registerAlgorithm<TwinReader>("TwinB", "Test;Twin B");
        factory->registerAlgorithm<DicomIoAlgorithm>("Dicom", "Test;DICOM");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(factory));
    });
}

}    // namespace Ombrelix::IoTest

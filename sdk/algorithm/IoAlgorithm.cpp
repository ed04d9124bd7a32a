/*
 * Gives readers and writers their location parameter and links images to the reader that made
 * them. `recordSource` stores identifier, location and configuration on an image set, and
 * `createFromLastDataSource` builds an equal reader from the latest such record.
 */
#include "sdk/algorithm/IoAlgorithm.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"

namespace Ombrelix {

IoAlgorithm::IoAlgorithm(IoMode mode, int locations) : m_ioMode(mode), m_locations(locations)
{
    // As a registered parameter, the location becomes part of what `configuration` writes and
    // `configure` reads.
    registerParameter(&m_location);
}

IoAlgorithm::~IoAlgorithm() = default;

std::vector<std::string> IoAlgorithm::supportedFileExtensions() const
{
    return {};
}

void IoAlgorithm::configureFromGlobalSettings() {}

std::unique_ptr<IoAlgorithm> IoAlgorithm::createFromLastDataSource(DataSourceComponent const& sources)
{
    if (sources.sources().empty())
        return nullptr;
    DataSourceComponent::DataSourceInfo const& last = sources.sources().back();
    std::unique_ptr<IoAlgorithm> reader = FactoryRegistry::get().instantiateIoAlgorithm(last.ioAlgorithm, {});
    if (!reader)
        return nullptr;
    reader->configure(&last.ioAlgorithmConfig);
    // Set after `configure`, so the recorded file name decides the location whatever the
    // configuration holds.
    reader->setLocation(last.filename);
    return reader;
}

void IoAlgorithm::recordSource(SharedImageSet& images, int indexInFile) const
{
    if (factoryInfo().identifier().empty())
        return;
    DataSourceComponent::DataSourceInfo source;
    source.filename = location();
    source.ioAlgorithm = factoryInfo().identifier();
    configuration(&source.ioAlgorithmConfig);
    // The location is already kept as `filename`; a second copy in the configuration could
    // disagree with it.
    source.ioAlgorithmConfig.removeParam("location");
    source.indexInFile = indexInFile;
    images.components().getOrCreate<DataSourceComponent>().sources().push_back(std::move(source));
}

}    // namespace Ombrelix

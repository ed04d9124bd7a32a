/*
 * Translates the list of source records to and from nested property groups, one group per record
 * in list order. `configure` and `configuration` must agree on group and parameter names, since
 * cloning, assignment and comparison of the component run through them as well as file storage.
 */
#include "sdk/image/DataSourceComponent.h"

namespace Ombrelix {

namespace {
constexpr char const* sourceGroup = "source";
constexpr char const* configGroup = "ioAlgorithmConfig";
}    // namespace

bool DataSourceComponent::DataSourceInfo::operator==(DataSourceInfo const& other) const
{
    return filename == other.filename && ioAlgorithm == other.ioAlgorithm && ioAlgorithmConfig == other.ioAlgorithmConfig
        && indexInFile == other.indexInFile;
}

void DataSourceComponent::configure(Properties const* properties)
{
    // Null keeps the present records, whereas properties without any "source" group empty the
    // list.
    if (!properties)
        return;
    // Collected separately and swapped in at the end, so the new records replace the old ones
    // instead of adding to them.
    std::vector<DataSourceInfo> sources;
    for (Properties const* group : properties->subProperties())
    {
        if (group->name() != sourceGroup)
            continue;
        DataSourceInfo info;
        group->param("filename", info.filename);
        group->param("ioAlgorithm", info.ioAlgorithm);
        group->param("indexInFile", info.indexInFile);
        if (Properties const* config = group->subProperties(configGroup))
        {
            info.ioAlgorithmConfig = *config;
            // The name only marks the group's place in the stored form; `configuration` supplies
            // it again.
            info.ioAlgorithmConfig.setName({});
        }
        sources.push_back(std::move(info));
    }
    m_sources = std::move(sources);
}

void DataSourceComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (DataSourceInfo const& info : m_sources)
    {
        Properties* group = properties->addSubProperties(sourceGroup);
        group->setParam("filename", info.filename);
        group->setParam("ioAlgorithm", info.ioAlgorithm);
        group->setParam("indexInFile", info.indexInFile);
        Properties* config = group->addSubProperties(configGroup);
        config->copyFrom(info.ioAlgorithmConfig);
    }
}

}    // namespace Ombrelix

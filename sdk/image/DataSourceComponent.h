#pragma once

#include "sdk/core/Properties.h"
#include "sdk/image/DataComponent.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// Where a data item was loaded from: one record per source, the first describing the item itself.
///
/// Persistent form: one sub-group "source" per record, in order, with "filename", "ioAlgorithm", "indexInFile" and
/// the sub-group "ioAlgorithmConfig".
class DataSourceComponent : public DataComponent<DataSourceComponent>
{
public:
    struct DataSourceInfo
    {
        /// Path or URL that was read.
        std::string filename;
        /// Identifier of the reader ("IO.NiftiIo", ...).
        std::string ioAlgorithm;
        /// The reader's configuration.
        Properties ioAlgorithmConfig;
        /// Position of the item among those that the reader produced.
        int indexInFile = 0;

        bool operator==(DataSourceInfo const& other) const;
        bool operator!=(DataSourceInfo const& other) const { return !(*this == other); }
    };

    DataSourceComponent() = default;

    std::string id() const override { return "DataSourceComponent"; }

    std::vector<DataSourceInfo>& sources() { return m_sources; }
    std::vector<DataSourceInfo> const& sources() const { return m_sources; }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<DataSourceInfo> m_sources;
};

}    // namespace Ombrelix

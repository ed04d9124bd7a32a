#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"
#include "sdk/image/DataComponent.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// The licence terms of the frames of an image set, one record per frame.
///
/// Persistent form: one sub-group "DatasetInfo" per record, in order, holding the record's parameters.
class DatasetLicenseComponent : public DataComponent<DatasetLicenseComponent>
{
public:
    /// The terms of one licence. Copying copies the values; each copy has parameters of its own.
    class DatasetInfo : public Configurable
    {
    public:
        DatasetInfo();
        DatasetInfo(DatasetInfo const& other);
        DatasetInfo& operator=(DatasetInfo const& other);

        bool operator==(DatasetInfo const& other) const;
        bool operator!=(DatasetInfo const& other) const { return !(*this == other); }

        Parameter<std::string> name{"name", ""};
        Parameter<std::string> authors{"authors", ""};
        Parameter<std::string> website{"website", ""};
        Parameter<std::string> license{"license", ""};
        Parameter<bool> attributionRequired{"attributionRequired", true};
        Parameter<bool> commercialUseAllowed{"commercialUseAllowed", false};
    };

    explicit DatasetLicenseComponent(std::vector<DatasetInfo> infos = {});

    std::string id() const override { return "DatasetLicenseComponent"; }

    std::vector<DatasetInfo> const& infos() const { return m_infos; }
    void setInfos(std::vector<DatasetInfo> infos) { m_infos = std::move(infos); }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<DatasetInfo> m_infos;
};

}    // namespace Ombrelix

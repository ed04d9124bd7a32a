/*
 * Stores the dataset infos of an item as repeated property groups, one per info. Each info reads
 * and writes itself through its registered parameters, while the component handles the grouping
 * and the order. A new field must be added to the registration, the assignment and the comparison
 * alike.
 */
#include "sdk/image/DatasetLicenseComponent.h"

namespace Ombrelix {

namespace {
constexpr char const* infoGroup = "DatasetInfo";
}

DatasetLicenseComponent::DatasetInfo::DatasetInfo()
{
    // Registers the addresses of this object's own members, so every constructor has to pass
    // through here.
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&name, &authors, &website, &license, &attributionRequired, &commercialUseAllowed})
        registerParameter(parameter);
}

// Delegates to the default constructor, so that the copy registers its own parameters, and then
// takes over the values.
DatasetLicenseComponent::DatasetInfo::DatasetInfo(DatasetInfo const& other) : DatasetInfo()
{
    *this = other;
}

DatasetLicenseComponent::DatasetInfo& DatasetLicenseComponent::DatasetInfo::operator=(DatasetInfo const& other)
{
    // Only values are copied; the registration of this object stays as it is.
    name = other.name.value();
    authors = other.authors.value();
    website = other.website.value();
    license = other.license.value();
    attributionRequired = other.attributionRequired.value();
    commercialUseAllowed = other.commercialUseAllowed.value();
    return *this;
}

bool DatasetLicenseComponent::DatasetInfo::operator==(DatasetInfo const& other) const
{
    return name.value() == other.name.value() && authors.value() == other.authors.value() && website.value() == other.website.value()
        && license.value() == other.license.value() && attributionRequired.value() == other.attributionRequired.value()
        && commercialUseAllowed.value() == other.commercialUseAllowed.value();
}

DatasetLicenseComponent::DatasetLicenseComponent(std::vector<DatasetInfo> infos) : m_infos(std::move(infos)) {}

void DatasetLicenseComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    // As the list is rebuilt from the groups, properties without a "DatasetInfo" group leave it
    // empty; null changes nothing.
    std::vector<DatasetInfo> infos;
    for (Properties const* group : properties->subProperties())
        if (group->name() == infoGroup)
        {
            // Created in place first, then configured, so a group yields an entry whatever
            // parameters it holds.
            infos.emplace_back();
            infos.back().configure(group);
        }
    m_infos = std::move(infos);
}

void DatasetLicenseComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (DatasetInfo const& info : m_infos)
        info.configuration(properties->addSubProperties(infoGroup));
}

}    // namespace Ombrelix

/*
 * Saves the list of linear value mappings as numbered property groups and reads it back, the order
 * of the groups being the order of the list.
 */
#include "sdk/image/RealWorldMappingDataComponent.h"

#include "sdk/core/Properties.h"

namespace Ombrelix {

void RealWorldMappingDataComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    // The groups replace the present mappings instead of adding to them; null properties leave the
    // list as it was.
    mappings.clear();
    for (Properties const* group : properties->subProperties())
    {
        // A fresh Mapping for each group keeps values of the previous group from carrying over.
        Mapping mapping;
        group->param("name", mapping.name);
        group->param("unit", mapping.unit);
        group->param("slope", mapping.slope);
        group->param("intercept", mapping.intercept);
        mappings.push_back(mapping);
    }
}

void RealWorldMappingDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (std::size_t i = 0; i < mappings.size(); ++i)
    {
        Properties* group = properties->addSubProperties(std::to_string(i));
        group->setParam("name", mappings[i].name);
        group->setParam("unit", mappings[i].unit);
        group->setParam("slope", mappings[i].slope);
        group->setParam("intercept", mappings[i].intercept);
    }
}

}    // namespace Ombrelix

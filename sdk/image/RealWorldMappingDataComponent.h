#pragma once

#include "sdk/image/DataComponent.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// Linear conversions of an image's stored values into real-world units (for example Hounsfield units): each maps
/// a value v to v * slope + intercept.
class RealWorldMappingDataComponent : public DataComponent<RealWorldMappingDataComponent>
{
public:
    struct Mapping
    {
        std::string name;
        /// The unit the mapped values are in ("HU"); may be empty.
        std::string unit;
        double slope = 1.0;
        double intercept = 0.0;

        double apply(double value) const { return value * slope + intercept; }
    };

    std::string id() const override { return "RealWorldMappingDataComponent"; }
    /// The mappings as numbered sub-groups "0", "1", ... with the keys "name", "unit", "slope" and "intercept".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    std::vector<Mapping> mappings;
};

}    // namespace Ombrelix

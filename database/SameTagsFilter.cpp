#include "database/SameTagsFilter.h"

#include <cmath>

namespace Ombrelix::Database {

QString sameNumberExpression(float value)
{
    if (value == 0.0f || !std::isfinite(value))
        return {};
    // The filter reads plain decimals only (no exponent), as single-precision numbers: the first number of decimals
    // that reads back to the value names it exactly. The smallest floats need 45 decimals.
    for (int decimals = 0; decimals <= 60; ++decimals)
    {
        QString const text = QString::number(double(value), 'f', decimals);
        bool ok = false;
        if (text.toFloat(&ok) == value && ok)
            return "== " + text;
    }
    return {};
}

TagFilterState sameTagsFilter(std::vector<TagType> const& tagTypes, std::vector<TagValue> const& values)
{
    TagFilterState filter;
    filter.setEmptyFilters(tagTypes);
    for (std::size_t i = 0; i < tagTypes.size() && i < values.size(); ++i)
        switch (tagTypes[i].kind)
        {
            case TagType::Bool:
                filter.setBoolFilter(i, values[i].boolValue ? TagFilterState::With : TagFilterState::Any);
                break;
            case TagType::Enum:
                filter.setEnumFilter(i, {std::size_t(values[i].enumIndex)});
                break;
            case TagType::Float:
                filter.setFloatFilter(i, sameNumberExpression(values[i].floatValue));
                break;
        }
    filter.setMatchAll();
    filter.setInvert(false);
    return filter;
}

}    // namespace Ombrelix::Database

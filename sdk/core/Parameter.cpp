/*
 * Detaches a dying parameter from its owner and writes its hints.
 */
#include "sdk/core/Parameter.h"

namespace Ombrelix {

ParameterBase::~ParameterBase()
{
    if (m_owner)
        m_owner->unregisterParameter(this);
}

// Parameter::configuration calls this last, after the value is set.
void ParameterBase::writeTypeAndAttributes(Properties& properties) const
{
    if (m_type != PropertiesDetail::NoParamType)
        properties.setParamType(m_name, m_type);
    for (auto const& [key, value] : m_attributes)
        properties.setParamAttribute(m_name, key, value);
}

}    // namespace Ombrelix

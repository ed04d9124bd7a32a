#include "sdk/core/Configurable.h"

#include "sdk/core/Parameter.h"

#include <algorithm>

namespace Ombrelix {

void Configurable::configure(Properties const* properties)
{
    if (!properties)
        return;
    for (ParameterBase* parameter : m_parameters)
        parameter->configure(*properties);
}

void Configurable::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (ParameterBase const* parameter : m_parameters)
        parameter->configuration(*properties);
}

void Configurable::configureDefaults()
{
    for (ParameterBase* parameter : m_parameters)
        parameter->configureDefault();
}

Configurable::~Configurable()
{
    for (ParameterBase* parameter : m_parameters)
        parameter->m_owner = nullptr;
}

void Configurable::registerParameter(ParameterBase* parameter)
{
    if (!parameter || parameter->m_owner == this)
        return;
    if (parameter->m_owner)
        parameter->m_owner->unregisterParameter(parameter);
    parameter->m_owner = this;
    m_parameters.push_back(parameter);
}

void Configurable::unregisterParameter(ParameterBase* parameter)
{
    auto found = std::find(m_parameters.begin(), m_parameters.end(), parameter);
    if (found == m_parameters.end())
        return;
    m_parameters.erase(found);
    parameter->m_owner = nullptr;
}

}    // namespace Ombrelix

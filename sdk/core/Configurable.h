#pragma once

#include <vector>

namespace Ombrelix {

class ParameterBase;
class Properties;

/// An object whose state is a list of named parameters that it reads from and writes to a property group.
///
/// The base reads and writes the registered parameters in registration order; derived classes override to add
/// their own content.
class Configurable
{
public:
    Configurable() = default;
    // The registered parameters are members of the derived object: a copy would point at the original's.
    Configurable(Configurable const&) = delete;
    Configurable& operator=(Configurable const&) = delete;

    /// Each registered parameter reads its key from the group; a missing or unreadable key keeps the value.
    /// Does nothing for a null group.
    virtual void configure(Properties const* properties);
    /// Each registered parameter writes its value, default, type and attributes into the group; nothing for null.
    virtual void configuration(Properties* properties) const;
    /// Each registered parameter goes back to its default value.
    virtual void configureDefaults();
    virtual ~Configurable();

    /// Adds a parameter (not owned) after those registered before. A parameter belongs to one object at a time.
    void registerParameter(ParameterBase* parameter);
    void unregisterParameter(ParameterBase* parameter);
    std::vector<ParameterBase*> const& parameters() const { return m_parameters; }

private:
    std::vector<ParameterBase*> m_parameters;
};

}    // namespace Ombrelix

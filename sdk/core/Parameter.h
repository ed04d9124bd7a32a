#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"

#include <optional>
#include <string>
#include <utility>

namespace Ombrelix {

/// A named value of a `Configurable`, with an editor type hint and display attributes, independent of its type.
class ParameterBase
{
public:
    explicit ParameterBase(std::string name) : m_name(std::move(name)) {}
    ParameterBase(ParameterBase const&) = delete;
    ParameterBase& operator=(ParameterBase const&) = delete;
    /// Leaves the object it is registered with.
    virtual ~ParameterBase();

    std::string const& name() const { return m_name; }

    /// The editor type hint (`PropertiesDetail::ParamType`); 0 means none and is not written.
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    /// Display hints ("label", "tooltip", "values", ...), sorted by name.
    Properties::Attributes const& attributes() const { return m_attributes; }
    void setAttribute(std::string const& key, std::string value) { m_attributes[key] = std::move(value); }
    void setLabel(std::string label) { setAttribute("label", std::move(label)); }

    /// Reads the value under the name; a missing or unreadable entry keeps the value.
    virtual void configure(Properties const& properties) = 0;
    /// Writes the value, the default when there is one, the type and the attributes under the name.
    virtual void configuration(Properties& properties) const = 0;
    /// Sets the value back to the default, when there is one.
    virtual void configureDefault() = 0;

protected:
    void writeTypeAndAttributes(Properties& properties) const;

private:
    friend class Configurable;

    std::string m_name;
    int m_type = PropertiesDetail::NoParamType;
    Properties::Attributes m_attributes;
    Configurable* m_owner = nullptr;
};

/// A typed parameter. `valueChanged` is emitted with the new value whenever an assignment changes it.
template <class T>
class Parameter : public ParameterBase
{
public:
    /// The value is also the default.
    Parameter(std::string name, T value) : ParameterBase(std::move(name)), m_value(value), m_default(std::move(value)) {}

    T const& value() const { return m_value; }
    operator T const&() const { return m_value; }

    void setValue(T value)
    {
        if (m_value == value)
            return;
        m_value = std::move(value);
        valueChanged.emitSignal(m_value);
    }
    Parameter& operator=(T value)
    {
        setValue(std::move(value));
        return *this;
    }

    std::optional<T> const& defaultValue() const { return m_default; }
    void setDefaultValue(std::optional<T> value) { m_default = std::move(value); }

    void configure(Properties const& properties) override
    {
        T value = m_value;
        if (properties.param(name(), value))
            setValue(std::move(value));
    }

    void configuration(Properties& properties) const override
    {
        if (m_default)
            properties.setParam(name(), m_value, *m_default);
        else
            properties.setParam(name(), m_value);
        writeTypeAndAttributes(properties);
    }

    void configureDefault() override
    {
        if (m_default)
            setValue(*m_default);
    }

    Signal<T const&> valueChanged;

private:
    T m_value;
    std::optional<T> m_default;
};

}    // namespace Ombrelix

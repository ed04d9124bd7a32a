#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Log.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Random.h"
#include "sdk/ml/DataItem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ombrelix::ML {

/// A parameter of a data loader is missing or unreadable.
class ParamException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A data loader cannot be configured or cannot deliver its data.
class DataLoaderException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A source of training items for the machine-learning framework: configured from a property group, then asked for
/// one item after the other until it answers with nothing (the end of an epoch); `reset` starts the next epoch.
/// Its parameters are `AdvancedParameter`s, which the inherited `configure` reads and `configuration` writes.
class DataLoader : public Configurable
{
public:
    explicit DataLoader(std::string name) : m_name(std::move(name)) {}

    std::string const& name() const { return m_name; }
    /// The log category of the loader and its parameters: "ML." followed by the name.
    std::string logCategory() const { return "ML." + m_name; }

    ~DataLoader() override;

    /// The next item, or nothing at the end of the epoch.
    virtual std::optional<DataItem> next() = 0;
    /// The number of items of one epoch, when it is known.
    virtual std::optional<std::size_t> size() const = 0;
    /// Starts the next epoch.
    virtual void reset() = 0;
    /// Prepares the loader to deliver again from the start; `reset` unless a loader needs more.
    virtual void reinit() { reset(); }
    /// The number of items of one epoch as far as it is known; the size by default.
    virtual std::optional<std::size_t> cardinality() const { return size(); }
    /// Seeds the loader's random choices; loaders without any ignore it.
    virtual void setRandomSeed(std::uint64_t seed);

private:
    std::string m_name;
};

/// A loader that reads items from a store of its own (files, a project) rather than from another loader.
class DataReader : public DataLoader
{
public:
    /// `verbose` asks the reader to log what it found and how it maps it (at info level).
    DataReader(std::string name, bool verbose) : DataLoader(std::move(name)), m_verbose(verbose) {}

    bool verbose() const { return m_verbose; }
    /// Reseeds the engine like numpy's `PCG64(seed)`.
    void setRandomSeed(std::uint64_t seed) override { m_random.seed(seed); }

protected:
    /// Seeded with 0 until `setRandomSeed`, so that an unseeded reader is reproducible too.
    Random::Pcg64Engine& random() { return m_random; }

private:
    bool m_verbose;
    Random::Pcg64Engine m_random{0};
};

/// A parameter of a data loader, registered with it at construction, read by these rules (in this order):
/// 1. An attribute "required" of the record's entry makes the parameter optional when its value is "false" and
///    required otherwise; the change stays with the parameter.
/// 2. Deprecated names are tried before the key; a hit is taken with a warning.
/// 3. Present and readable: the value is taken (the change signal fires only when it differs).
/// 4. Present but unreadable: ParamException "Parameter '<key>' could not be parsed, please check the syntax".
/// 5. Absent and required: ParamException "Missing required configure parameter '<key>'".
/// 6. Absent and optional: the current value stays.
/// Errors are logged under the loader's category before they are thrown.
template <class T, class Loader = DataLoader>
class AdvancedParameter : public Parameter<T>
{
public:
    AdvancedParameter(Loader* loader, std::string key, T defaultValue, bool required = false, std::vector<std::string> deprecatedNames = {})
        : Parameter<T>(std::move(key), std::move(defaultValue)), m_loader(loader), m_required(required), m_deprecatedNames(std::move(deprecatedNames))
    {
        loader->registerParameter(this);
    }

    using Parameter<T>::operator=;

    bool isRequired() const { return m_required; }

    void configure(Properties const& properties) override
    {
        std::string const& key = this->name();
        Properties::Attributes const attributes = properties.paramAttributes(key);
        if (auto required = attributes.find("required"); required != attributes.end())
            m_required = required->second != "false";

        for (std::string const& oldName : m_deprecatedNames)
            if (properties.hasParam(oldName))
            {
                Log::warn(m_loader->logCategory(), "Using deprecated parameter '{}'. Please use: '{}' instead.", oldName, key);
                read(properties, oldName);
                return;
            }
        if (properties.hasParam(key))
            read(properties, key);
        else if (m_required)
            fail("Missing required configure parameter '" + key + "'");
    }

private:
    void read(Properties const& properties, std::string const& entry)
    {
        T value = this->value();
        if (!properties.param(entry, value))
            fail("Parameter '" + this->name() + "' could not be parsed, please check the syntax");
        this->setValue(std::move(value));
    }

    [[noreturn]] void fail(std::string const& message) const
    {
        Log::error(m_loader->logCategory(), "{}", message);
        throw ParamException(message);
    }

    Loader* m_loader;
    bool m_required;
    std::vector<std::string> m_deprecatedNames;
};

}    // namespace Ombrelix::ML

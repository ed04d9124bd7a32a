#pragma once

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Ombrelix {

class DataList;

/// A named list of algorithm descriptors: what the factory can make, and the functions that make it.
class AlgorithmFactory
{
public:
    struct Descriptor
    {
        /// Unique within the factory; stored as the factory name, "." and the registered id.
        std::string id;
        /// Menu path; levels are separated by ";", the last level is the display name.
        std::string name;
        int attributes = 0;
        bool io = false;
        std::function<std::unique_ptr<Algorithm>(DataList const&)> create;
        std::function<bool(DataList const&)> compatible;
    };

    explicit AlgorithmFactory(std::string name);
    virtual ~AlgorithmFactory();
    AlgorithmFactory(AlgorithmFactory const&) = delete;
    AlgorithmFactory& operator=(AlgorithmFactory const&) = delete;

    std::string const& name() const { return m_name; }

    /// Adds the class `T` under `id` (prefixed with the factory name and "."). A taken id is refused with a warning
    /// in the category "AlgorithmFactory" and the first registration stays. `properties`, when given, configure
    /// every created instance. Register before handing the factory to `FactoryRegistry`, which reads it from any
    /// thread.
    template <class T>
    void registerAlgorithm(std::string id, std::string name, int attributes = 0, std::optional<Properties> properties = {});

    /// A new instance of the algorithm `id` for `data`, or null when the id is unknown or the data does not fit.
    std::unique_ptr<Algorithm> instantiateAlgorithm(std::string const& id, DataList const& data) const;

    std::vector<Descriptor> const& algorithmDescriptors() const { return m_descriptors; }
    std::vector<Descriptor> ioAlgorithmDescriptors() const;
    /// Descriptors of the algorithms, IO algorithms excluded, that accept `data`.
    std::vector<Descriptor> compatibleDescriptors(DataList const& data) const;
    /// Descriptors of the IO algorithms that accept `data` (an empty list: the readers).
    std::vector<Descriptor> compatibleIoDescriptors(DataList const& data) const;
    /// The descriptor with this id, or null.
    Descriptor const* descriptor(std::string const& id) const;

    /// The last ";"-separated level of a menu path.
    static std::string displayName(std::string const& menuPath);

private:
    void addDescriptor(Descriptor descriptor);

    std::string m_name;
    std::vector<Descriptor> m_descriptors;
};

template <class T>
void AlgorithmFactory::registerAlgorithm(std::string id, std::string name, int attributes, std::optional<Properties> properties)
{
    static_assert(std::is_base_of_v<Algorithm, T>, "Factories register algorithms");
    if (!m_name.empty())
        id = m_name + "." + id;
    if (descriptor(id))
    {
        Log::warn("AlgorithmFactory", "Algorithm already registered: {}", id);
        return;
    }

    auto create = [id, name, properties = std::move(properties)](DataList const& data) -> std::unique_ptr<Algorithm> {
        Algorithm* created = nullptr;
        try
        {
            if (!T::createCompatible(data, &created) || !created)
                return nullptr;
        }
        catch (std::exception const& e)
        {
            Log::error("", "Cannot create algorithm {}: {}", name, e.what());
            return nullptr;
        }
        std::unique_ptr<Algorithm> instance(created);
        instance->setFactoryInfo(Algorithm::FactoryInfo(id, displayName(name), data));
        if (auto* io = dynamic_cast<IoAlgorithm*>(instance.get()))
            io->configureFromGlobalSettings();
        if (properties)
            instance->configure(&*properties);
        return instance;
    };
    // A class that throws while answering is taken as not compatible, so that listing descriptors never throws.
    auto compatible = [name](DataList const& data) {
        try
        {
            return T::createCompatible(data, nullptr);
        }
        catch (std::exception const& e)
        {
            Log::error("", "Cannot create algorithm {}: {}", name, e.what());
            return false;
        }
    };
    addDescriptor({id, std::move(name), attributes, std::is_base_of_v<IoAlgorithm, T>, std::move(create), std::move(compatible)});
}

}    // namespace Ombrelix

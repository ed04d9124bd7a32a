/*
 * Holds the algorithm and controller factories of the process and answers lookups by walking them
 * in registration order. One non-recursive mutex guards both lists. Lookups of algorithms copy
 * what they need under the lock (a creator function, a descriptor, a list of factory pointers), so
 * that the creators and compatibility checks of algorithms run after it is released. No member
 * removes a factory, which is what keeps pointers to them valid outside the lock.
 */
#include "sdk/algorithm/FactoryRegistry.h"

#include <algorithm>

namespace Ombrelix {

FactoryRegistry& FactoryRegistry::get()
{
    static FactoryRegistry registry;
    return registry;
}

bool FactoryRegistry::registerAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory)
{
    if (!factory)
        return false;
    // The name check and the insertion share one lock, so two threads cannot both add a factory of
    // the same name.
    std::lock_guard lock(m_mutex);
    auto sameName = [&](auto const& registered) { return registered->name() == factory->name(); };
    if (std::any_of(m_factories.begin(), m_factories.end(), sameName))
    {
        Log::warn("AlgorithmFactory", "A factory named '{}' is already registered", factory->name());
        return false;
    }
    m_factories.push_back(std::move(factory));
    return true;
}

std::vector<AlgorithmFactory const*> FactoryRegistry::getAlgorithmFactories() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AlgorithmFactory const*> result;
    // The pointers outlive the lock: a growing vector moves the `unique_ptr`s, not the factories
    // they own.
    for (auto const& factory : m_factories)
        result.push_back(factory.get());
    return result;
}

bool FactoryRegistry::registerAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory)
{
    if (!factory)
        return false;
    std::lock_guard lock(m_mutex);
    auto sameName = [&](auto const& registered) { return registered->name() == factory->name(); };
    if (std::any_of(m_controllerFactories.begin(), m_controllerFactories.end(), sameName))
    {
        Log::warn("AlgorithmFactory", "A controller factory named '{}' is already registered", factory->name());
        return false;
    }
    m_controllerFactories.push_back(std::move(factory));
    return true;
}

std::unique_ptr<AlgorithmController> FactoryRegistry::createAlgorithmController(Algorithm* algorithm) const
{
    if (!algorithm)
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (auto const& factory : m_controllerFactories)
        if (std::unique_ptr<AlgorithmController> controller = factory->create(algorithm))
            return controller;
    return nullptr;
}

// Takes no lock itself, so the caller must hold `m_mutex`; locking here would deadlock, as the
// callers already own it. The result points into the factory's own descriptor list.
AlgorithmFactory::Descriptor const* FactoryRegistry::findDescriptor(std::string const& identifier) const
{
    for (auto const& factory : m_factories)
        if (auto const* found = factory->descriptor(identifier))
            return found;
    return nullptr;
}

std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(std::string const& identifier, DataList const& data) const
{
    // Stays empty when the identifier is unknown, which the last line turns into null.
    decltype(AlgorithmFactory::Descriptor::create) create;
    {
        std::lock_guard lock(m_mutex);
        if (auto const* found = findDescriptor(identifier))
            create = found->create;
    }
    // Created outside the lock: an algorithm may instantiate others while it is made.
    return create ? create(data) : nullptr;
}

std::unique_ptr<IoAlgorithm> FactoryRegistry::instantiateIoAlgorithm(std::string const& identifier, DataList const& data) const
{
    auto algorithm = instantiateAlgorithm(identifier, data);
    // The cast of a null pointer is null too, so one test covers an unknown identifier, unsuitable
    // data and an algorithm of another kind, which is destroyed on return.
    if (!dynamic_cast<IoAlgorithm*>(algorithm.get()))
        return nullptr;
    return std::unique_ptr<IoAlgorithm>(static_cast<IoAlgorithm*>(algorithm.release()));
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleIoDescriptors(DataList const& data) const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    // Works on a snapshot of the factories, because asking for compatibility runs code of the
    // registered algorithm classes.
    for (auto const* factory : getAlgorithmFactories())
    {
        auto compatible = factory->compatibleIoDescriptors(data);
        result.insert(result.end(), std::make_move_iterator(compatible.begin()), std::make_move_iterator(compatible.end()));
    }
    return result;
}

std::optional<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptor(std::string const& key, bool matchName) const
{
    std::lock_guard lock(m_mutex);
    if (auto const* found = findDescriptor(key))
        return *found;
    // For a menu path "Filter;Smooth" both the whole path and "Smooth" match; if several
    // descriptors fit, the first registered wins.
    if (matchName)
        for (auto const& factory : m_factories)
            for (auto const& descriptor : factory->algorithmDescriptors())
                if (descriptor.name == key || AlgorithmFactory::displayName(descriptor.name) == key)
                    return descriptor;
    return std::nullopt;
}

}    // namespace Ombrelix

#pragma once

#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/algorithm/AlgorithmFactory.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class DataList;

/// The process-wide list of algorithm factories, searched in registration order.
///
/// Factories are added at start-up (by the application and by plug-ins) and live until the process ends; every
/// member may be called from any thread.
class FactoryRegistry
{
public:
    static FactoryRegistry& get();

    FactoryRegistry(FactoryRegistry const&) = delete;
    FactoryRegistry& operator=(FactoryRegistry const&) = delete;

    /// Takes ownership. Null is ignored; false when a factory of the same name is already registered (the new
    /// one is then destroyed).
    bool registerAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory);
    std::vector<AlgorithmFactory const*> getAlgorithmFactories() const;

    /// Takes ownership. Null is ignored; false when a controller factory of the same name is already registered.
    bool registerAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory);
    /// The panel that the first controller factory (in registration order) offers for the algorithm, or null.
    std::unique_ptr<AlgorithmController> createAlgorithmController(Algorithm* algorithm) const;

    /// A new instance of the algorithm `identifier` for `data` from the first factory that knows the identifier;
    /// null when none does or the data does not fit.
    std::unique_ptr<Algorithm> instantiateAlgorithm(std::string const& identifier, DataList const& data) const;
    /// As `instantiateAlgorithm`, but only IO algorithms: null for any other kind.
    std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(std::string const& identifier, DataList const& data) const;

    /// The IO algorithms of every factory that accept `data`, in registry order (an empty list: the readers).
    std::vector<AlgorithmFactory::Descriptor> compatibleIoDescriptors(DataList const& data) const;
    /// A copy of the descriptor whose id equals `key`; with `matchName`, also one whose menu path or display name
    /// equals it. Ids are tried in every factory before names.
    std::optional<AlgorithmFactory::Descriptor> algorithmDescriptor(std::string const& key, bool matchName) const;

private:
    FactoryRegistry() = default;

    AlgorithmFactory::Descriptor const* findDescriptor(std::string const& identifier) const;

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<AlgorithmFactory>> m_factories;
    std::vector<std::unique_ptr<AlgorithmControllerFactory>> m_controllerFactories;
};

}    // namespace Ombrelix

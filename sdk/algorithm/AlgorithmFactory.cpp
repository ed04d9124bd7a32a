/*
 * Keeps algorithm descriptors in the order they were added and answers queries by scanning them.
 * The `io` flag splits them, so a descriptor can turn up in only one of the two compatibility
 * queries. List queries return copies, while lookup by id returns a pointer to the stored
 * descriptor.
 */
#include "sdk/algorithm/AlgorithmFactory.h"

namespace Ombrelix {

AlgorithmFactory::AlgorithmFactory(std::string name) : m_name(std::move(name)) {}

AlgorithmFactory::~AlgorithmFactory() = default;

// Gives null for an unknown id; `compatible` is not consulted here before `create`.
std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(std::string const& id, DataList const& data) const
{
    auto const* found = descriptor(id);
    return found ? found->create(data) : nullptr;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::ioAlgorithmDescriptors() const
{
    std::vector<Descriptor> result;
    for (auto const& descriptor : m_descriptors)
        if (descriptor.io)
            result.push_back(descriptor);
    return result;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleDescriptors(DataList const& data) const
{
    std::vector<Descriptor> result;
    for (auto const& descriptor : m_descriptors)
        if (!descriptor.io && descriptor.compatible(data))
            result.push_back(descriptor);
    return result;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleIoDescriptors(DataList const& data) const
{
    std::vector<Descriptor> result;
    for (auto const& descriptor : m_descriptors)
        if (descriptor.io && descriptor.compatible(data))
            result.push_back(descriptor);
    return result;
}

// If an id was added twice, the first one wins.
AlgorithmFactory::Descriptor const* AlgorithmFactory::descriptor(std::string const& id) const
{
    for (auto const& descriptor : m_descriptors)
        if (descriptor.id == id)
            return &descriptor;
    return nullptr;
}

// "Filters;Smooth" gives "Smooth"; a path without a semicolon comes back whole, and one ending in
// a semicolon gives an empty name.
std::string AlgorithmFactory::displayName(std::string const& menuPath)
{
    auto separator = menuPath.rfind(';');
    return separator == std::string::npos ? menuPath : menuPath.substr(separator + 1);
}

void AlgorithmFactory::addDescriptor(Descriptor descriptor)
{
    m_descriptors.push_back(std::move(descriptor));
}

}    // namespace Ombrelix

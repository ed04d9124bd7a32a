#pragma once

#include "sdk/core/ByteBuffer.h"

#include <optional>
#include <string>

/// Named resources (shader sources, scripts, model files) that libraries register and the platform asks for by key.
namespace Ombrelix::Resource {

/// A source of resources. A repository registers itself with `addRepository` once it can answer, and its
/// destructor unregisters it.
class Repository
{
public:
    Repository() = default;
    Repository(Repository const&) = delete;
    Repository& operator=(Repository const&) = delete;
    virtual ~Repository();

    virtual std::string name() const = 0;
    virtual bool contains(std::string const& key) const = 0;
    /// The resource's bytes; nothing when the key is unknown or the resource cannot be read.
    virtual std::optional<ByteBuffer> query(std::string const& key) const = 0;
};

/// Adds a repository (not owned) after those registered before; adding it again changes nothing.
void addRepository(Repository* repository);
void removeRepository(Repository* repository);

/// The resource of the first registered repository that contains the key; nothing when none does.
/// Safe to call from any thread.
std::optional<ByteBuffer> query(std::string const& key);

}    // namespace Ombrelix::Resource

#include "sdk/core/Resource.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Ombrelix::Resource {

namespace {

struct Registry
{
    // Recursive: a repository may ask for other resources while answering.
    std::recursive_mutex mutex;
    std::vector<Repository*> repositories;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}    // namespace

Repository::~Repository()
{
    removeRepository(this);
}

void addRepository(Repository* repository)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (repository && std::find(r.repositories.begin(), r.repositories.end(), repository) == r.repositories.end())
        r.repositories.push_back(repository);
}

void removeRepository(Repository* repository)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.repositories.erase(std::remove(r.repositories.begin(), r.repositories.end(), repository), r.repositories.end());
}

std::optional<ByteBuffer> query(std::string const& key)
{
    Registry& r = registry();
    // Held while the repository answers, so that it cannot be unregistered and destroyed meanwhile.
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (Repository const* repository : r.repositories)
        if (repository->contains(key))
            return repository->query(key);
    return std::nullopt;
}

}    // namespace Ombrelix::Resource

#include "sdk/gl/InstanceManager.h"

#include <QOpenGLContext>

#include <map>
#include <mutex>

namespace Ombrelix::GL {

namespace {

using Instances = std::map<std::type_index, std::shared_ptr<void>>;

std::map<QOpenGLContext*, Instances>& instancesByContext()
{
    static std::map<QOpenGLContext*, Instances> instances;
    return instances;
}

/// Contexts of other threads (a warm-up drawn in the background) look up theirs at the same time. Recursive, as
/// instances look up others while they are made.
std::recursive_mutex& instancesMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

}    // namespace

void* InstanceManagerBase::lookup(std::type_index type, std::function<std::shared_ptr<void>()> const& create)
{
    QOpenGLContext* const context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    std::lock_guard const lock(instancesMutex());
    auto& all = instancesByContext();
    auto found = all.find(context);
    if (found == all.end())
    {
        found = all.emplace(context, Instances()).first;
        // The instances go while the context still exists; they are moved out first, as their destructors may
        // look up other instances of the same context.
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [context] {
            Instances dying;
            std::lock_guard const lock(instancesMutex());
            auto& map = instancesByContext();
            auto const entry = map.find(context);
            if (entry == map.end())
                return;
            dying = std::move(entry->second);
            map.erase(entry);
        });
    }
    std::shared_ptr<void>& instance = found->second[type];
    if (!instance)
        instance = create();
    return instance.get();
}

}    // namespace Ombrelix::GL

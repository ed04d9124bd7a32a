#pragma once

#include <functional>
#include <memory>
#include <typeindex>

namespace Ombrelix::GL {

/// Objects that exist once per OpenGL context (renderers, program caches, vertex arrays): made on first use in a
/// context and destroyed when that context is.
class InstanceManagerBase
{
public:
    /// The current context's instance of T (default-constructed there on first use); null without a current
    /// context.
    template <class T>
    static T* lookup()
    {
        return static_cast<T*>(lookup(typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
    }

private:
    static void* lookup(std::type_index type, std::function<std::shared_ptr<void>()> const& create);
};

}    // namespace Ombrelix::GL

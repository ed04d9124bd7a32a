#include "tools/AnnotationActionHelpers.h"

#include "sdk/core/Log.h"

#include <algorithm>
#include <map>

namespace Ombrelix::AnnotationActionHelpers {

namespace {

/// A multimap keeps entries of equal keys in insertion order.
std::multimap<int, Factory>& registry()
{
    static std::multimap<int, Factory> factories;
    return factories;
}

}    // namespace

void registerAction(Factory factory, int order)
{
    registry().emplace(order, std::move(factory));
}

std::vector<std::unique_ptr<AnnotationAction>> instantiateActions(bool restricted)
{
    std::vector<std::unique_ptr<AnnotationAction>> actions;
    if (registry().empty())
    {
        Log::warn("", "No actions have been registered");
        return actions;
    }
    for (auto const& [order, factory] : registry())
    {
        std::unique_ptr<AnnotationAction> action = factory(restricted);
        if (!action)
            continue;
        QString const text = action->text();
        bool const duplicate = std::any_of(actions.begin(), actions.end(), [&](auto const& existing) { return existing->text() == text; });
        if (duplicate)
        {
            Log::warn("", "Skipping double instantiation of Action {}", text.toStdString());
            continue;
        }
        actions.push_back(std::move(action));
    }
    return actions;
}

}    // namespace Ombrelix::AnnotationActionHelpers

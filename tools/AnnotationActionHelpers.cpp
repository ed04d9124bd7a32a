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

std::vector<KeyedAction> instantiateKeyedActions(bool restricted)
{
    constexpr int functionKeys = 12;
    std::vector<KeyedAction> actions;
    if (registry().empty())
    {
        Log::warn("", "No actions have been registered");
        return actions;
    }
    // The texts of all registered tools in registry order, each once: a tool's key is its place in this list.
    std::vector<QString> keyed;
    for (auto const& [order, factory] : registry())
    {
        std::unique_ptr<AnnotationAction> action = factory(restricted);
        std::unique_ptr<AnnotationAction> const unrestricted = action || !restricted ? nullptr : factory(false);
        QString const text = action ? action->text() : unrestricted ? unrestricted->text() : QString();
        if (text.isEmpty())
            continue;
        auto place = std::find(keyed.begin(), keyed.end(), text);
        if (place == keyed.end())
            place = keyed.insert(keyed.end(), text);
        if (!action)
            continue;
        bool const duplicate = std::any_of(actions.begin(), actions.end(), [&](auto const& existing) { return existing.action->text() == text; });
        if (duplicate)
        {
            Log::warn("", "Skipping double instantiation of Action {}", text.toStdString());
            continue;
        }
        int const slot = int(place - keyed.begin()) + 1;
        actions.push_back({std::move(action), slot <= functionKeys ? slot : 0});
    }
    return actions;
}

std::vector<std::unique_ptr<AnnotationAction>> instantiateActions(bool restricted)
{
    std::vector<std::unique_ptr<AnnotationAction>> actions;
    for (KeyedAction& keyed : instantiateKeyedActions(restricted))
        actions.push_back(std::move(keyed.action));
    return actions;
}

}    // namespace Ombrelix::AnnotationActionHelpers

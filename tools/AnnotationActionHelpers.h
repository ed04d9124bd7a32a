#pragma once

#include "tools/AnnotationAction.h"

#include <functional>
#include <memory>
#include <vector>

/// The process-wide registry of annotation tools: factories ordered by an order key, from which every panel makes
/// its own set of tools. Filled once at start-up on the GUI thread, read afterwards; no lock.
namespace Ombrelix::AnnotationActionHelpers {

/// Makes a tool for a restricted (quick-annotation) panel when the argument is true; may return null.
using Factory = std::function<std::unique_ptr<AnnotationAction>(bool restricted)>;

/// Adds a factory under the order key, after every factory already under that key. No check for duplicates.
void registerAction(Factory factory, int order);

/// Registers tool class T; a restricted panel gets one only when `availableRestricted` is set.
template <class T>
void registerAction(bool availableRestricted, int order)
{
    registerAction(
        [availableRestricted](bool restricted) -> std::unique_ptr<AnnotationAction> {
            if (restricted && !availableRestricted)
                return nullptr;
            return std::make_unique<T>();
        },
        order);
}

/// Registers the built-in tools; later calls do nothing. Defined where every tool class is visible (the application
/// folder).
void registerBuiltinActions();

/// One new instance of every registered tool, by ascending key and, within a key, in registration order. Factories
/// that return null are skipped; a tool whose text an earlier tool already has is dropped with a warning. An empty
/// registry gives an empty list and a warning.
std::vector<std::unique_ptr<AnnotationAction>> instantiateActions(bool restricted);

}    // namespace Ombrelix::AnnotationActionHelpers

#pragma once

#include "model/Project.h"

#include <QString>

#include <optional>

class QListWidget;

namespace Ombrelix {

/// The project page's list of tools a project offers: one checkable entry per registered tool, in registry order.
/// "Pointer" is always on; a tool that does not fit the project's annotation kinds is locked (unchecked, not
/// checkable) and remembers the choice it had, which comes back when it fits again and is what the project keeps.
class EnabledActions
{
public:
    explicit EnabledActions(QListWidget* list);

    /// One entry per registered tool; `disabledActions` (names joined by ";") are unchecked, tools that do not fit
    /// `kinds` are locked. A project's own kinds lock tools; a new project's tools are locked by `update`.
    void fill(QString const& disabledActions, std::optional<Flags<Project::ProjectType>> kinds, bool local);
    /// Unchecks the tools named in REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS; unknown names are logged.
    void applyDefaultDisabled();
    /// Locks the tools that do not fit `kinds` and unlocks those that fit again with their remembered choice.
    void update(Flags<Project::ProjectType> kinds, bool local);
    /// Checks or unchecks every checkable entry; "Pointer" and locked tools stay as they are.
    void setAll(bool checked);
    /// The names of the tools the project does not offer, joined by ";": unchecked entries, and locked entries
    /// whose remembered choice is unchecked.
    QString disabledActions() const;

private:

    QListWidget* m_list;
};

}    // namespace Ombrelix

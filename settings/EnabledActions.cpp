/*
 * Fills a list widget with the registered tools and keeps each entry's choice in the entry itself:
 * in its check state while it is checkable, under `rememberedRole` while it is locked. `fill`
 * comes first, since the other methods work on the entries it adds. `update` moves entries between
 * the two states when the annotation kinds change, and `disabledActions` reads both places back
 * into one string. Entries are matched to tools by their text.
 */
#include "settings/EnabledActions.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "tools/AnnotationActionHelpers.h"

#include <QListWidget>
#include <QStringList>

#include <map>

namespace Ombrelix {
namespace {

QString const alwaysOn = "Pointer";
int const rememberedRole = Qt::UserRole;

bool isCheckable(QListWidgetItem const* item)
{
    return item->flags().testFlag(Qt::ItemIsUserCheckable);
}

// The missing checkable flag marks a locked entry, so "Pointer", which lacks the flag too, has to
// be excluded by name.
bool isLocked(QListWidgetItem const* item)
{
    return item->text() != alwaysOn && !isCheckable(item);
}

void lock(QListWidgetItem* item)
{
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable));
}

/// Whether each registered tool fits the kinds, by name (the first tool of a name counts).
std::map<QString, bool> compatibility(Flags<Project::ProjectType> kinds, bool local)
{
    std::map<QString, bool> fits;
    for (auto const& action : AnnotationActionHelpers::instantiateActions(false))
        fits.emplace(action->text(), action->isProjectCompatible(kinds, local));
    return fits;
}

}    // namespace

EnabledActions::EnabledActions(QListWidget* list) : m_list(list) {}

void EnabledActions::fill(QString const& disabledActions, std::optional<Flags<Project::ProjectType>> kinds, bool local)
{
    QStringList const disabled = disabledActions.split(';', Qt::SkipEmptyParts);
    for (auto const& action : AnnotationActionHelpers::instantiateActions(false))
    {
        auto* item = new QListWidgetItem(action->text(), m_list);
        Qt::CheckState const chosen = disabled.contains(action->text()) ? Qt::Unchecked : Qt::Checked;
        if (action->text() == alwaysOn)
        {
            item->setCheckState(Qt::Checked);
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        }
        else if (kinds && !action->isProjectCompatible(*kinds, local))
        {
            // `lock` unticks the entry, so the project's stored choice goes into the role, where
            // `update` and `disabledActions` find it.
            lock(item);
            item->setData(rememberedRole, chosen);
        }
        else
        {
            item->setFlags(item->flags() | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(chosen);
        }
    }
}

void EnabledActions::applyDefaultDisabled()
{
    QString const names = QString::fromStdString(Platform::getEnvironmentVariable("REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS"));
    for (QString const& name : names.split(';', Qt::SkipEmptyParts))
    {
        QList<QListWidgetItem*> const found = m_list->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found.isEmpty())
        {
            Log::warn("", "REZUDEDIDERUVU_DEFAULT_DISABLED_ACTIONS contains unknown action: '{}'", name.toStdString());
            continue;
        }
        found.first()->setCheckState(Qt::Unchecked);
    }
}

void EnabledActions::update(Flags<Project::ProjectType> kinds, bool local)
{
    std::map<QString, bool> const fits = compatibility(kinds, local);
    for (int row = 0; row < m_list->count(); ++row)
    {
        QListWidgetItem* item = m_list->item(row);
        if (item->text() == alwaysOn)
            continue;
        auto const found = fits.find(item->text());
        // A name that is not among the tools counts as not fitting and is locked.
        bool const compatible = found != fits.end() && found->second;
        if (compatible)
        {
            // Read before the flags change, because a checkable entry no longer looks locked. An
            // entry that was already free keeps its present tick, which an older remembered value
            // would otherwise overwrite.
            bool const wasLocked = isLocked(item);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            if (wasLocked)
                item->setCheckState(item->data(rememberedRole).isValid() ? Qt::CheckState(item->data(rememberedRole).toInt()) : Qt::Checked);
        }
        else
        {
            // Only a checkable entry still shows the user's choice. On a second call with
            // unfitting kinds `lock` has already unticked the entry, and saving that would lose a
            // remembered tick.
            if (isCheckable(item))
                item->setData(rememberedRole, item->checkState());
            lock(item);
        }
    }
}

void EnabledActions::setAll(bool checked)
{
    for (int row = 0; row < m_list->count(); ++row)
        if (QListWidgetItem* item = m_list->item(row); isCheckable(item))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QString EnabledActions::disabledActions() const
{
    QStringList disabled;
    for (int row = 0; row < m_list->count(); ++row)
    {
        QListWidgetItem const* item = m_list->item(row);
        QVariant const remembered = item->data(rememberedRole);
        // A locked entry looks unticked whatever was chosen, so its remembered value decides;
        // without one it counts as ticked.
        Qt::CheckState const state = isLocked(item) ? (remembered.isValid() ? Qt::CheckState(remembered.toInt()) : Qt::Checked) : item->checkState();
        if (state == Qt::Unchecked)
            disabled << item->text();
    }
    return disabled.join(';');
}

}    // namespace Ombrelix

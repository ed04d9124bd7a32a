// Who holds the server lock of a dataset that another user edits.
#include "model/DataDescriptor.h"

#include "model/Project.h"
#include "network/DatasetEndpoints.h"

#include <algorithm>

namespace Ombrelix {

QString DataDescriptor::lockDescription() const
{
    if (lockHolder.isEmpty())
        return "Locked by another user";
    QString text = "Locked by " + lockHolder;
    if (lockedSince.isValid())
    {
        QDateTime const local = lockedSince.toLocalTime();
        bool const today = local.date() == QDate::currentDate();
        text += " since " + local.toString(today ? "HH:mm" : "d MMM yyyy HH:mm");
    }
    return text;
}

void DataDescriptor::setLockHolder(std::optional<DatasetLockHolder> const& holder)
{
    bool const locked = holder.has_value();
    QString const name = holder ? holder->name : QString();
    QDateTime const since = holder ? holder->since : QDateTime();
    if (locked == lockedByOtherUser && name == lockHolder && since == lockedSince)
        return;
    lockedByOtherUser = locked;
    lockHolder = name;
    lockedSince = since;
    project.descriptorChanged.emitSignal(this);
}

void DataDescriptor::refreshLockHolder()
{
    std::optional<std::vector<DatasetLockHolder>> const listing =
        Network::getLocksState(Filesystem::Url(project.settings.path.toStdString()), project.authProvider());
    if (!listing)
        return setLockHolder(DatasetLockHolder{id, -1, {}, {}});
    auto const entry = std::find_if(listing->begin(), listing->end(), [this](DatasetLockHolder const& holder) { return holder.datasetId == id; });
    setLockHolder(entry == listing->end() ? std::nullopt : std::optional(*entry));
}

}    // namespace Ombrelix

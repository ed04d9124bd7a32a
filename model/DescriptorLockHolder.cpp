// Who holds the server lock of a dataset that another user edits.
#include "model/DataDescriptor.h"

#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/DatasetEndpoints.h"

#include <algorithm>

namespace Ombrelix {

namespace {

// A time of today shows as "14:05", one of another day with its date in front. Converting to local
// time comes first, because "today" is the user's day: 23:30 UTC is already 00:30 of the next day
// at UTC+1.
QString shortTime(QDateTime const& time)
{
    QDateTime const local = time.toLocalTime();
    return local.toString(local.date() == QDate::currentDate() ? "HH:mm" : "d MMM yyyy HH:mm");
}

}    // namespace

QString DataDescriptor::lockDescription() const
{
    // Tested before the name, since setLockHolder stores a name for the user's own lock too.
    if (lockedBySameUser)
        return "Locked by you in another window or an earlier session" + (lockedUntil.isValid() ? " until " + shortTime(lockedUntil) : QString());
    if (lockHolder.isEmpty())
        return "Locked by another user";
    QString text = "Locked by " + lockHolder;
    if (lockedSince.isValid())
        text += " since " + shortTime(lockedSince);
    return text;
}

void DataDescriptor::setLockHolder(std::optional<DatasetLockHolder> const& holder)
{
    bool const locked = holder.has_value();
    QString const name = holder ? holder->name : QString();
    QDateTime const since = holder ? holder->since : QDateTime();
    // An identifier of -1 never counts as the user's own, even if the project's userId is -1 as
    // well; refreshLockHolder passes it for an unknown holder.
    bool const sameUser = holder && holder->userId != -1 && holder->userId == project.permissions.userId;
    QDateTime const until = sameUser ? holder->until : QDateTime();
    // An unchanged answer stops here, so repeated refreshes do not emit descriptorChanged.
    if (locked == lockedByOtherUser && name == lockHolder && since == lockedSince && sameUser == lockedBySameUser && until == lockedUntil)
        return;
    // Set for the user's own lock too; lockedBySameUser tells the two apart.
    lockedByOtherUser = locked;
    lockHolder = name;
    lockedSince = since;
    lockedBySameUser = sameUser;
    lockedUntil = until;
    project.descriptorChanged.emitSignal(this);
}

void DataDescriptor::refreshLockHolder()
{
    Filesystem::Url const url(project.settings.path.toStdString());
    auto const answered = Network::runRequestsOffGuiThread("Looking who edits the dataset...", nullptr,
                                                           [&](Progress::Task*) { return Network::getLocksState(url, project.authProvider()); });
    std::optional<std::vector<DatasetLockHolder>> const listing = answered ? *answered : std::nullopt;
    // Without a listing the dataset counts as locked by an unnamed holder, which lockDescription
    // words as "Locked by another user".
    if (!listing)
        return setLockHolder(DatasetLockHolder{id, -1, {}, {}, {}});
    auto const entry = std::find_if(listing->begin(), listing->end(), [this](DatasetLockHolder const& holder) { return holder.datasetId == id; });
    setLockHolder(entry == listing->end() ? std::nullopt : std::optional(*entry));
}

}    // namespace Ombrelix

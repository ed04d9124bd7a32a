#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <string>

namespace Ombrelix {

/// A server lock on one dataset: the holder's token (which takes, renews and releases it) and the announced expiry.
struct DatasetLock
{
    std::string token;
    std::chrono::system_clock::time_point expiresAt;
};

/// One entry of a project's lock listing: which dataset is locked, and by whom since when.
struct DatasetLockHolder
{
    QString datasetId;
    int userId = -1;
    /// The holder's name for people (display name, else user name); empty when the server does not tell.
    QString name;
    /// When the holder took the lock; invalid when the server does not tell.
    QDateTime since;
    /// When the lock runs out unless its holder renews it; invalid when the server does not tell.
    QDateTime until;
};

}    // namespace Ombrelix

#pragma once

#include "network/DatasetLock.h"

#include "network/WriteRequests.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/HttpStatus.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Dataset requests without image data. Identifiers, tokens and UIDs are percent-encoded into the URL; lock tokens
// never reach a log, and no body of these requests is traced.
namespace Ombrelix::Network {

/// Takes the lock on a dataset, or renews it when `token` holds it. The expiry is now plus the answer's
/// "expires_in" seconds (180 when missing). Empty when the server refused.
std::optional<DatasetLock> lockDataset(Filesystem::Url const& projectUrl, std::string const& datasetId, std::string const& token,
                                       AuthorizationProvider const& provider);
/// As lockDataset; a failure gives the status, so that a holder can tell a refusal from an unreachable server.
/// `task` (may be null) ends the request when cancelled.
Utils::Expected<DatasetLock, HttpStatus> requestDatasetLock(Filesystem::Url const& projectUrl, std::string const& datasetId,
                                                            std::string const& token, AuthorizationProvider const& provider,
                                                            Progress::Task* task = nullptr);
/// True for a status by which the server refuses a lock for good (not an outage, a timeout or an expired login).
bool isLockRefusal(HttpStatus status);
/// True when the lock was released.
bool unlockDataset(Filesystem::Url const& projectUrl, std::string const& datasetId, std::string const& token, AuthorizationProvider const& provider);

/// The project's dataset identifiers (of one DICOM series when given); empty on failure.
std::vector<std::string> getDatasetIds(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider,
                                       std::optional<std::string> const& seriesInstanceUid);
/// (SOP class UID, SOP instance UID) of each instance of a dataset, in server order; empty on failure.
std::vector<std::pair<std::string, std::string>> getDatasetDicomInstanceUids(Filesystem::Url const& projectUrl, std::string const& datasetId,
                                                                              AuthorizationProvider const& provider);
/// The locked datasets with their holders; empty when the request failed or the answer is no array.
std::optional<std::vector<DatasetLockHolder>> getLocksState(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider);
/// What the server answered to the deletion of one dataset.
struct DatasetDeletion
{
    QString datasetId;
    /// Empty when the server deleted the dataset, else why it did not.
    std::string error;
    /// The server's answer; 409 (Conflict) while another user edits the dataset.
    HttpStatus status = NoStatus;

    bool deleted() const { return error.empty(); }
};

/// One DELETE per identifier, in order (off the GUI thread, each behind a busy dialog); failures are logged and the others
/// still sent, until one is cancelled. A deletion whose answer does not come is read back: a dataset the server no
/// longer has counts as deleted. One result per identifier.
std::vector<DatasetDeletion> deleteDatasets(Filesystem::Url const& projectUrl, std::vector<QString> const& datasetIds,
                                            AuthorizationProvider const& provider);
/// PUTs the fields to change of a dataset's record (as `runWrite`: off the GUI thread; `task` may be null). When its
/// answer does not come, the record is read back and the write counts as applied when it holds every field sent;
/// `heldRecord` (when given) then gets the record read.
WriteResult updateDatasetMetaData(Filesystem::Url const& projectUrl, QString const& datasetId, QJsonObject const& fields,
                                  AuthorizationProvider const& provider, Progress::Task* task = nullptr, QJsonObject* heldRecord = nullptr);
/// The dataset's record as the server holds it now; an error saying why when it cannot be had.
Utils::Expected<QJsonObject> readDatasetRecord(Filesystem::Url const& projectUrl, QString const& datasetId, AuthorizationProvider const& provider,
                                               Progress::Task* task = nullptr);

}    // namespace Ombrelix::Network

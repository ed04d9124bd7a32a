/*
 * Sends a write and, when its answer is lost, finds out from the server whether the write was
 * stored. `runWrite` moves `sendWrite` off the GUI thread; `sendWrite` calls the caller's send
 * function and, after a lost answer, its held check, whose outcome `readBack` puts into the
 * result. `WriteResult` then judges from the transfer failure, the status and `held` together.
 * `holdsAll` is the comparison a held check can use: it recurses through objects and arrays and
 * asks only for what was sent.
 */
#include "network/WriteRequests.h"

#include "network/BackgroundRequests.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <QJsonArray>
#include <QJsonObject>

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix::Network {

namespace {

/// No answer came, though the request may have reached the server. A request that was never sent (no handle, no
/// trusted certificate) changed nothing.
bool unanswered(Response const& response)
{
    return response.failure != TransferFailure::None && response.failure != TransferFailure::CertificateNotTrusted;
}

bool cancelled(Response const& response)
{
    return response.failure == TransferFailure::Cancelled;
}

/// Takes into `result` whether the server holds the write, as read back.
void readBack(WriteResult& result, Utils::Expected<bool> const& holds)
{
    if (!holds)
    {
        result.held = WriteResult::Held::Unknown;
        result.unread = holds.error();
        Log::warn("", "Whether the server holds a write whose answer did not come could not be found out ({})", result.unread);
        return;
    }
    result.held = *holds ? WriteResult::Held::Yes : WriteResult::Held::No;
    Log::info("", "The answer to a write did not come ({}); the server {}", result.response.outcome(), *holds ? "holds it" : "does not hold it");
}

/// An identifier as text, whether the server writes it as a number or a text; empty for one the server is to give.
QString identifier(QJsonValue const& id)
{
    if (id.isString())
        return id.toString();
    // Seventeen digits print a whole number up to 2^53 exactly, so 12 and "12" both become "12".
    // Zero and negative numbers fall through to the empty text.
    if (id.isDouble() && id.toDouble() > 0)
        return QString::number(id.toDouble(), 'g', 17);
    return {};
}

bool allCarryIds(QJsonArray const& entries)
{
    // The test for emptiness matters because `all_of` is true for an empty array: without it,
    // sending an empty list would count as held whatever the server has. As it is, an empty list
    // needs an empty list.
    return !entries.isEmpty() &&
           std::all_of(entries.begin(), entries.end(), [](QJsonValue const& entry) { return !identifier(entry.toObject().value("id")).isEmpty(); });
}

bool holdsArray(QJsonArray const& held, QJsonArray const& sent)
{
    // Order and further entries on the server do not matter here: a sent entry with id 7 is found
    // in a held list with ids 3 and 7, and only that pair is compared.
    if (allCarryIds(sent))
        return std::all_of(sent.begin(), sent.end(), [&](QJsonValue const& entry) {
            QString const id = identifier(entry.toObject().value("id"));
            return std::any_of(held.begin(), held.end(), [&](QJsonValue const& kept) {
                return identifier(kept.toObject().value("id")) == id && holdsAll(kept, entry);
            });
        });
    // Without ids an entry is known only by its position, so the length and the order must both
    // agree.
    if (held.size() != sent.size())
        return false;
    for (int index = 0; index < sent.size(); ++index)
        if (!holdsAll(held.at(index), sent.at(index)))
            return false;
    return true;
}

bool holdsObject(QJsonObject const& held, QJsonObject const& sent)
{
    // Only the sent keys are walked, so fields the server adds are ignored. A key the server lacks
    // reads as undefined, which matches no sent value.
    for (auto entry = sent.begin(); entry != sent.end(); ++entry)
    {
        QJsonValue const kept = held.value(entry.key());
        if (entry.key() == "id")
        {
            QString const id = identifier(entry.value());
            if (!id.isEmpty() && identifier(kept) != id)
                return false;
        }
        else if (entry.key() == "revision")
        {
            // For a sent revision 4, a held 5 passes and a held 4 fails, since the record has not
            // been written since. A missing revision fails too.
            if (!kept.isDouble() || kept.toDouble() <= entry.value().toDouble())
                return false;
        }
        else if (!holdsAll(kept, entry.value()))
            return false;
    }
    return true;
}

}    // namespace

bool WriteResult::applied() const
{
    // `held` comes first because a write found by looking first was never sent in this attempt and
    // has no answer to judge.
    return held == Held::Yes || (!unanswered(response) && isSuccessStatus(response.status));
}

bool WriteResult::unconfirmed() const
{
    // After a cancel, No tells only what the server held at the moment of reading; the request may
    // still be worked on.
    return held == Held::Unknown || (held == Held::No && cancelled(response));
}

bool WriteResult::refused() const
{
    return !unanswered(response) && response.status != NoStatus && !isSuccessStatus(response.status);
}

std::string WriteResult::failureText() const
{
    if (applied())
        return {};
    if (!unanswered(response))
    {
        std::vector<std::string> const details = errorDetails(jsonObjectOf(response.body));
        return details.empty() ? response.outcome() : response.outcome() + ": " + String::join(details, " ");
    }
    std::string const why = cancelled(response) ? std::string("it was cancelled before the server answered")
                                                : fmt::format("the server's answer did not come ({})", response.outcome());
    switch (held)
    {
        case Held::No:
            return cancelled(response) ? why + ", and the server has not made the change, though it may still make it"
                                       : why + ", and the server has not made the change";
        case Held::Unknown: return fmt::format("{}, and whether the server made the change could not be found out ({})", why, unread);
        default: return why;
    }
}

WriteResult sendWrite(WriteSend const& send, HeldCheck const& held, Progress::Task* task, bool lookFirst)
{
    WriteResult result;
    if (lookFirst)
    {
        readBack(result, held(task));
        // Yes means there is nothing left to send. Unknown also stops here, as sending could store
        // the same write twice.
        if (result.held != WriteResult::Held::No)
            return result;
        // The look's No must not outlive the send: if the send were then cancelled, `runWrite`
        // would take it for a finished read-back and skip its own.
        result.held = WriteResult::Held::NotAsked;
    }
    result.response = send(task);
    if (unanswered(result.response) && !cancelled(result.response))
        readBack(result, held(task));
    return result;
}

WriteResult runWrite(std::string const& text, Progress::Task* task, WriteSend const& send, HeldCheck const& held, bool lookFirst,
                     AfterCancel afterCancel)
{
    std::optional<WriteResult> sent = runRequestsOffGuiThread(text, task, [&](Progress::Task* running) { return sendWrite(send, held, running, lookFirst); });
    // A cancelled write with NotAsked is the one result that is not final yet. It goes on below
    // together with an empty `sent`, for which no result came back at all.
    if (sent && !(cancelled(sent->response) && sent->held == WriteResult::Held::NotAsked))
        return std::move(*sent);
    WriteResult result;
    result.response.status = InternalServerError;
    // This failure makes `unanswered` true, so `applied` and `refused` do not go by the status set
    // above.
    result.response.failure = TransferFailure::Cancelled;
    if (afterCancel == AfterCancel::LetGo)
        return result;
    // Cancelled while the server may have had it: what it holds is read without the cancelled task.
    std::optional<Utils::Expected<bool>> const holds =
        runRequestsOffGuiThread("Reading what the server holds...", nullptr, [&](Progress::Task* reading) { return held(reading); });
    // Giving up the reading as well ends in Unknown, so `unconfirmed` tells the caller to look
    // first before the next attempt.
    readBack(result, holds ? *holds : Utils::Expected<bool>(Utils::makeUnexpected(std::string("cancelled"))));
    return result;
}

bool holdsAll(QJsonValue const& held, QJsonValue const& sent)
{
    if (sent.isObject())
        return held.isObject() && holdsObject(held.toObject(), sent.toObject());
    if (sent.isArray())
        return held.isArray() && holdsArray(held.toArray(), sent.toArray());
    return held == sent;
}

}    // namespace Ombrelix::Network

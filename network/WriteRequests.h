#pragma once

#include "network/Request.h"

#include "sdk/core/Expected.h"

#include <QJsonValue>

#include <functional>
#include <string>

// Writes to the labels server whose answer may not come. A write the connection loses on its way back, one the
// server answers too late, and one the user cancels while the server holds it may all have been stored: the server
// is read back before anything is said about it or it is sent again.
namespace Ombrelix::Network {

/// Sends a write once on the calling thread with the task (may be null).
using WriteSend = std::function<Response(Progress::Task*)>;
/// Whether the server holds what a write sent (true) or not (false); an error saying why that could not be read.
using HeldCheck = std::function<Utils::Expected<bool>(Progress::Task*)>;

/// What came of one write.
struct WriteResult
{
    enum class Held
    {
        /// The write was answered, or not sent: nothing to read back.
        NotAsked,
        Yes,
        No,
        /// What the server holds could not be read.
        Unknown,
    };

    /// The write's own answer; when none came (`failure` set), `held` says what became of it.
    Response response;
    Held held = Held::NotAsked;
    /// Why what the server holds could not be read (`Unknown`).
    std::string unread;

    /// The server took the write: it answered 2xx, or it holds the write although its answer did not come.
    bool applied() const;
    /// The write was not answered and the server might still take it or have taken it: before it is sent again,
    /// the server is to be read (what it holds could not be read, or the user cancelled while the server had it).
    bool unconfirmed() const;
    /// The server answered and refused the write (a status outside 2xx).
    bool refused() const;
    /// Why the write did not take effect, for a message, without a full stop: the server's refusal with its error
    /// lines, or that no answer came and what the server holds. Empty when it was applied.
    std::string failureText() const;
};

/// Sends a write on the calling thread. When no answer comes (the connection broke, the server did not answer in
/// time), `held` reads the server back before the result is given. A write the task cancelled is read back by
/// `runWrite`, with a task that is not cancelled. With `lookFirst` (an earlier attempt is unconfirmed) the server is
/// read first, and the write is sent only when the server does not hold it.
WriteResult sendWrite(WriteSend const& send, HeldCheck const& held, Progress::Task* task, bool lookFirst = false);

/// What becomes of a write the user cancelled while the server may have taken it.
enum class AfterCancel
{
    /// What the server holds is read, so that the caller knows.
    ReadBack,
    /// Nothing more is sent: the caller undoes all that the write belongs to (a cancelled copy deletes its project).
    LetGo,
};

/// `sendWrite` without freezing a window: on the GUI thread behind a cancellable busy dialog showing `text`, on any
/// other thread there with `task`. A Cancel ends the request, and what the server holds is then read (on the GUI
/// thread behind a second busy dialog) unless `afterCancel` lets the write go.
WriteResult runWrite(std::string const& text, Progress::Task* task, WriteSend const& send, HeldCheck const& held, bool lookFirst = false,
                     AfterCancel afterCancel = AfterCancel::ReadBack);

/// Whether `held` (a record the server gives back) holds every value that `sent` (what a write sent) names: objects
/// key by key, where an "id" that is not positive (or an empty text) is the server's to give and a "revision" must
/// have risen; arrays of objects that all carry an id entry by entry by their id (a write of some entries), other
/// arrays element by element; numbers by value, whether the server writes them as texts or numbers.
bool holdsAll(QJsonValue const& held, QJsonValue const& sent);

}    // namespace Ombrelix::Network

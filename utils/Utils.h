#pragma once

#include "sdk/core/Filesystem.h"
#include "sdk/seg/LabelValidity.h"

#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class DadoruPythonBridgeInterface;
class Properties;
class PythonInterpreterInterface;
class SignalConnection;

namespace Utils {

/// The embedded Python interpreter; null while Python is not available. Set once at start-up, never deleted here.
extern PythonInterpreterInterface* g_pythonInterpreter;
/// The Python bridge; empty while Python is not available. Filled once at start-up.
extern std::unique_ptr<DadoruPythonBridgeInterface> g_pythonBridge;

/// `length` characters drawn uniformly and independently from A-Z, a-z, 0-9 by the kernel's cryptographically
/// secure generator; empty for a length of 0 or less. Safe to call from any thread.
QString randomString(int length);

/// A new 12-character identifier (datasets, layers, tags, ...).
QString generateUniqueID();

/// The set bits as ascending runs joined by "|", a run written "i" or "i-j": bits 0, 1, 2 and 5 give "0-2|5".
std::string vecBoolToString(std::vector<bool> const& bits);

/// `count` bits with those named in `text` (the form of vecBoolToString) set. Throws std::runtime_error with
/// "Expected number", "Range number higher than expected" or "Unexpected character" at the first fault.
std::vector<bool> stringToVecBool(std::string const& text, std::size_t count);

/// Reads the string parameter `name` as UTF-8 into `out`; false, leaving `out` unchanged, when it is absent.
bool paramToQString(Properties const& properties, char const* name, QString& out);

/// The default label palette, indexed by label value: entry 0 is (0, 0, 0, 0), entries 1 to 255 are distinct
/// opaque RGBA colours with components in [0, 1].
std::vector<std::array<double, 4>> const& colors();

/// The message for a label map that does not fit its image; empty for a valid one.
QString validityToError(Seg::LabelValidity validity);

/// The user's writable generic data folder, computed once per process.
Filesystem::Path const& dadoruUserDataPath();

/// The default folder of the local ML model store: <user data>/Ombrelix/<application name>/mlmodels/.
std::string modelsLocalDirDefault();

/// The file of the log's first file sink; empty when the log has none.
std::string logFileLocation();

/// The bare file name announced by a Content-Disposition header value; an empty path when there is none or when
/// it names no file ("", ".", "..").
Filesystem::Path filenameFromContentDisposition(std::string const& header);

/// `name` itself when it has at most `maxLength` characters; otherwise its start and end around `separator`.
QString elideName(QString const& name, int maxLength, std::string const& separator);

/// Holds signal connections and ends them all when cleared or destroyed.
class AutoDisconnectSignals
{
public:
    AutoDisconnectSignals() = default;
    AutoDisconnectSignals(AutoDisconnectSignals const&) = delete;
    AutoDisconnectSignals& operator=(AutoDisconnectSignals const&) = delete;
    ~AutoDisconnectSignals();

    /// Keeps the connection; a null one (from connecting an empty slot) is ignored.
    void add(std::shared_ptr<SignalConnection> connection);
    /// Disconnects every held connection in the order they were added, then forgets them.
    void clear();

private:
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}    // namespace Utils
}    // namespace Ombrelix

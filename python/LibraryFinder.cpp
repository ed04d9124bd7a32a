/*
 * Runs an interpreter as a child process, feeds it a script through standard input and returns its
 * trimmed output, or an empty string after logging why it failed.
 */
#include "python/LibraryFinder.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <QProcess>

namespace Ombrelix {

std::string findPythonLibrary(std::string const& executable, std::string const& script, int timeoutMs)
{
    QProcess process;
    // "-" makes Python read the program from its standard input.
    process.start(QString::fromStdString(executable), {"-"});
    // The timeout applies to starting and to finishing separately, so a call can take about twice
    // as long.
    if (!process.waitForStarted(timeoutMs))
    {
        Log::debug("Python", "Could not start {}: {}", executable, process.errorString().toStdString());
        return {};
    }
    process.write(script.data(), qint64(script.size()));
    // Python reads its program up to the end of input; without closing the channel it would keep
    // waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs))
    {
        process.kill();
        process.waitForFinished();
        Log::debug("Python", "{} did not answer in time", executable);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        Log::debug("Python", "{} could not name its library: {}", executable, process.readAllStandardError().trimmed().toStdString());
        return {};
    }
    return String::trim(process.readAllStandardOutput().toStdString());
}

}    // namespace Ombrelix

#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace Ombrelix::TestSupport {

/// The repository's top folder (for scripts and fixtures kept beside the tests).
QString sourceDir();

/// Every file of pydicom's test data (DICOM objects of all kinds that nobody here wrote, valid and damaged, and a
/// few other files), sorted; empty when python3-pydicom is not installed.
QStringList pydicomTestFiles();

/// A program of this build (every executable lands in one folder, beside the running test). Paths are found at run
/// time rather than compiled in, so that a build in another folder reuses the compiler cache.
QString builtProgram(QString const& name);
/// A file of this build folder, named relative to it (e.g. "test-fakes/libFakeBridge.so"), found the same way.
QString builtFile(QString const& relativePath);

/// Result of running an outside program.
struct ProcessResult
{
    int exitCode = -1;
    std::string output;    ///< standard output and standard error together
};

/// Runs a program with arguments and an optional standard input, waiting at most `timeoutMs`.
ProcessResult runProcess(QString const& program, QStringList const& arguments, QByteArray const& input = {}, int timeoutMs = 60000);

/// Runs the system Python (where the Debian packages of the independent readers live) on a script text.
ProcessResult runPython(std::string const& script, QStringList const& arguments = {}, QByteArray const& input = {});

/// True when a program can be found on the PATH.
bool hasProgram(QString const& program);

/// Runs the event loop until `condition` holds; false when it still does not after `timeoutMs`.
bool eventually(std::function<bool()> const& condition, int timeoutMs = 20000);

}    // namespace Ombrelix::TestSupport

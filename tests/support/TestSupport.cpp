/*
 * Finds the tests' paths at run time, runs outside programs to their end and polls conditions. The
 * path lookups build on one another: sourceDir reads a file that builtFile locates, and builtFile
 * goes through builtProgram, which starts from the running executable. runPython is runProcess
 * with a fixed interpreter.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace Ombrelix::TestSupport {

QString sourceDir()
{
    if (QString const fromCtest = qEnvironmentVariable("OMBRELIX_SOURCE_DIR"); !fromCtest.isEmpty())
        return fromCtest;
    // A test program started by hand finds the sources its build folder was configured from.
    QFile cache(builtFile("CMakeCache.txt"));
    if (!cache.open(QIODevice::ReadOnly))
        return {};
    // A cache line "CMAKE_HOME_DIRECTORY:INTERNAL=/src/app" yields "/src/app"; trimming first
    // keeps the line break out of the path.
    QByteArray const key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (!cache.atEnd())
    {
        QByteArray const line = cache.readLine().trimmed();
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size()));
    }
    return {};
}

QStringList pydicomTestFiles()
{
    QStringList files;
    QDirIterator found("/usr/lib/python3/dist-packages/pydicom/data/test_files", QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (found.hasNext())
        files << found.next();
    // Directory iteration promises no order, so sorting keeps runs comparable.
    files.sort();
    return files;
}

QString builtProgram(QString const& name)
{
    // The link names the running executable, so the result does not depend on the working
    // directory.
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath() + "/" + name;
}

QString builtFile(QString const& relativePath)
{
    // For a test at /b/bin/t, "x/y.so" becomes /b/bin/../x/y.so and is cleaned to /b/x/y.so.
    return QDir::cleanPath(builtProgram("../" + relativePath));
}

ProcessResult runProcess(QString const& program, QStringList const& arguments, QByteArray const& input, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {-1, "could not start " + program.toStdString()};
    if (!input.isEmpty())
        process.write(input);
    // A program that reads its input to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs))
    {
        process.kill();
        process.waitForFinished();
        return {-1, "timed out: " + program.toStdString()};
    }
    ProcessResult result;
    // After a crash exitCode() means nothing, so -1 stands in for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll().toStdString();
    return result;
}

ProcessResult runPython(std::string const& script, QStringList const& arguments, QByteArray const& input)
{
    QStringList all{"-c", QString::fromStdString(script)};
    all << arguments;
    return runProcess("/usr/bin/python3", all, input);
}

bool hasProgram(QString const& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool eventually(std::function<bool()> const& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs)
    {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asked once more, since the last round of events may have fulfilled it.
    return condition();
}

}    // namespace Ombrelix::TestSupport

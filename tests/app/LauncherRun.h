#pragma once

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace Ombrelix::AppTests {

/// One run of the launcher with its two output streams kept apart.
struct LauncherRun
{
    bool finished = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs `program` in the test's environment changed by `set` (name to value) and `unset`.
inline LauncherRun runProgram(QString const& program, QStringList const& arguments, std::map<QString, QString> const& set = {},
                              QStringList const& unset = {}, int timeoutMs = 60000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto const& [name, value] : set)
        environment.insert(name, value);
    for (QString const& name : unset)
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    LauncherRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished)
    {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

/// Runs the launcher in the test's environment changed by `set` (name to value) and `unset`.
inline LauncherRun runLauncher(QStringList const& arguments, std::map<QString, QString> const& set = {},
                               QStringList const& unset = {}, int timeoutMs = 60000)
{
    return runProgram(TestSupport::builtProgram("ombrelix-dadoru"), arguments, set, unset, timeoutMs);
}

}    // namespace Ombrelix::AppTests

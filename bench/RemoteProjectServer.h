#pragma once
// bench/remote_project_server.py, started once per benchmark program and stopped at its end.
#include "bench/ReferenceScript.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace BenchProjects {

struct RemoteProjectServer
{
    QTemporaryDir folder;
    QProcess process;
    /// Empty until the server said where it listens.
    std::string url;

    std::string projectUrl() const { return url + "/api/v1/projects/1"; }

    /// Starts the server with the script's options and waits until it listens.
    void start(char const* sourceFile, QStringList const& options)
    {
        QString const script = QString::fromStdString(BenchReference::scriptBeside(sourceFile, "remote_project_server.py"));
        process.start("/usr/bin/python3", QStringList{script} + options);
        if (!process.waitForStarted() || !process.waitForReadyRead(60000))
            return;
        QString const line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith("LISTENING "))
            url = line.mid(10).toStdString();
    }

    void stop()
    {
        if (process.state() != QProcess::Running)
            return;
        process.terminate();
        process.waitForFinished();
    }
};

}    // namespace BenchProjects

#pragma once
// Runs a reference written in Python with the system interpreter (the one with numpy, nibabel and scipy) and reads
// the figures it prints.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <string>
#include <vector>

namespace BenchReference {

/// The text single-quoted for the shell, quotes inside it included.
inline std::string shellQuoted(std::string const& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// The build folder the running program belongs to (programs land in <build>/bin).
inline QString buildFolder()
{
    return QDir::cleanPath(QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath() + "/..");
}

/// The repository's top folder: OMBRELIX_SOURCE_DIR (scripts/bench sets it), else the one the build folder's CMake
/// cache names (benchmarks run from <build>/bin).
inline QString sourceFolder()
{
    if (qEnvironmentVariableIsSet("OMBRELIX_SOURCE_DIR"))
        return qEnvironmentVariable("OMBRELIX_SOURCE_DIR");
    QFile cache(buildFolder() + "/CMakeCache.txt");
    if (cache.open(QIODevice::ReadOnly))
        while (!cache.atEnd())
        {
            QByteArray const line = cache.readLine().trimmed();
            if (line.startsWith("CMAKE_HOME_DIRECTORY:INTERNAL="))
                return QString::fromUtf8(line.mid(line.indexOf('=') + 1));
        }
    return QDir::currentPath();
}

/// The path of a script that stands beside a benchmark source (pass __FILE__). A relative __FILE__ is relative to the
/// top folder (the build strips it from absolute source paths, so that a build in another folder reuses the compiler
/// cache) or to the build folder the compiler ran in (a build folder inside the source tree gives "../bench/…"):
/// whichever of the two holds the script.
inline std::string scriptBeside(char const* sourceFile, char const* name)
{
    QFileInfo const source(QString::fromUtf8(sourceFile));
    if (source.isAbsolute())
        return QDir::cleanPath(source.absolutePath() + "/" + name).toStdString();
    QString const fromTop = QDir::cleanPath(sourceFolder() + "/" + source.path() + "/" + name);
    QString const fromBuild = QDir::cleanPath(buildFolder() + "/" + source.path() + "/" + name);
    return (QFileInfo::exists(fromTop) || !QFileInfo::exists(fromBuild) ? fromTop : fromBuild).toStdString();
}

/// Runs /usr/bin/python3 with the arguments and reads `count` numbers from its output; empty when it could not run,
/// failed or printed fewer.
inline std::vector<double> pythonFigures(std::vector<std::string> const& arguments, std::size_t count = 1)
{
    std::string command = "/usr/bin/python3";
    for (std::string const& argument : arguments)
        command += " " + shellQuoted(argument);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::vector<double> figures(count);
    bool read = true;
    for (double& figure : figures)
        read = read && std::fscanf(pipe, "%lf", &figure) == 1;
    bool const succeeded = pclose(pipe) == 0;
    return read && succeeded ? figures : std::vector<double>{};
}

/// The one figure a reference prints, or `otherwise` when there is none.
inline double pythonSeconds(std::vector<std::string> const& arguments, double otherwise)
{
    std::vector<double> const figures = pythonFigures(arguments);
    return figures.empty() ? otherwise : figures.front();
}

}    // namespace BenchReference

#include "settings/PythonPackageCheck.h"

#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/Version.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <stdexcept>

namespace Ombrelix {
namespace {

// Installation hints install the package from the application's source folder, as its README does, without reaching
// any index: a package of the same name on a public index could be installed instead.
QString const installCommand =
    QString("pip install --no-index --no-build-isolation python/package/ombrelix-sdk-dadoru (in the source folder of version %1)")
        .arg(requiredPythonPackageVersion);

/// The Python version a pyvenv.cfg names in its "version" or "version_info" line; invalid when there is none.
Utils::Version pythonVersionOf(QString const& configFile)
{
    Utils::Expected<std::string> const text = Filesystem::readRegularFile(configFile.toStdString());
    if (!text)
        return {};
    for (QString const& line : QString::fromStdString(*text).split('\n'))
    {
        QStringList const parts = line.split('=');
        if (parts.size() != 2)
            continue;
        QString const key = parts[0].trimmed();
        if (key.compare("version_info", Qt::CaseInsensitive) != 0 && key.compare("version", Qt::CaseInsensitive) != 0)
            continue;
        Utils::Version const version = Utils::Version::fromString(parts[1].trimmed().toStdString());
        if (version.isValid())
            return version;
    }
    return {};
}

/// The version text of the first dist-info folder of the package in `site`, in name order; empty when there is none.
std::optional<std::string> installedPackageVersion(QString const& site)
{
    static std::regex const folderPattern("ombrelix_sdk_dadoru-(.+).dist-info", std::regex::ECMAScript);
    for (QString const& entry : QDir(site).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
    {
        std::string const name = entry.toStdString();
        std::smatch match;
        if (std::regex_match(name, match, folderPattern))
            return match[1].str();
    }
    return std::nullopt;
}

Utils::Version parsePackageVersion(std::string const& text)
{
    static std::regex const versionPattern(R"((?:[ \t\v]*)?(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-?([^\+\s]+))?(?:\+([^\+\s]+))?(?:\s.*)?)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(text, match, versionPattern))
    {
        Log::error("", "Could not parse version string '{}", text);
        return Utils::Version(-1, -1, -1);
    }
    try
    {
        auto number = [&](std::size_t group) { return match[group].matched ? std::stoi(match[group].str()) : 0; };
        return Utils::Version(number(1), number(2), number(3), match[4].matched ? match[4].str() : std::string(), match[5].matched ? match[5].str() : std::string());
    }
    catch (std::exception const& e)
    {
        Log::error("", "Could not parse version string '{}': {}", text, e.what());
        return Utils::Version(-1, -1, -1);
    }
}

PythonPackageStatus packageStatus(QString const& site)
{
    Utils::Version required = Utils::Version::fromString(requiredPythonPackageVersion);
    if (required.preRelease() == "rc")
        required.setPreRelease("rc0");
    std::string build = required.build();
    std::replace(build.begin(), build.end(), '-', '.');
    required.setBuild(build);

    std::optional<std::string> const installed = installedPackageVersion(site);
    if (!installed)
        return {QString("Missing, please run: %1").arg(installCommand), "darkYellow"};
    Utils::Version const version = parsePackageVersion(*installed);
    QString const shown = QString::fromStdString(version.toString());
    if (version == required)
        return {shown, "lightGreen"};
    return {QString("%1 (incompatible, please run: %2)").arg(shown, installCommand), "lightRed"};
}

}    // namespace

PythonPackageStatus checkPythonPackage(std::string const& interpreterPath)
{
    QFileInfo const interpreter(QString::fromStdString(interpreterPath));
    QString const root = QFileInfo(interpreter.path()).path();
    QString const configFile = QDir(root).filePath("pyvenv.cfg");
    Utils::Version python;
    if (!interpreterPath.empty() && QFileInfo(configFile).isFile())
        python = pythonVersionOf(configFile);
    else
        Log::debug("", "{} does not seems to be a venv containing a pyvenv.cfg", interpreterPath);

    if (python.isValidAndNotZero())
    {
        QString site = QDir(root).filePath(QString::fromStdString(fmt::format("lib/python{}.{}/site-packages", python.major(), python.minor())));
        if (!QFileInfo(site).isDir())
            site = QDir(root).filePath("lib/site-packages");
        if (QFileInfo(site).isDir())
            return packageStatus(site);
        Log::debug("", "Could not determine side-packages folder");
    }
    Log::debug("", "Could not determine python version from {}", configFile.toStdString());
    return {QString("unknown. Please run: %1").arg(installCommand), "lightRed"};
}

}    // namespace Ombrelix

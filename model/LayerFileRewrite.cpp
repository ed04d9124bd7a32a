#include "model/LayerFileRewrite.h"

#include "sdk/core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace Ombrelix {

namespace {

std::filesystem::path fsPath(QString const& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

/// A hidden file beside `target` whose name ends with `suffix`.
QString besideTarget(QString const& target, char const* suffix)
{
    QFileInfo const info(target);
    return info.path() + "/." + info.fileName() + suffix;
}

std::error_code renameFile(QString const& from, QString const& to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    return error;
}

void removeFile(QString const& path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

}    // namespace

LayerFileRewrite::~LayerFileRewrite()
{
    removeStagedFiles();
}

bool LayerFileRewrite::stage(QString const& target, std::function<bool(QString const& stagingPath)> const& write)
{
    QString const staged = besideTarget(target, ".staged");
    if (!write(staged))
    {
        removeFile(staged);
        return false;
    }
    m_replacements.push_back({target, staged, besideTarget(target, ".original"), false});
    return true;
}

void LayerFileRewrite::onCommit(std::function<void()> action)
{
    m_onCommit.push_back(std::move(action));
}

Utils::Expected<void> LayerFileRewrite::commit()
{
    for (std::size_t i = 0; i < m_replacements.size(); ++i)
    {
        Replacement& replacement = m_replacements[i];
        replacement.hadOriginal = QFileInfo::exists(replacement.target);
        std::error_code error;
        if (replacement.hadOriginal)
            error = renameFile(replacement.target, replacement.original);
        if (!error)
        {
            error = renameFile(replacement.staged, replacement.target);
            if (error && replacement.hadOriginal)
                renameFile(replacement.original, replacement.target);
        }
        if (error)
        {
            std::string message = "Could not replace " + replacement.target.toStdString() + ": " + error.message();
            restore(i);
            removeStagedFiles();
            return Utils::makeUnexpected(std::move(message));
        }
    }
    for (Replacement const& replacement : m_replacements)
        if (replacement.hadOriginal)
            removeFile(replacement.original);
    m_replacements.clear();
    for (auto const& action : m_onCommit)
        action();
    m_onCommit.clear();
    return {};
}

void LayerFileRewrite::restore(std::size_t count)
{
    while (count > 0)
    {
        Replacement const& replacement = m_replacements[--count];
        if (!replacement.hadOriginal)
            removeFile(replacement.target);
        else if (std::error_code const error = renameFile(replacement.original, replacement.target))
            Log::error("", "Could not restore {} from {}: {}", replacement.target.toStdString(), replacement.original.toStdString(), error.message());
    }
}

void LayerFileRewrite::removeStagedFiles()
{
    for (Replacement const& replacement : m_replacements)
        removeFile(replacement.staged);
    m_replacements.clear();
}

}    // namespace Ombrelix

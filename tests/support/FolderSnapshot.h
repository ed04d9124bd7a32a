#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <map>

namespace Ombrelix::TestSupport {

/// Every entry below `folder`, hidden ones too, by relative path: a file's bytes, a link's target ("-> target") or
/// "<folder>" for a folder.
inline std::map<QString, QByteArray> folderSnapshot(QString const& folder)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QString const path = it.next();
        QFileInfo const info(path);
        QByteArray content;
        if (info.isSymLink())
            content = "-> " + QByteArray::fromStdString(std::filesystem::read_symlink(QFile::encodeName(path).toStdString()).string());
        else if (info.isDir())
            content = "<folder>";
        else if (QFile file(path); file.open(QIODevice::ReadOnly))
            content = file.readAll();
        entries[QDir(folder).relativeFilePath(path)] = content;
    }
    return entries;
}

/// Writes `content` to `path`, making the folders above it.
inline bool writeFile(QString const& path, QByteArray const& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}    // namespace Ombrelix::TestSupport

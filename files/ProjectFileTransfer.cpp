/*
 * Copies a file so that the target is replaced only by a copy already checked, and tells where a
 * path lies once its links are resolved. copyFileChecked reads the source in chunks into a
 * temporary file beside the target, hashing as it goes, then syncs, reads the copy back and
 * renames it. A failure before the rename returns early, and the temporary file's destructor
 * removes the partial copy. isInsideFolder builds on resolvedPath, so folders yet to be made can
 * be tested too.
 */
#include "files/ProjectFileTransfer.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

constexpr qint64 chunkSize = qint64(1) << 20;

Utils::Unexpected<std::string> copyError(QString const& source, QString const& target, QString const& reason)
{
    return Utils::makeUnexpected(fmt::format("Could not copy {} to {}: {}", source.toStdString(), target.toStdString(), reason.toStdString()));
}

/// The SHA-256 of the file's bytes, or nothing when it cannot be read to its end.
std::optional<QByteArray> fileHash(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return hash.result();
}

}    // namespace

QString resolvedPath(QString const& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Climbs to the nearest existing ancestor and gathers the missing names: when only /a exists,
    // /a/b/c gives rest "/c", then "/b/c". exists() follows links, so a dangling link needs the
    // second test to stop the climb; otherwise its name would pass for a folder yet to be made.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink())
    {
        QFileInfo const info(existing);
        rest = "/" + info.fileName() + rest;
        existing = info.absolutePath();
    }
    QString const canonical = QFileInfo(existing).canonicalFilePath();
    // The canonical path is empty for a dangling link. Cleaning again removes the double slash
    // that arises when the existing part is "/".
    return canonical.isEmpty() ? QString() : QDir::cleanPath(canonical + rest);
}

bool isInsideFolder(QString const& folder, QString const& path)
{
    QString const root = QFileInfo(folder).canonicalFilePath();
    QFileInfo const entry(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (root.isEmpty() || entry.fileName().isEmpty())
        return false;
    QString const parent = resolvedPath(entry.absolutePath());
    // The added slash keeps siblings out: /a/bc starts with /a/b but not with /a/b/.
    return !parent.isEmpty() && (parent == root || parent.startsWith(root + "/"));
}

Utils::Expected<void> copyFileChecked(QString const& source, QString const& target)
{
    QFile input(source);
    if (auto opened = Filesystem::openRegularFile(input, source.toStdString()); !opened)
        return copyError(source, target, QString::fromStdString(opened.error()));

    QFileInfo const targetInfo(target);
    // In the target's own folder, because rename(2) cannot cross file systems.
    QTemporaryFile temporary(targetInfo.absolutePath() + "/." + targetInfo.fileName() + ".XXXXXX");
    if (!temporary.open())
        return copyError(source, target, temporary.errorString());
    temporary.setPermissions(input.permissions());

    QCryptographicHash readHash(QCryptographicHash::Sha256);
    qint64 copied = 0;
    for (;;)
    {
        QByteArray const chunk = input.read(chunkSize);
        if (chunk.isEmpty())
            break;
        readHash.addData(chunk);
        if (temporary.write(chunk) != chunk.size())
            return copyError(source, target, temporary.error() != QFileDevice::NoError ? temporary.errorString() : "not all bytes could be written");
        copied += chunk.size();
    }
    if (input.error() != QFileDevice::NoError)
        return copyError(source, target, input.errorString());
    // The size is asked for after the last read, so a source that grew or shrank meanwhile is
    // refused.
    if (copied != input.size())
        return copyError(source, target, "the file changed while it was read");
    // fsync sees only what has left Qt's own buffer, so the flush must come first.
    if (!temporary.flush())
        return copyError(source, target, temporary.errorString());
    // On the disk before it takes the target's name: an original may be deleted once the copy is in place.
    if (::fsync(temporary.handle()) != 0)
        return copyError(source, target, QString::fromLocal8Bit(std::strerror(errno)));

    auto const written = fileHash(temporary.fileName());
    if (QFileInfo(temporary.fileName()).size() != copied || !written || *written != readHash.result())
        return copyError(source, target, "the written copy differs from the original");

    // QFile::rename refuses to replace an existing file; rename(2) replaces it in one step.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(targetInfo.absoluteFilePath()).constData()) != 0)
        return copyError(source, target, "the copy could not be put in place");
    // The temporary name is free again after the rename, so the destructor must not delete
    // whatever takes it next.
    temporary.setAutoRemove(false);
    // Only a warning, since the target is already replaced and an error would suggest it was left
    // as it was.
    if (auto synced = Filesystem::syncPath(QFile::encodeName(targetInfo.absolutePath()).toStdString()); !synced)
        Log::warn("", "{}", synced.error());
    return {};
}

}    // namespace Ombrelix::IO

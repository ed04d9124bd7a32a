/*
 * Helpers for tests that handle model store records and their files: they write and read small
 * files, and build records either with fixed placeholder values or with SHA-256 digests taken from
 * files on disk.
 */
#pragma once

#include "ml/ModelsManager.h"
#include "sdk/core/Hashing.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace Ombrelix::TestSupport {

// A failed ASSERT returns from this helper only, so the calling test goes on.
inline void writeFile(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file.
inline QByteArray readFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The size and hash are constants unrelated to any file, and no digests are set here.
inline ModelsManager::ModelInfo storeRecord(std::string name, std::string modelFile, std::string configFile, int major = 1)
{
    ModelsManager::ModelInfo record;
    record.modelName = std::move(name);
    record.modelFileName = std::move(modelFile);
    record.configName = std::move(configFile);
    record.versionMajor = major;
    record.versionMinor = 0;
    record.versionPatch = 0;
    record.sizeKB = 12;
    record.hash = 42;
    return record;
}

// The view refers to the caller's bytes without copying them.
inline std::string digestOf(QByteArray const& bytes)
{
    return Hashing::sha256Hex(ByteBufferView(bytes.constData(), std::size_t(bytes.size())));
}

/// A store record of two files in `folder`, with the digests of their contents as served.
inline ModelsManager::ModelInfo storedRecord(QDir const& folder, std::string name, std::string const& modelFile, std::string const& configFile)
{
    ModelsManager::ModelInfo record = storeRecord(std::move(name), modelFile, configFile);
    // Both files must already be in the folder; a missing one would silently yield the digest of
    // empty content.
    record.modelSha256 = digestOf(readFile(folder.filePath(QString::fromStdString(modelFile))));
    record.configSha256 = digestOf(readFile(folder.filePath(QString::fromStdString(configFile))));
    return record;
}

}    // namespace Ombrelix::TestSupport

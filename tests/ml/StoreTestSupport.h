#pragma once

#include "ml/ModelsManager.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace Ombrelix::TestSupport {

inline void writeFile(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline QByteArray readFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

}    // namespace Ombrelix::TestSupport

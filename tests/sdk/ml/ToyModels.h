#pragma once

// The toy networks of make_toy_models.py, made once per test program in a temporary folder.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

class ToyModels
{
public:
    static ToyModels const& get()
    {
        static ToyModels const models;
        return models;
    }

    QString path(QString const& name) const { return m_dir.filePath(name); }
    bool ok() const { return m_made.exitCode == 0; }
    std::string const& output() const { return m_made.output; }

    static std::string sizeName(std::array<int, 3> size) { return std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" + std::to_string(size[2]); }
    std::vector<float> input(std::array<int, 3> size) const { return floats("input_" + sizeName(size) + ".f32"); }
    std::vector<float> scores(std::array<int, 3> size) const { return floats("scores_" + sizeName(size) + ".f32"); }
    QByteArray bytes(QString const& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static constexpr std::array<int, 3> cube{64, 64, 64};
    static constexpr std::array<int, 3> other{48, 40, 32};

private:
    ToyModels()
    {
        m_made = runProcess("/usr/bin/python3", {sourceDir() + "/tests/sdk/ml/make_toy_models.py", m_dir.path(), "48", "40", "32"}, {}, 300000);
    }

    std::vector<float> floats(std::string const& name) const
    {
        QByteArray data = bytes(QString::fromStdString(name));
        std::vector<float> values(std::size_t(data.size()) / sizeof(float));
        std::memcpy(values.data(), data.constData(), values.size() * sizeof(float));
        return values;
    }

    QTemporaryDir m_dir;
    ProcessResult m_made;
};

}    // namespace Ombrelix::TestSupport

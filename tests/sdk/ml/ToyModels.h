/*
 * Runs make_toy_models.py on first use and hands tests what it wrote, as paths, raw bytes or
 * vectors of floats. One shared object holds both the temporary folder and the outcome of the run,
 * so a test should check ok() first and show output() when it is false. The readers report no
 * error: a file that cannot be opened comes back as empty data. A separate function writes ONNX
 * models with weights kept outside the model file, into a folder the caller supplies.
 */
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
        // The first call runs the script; later calls share its result. The folder is removed when
        // this static is destroyed at normal program exit.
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
    // Must agree with the sizes passed to the script in the constructor: input(other) reads
    // "input_48x40x32.f32".
    static constexpr std::array<int, 3> other{48, 40, 32};

private:
    ToyModels()
    {
        m_made = runProcess("/usr/bin/python3", {sourceDir() + "/tests/sdk/ml/make_toy_models.py", m_dir.path(), "48", "40", "32"}, {}, 300000);
    }

    std::vector<float> floats(std::string const& name) const
    {
        QByteArray data = bytes(QString::fromStdString(name));
        // The division rounds down: 10 bytes give two floats and the last two bytes are dropped.
        // The copy keeps the byte order of the file, which has to be that of the machine.
        std::vector<float> values(std::size_t(data.size()) / sizeof(float));
        std::memcpy(values.data(), data.constData(), values.size() * sizeof(float));
        return values;
    }

    QTemporaryDir m_dir;
    ProcessResult m_made;
};

/// Copies of the toy ONNX network in `folder` whose weights are external data: "beside.onnx" with them in
/// "beside.bin" beside it, and models whose data lies at "../x.bin" (a file there too), "/etc/passwd", a FIFO and a
/// link to "beside.bin".
inline ProcessResult writeExternalDataModels(QString const& toy, QString const& folder)
{
    // The offset is taken before `data` grows, so the tensors lie back to back: raw sizes 12 and 8
    // give offsets 0 and 12. The link model can share beside.bin because each model is cut from
    // the same network in the same order. `folder` must be fresh, as mkfifo and symlink fail on
    // existing names.
    return runProcess("/usr/bin/python3",
                      {"-c",
                       "import os, sys, onnx\n"
                       "from onnx import external_data_helper\n"
                       "toy, folder = sys.argv[1], sys.argv[2]\n"
                       "def external(name, location):\n"
                       "    model, data = onnx.load(toy), b''\n"
                       "    for tensor in model.graph.initializer:\n"
                       "        raw = tensor.raw_data\n"
                       "        external_data_helper.set_external_data(tensor, location=location, offset=len(data), length=len(raw))\n"
                       "        tensor.ClearField('raw_data')\n"
                       "        tensor.data_location = onnx.TensorProto.EXTERNAL\n"
                       "        data += raw\n"
                       "    open(os.path.join(folder, name + '.onnx'), 'wb').write(model.SerializeToString())\n"
                       "    return data\n"
                       "data = external('beside', 'beside.bin')\n"
                       "open(os.path.join(folder, 'beside.bin'), 'wb').write(data)\n"
                       "open(os.path.join(folder, '..', 'x.bin'), 'wb').write(external('parent', '../x.bin'))\n"
                       "external('absolute', '/etc/passwd')\n"
                       "external('fifo', 'fifo.bin')\n"
                       "os.mkfifo(os.path.join(folder, 'fifo.bin'))\n"
                       "external('link', 'link.bin')\n"
                       "os.symlink(os.path.join(folder, 'beside.bin'), os.path.join(folder, 'link.bin'))\n",
                       toy, folder});
}

}    // namespace Ombrelix::TestSupport

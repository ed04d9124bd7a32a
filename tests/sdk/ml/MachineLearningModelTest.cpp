/*
 * Runs small toy networks through the engines and through MachineLearningModel, and checks both
 * what they predict and what they refuse. ToyModels supplies the network files, the inputs and
 * Python's scores, which referenceLabels turns into the labels to expect. A typical test puts a
 * model file and a short YAML configuration into a temporary folder, creates the model from the
 * configuration's path and then predicts. Errors while loading come back in the status, whereas a
 * failed prediction gives no result and has its reason read from a log sink.
 */
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/MachineLearningModel.h"
#include "tests/sdk/ml/ToyModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrelix;
using namespace Ombrelix::ML;
using TestSupport::ToyModels;

namespace {

// Reports the script's output when the models are missing but still returns, because a fatal
// assertion cannot be used in a function with a return value. Callers therefore assert ok()
// themselves before they use the models.
ToyModels const& toys()
{
    auto const& models = ToyModels::get();
    if (!models.ok())
        ADD_FAILURE() << "The toy models could not be made:\n" << models.output();
    return models;
}

ByteBuffer toBuffer(QByteArray const& bytes) { return ByteBuffer(ByteBufferView(bytes.constData(), std::size_t(bytes.size()))); }

// Replaces a file that is already there, which the tests use to rewrite one configuration again
// and again. A failed assertion leaves this helper only, and the calling test goes on.
void writeFile(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives a configuration with two named classes. `extra` is appended at the top level of the YAML,
// so it must consist of whole lines that end in a newline, such as "PatchSize: [64, 64, 64]\n".
std::string toyConfig(std::string const& engine, std::string const& modelFile, std::string const& extra = {})
{
    return "Engine: " + engine + "\nModelFile: " + modelFile + "\nNames:\n  Prediction: [liver, spleen]\n" + extra;
}

// `values` may hold at most size[0] * size[1] * size[2] floats, since std::copy does not check the
// room in the image. They are laid down in the image's own memory order.
std::unique_ptr<SharedImageSet> volumeOf(std::vector<float> const& values, std::array<int, 3> size)
{
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(size[0], size[1], size[2]));
    std::copy(values.begin(), values.end(), image->pointer());
    return std::make_unique<SharedImageSet>(std::move(image));
}

/// The label of each voxel in the reference scores, and whether the best channel leads the next one clearly
/// enough that float rounding between engines cannot swap them.
struct ReferenceLabels
{
    std::vector<std::uint8_t> labels;
    std::vector<bool> decisive;
};

// The scores lie channel after channel: channel c of voxel v is at c * voxels + v. With 4 voxels,
// the three scores of voxel 1 are at 1, 5 and 9. The vector must therefore hold at least 3 *
// voxels values.
ReferenceLabels referenceLabels(std::vector<float> const& scores, std::size_t voxels)
{
    ReferenceLabels reference{std::vector<std::uint8_t>(voxels), std::vector<bool>(voxels)};
    for (std::size_t v = 0; v < voxels; ++v)
    {
        float s[3] = {scores[v], scores[voxels + v], scores[2 * voxels + v]};
        // The comparison is strict, so on a tie the lower channel wins. Such a voxel is not
        // decisive anyway, and callers leave it out.
        int best = 0;
        for (int c = 1; c < 3; ++c)
            if (s[c] > s[best])
                best = c;
        // Starts far below the scores expected here, so the first other channel replaces it.
        float runnerUp = -1e30f;
        for (int c = 0; c < 3; ++c)
            if (c != best)
                runnerUp = std::max(runnerUp, s[c]);
        reference.labels[v] = std::uint8_t(best);
        // The engines may differ from Python by up to 1e-5 per score, so a gap between two scores
        // can shrink by about 2e-5, well under this limit. Scores of 0.2, 0.9 and 0.89995 give
        // label 1 but a gap of 0.00005, so the voxel is not decisive.
        reference.decisive[v] = s[best] - runnerUp > 1e-4f;
    }
    return reference;
}

// One engine, the toy network in that engine's format, and the size of the volume to run it on.
struct EngineCase
{
    std::string engine;
    QString file;
    std::array<int, 3> size;
};

class EngineReferenceTest : public testing::TestWithParam<EngineCase>
{
};

}    // namespace

TEST(EngineFactoryTest, OffersBothEnginesAndRefusesOthers)
{
    auto const* factory = getCppEngineFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->offers("torch"));
    EXPECT_TRUE(factory->offers("onnx"));
    EXPECT_FALSE(factory->offers("tensorflow"));
    // The error must name the engine although the single byte is no model either, so the name is
    // judged before the bytes.
    auto created = factory->create("tensorflow", ByteBufferView(std::string_view("x")));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Unknown ML engine 'tensorflow'");
}

// Compares raw scores with no label step between, so a failure here points at the engine and not
// at MachineLearningModel.
TEST_P(EngineReferenceTest, ScoresMatchPythonTorch)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    auto engine = getCppEngineFactory()->create(GetParam().engine, toBuffer(models.bytes(GetParam().file)));
    ASSERT_TRUE(engine) << engine.error();

    Tensor input{1, GetParam().size, models.input(GetParam().size)};
    auto scores = (*engine)->run(input);
    ASSERT_TRUE(scores) << scores.error();
    auto const expected = models.scores(GetParam().size);
    // The channel count and the number of values are asserted first, because the loop below
    // indexes both arrays by the same i.
    ASSERT_EQ(scores->channels, 3);
    ASSERT_EQ(scores->values.size(), expected.size());
    // Keeps the largest difference and checks it once, so a bad engine gives one failure with its
    // size instead of one for each score.
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, double(std::abs(scores->values[i] - expected[i])));
    EXPECT_LE(worst, 1e-5);
}

// The torch network runs at two sizes, which shows that it is not tied to one shape. The size is
// part of the test name because two rows with the same engine would otherwise get the same name.
INSTANTIATE_TEST_SUITE_P(Toy, EngineReferenceTest,
                         testing::Values(EngineCase{"torch", "toy.pt", ToyModels::cube}, EngineCase{"onnx", "toy.onnx", ToyModels::cube},
                                         EngineCase{"torch", "toy.pt", ToyModels::other}),
                         [](auto const& info) { return info.param.engine + "_" + ToyModels::sizeName(info.param.size); });

// Goes the whole way from a configuration file to a label map, and compares it with the labels
// that Python's scores give.
TEST(MachineLearningModelTest, BothEnginesPredictTheReferenceLabelMap)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    QTemporaryDir dir;
    // The configurations name their model by file name alone, so the model files are put in the
    // same folder as the configurations.
    QFile::copy(models.path("toy.pt"), dir.filePath("toy.pt"));
    QFile::copy(models.path("toy.onnx"), dir.filePath("toy.onnx"));
    writeFile(dir.filePath("torch.yaml"), QByteArray::fromStdString(toyConfig("torch", "toy.pt", "Credits:\n  Authors: Toy makers\n  Links:\n    Home: https://example.org\n")));
    writeFile(dir.filePath("onnx.configtxt"), QByteArray::fromStdString(toyConfig("onnx", "toy.onnx", "PatchSize: [64, 64, 64]\n")));

    for (auto const& [config, size] : std::vector<std::pair<QString, std::array<int, 3>>>{
             {"torch.yaml", ToyModels::cube}, {"onnx.configtxt", ToyModels::cube}, {"torch.yaml", ToyModels::other}})
    {
        SCOPED_TRACE(config.toStdString() + " " + ToyModels::sizeName(size));
        // The error is dereferenced only in the failure message, that is when no model came back.
        auto [model, status] = MachineLearningModel::createWithStatus(dir.filePath(config).toStdString(), PredictionOutput::Segmentation);
        ASSERT_TRUE(model) << *status.error;
        EXPECT_EQ(model->config().predictionNames(), (std::vector<std::string>{"liver", "spleen"}));

        auto input = volumeOf(models.input(size), size);
        auto result = model->predict(*input);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), 1);
        // typed() has to yield an 8-bit image; the assertion on null comes before the pointer is
        // used for the dimensions and labels.
        auto const* labels = result->mem()->typed<std::uint8_t>();
        ASSERT_NE(labels, nullptr);
        ASSERT_EQ(labels->dimensions(), Eigen::Vector3i(size[0], size[1], size[2]));

        auto const reference = referenceLabels(models.scores(size), labels->elementCount());
        // Voxels that are too close to call are skipped, so `used` guards against a comparison
        // that skips nearly all of them. With 1000 voxels, more than 990 must have been compared.
        std::size_t differing = 0, used = 0;
        for (std::size_t v = 0; v < reference.labels.size(); ++v)
            if (reference.decisive[v])
            {
                ++used;
                differing += (*labels)[v] != reference.labels[v];
            }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(used, reference.labels.size() * 99 / 100);
    }

    // Loads the same file again for the credits: "Links" is a nested mapping and must arrive as
    // sub-properties, while "Authors" is plain text.
    auto [model, status] = MachineLearningModel::createWithStatus(dir.filePath("torch.yaml").toStdString(), PredictionOutput::AsConfigured);
    ASSERT_TRUE(model);
    ASSERT_NE(model->config().credits.subProperties("Links"), nullptr);
    std::string authors;
    EXPECT_TRUE(model->config().credits.param("Authors", authors));
    EXPECT_EQ(authors, "Toy makers");
}

// Each configuration must be refused with a message that starts as expected, and no model may come
// back along with the error.
TEST(MachineLearningModelTest, BadModelsAndConfigurationsGiveCleanErrors)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    QTemporaryDir dir;
    QByteArray const torchBytes = models.bytes("toy.pt");
    QByteArray const onnxBytes = models.bytes("toy.onnx");
    // Half a file keeps a genuine beginning, so the loader has to notice that the rest is absent
    // and cannot go by the first bytes alone.
    writeFile(dir.filePath("truncated.pt"), torchBytes.left(torchBytes.size() / 2));
    writeFile(dir.filePath("truncated.onnx"), onnxBytes.left(onnxBytes.size() / 2));
    writeFile(dir.filePath("noise.onnx"), QByteArray(4096, '\x5a'));
    // An intact network, so that the rows with a faulty configuration are refused for the
    // configuration and not for the model.
    writeFile(dir.filePath("toy.pt"), torchBytes);
    writeFile(dir.filePath("empty.pt"), {});
    // The first weights of the toy ONNX network (8 x 1 x 3 x 3 x 3 floats, named "weights"), held as 40 raw bytes, or
    // as one float value fewer than their shape takes.
    auto const shortened = TestSupport::runProcess("/usr/bin/python3", {"-c",
                                                                        "import sys, onnx\n"
                                                                        "from onnx import numpy_helper\n"
                                                                        "for name in ['short', 'few']:\n"
                                                                        "    model = onnx.load(sys.argv[1])\n"
                                                                        "    tensor = model.graph.initializer[0]\n"
                                                                        "    for node in model.graph.node:\n"
                                                                        "        node.input[:] = ['weights' if i == tensor.name else i for i in node.input]\n"
                                                                        "    values = numpy_helper.to_array(tensor).flatten()\n"
                                                                        "    tensor.name = 'weights'\n"
                                                                        "    if name == 'short':\n"
                                                                        "        tensor.raw_data = tensor.raw_data[:40]\n"
                                                                        "    else:\n"
                                                                        "        tensor.ClearField('raw_data')\n"
                                                                        "        tensor.float_data.extend(values[1:].tolist())\n"
                                                                        "    open(sys.argv[2] + '/' + name + '.onnx', 'wb').write(model.SerializeToString())\n",
                                                                        models.path("toy.onnx"), dir.path()});
    // Without this check a failed script would show up later as a confusing "cannot be read" for
    // short.onnx and few.onnx.
    ASSERT_EQ(shortened.exitCode, 0) << shortened.output;

    struct Case
    {
        std::string config;
        // Only the beginning is compared, as the rest of a message may come from a library or
        // contain a path.
        std::string errorStart;
    };
    // The first rows spoil the model file, the later ones the configuration. The expected sizes
    // follow from the tensor's shape: 8 x 1 x 3 x 3 x 3 is 216 values, and at 4 bytes each that is
    // 864 bytes, against the 40 bytes or 215 values that were kept.
    std::vector<Case> const cases{
        {toyConfig("torch", "truncated.pt"), "Not a TorchScript model"},
        {toyConfig("onnx", "truncated.onnx"), "Not an ONNX model"},
        {toyConfig("onnx", "noise.onnx"), "Not an ONNX model"},
        {toyConfig("onnx", "toy.pt"), "Not an ONNX model"},
        {toyConfig("torch", "empty.pt"), "The model file is empty"},
        {toyConfig("onnx", "short.onnx"), "Not an ONNX model: its tensor 'weights' holds 40 bytes of data, but its type and shape take 864"},
        {toyConfig("onnx", "few.onnx"), "Not an ONNX model: its tensor 'weights' holds 215 values, but its type and shape take 216"},
        {toyConfig("torch", "missing.pt"), "The model file 'missing.pt' cannot be read"},
        {toyConfig("torch", "../toy.pt"), "The model file '../toy.pt' cannot be read"},
        {toyConfig("caffe", "toy.pt"), "Unknown ML engine 'caffe'"},
        {"Engine: torch\nModelFile: toy.pt\n", "The model configuration has no \"Prediction\" names"},
        {"Engine: torch\nModelFile: toy.pt\nNames:\n  Prediction: []\n", "The model configuration has no \"Prediction\" names"},
        {toyConfig("torch", "toy.pt", "PatchSize: [64, 0, 64]\n"), "\"PatchSize\" must be three positive sizes"},
        {"Engine: [torch\n", "The model configuration cannot be read"},
        // Values of another kind than their key takes: the key and what it takes.
        {"Engine: [torch]\nModelFile: toy.pt\n", "\"Engine\" in the model configuration must be a text"},
        {toyConfig("torch", "toy.pt", "Input:\n  Shift: low\n"), "\"Shift\" of \"Input\" in the model configuration must be a number"},
        {toyConfig("torch", "toy.pt", "PatchSize: [64, wide, 64]\n"), "\"PatchSize\" must be three positive sizes"},
        {"Engine: torch\nModelFile: toy.pt\nNames:\n  Prediction: {liver: 1}\n", "\"Prediction\" of \"Names\" in the model configuration must be a list of texts"},
        {toyConfig("torch", "toy.pt", "Credits:\n  Links: [{Home: x}]\n"),
         "\"Links\" of \"Credits\" in the model configuration must be a text, a list of texts or a mapping"},
        {"- just\n- a list\n", "The model configuration is not a YAML mapping"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.config);
        // Each row overwrites the same model.yaml, so rows must run one after another.
        writeFile(dir.filePath("model.yaml"), QByteArray::fromStdString(c.config));
        auto [model, status] = MachineLearningModel::createWithStatus(dir.filePath("model.yaml").toStdString(), PredictionOutput::Segmentation);
        EXPECT_FALSE(model);
        ASSERT_TRUE(status.error);
        // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
        // The error is asserted just before, since it is dereferenced here.
        EXPECT_EQ(status.error->rfind(c.errorStart, 0), 0u) << *status.error;
    }
}

namespace {

/// The toy network's archive with one more entry of `unpackedMiB` zeros, deflated to about a thousandth of that.
TestSupport::ProcessResult writeZipBomb(QString const& toy, QString const& bomb, int unpackedMiB, bool zip64)
{
    // The padding goes into the folder of the archive's first entry, so it looks like a part of
    // the same model. It is written one MiB at a time, so Python does not need the unpacked size
    // in memory: 1024 steps make 1 GiB. force_zip64 makes the entry use ZIP64 size fields although
    // its size does not call for them.
    return TestSupport::runProcess("/usr/bin/python3",
                                   {"-c",
                                    "import sys, zipfile\n"
                                    "source, target, mib, zip64 = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == '1'\n"
                                    "with zipfile.ZipFile(source) as a, zipfile.ZipFile(target, 'w') as b:\n"
                                    "    for info in a.infolist():\n"
                                    "        b.writestr(info, a.read(info.filename))\n"
                                    "    padding = zipfile.ZipInfo(a.infolist()[0].filename.split('/')[0] + '/extra/padding')\n"
                                    "    padding.compress_type = zipfile.ZIP_DEFLATED\n"
                                    "    with b.open(padding, 'w', force_zip64=zip64) as f:\n"
                                    "        for _ in range(mib):\n"
                                    "            f.write(bytes(1 << 20))\n",
                                    toy, bomb, QString::number(unpackedMiB), zip64 ? "1" : "0"});
}

/// One file that holds two archives: `hidden` behind a ZIP64 end record and its locator, then `shown` with a plain end
/// record after the locator, as libtorch's own archives end. libtorch follows the locator; a reader that keeps to the
/// end record's fields sees `shown`.
TestSupport::ProcessResult writeLocatorArchive(QString const& hidden, QString const& shown, QString const& target)
{
    // `hidden` is cut at its end record, because zipfile would otherwise open that archive and add
    // to it instead of appending a second one. A new ZIP64 end record of 56 bytes follows; its
    // size field says 44, as the first 12 bytes do not count. `shown` is appended after it. Last,
    // a 20-byte locator is put before the final 22 bytes, the plain end record without a comment.
    // The locator holds len(hidden[:end]), where the ZIP64 record begins. `shown`'s directory lies
    // before the locator, so its offsets stay right.
    return TestSupport::runProcess("/usr/bin/python3",
                                   {"-c",
                                    "import io, struct, sys, zipfile\n"
                                    "hidden, shown, target = (open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3])\n"
                                    "with zipfile.ZipFile(io.BytesIO(hidden)) as z:\n"
                                    "    entries, offset = len(z.infolist()), z.start_dir\n"
                                    "end = hidden.rfind(b'PK\\x06\\x06') if b'PK\\x06\\x06' in hidden else hidden.rfind(b'PK\\x05\\x06')\n"
                                    "prefix = hidden[:end]\n"
                                    "prefix += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, entries, entries, end - offset, offset)\n"
                                    "out = io.BytesIO(prefix)\n"
                                    "out.seek(0, 2)\n"
                                    "with zipfile.ZipFile(io.BytesIO(shown)) as a, zipfile.ZipFile(out, 'a') as b:\n"
                                    "    for info in a.infolist():\n"
                                    "        b.writestr(info, a.read(info.filename))\n"
                                    "data = out.getvalue()\n"
                                    "open(target, 'wb').write(data[:-22] + struct.pack('<IIQI', 0x07064b50, 0, len(hidden[:end]), 1) + data[-22:])\n",
                                    hidden, shown, target});
}

/// The toy network with every weight negated: another network of the same form.
TestSupport::ProcessResult writeNegatedNetwork(QString const& toy, QString const& target)
{
    // PyTorch refuses in-place changes to parameters that require gradients, hence no_grad around
    // the negation.
    return TestSupport::runProcess("/usr/bin/python3", {"-c",
                                                        "import sys, torch\n"
                                                        "module = torch.jit.load(sys.argv[1])\n"
                                                        "with torch.no_grad():\n"
                                                        "    for p in module.parameters():\n"
                                                        "        p.neg_()\n"
                                                        "torch.jit.save(module, sys.argv[2])\n",
                                                        toy, target});
}

}    // namespace

// Each refused file must give its own reason, and two intact models go through the same loop to
// show that the checks do not refuse everything.
TEST(MachineLearningModelTest, ArchivesThatUnpackBeyondTheirBudgetAndFilesThatAreNotRegularAreRefused)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    QTemporaryDir dir;
    QFile::copy(models.path("toy.pt"), dir.filePath("toy.pt"));
    // The case: about 1 MB that unpacks to 1 GiB; and a ZIP64 directory, whose sizes lie in extra fields.
    auto bomb = writeZipBomb(models.path("toy.pt"), dir.filePath("bomb.pt"), 1024, false);
    // The same variable takes the result of each helper in turn, so each call needs its own check
    // before the next one overwrites it.
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    bomb = writeZipBomb(models.path("toy.pt"), dir.filePath("bomb64.pt"), 64, true);
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    // Two end records: libtorch reads the last one, whose comment runs past the file; an empty one before it, whose
    // comment fits, would be the one checked if the checker skipped records with such comments.
    bomb = writeZipBomb(models.path("toy.pt"), dir.filePath("two-ends.pt"), 64, false);
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    // The archive is read back whole and closed, as writeFile() writes the altered bytes to the
    // same path.
    QFile written(dir.filePath("two-ends.pt"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QByteArray twoEnds = written.readAll();
    written.close();
    // The last two bytes of the end record are the comment's length, lowest byte first: 00 01
    // claims 256 bytes where none follow. The length 2 is passed explicitly because the literal
    // begins with a zero byte.
    twoEnds.replace(twoEnds.size() - 2, 2, QByteArray("\x00\x01", 2));
    // Four signature bytes and 18 zeros make an empty end record of 22 bytes. It goes right before
    // the real one, which is the last 22 bytes of the file.
    twoEnds.insert(twoEnds.size() - 22, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    writeFile(dir.filePath("two-ends.pt"), twoEnds);
    // Confirms that the file itself stays under 2 MiB, so a limit on the file's size would not
    // catch it.
    EXPECT_LT(QFileInfo(dir.filePath("bomb.pt")).size(), 2 << 20);
    // The toy network in the end record's directory, behind the locator a bomb or another network.
    bomb = writeZipBomb(models.path("toy.pt"), dir.filePath("hidden-bomb.pt"), 256, false);
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    // The bomb is the hidden archive and the plain toy network the shown one, so a check that
    // reads just the end record would find nothing unusual.
    bomb = writeLocatorArchive(dir.filePath("hidden-bomb.pt"), models.path("toy.pt"), dir.filePath("locator.pt"));
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    bomb = writeNegatedNetwork(models.path("toy.pt"), dir.filePath("negated.pt"));
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    // Here both directories describe networks that would load and neither is large, so the refusal
    // must come from the disagreement itself.
    bomb = writeLocatorArchive(dir.filePath("negated.pt"), models.path("toy.pt"), dir.filePath("two-networks.pt"));
    ASSERT_EQ(bomb.exitCode, 0) << bomb.output;
    QByteArray toyBytes = models.bytes("toy.pt");
    // The end-of-directory record of an archive without comment: the directory's offset beyond the archive.
    toyBytes.replace(toyBytes.size() - 6, 4, QByteArray("\xff\xff\xff\x7f", 4));
    // The four bytes replaced above are the directory's offset, which ends two bytes before the
    // end of the file. Lowest byte first, they read 0x7fffffff, or 2147483647, far beyond the toy
    // file.
    writeFile(dir.filePath("misplaced.pt"), toyBytes);
    // One FIFO stands in for a model and one for a configuration. A plain open for reading would
    // wait on them until a writer appears.
    for (char const* fifo : {"fifo.pt", "fifo.yaml"})
        ASSERT_EQ(::mkfifo(dir.filePath(fifo).toUtf8().constData(), 0600), 0);
    // The models get a folder one level down, so that "../x.bin" leaves the model's folder but
    // still points into this temporary directory.
    QTemporaryDir outer;
    QString const onnxFolder = outer.filePath("models");
    ASSERT_TRUE(QDir().mkpath(onnxFolder));
    auto const externalData = TestSupport::writeExternalDataModels(models.path("toy.onnx"), onnxFolder);
    ASSERT_EQ(externalData.exitCode, 0) << externalData.output;
    // Builds the full message for a refused weight file. For link.onnx it ends in "'link.bin', is
    // a link".
    auto const outside = [](std::string const& model, std::string const& location, std::string const& why) {
        return "The model file '" + model + "' cannot be read: the external data of its tensor '0.weight', '" + location + "', " + why;
    };

    struct Case
    {
        std::string configFile;
        // Empty when the file must not be written because it exists already, as the FIFO does.
        std::string config;
        // Empty when the model has to load.
        std::string errorStart;
    };
    std::vector<Case> const cases{
        {"bomb.yaml", toyConfig("torch", "bomb.pt"), "Not a TorchScript model: its entries unpack to 1 GB, more than the "},
        {"bomb64.yaml", toyConfig("torch", "bomb64.pt"), "Not a TorchScript model: its entries unpack to 64"},
        {"misplaced.yaml", toyConfig("torch", "misplaced.pt"), "Not a TorchScript model: its zip directory is damaged"},
        {"locator.yaml", toyConfig("torch", "locator.pt"), "Not a TorchScript model: its zip end record and its ZIP64 end record describe different directories"},
        {"two-networks.yaml", toyConfig("torch", "two-networks.pt"),
         "Not a TorchScript model: its zip end record and its ZIP64 end record describe different directories"},
        {"two-ends.yaml", toyConfig("torch", "two-ends.pt"), "Not a TorchScript model: the comment of its zip end record runs past the end of the file"},
        {"fifo-model.yaml", toyConfig("torch", "fifo.pt"), "The model file 'fifo.pt' cannot be read: Cannot open '"},
        {"fifo.yaml", "", "The model configuration '" + dir.filePath("fifo.yaml").toStdString() + "' cannot be read: Cannot open '"},
        {"toy.yaml", toyConfig("torch", "toy.pt"), ""},
        // ONNX models whose weights lie outside the model file: read only from inside the model's folder.
        {"models/beside.yaml", toyConfig("onnx", "beside.onnx"), ""},
        {"models/parent.yaml", toyConfig("onnx", "parent.onnx"), outside("parent.onnx", "../x.bin", "lies outside the model's folder")},
        {"models/absolute.yaml", toyConfig("onnx", "absolute.onnx"), outside("absolute.onnx", "/etc/passwd", "lies outside the model's folder")},
        {"models/fifo.yaml", toyConfig("onnx", "fifo.onnx"), outside("fifo.onnx", "fifo.bin", "is not a regular file")},
        {"models/link.yaml", toyConfig("onnx", "link.onnx"), outside("link.onnx", "link.bin", "is a link")},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.configFile);
        // Names that begin with "models/" belong to the folder of the ONNX models under `outer`;
        // the others lie in `dir`.
        QString const config = c.configFile.rfind("models/", 0) == 0 ? outer.filePath(QString::fromStdString(c.configFile))
                                                                      : dir.filePath(QString::fromStdString(c.configFile));
        // Writing to fifo.yaml would itself wait for a reader, so the row without a configuration
        // text leaves the FIFO alone.
        if (!c.config.empty())
            writeFile(config, QByteArray::fromStdString(c.config));
        // Runs on a thread of its own, so that a load stuck in opening a FIFO becomes a failure
        // after 30 seconds instead of hanging the whole test program.
        auto created = std::async(std::launch::async, [&] { return MachineLearningModel::createWithStatus(config.toStdString(), PredictionOutput::Segmentation); });
        if (created.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            // The blocked load has to be released before get() below, which waits for the thread
            // without a limit. With O_NONBLOCK, opening a FIFO that has no reader fails at once,
            // so the loop cannot block in turn.
            ADD_FAILURE() << "blocked on a FIFO";
            // A writer that comes and goes releases the blocked reader.
            for (char const* fifo : {"fifo.pt", "fifo.yaml"})
                ::close(::open(dir.filePath(fifo).toUtf8().constData(), O_WRONLY | O_NONBLOCK));
        }
        auto [model, status] = created.get();
        // For these rows the model must exist, and the checks on the error are skipped because
        // there should be none.
        if (c.errorStart.empty())
        {
            EXPECT_TRUE(model) << status.error.value_or("");
            continue;
        }
        EXPECT_FALSE(model);
        ASSERT_TRUE(status.error);
        EXPECT_EQ(status.error->rfind(c.errorStart, 0), 0u) << *status.error;
        // The path in the message stands between its beginning and the reason, so the reason is
        // looked for separately. Only fifo-model.yaml and fifo.yaml match here; "models/fifo.yaml"
        // does not begin with "fifo", and its reason is already part of errorStart.
        if (c.configFile.rfind("fifo", 0) == 0)
        {
            EXPECT_NE(status.error->find("it is not a regular file"), std::string::npos) << *status.error;
        }
    }

    // The network whose weights lay beside it predicts as the one that holds them.
    QFile::copy(models.path("toy.onnx"), dir.filePath("toy.onnx"));
    writeFile(dir.filePath("toy-onnx.yaml"), QByteArray::fromStdString(toyConfig("onnx", "toy.onnx")));
    auto const input = volumeOf(models.input(ToyModels::cube), ToyModels::cube);
    std::vector<std::vector<std::uint8_t>> predicted;
    // The same network twice, once with its weights in a file beside it and once with the weights
    // inside.
    for (QString const& config : {outer.filePath("models/beside.yaml"), dir.filePath("toy-onnx.yaml")})
    {
        auto [model, status] = MachineLearningModel::createWithStatus(config.toStdString(), PredictionOutput::Segmentation);
        ASSERT_TRUE(model) << status.error.value_or("");
        auto result = model->predict(*input);
        ASSERT_TRUE(result);
        auto const& labels = *result->mem()->typed<std::uint8_t>();
        // The labels are copied out because `result` is destroyed at the end of each pass.
        predicted.emplace_back(labels.pointer(), labels.pointer() + labels.elementCount());
    }
    // Both runs use the same engine, weights and input, so the labels are compared exactly, with
    // no decisive mask.
    EXPECT_EQ(predicted[0], predicted[1]);
}

// A voxel near the edge of a tile lacks the neighbours that the whole volume would give it, so the
// tiled result can be held to the reference only at some distance from the seams.
TEST(MachineLearningModelTest, TiledPredictionMatchesAwayFromTileSeams)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    QTemporaryDir dir;
    QFile::copy(models.path("toy.pt"), dir.filePath("toy.pt"));
    // The three sizes are the seam positions used in the loop below; change them together.
    writeFile(dir.filePath("tiled.yaml"), QByteArray::fromStdString(toyConfig("torch", "toy.pt", "PatchSize: [24, 20, 16]\n")));
    auto [model, status] = MachineLearningModel::createWithStatus(dir.filePath("tiled.yaml").toStdString(), PredictionOutput::Segmentation);
    ASSERT_TRUE(model);
    auto const size = ToyModels::other;
    auto input = volumeOf(models.input(size), size);
    auto result = model->predict(*input);
    ASSERT_TRUE(result);
    auto const& labels = *result->mem()->typed<std::uint8_t>();
    auto const reference = referenceLabels(models.scores(size), labels.elementCount());

    // Two 3x3x3 convolutions see two voxels around: tiles agree with the whole volume farther from a seam.
    auto awayFromSeam = [](int coordinate, int seam) { return coordinate < seam - 2 || coordinate >= seam + 2; };
    // `compared` counts the voxels that pass the filter, `differing` those among them with another
    // label than the reference.
    std::size_t differing = 0, compared = 0;
    for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x)
            {
                // The flat index of the voxel in the label image, which also serves for the
                // reference since both follow the same order.
                std::size_t const v = labels.index(x, y, z);
                // A voxel is skipped if it is near a seam on any one axis. At seam 24 that leaves
                // out x = 22 to 25, while 21 and 26 are still compared.
                if (!awayFromSeam(x, 24) || !awayFromSeam(y, 20) || !awayFromSeam(z, 16) || !reference.decisive[v])
                    continue;
                ++compared;
                differing += labels.getValue(x, y, z) != reference.labels[v];
            }
    // The filter must leave more than half the volume, or agreement would say little.
    EXPECT_GT(compared, labels.elementCount() / 2);
    EXPECT_EQ(differing, 0u);
}

// These models load without an error, and it is the prediction that must be refused. predict()
// returns nothing but an empty result, so the reason is looked for in the log.
TEST(MachineLearningModelTest, PredictionsWithUnnamedClassesOrNaNScoresAndAbsurdTilesAreRefusedAndSaySo)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    QTemporaryDir dir;
    QFile::copy(models.path("toy.pt"), dir.filePath("toy.pt"));
    // Networks that give class 2 where the input is positive and 9 elsewhere, class 255 everywhere, and NaN scores
    // where the input is positive; TorchScript compiles them from their source, so the script is a file.
    writeFile(dir.filePath("make.py"), QByteArray(
                         "import sys, torch\n"
                         "class Classes(torch.nn.Module):\n"
                         "    def forward(self, x):\n"
                         "        s = torch.zeros(1, 10, x.shape[2], x.shape[3], x.shape[4])\n"
                         "        s[:, 2] = (x[:, 0] > 0).float()\n"
                         "        s[:, 9] = (x[:, 0] <= 0).float()\n"
                         "        return s\n"
                         "class Last(torch.nn.Module):\n"
                         "    def forward(self, x):\n"
                         "        s = torch.zeros(1, 256, x.shape[2], x.shape[3], x.shape[4])\n"
                         "        s[:, 255] = 1.0\n"
                         "        return s\n"
                         "class NotANumber(torch.nn.Module):\n"
                         "    def forward(self, x):\n"
                         "        s = torch.zeros(1, 3, x.shape[2], x.shape[3], x.shape[4])\n"
                         "        s[:, 1] = torch.where(x[:, 0] > 0, torch.full_like(x[:, 0], float('nan')), x[:, 0])\n"
                         "        return s\n"
                         "for name, net in [('classes', Classes()), ('last', Last()), ('nan', NotANumber())]:\n"
                         "    torch.jit.script(net).save(sys.argv[1] + '/' + name + '.pt')\n"));
    // The script gets the target folder as its argument and saves classes.pt, last.pt and nan.pt
    // there.
    auto const made = TestSupport::runProcess("/usr/bin/python3", {dir.filePath("make.py"), dir.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    // 2048 voxels, 1047 of them positive.
    std::array<int, 3> const size{16, 16, 8};
    // Voxel i gets the value i - 1000. Indices 0 to 1000 are not positive, which gives the 1001
    // voxels of class 9, as the zero at index 1000 counts among them. Indices 1001 to 2047 are
    // positive, which gives the 1047 NaN voxels.
    std::vector<float> values(2048);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) - 1000.0f;
    struct Case
    {
        std::string config;
        std::string said;
    };
    // In classes.pt the voxels of class 2 are not reported, as the configuration names two
    // classes. Class 255 is the highest an 8-bit label can hold. The tiled NaN row cuts the volume
    // into 2 x 2 x 1 tiles and must still report the total over all four. The last row's tile
    // fails on both counts, while a tile of 8 x 8 x 8 holds just 512 voxels.
    std::vector<Case> const cases{
        {toyConfig("torch", "classes.pt"), "the model gave classes its configuration does not name (it names 2): class 9 at 1001 voxels"},
        {toyConfig("torch", "last.pt"), "the model gave classes its configuration does not name (it names 2): class 255 at 2048 voxels"},
        {toyConfig("torch", "nan.pt"), "the model's scores are not a number (NaN) at 1047 of the 2048 voxels"},
        {toyConfig("torch", "nan.pt", "PatchSize: [8, 8, 8]\n"), "the model's scores are not a number (NaN) at 1047 of the 2048 voxels"},
        // Zeroing such a tile would take 8 GiB in the model process.
        {toyConfig("torch", "toy.pt", "PatchSize: [2147483647, 1, 1]\n"),
         "the model's tiles (\"PatchSize\") of 2147483647 x 1 x 1 voxels reach past the volume of 16 x 16 x 8 and hold more than 16777216 voxels"},
    };
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    for (std::size_t index = 0; index < cases.size(); ++index)
    {
        Case const& c = cases[index];
        SCOPED_TRACE(c.config);
        // Each row gets its own file, case0.yaml onwards.
        QString const config = dir.filePath(QString("case%1.yaml").arg(index));
        writeFile(config, QByteArray::fromStdString(c.config));
        auto [model, status] = MachineLearningModel::createWithStatus(config.toStdString(), PredictionOutput::Segmentation);
        // Even the absurd tile size loads, since it can be judged only against a volume, which is
        // not known before predict().
        ASSERT_TRUE(model) << status.error.value_or("");
        // Drops what loading has logged, so that a match below can come only from the prediction.
        capture->clear();
        EXPECT_FALSE(model->predict(*volumeOf(values, size)));
        auto const records = capture->records();
        bool said = false;
        // Other messages may be logged as well, so the expected text may stand in any of the
        // records.
        for (auto const& record : records)
            said = said || record.message.find(c.said) != std::string::npos;
        EXPECT_TRUE(said) << (records.empty() ? std::string("nothing logged") : records.back().message);
    }
    Log::removeSink(capture);
}

namespace {

// Serves resources from memory, keyed by name, in place of files on disk.
class BytesRepository : public Resource::Repository
{
public:
    std::map<std::string, ByteBuffer> entries;
    // Resource is given a plain pointer to this object, so the object takes itself off the list
    // before its entries are destroyed. In the test below it is a local variable that goes away
    // while the program runs on.
    ~BytesRepository() override { Resource::removeRepository(this); }
    std::string name() const override { return "BytesRepository"; }
    bool contains(std::string const& key) const override { return entries.count(key) > 0; }
    std::optional<ByteBuffer> query(std::string const& key) const override
    {
        // One lookup answers both whether the key exists and what it holds. An unknown key gives
        // an empty optional, not an empty buffer, so the two cases can be told apart.
        auto found = entries.find(key);
        return found == entries.end() ? std::nullopt : std::optional<ByteBuffer>(found->second);
    }
};

}    // namespace

// The configuration and the model it names are both found by resource name, with no folder
// involved.
TEST(MachineLearningModelTest, CreatesModelsFromResourcesByName)
{
    auto const& models = toys();
    ASSERT_TRUE(models.ok());
    // Asked before the repository is registered: an unknown name gives no model, and the call does
    // not throw.
    EXPECT_FALSE(MachineLearningModel::create("unknown-config.yaml", PredictionOutput::AsConfigured));

    BytesRepository repository;
    repository.entries["toy-config.yaml"] = ByteBuffer(ByteBufferView(toyConfig("torch", "toy-model.pt")));
    repository.entries["toy-model.pt"] = toBuffer(models.bytes("toy.pt"));
    // From here on the lookup can find both entries, so they are filled in first.
    Resource::addRepository(&repository);
    auto model = MachineLearningModel::create("toy-config.yaml", PredictionOutput::AsConfigured);
    ASSERT_TRUE(model);
    auto input = volumeOf(models.input(ToyModels::other), ToyModels::other);
    // A prediction shows that the network's bytes came through the repository intact, which
    // creating the model alone would not.
    EXPECT_TRUE(model->predict(*input));

    // The configuration is still there, so the refusal is due to the model's absence. It also
    // shows that a model created earlier under the same name is not reused, although it is still
    // alive here.
    repository.entries.erase("toy-model.pt");
    EXPECT_FALSE(MachineLearningModel::create("toy-config.yaml", PredictionOutput::AsConfigured));
}

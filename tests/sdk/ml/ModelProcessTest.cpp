// Models that attack the process that loads them: each is refused by the model process, named, and the application
// goes on predicting with the next model as torch runs it directly.

#include "sdk/core/Progress.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/ml/ModelProcess.h"
#include "tests/sdk/ml/ToyModels.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Ombrelix;
using namespace Ombrelix::ML;
using TestSupport::ToyModels;

namespace {

/// The hostile models of make_hostile_models.py and the toy network, in one folder with a configuration each.
class HostileModels
{
public:
    HostileModels()
    {
        m_made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_hostile_models.py", m_dir.path()}, {}, 300000);
        auto const& toys = ToyModels::get();
        QFile::copy(toys.path("toy.pt"), m_dir.filePath("toy.pt"));
        QFile::copy(toys.path("toy.onnx"), m_dir.filePath("toy.onnx"));
        for (auto const& [config, engine, model] : {std::tuple{"allocate.yaml", "torch", "allocate.pt"}, std::tuple{"loop.yaml", "torch", "loop.pt"},
                                                   std::tuple{"loop-forward.yaml", "torch", "loop-forward.pt"},
                                                   std::tuple{"external.yaml", "onnx", "external.onnx"}, std::tuple{"toy-torch.yaml", "torch", "toy.pt"},
                                                   std::tuple{"toy-onnx.yaml", "onnx", "toy.onnx"}})
        {
            QFile file(m_dir.filePath(config));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray("Engine: ") + engine + "\nModelFile: " + model + "\nNames:\n  Prediction: [liver, spleen]\n");
        }
    }

    bool ok() const { return m_made.exitCode == 0 && ToyModels::get().ok(); }
    std::string output() const { return m_made.output + ToyModels::get().output(); }
    std::string config(char const* name) const { return m_dir.filePath(name).toStdString(); }

private:
    QTemporaryDir m_dir;
    TestSupport::ProcessResult m_made;
};

/// A progress that cancels its task at the task's `cancelAt`-th report.
class CancelingProgress : public Progress
{
public:
    explicit CancelingProgress(int cancelAt) : m_cancelAt(cancelAt) {}
    int reports = 0;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        if (++reports >= m_cancelAt)
            const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const*) override {}

private:
    int m_cancelAt;
};

using Created = std::pair<std::unique_ptr<MachineLearningModel>, Status>;

/// Creates the model on a thread of its own: a load that never ends fails the test rather than hanging it (the thread
/// is left to the end of the program).
std::optional<Created> createWithin(std::string const& config, std::chrono::seconds patience)
{
    auto promise = std::make_shared<std::promise<Created>>();
    auto created = promise->get_future();
    std::thread([promise, config] { promise->set_value(MachineLearningModel::createWithStatus(config, PredictionOutput::Segmentation)); }).detach();
    if (created.wait_for(patience) != std::future_status::ready)
        return std::nullopt;
    return created.get();
}

/// Whether the toy network predicts through `config` the labels that python3-torch's scores give.
void expectReferencePrediction(HostileModels const& models, char const* config)
{
    SCOPED_TRACE(config);
    auto created = createWithin(models.config(config), std::chrono::seconds(120));
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->first) << created->second.error.value_or("");
    auto const size = ToyModels::cube;
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(size[0], size[1], size[2]));
    auto const input = ToyModels::get().input(size);
    std::copy(input.begin(), input.end(), image->pointer());
    SharedImageSet volume(std::move(image));
    auto predicted = created->first->predict(volume);
    ASSERT_TRUE(predicted);
    auto const& labels = *predicted->mem()->typed<std::uint8_t>();
    auto const scores = ToyModels::get().scores(size);
    std::size_t const voxels = labels.elementCount();
    std::size_t differing = 0;
    for (std::size_t v = 0; v < voxels; ++v)
    {
        float const s[3] = {scores[v], scores[voxels + v], scores[2 * voxels + v]};
        int const best = s[1] > s[0] ? (s[2] > s[1] ? 2 : 1) : (s[2] > s[0] ? 2 : 0);
        float const runnerUp = std::max({best == 0 ? -1e30f : s[0], best == 1 ? -1e30f : s[1], best == 2 ? -1e30f : s[2]});
        differing += s[best] - runnerUp > 1e-4f && labels.pointer()[v] != best;
    }
    EXPECT_EQ(differing, 0u);
}

}    // namespace

TEST(ModelProcessTest, HostileModelsAreRefusedByNameAndTheNextModelPredictsAsTorchDoes)
{
    HostileModels const models;
    ASSERT_TRUE(models.ok()) << models.output();
    // A load may take 10 s of wall-clock time (the process's start and the engine's libraries included) and 40 s of
    // processor time, and 1 GiB beyond the engine's libraries.
    ModelLimits::setBase(std::uint64_t(1) << 30, 10);

    struct Case
    {
        char const* config;
        /// Each of these is in the refusal.
        std::vector<std::string> said;
    };
    std::vector<Case> const cases{
        // libtorch runs the model's __setstate__ while it loads: 2 GiB of ones, beyond the limit.
        {"allocate.yaml", {"can't allocate memory"}},
        {"loop.yaml", {"'loop.pt' could not be loaded: loading it took longer than 10 s, and the model process was stopped"}},
    };
    std::uint64_t const peakBefore = Platform::processStatusBytes("VmHWM");
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.config);
        auto created = createWithin(models.config(c.config), std::chrono::seconds(120));
        ASSERT_TRUE(created) << "the load did not end";
        EXPECT_FALSE(created->first);
        ASSERT_TRUE(created->second.error);
        for (std::string const& part : c.said)
            EXPECT_NE(created->second.error->find(part), std::string::npos) << *created->second.error;
        expectReferencePrediction(models, "toy-torch.yaml");
        expectReferencePrediction(models, "toy-onnx.yaml");
    }
    // Weights stored beside the model, handed to the engine as the file holds them (the checks in front read them
    // into the model; a model they let through that kills the engine ends the same way): OpenCV's DNN module dies of
    // SIGFPE reading them, in the model process.
    {
        QFile file(QString::fromStdString(models.config("external.yaml")).replace("external.yaml", "external.onnx"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray const bytes = file.readAll();
        auto const engine = getCppEngineFactory()->create("onnx", ByteBufferView(bytes.constData(), std::size_t(bytes.size())), LoadWatch{"external.onnx", {}});
        ASSERT_FALSE(engine);
        EXPECT_NE(engine.error().find("'external.onnx' could not be loaded: the model process ended on a fault"), std::string::npos) << engine.error();
        expectReferencePrediction(models, "toy-torch.yaml");
        expectReferencePrediction(models, "toy-onnx.yaml");
    }
    // The model's 2 GiB were never this process's.
    EXPECT_LT(Platform::processStatusBytes("VmHWM"), peakBefore + (std::uint64_t(1) << 30));
    ModelLimits::setBase(std::uint64_t(1) << 30, 120);
}

TEST(ModelProcessTest, CancelStopsALoadOrARunThatDoesNotEnd)
{
    HostileModels const models;
    ASSERT_TRUE(models.ok()) << models.output();

    // A load is asked every tenth of a second whether to go on.
    int asked = 0;
    auto promise = std::make_shared<std::promise<Utils::Expected<std::unique_ptr<Engine>, std::string>>>();
    auto loaded = promise->get_future();
    QFile file(QString::fromStdString(models.config("loop.yaml")).replace("loop.yaml", "loop.pt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const bytes = file.readAll();
    std::thread([&, promise] {
        promise->set_value(getCppEngineFactory()->create("torch", ByteBufferView(bytes.constData(), std::size_t(bytes.size())),
                                                         LoadWatch{"loop.pt", [&asked] { return ++asked < 5; }}));
    }).detach();
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the load was not canceled";
    auto const engine = loaded.get();
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "'loop.pt' was not loaded: canceled");

    // A run whose progress is canceled ends the model process's work and gives no prediction.
    auto created = MachineLearningModel::createWithStatus(models.config("loop-forward.yaml"), PredictionOutput::Segmentation);
    ASSERT_TRUE(created.first) << created.second.error.value_or("");
    auto model = std::shared_ptr<MachineLearningModel>(std::move(created.first));
    auto volume = std::make_shared<SharedImageSet>(std::make_unique<TypedImage<float>>(Eigen::Vector3i(8, 8, 8)));
    auto canceling = std::make_shared<CancelingProgress>(3);
    model->setProgress(canceling.get());
    auto predicted = std::make_shared<std::promise<bool>>();
    auto done = predicted->get_future();
    std::thread([model, volume, canceling, predicted] { predicted->set_value(model->predict(*volume) != nullptr); }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the run was not canceled";
    EXPECT_FALSE(done.get());
    EXPECT_GE(canceling->reports, 3);
}

TEST(ModelProcessTest, ScoresThroughTheProcessEqualThoseOfTheEngineInThisProcess)
{
    auto const& toys = ToyModels::get();
    ASSERT_TRUE(toys.ok()) << toys.output();
    QByteArray const bytes = toys.bytes("toy.pt");
    ByteBufferView const model(bytes.constData(), std::size_t(bytes.size()));
    auto throughProcess = getCppEngineFactory()->create("torch", model);
    auto here = engineModules()->create("torch", model);
    ASSERT_TRUE(throughProcess && here);
    // Scores of 3 MiB come back in the answer, of 12 MiB in a block.
    for (std::array<int, 3> const size : {std::array<int, 3>{64, 64, 64}, std::array<int, 3>{128, 128, 64}})
    {
        SCOPED_TRACE(ToyModels::sizeName(size));
        Tensor input = Tensor::zeros(1, size);
        for (std::size_t i = 0; i < input.values.size(); ++i)
            input.values[i] = float(int(i * 7919 % 2003) - 1001) / 500.0f;
        auto const expected = (*here)->run(input);
        auto const scores = (*throughProcess)->run(input);
        ASSERT_TRUE(expected && scores) << (scores ? expected.error() : scores.error());
        ASSERT_EQ(scores->channels, expected->channels);
        ASSERT_EQ(scores->values.size(), expected->values.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < scores->values.size(); ++i)
            worst = std::max(worst, double(std::abs(scores->values[i] - expected->values[i])));
        EXPECT_LE(worst, 1e-5);
    }
}

TEST(ModelProcessTest, ATiledPredictionRunsInTheModelProcessWithTheLabelsOfTheEngineInThisProcessAndAReportForEachTile)
{
    auto const& toys = ToyModels::get();
    ASSERT_TRUE(toys.ok()) << toys.output();
    QByteArray const bytes = toys.bytes("toy.pt");
    ByteBufferView const model(bytes.constData(), std::size_t(bytes.size()));
    auto throughProcess = getCppEngineFactory()->create("torch", model, LoadWatch{"toy.pt", {}});
    auto here = engineModules()->create("torch", model);
    ASSERT_TRUE(throughProcess && here);
    auto const size = ToyModels::other;
    // Shifted, so that the zeros beyond a tile's edge change the labels near it: each tiling labels differently.
    std::vector<float> input = toys.input(size);
    for (float& value : input)
        value += 5.0f;
    VolumeView const volume{input.data(), size};
    // Tiles that end past the volume on every axis: 3 x 3 x 3 of them.
    std::array<int, 3> const tile{20, 16, 12};
    ASSERT_EQ(tileCount(size, tile), 27);

    auto const expected = (*here)->label(volume, tile, {});
    std::vector<int> reported;
    // The model process is asked again every tenth of a second without news, with the count it last reported.
    auto const labels = (*throughProcess)->label(volume, tile, [&reported](int done) {
        if (done > 0 && (reported.empty() || reported.back() != done))
            reported.push_back(done);
        return true;
    });
    ASSERT_TRUE(expected && labels) << (labels ? expected.error() : labels.error());
    ASSERT_EQ(labels->size(), volume.voxelCount());
    EXPECT_EQ(std::memcmp(labels->data(), expected->data(), volume.voxelCount()), 0);
    std::vector<int> eachTile(27);
    std::iota(eachTile.begin(), eachTile.end(), 1);
    EXPECT_EQ(reported, eachTile);

    // Stopped after its second tile: the model process's work ends there, and the next prediction loads the model
    // again.
    auto const stopped = (*throughProcess)->label(volume, tile, [](int done) { return done < 2; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "'toy.pt' was not run: canceled");
    auto const again = (*throughProcess)->label(volume, std::nullopt, {});
    ASSERT_TRUE(again) << again.error();
    auto const wholeHere = (*here)->label(volume, std::nullopt, {});
    ASSERT_TRUE(wholeHere);
    EXPECT_EQ(std::memcmp(again->data(), wholeHere->data(), volume.voxelCount()), 0);
    EXPECT_NE(std::memcmp(wholeHere->data(), expected->data(), volume.voxelCount()), 0);
}

namespace {

/// The model processes this process started that have not been collected yet.
std::vector<pid_t> modelProcesses()
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc"))
    {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ..."
        auto const close = line.rfind(')');
        if (close == std::string::npos || line.substr(line.find('(') + 1, close - line.find('(') - 1) != "ombrelix-model")
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

/// Kills the model process as the system's out-of-memory killer does, and waits until it has ended (not collecting it).
void killOutright(pid_t pid)
{
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    {
    }
}

/// Sends a byte on the model process's end of its channel, as a process taken over by its model would after its
/// answer: the next job finds it and stops that process.
void sendPastItsAnswer(pid_t pid)
{
    int const process = int(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(process, 0) << std::strerror(errno);
    int channel = -1;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        if (std::filesystem::read_symlink(entry.path()).string().rfind("socket:", 0) == 0)
            channel = int(::syscall(SYS_pidfd_getfd, process, std::stoi(entry.path().filename().string()), 0));
    ::close(process);
    ASSERT_GE(channel, 0) << std::strerror(errno);
    ASSERT_EQ(::send(channel, "x", 1, MSG_NOSIGNAL), 1);
    ::close(channel);
}

}    // namespace

TEST(ModelProcessTest, AModelWhoseIdleProcessWasKilledOrStoppedForALateFramePredictsOnTheNextCall)
{
    auto const& toys = ToyModels::get();
    ASSERT_TRUE(toys.ok()) << toys.output();
    std::vector<float> input = toys.input(ToyModels::cube);
    VolumeView const volume{input.data(), ToyModels::cube};
    for (auto const& [engineName, file] : {std::pair{"torch", "toy.pt"}, std::pair{"onnx", "toy.onnx"}})
        for (bool const killed : {true, false})
        {
            SCOPED_TRACE(std::string(file) + (killed ? ", killed" : ", a late frame"));
            QByteArray const bytes = toys.bytes(file);
            ByteBufferView const model(bytes.constData(), std::size_t(bytes.size()));
            auto here = engineModules()->create(engineName, model);
            ASSERT_TRUE(here) << here.error();
            auto const expected = (*here)->label(volume, std::nullopt, {});
            ASSERT_TRUE(expected) << expected.error();
            auto throughProcess = getCppEngineFactory()->create(engineName, model, LoadWatch{file, {}});
            ASSERT_TRUE(throughProcess) << throughProcess.error();
            auto const first = (*throughProcess)->label(volume, std::nullopt, {});
            ASSERT_TRUE(first) << first.error();

            std::vector<pid_t> const processes = modelProcesses();
            ASSERT_EQ(processes.size(), 1u);
            if (killed)
                killOutright(processes.front());
            else
                sendPastItsAnswer(processes.front());

            auto const next = (*throughProcess)->label(volume, std::nullopt, {});
            ASSERT_TRUE(next) << next.error();
            EXPECT_EQ(std::memcmp(next->data(), expected->data(), volume.voxelCount()), 0);
            EXPECT_EQ(modelProcesses().size(), 1u);
        }
}

namespace {

/// How far this process's peak memory rose above what it held before while `work` ran (the peak is reset first).
std::uint64_t peakGrowth(std::function<void()> const& work)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    std::uint64_t const before = Platform::processStatusBytes("VmRSS");
    work();
    std::uint64_t const peak = Platform::processStatusBytes("VmHWM");
    return peak > before ? peak - before : 0;
}

}    // namespace

TEST(ModelProcessTest, TheApplicationNeverHoldsAWholeModelFileOrItsExternalData)
{
    QTemporaryDir dir;
    // A sparse 2 GiB file of zeros: its first bytes tell it is no archive. And an ONNX model whose one tensor keeps
    // 1 GiB of data beside it (sparse too).
    auto const made = TestSupport::runProcess("/usr/bin/python3", {"-c",
                                                                   "import sys, onnx\n"
                                                                   "from onnx import helper, TensorProto\n"
                                                                   "folder, n = sys.argv[1], 1 << 28\n"
                                                                   "with open(folder + '/sparse.pt', 'wb') as f:\n"
                                                                   "    f.truncate(2 << 30)\n"
                                                                   "with open(folder + '/big.bin', 'wb') as f:\n"
                                                                   "    f.truncate(4 * n)\n"
                                                                   "big = TensorProto(name='big', data_type=TensorProto.FLOAT, dims=[n])\n"
                                                                   "big.data_location = TensorProto.EXTERNAL\n"
                                                                   "for key, value in [('location', 'big.bin'), ('offset', '0'), ('length', str(4 * n))]:\n"
                                                                   "    entry = big.external_data.add()\n"
                                                                   "    entry.key, entry.value = key, value\n"
                                                                   "graph = helper.make_graph([helper.make_node('Identity', ['big'], ['out'])], 'g', [],\n"
                                                                   "                          [helper.make_tensor_value_info('out', TensorProto.FLOAT, [n])], initializer=[big])\n"
                                                                   "model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)])\n"
                                                                   "open(folder + '/big.onnx', 'wb').write(model.SerializeToString())\n",
                                                                   dir.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (auto const& [config, text] : {std::pair{"sparse.yaml", "Engine: torch\nModelFile: sparse.pt\nNames:\n  Prediction: [a]\n"},
                                       std::pair{"big.yaml", "Engine: onnx\nModelFile: big.onnx\nNames:\n  Prediction: [a]\n"}})
    {
        QFile file(dir.filePath(config));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    Status sparse;
    EXPECT_LT(peakGrowth([&] { sparse = MachineLearningModel::createWithStatus(dir.filePath("sparse.yaml").toStdString(), PredictionOutput::Segmentation).second; }),
              std::uint64_t(64) << 20);
    EXPECT_EQ(sparse.error.value_or(""), "Not a TorchScript model: it is not a zip archive");

    // The model process may take 1.5 GiB here: it reads the data and is stopped at its limit, or loads the model; this
    // process holds none of it either way.
    ImageSizeLimit::setMaximumBytes(std::uint64_t(3) << 29);
    EXPECT_LT(peakGrowth([&] { MachineLearningModel::createWithStatus(dir.filePath("big.yaml").toStdString(), PredictionOutput::Segmentation); }),
              std::uint64_t(64) << 20);
    ImageSizeLimit::setMaximumBytes(0);
}

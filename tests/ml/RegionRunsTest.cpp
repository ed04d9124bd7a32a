/*
 * Checks running a workspace, a Python script and a pixelwise model on a region of an image: new
 * labels must land inside the region, while the labels outside it keep their value. LevelLabelling
 * is the workspace step with a predictable result, and makeData supplies an image plus labels
 * filled with 5. For the threshold runs, levelInside repeats the crop, the threshold and the merge
 * in numpy, so the expected voxels do not come from the code under test. A test calls makeData
 * before its first run, because image and labels start out null.
 */
#include "ml/RegionRuns.h"
#include "model/DataDescriptor.h"
#include "sdk/algorithm/AlgorithmFactory.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/SegAlgorithmRegistration.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/sdk/ml/ToyModels.h"
#include "tests/support/PythonStandIns.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/RegionOfInterest.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <fstream>

using namespace Ombrelix;
using TestSupport::runtimeErrorOf;

namespace {

/// Labels every voxel of its input image above the configured level with 1, the rest 0, as a new label map; with a
/// "levelFile" (a path) the level is read from that file. Runs code when "script" is set.
class LevelLabelling : public Algorithm
{
public:
    // Accepts exactly one SharedImageSet. With a null `out` it only answers whether the data fits;
    // otherwise it also creates the algorithm and keeps no pointer to it, so ownership goes to
    // whoever receives `out`.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (data.size() != 1 || !dynamic_cast<SharedImageSet*>(data[0]))
            return false;
        if (out)
            *out = new LevelLabelling(static_cast<SharedImageSet*>(data[0]));
        return true;
    }
    explicit LevelLabelling(SharedImageSet* input) : m_input(input) {}

    // The level file is read last and so overrides "level". A relative path is opened against the
    // process's current directory, so "./level.txt" is found only if the runner has resolved it or
    // changed directory beforehand.
    void configure(Properties const* properties) override
    {
        properties->param("level", m_level);
        properties->param("script", m_script);
        std::string levelFile;
        if (properties->param("levelFile", levelFile) && !(std::ifstream(levelFile) >> m_level))
            throw std::runtime_error("unreadable level file " + levelFile);
    }
    // Reports the "script" setting, which lets a test present this step as one that needs the
    // user's consent without any script being involved.
    bool runsCode() const override { return m_script; }
    // Builds one label image per input frame. The comparison is strict: at level 1.5 a voxel of 2
    // becomes 1 and a voxel of 1 becomes 0, and a voxel equal to the level also becomes 0.
    void compute() override
    {
        m_output = std::make_unique<SharedImageSet>();
        m_output->setModality(Data::Modality::Label);
        for (int frame = 0; frame < m_input->size(); ++frame)
        {
            MemImage const& image = *m_input->mem(frame);
            auto labels = std::make_unique<TypedImage<std::uint8_t>>(image.dimensions());
            // Carries over the input's spacing, so that the label map has the same geometry as the
            // image it belongs to.
            labels->setSpacing(image.descriptor().spacing(), image.descriptor().isMetric());
            for (std::size_t i = 0; i < labels->elementCount(); ++i)
                (*labels)[i] = image.valueAsDouble(i) > m_level ? 1 : 0;
            m_output->add(std::move(labels));
        }
        // A negative level marks the run as failed although the label map has been built. This is
        // how a test gets a step that loads properly and fails only when it is executed.
        setStatus(m_level < 0 ? Error : Success);
    }
    // Moves the label map out, so m_output is empty afterwards until compute runs again.
    OwningDataList takeOutput() override
    {
        OwningDataList list;
        list.add(std::move(m_output));
        return list;
    }

private:
    // Not owned; the input has to outlive the algorithm.
    SharedImageSet* m_input;
    double m_level = 0.0;
    bool m_script = false;
    std::unique_ptr<SharedImageSet> m_output;
};

// SetUp calls this for every test, but the initializer of the static local runs once per process,
// so the factory "RunTest" and the platform's segmentation algorithms are registered a single
// time.
void registerTestAlgorithms()
{
    static bool const registered = [] {
        auto factory = std::make_unique<AlgorithmFactory>("RunTest");
        factory->registerAlgorithm<LevelLabelling>("Level", "Test;Level labelling");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(factory));
        Seg::registerSegAlgorithms();
        return true;
    }();
    (void)registered;
}

// The two vectors are margins to cut off at the low and high end of each axis, not corner
// positions. On a size of 10 x 6 x 3, lower (2, 1, 0) and upper (0, 1, 1) leave 8 x 4 x 2 voxels.
RegionOfInterest regionOf(Eigen::Vector3i lower, Eigen::Vector3i upper)
{
    RegionOfInterest region;
    region.lower = lower;
    region.upper = upper;
    return region;
}

// Copies the voxels of one frame, reading them as bytes without checking the pixel type. It
// therefore suits 8-bit label maps only.
std::vector<std::uint8_t> voxelsOf(SharedImageSet const& set, int frame = 0)
{
    auto const* data = static_cast<std::uint8_t const*>(set.mem(frame)->data());
    return {data, data + set.mem(frame)->elementCount()};
}

/// A float image of `size` (values from `values`, or a ramp) with labels of value 5 everywhere, and a temporary
/// folder for files.
class RegionRunsTest : public ::testing::Test
{
protected:
    // Must come before any workspace is read, since its entries name algorithms by their
    // registered names.
    void SetUp() override { registerTestAlgorithms(); }

    // Non-empty `values` need one entry per voxel, with x running fastest; the length is not
    // checked. The labels get 5 because neither the threshold (0 or 1) nor the three-class toy
    // network (0 to 2) produces it, so an untouched voxel can be told from a relabelled one.
    void makeData(Eigen::Vector3i const& size, std::vector<float> const& values = {})
    {
        auto voxels = std::make_unique<TypedImage<float>>(size);
        // The ramp repeats -3 to 3. The cast to int comes before the subtraction because `i % 7`
        // is unsigned and would wrap around below zero.
        for (std::size_t i = 0; i < voxels->elementCount(); ++i)
            (*voxels)[i] = values.empty() ? float(int(i % 7) - 3) : values[i];
        image = std::make_unique<SharedImageSet>(std::move(voxels));
        auto labelVoxels = std::make_unique<TypedImage<std::uint8_t>>(size);
        labelVoxels->fill(5);
        labels = std::make_unique<SharedImageSet>(std::move(labelVoxels));
        labels->setModality(Data::Modality::Label);
    }

    // Returns the full path of the file, which is closed and so flushed on return. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    QString write(QString const& name, QByteArray const& text) const
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Wraps algorithm entries in a complete workspace file. The failure test passes 11 as a
    // version that has to be refused, while the default 10 is accepted.
    static QByteArray workspace(QByteArray const& entries, int version = 10)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propertyfile version=\"1\">\n"
               "<param name=\"workspaceVersion\" kind=\"int\">" +
               QByteArray::number(version) + "</param>\n<property name=\"Algorithms\">\n" + entries + "</property>\n</propertyfile>\n";
    }
    // An entry that reads the data called `input` and writes its result as "mask". `extra` holds
    // further param elements such as the level; without them the level stays 0.
    static QByteArray levelEntry(QByteArray const& extra, QByteArray const& input = "image")
    {
        return "<property name=\"RunTest.Level\">\n<param name=\"inputUids\" kind=\"string\">" + input +
               "</param>\n<param name=\"outputUids\" kind=\"string\">mask</param>\n" + extra + "</property>\n";
    }

    /// numpy's merge of the same image: the labels (5) outside the region, the image thresholded at `level` inside.
    std::vector<std::uint8_t> levelInside(RegionOfInterest const& region, double level) const
    {
        // The voxels are written out as raw 32-bit floats, so this works only for a float image
        // such as the one makeData creates.
        MemImage const& voxels = *image->mem();
        Eigen::Vector3i const size = voxels.dimensions();
        QFile file(folder.filePath("image.f32"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(static_cast<char const*>(voxels.data()), qint64(voxels.elementCount() * sizeof(float)));
        // Python opens the file in another process, so the buffered data must have reached the
        // disk by now.
        file.close();
        QStringList arguments{folder.path(), QString::number(level)};
        // Three arguments per axis, size then lower then upper margin, in the order x, y, z. They
        // become sys.argv[3] to [11], which the script unpacks in groups of three.
        for (int axis = 0; axis < 3; ++axis)
            arguments << QString::number(size[axis]) << QString::number(region.lower[axis]) << QString::number(region.upper[axis]);
        // The array shape is (slices, rows, columns) because x runs fastest in memory. The slices
        // end at `w - ux` rather than `-ux`, since a margin of 0 would turn the latter into an
        // empty range.
        auto const reference = TestSupport::runPython("import numpy as np, sys\n"
                                                      "d, level = sys.argv[1], float(sys.argv[2])\n"
                                                      "(w, lx, ux), (h, ly, uy), (s, lz, uz) = [[int(v) for v in sys.argv[i:i + 3]] for i in (3, 6, 9)]\n"
                                                      "image = np.fromfile(d + '/image.f32', np.float32).reshape(s, h, w)\n"
                                                      "out = np.full(image.shape, 5, np.uint8)\n"
                                                      "inside = (slice(lz, s - uz), slice(ly, h - uy), slice(lx, w - ux))\n"
                                                      "out[inside] = (image[inside] > level).astype(np.uint8)\n"
                                                      "out.tofile(d + '/expected.u8')\n",
                                                      arguments);
        EXPECT_EQ(reference.exitCode, 0) << reference.output;
        QFile expected(folder.filePath("expected.u8"));
        EXPECT_TRUE(expected.open(QIODevice::ReadOnly));
        QByteArray const bytes = expected.readAll();
        return {bytes.begin(), bytes.end()};
    }

    QTemporaryDir folder;
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
};

}    // namespace

// A workspace with a relative path: its labels land only inside the region, the caller's data stays as it was.
TEST_F(RegionRunsTest, WorkspaceLabelsAreMergedInsideTheRegionOnly)
{
    makeData({10, 6, 3});
    // The image holds whole numbers from -3 to 3, so a level of 1.5 selects 2 and 3. The default
    // level 0 would also select 1, so the comparison fails if the file's level is not used.
    write("level.txt", "1.5\n");
    QString const path = write("run.oxw", workspace(levelEntry("<param name=\"levelFile\" kind=\"string\">./level.txt</param>\n")));
    // Resolving the relative path must not leave the process in another directory, as other code
    // may depend on it.
    QString const before = QDir::currentPath();
    RegionOfInterest const region = regionOf({2, 1, 0}, {0, 1, 1});
    std::unique_ptr<SharedImageSet> result = Utils::runWorkspace(path, *image, *labels, region, nullptr, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(voxelsOf(*result), levelInside(region, 1.5));
    // 10 x 6 x 3 gives 180 voxels, all still 5: the run worked on a copy of the caller's labels.
    EXPECT_EQ(voxelsOf(*labels), std::vector<std::uint8_t>(180, 5));
    EXPECT_EQ(QDir::currentPath(), before);

    std::unique_ptr<SharedImageSet> whole = Utils::runWorkspace(path, *image, *labels, RegionOfInterest{}, nullptr, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(voxelsOf(*whole), levelInside(RegionOfInterest{}, 1.5));
}

// A platform algorithm that changes the "label" copy in place: the changed copy is the label map.
TEST_F(RegionRunsTest, WorkspaceMayChangeTheLabelsInPlace)
{
    makeData({10, 6, 3});
    // The entry has no outputUids; the step edits the data called "label" itself, so the runner
    // has to take the result from there.
    QString const path = write("replace.oxw", workspace("<property name=\"Seg.ReplaceValues\">\n"
                                                        "<param name=\"inputUids\" kind=\"string\">label</param>\n"
                                                        "<param name=\"oldValues\" kind=\"int[]\">5</param>\n"
                                                        "<param name=\"newValues\" kind=\"int[]\">3</param>\n"
                                                        "</property>\n"));
    std::unique_ptr<SharedImageSet> result = Utils::runWorkspace(path, *image, *labels, regionOf({0, 0, 0}, {7, 0, 0}), nullptr, false);
    ASSERT_TRUE(result);
    std::vector<std::uint8_t> const values = voxelsOf(*result);
    // Rows are 10 voxels wide, so `i % 10` is x. The upper x margin of 7 leaves x = 0 to 2 inside
    // the region, where 5 became 3; from x = 3 on the 5 has to remain.
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], i % 10 < 3 ? 3 : 5) << i;
    EXPECT_EQ(voxelsOf(*labels), std::vector<std::uint8_t>(180, 5));
}

TEST_F(RegionRunsTest, WorkspaceFailuresAreReportedWithTheirTexts)
{
    makeData({10, 6, 3});
    struct Case
    {
        char const* what;
        QByteArray file;
        char const* error;
    };
    // The first three cases fail while the file is being read, the last three while its steps run,
    // and each group shares one text. "RunTest.Absent" names a registered factory but no algorithm
    // in it, and "scan" is a name under which no data is offered.
    Case const cases[] = {
        {"malformed", "<propertyfile version=\"1\"><param name=", "Invalid workspace file."},
        {"newer version", workspace(levelEntry(""), 11), "Invalid workspace file."},
        {"unknown algorithm", workspace("<property name=\"RunTest.Absent\"/>\n"), "Invalid workspace file."},
        {"missing data", workspace(levelEntry("", "scan")), "Error during workspace execution."},
        {"failing step", workspace(levelEntry("<param name=\"level\" kind=\"double\">-1</param>\n")), "Error during workspace execution."},
        {"script step without consent", workspace(levelEntry("<param name=\"script\" kind=\"bool\">true</param>\n")), "Error during workspace execution."},
    };
    QString const before = QDir::currentPath();
    for (Case const& c : cases)
    {
        QString const path = write("case.oxw", c.file);
        // The last argument is the consent to run code. It is false here, which is what makes the
        // script step fail.
        EXPECT_EQ(runtimeErrorOf([&] { Utils::runWorkspace(path, *image, *labels, regionOf({2, 0, 0}, {0, 0, 0}), nullptr, false); }), c.error) << c.what;
        // The directory has to be restored on the failing paths too, not only after a successful
        // run.
        EXPECT_EQ(QDir::currentPath(), before) << c.what;
    }
    EXPECT_EQ(voxelsOf(*labels), std::vector<std::uint8_t>(180, 5));
    EXPECT_EQ(runtimeErrorOf([&] { Utils::runWorkspace(folder.filePath("absent.oxw"), *image, *labels, {}, nullptr, false); }), "Invalid workspace file.");

    QString const empty = write("empty.oxw", workspace(""));
    std::unique_ptr<SharedImageSet> unchanged = Utils::runWorkspace(empty, *image, *labels, regionOf({2, 0, 0}, {0, 0, 0}), nullptr, false);
    ASSERT_TRUE(unchanged) << "a workspace that outputs nothing hands back the labels as it left them";
    EXPECT_EQ(voxelsOf(*unchanged), std::vector<std::uint8_t>(180, 5));

    // The same entry that was refused above now runs, the only relevant difference being the
    // consent passed as true.
    QString const script = write("script.oxw", workspace(levelEntry("<param name=\"script\" kind=\"bool\">true</param>\n")));
    EXPECT_TRUE(Utils::runWorkspace(script, *image, *labels, {}, nullptr, true)) << "the user's choice of the file consents";
}

TEST_F(RegionRunsTest, RegionsThatDoNotFitAreRefusedBeforeAnyRun)
{
    makeData({10, 6, 3});
    QString const path = write("run.oxw", workspace(levelEntry("")));
    // One region per way of not fitting: a negative margin, x margins of 5 + 5 that use up the
    // whole width of 10, and an upper z margin of 3 that removes all three slices.
    for (RegionOfInterest const& region : {regionOf({-1, 0, 0}, {0, 0, 0}), regionOf({5, 0, 0}, {5, 0, 0}), regionOf({0, 0, 0}, {0, 0, 3})})
        EXPECT_EQ(runtimeErrorOf([&] { Utils::runWorkspace(path, *image, *labels, region, nullptr, false); }).rfind("The region of interest (margins", 0), 0u);
}

// A script that returns labels of the wrong size, nothing, or region-sized labels.
TEST_F(RegionRunsTest, ScriptRunsSeeTheCroppedDataAndMergeTheirLabels)
{
    struct Bridge : DadoruPythonBridgeInterface
    {
        std::unique_ptr<SharedImageSet> runScriptFile(std::string const& script, SharedImageSet* image, SharedImageSet*, DataDescriptor*) override
        {
            // Records the size of the image the script receives, which shows whether it was
            // cropped before the call.
            seen = image->mem()->dimensions();
            if (script == "none.py")
                return nullptr;
            // One voxel too many along each axis: the uncropped 10 x 6 x 3 image gets labels of 11
            // x 7 x 4.
            Eigen::Vector3i const size = script == "wrong.py" ? Eigen::Vector3i(seen + Eigen::Vector3i::Ones()) : seen;
            auto labels = std::make_unique<TypedImage<std::uint8_t>>(size);
            labels->setSpacing(image->mem()->descriptor().spacing(), true);
            // Bounded by both sizes, because the oversized labels have more voxels than the image
            // has values.
            for (std::size_t i = 0; i < labels->elementCount() && i < image->mem()->elementCount(); ++i)
                (*labels)[i] = image->mem()->valueAsDouble(i) > 0.5 ? 1 : 0;
            auto set = std::make_unique<SharedImageSet>(std::move(labels));
            set->setModality(Data::Modality::Label);
            return set;
        }
        std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet*, SharedImageSet*, DataDescriptor*) override { return nullptr; }
        std::vector<std::unique_ptr<SharedImageSet>> runPreprocessingScript(std::string const&, SharedImageSet const&, SharedImageSet const*) override { return {}; }
        Eigen::Vector3i seen = Eigen::Vector3i::Zero();
    };
    TestSupport::StandInInterpreter interpreter;
    Utils::g_pythonInterpreter = &interpreter;
    // The global takes ownership; the raw pointer is kept only to read `seen` and dangles once the
    // global is reset.
    auto* bridge = new Bridge;
    Utils::g_pythonBridge.reset(bridge);

    makeData({10, 6, 3});
    Project project(false, Project::InMemory, nullptr);
    DataDescriptor& descriptor = TestSupport::addDescriptor(project, "Scan", TestSupport::imageMetadata(3, 1));
    RegionOfInterest const region = regionOf({2, 0, 1}, {0, 2, 0});
    std::unique_ptr<SharedImageSet> result = Utils::runPythonScript("level.py", *image, *labels, descriptor, region, nullptr);
    ASSERT_TRUE(result);
    // 10 - 2, 6 - 2 and 3 - 1 voxels remain.
    EXPECT_EQ(bridge->seen, Eigen::Vector3i(8, 4, 2));
    EXPECT_EQ(voxelsOf(*result), levelInside(region, 0.5));
    EXPECT_EQ(interpreter.guards, 1);

    // A script that returns no labels is not an error: the result is null and nothing is thrown.
    EXPECT_FALSE(Utils::runPythonScript("none.py", *image, *labels, descriptor, region, nullptr));
    EXPECT_EQ(runtimeErrorOf([&] { Utils::runPythonScript("wrong.py", *image, *labels, descriptor, {}, nullptr); }),
              "Generated labels are incompatible with the dataset: mismatch between image size of data and labels.");

    // Both globals are cleared before `interpreter` goes out of scope, so no later test meets a
    // dangling pointer. The cleared state also serves the last check, where a run without the
    // integration must throw.
    Utils::g_pythonBridge.reset();
    Utils::g_pythonInterpreter = nullptr;
    EXPECT_EQ(runtimeErrorOf([&] { Utils::runPythonScript("level.py", *image, *labels, descriptor, {}, nullptr); }),
              "The python integration has not been initialized, please verify your settings.");
}

// The toy network on the region of a larger image (the region is exactly the 48 x 40 x 32 reference input): inside,
// the labels are numpy's argmax of the python3-torch scores; outside they stay.
TEST_F(RegionRunsTest, ModelRunPredictsOnTheRegionLikeTorch)
{
    auto const& toys = TestSupport::ToyModels::get();
    ASSERT_TRUE(toys.ok()) << toys.output();
    // The configuration names the model by a relative path, so the model file is placed next to
    // it.
    QFile::copy(toys.path("toy.pt"), folder.filePath("toy.pt"));
    QString const config = write("toy.yaml", "Engine: torch\nModelFile: toy.pt\nNames:\n  Prediction: [liver, spleen]\n");

    Eigen::Vector3i const size{50, 42, 33};
    RegionOfInterest const region = regionOf({2, 1, 0}, {0, 1, 1});
    std::vector<float> const inside = toys.input(TestSupport::ToyModels::other);
    // Voxels outside the region get 0.25, so a crop taken at the wrong place would feed the
    // network different input.
    std::vector<float> values(std::size_t(size.prod()), 0.25f);
    std::size_t next = 0;
    // The bounds follow from the margins: x from 2 to 49, y from 1 to 40, z from 0 to 31. x is the
    // innermost loop because `inside` is stored with x fastest, and `next` simply counts through
    // it.
    for (int z = 0; z < 32; ++z)
        for (int y = 1; y < 41; ++y)
            for (int x = 2; x < 50; ++x)
                values[std::size_t(x + size.x() * (y + size.y() * z))] = inside[next++];
    makeData(size, values);

    std::unique_ptr<SharedImageSet> result = Utils::runPixelwiseModel(config, *image, *labels, region);
    ASSERT_TRUE(result);

    // The scores hold one volume for each of three classes, so argmax over the first axis yields
    // the label. The slices repeat the region in z, y, x order.
    auto const reference = TestSupport::runPython(
        "import numpy as np, sys\n"
        "s = np.fromfile(sys.argv[1], np.float32).reshape(3, 32, 40, 48)\n"
        "full = np.full((33, 42, 50), 5, np.uint8)\n"
        "full[0:32, 1:41, 2:50] = np.argmax(s, axis=0)\n"
        "full.tofile(sys.argv[2])\n",
        {toys.path("scores_48x40x32.f32"), folder.filePath("expected.u8")});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    QFile expectedFile(folder.filePath("expected.u8"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    QByteArray const expected = expectedFile.readAll();
    EXPECT_EQ(voxelsOf(*result), std::vector<std::uint8_t>(expected.begin(), expected.end()));

    // Without a region the prediction of the whole image is the label map.
    makeData({48, 40, 32}, inside);
    std::unique_ptr<SharedImageSet> whole = Utils::runPixelwiseModel(config, *image, *labels, RegionOfInterest{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->modality(), Data::Modality::Label);
    std::vector<std::uint8_t> const wholeVoxels = voxelsOf(*whole);
    // The image is now exactly the former region, so its expected labels are those cut out of the
    // previous expectation, in the same loop order.
    std::vector<std::uint8_t> insideExpected;
    for (int z = 0; z < 32; ++z)
        for (int y = 1; y < 41; ++y)
            for (int x = 2; x < 50; ++x)
                insideExpected.push_back(std::uint8_t(expected[x + size.x() * (y + size.y() * z)]));
    EXPECT_EQ(wholeVoxels, insideExpected);

    EXPECT_EQ(runtimeErrorOf([&] { Utils::runPixelwiseModel(folder.filePath("absent.yaml"), *image, *labels, region); })
                  .rfind("Impossible to create the model: ", 0),
              0u);

    // A model that cannot predict (it takes single-channel images) is an error for the caller to show, once.
    TestSupport::RecordedDialogs dialogs;
    // Size and pixel type stay as the model needs them; only the channel count differs, so the
    // failure comes from that.
    auto twoChannels = std::make_unique<TypedImage<float>>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(48, 40, 32), 2));
    image = std::make_unique<SharedImageSet>(std::move(twoChannels));
    EXPECT_EQ(runtimeErrorOf([&] { Utils::runPixelwiseModel(config, *image, *labels, RegionOfInterest{}); }), "Impossible to run this machine learning model.");
    EXPECT_TRUE(dialogs.seen().empty());
}

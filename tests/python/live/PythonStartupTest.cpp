// The whole Python start-up against a real virtual environment: the plug-in found through VIRTUAL_ENV, the
// application's package checked, the bridge loaded, scripts run through the script IO algorithm and the bridge.

#include "python/PythonPlugin.h"
#include "tests/python/live/LivePython.h"
#include "tests/support/TestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Platform.h"
#include "sdk/core/String.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/PluginManager.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>

using namespace Ombrelix;

namespace {

// Runs the function and gives back the text of a std::runtime_error it throws, or an empty string
// when it returns normally. The tests compare with an empty string to say that nothing was thrown,
// which prints the Python error when the comparison fails. Exceptions of other types pass through
// to the test framework.
std::string errorOf(std::function<void()> const& function)
{
    try
    {
        function();
    }
    catch (std::runtime_error const& e)
    {
        // The text is copied into the returned string here, because the pointer from what() does
        // not outlive the exception.
        return e.what();
    }
    return {};
}

// Shares one interpreter among its tests, since LivePython is a process-wide singleton. State that
// a script leaves in the interpreter or in the folder is therefore still there for the next test.
class PythonStartupTest : public ::testing::Test
{
protected:
    // The first call of get() builds the environment and starts Python, unless something in the
    // process called it before. Comparing the text instead of a flag prints the step that failed.
    static void SetUpTestSuite() { ASSERT_EQ(TestSupport::LivePython::get().failure, ""); }

    // Writes a script into the folder of the live Python and returns its path. A name used before
    // is overwritten, which some tests rely on. The file is closed when the function returns, so
    // the whole source is on disk before a caller runs it.
    static std::string writeScript(std::string const& name, std::string const& source)
    {
        std::string const path = TestSupport::LivePython::get().folder().toStdString() + "/" + name;
        QFile file(QString::fromStdString(path));
        // An ASSERT would not compile here, as it returns without a value from a function that
        // must return a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source.c_str());
        return path;
    }

    // Goes the way of the application: the registry creates the script algorithm by its
    // identifier, the location names the script and compute() runs it. Returns the status of the
    // algorithm, or -1 when none could be created.
    static int runScriptAlgorithm(std::string const& path)
    {
        std::unique_ptr<IoAlgorithm> algorithm = FactoryRegistry::get().instantiateIoAlgorithm("PYTHON.PythonScriptIo", DataList());
        EXPECT_NE(algorithm, nullptr);
        // EXPECT_NE records the failure but goes on, so the null pointer has to be caught before
        // it is used.
        if (!algorithm)
            return -1;
        algorithm->setLocation(path);
        algorithm->compute();
        return algorithm->status();
    }

};

TEST_F(PythonStartupTest, VirtualEnvironmentIsFoundCheckedAndBridged)
{
    auto* plugin = PluginManager::get().loadedPlugin<PythonPlugin>();
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(plugin->interpreter(), nullptr);
    // Code that uses the global pointer must reach the very interpreter the plug-in owns, not a
    // second one.
    EXPECT_EQ(Utils::g_pythonInterpreter, plugin->interpreter());
    EXPECT_NE(Utils::g_pythonBridge, nullptr);
    EXPECT_TRUE(TestSupport::LivePython::get().startProblems.empty()) << String::join(TestSupport::LivePython::get().startProblems, "\n");

    // A failing Python assert arrives as a C++ exception whose text errorOf returns. samefile
    // compares the folders themselves, so a symbolic link in the temporary path does no harm. The
    // path is pasted between single quotes and must not contain one.
    EXPECT_EQ(errorOf([] {
                  Utils::g_pythonInterpreter->runCode("import sys, os, importlib.metadata\n"
                                                      "assert os.path.samefile(sys.prefix, '" + TestSupport::LivePython::get().venv + "'), sys.prefix\n"
                                                      "assert importlib.metadata.version('ombrelix-sdk-dadoru') == '1.2.0'\n");
              }),
              "");
    // The check compares with the installed package for real.
    std::string const mismatch = errorOf([] { Utils::g_pythonInterpreter->runCode(Dadoru::pythonPackageVersionCheck("1.1.0")); });
    // rfind with position 0 can match at the very start only, so a result of 0 means "begins
    // with". What follows the message, such as the place in the code, is left open.
    EXPECT_EQ(mismatch.rfind("ValueError: The version of the ombrelix-sdk-dadoru Python package (1.2.0) does not match the version of this client "
                             "application (1.1.0). Python will not be available. Please update your (virtual) environment with the correct version.",
                             0),
              0u)
        << mismatch;
}

TEST_F(PythonStartupTest, ScriptIoAlgorithmRunsScriptsThatUseNumpy)
{
    std::string const out = TestSupport::LivePython::get().folder().toStdString() + "/numpy.txt";
    // The script does not close its file: CPython does so once the unnamed file object loses its
    // last reference, at the end of the statement, so the text can be read after the run. The raw
    // string keeps backslashes in the path as they are.
    std::string const script = writeScript("numpy_version.py", "import numpy\nopen(r'" + out + "', 'w').write(numpy.__version__)\n");
    EXPECT_EQ(runScriptAlgorithm(script), Algorithm::Success);

    QFile written(QString::fromStdString(out));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    TestSupport::ProcessResult const expected = TestSupport::runPython("import numpy\nprint(numpy.__version__)\n");
    // print ends its output with a newline that the script's write does not add, hence the trim.
    EXPECT_EQ(written.readAll().toStdString(), String::trim(expected.output));
}

TEST_F(PythonStartupTest, ScriptIoAlgorithmReportsScriptErrors)
{
    // The capture must exist before the script runs, or the error would be logged without being
    // recorded.
    TestSupport::LogCapture log;
    EXPECT_EQ(runScriptAlgorithm(writeScript("raises.py", "raise RuntimeError('boom')\n")), Algorithm::Error);
    std::vector<std::string> const errors = log.messages(Log::Error, "Python");
    ASSERT_EQ(errors.size(), 1u);
    // The message holds the Python error, an empty line and then the places it came from. Those
    // contain the temporary path, so the comparison stops after the "At:" line.
    EXPECT_EQ(errors[0].rfind("RuntimeError: boom\n\nAt:\n", 0), 0u) << errors[0];
}

TEST_F(PythonStartupTest, ScriptIoAlgorithmSetsTheNumericLocaleBack)
{
    // The locale belongs to the whole process, so the test first sets the value that the warning
    // below names as the old one.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    {
        // The block ends this capture before the second one starts, so the warning expected here
        // cannot count against the script that cleans up after itself.
        TestSupport::LogCapture log;
        EXPECT_EQ(runScriptAlgorithm(writeScript("locale.py", "import locale\nlocale.setlocale(locale.LC_NUMERIC, 'C.UTF-8')\n")),
                  Algorithm::Success);
        // With a null name setlocale changes nothing and returns the current locale.
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_EQ(log.messages(Log::Warning, ""),
                  std::vector<std::string>{"The Python script has changed the locale 'LC_NUMERIC' from 'C' to 'C.UTF-8'\n"
                                           "You may want to 'import locale' and execute 'locale.setlocale(locale.LC_NUMERIC, 'C')' in your "
                                           "python script\nA changed locale might ruin algorithm parameters. It has been set back to 'C'."});
    }
    TestSupport::LogCapture log;
    // This script changes the locale and restores it itself. No warning may follow, so what counts
    // is the locale at the end of the script, not each change on the way.
    EXPECT_EQ(runScriptAlgorithm(writeScript("locale_back.py", "import locale\nlocale.setlocale(locale.LC_NUMERIC, 'C.UTF-8')\n"
                                                               "locale.setlocale(locale.LC_NUMERIC, 'C')\n")),
              Algorithm::Success);
    EXPECT_TRUE(log.atLeast(Log::Warning).empty());
}

/// A two-frame float image with random voxels, spacing and a placement per frame.
std::unique_ptr<SharedImageSet> randomImage()
{
    // The fixed seed gives the same voxels on each call, so a failure can be repeated.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> voxel(0.0f, 1.0f);
    auto image = std::make_unique<SharedImageSet>();
    image->setName("scan");
    // These two parameters and the name are what the threshold script expects to find in its info
    // dictionary.
    image->properties().setParam("id", std::string("ds1"));
    image->properties().setParam("projectDir", std::string("/projects/p"));
    for (int frame = 0; frame < 2; ++frame)
    {
        // The size is given as x, y, z, while numpy sees the slowest axis first: 7, 5, 3 over two
        // frames becomes the shape (2, 3, 5, 7).
        auto data = std::make_unique<TypedImage<float>>(Eigen::Vector3i(7, 5, 3));
        for (std::size_t i = 0; i < data->elementCount(); ++i)
            (*data)[i] = voxel(generator);
        // Spacing and placement differ between the frames (z spacing 2 and 3, x shift 0 and 10),
        // so swapped frames or geometry copied from the first one would show.
        data->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0 + frame), true);
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix(0, 3) = 10.0 * frame;
        image->add(std::move(data), matrix);
    }
    return image;
}

TEST_F(PythonStartupTest, BridgeThresholdGivesNumpysLabelMap)
{
    ASSERT_NE(Utils::g_pythonBridge, nullptr);
    std::unique_ptr<SharedImageSet> const image = randomImage();
    // The asserts inside the script check the input side of the bridge; a wrong shape, type or
    // info entry surfaces as an error text in errorOf. Labels may be None because the first run
    // passes none and the second run does.
    std::string const script = writeScript("threshold.py",
                                           "import numpy\n"
                                           "def process(image, labels, info):\n"
                                           "    assert image.shape == (2, 3, 5, 7) and image.dtype == numpy.float32, (image.shape, image.dtype)\n"
                                           "    assert labels is None or (labels.shape == (2, 3, 5, 7) and labels.dtype == numpy.uint8), labels\n"
                                           "    assert info == {'name': 'scan', 'id': 'ds1', 'projectDir': '/projects/p'}, info\n"
                                           "    return (image > 0.5).astype(numpy.uint8) * 3\n");
    std::unique_ptr<SharedImageSet> labels;
    ASSERT_EQ(errorOf([&] { labels = Utils::g_pythonBridge->runScriptFile(script, image.get(), nullptr, nullptr); }), "");
    ASSERT_NE(labels, nullptr);

    // The same threshold computed by the system's numpy on the same voxels.
    QByteArray voxels;
    // Frames are appended in order, which is how numpy lays out an array with the frame as its
    // first axis. That makes 2 * 105 voxels of 4 bytes, 840 bytes in all.
    for (int frame = 0; frame < image->size(); ++frame)
        voxels.append(static_cast<char const*>(image->mem(frame)->data()), int(image->mem(frame)->byteSize()));
    // Raw bytes would not survive as text output, so the result is sent as hex digits, two per
    // voxel: 00 or 03. No newline is written, so the strings can be compared directly.
    TestSupport::ProcessResult const expected = TestSupport::runPython(
        "import sys, numpy\n"
        "image = numpy.frombuffer(sys.stdin.buffer.read(), dtype=numpy.float32)\n"
        "sys.stdout.write(((image > 0.5).astype(numpy.uint8) * 3).tobytes().hex())\n",
        {}, voxels);
    ASSERT_EQ(expected.exitCode, 0) << expected.output;

    ASSERT_EQ(labels->size(), 2);
    EXPECT_EQ(labels->modality(), Data::Modality::Label);
    QByteArray produced;
    for (int frame = 0; frame < labels->size(); ++frame)
    {
        MemImage const& mem = *labels->mem(frame);
        EXPECT_EQ(mem.type(), PixelType::UByte);
        EXPECT_EQ(mem.dimensions(), Eigen::Vector3i(7, 5, 3));
        // The script returns a bare array without geometry, so spacing and placement have to be
        // taken over from the input image, frame by frame.
        EXPECT_EQ(mem.descriptor().spacing(), image->mem(frame)->descriptor().spacing());
        EXPECT_EQ(labels->matrix(frame), image->matrix(frame));
        produced.append(static_cast<char const*>(mem.data()), int(mem.byteSize()));
    }
    EXPECT_EQ(produced.toHex().toStdString(), expected.output);

    // The loaded script runs again on other data; labels arrive as unsigned 8-bit arrays.
    writeScript("threshold.py", "def process(image, labels, info):\n    raise RuntimeError('the file is not read again')\n");
    std::unique_ptr<SharedImageSet> again;
    // Passing the labels of the first run makes the script's check of their shape and type take
    // effect. The file now holds a script that raises, so a success proves that the function
    // already loaded was used.
    ASSERT_EQ(errorOf([&] { again = Utils::g_pythonBridge->runLoadedScript(image.get(), labels.get(), nullptr); }), "");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again->mem(1)->data(), labels->mem(1)->data(), labels->mem(1)->byteSize()), 0);
}

TEST_F(PythonStartupTest, BridgeRefusesWhatIsNoLabelMap)
{
    std::unique_ptr<SharedImageSet> const image = randomImage();
    // One script and its expected outcome. A null error asks for a run without an exception that
    // yields no label map.
    struct Case
    {
        char const* body;
        char const* error;    // start of the error, or null for a null result
    };
    // The refusals cover one rule each: image[0] drops the frame axis and leaves three axes
    // instead of four, the image itself holds floats, and image * 0 - 1 gives -1 everywhere, below
    // the range of a label.
    for (Case const& c : std::vector<Case>{
             {"def process(image, labels, info):\n    return None\n", nullptr},
             {"def process(image, labels, info):\n    return image[0] > 0.5\n", "ValueError: The script must return a label map with the axes"},
             {"def process(image, labels, info):\n    return image\n", "ValueError: The label map of the script must hold integers"},
             {"def process(image, labels, info):\n    return (image * 0 - 1).astype(int)\n", "ValueError: The label values of the script must lie"},
             {"import numpy\ndef process(image, labels, info):\n    return numpy.zeros((1, 1, 2, 2), dtype=bool)\n", ""},
             {"x = 1\n", "ValueError: The script "},
             {"def process(image, labels, info):\n    raise KeyError('nope')\n", "KeyError: 'nope'"},
         })
    {
        // Each case overwrites the same file, so the test also needs runScriptFile to read the
        // script anew on each call.
        std::string const script = writeScript("case.py", c.body);
        std::unique_ptr<SharedImageSet> labels;
        std::string const error = errorOf([&] { labels = Utils::g_pythonBridge->runScriptFile(script, image.get(), nullptr, nullptr); });
        if (!c.error)
        {
            EXPECT_EQ(error, "") << c.body;
            EXPECT_EQ(labels, nullptr) << c.body;
        }
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << " gave " << error;
    }
    // A missing image is refused with a message that has no Python error type in front, so the
    // whole text is compared.
    EXPECT_EQ(errorOf([&] { Utils::g_pythonBridge->runScriptFile(writeScript("ok.py", "def process(i, l, n):\n    return None\n"), nullptr, nullptr, nullptr); }),
              "The Python script needs an image");
}

TEST_F(PythonStartupTest, ExportScriptGetsArraysAndGivesImageSetsBack)
{
    std::unique_ptr<SharedImageSet> const image = randomImage();
    auto labels = std::make_unique<SharedImageSet>();
    labels->setModality(Data::Modality::Label);
    labels->setName("scan labels");
    // The label frames have the size and placement of the image frames, so both arrive in the
    // script with the shape (2, 3, 5, 7).
    for (int frame = 0; frame < 2; ++frame)
        labels->add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(7, 5, 3)), image->matrix(frame));
    // The script returns 64-bit types on purpose: the checks below expect float64 to come back as
    // Float and int64 as UByte.
    std::string const script = writeScript("prepare.py",
                                           "import numpy\n"
                                           "def process(input, labels):\n"
                                           "    assert input.shape == (2, 3, 5, 7) and input.dtype == numpy.float32, (input.shape, input.dtype)\n"
                                           "    assert labels.shape == (2, 3, 5, 7) and labels.dtype == numpy.uint8, labels\n"
                                           "    return (input.astype(numpy.float64) * 2, (input > 0.5).astype(numpy.int64))\n");
    std::vector<std::unique_ptr<SharedImageSet>> returned;
    ASSERT_EQ(errorOf([&] { returned = Utils::g_pythonBridge->runPreprocessingScript(script, *image, labels.get()); }), "");
    ASSERT_EQ(returned.size(), 2u);
    // Either entry may be null when the script gives no usable array, so both are checked before
    // they are dereferenced.
    ASSERT_TRUE(returned[0] && returned[1]);
    EXPECT_EQ(returned[1]->modality(), Data::Modality::Label);
    EXPECT_EQ(returned[1]->name(), "scan labels");
    for (int frame = 0; frame < 2; ++frame)
    {
        MemImage const& doubled = *returned[0]->mem(frame);
        MemImage const& original = *image->mem(frame);
        ASSERT_EQ(doubled.type(), PixelType::Float);
        EXPECT_EQ(doubled.descriptor().spacing(), original.descriptor().spacing());
        EXPECT_EQ(returned[0]->matrix(frame), image->matrix(frame));
        // ASSERT stops at the first wrong voxel instead of reporting up to 105 failures per frame.
        for (std::size_t i = 0; i < original.elementCount(); ++i)
            ASSERT_FLOAT_EQ(float(doubled.valueAsDouble(i)), float(2 * original.valueAsDouble(i)));
        ASSERT_EQ(returned[1]->mem(frame)->type(), PixelType::UByte);
        for (std::size_t i = 0; i < original.elementCount(); ++i)
            ASSERT_EQ(returned[1]->mem(frame)->valueAsDouble(i), original.valueAsDouble(i) > 0.5 ? 1.0 : 0.0);
    }
}

TEST_F(PythonStartupTest, ExportScriptRunsAfreshAndReturnsWhatItGives)
{
    std::unique_ptr<SharedImageSet> const image = randomImage();
    struct Case
    {
        char const* body;
        std::vector<bool> entries;    // which returned entries are image sets
        char const* error;            // start of the error, or null
    };
    // Lists and tuples both count as results, while a bare array gives no entries. Entries that
    // are no usable array, like None, a string or an object array, come back as null. Of exactly
    // two entries the second is taken as the label map and must hold integers; among three, a
    // float array passes there. Adding 2**40 goes beyond what 32 bits can hold.
    for (Case const& c : std::vector<Case>{
             {"def process(input, labels):\n    return [input, labels]\n", {true, false}, nullptr},
             {"def process(input, labels):\n    return input, input[:, :, :, :, None], 'three'\n", {true, true, false}, nullptr},
             {"def process(input, labels):\n    return input\n", {}, nullptr},
             {"def process(input, labels):\n    return input.astype(object), None\n", {false, false}, nullptr},
             {"def process(input, labels):\n    return input, input\n", {}, "ValueError: The label map of the script must hold integers"},
             // A script without process of its own does not reuse the one of an earlier script.
             {"x = 1\n", {}, "ValueError: The script "},
             {"def process(input, labels):\n    return dadoru\n", {}, "NameError: name 'dadoru' is not defined"},
             {"def process(input, labels):\n    return (input.astype('int64') + 2**40, labels)\n", {}, "ValueError: The image values of the script do not fit"},
         })
    {
        std::string const script = writeScript("case_export.py", c.body);
        std::vector<std::unique_ptr<SharedImageSet>> returned;
        // No labels are passed, so the first case, which hands its labels straight back, expects a
        // null second entry.
        std::string const error = errorOf([&] { returned = Utils::g_pythonBridge->runPreprocessingScript(script, *image, nullptr); });
        if (c.error)
        {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << " gave " << error;
            // After an expected error there is no result to compare.
            continue;
        }
        EXPECT_EQ(error, "") << c.body;
        std::vector<bool> entries;
        for (auto const& entry : returned)
            entries.push_back(entry != nullptr);
        EXPECT_EQ(entries, c.entries) << c.body;
    }

    // Channels come back on the fifth axis.
    std::string const script = writeScript("channels.py", "import numpy\ndef process(input, labels):\n"
                                                          "    return numpy.stack([input, -input], axis=4), None\n");
    std::vector<std::unique_ptr<SharedImageSet>> returned;
    ASSERT_EQ(errorOf([&] { returned = Utils::g_pythonBridge->runPreprocessingScript(script, *image, nullptr); }), "");
    ASSERT_EQ(returned.size(), 2u);
    ASSERT_NE(returned[0], nullptr);
    MemImage const& twoChannels = *returned[0]->mem(1);
    EXPECT_EQ(twoChannels.channels(), 2);
    EXPECT_EQ(twoChannels.dimensions(), Eigen::Vector3i(7, 5, 3));
    // Channels lie next to each other within a voxel: value 0 is the first channel of voxel 0 and
    // value 1 its second, which the script filled with the negated input.
    EXPECT_FLOAT_EQ(float(twoChannels.valueAsDouble(1)), -float(image->mem(1)->valueAsDouble(0)));
}

}    // namespace

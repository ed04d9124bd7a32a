/*
 * Checks quick annotation from its configuration to the saved labels, and the window around it.
 * The session tests follow one path: createProject builds the project, a QuickAnnotationSession
 * works on it, loadFromPath fills it, paint changes voxels directly, and a save is read back,
 * partly with nibabel so that another program judges the file. Message boxes are recorded in
 * m_asked and answered through m_boxAnswer; tests clear the record before the step they count. The
 * tests of slow files need reader processes in a known state, which HangingReaders sets up and
 * undoes again.
 */
#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "app/LocalProjectOpening.h"
#include "app/MainLoop.h"
#include "app/QuickAnnotationProject.h"
#include "app/QuickAnnotationSession.h"
#include "app/StyleSheets.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/image/ZeroVoxels.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/seg/LabelStatistics.h"
#include "sdk/io/ReaderProcess.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tests/support/BusyDialogs.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/MultipartParts.h"
#include "tests/settings/SettingsFixtures.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/ReaderProcesses.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TestSupport.h"
#include "tests/support/SystemInput.h"
#include "network/Request.h"
#include "tools/AnnotationPanel.h"
#include "widgets/ElidedLabel.h"
#include "widgets/UiHelpers.h"
#include "sdk/core/ScopeGuard.h"
#include "tests/widgets/gui/Rendering.h"

#include <QAbstractSpinBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QToolButton>
#include <QListWidget>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <optional>
#include <thread>

namespace Ombrelix::AppTests {
namespace {

using namespace Dadoru;
using Testing::HttpExchange;
using Testing::HttpReply;
using Testing::LoopbackResponder;

// One label-map layer with Liver as value 1 and Spleen as value 2. It is used as a file, as plain
// text, as a server's answer and as the configured case of the label map tests, so the label names
// and values expected there follow from this text. The background is not listed here; the project
// adds it.
constexpr char const* organsJson = R"({"name": "Organs", "layers": [
    {"id": 21, "type": 0, "name": "Organs", "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1},
                                                       {"id": 2, "name": "Spleen", "color": "#00ff00", "value": 2}]}],
    "tags": []})";

// Provides small images, projects and strokes for the tests. The files it writes go to the test's
// temporary folder, and the helpers return their paths; a second call with the same name writes
// the same path again.
class QuickAnnotationTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Network::initManager();
    }

    /// The project.xml of a project whose only layer holds annotations, not label maps.
    QString geometricOnlyProjectFile()
    {
        Project::GeometricAnnotationLayers layers;
        layers.push_back(TestSupport::geometricLayer("Points", "pointsLayer01", {"Tip"}));
        ProjectHelpers::ProjectDB db;
        // A project is built just to have it write its configuration into the database, so the
        // file has the form that the program itself produces. The list of label-map layers is
        // empty, which is the point of the file.
        Project::dummyProject(Project::GeometricAnnotations, {}, std::move(layers))->configuration(&db.project);
        EXPECT_TRUE(ProjectHelpers::writeProjectDB(m_dir.path() + "/points", std::move(db)));
        return m_dir.path() + "/points/project.xml";
    }

    // Writes `content` as it is, so the same helper makes valid configurations and garbage with an
    // image's extension. The file is closed when the function returns, so a reader that opens the
    // path afterwards sees the whole content.
    QString file(QString const& name, QByteArray const& content)
    {
        QString const path = m_dir.path() + "/" + name;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    /// An 8 x 6 x 4 volume with anisotropic spacing, as NIfTI.
    QString volume()
    {
        std::vector<std::uint8_t> voxels(8 * 6 * 4);
        // The volume has 8 * 6 * 4 = 192 voxels, so the remainder never wraps and the values run
        // from 0 to 191, a different one for each voxel.
        for (std::size_t i = 0; i < voxels.size(); ++i)
            voxels[i] = std::uint8_t(i % 200);
        auto image = IoTest::set(TestSupport::frame<std::uint8_t>({8, 6, 4}, voxels, {2.0, 1.5, 3.0}));
        QString const path = m_dir.path() + "/volume.nii.gz";
        EXPECT_TRUE(IoTest::writeImage(*image, path));
        return path;
    }

    /// The same volume twice, as the two frames of one image.
    QString twoFrameVolume()
    {
        // Both frames have the size and spacing of volume(); the first is filled with 10 and the
        // second with 20.
        std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames;
        for (std::uint8_t value : {10, 20})
            frames.push_back(TestSupport::frame<std::uint8_t>({8, 6, 4}, std::vector<std::uint8_t>(8 * 6 * 4, value), {2.0, 1.5, 3.0}));
        QString const path = m_dir.path() + "/frames.oxf";
        EXPECT_TRUE(IoTest::writeImage(*IoTest::set(std::move(frames)), path));
        return path;
    }

    /// A project of two label-map layers, "First" and "Second", each with the labels 1 and 2.
    static std::unique_ptr<Project> twoLayerProject()
    {
        Project::PixelwiseLayers layers;
        for (char const* name : {"First", "Second"})
            layers.push_back(std::make_unique<Project::TypeSpecificData<PixelwiseLabelType>>(
                name, "", std::vector<PixelwiseLabelType>{{-1, "A", 1, Eigen::Vector4d(1, 0, 0, 1)}, {-1, "B", 2, Eigen::Vector4d(0, 1, 0, 1)}}));
        return Project::dummyProject(Project::Pixelwise, std::move(layers), {});
    }

    /// Paints `value` into voxel (x, y, z) of frame `frame` of the working label map of layer `layer`, in place
    /// as a brush stroke does.
    static void paint(Project& project, std::size_t layer, int x, int y, int z, std::uint8_t value, int frame = 0)
    {
        DataSet::PixelwiseData& data = *project.currentDataSet->pixelwise(layer);
        MemImage& labels = *data.labelMap->mem(frame);
        // The index is written for slices of 8 x 6 voxels: (1, 2, 3) is 1 + 8 * (2 + 6 * 3) = 161.
        // In a larger image the call sets the voxel at the same place in memory, which has other
        // coordinates there, so tests with such images do not check where the stroke lies.
        labels.typed<std::uint8_t>()->pointer()[std::size_t(x + 8 * (y + 6 * z))] = value;
        // A write through the raw pointer leaves no trace of its own. Raising the timestamp marks
        // the data as changed, and the tests rely on such a stroke counting as an unsaved edit.
        data.incrementDataTimestamp();
    }

    // Runs `script` with the arguments as sys.argv[1] onwards and returns what it printed, without
    // the final line break. A script that ends with an error fails the test and shows its error
    // output, so callers can compare the returned text directly.
    std::string python(QString const& script, QStringList const& arguments)
    {
        QProcess process;
        process.start("/usr/bin/python3", QStringList{"-c", script} + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    // Joins title and text into one string a box, so a single comparison covers the number of
    // boxes, their order and their wording.
    std::vector<QString> boxTexts() const
    {
        std::vector<QString> texts;
        for (auto const& box : boxes())
            texts.push_back(box.title + ": " + box.text);
        return texts;
    }
};

std::vector<std::string> labelNames(Project const& project)
{
    std::vector<std::string> names;
    for (PixelwiseLabelType const& label : project.pixelwise(0)->types())
        names.push_back(label.name.toStdString());
    return names;
}

TEST_F(QuickAnnotationTest, WithoutConfigurationTheProjectHasNineteenLabels)
{
    std::unique_ptr<Project> const project = QuickAnnotation::createProject(std::nullopt);
    ASSERT_EQ(project->pixelwiseLayers.size(), 1u);
    EXPECT_EQ(project->pixelwise()->name(), "dummy layer");
    EXPECT_EQ(project->pixelwise()->id(), "dummyLayerId");
    // Entry 0 is the background, so nineteen labels make twenty entries, and a label's index in
    // the list is also its voxel value.
    std::vector<PixelwiseLabelType> const& labels = project->pixelwise()->types();
    ASSERT_EQ(labels.size(), 20u);
    EXPECT_EQ(labels[0].name, "Background");
    for (int value = 1; value <= 19; ++value)
    {
        EXPECT_EQ(labels[std::size_t(value)].name, QString("Label %1").arg(value));
        EXPECT_EQ(labels[std::size_t(value)].value, value);
    }
    EXPECT_EQ(project->type, Project::InMemory);
    EXPECT_TRUE(project->geometricAnnotationLayers.empty());
}

TEST_F(QuickAnnotationTest, EachFormOfConfigurationGivesItsLayers)
{
    std::string served;
    LoopbackResponder server([&](HttpExchange const& exchange) {
        // Kept so that the test can show that the address with a path was requested as given, and
        // not merely that some configuration arrived.
        served = exchange.target;
        return exchange.target == "/organs" ? HttpReply::json(200, organsJson) : HttpReply::text(404, "no");
    });
    std::string const url = server.url();
    ProjectHelpers::ProjectDB db;
    // The project.xml is made from the JSON configuration itself, so the forms below describe the
    // same labels and can share one expectation.
    QuickAnnotation::createProject(organsJson)->configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_dir.path() + "/fromxml", std::move(db)));

    struct Case
    {
        std::string name;
        std::string configuration;
    };
    for (Case const& c : {Case{"json file", file("organs.json", organsJson).toStdString()},
                          Case{"json file, capital suffix", file("Organs.JSON", organsJson).toStdString()},
                          Case{"json text", organsJson},
                          Case{"project.xml", (m_dir.path() + "/fromxml/project.xml").toStdString()},
                          Case{"url", url + "/organs"},
                          Case{"url, capital scheme", "HTTP" + url.substr(4) + "/organs"}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Project> const project = QuickAnnotation::createProject(c.configuration);
        EXPECT_EQ(labelNames(*project), (std::vector<std::string>{"Background", "Liver", "Spleen"}));
        EXPECT_EQ(project->activePixelwise, std::optional<std::size_t>(0));
    }
    EXPECT_EQ(served, "/organs");
}

TEST_F(QuickAnnotationTest, BadConfigurationsFailWithTheirMessage)
{
    LoopbackResponder server([](HttpExchange const& exchange) {
        if (exchange.target == "/slow")
        {
            HttpReply reply = HttpReply::json(200, organsJson);
            // The delay of five seconds is longer than the one second that createProject is given
            // below, so the request is given up. That shows as status 0, the same as for a server
            // that cannot be reached.
            reply.delay = std::chrono::seconds(5);
            return reply;
        }
        return exchange.target == "/broken" ? HttpReply::json(200, "{nope") : HttpReply::text(404, "no");
    });
    std::string const url = server.url();
    // The responder is destroyed when the lambda returns; what remains is an address on which
    // nothing listens any more.
    QString const closedPort = [] {
        LoopbackResponder gone([](HttpExchange const&) { return HttpReply::text(200, ""); });
        return QString::fromStdString(gone.url());
    }();
    struct Case
    {
        std::string name;
        std::string configuration;
        std::string message;
    };
    // The cases follow the ways a configuration can be read. A ".json" name without a file falls
    // back to being parsed as JSON text, which is why "missing.json" reports a parse error;
    // "layers.yaml" fits none of the forms and gets the general message.
    for (Case const& c : {
             Case{"missing json file is parsed as text", "missing.json", "Could not parse provided project configuration as JSON: "},
             Case{"malformed json text", "{\"layers\": [", "Could not parse provided project configuration as JSON: "},
             Case{"malformed json file", file("bad.json", "[1, 2").toStdString(), "Could not parse provided project configuration as JSON: "},
             Case{"malformed xml", file("bad.xml", "<propertyfile><param").toStdString(), "Project configuration is not a valid project.xml file"},
             Case{"only annotation layers", geometricOnlyProjectFile().toStdString(),
                  "Quick segmentation currently requires at least one pixelwise layer"},
             Case{"404", url + "/missing", "Could not fetch project config from " + url + "/missing: server returned status of 404"},
             Case{"no server", closedPort.toStdString() + "/x", "Could not fetch project config from " + closedPort.toStdString() + "/x: server returned status of 0"},
             Case{"time-out", url + "/slow", "Could not fetch project config from " + url + "/slow: server returned status of 0"},
             Case{"unparsable answer", url + "/broken", "Could not parse project config: "},
             Case{"anything else", "layers.yaml", "Project configuration failed"},
         })
    {
        SCOPED_TRACE(c.name);
        try
        {
            (void)QuickAnnotation::createProject(c.configuration, std::chrono::seconds(1));
            ADD_FAILURE() << "no error";
        }
        catch (std::runtime_error const& e)
        {
            // A starts-with test: after the fixed part of some messages come the parser's own
            // words, which are not compared.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST_F(QuickAnnotationTest, SavingWritesTheTargetThatNibabelReads)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(volume(), {}));
    ASSERT_EQ(project->descriptors.size(), 1u);
    EXPECT_EQ(project->currentDataSet->pixelwise()->labelMap->name(), "Label Map");
    // Two strokes at different ends of the volume: 7 at (1, 2, 3), and 19, the highest label, at
    // the corner (7, 5, 0). Read back at the same coordinates, they show that neither the axes nor
    // the values were changed on the way to the file.
    paint(*project, 0, 1, 2, 3, 7);
    paint(*project, 0, 7, 5, 0, 19);
    EXPECT_TRUE(session.hasUnsavedEdits());

    EXPECT_EQ(session.formatForTarget(Filesystem::Url("/data/OUT.NII.GZ"))->extension, "nii.gz");
    // A name typed in capitals is the same format.
    QString const target = m_dir.path() + "/out.NII.GZ";
    session.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    ASSERT_TRUE(session.save());
    EXPECT_FALSE(session.hasUnsavedEdits());
    EXPECT_EQ(boxTexts(), (std::vector<QString>{"Export successful: The segmentation was saved successfully."}));
    // squeeze() drops axes of length one, so the comparison holds whether or not the file has a
    // frame axis. Counting the voxels that are not zero proves that nothing but the two strokes
    // was written.
    std::string const read = python(R"(
import sys, nibabel, numpy
image = nibabel.load(sys.argv[1])
data = numpy.asarray(image.dataobj).squeeze()
print(data.shape, int(data[1, 2, 3]), int(data[7, 5, 0]), int(numpy.count_nonzero(data)), numpy.round(numpy.diag(image.affine)[:3], 3).tolist())
)",
                                    {target});
    EXPECT_EQ(read, "(8, 6, 4) 7 19 2 [-2.0, -1.5, 3.0]") << "RAS affine of the LPS spacing (2, 1.5, 3)";
}

// The label map of a time series keeps the series' time axis: nibabel's example4d (frames 2000 apart) gives a label
// map whose frames are 2000 apart too.
TEST_F(QuickAnnotationTest, TheLabelMapOfATimeSeriesKeepsItsTimeSpacing)
{
    QString const source = "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";
    if (!QFileInfo::exists(source))
        GTEST_SKIP() << "nibabel's test data are not installed";
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(source, {}));
    ASSERT_EQ(project->currentDataSet->image->size(), 2);
    // The stroke goes into the second frame, so the label map has to have a frame for each of the
    // image's two.
    paint(*project, 0, 3, 4, 5, 2, 1);
    QString const target = m_dir.path() + "/labels.nii.gz";
    session.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    ASSERT_TRUE(session.save());
    std::string const read = python(R"(
import sys, nibabel
image = nibabel.load(sys.argv[1])
print(image.shape, [round(float(zoom), 3) for zoom in image.header.get_zooms()])
)",
                                    {target});
    // The fourth axis is time: two frames, and a fourth zoom of 2000. The first three zooms are
    // the voxel size.
    EXPECT_EQ(read, "(128, 96, 24, 2) [2.0, 2.0, 2.2, 2000.0]");
}

TEST_F(QuickAnnotationTest, WithoutATargetSavingAsksWhereToSaveTheLabelsAndACancelKeepsTheEdits)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(volume(), {}));
    paint(*project, 0, 1, 2, 3, 7);
    std::vector<QtHelpers::DialogRequest> asked;
    // No target has been set, so save() has to ask for one. The answer is left empty, without a
    // path, which stands for a cancelled dialog: save() returns false, the edits stay unsaved, and
    // no box appears because cancelling is not an error.
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::SaveFile, [&](QtHelpers::DialogRequest const& request) {
        asked.push_back(request);
        return std::optional(QtHelpers::DialogAnswer{});
    });
    EXPECT_FALSE(session.save());
    EXPECT_TRUE(session.hasUnsavedEdits());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save Labels As");
    EXPECT_EQ(asked[0].key, "SaveDadoru");
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(QuickAnnotationTest, ANameTypedWithoutTheChosenFormatsExtensionGetsItSoTheLabelsLoadAgain)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    QString const image = volume();
    ASSERT_TRUE(session.loadFromPath(image, {}));
    paint(*project, 0, 1, 2, 3, 7);
    // `typed` is the name entered, `filter` the format chosen in the dialog, and `written` the
    // file expected. "short.nii" differs from the other names with an offered extension: ".nii" is
    // the beginning of the chosen ".nii.gz", so the name is completed to "short.nii.gz" instead of
    // being kept.
    struct Case
    {
        char const* typed;
        char const* filter;
        char const* written;
    };
    // The dialog opens on "oxf": a name typed with the extension of another offered format keeps it and is written in
    // that format; one of a format that cannot hold a volume gets the selected one's.
    for (Case const& c : {Case{"labels", "Ombrelix File (*.oxf)", "labels.oxf"}, Case{"labels", "NIFTI Compressed (*.nii.gz)", "labels.nii.gz"},
                          Case{"short.nii", "NIFTI Compressed (*.nii.gz)", "short.nii.gz"}, Case{"kept.OXF", "Ombrelix File (*.oxf)", "kept.OXF"},
                          Case{"typed.nii.gz", "Ombrelix File (*.oxf)", "typed.nii.gz"}, Case{"typed.NII", "Ombrelix File (*.oxf)", "typed.NII"},
                          Case{"typed.mhd", "NIFTI (*.nii)", "typed.mhd"}, Case{"flat.png", "Ombrelix File (*.oxf)", "flat.png.oxf"}})
    {
        SCOPED_TRACE(c.typed);
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::SaveFile, [&](QtHelpers::DialogRequest const& request) {
            QtHelpers::DialogAnswer answer;
            answer.paths = QStringList{m_dir.path() + "/" + c.typed};
            // The dialog answers with the position of the chosen filter among those offered.
            // indexOf gives -1 for a text that is not offered, and the check below then prints the
            // list, so a reworded filter is noticed here and not as a wrong file name later.
            answer.index = int(request.options.indexOf(c.filter));
            EXPECT_GE(answer.index, 0) << request.options.join(";;").toStdString();
            return std::optional(answer);
        });
        ASSERT_TRUE(session.save());
        QString const written = m_dir.path() + "/" + c.written;
        EXPECT_TRUE(QFileInfo::exists(written));
        // The label map saved from the dialog is found again by its extension: it was written in that format.
        EXPECT_TRUE(session.loadFromPath(image, written));
        EXPECT_EQ(boxTexts(), (std::vector<QString>{"Export successful: The segmentation was saved successfully."}));
        // Each round compares the boxes with a list of exactly one, so the box of this round must
        // not be left for the next.
        m_asked.clear();
    }
}

TEST_F(QuickAnnotationTest, SavingTheLabelsDoesNotCopyTheImage)
{
    QString const path = m_dir.path() + "/large.nii";
    // 256 * 256 * 128 voxels of four bytes are 32 MiB, and a label map of one byte a voxel is 8
    // MiB. The image has to be this large for a copy of it to stand out from the process's other
    // memory use.
    python("import sys, numpy, nibabel; nibabel.save(nibabel.Nifti1Image(numpy.ones((256, 256, 128), numpy.float32), numpy.eye(4)), sys.argv[1])",
           {path});
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(path, {}));
    paint(*project, 0, 1, 2, 3, 7);
    std::size_t const imageBytes = project->currentDataSet->image->mem()->byteSize();
    // VmHWM is the highest resident memory so far. Loading the image has already raised it, so it
    // is reset first; otherwise the save could stay below the old peak and a copy would go
    // unnoticed. Where it cannot be read or reset, the test is skipped.
    if (Platform::processStatusBytes("VmHWM") == 0 || !TestSupport::resetResidentPeak())
        GTEST_SKIP() << "the kernel does not report or reset the resident peak";
    std::size_t const start = Platform::processStatusBytes("VmHWM");
    QString const target = m_dir.path() + "/labels.oxf";
    session.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    ASSERT_TRUE(session.save());
    // The limit is three quarters of the image, 24 MiB. Saving may hold the 8 MiB of labels more
    // than once and still pass, while a copy of the 32 MiB image would go over it.
    EXPECT_LT(Platform::processStatusBytes("VmHWM") - start, imageBytes * 3 / 4) << "the image was copied while its labels, a quarter of its size, were saved";
}

// The save dialog offers what the label map can be written in: PNG only for a flat image, formats of several images
// only for several frames.
TEST_F(QuickAnnotationTest, TheSaveDialogOffersTheFormatsThatHoldTheLabelMap)
{
    QString const flat = m_dir.path() + "/flat.nii.gz";
    ASSERT_TRUE(IoTest::writeImage(*IoTest::set(TestSupport::frame<std::uint8_t>({8, 6, 1}, std::vector<std::uint8_t>(8 * 6, 9))), flat));
    struct Case
    {
        QString image;
        QStringList extensions;
    };
    for (Case const& c : {Case{volume(), {"mhd", "dcm", "oxf", "nii", "nii.gz", "nrrd", "h5"}},
                          Case{flat, {"mhd", "dcm", "oxf", "nii", "nii.gz", "nrrd", "h5", "png"}}, Case{twoFrameVolume(), {"oxf", "nii", "nii.gz", "h5"}}})
    {
        SCOPED_TRACE(c.image.toStdString());
        std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
        QuickAnnotationSession session(*project, nullptr);
        ASSERT_TRUE(session.loadFromPath(c.image, {}));
        // Compared as a list, so the order of the formats counts as well as their choice: it is
        // the order in which the dialog shows them.
        QStringList offered;
        for (IO::OutputFormat const& format : session.offeredFormats())
            offered << format.extension;
        EXPECT_EQ(offered, c.extensions);
    }
}

TEST_F(QuickAnnotationTest, AllLayersFormatsWriteBothLayersAndOthersTheActiveOne)
{
    std::unique_ptr<Project> project = twoLayerProject();
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(volume(), {}));
    ASSERT_EQ(project->currentDataSet->pixelwiseLayers.size(), 2u);
    paint(*project, 0, 0, 0, 0, 1);
    paint(*project, 1, 1, 0, 0, 2);
    // The second layer is made active, so a format that holds one layer has to write "Second". Its
    // stroke is 2 and that of "First" is 1, which tells the two apart in the file.
    project->setActivePixelwise(1);

    // Throws if the format is not offered, so the test ends there instead of saving in some other
    // format.
    auto formatOf = [&](char const* extension) {
        for (IO::OutputFormat const& format : session.offeredFormats())
            if (format.extension == extension)
                return format;
        throw std::runtime_error("format not offered");
    };
    // With two layers the entry says how much of the project the format takes. With a single layer
    // there is no such prefix, as the filters in the test of typed names show.
    EXPECT_EQ(session.filterEntry(formatOf("oxf")), "All Layers - Ombrelix File (*.oxf)");
    EXPECT_EQ(session.filterEntry(formatOf("nii")), "Current Layer - NIFTI (*.nii)");

    QString const all = m_dir.path() + "/both.oxf";
    ASSERT_TRUE(session.saveToFile(Filesystem::Url(Filesystem::Path(all.toStdString())), formatOf("oxf"), nullptr));
    Utils::Expected<OwningDataList> const both = OmbrelixFile(all.toStdString()).load();
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->size(), 2u);

    QString const current = m_dir.path() + "/current.nii";
    ASSERT_TRUE(session.saveToFile(Filesystem::Url(current.toStdString()), formatOf("nii"), nullptr)) << "a path without scheme is a file";
    // The largest value is 2, so the file holds the active layer and not the first one.
    EXPECT_EQ(python("import sys, nibabel, numpy; d = numpy.asarray(nibabel.load(sys.argv[1]).dataobj); print(int(d.max()))", {current}), "2");
}

// Layers are told apart in the file by their labels: the first layer paints 1, the second 2.
TEST_F(QuickAnnotationTest, AllLayersSavesLeaveOutTheLayersWithoutAnyLabelInAnyFrame)
{
    struct Stroke
    {
        std::size_t layer;
        int frame;
    };
    struct Case
    {
        char const* name;
        std::vector<Stroke> strokes;
        /// Per label map written: its largest label in each frame.
        std::vector<std::vector<int>> written;
    };
    QString const image = twoFrameVolume();
    // A stroke has the value layer + 1, and `written` has one inner list a map with one maximum a
    // frame. {{1, 0}} is thus one map, that of the first layer, painted in frame 0. The last case
    // matters because its first frame is empty: a layer is left out only if no frame has a label.
    // With no strokes at all, the active layer is still written, so the file is never without a
    // map.
    for (Case const& c : {Case{"painted in the first layer", {{0, 0}}, {{1, 0}}},
                          Case{"painted in the second layer", {{1, 0}}, {{2, 0}}},
                          Case{"painted in both", {{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}},
                          Case{"painted in none: the active layer's empty map", {}, {{0, 0}}},
                          Case{"painted only in the second frame", {{0, 1}}, {{0, 1}}}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Project> project = twoLayerProject();
        QuickAnnotationSession session(*project, nullptr);
        ASSERT_TRUE(session.loadFromPath(image, {}));
        ASSERT_EQ(project->currentDataSet->image->size(), 2);
        for (Stroke const& stroke : c.strokes)
            paint(*project, stroke.layer, 3, 2, 1, std::uint8_t(stroke.layer + 1), stroke.frame);

        QString const target = m_dir.path() + "/layers.oxf";
        session.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
        ASSERT_TRUE(session.save());
        EXPECT_EQ(boxTexts(), (std::vector<QString>{"Export successful: The segmentation was saved successfully."}));
        m_asked.clear();
        Utils::Expected<OwningDataList> const loaded = OmbrelixFile(target.toStdString()).load();
        ASSERT_TRUE(loaded) << loaded.error();
        std::vector<std::vector<int>> written;
        for (std::size_t i = 0; i < loaded->size(); ++i)
        {
            // The loaded list holds general data objects, so the type is checked before the frames
            // are read; a null pointer fails the test here.
            auto const* labelMap = dynamic_cast<SharedImageSet const*>((*loaded)[i]);
            ASSERT_NE(labelMap, nullptr);
            std::vector<int>& maxima = written.emplace_back();
            for (int frame = 0; frame < labelMap->size(); ++frame)
            {
                auto const* voxels = labelMap->mem(frame)->typed<std::uint8_t>();
                ASSERT_NE(voxels, nullptr);
                maxima.push_back(*std::max_element(voxels->pointer(), voxels->pointer() + voxels->elementCount()));
            }
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST_F(QuickAnnotationTest, TargetsWithoutAFittingFormatOrSchemeWriteNothing)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(volume(), {}));
    struct Case
    {
        char const* target;
        char const* box;
    };
    // The first target fails at the choice of a format, before anything is written. The other two
    // have a known extension and fail at the scheme; "httpx" makes sure that the scheme is
    // compared whole and not by its first letters.
    for (Case const& c : {Case{"/tmp/labels.xyz", "Invalid extension: Could not determine a file format for the given extension: xyz"},
                          Case{"ftp://127.0.0.1/labels.oxf", "Export failed: Unsupported export scheme: ftp"},
                          Case{"httpx://127.0.0.1/labels.oxf", "Export failed: Unsupported export scheme: httpx"}})
    {
        SCOPED_TRACE(c.target);
        m_asked.clear();
        session.setSaveUrl(Filesystem::Url(c.target));
        EXPECT_FALSE(session.save());
        EXPECT_EQ(boxTexts(), std::vector<QString>{c.box});
    }
    EXPECT_FALSE(QFile::exists("/tmp/labels.xyz"));

    // A target set beforehand keeps its name: the data are written as oxf, but the file is called
    // "plain". This differs from a name typed in the save dialog, where "labels" became
    // "labels.oxf".
    session.setSaveUrl(Filesystem::Url(Filesystem::Path((m_dir.path() + "/plain").toStdString())));
    m_asked.clear();
    EXPECT_TRUE(session.save()) << "no extension means oxf";
    EXPECT_TRUE(QFile::exists(m_dir.path() + "/plain"));
}

TEST_F(QuickAnnotationTest, UploadsOneContainerPartAndReportsTheServersCode)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(volume(), {}));
    paint(*project, 0, 2, 3, 1, 5);
    // The responder reads this by reference, so the same server first accepts the upload with 201
    // and later fails it with 500.
    int status = 201;
    LoopbackResponder server([&](HttpExchange const& exchange) {
        if (exchange.target == "/slow")
        {
            HttpReply reply = HttpReply::text(201, "");
            reply.delay = std::chrono::seconds(20);
            return reply;
        }
        return HttpReply::text(status, "");
    });
    std::string const closedPort = [] {
        LoopbackResponder gone([](HttpExchange const&) { return HttpReply::text(200, ""); });
        return gone.url();
    }();
    // The upload addresses have no extension from which a format could be told, so the format is
    // looked up with a made-up file name and passed along.
    IO::OutputFormat const oxf = *session.formatForTarget(Filesystem::Url("x.oxf"));

    ASSERT_TRUE(session.saveToFile(Filesystem::Url(server.url() + "/upload"), oxf, nullptr));
    ASSERT_EQ(server.exchanges().size(), 1u);
    HttpExchange const sent = server.exchanges().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_FALSE(sent.hasHeader("authorization"));
    std::vector<Testing::MultipartPart> const parts = Testing::multipartParts(sent);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "segmentation");
    EXPECT_EQ(parts[0].fileName, "segmentation.oxf");
    EXPECT_EQ(parts[0].type, "");
    QString const uploaded = file("uploaded.oxf", QByteArray::fromStdString(parts[0].content));
    // The uploaded part is written to a file and read by the test folder's own Python reader.
    // numpy lists the slowest axis first, so the 8 x 6 x 4 volume appears as (4, 6, 8, 1). The
    // output means one data set, the largest label 5, and one painted voxel.
    EXPECT_EQ(python("import sys, numpy; sys.path.insert(0, sys.argv[2]); from oxf_reader import read_oxf; f = read_oxf(sys.argv[1]); "
                     "print(len(f), f[0].shape, int(f[0].max()), int(numpy.count_nonzero(f[0])))",
                     {uploaded, TestSupport::sourceDir() + "/tests/support"}),
              "1 (4, 6, 8, 1) 5 1");

    // A new stroke after the upload that succeeded. The check for unsaved edits at the end of the
    // test therefore depends on the failed and the cancelled uploads alone.
    paint(*project, 0, 2, 3, 2, 6);
    status = 500;
    m_asked.clear();
    EXPECT_FALSE(session.saveToFile(Filesystem::Url(server.url() + "/upload"), oxf, nullptr));
    EXPECT_EQ(boxTexts(), std::vector<QString>{"Export failed: Uploading the segmentation failed with code 500"});
    m_asked.clear();
    EXPECT_FALSE(session.saveToFile(Filesystem::Url(closedPort + "/upload"), oxf, nullptr));
    EXPECT_EQ(boxTexts(), std::vector<QString>{"Export failed: Uploading the segmentation failed with code 0"});

    // Has to exist before the upload starts, since saveToFile does not return while its progress
    // dialog is open. The returned timer is kept in a variable because it has to live until it has
    // clicked.
    std::unique_ptr<QTimer> const cancel = TestSupport::cancelTheBusyDialogOnceShown();
    m_asked.clear();
    QElapsedTimer cancelled;
    cancelled.start();
    EXPECT_FALSE(session.saveToFile(Filesystem::Url(server.url() + "/slow"), oxf, nullptr));
    // The server would answer after 20 seconds. Returning in less than 15 shows that the cancel
    // ended the wait, not the answer.
    EXPECT_LT(cancelled.elapsed(), 15000);
    EXPECT_TRUE(boxTexts().empty()) << "a cancel is the user's choice";
    EXPECT_TRUE(session.hasUnsavedEdits()) << "nothing failed or cancelled counts as saved";
}

TEST_F(QuickAnnotationTest, LoadingReportsBadInputAndAsksBeforeDiscardingEdits)
{
    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    QString const image = volume();
    // An unreadable image ends the load: the title is "Error", the call returns false and the
    // project stays empty. An unreadable label map, tested next, gives a "Warning" instead, and
    // the image is loaded with an empty label map.
    EXPECT_FALSE(session.loadFromPath(file("notes.nii", "not an image"), {}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Error");
    EXPECT_TRUE(project->descriptors.empty());

    m_asked.clear();
    ASSERT_TRUE(session.loadFromPath(image, file("labels.nii", "garbage")));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Warning");
    EXPECT_TRUE(boxes()[0].text.startsWith("Could not load segmentation from " + m_dir.path() + "/labels.nii: ")) << boxes()[0].text.toStdString();
    EXPECT_EQ(project->currentDataSet->pixelwise()->labelMap->name(), "Label Map");

    QString const outOfRange = m_dir.path() + "/outofrange.nii.gz";
    // The volume is filled with 255, above the 250 that a label map may hold. The file itself is
    // readable, so this reaches the check of the values and not the one of the format.
    ASSERT_TRUE(IoTest::writeImage(*IoTest::set(TestSupport::frame<std::uint8_t>({8, 6, 4}, std::vector<std::uint8_t>(8 * 6 * 4, 255), {2.0, 1.5, 3.0})),
                                   outOfRange));
    m_asked.clear();
    ASSERT_TRUE(session.loadFromPath(image, outOfRange));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes()[0].text.endsWith("Cannot load label maps due to invalid values (must be between 0 and 250).")) << boxes()[0].text.toStdString();
    EXPECT_EQ(project->currentDataSet->pixelwise()->labelMap->name(), "Label Map");

    // Loading again would now discard an edit, so a box has to ask. Cancel makes the load return
    // false and keeps the edit; Discard loads the image and leaves nothing unsaved.
    paint(*project, 0, 0, 0, 0, 3);
    m_asked.clear();
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Cancel); };
    EXPECT_FALSE(session.loadFromPath(image, {}));
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(session.hasUnsavedEdits());
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Discard); };
    EXPECT_TRUE(session.loadFromPath(image, {}));
    EXPECT_FALSE(session.hasUnsavedEdits());
    EXPECT_EQ(project->descriptors.size(), 1u) << "a second load replaces the first";
}

// A label map stored with x reversed (as a tool that reorients on saving writes it) is laid on the image where it
// lies: the label statistics pair each label voxel with the image voxel under it, as nibabel's resampling does.
TEST_F(QuickAnnotationTest, ALabelMapStoredMirroredGivesTheStatisticsOfTheVoxelsItCovers)
{
    // The image has the value x + 2 in column x, and the labels cover columns 0 to 3, three rows
    // and two slices: 4 * 3 * 2 = 24 voxels with the mean (2 + 3 + 4 + 5) / 4 = 3.5. The label
    // file stores the columns reversed, with a matrix that turns column i into 7 - i. Read without
    // that matrix, the labels would lie on columns 4 to 7 and the mean would be 7.5.
    std::string const expected = python(R"(
import sys, numpy as np, nibabel as nib
from nibabel.processing import resample_from_to
affine = np.diag([2.0, 1.5, 3.0, 1.0])
affine[:3, 3] = [-4, 10, 2]
values = np.broadcast_to((np.arange(8) + 2.0)[:, None, None], (8, 6, 4)).astype(np.int16)
image = nib.Nifti1Image(values, affine)
nib.save(image, sys.argv[1])
box = np.zeros((8, 6, 4), np.uint8)
box[0:4, 1:4, 0:2] = 1
flip = np.diag([-1.0, 1, 1, 1])
flip[0, 3] = 7
labels = nib.Nifti1Image(box[::-1].copy(), affine @ flip)
nib.save(labels, sys.argv[2])
onImage = np.asarray(resample_from_to(labels, image, order=0, mode='nearest').dataobj)
print(values[onImage == 1].mean(), (onImage == 1).sum())
)",
                                        {m_dir.path() + "/image.nii.gz", m_dir.path() + "/mirrored.nii.gz"});
    // The script's own result is pinned first, so a change in nibabel's resampling shows here and
    // is not mistaken for a wrong statistic.
    ASSERT_EQ(expected, "3.5 24");

    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(m_dir.path() + "/image.nii.gz", m_dir.path() + "/mirrored.nii.gz"));
    // The message after << is evaluated only if the check fails, and then there is a box, so
    // front() is not called on an empty list.
    EXPECT_TRUE(boxes().empty()) << boxTexts().front().toStdString();
    DataSet const& dataSet = *project->currentDataSet;
    auto const statistics =
        Seg::computeLabelStatistics(dataSet.image.get(), {dataSet.pixelwise(0)->labelMap.get()}, nullptr, 0, nullptr);
    ASSERT_EQ(statistics.size(), 1u);
    // Asserted before the lookup below, because at(1) throws if the label has no statistics.
    ASSERT_EQ(statistics[0].count(1), 1u);
    EXPECT_EQ(statistics[0].at(1).mean, 3.5);
    EXPECT_EQ(statistics[0].at(1).count, 24u);
}

/// The reader processes of this process, in order.
std::vector<pid_t> readersNow()
{
    std::vector<pid_t> pids = TestSupport::readersOf(::getpid());
    // Sorted because the callers compare two such lists with ==, std::includes and
    // std::set_difference, and the latter two need sorted ranges.
    std::sort(pids.begin(), pids.end());
    return pids;
}

/// What the progress dialog of a load showed when it was cancelled.
struct CancelledDialog
{
    bool modal = false;
    QString label;
    std::vector<pid_t> readers;
};

/// Clicks Cancel on a progress dialog that shows while a reader started after `readersBefore` runs, looked for every
/// second (by then the reader has taken the file), and notes what it showed.
class DialogCanceller
{
public:
    // Works from a timer because the load blocks its caller while the progress dialog runs the
    // event loop; the timer fires within that loop. It therefore has to be created before the load
    // starts. The list of readers is captured by value, since the timer fires long after the
    // constructor has returned.
    explicit DialogCanceller(std::vector<pid_t> const& readersBefore)
    {
        QObject::connect(&m_look, &QTimer::timeout, [this, readersBefore] {
            std::vector<pid_t> const readers = readersNow();
            // True if no reader has been added: with 10 and 11 running before, a look that finds
            // 10 and 11 returns, while one that finds 10, 11 and 15 goes on to the dialog.
            // Cancelling earlier would test a load that has not started its reader yet.
            if (std::includes(readersBefore.begin(), readersBefore.end(), readers.begin(), readers.end()))
                return;
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(shown); busy && busy->isVisible())
                    if (auto* cancel = busy->findChild<QPushButton*>())
                    {
                        // The timer is stopped and the dialog's state noted before the click:
                        // Cancel closes the dialog and ends the reader, so afterwards there would
                        // be nothing left to note.
                        m_look.stop();
                        m_seen = {busy->isModal(), busy->labelText(), readers};
                        TestSupport::clickOn(cancel);
                        return;
                    }
        });
        m_look.start(1000);
    }
    CancelledDialog const& seen() const { return m_seen; }

private:
    QTimer m_look;
    CancelledDialog m_seen;
};

/// Waits until the readers of this process run steadily (those started in the background are up); the readers then.
std::vector<pid_t> steadyReaders()
{
    std::vector<pid_t> readers;
    // Two looks 300 ms apart have to agree. Readers may still be starting in the background, and a
    // list taken too early would later make one of them look like the reader of a load.
    EXPECT_TRUE(TestSupport::within(std::chrono::seconds(20), [&] {
        readers = readersNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return readersNow() == readers;
    }));
    return readers;
}

/// While it lives, readers started never finish a file. `honest` of the idle readers started before stay lent to it,
/// the others stay idle for the next load. At its end the readers kept idle, some started with the fault, are given a
/// job that is canceled at once, so that honest ones replace them for later tests.
class HangingReaders
{
public:
    // The order matters. The idle readers have to be up before the variable is set, because a
    // process keeps the environment it was started with: these stay honest, and those started
    // later hang. The list for before() is taken last, so that it also covers readers started to
    // replace the borrowed ones.
    explicit HangingReaders(std::size_t honest)
    {
        EXPECT_TRUE(TestSupport::idleReadersUp());
        ::setenv("OMBRELIX_READER_FAULT", "hang", 1);
        for (std::size_t i = 0; i < honest; ++i)
            m_held.push_back(IO::borrowReader());
        m_before = steadyReaders();
    }
    // Undoes the constructor in the order that leaves honest readers behind: the variable goes
    // first, so that replacements start without the fault, then the held readers are given back,
    // and the list has to settle before the idle ones are borrowed.
    ~HangingReaders()
    {
        ::unsetenv("OMBRELIX_READER_FAULT");
        m_held.clear();
        (void)steadyReaders();
        // More than are kept idle: every idle one is among them.
        std::vector<std::shared_ptr<IO::ReaderProcess>> idle;
        for (int i = 0; i < 3; ++i)
            idle.push_back(IO::borrowReader());
        // The callback returns false at once, which cancels the job, and a cancelled job ends its
        // reader. This removes idle readers that were started with the fault and would hang on a
        // later test's file.
        for (auto const& reader : idle)
            (void)reader->run("retire", "", {}, IO::ReaderLimits{}, [](std::uint64_t) { return false; });
    }
    // The destructor changes the environment of the process and retires readers, so a copy would
    // do both a second time.
    HangingReaders(HangingReaders const&) = delete;
    HangingReaders& operator=(HangingReaders const&) = delete;

    /// The readers that ran once it had started.
    std::vector<pid_t> const& before() const { return m_before; }

private:
    // A reader held here is not idle, so a load cannot be given it.
    std::vector<std::shared_ptr<IO::ReaderProcess>> m_held;
    std::vector<pid_t> m_before;
};

/// Quick annotation whose boxes and dialogs have a shown window as parent.
struct WindowedSession
{
    WindowedSession() { window.show(); }

    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QWidget window;
    // Declared last because it refers to the project and the window above. Members are built in
    // this order and destroyed in reverse, so both exist for as long as the session does.
    QuickAnnotationSession session{*project, &window};
};

// A file that takes long to read is read off the window's thread behind a modal progress dialog, whose Cancel ends
// the reader and says that the file was not loaded; what was shown stays. Before, the window stood still without a
// dialog until the reader's time ran out.
TEST_F(QuickAnnotationTest, ASlowFileLoadsBehindAModalProgressDialogWhoseCancelEndsTheReader)
{
    WindowedSession shown;
    Project const& project = *shown.project;
    QuickAnnotationSession& session = shown.session;
    QString const image = volume();
    // The two readers held take the idle ones started before, so that the load starts its own.
    HangingReaders const hanging(2);
    std::vector<pid_t> const& readersBefore = hanging.before();

    // Installed before the load, which returns only after the cancel that this object clicks. The
    // readers passed in are the ones that do not belong to the load.
    DialogCanceller const canceller(readersBefore);
    EXPECT_FALSE(session.loadFromPath(image, {}));
    EXPECT_TRUE(canceller.seen().modal);
    EXPECT_EQ(canceller.seen().readers.size(), readersBefore.size() + 1) << "the load's reader runs while the dialog shows";
    // The cancelled load's reader has to be gone, and no other may have ended or started: the list
    // must equal the earlier one again. Ending a process takes a moment, hence the wait of up to
    // ten seconds.
    EXPECT_TRUE(TestSupport::within(std::chrono::seconds(10), [&] { return readersNow() == readersBefore; })) << "Cancel ends the reader";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Loading canceled");
    EXPECT_EQ(boxes()[0].text, image + " was not loaded: the loading was canceled.");
    EXPECT_TRUE(project.descriptors.empty());
    EXPECT_FALSE(project.currentDataSet);
}

// The label map given with an image is read as the image is: off the window's thread behind a modal progress dialog
// whose Cancel ends its reader; the image is then shown with an empty label map, as a box says. Before, the label
// map was read on the window's thread, which stood still until the reader's time ran out.
TEST_F(QuickAnnotationTest, ASlowLabelMapLoadsBehindAModalProgressDialogWhoseCancelLeavesTheImageWithAnEmptyLabelMap)
{
    WindowedSession shown;
    Project const& project = *shown.project;
    QuickAnnotationSession& session = shown.session;
    QString const image = volume();
    QString const labels = m_dir.path() + "/labels.nii.gz";
    ASSERT_TRUE(IoTest::writeImage(*IoTest::set(TestSupport::frame<std::uint8_t>({8, 6, 4}, std::vector<std::uint8_t>(8 * 6 * 4, 1), {2.0, 1.5, 3.0})),
                                   labels));
    // One honest reader stays idle and reads the image; the label map's reader, started after it, never answers.
    HangingReaders const hanging(1);
    std::vector<pid_t> const& readersBefore = hanging.before();

    DialogCanceller const canceller(readersBefore);
    // Returns true although the label map was cancelled: the image is loaded, and the box tells
    // what is missing.
    EXPECT_TRUE(session.loadFromPath(image, labels));
    EXPECT_TRUE(canceller.seen().modal);
    // The label map's reader is one of those started after the image's (which may have started one more meanwhile).
    std::vector<pid_t> started;
    // Both lists are sorted, as set_difference needs. What remains are the readers started since
    // the snapshot, the hanging one among them.
    std::set_difference(canceller.seen().readers.begin(), canceller.seen().readers.end(), readersBefore.begin(), readersBefore.end(),
                        std::back_inserter(started));
    ASSERT_FALSE(started.empty()) << "the label map's reader runs while the dialog shows";
    // Some of the started readers may be spare ones that stay, and the test cannot tell which one
    // had the label map. It is therefore enough that one of them has gone.
    EXPECT_TRUE(TestSupport::within(std::chrono::seconds(10), [&] {
        std::vector<pid_t> const now = readersNow();
        return std::any_of(started.begin(), started.end(), [&](pid_t reader) { return std::find(now.begin(), now.end(), reader) == now.end(); });
    })) << "Cancel ends the reader";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Loading canceled");
    EXPECT_EQ(boxes()[0].text, "The label map " + labels + " was not loaded: the loading was canceled. volume.nii.gz is shown with an empty label map.");
    ASSERT_EQ(project.descriptors.size(), 1u);
    ASSERT_TRUE(project.currentDataSet);
    SharedImageSet const& labelMap = *project.currentDataSet->pixelwise()->labelMap;
    EXPECT_EQ(labelMap.name(), "Label Map");
    EXPECT_TRUE(voxelsAreAllZero(*labelMap.mem(0)));
}

// The segments of a DICOM segmentation written by another program are shown under the labels of their names, whatever
// their numbers: where two share voxels the later one holds them (the layer holds one label a voxel), a segment no
// label is named like is left out, and a box names both. Before, the map's values were taken as the layer's: shared
// voxels and numbers that differ showed under the wrong labels, and combinations as values no label defines.
TEST_F(QuickAnnotationTest, SegmentsOfASegmentationAreShownUnderTheLabelsOfTheirNames)
{
    QString const fixtures = TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py";
    // Writes the image stacks from which the segmentations below are made. The segmentation has to
    // refer to a real series, so the same folder serves as the image to load and as the source for
    // the script.
    auto const stacks = TestSupport::runProcess("/usr/bin/python3", {fixtures, "tilted", m_dir.path()});
    ASSERT_EQ(stacks.exitCode, 0) << stacks.output;
    QString const series = m_dir.path() + "/about-x";
    // Each segment is a box of 6 x 8 voxels on slices 3 and 9, each next one 3 columns right of the one before: two
    // next to each other share 30 voxels a slice, and each keeps 18 of its own.
    struct Case
    {
        QString segments;
        std::map<int, int> voxelsOfLabel;
        // The text of the box expected, empty if none may appear. "{}" stands for the path of the
        // segmentation, which is put in when the texts are compared.
        QString box;
        // Chooses between the labels of organsJson and quick annotation's numbered ones; the
        // treatment of segments without a matching name depends on it.
        bool configured = true;
        QString title = "Segments of the segmentation";
    };
    // A segment has 6 * 8 = 48 voxels on each of two slices, 96 in all, and two neighbours share 2
    // * 30 = 60. With "Liver,Spleen" the later Spleen keeps its 96 and Liver has 96 - 60 = 36
    // left; the reversed order swaps the numbers. Without a configuration the shared voxels have a
    // number of their own: 36 under 1, 60 under 2 and 36 under 3.
    std::vector<Case> const cases{
        {"Liver,Spleen", {{1, 36}, {2, 96}},
         "Liver and Spleen overlap in 60 voxels; the layer \"Organs\" holds one label a voxel, so Spleen holds them there."},
        {"Spleen,Liver", {{1, 96}, {2, 36}},
         "Spleen and Liver overlap in 60 voxels; the layer \"Organs\" holds one label a voxel, so Liver holds them there."},
        {"Spleen", {{2, 96}}, ""},
        {"Kidney,Spleen", {{2, 96}}, "No label of the layer \"Organs\" is named \"Kidney\": the segment is left out (96 voxels)."},
        // Quick annotation's own labels name no segment: the file's numbers, the shared voxels under a number of their own.
        {"Liver,Spleen", {{1, 36}, {2, 60}, {3, 36}}, "Liver and Spleen overlap in 60 voxels; the file's label 2 (\"Liver + Spleen\") holds them: the label map shown holds them "
         "under that label.\nNo label is named as a segment of the segmentation: the segments are shown by their numbers.",
         false},
        // A configuration's labels name no segment: the file is refused rather than shown under the labels of its
        // numbers (before, Pancreas was shown and saved as Liver).
        {"Pancreas", {}, "Could not load segmentation from {}: No label of the layer \"Organs\" is named \"Pancreas\", the segment of the segmentation",
         true, "Warning"},
    };
    for (Case const& each : cases)
    {
        SCOPED_TRACE(each.segments.toStdString());
        QString const segmentation = m_dir.path() + "/segmentation.dcm";
        auto const written = TestSupport::runProcess("/usr/bin/python3", {fixtures, "sparse-segmentation", series, segmentation, "3,9", each.segments});
        ASSERT_EQ(written.exitCode, 0) << written.output;
        // The boxes of earlier cases are not cleared here. Their number is noted, and what comes
        // after it belongs to this case.
        std::size_t const boxesBefore = boxes().size();

        std::unique_ptr<Project> project =
            QuickAnnotation::createProject(each.configured ? std::optional<std::string>(organsJson) : std::nullopt);
        QuickAnnotationSession session(*project, nullptr);
        // Expected to succeed for the refused segmentation as well: the image is loaded either
        // way, and the refusal shows as a warning and an empty label map.
        ASSERT_TRUE(session.loadFromPath(series, segmentation));
        std::vector<QtHelpers::DialogRequest> const all = boxes();
        std::vector<QtHelpers::DialogRequest> const shown(all.begin() + std::ptrdiff_t(boxesBefore), all.end());
        if (each.box.isEmpty())
            EXPECT_TRUE(shown.empty());
        else
        {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, each.title);
            EXPECT_EQ(shown[0].text.toStdString(), QString(each.box).replace("{}", segmentation).toStdString());
        }
        // Counts the voxels of each value. Zero fails the condition, so the background is left
        // out, and an untouched label map gives an empty map to compare with.
        std::map<int, int> voxelsOfLabel;
        MemImage const& labels = *project->currentDataSet->pixelwise()->labelMap->mem(0);
        for (std::size_t i = 0; i < labels.elementCount(); ++i)
            if (std::uint8_t const value = static_cast<std::uint8_t const*>(labels.data())[i])
                ++voxelsOfLabel[value];
        EXPECT_EQ(voxelsOfLabel, each.voxelsOfLabel);
    }
}

/// With a configuration, a label map holding values no label of the layer defines is refused naming them and their
/// voxels, as every import into a project refuses them (values above 250 in the same words); without one, quick
/// annotation's numbered labels show any value. Labelled voxels left outside the image are named in a box with the
/// file's name. Before, the values were shown and the voxels left outside named only in the log.
TEST_F(QuickAnnotationTest, ValuesNoLabelDefinesAndVoxelsOutsideTheImageAreNamedInABox)
{
    QString const image = volume();
    // Writes a label map that is zero except for the given voxel indexes. Indexes below 8 lie in
    // the first row, so there the index is also the x coordinate. `shift` is a distance in the
    // units of the spacing, not a number of voxels.
    auto const labelFile = [&](QString const& name, std::map<std::size_t, std::uint8_t> const& values, double shift = 0) {
        std::vector<std::uint8_t> voxels(8 * 6 * 4, 0);
        for (auto const& [index, value] : values)
            voxels[index] = value;
        auto labels = IoTest::set(TestSupport::frame<std::uint8_t>({8, 6, 4}, voxels, {2.0, 1.5, 3.0}));
        Eigen::Matrix4d matrix = labels->get(0)->matrix();
        // The last column of the matrix is the position of the origin, so this moves the whole map
        // along x without changing a voxel.
        matrix(0, 3) += shift;
        labels->setMatrix(matrix, 0);
        QString const path = m_dir.path() + "/" + name;
        EXPECT_TRUE(IoTest::writeImage(*labels, path));
        return path;
    };
    // Value 1 is defined as Liver; 25 occurs once and 200 twice, which gives the counts in the
    // message and also its singular and plural. The second file has 253, a value above 250, to
    // show that the configured case names it in the same words.
    QString const undefined = labelFile("undefined.nii.gz", {{1, 1}, {2, 25}, {3, 200}, {4, 200}});
    QString const above = labelFile("above.nii.gz", {{1, 1}, {2, 253}});
    // Shifted by two voxels along x: the label at x = 7 lands beyond the image.
    QString const shifted = labelFile("shifted.nii.gz", {{1, 1}, {7, 2}}, 4.0);
    struct Case
    {
        char const* name;
        QString labels;
        bool configured;
        QString box;
        std::map<int, int> voxelsOfLabel;
    };
    // A refused map leaves the image with an empty label map, so no voxels are expected there, not
    // even the one with the defined value 1. In the shifted file the label at x = 1 lands on x = 3
    // and stays, while the one at x = 7 would land on 9 in an image whose last column is 7.
    for (Case const& c :
         {Case{"undefined values", undefined, true,
               "Warning: Could not load segmentation from " + undefined +
                   ": The label map undefined.nii.gz holds the values 25 (1 voxel) and 200 (2 voxels), which no label of the layer \"Organs\" defines",
               {}},
          Case{"undefined values without a configuration", undefined, false, "", {{1, 1}, {25, 1}, {200, 2}}},
          Case{"a value above 250", above, true,
               "Warning: Could not load segmentation from " + above +
                   ": The label map above.nii.gz holds the value 253 (1 voxel), which no label of the layer \"Organs\" defines",
               {}},
          Case{"voxels outside the image", shifted, true,
               "Labels outside the image: shifted.nii.gz: 1 labelled voxel of the label map lies outside the image and was left out (label 2).",
               {{1, 1}}}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Project> project = QuickAnnotation::createProject(c.configured ? std::optional<std::string>(organsJson) : std::nullopt);
        QuickAnnotationSession session(*project, nullptr);
        m_asked.clear();
        ASSERT_TRUE(session.loadFromPath(image, c.labels));
        EXPECT_EQ(boxTexts(), c.box.isEmpty() ? std::vector<QString>() : std::vector<QString>{c.box});
        std::map<int, int> voxelsOfLabel;
        MemImage const& labels = *project->currentDataSet->pixelwise()->labelMap->mem(0);
        for (std::size_t i = 0; i < labels.elementCount(); ++i)
            if (std::uint8_t const value = static_cast<std::uint8_t const*>(labels.data())[i])
                ++voxelsOfLabel[value];
        EXPECT_EQ(voxelsOfLabel, c.voxelsOfLabel);
    }
}

TEST_F(QuickAnnotationTest, AFolderWhoseSeriesLiesInTwoSubfoldersLoadsTheWholeSeries)
{
    QString const study = m_dir.path() + "/study";
    // runpy runs the script as if it had been started from the command line. Moving sys.argv up by
    // one makes the script's path its argv[0], so "write" and the folder are the arguments it
    // sees.
    auto const made = TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                             {TestSupport::sourceDir() + "/tests/support/tilted_ct.py", "write", study});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QDir folder(study);
    ASSERT_TRUE(folder.mkdir("first") && folder.mkdir("second"));
    for (int index = 0; index < 30; ++index)
    {
        // The number is padded to three digits, as in "slice007.dcm". Slices 0 to 14 go to the
        // first folder and 15 to 29 to the second, so either folder alone would load as a
        // plausible volume of 15 slices.
        QString const name = QString("slice%1.dcm").arg(index, 3, 10, QChar('0'));
        ASSERT_TRUE(folder.rename(name, (index < 15 ? "first/" : "second/") + name));
    }

    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    ASSERT_TRUE(session.loadFromPath(study, {}));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(project->currentDataSet->image->get(0)->descriptor().slices(), 30);
}

TEST_F(QuickAnnotationTest, SeveralImageSetsOpenTheChooserSortedByText)
{
    // The images differ in size and are written in the opposite order of their names, so both the
    // sorting and the choice made below can be recognized.
    auto first = IoTest::set(TestSupport::frame<std::uint8_t>({4, 4, 1}));
    auto second = IoTest::set(TestSupport::frame<std::uint8_t>({5, 3, 1}));
    first->setName("Zeta");
    second->setName("Alpha");
    QString const path = m_dir.path() + "/two.oxf";
    ASSERT_TRUE(IoTest::writeOxf({first.get(), second.get()}, path));

    std::unique_ptr<Project> project = QuickAnnotation::createProject(std::nullopt);
    QuickAnnotationSession session(*project, nullptr);
    QStringList shown;
    // Steers the answerer, which captures it by reference: -1 closes the chooser, and another
    // number is the row to activate.
    int pick = -1;
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
        auto* list = request.widget->findChild<QListWidget*>("Datasets");
        shown.clear();
        for (int row = 0; row < list->count(); ++row)
            shown << list->item(row)->text();
        if (pick >= 0)
            emit list->itemActivated(list->item(pick));
        return std::optional(answerCode(pick >= 0 ? QDialog::Accepted : QDialog::Rejected));
    });
    EXPECT_FALSE(session.loadFromPath(path, {}));
    EXPECT_EQ(shown, (QStringList{"Alpha (2)\n5 x 3", "Zeta\n4 x 4"}));
    EXPECT_TRUE(project->descriptors.empty()) << "closing the chooser loads nothing";
    pick = 0;
    ASSERT_TRUE(session.loadFromPath(path, {}));
    // Row 0 of the chooser is Alpha, the second image in the file. A width of 5 shows that the row
    // was mapped back to its own image and not used as a position in the file.
    EXPECT_EQ(project->currentDataSet->image->get(0)->descriptor().width(), 5);
}

TEST_F(QuickAnnotationTest, TheWindowLoadsAChosenOrDroppedFileAndAsksBeforeEditsAreLost)
{
    // The controller owns the window and the project, so the references below are valid for as
    // long as it lives.
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    Project& project = *controller->project();
    QMainWindow& window = *controller->window();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    EXPECT_TRUE(controller->returnToSelection()) << "closing quick annotation leads back to the wizard";
    EXPECT_EQ(controller->mainView(), nullptr);
    auto* imageName = view.findChild<QLabel*>("ImageName");
    EXPECT_FALSE(imageName->isVisible());

    QString const first = volume();
    QString const second = m_dir.path() + "/second.nii.gz";
    ASSERT_TRUE(QFile::copy(first, second));
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::OpenFile, [&](QtHelpers::DialogRequest const& request) {
        EXPECT_EQ(request.title, "Load Data to Label");
        QtHelpers::DialogAnswer answer;
        answer.paths = QStringList{first};
        return std::optional(answer);
    });
    view.findChild<QToolButton*>("Load")->click();
    ASSERT_EQ(project.descriptors.size(), 1u);
    EXPECT_EQ(imageName->text(), "volume.nii.gz");
    EXPECT_TRUE(imageName->isVisible());

    QWidget* const image = view.annotationView().displayWidget();
    // Sends the two events of a drop straight to the display widget. The mime data live on the
    // stack and have to outlast both events, which point to them. The enter event is accepted even
    // for two files; how many there are is judged on the drop itself.
    auto drop = [&](QList<QUrl> const& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(image, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(image, &dropped);
    };
    // An unsaved stroke makes the drops meaningful: a drop of two files must not even ask, while a
    // single file has to ask before it replaces the image.
    paint(project, 0, 1, 1, 1, 4);
    m_asked.clear();
    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    EXPECT_TRUE(m_asked.empty()) << "two files are ignored";
    drop({QUrl::fromLocalFile(second)});
    EXPECT_EQ(boxTexts().size(), 1u) << "asked before the edits go";
    EXPECT_EQ(imageName->text(), "volume.nii.gz") << "the answer was Cancel";
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Discard); };
    drop({QUrl::fromLocalFile(second)});
    EXPECT_EQ(imageName->text(), "second.nii.gz");
    EXPECT_EQ(project.descriptors.size(), 1u);
    EXPECT_EQ(project.currentDataSet->pixelwise()->labelMap->name(), "Label Map");

    paint(project, 0, 1, 1, 1, 4);
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Cancel); };
    m_asked.clear();
    // close() returns false if the window refuses. With the answer Cancel the window has to stay;
    // with Discard the same call closes it.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Unsaved annotations");
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Discard); };
    EXPECT_TRUE(window.close());
}

TEST_F(QuickAnnotationTest, FunctionKeysChooseTheListedRowInQuickAnnotationAndInAProject)
{
    // Keys pressed over the image go the way of the keyboard: the display widget, the screen, the panel.
    auto const toolAfter = [](AnnotationView& screen, int key) {
        // Presses the key on the display widget, where the keyboard is while someone works on the
        // image, and returns the name of the tool that is then current.
        TestSupport::pressKeyOn(screen.displayWidget(), key);
        AnnotationPanel const& panel = screen.panel();
        return panel.actions()[std::size_t(panel.currentAction())].text;
    };
    auto const listed = [](AnnotationView& screen) {
        QStringList texts;
        // visibleActions() gives indexes into actions() and leaves out hidden tools. The function
        // keys count these listed rows, not the positions in the full list.
        for (int index : screen.panel().visibleActions())
            texts << screen.panel().actions()[std::size_t(index)].text;
        return texts;
    };

    // Both controllers are kept for the whole test, since the screens compared in the loop belong
    // to them.
    std::unique_ptr<RezudediDeruvu> const quick = RezudediDeruvu::quickAnnotation(std::nullopt);
    QString const image = volume();
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::OpenFile, [&](QtHelpers::DialogRequest const&) {
        QtHelpers::DialogAnswer answer;
        answer.paths = QStringList{image};
        return std::optional(answer);
    });
    quick->annotationOnlyView()->findChild<QToolButton*>("Load")->click();
    AnnotationView& quickScreen = quick->annotationOnlyView()->annotationView();
    ASSERT_TRUE(quickScreen.currentDataSet());

    Dadoru::LocalOpening const opened = Dadoru::openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    AnnotationView& projectScreen = opened.controller->mainView()->annotationView();

    // Quick annotation has no annotation layers, so no geometric annotation tool: the brush moves up to F2.
    struct Case
    {
        AnnotationView* screen;
        char const* what;
        int brushKey;
    };
    for (Case const& c : {Case{&quickScreen, "quick annotation", Qt::Key_F2}, Case{&projectScreen, "project", Qt::Key_F4}})
    {
        SCOPED_TRACE(c.what);
        QStringList const tools = listed(*c.screen);
        EXPECT_EQ(tools.contains("Geometric Annotations"), c.screen == &projectScreen);
        // Row 0 is left for after the loop: the pointer is the tool a window starts with, so
        // pressing F1 first would prove nothing. Row 1 is F2, and the limit of ten rows ends at
        // F10. The addition works because Qt numbers the function keys consecutively.
        for (int row = 1; row < std::min<int>(int(tools.size()), 10); ++row)
            EXPECT_EQ(toolAfter(*c.screen, Qt::Key_F1 + row), tools[row]) << "F" << row + 1;
        EXPECT_EQ(toolAfter(*c.screen, Qt::Key_F1), "Pointer");
        EXPECT_EQ(toolAfter(*c.screen, c.brushKey), "Brush");
    }
}

// Follows where the keyboard goes, so it runs with no other window beside it.
class QuickAnnotationKeyboard : public QuickAnnotationTest
{
};

TEST_F(QuickAnnotationKeyboard, ToolKeysWorkFromTheMomentTheWindowOpensAndAfterThePointerPageShows)
{
    // As `annotate FILE` opens the window: shown, then the image loaded.
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    ASSERT_TRUE(view.loadFromPath(volume(), {}));
    view.setLoadButtonVisible(false);
    window.activateWindow();
    // The keys below are sent as system input and go to whichever window has the keyboard. Without
    // waiting for this window to have it, they could be lost or reach another one.
    ASSERT_TRUE(TestSupport::waitUntil([&window] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    AnnotationPanel& panel = view.annotationView().panel();
    auto const tool = [&panel] { return panel.actions()[std::size_t(panel.currentAction())].text.toStdString(); };
    ASSERT_EQ(tool(), "Pointer");

    // Describes the focused widget for the failure messages. It is called before a key is pressed,
    // because the key may change the page and with it the focus.
    auto const where = [] {
        QWidget const* const focused = QApplication::focusWidget();
        return focused ? QString("%1 (%2)").arg(focused->metaObject()->className(), focused->objectName()).toStdString() : "nowhere";
    };
    EXPECT_EQ(QApplication::focusWidget(), view.annotationView().displayWidget()) << "the keyboard at " << where();
    // Quick annotation has no annotation layers: the brush is F2.
    std::string const opened = where();
    TestSupport::systemKey(Qt::Key_F2);
    ASSERT_EQ(tool(), "Brush") << "F2 as the window opens, the keyboard at " << opened;

    // A click into a field of the brush's page takes the keyboard there: the tool keys work from it, and after the
    // Pointer page took the brush's place.
    QAbstractSpinBox* const field = panel.stack()->currentWidget()->findChild<QAbstractSpinBox*>();
    ASSERT_TRUE(field && field->isVisible() && field->isEnabled());
    TestSupport::systemClick(field);
    ASSERT_EQ(QApplication::focusWidget(), field);
    std::string const inPage = where();
    // F1 hides the page that holds the focused field, so the keyboard has to go somewhere else.
    // The F2 that follows shows that it went to a place from which the tool keys still work.
    TestSupport::systemKey(Qt::Key_F1);
    ASSERT_EQ(tool(), "Pointer") << "F1 from the brush's page, the keyboard at " << inPage;
    std::string const pointer = where();
    TestSupport::systemKey(Qt::Key_F2);
    EXPECT_EQ(tool(), "Brush") << "F2 after the Pointer page showed, the keyboard at " << pointer;
}

TEST_F(QuickAnnotationTest, CtrlQQuitsAfterOfferingToSaveTheUnsavedEdits)
{
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    Project& project = *controller->project();
    QMainWindow& window = *controller->window();
    QString const image = volume();
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::OpenFile, [&](QtHelpers::DialogRequest const&) {
        QtHelpers::DialogAnswer answer;
        answer.paths = QStringList{image};
        return std::optional(answer);
    });
    controller->annotationOnlyView()->findChild<QToolButton*>("Load")->click();
    ASSERT_TRUE(project.currentDataSet);
    QString const target = m_dir.path() + "/labels.nii.gz";
    // With a target set, the answer Save writes the file without asking for a name, so the one
    // question expected below is the box about unsaved edits.
    controller->annotationOnlyView()->setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    paint(project, 0, 1, 1, 1, 4);

    bool offersSave = false;
    // Looks at the real message box while it is open and notes its buttons, then answers Cancel,
    // so the first Ctrl+Q leaves the window and the edits as they were.
    m_boxAnswer = [&](QtHelpers::DialogRequest const& request) {
        auto* box = qobject_cast<QMessageBox*>(request.widget);
        offersSave = box && box->standardButtons() == (QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel) &&
                     box->defaultButton() == box->button(QMessageBox::Save);
        return answerCode(QMessageBox::Cancel);
    };
    QWidget* const display = controller->annotationOnlyView()->annotationView().displayWidget();
    TestSupport::pressShortcut(display, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(boxes().size(), 1u) << "Ctrl+Q asks as closing does";
    EXPECT_EQ(boxes()[0].title, "Unsaved annotations");
    EXPECT_TRUE(offersSave) << "Save, Discard and Cancel, Save first";
    EXPECT_TRUE(window.isVisible()) << "Cancel keeps the window";
    EXPECT_FALSE(QFileInfo::exists(target));

    // Saving brings up a second box that reports the success. It has no Save button, so the answer
    // depends on the title.
    m_boxAnswer = [](QtHelpers::DialogRequest const& request) {
        return answerCode(request.title == "Unsaved annotations" ? QMessageBox::Save : QMessageBox::Ok);
    };
    TestSupport::pressShortcut(display, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QFileInfo::exists(target)) << "saved before quitting";
    EXPECT_FALSE(window.isVisible());
    // Closing the window leaves this true and leads back to the wizard. Ctrl+Q has to turn it off,
    // or the main loop would open the wizard again instead of ending.
    EXPECT_FALSE(controller->returnToSelection()) << "quitting ends the program instead of returning to the start wizard";
}

// The image's name stays in the top bar, after About, on a 1600 x 1000 screen and on a laptop screen, with Load
// beside it (as the start window opens quick annotation) and without (as `annotate` with an image does): where the
// buttons leave room a short name reads whole, a long one (or one with too little room) is cut at its end and read
// whole in the tooltip; the logo and the buttons stay whole. The windows are saved as "quick-annotation-<width>x<height>[-load].png"
// in $OMBRELIX_RENDER_DIR.
TEST_F(QuickAnnotationTest, TheImageNameStaysInTheTopBar)
{
    // The style sheet belongs to the application, and the layout measured here depends on it. The
    // guard removes it and the style variables at the end, even after a failed ASSERT, so other
    // tests run without them.
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    Utils::ScopeGuard const plain([] {
        qApp->setStyleSheet(QString());
        UI::g_uiStyleVariables.clear();
    });
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    window.show();
    auto* imageName = dynamic_cast<ElidedLabel*>(view.findChild<QLabel*>("ImageName"));
    auto* about = view.findChild<QToolButton*>("About");
    ASSERT_TRUE(imageName && about);
    for (QSize const size : {QSize(1600, 1000), QSize(1366, 720)})
        for (QString const name : {"small.nii.gz", "example4d.nii.gz", "sub-01 ses-baseline run-1 T1w.nii.gz",
                                   "sub-01_ses-baseline_run-1_anatomical_T1w_example4d_with_a_long_name_and_more_of_it_still.nii.gz"})
        {
            window.resize(size);
            QString const path = m_dir.path() + "/" + name;
            // QFile::copy does not overwrite, so each name is copied once, for the first window
            // size, and found in place for the second.
            ASSERT_TRUE(QFile::exists(path) || QFile::copy(volume(), path));
            QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::OpenFile, [&](QtHelpers::DialogRequest const&) {
                QtHelpers::DialogAnswer answer;
                answer.paths = QStringList{path};
                return std::optional(answer);
            });
            view.setLoadButtonVisible(true);
            TestSupport::clickOn(view.findChild<QToolButton*>("Load"));
            ASSERT_EQ(imageName->text(), name);
            for (bool const loadShown : {true, false})
            {
                view.setLoadButtonVisible(loadShown);
                // Showing or hiding the button posts requests for a new layout, and handling them
                // can post further ones. The second call takes these, so the positions below are
                // the final ones.
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                QString const where = QString("\"%1\" at %2x%3 %4 Load").arg(name).arg(size.width()).arg(size.height()).arg(loadShown ? "with" : "without");
                QStringList const clipped = TestSupport::clippedTexts(window, where);
                EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
                ASSERT_TRUE(imageName->isVisible()) << where.toStdString();
                // Label and button may sit in different parents, so both boxes are mapped to the
                // view before they are compared.
                QRect const nameBox(imageName->mapTo(&view, QPoint()), imageName->size());
                QRect const aboutBox(about->mapTo(&view, QPoint()), about->size());
                EXPECT_GE(nameBox.left(), aboutBox.right()) << where.toStdString() << ": after About";
                // Two ranges overlap if each begins before the other ends. The vertical overlap
                // puts the name on the same row as the button, and the comparison of left and
                // right edges above puts it after the button.
                EXPECT_TRUE(nameBox.top() < aboutBox.bottom() && nameBox.bottom() > aboutBox.top())
                    << where.toStdString() << ": beside the buttons, not on a row of its own";
                QString const shown = imageName->elidedText();
                EXPECT_FALSE(shown.contains('\n')) << shown.toStdString();
                if (name == "example4d.nii.gz")
                    TestSupport::saveRendering(window, QString("quick-annotation-%1x%2%3").arg(size.width()).arg(size.height()).arg(loadShown ? "-load" : ""));
                // On the wide screen the short name has room enough and has to be shown unchanged.
                // In the other combinations it may be cut, and the checks below look at how.
                if (name == "small.nii.gz" && size.width() == 1600)
                {
                    EXPECT_EQ(shown, name) << where.toStdString();
                    continue;
                }
                if (shown != name)
                {
                    // U+2026 is the ellipsis that marks a cut text. Without that last character
                    // the shown text has to be the beginning of the name, which proves that it was
                    // cut at its end and not in the middle.
                    EXPECT_TRUE(shown.isEmpty() || shown.endsWith(QChar(0x2026))) << where.toStdString() << " shown as " << shown.toStdString();
                    EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
                }
            }
            if (imageName->elidedText() != name)
            {
                // The event is sent directly, so the test need not wait for the pointer to rest on
                // the label. It looks at the state without Load, the last one set in the loop
                // above.
                QHelpEvent help(QEvent::ToolTip, imageName->rect().center(), imageName->mapToGlobal(imageName->rect().center()));
                QApplication::sendEvent(imageName, &help);
                EXPECT_EQ(QToolTip::text(), name);
            }
        }
}

// Its top bar and tool panel need more than 70 % of a laptop's width: the window takes what the screen allows.
TEST_F(QuickAnnotationTest, TheWindowOpensAsLargeAsTheScreenAllows)
{
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    QCoreApplication::processEvents();
    // The available geometry leaves out the space taken by panels and docks, so a window that
    // fills it is as large as the desktop allows.
    QRect const room = window.screen()->availableGeometry();
    EXPECT_GE(window.frameGeometry().width(), std::min(room.width(), window.minimumSizeHint().width()));
    // The window's own size does not include its frame. Two title bar heights are allowed for it
    // and for rounding; a window of 70 % of the width would fall far short of that.
    EXPECT_GE(window.width(), room.width() - 2 * window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
    EXPECT_GE(window.height(), room.height() - 2 * window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
}

TEST_F(QuickAnnotationTest, AnAnnotateCommandWhoseImageCannotBeLoadedKeepsLoad)
{
    Args::ParsedArgs args;
    // The command names an image that does not exist. When the image loads, `annotate` shows the
    // window without the Load button; here the load fails, and without the button the user would
    // be left with an empty window and no way to choose another file.
    args.command = Args::AnnotateCommand{(m_dir.path() + "/missing.nii.gz").toStdString(), std::nullopt, std::nullopt, std::nullopt};
    bool loadShown = false;
    whenShowing<AnnotationOnlyView>([&](QMainWindow& window, AnnotationOnlyView& view) {
        loadShown = view.findChild<QToolButton*>("Load")->isVisibleTo(&view);
        window.close();
    });
    // No wizard function is passed, so after the window closes the loop has nothing to go back to
    // and ends with 0.
    EXPECT_EQ(runMainLoop(args, {}), 0);
    EXPECT_TRUE(loadShown);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Error");
}

// Needs neither window nor session, since droppedFile is static and works on the list of addresses
// alone. What counts is the number of local files: one gives its path, while two, or none, give
// nothing.
TEST(QuickAnnotationDrop, OnlyASingleLocalFileIsTaken)
{
    using Urls = QList<QUrl>;
    EXPECT_EQ(QuickAnnotationSession::droppedFile(Urls{QUrl::fromLocalFile("/data/a.nii")}), std::optional<QString>("/data/a.nii"));
    EXPECT_EQ(QuickAnnotationSession::droppedFile(Urls{QUrl::fromLocalFile("/data/a.nii"), QUrl::fromLocalFile("/data/b.nii")}), std::nullopt);
    EXPECT_EQ(QuickAnnotationSession::droppedFile(Urls{QUrl("https://example.org/a.nii")}), std::nullopt);
    // The web address is passed over and does not count, so the list still has exactly one local
    // file, although it has two entries and the file is not the first.
    EXPECT_EQ(QuickAnnotationSession::droppedFile(Urls{QUrl("https://example.org/a.nii"), QUrl::fromLocalFile("/data/a.nii")}),
              std::optional<QString>("/data/a.nii"));
}

}    // namespace
}    // namespace Ombrelix::AppTests

#include "widgets/ViewerHandOff.h"

#include "model/DataDescriptor.h"
#include "model/ImageMetadata.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Ombrelix;
using TestSupport::RecordedDialogs;

namespace {

// An independent reader of the workspace, written from docs/workspace-format.md and docs/properties-xml.md: prints
// what a viewer would take from the file as JSON.
char const* const workspaceReader = R"PY(
import json, sys, xml.etree.ElementTree as ET

def value(param):
    kind, text = param.get("kind", "string"), param.text or ""
    if kind == "string[]":
        return json.loads(text) if text else []
    if kind.endswith("[]"):
        return [scalar(kind[:-2], item) for item in text.split()]
    return scalar(kind, text)

def scalar(kind, text):
    if kind == "bool": return text in ("true", "1")
    if kind in ("int", "uint"): return int(text)
    if kind in ("float", "double"): return float(text)
    return text

def group(element):
    result = {p.get("name"): value(p) for p in element.findall("param")}
    for sub in element.findall("property"):
        result.setdefault("groups", []).append([sub.get("name"), group(sub)])
    return result

root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "propertyfile" and root.get("version") == "1"
print(json.dumps(group(root)))
)PY";

// The value is narrowed to eight bits, so it has to lie between 0 and 255.
PixelwiseLabelType handOffLabel(QString const& name, int value, Eigen::Vector4d const& color)
{
    PixelwiseLabelType type;
    type.name = name;
    type.value = static_cast<std::uint8_t>(value);
    type.color = color;
    return type;
}

GeometricAnnotationType annotationType(QString const& name, GeometricAnnotationKind kind)
{
    GeometricAnnotationType type;
    type.name = name;
    type.color = {1, 0, 0, 1};
    type.kind = kind;
    return type;
}

// Three frames of 16 by 12, matching the metadata in buildProject.
std::unique_ptr<SharedImageSet> labelMap()
{
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    for (int frame = 0; frame < 3; ++frame)
    {
        auto image = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(16, 12, 1));
        // Frames 0, 1 and 2 get the values 1, 2 and 1, so both labels of the layer occur.
        image->setValue(static_cast<std::uint8_t>(1 + frame % 2), 4, 5);
        set->add(std::move(image));
    }
    return set;
}

// A file that cannot be opened reads as empty, the same as an empty one. A caller that compares
// contents should first make sure there are some.
QByteArray contents(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path is set through a short-lived settings object, while openInViewer is not passed any
// settings. An empty path means that no viewer is configured.
void setViewer(QString const& path)
{
    DadoruSettings settings;
    settings.m_dodazezaRedidPath = path.toStdString();
}

QString writeScript(QString const& path, QByteArray const& text)
{
    QFile script(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return the path.
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(text);
    // Closing writes out the buffered text, so the script is complete before anything can start
    // it.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gives each test its own folder tree, viewer script and temporary directory, and puts the process
// environment back afterwards, as TMPDIR is shared by the whole process.
class ViewerHandOff : public ::testing::Test
{
protected:
    // Runs once for the suite, before the first test loads or saves an image.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        // The viewer setting is read from the stored settings.
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ViewerHandOff"));
        ASSERT_TRUE(m_root.isValid());
        m_temp = m_root.path() + "/tmp";
        m_received = m_root.path() + "/received";
        QDir().mkpath(m_temp);
        QDir().mkpath(m_received);
        // The old value is read before it is overwritten. A separate flag is needed because
        // qgetenv returns an empty array both for an unset variable and for an empty one.
        m_oldTemp = qgetenv("TMPDIR");
        m_hadTemp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", m_temp.toUtf8());
        // The script learns its target folder from this variable, which it inherits when it is
        // started from this process.
        qputenv("STUB_VIEWER_OUT", m_received.toUtf8());
        // The stub viewer keeps a copy of the workspace it was given, under a hidden name until it is whole.
        setViewer(writeScript(m_root.path() + "/viewer", "#!/bin/sh\nkept=\"$STUB_VIEWER_OUT/$(basename \"$1\")\"\n"
                                                         "cp \"$1\" \"$STUB_VIEWER_OUT/.copying\" && mv \"$STUB_VIEWER_OUT/.copying\" \"$kept\"\n"));
    }
    void TearDown() override
    {
        if (m_hadTemp)
            qputenv("TMPDIR", m_oldTemp);
        else
            qunsetenv("TMPDIR");
        // The script disappears with the temporary folder, so the setting must not keep pointing
        // at it.
        setViewer({});
    }

    /// A local project with a label-map layer and a landmark layer when asked, and one dataset of three frames with
    /// a stored label map and landmarks.
    DataDescriptor& buildProject(bool withLabelLayer)
    {
        // The returned descriptor belongs to m_project and stays valid only as long as that does.
        // A second call would replace the project and leave earlier references dangling.
        Project::Settings settings;
        settings.name = "Heart";
        settings.path = m_root.path() + "/project";
        settings.projectType = withLabelLayer ? Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations}
                                              : Flags<Project::ProjectType>(Project::GeometricAnnotations);
        settings.dataType = 0x1;
        Project::PixelwiseLayers pixelwise;
        if (withLabelLayer)
            pixelwise.push_back(std::make_unique<PixelwiseLayer>(
                "Chambers", "", std::vector{handOffLabel("Left ventricle", 1, {1, 0, 0, 1}), handOffLabel("Myocardium", 2, {0, 0.5, 1, 1})}));
        Project::GeometricAnnotationLayers geometric;
        geometric.push_back(std::make_unique<GeometricAnnotationLayer>(
            "Landmarks", "", std::vector{annotationType("Apex", GeometricAnnotationKind::Landmark), annotationType("Base", GeometricAnnotationKind::Landmark),
                                         annotationType("Valve", GeometricAnnotationKind::BoundingBox)}));
        m_project = Project::createNewLocalProject(settings, std::move(pixelwise), std::move(geometric));
        // Without a label layer there is no index to activate, hence the empty optional; the
        // landmark layer is always the first of its kind.
        m_project->setActivePixelwise(withLabelLayer ? std::optional<std::size_t>(0) : std::nullopt);
        m_project->setActiveGeometricAnnotations(0);

        // Size and frame count must agree with labelMap() and with the three lists of landmarks
        // below.
        ImageMetadata metadata;
        metadata.width = 16;
        metadata.height = 12;
        metadata.slices = 1;
        metadata.images = 3;
        metadata.channels = 1;
        DataSource source;
        // Only the name is used here: no such file is created, and the tests merely look for it in
        // the workspace.
        source.path = (m_root.path() + "/scan.nii").toStdString();
        m_project->descriptors.push_back(DataDescriptor::create(*m_project, "Patient 12", metadata, source));
        DataDescriptor& descriptor = *m_project->descriptors.back();

        if (withLabelLayer)
        {
            EXPECT_TRUE(descriptor.pixelwise()->saveLabelMap(*labelMap(), true, "", nullptr));
        }
        // The outer index is the frame and the first number of each annotation is its type. Frame
        // 0 holds an Apex, a Base, a Valve box and a second Apex, frame 1 holds nothing, and frame
        // 2 holds one more Apex.
        std::vector<std::vector<GeometricAnnotation>> landmarks(3);
        landmarks[0] = {{0, Eigen::Vector3d(1, 2, 0)}, {1, Eigen::Vector3d(5, 5, 0)}, {2, Geometry::AlignedBox({0, 0, 0}, {3, 3, 0})},
                        {0, Eigen::Vector3d(3.5, 4, 0)}};
        landmarks[2] = {{0, Eigen::Vector3d(7, 8.25, 0)}};
        EXPECT_TRUE(descriptor.geometricAnnotations()->saveAnnotations(landmarks, true, "", nullptr));
        return descriptor;
    }

    /// The workspace the stub viewer received, as the independent reader sees it; null when none arrived.
    nlohmann::json receivedWorkspace()
    {
        // The viewer runs as a separate process, so its copy is polled for every 20 ms, for up to
        // ten seconds. QDir::Files leaves out hidden names, which keeps a half-written copy from
        // being picked up.
        QElapsedTimer waited;
        waited.start();
        QStringList received;
        while ((received = QDir(m_received).entryList(QDir::Files)).isEmpty() && waited.elapsed() < 10000)
            QThread::msleep(20);
        // More than one file counts as a failure just like none, since it would be unclear which
        // hand-off is being read.
        if (received.size() != 1)
            return nullptr;
        QString const path = m_received + "/" + received.front();
        TestSupport::ProcessResult const read = TestSupport::runPython(workspaceReader, {path});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        // Removed so that the next call waits for the next hand-off instead of finding this one
        // again.
        QFile::remove(path);
        return nlohmann::json::parse(read.output);
    }

    // Lists files only, sorted by name; folders and hidden files do not count.
    QStringList handedOff() const { return QDir(m_temp).entryList(QDir::Files, QDir::Name); }

    // Declared first and so destroyed last, after the project whose files lie in it.
    QTemporaryDir m_root;
    QString m_temp;
    QString m_received;
    QByteArray m_oldTemp;
    bool m_hadTemp = false;
    // Any box is answered, so that a failing hand-off cannot block the test.
    RecordedDialogs m_boxes;
    std::unique_ptr<Project> m_project;
};

// Returns the first direct subgroup of that name, or null. Each entry is a pair of name and
// content, as the reader prints it. The pointer leads into `group`, which must outlive it.
nlohmann::json const* findGroup(nlohmann::json const& group, std::string const& name)
{
    if (group.contains("groups"))
        for (nlohmann::json const& entry : group["groups"])
            if (entry[0] == name)
                return &entry[1];
    return nullptr;
}

// Collects copies of all direct subgroups of that name in file order; deeper levels are not
// searched.
std::vector<nlohmann::json> groupsNamed(nlohmann::json const& group, std::string const& name)
{
    std::vector<nlohmann::json> found;
    if (group.contains("groups"))
        for (nlohmann::json const& entry : group["groups"])
            if (entry[0] == name)
                found.push_back(entry[1]);
    return found;
}

}    // namespace

TEST_F(ViewerHandOff, HandsTheDatasetLabelsAndLandmarksToTheViewer)
{
    DataDescriptor const& descriptor = buildProject(true);
    QString const stored = descriptor.pixelwise()->dataPath();
    // Taken before the first hand-off, to be compared after the last one.
    QByteArray const storedBytes = contents(stored);
    ASSERT_FALSE(storedBytes.isEmpty());
    RecordedDialogs boxes;

    struct Case
    {
        // The experiment path is empty when there is no experiment result; only then may the
        // output list lack its third entry.
        char const* what;
        bool save;
        QString experiment;
        char const* outputUids;
    };
    // Empty in the first round, so the check for leftovers starts to matter with the second case.
    QStringList earlier;
    for (Case const& c : {Case{"Database screen", true, "", "data dadoru"},
                          Case{"Experiments screen", false, m_root.path() + "/experiments/result.oxf", "data dadoru experiment"},
                          Case{"no save flag", false, "", "data dadoru"}})
    {
        UI::openInViewer(*m_project, descriptor, c.save, c.experiment);
        nlohmann::json const workspace = receivedWorkspace();
        ASSERT_FALSE(workspace.is_null()) << c.what << (m_boxes.seen().empty() ? QString() : m_boxes.seen().front()).toStdString();
        EXPECT_EQ(workspace["workspaceVersion"], 10);
        nlohmann::json const* algorithms = findGroup(workspace, "Algorithms");
        ASSERT_TRUE(algorithms) << c.what;
        nlohmann::json const* load = findGroup(*algorithms, "Load dadoru");
        ASSERT_TRUE(load) << c.what;
        EXPECT_EQ((*load)["name"], "Patient 12");
        EXPECT_EQ((*load)["pixelwiseProject"], true);
        EXPECT_EQ((*load)["execute"], true);
        EXPECT_EQ((*load)["inputUids"], "");
        EXPECT_EQ((*load)["outputUids"], c.outputUids) << c.what;
        EXPECT_EQ((*load)["algorithm"], "AS.LoadDadoru");
        EXPECT_EQ((*load)["dataPath"].get<std::string>().find("scan.nii") != std::string::npos, true);
        ASSERT_TRUE(findGroup(*load, "dataSource"));
        EXPECT_EQ(load->contains("expDadoruPath"), !c.experiment.isEmpty()) << c.what;
        if (!c.experiment.isEmpty())
        {
            EXPECT_EQ((*load)["expDadoruPath"], c.experiment.toStdString());
        }

        // The viewer loads a private copy that carries the label names; saving goes to the layer's own file.
        QString const copy = QString::fromStdString((*load)["dadoruPath"].get<std::string>());
        EXPECT_NE(copy, stored);
        EXPECT_TRUE(copy.startsWith(m_temp)) << copy.toStdString();
        // The mask covers every right of group and others, so zero means that only the owner has
        // access.
        EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        OmbrelixFile container(copy.toStdString());
        auto sets = container.load();
        ASSERT_TRUE(sets && sets->size() == 1) << c.what;
        // The label names travel inside the image file as a component. Value 2 is Myocardium in
        // the layer, so finding it shows that names were matched to the right values.
        auto const* labels = (*sets)[0]->components().get<LabelDataComponent>();
        ASSERT_TRUE(labels);
        EXPECT_EQ(labels->labelConfig(2)->name, "Myocardium");

        nlohmann::json const* save = findGroup(*algorithms, "Save dadoru");
        ASSERT_EQ(save != nullptr, c.save) << c.what;
        if (save)
        {
            // Saving names the stored file, not the copy that was loaded, and is marked not to
            // execute, whereas loading is marked to execute.
            EXPECT_EQ((*save)["dadoruPath"], stored.toStdString());
            EXPECT_EQ((*save)["execute"], false);
            EXPECT_EQ((*save)["inputUids"], "dadoru");
            EXPECT_EQ((*save)["algorithm"], "AS.SaveDadoru");
        }

        std::vector<nlohmann::json> const points = groupsNamed(*findGroup(workspace, "Annotations"), "GlPoint");
        ASSERT_EQ(points.size(), 4u) << "landmarks only, the box is left out";
        std::vector<std::pair<std::string, std::uint64_t>> named;
        for (nlohmann::json const& point : points)
        {
            named.emplace_back(point["name"], point["frame"]);
            EXPECT_EQ(point["labelText"], point["name"]);
            EXPECT_EQ(point["maxPoints"], 1);
            EXPECT_EQ(point["parentDataUid"], "data");
        }
        // Numbers count per type and run on across frames: frame 0 gives Apex 1, Base 1 and Apex
        // 2, and frame 2 continues with Apex 3. The box takes no number.
        EXPECT_EQ(named, (std::vector<std::pair<std::string, std::uint64_t>>{{"Apex 1", 0}, {"Base 1", 0}, {"Apex 2", 0}, {"Apex 3", 2}}));
        // These coordinates have exact binary representations, so comparing them for equality is
        // sound after the trip through text.
        EXPECT_EQ(points[3]["points"], (std::vector<double>{7, 8.25, 0}));

        // This hand-off's workspace and copy are all that is left in the temporary folder.
        QStringList const files = handedOff();
        EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();
        for (QString const& file : earlier)
            EXPECT_FALSE(files.contains(file)) << "earlier hand-offs are removed";
        earlier = files;
    }
    EXPECT_EQ(contents(stored), storedBytes) << "the project's label map is never rewritten";
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(ViewerHandOff, TheHandedOffFilesGoWhenTheProgramEnds)
{
    // EXPECT_EXIT runs the block in a child process. std::exit runs the exit handlers but does not
    // unwind the stack, so the fixture and its folder survive for the parent to inspect. The child
    // waits for the workspace before it exits, as the viewer could otherwise find its file gone.
    // Exit code 3 tells that the workspace did not arrive or that the two files were not there, in
    // which case an empty folder afterwards would prove nothing.
    DataDescriptor const& descriptor = buildProject(true);
    EXPECT_EXIT(
        {
            UI::openInViewer(*m_project, descriptor, true, "");
            bool const received = !receivedWorkspace().is_null();
            std::exit(received && handedOff().size() == 2 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(handedOff().isEmpty()) << handedOff().join(", ").toStdString();
}

TEST_F(ViewerHandOff, WithoutALabelMapLayerOnlyTheDataIsLoaded)
{
    DataDescriptor const& descriptor = buildProject(false);
    // Asks for saving and names an experiment result, yet neither may show up in the workspace:
    // both concern label maps, and this project has no layer for them.
    UI::openInViewer(*m_project, descriptor, true, m_root.path() + "/result.oxf");
    nlohmann::json const workspace = receivedWorkspace();
    ASSERT_FALSE(workspace.is_null()) << (m_boxes.seen().empty() ? QString() : m_boxes.seen().front()).toStdString();
    nlohmann::json const* algorithms = findGroup(workspace, "Algorithms");
    nlohmann::json const* load = findGroup(*algorithms, "Load dadoru");
    EXPECT_EQ((*load)["pixelwiseProject"], false);
    EXPECT_EQ((*load)["outputUids"], "data");
    EXPECT_FALSE(load->contains("dadoruPath"));
    EXPECT_FALSE(load->contains("expDadoruPath"));
    EXPECT_EQ(findGroup(*algorithms, "Save dadoru"), nullptr);
    // The landmarks do not depend on the label layer, so the same four points arrive as in the
    // full project.
    EXPECT_EQ(groupsNamed(*findGroup(workspace, "Annotations"), "GlPoint").size(), 4u);
    EXPECT_EQ(handedOff().size(), 1) << "only the workspace";
}

TEST_F(ViewerHandOff, ABadViewerSettingIsReportedAndNothingIsWritten)
{
    DataDescriptor const& descriptor = buildProject(true);
    // writeScript makes its file executable, so the right is taken away again to get a file that
    // exists but cannot be run.
    QString const plain = writeScript(m_root.path() + "/notes.txt", "not a program");
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);
    // This one exists and is executable, so it passes the checks on the path and fails only when
    // it is started, because its interpreter does not exist. That is why it has a message of its
    // own.
    QString const broken = writeScript(m_root.path() + "/broken-viewer", "#!/nonexistent/interpreter\n");
    struct Case
    {
        QString setting;
        QString box;
    };
    QString const notValid = "Error in Dodazeza Redid: The path '%1' is not a valid Dodazeza Redid executable.\nPlease configure it in the Application settings.";
    // In order: no path set, a folder, a missing file, a file without the right to execute, and a
    // program that does not start.
    for (Case const& c : {Case{"", "Error in Dodazeza Redid: The path of the Dodazeza Redid has not been set.\nPlease configure it in the Application settings."},
                          Case{m_root.path(), notValid.arg(m_root.path())},
                          Case{m_root.path() + "/missing", notValid.arg(m_root.path() + "/missing")},
                          Case{plain, notValid.arg(plain)},
                          Case{broken, QString("Error in Dodazeza Redid: The Dodazeza Redid '%1' could not be started.").arg(broken)}})
    {
        setViewer(c.setting);
        // A fresh recorder for each case, so the count of one covers this hand-off alone.
        RecordedDialogs boxes;
        UI::openInViewer(*m_project, descriptor, true, {});
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen().front().toStdString(), c.box.toStdString());
        // Holds for the last case as well, where the failure shows only once the viewer is
        // started: neither workspace nor label copy may remain.
        EXPECT_TRUE(handedOff().isEmpty()) << c.setting.toStdString();
    }
}

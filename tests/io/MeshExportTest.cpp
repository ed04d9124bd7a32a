/*
 * Exports small synthetic label maps as mesh files and measures the results with a Python script
 * that shares no code with the exporter. The maps come from labelMap and get their label names
 * from nameLabels; the fixture supplies the output folder, lists what was written there and turns
 * the script's output into JSON objects. The tests cover geometry in world coordinates, agreement
 * between the formats, disturbed writes, and file naming by label and frame. Expected volumes and
 * centres follow from the block, spacing and offset chosen in labelMap, so changing those means
 * changing the numbers in the tests.
 */
#include "io/MeshExport.h"

#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/Mesh.h"
#include "sdk/io/MeshIoAlgorithm.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Ombrelix;

namespace {

/// Reads mesh files without our code and prints, per file, a JSON object: triangle and point counts, whether every
/// edge belongs to exactly two triangles, the enclosed volume and the centre of the points.
constexpr char const* meshReader = R"(
import json, struct, sys
import numpy as np

def stl(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<I", data, 80)[0]
    assert len(data) == 84 + 50 * count, "size does not match the triangle count"
    corners = [struct.unpack_from("<9f", data, 84 + 50 * i + 12) for i in range(count)]
    points, triangles = {}, []
    for corner in corners:
        triangle = []
        for k in range(3):
            key = corner[3 * k:3 * k + 3]
            triangle.append(points.setdefault(key, len(points)))
        triangles.append(triangle)
    return np.array(list(points.keys())), triangles

def obj(path):
    points, triangles = [], []
    for line in open(path):
        parts = line.split()
        if parts and parts[0] == "v":
            points.append([float(v) for v in parts[1:4]])
        elif parts and parts[0] == "f":
            triangles.append([int(v.split("/")[0]) - 1 for v in parts[1:4]])
    return np.array(points), triangles

def off(path):
    words = open(path).read().split()
    assert words[0] == "OFF"
    n, m = int(words[1]), int(words[2])
    values = words[4:]
    points = np.array(values[:3 * n], dtype=float).reshape(n, 3)
    faces = values[3 * n:]
    triangles = [[int(v) for v in faces[4 * i + 1:4 * i + 4]] for i in range(m)]
    return points, triangles

def ply(path):
    import meshio
    mesh = meshio.read(path)
    return mesh.points, mesh.get_cells_type("triangle").tolist()

def wrl(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    importer = vtk.vtkVRMLImporter()
    importer.SetFileName(path)
    importer.Update()
    actors = importer.GetRenderer().GetActors()
    assert actors.GetNumberOfItems() == 1, "one shape"
    actors.InitTraversal()
    data = actors.GetNextActor().GetMapper().GetInput()
    cells = vtk_to_numpy(data.GetPolys().GetData()).reshape(-1, 4)
    assert (cells[:, 0] == 3).all(), "triangles only"
    return vtk_to_numpy(data.GetPoints().GetData()).astype(float), cells[:, 1:].tolist()

for path in sys.argv[1:]:
    reader = {"stl": stl, "obj": obj, "off": off, "ply": ply, "wrl": wrl}[path.rsplit(".", 1)[1]]
    points, triangles = reader(path)
    edges = {}
    volume = 0.0
    for a, b, c in triangles:
        for edge in ((a, b), (b, c), (c, a)):
            key = tuple(sorted(edge))
            edges[key] = edges.get(key, 0) + 1
        volume += np.dot(points[a], np.cross(points[b], points[c])) / 6.0
    print(json.dumps({"triangles": len(triangles), "points": len(points), "closed": all(v == 2 for v in edges.values()),
                      "volume": abs(volume), "centre": points.mean(axis=0).tolist()}))
)";

/// A 6 x 5 x `slices` label map per frame: label 1 in the block x 1..2, y 1..2, z 1..2 (z 0 for one slice), label 2
/// in the voxel (4, 3) of the last slice when `second` is set.
std::unique_ptr<SharedImageSet> labelMap(int frames, int slices, bool second)
{
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> images;
    for (int frame = 0; frame < frames; ++frame)
    {
        // The spacing differs per axis, so swapped axes or a forgotten scale would shift the
        // expected centre. One voxel measures 0.5 * 1 * 2 = 1 mm³, which lets a volume be read as
        // a voxel count.
        auto image = IoTest::frame<std::uint8_t>({6, 5, slices}, {}, Eigen::Vector3d(0.5, 1.0, 2.0));
        // Both bounds are clamped to the last slice: 4 slices give z 1..2, while a single slice
        // gives z 0..0 and the block becomes a 2 x 2 patch.
        for (int z = std::min(1, slices - 1); z <= std::min(2, slices - 1); ++z)
            for (int y = 1; y <= 2; ++y)
                for (int x = 1; x <= 2; ++x)
                    image->setValue(1, x, y, z);
        // Label 2 shares no voxel face, edge or corner with the block, whose x ends at 2, so the
        // two labels form separate surfaces.
        if (second)
            image->setValue(2, 4, 3, slices - 1);
        images.push_back(std::move(image));
    }
    auto set = IoTest::set(std::move(images), Data::Modality::Label);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    // A pure translation, set on each frame below. It makes an export that ignores the image
    // matrix miss the expected centre by 10, 20 and 30.
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(10.0, 20.0, 30.0);
    for (int frame = 0; frame < frames; ++frame)
        set->setMatrix(matrix, frame);
    return set;
}

// Gives label values a name through the set's label component, which is created on first use. A
// value may be named even if no voxel carries it.
void nameLabels(SharedImageSet const& labels, std::map<int, std::string> const& names)
{
    auto& component = labels.components().getOrCreate<LabelDataComponent>();
    for (auto const& [value, name] : names)
    {
        LabelDataComponent::LabelConfig config;
        config.name = name;
        component.setLabelConfig(value, config);
    }
}

class MeshExportTest : public ::testing::Test
{
protected:
    // Output goes into a subfolder rather than the temporary folder itself, so that a test can
    // look one level up for files that escaped.
    QString path(QString const& name) const { return m_dir.path() + "/out/" + name; }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/out")); }

    // Lists plain files sorted by name, so expected lists must be in that order too:
    // "seg_Kidney.stl" comes before "seg_Liver.stl" although Kidney is label 2. Subfolders are
    // left out.
    std::vector<std::string> written() const
    {
        std::vector<std::string> names;
        for (QString const& name : QDir(m_dir.path() + "/out").entryList(QDir::Files, QDir::Name))
            names.push_back(name.toStdString());
        return names;
    }

    // Runs the script once for the whole list. It prints one line per file in argument order, so
    // result i belongs to files[i]. A failed run is reported without stopping; empty output still
    // splits into one empty line, which gives one empty object, so calling front() on the result
    // stays valid.
    std::vector<QJsonObject> readMeshes(QStringList const& files) const
    {
        TestSupport::ProcessResult const result = TestSupport::runPython(meshReader, files);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::vector<QJsonObject> meshes;
        // Trimming drops the line break after the last object, which would otherwise add an empty
        // object at the end.
        for (QByteArray const& line : QByteArray::fromStdString(result.output).trimmed().split('\n'))
            meshes.push_back(QJsonDocument::fromJson(line).object());
        return meshes;
    }

    QTemporaryDir m_dir;
};

TEST_F(MeshExportTest, OneLabelBecomesAClosedSurfaceInWorldCoordinates)
{
    auto const labels = labelMap(1, 4, false);
    // A failed export turns into -1, which cannot equal a number of files. With one label and one
    // frame the requested name is used unchanged.
    ASSERT_EQ(IO::exportToMeshes(*labels, path("seg.stl"), nullptr).valueOr(-1), 1);
    ASSERT_EQ(written(), std::vector<std::string>{"seg.stl"});

    QJsonObject const mesh = readMeshes({path("seg.stl")}).front();
    // Needed before the closed check: the script tests that all edges are shared by two triangles,
    // and that also holds for a mesh without edges.
    EXPECT_GT(mesh.value("triangles").toInt(), 0);
    EXPECT_TRUE(mesh.value("closed").toBool());
    // The block holds 8 voxels of 1 mm³; a surface through the mid-points between voxels cuts its edges off.
    EXPECT_GT(mesh.value("volume").toDouble(), 4.0);
    EXPECT_LE(mesh.value("volume").toDouble(), 8.0 + 1e-6);
    // The block covers indices 1 and 2 on each axis, so its middle is index 1.5. Scaled by the
    // spacing and moved by the offset this gives (10.75, 21.5, 33).
    std::vector<double> const centre{10.0 + 1.5 * 0.5, 20.0 + 1.5 * 1.0, 30.0 + 1.5 * 2.0};
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(mesh.value("centre").toArray().at(axis).toDouble(), centre[std::size_t(axis)], 1e-3) << axis;
}

// Writes one label map in five formats and takes the STL result as the reference for the others.
// Afterwards the project's own reader has to find the same number of triangles, and unknown
// extensions have to fail without leaving a file.
TEST_F(MeshExportTest, MeshFormatsFollowTheExtension)
{
    auto const labels = labelMap(1, 4, false);
    QStringList files;
    for (QString const extension : {"stl", "obj", "off", "ply", "wrl"})
    {
        files << path("seg." + extension);
        EXPECT_EQ(IO::exportToMeshes(*labels, files.back(), nullptr).valueOr(-1), 1) << extension.toStdString();
    }
    // PLY through meshio, VRML through VTK's importer.
    std::vector<QJsonObject> const meshes = readMeshes(files);
    ASSERT_EQ(meshes.size(), 5u);
    for (QJsonObject const& mesh : meshes)
    {
        // The triangle count has to match exactly, whereas volume and centre get a tolerance
        // because the formats store coordinates with different precision.
        EXPECT_EQ(mesh.value("triangles"), meshes.front().value("triangles"));
        EXPECT_TRUE(mesh.value("closed").toBool());
        EXPECT_NEAR(mesh.value("volume").toDouble(), meshes.front().value("volume").toDouble(), 1e-3);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(mesh.value("centre").toArray().at(axis).toDouble(), meshes.front().value("centre").toArray().at(axis).toDouble(), 1e-3);
    }

    // Each file reads back as the mesh that was written.
    for (QString const& file : files)
    {
        SCOPED_TRACE(file.toStdString());
        MeshIoAlgorithm reader;
        reader.setLocation(file.toStdString());
        reader.compute();
        ASSERT_EQ(reader.status(), Algorithm::Success) << reader.error();
        // Takes the first output of kind Mesh; the pointer is checked before the cast below, which
        // relies on that kind.
        std::unique_ptr<Data> const read = reader.takeOutput().extractFirst(Data::Kind::Mesh);
        ASSERT_TRUE(read);
        EXPECT_EQ(int(static_cast<Mesh const&>(*read).triangles.size()), meshes.front().value("triangles").toInt());
    }

    for (char const* name : {"seg.xyz", "seg.vtk"})
    {
        auto const unknown = IO::exportToMeshes(*labels, path(name), nullptr);
        ASSERT_FALSE(unknown) << name;
        EXPECT_NE(unknown.error().find("No mesh format"), std::string::npos) << unknown.error();
    }
    // The folder still holds the five meshes from above, so the two names are searched for instead
    // of comparing the whole list.
    std::vector<std::string> const names = written();
    EXPECT_TRUE(std::find(names.begin(), names.end(), "seg.xyz") == names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "seg.vtk") == names.end());
}

TEST_F(MeshExportTest, EveryMeshFormatSurvivesShortWritesLinksAndReadOnlyFolders)
{
    auto const labels = labelMap(1, 4, false);
    // The callback writes to whichever path it is handed and reports success alone, not the file
    // count. The label map is built once and shared by the five formats.
    for (char const* name : {"seg.stl", "seg.obj", "seg.off", "seg.ply", "seg.wrl"})
        TestSupport::expectDurableWrites({name, name, [&](std::string const& file) {
                                              return bool(IO::exportToMeshes(*labels, QString::fromStdString(file), nullptr));
                                          }});
}

TEST_F(MeshExportTest, FileNamesTellLabelsAndFramesApart)
{
    struct Case
    {
        int frames;
        int slices;
        bool second;
        QString path;
        std::vector<std::string> files;
    };
    // The label name appears only when the map contains several labels, and the frame number only
    // when there are several frames, label first. Both go before the first dot, so "a.b.stl"
    // becomes "a_Kidney.b.stl". In the last case label 2 has a name but no voxel, so no label name
    // is added.
    std::vector<Case> const cases{
        {1, 4, true, "seg.stl", {"seg_Kidney.stl", "seg_Liver.stl"}},
        {1, 4, true, "a.b.stl", {"a_Kidney.b.stl", "a_Liver.b.stl"}},
        {3, 1, true, "seg.stl", {"seg_Kidney_0.stl", "seg_Kidney_1.stl", "seg_Kidney_2.stl", "seg_Liver_0.stl", "seg_Liver_1.stl", "seg_Liver_2.stl"}},
        {3, 1, false, "seg.stl", {"seg_0.stl", "seg_1.stl", "seg_2.stl"}},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.path.toStdString() + " frames " + std::to_string(test.frames));
        // Starts each case with an empty folder, since written() would otherwise also list the
        // files of the case before.
        QDir(m_dir.path() + "/out").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/out"));
        auto const labels = labelMap(test.frames, test.slices, test.second);
        nameLabels(*labels, {{1, "Liver"}, {2, "Kidney"}});
        EXPECT_EQ(IO::exportToMeshes(*labels, path(test.path), nullptr).valueOr(-1), int(test.files.size()));
        EXPECT_EQ(written(), test.files);
    }
}

TEST_F(MeshExportTest, LabelNamesCannotLeaveTheFolderOrOverwriteEachOther)
{
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames;
    // Five voxels in a row, each a label of its own, so five files are expected.
    frames.push_back(IoTest::frame<std::uint8_t>({5, 1, 1}, {1, 2, 3, 4, 5}));
    auto const labels = IoTest::set(std::move(frames), Data::Modality::Label);
    nameLabels(*labels, {{1, "../../evil"}, {2, "a/b"}, {3, "a:b"}, {4, ""}, {5, "Leber Ä"}});

    EXPECT_EQ(IO::exportToMeshes(*labels, path("seg.stl"), nullptr).valueOr(-1), 5);
    // Characters unfit for a file name become underscores: the six in "../../" plus the separator
    // give seven before "evil". "a/b" and "a:b" both turn into "a_b", so the later one gets its
    // label value 3 appended. An empty name falls back to "Label4", and the umlaut is kept.
    EXPECT_EQ(written(), (std::vector<std::string>{"seg_Label4.stl", "seg_Leber_Ä.stl", "seg_______evil.stl", "seg_a_b.stl", "seg_a_b_3.stl"}));
    // Looks in the folder above the output; the output folder itself is not a file and so does not
    // show up.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList());
}

}    // namespace

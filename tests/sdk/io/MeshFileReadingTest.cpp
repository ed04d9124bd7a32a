#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/Mesh.h"
#include "sdk/io/MeshFileJob.h"
#include "sdk/io/MeshIoAlgorithm.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ReaderProcesses.h"

#include <QDir>
#include <QTemporaryDir>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <fstream>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

class MeshFileReadingTest : public ::testing::Test
{
protected:
    std::string write(std::string const& name, std::string const& bytes)
    {
        std::string const path = m_dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    struct Read
    {
        std::unique_ptr<Mesh> mesh;
        std::string error;
    };

    static Read read(std::string const& path)
    {
        MeshIoAlgorithm reader;
        reader.setLocation(path);
        reader.compute();
        std::unique_ptr<Data> data = reader.takeOutput().extractFirst(Data::Kind::Mesh);
        EXPECT_EQ(reader.status() == Algorithm::Success, bool(data)) << path;
        return {std::unique_ptr<Mesh>(static_cast<Mesh*>(data.release())), reader.error()};
    }

    QTemporaryDir m_dir;
};

void putBytes(std::string& bytes, void const* value, std::size_t size, bool bigEndian = false)
{
    auto const* in = static_cast<char const*>(value);
    for (std::size_t i = 0; i < size; ++i)
        bytes += in[bigEndian ? size - 1 - i : i];
}

template <class T>
void put(std::string& bytes, T value, bool bigEndian = false)
{
    putBytes(bytes, &value, sizeof value, bigEndian);
}

/// The tetrahedron (0,0,0) (10,0,0) (0,10,0) (0,0,10) as four triangles, in binary STL.
std::string binaryStlTetrahedron()
{
    float const corners[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    int const faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::string bytes = "solid but binary";
    bytes.resize(80, ' ');
    put<std::uint32_t>(bytes, 4);
    for (auto const& face : faces)
    {
        for (int i = 0; i < 3; ++i)
            put<float>(bytes, 0.0f);
        for (int corner : face)
            for (float coordinate : corners[corner])
                put<float>(bytes, coordinate);
        put<std::uint16_t>(bytes, 0);
    }
    return bytes;
}

/// The tetrahedron in binary PLY, with a colour on each vertex, a further element before the faces and the indices as
/// unsigned shorts.
std::string binaryPlyTetrahedron(bool bigEndian)
{
    std::string bytes = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                        " 1.0\nelement vertex 4\nproperty double x\nproperty uchar red\nproperty double y\nproperty double z\n"
                        "element edge 1\nproperty list uchar int vertices\nproperty short tag\n"
                        "element face 2\nproperty uint8 flags\nproperty list uchar ushort vertex_indices\nend_header\n";
    double const corners[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    for (auto const& corner : corners)
    {
        put<double>(bytes, corner[0], bigEndian);
        put<std::uint8_t>(bytes, 200);
        put<double>(bytes, corner[1], bigEndian);
        put<double>(bytes, corner[2], bigEndian);
    }
    put<std::uint8_t>(bytes, 2);
    put<std::int32_t>(bytes, 0, bigEndian);
    put<std::int32_t>(bytes, 1, bigEndian);
    put<std::int16_t>(bytes, -1, bigEndian);
    // A triangle and a quadrilateral.
    put<std::uint8_t>(bytes, 0);
    put<std::uint8_t>(bytes, 3);
    for (std::uint16_t index : {0, 2, 1})
        put<std::uint16_t>(bytes, index, bigEndian);
    put<std::uint8_t>(bytes, 0);
    put<std::uint8_t>(bytes, 4);
    for (std::uint16_t index : {0, 1, 3, 2})
        put<std::uint16_t>(bytes, index, bigEndian);
    return bytes;
}

/// The PLY with the lines of its header ended by CR alone.
std::string carriageReturnHeader(std::string ply)
{
    std::size_t const headerEnd = ply.find("end_header\n") + 11;
    std::replace(ply.begin(), ply.begin() + std::ptrdiff_t(headerEnd), '\n', '\r');
    return ply;
}

std::string const textPlyHeader = "ply\r\nformat ascii 1.0\ncomment made by hand\nelement vertex 4\nproperty float x\nproperty float y\n"
                                  "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n";
std::string const textPlyBody = "0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

/// A PLY of text that declares `vertices` vertices and holds three and a face.
std::string plyClaiming(std::string const& vertices)
{
    return "ply\nformat ascii 1.0\nelement vertex " + vertices +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
           "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
}

}    // namespace

// Each format reads as the triangles it holds, polygons split around their first corner.
TEST_F(MeshFileReadingTest, EveryFormatReadsAsItsTriangles)
{
    struct Case
    {
        std::string name;
        std::string bytes;
        std::size_t vertices;
        std::size_t triangles;
    };
    std::vector<Case> const cases{
        {"binary.stl", binaryStlTetrahedron(), 12, 4},
        {"text.STL", "solid t\n facet normal 0 0 -1\n  outer loop\n   vertex 0 0 0\n   vertex 0 10 0\n   vertex 10 0 0\n  endloop\n endfacet\n"
                     " facet normal 0 0 0 outer loop vertex 0 0 0 vertex 10 0 0 vertex 0 0 1e1 endloop endfacet\nendsolid t\n",
         6, 2},
        {"quads.obj", "# a comment\nmtllib tetra.mtl\no tetra\nv 0 0 0\nv 10 0 0 1.0\nv 0 10 0\nv 0 0 10\nvt 0 0\nvn 0 0 1\n"
                      "usemtl red\nf 1/1/1 3/1/1 2/1/1\nf 1//1 2//1 4//1\nf -4 -1 -2\nf 2 3 4 4\n",
         4, 5},
        {"text.ply", textPlyHeader + textPlyBody, 4, 4},
        {"little.ply", binaryPlyTetrahedron(false), 4, 3},
        {"big.ply", binaryPlyTetrahedron(true), 4, 3},
        {"carriage-binary.ply", carriageReturnHeader(binaryPlyTetrahedron(false)), 4, 3},
        {"colours.off", "# a comment\nCOFF\n\n4 2 6\n0 0 0 255 0 0\n10 0 0 255 0 0 # red\n0 10 0 1 1 1\n0 0 10 1 1 1\n3 0 2 1\n4 0 1 3 2 7 7 7\n", 4, 3},
        {"counts.off", "OFF 3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n", 3, 1},
        {"scene.wrl", "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 10 0 0, 0 10 0] } coordIndex [0 1 2 -1] } }\n",
         3, 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Read const read = this->read(write(c.name, c.bytes));
        ASSERT_TRUE(read.mesh) << read.error;
        EXPECT_EQ(read.mesh->vertices.size(), c.vertices);
        EXPECT_EQ(read.mesh->triangles.size(), c.triangles);
        Eigen::Vector3d const largest = std::accumulate(read.mesh->vertices.begin(), read.mesh->vertices.end(), Eigen::Vector3d::Zero().eval(),
                                                        [](Eigen::Vector3d const& a, Eigen::Vector3d const& b) { return a.cwiseMax(b).eval(); });
        EXPECT_EQ(largest, Eigen::Vector3d(10, 10, c.vertices == 3 ? 0 : 10));
    }
}

// Files cut short, declaring more than they hold, with faces naming vertices they do not hold or with values that are
// no numbers are refused with the reason, by our checks in the reader, before anything is taken for them.
TEST_F(MeshFileReadingTest, DamagedFilesAreRefusedWithTheirReason)
{
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases{
        {"no-end.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n", "the header does not end with a line 'end_header'"},
        {"1e7.ply", plyClaiming("10000000"), "the header declares elements that need at least 60000002 bytes, and 26 bytes follow it"},
        {"1e9.ply", plyClaiming("1000000000"), "the header declares elements that need at least"},
        {"1e11.ply", plyClaiming("100000000000"), "the header declares elements that need at least"},
        {"1e20.ply", plyClaiming("100000000000000000000"), "line 3 of the header does not give an element's name and count"},
        {"negative.ply", textPlyHeader + "0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 -1 3\n3 0 3 2\n3 1 2 3\n", "face 1 names vertex -1, and the file holds 4 vertices"},
        {"outside.ply", textPlyHeader + "0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 4\n", "face 3 names vertex 4"},
        {"nan.ply", textPlyHeader + "0 0 0\n10 nan 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n", "vertex 1 (counted from 0) has coordinates that are not finite"},
        {"list.ply", textPlyHeader + "0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n200 1 2 3\n", "face 3 holds a list of 200 values"},
        {"float-index.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                            "property list uchar float vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "the faces have no list of vertex indices of a whole-number type"},
        {"version.ply", "ply\nformat ascii 2.0\nend_header\n", "line 2 of the header names a version other than 1.0"},
        {"binary-cut.ply", binaryPlyTetrahedron(false).substr(0, binaryPlyTetrahedron(false).size() - 3), "the file ends within its elements"},
        {"seven.off", "OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 7\n", "line 6: a face names vertex 7, and the file holds 3 vertices"},
        {"minus.off", "OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 -2 1\n", "line 6: a face names vertex -2"},
        {"cut.off", "OFF\n4 2 0\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 1 2\n", "the file ends after 1 of its 2 faces"},
        {"claims.off", "OFF\n100000000 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n", "the counts declare 100000000 vertices and 1 faces, which need at least"},
        {"not.off", "OFFICE\n3 1 0\n", "the file begins with 'OFFICE', not with an OFF keyword ('OFF', 'COFF', '4OFF', …)"},
        {"dimension.off", "nOFF\n3\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "its keyword 'nOFF' gives vertices of a dimension the file names"},
        {"infinite.off", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 0\n0 1 0 1\n3 0 1 2\n", "vertex 1 (counted from 0) has coordinates that are not finite"},
        {"zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: a face names vertex 0, which the file does not hold"},
        {"beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "a face names vertex 3 (counted from 0), and the file holds 3 vertices"},
        {"before.obj", "v 0 0 0\nf 1 2 -3\n", "line 2: a face names vertex -3"},
        {"letters.obj", "v 0 0 x\nf 1 1 1\n", "line 1: a vertex holds a value that is not a number"},
        {"count.stl", binaryStlTetrahedron().substr(0, 84 + 3 * 50), "the header declares 4 triangles, which need 284 bytes, and the file holds 234"},
        {"short-count.stl", binaryStlTetrahedron().replace(80, 4, std::string("\x03\0\0\0", 4)),
         "the header declares 3 triangles, which need 234 bytes, and the file holds 284"},
        {"short.stl", "not an STL", "too short for binary STL and is not text STL"},
        {"open.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n", "the file ends within a facet, before its 'endfacet'"},
        {"nan.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n", "not finite"},
        {"empty.obj", "v 0 0 0\n", "the file holds no triangles"},
        {"empty.wrl", "#VRML V2.0 utf8\n", "the file holds no triangles"},
        {"nan.wrl", "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, nan 0 0, 0 1 0] } coordIndex [0 1 2] } }\n",
         "The mesh has coordinates that are not finite numbers"},
    };
    // A text PLY cut within its elements lacks some it declares; cut where a line of its header ends, it has no end.
    std::string const whole = textPlyHeader + textPlyBody;
    for (std::size_t cut : {whole.size() - 2, whole.size() - 9, whole.size() - 20})
        cases.push_back({"cut-" + std::to_string(cut) + ".ply", whole.substr(0, cut), "the file ends within its elements"});
    for (std::size_t cut : {textPlyHeader.size() + 30, textPlyHeader.size() + 5, textPlyHeader.size(), textPlyHeader.size() - 1})
        cases.push_back({"cut-" + std::to_string(cut) + ".ply", whole.substr(0, cut), "bytes follow it"});
    for (std::size_t end = textPlyHeader.find('\n'); end + 1 < textPlyHeader.size() - 1; end = textPlyHeader.find('\n', end + 1))
        cases.push_back({"header-" + std::to_string(end + 1) + ".ply", whole.substr(0, end + 1), "the header does not end with a line 'end_header'"});
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string const path = write(c.name, c.bytes);
        Read const read = this->read(path);
        EXPECT_FALSE(read.mesh);
        EXPECT_NE(read.error.find("Cannot read the mesh '" + path + "': "), std::string::npos) << read.error;
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
    }
}

// A mesh is charged to the memory allowed for what a file declares before the reader takes it.
TEST_F(MeshFileReadingTest, MeshesBeyondTheMemoryAllowedAreRefused)
{
    ImageSizeLimit::setMaximumBytes(1 << 20);
    Utils::ScopeGuard const restore([] { ImageSizeLimit::setMaximumBytes(0); });
    std::string text = "OFF\n50000 1 0\n";
    for (int v = 0; v < 50000; ++v)
        text += "0 0 " + std::to_string(v) + "\n";
    text += "3 0 1 2\n";
    Read const read = this->read(write("large.off", text));
    EXPECT_FALSE(read.mesh);
    EXPECT_NE(read.error.find("50000 vertices and 1 triangles need 2.29 MB to be read and handed over, more than the 1 MB allowed"), std::string::npos)
        << read.error;

    // A mesh that fits the memory allowed, but not twice over as it is handed over from the reader.
    std::string fits = "OFF\n30000 1 0\n";
    for (int v = 0; v < 30000; ++v)
        fits += "0 0 " + std::to_string(v) + "\n";
    Read const handedOver = this->read(write("handed-over.off", fits + "3 0 1 2\n"));
    EXPECT_FALSE(handedOver.mesh);
    EXPECT_NE(handedOver.error.find("30000 vertices and 1 triangles need 1.37 MB to be read and handed over"), std::string::npos) << handedOver.error;

    // Sizes that read the same when rounded are told apart by their bytes.
    ImageSizeLimit::setMaximumBytes(2 * 43690 * 24 - 4);
    std::string close = "OFF\n43690 1 0\n";
    for (int v = 0; v < 43690; ++v)
        close += "0 0 " + std::to_string(v) + "\n";
    Read const closeRead = this->read(write("close.off", close + "3 0 1 2\n"));
    EXPECT_NE(closeRead.error.find("need 2 MB (2097144 bytes) to be read and handed over, more than the 2 MB (2097116 bytes) allowed"),
              std::string::npos)
        << closeRead.error;
}

// The material libraries an OBJ names, beside it or anywhere else, are not read: a file of other text named as one
// does not stop the mesh nor show up in what is said about it, and naming one a million times costs nothing.
TEST_F(MeshFileReadingTest, MaterialLibrariesAreNotRead)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("meshes"));
    std::string const secret = write("secret.mtl", "newmtl a\nKd 1 1 TOPSECRET\n");
    std::string const faces = "v 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\n";
    std::string many;
    for (int line = 0; line < 1000000; ++line)
        many += "mtllib ../secret.mtl\n";
    for (auto const& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"meshes/up.obj", "mtllib ../secret.mtl\n" + faces},
             {"meshes/absolute.obj", "mtllib " + secret + "\n" + faces},
             {"meshes/beside.obj", "mtllib ../meshes/../secret.mtl\nusemtl a\n" + faces},
             {"meshes/many.obj", many + faces}})
    {
        SCOPED_TRACE(name);
        Read const read = this->read(write(name, text));
        ASSERT_TRUE(read.mesh) << read.error;
        EXPECT_EQ(read.mesh->triangles.size(), 1u);
    }
}

// Cancelling stops the reader at once, whatever it is doing.
TEST_F(MeshFileReadingTest, CancelEndsTheReader)
{
    std::string const path = write("tetra.off", "OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n");
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "hang", 1);
    IO::ReaderProcess reader;
    bool const started = reader.start();
    ::unsetenv("OMBRELIX_READER_FAULT");
    ASSERT_TRUE(started);
    int asked = 0;
    auto const read = IO::readMeshFile(path, [&asked] { return ++asked < 3; }, &reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "'" + path + "' was not read: canceled");
    EXPECT_EQ(asked, 3);
}

namespace {

/// The triangle count, the summed area of the triangles and the bounding box of their corners: what a mesh is
/// whatever its vertices' order and its polygons' split into triangles.
struct MeshShape
{
    std::size_t triangles = 0;
    double area = 0.0;
    Eigen::AlignedBox3d box;
};

MeshShape shapeOf(Mesh const& mesh)
{
    MeshShape shape;
    shape.triangles = mesh.triangles.size();
    for (auto const& triangle : mesh.triangles)
    {
        Eigen::Vector3d const& a = mesh.vertices[triangle[0]];
        shape.area += 0.5 * (mesh.vertices[triangle[1]] - a).cross(mesh.vertices[triangle[2]] - a).norm();
        for (std::uint32_t corner : triangle)
            shape.box.extend(mesh.vertices[corner]);
    }
    return shape;
}

/// The same of the file as VTK's reader of its format ("vtk") or meshio ("meshio") reads it.
MeshShape referenceShape(std::string const& reader, std::string const& path)
{
    static std::string const script = R"(
import sys, warnings
import numpy as np
warnings.filterwarnings('ignore')
reader, path = sys.argv[1], sys.argv[2]
if reader == 'meshio':
    import meshio
    mesh = meshio.read(path)
    points = mesh.points
    triangles = np.concatenate([c.data for c in mesh.cells if c.type == 'triangle'])
else:
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    suffix = path.rsplit('.', 1)[1].lower()
    if suffix == 'wrl':
        # The importer makes an actor of each shape; their meshes, placed as the actors are, make the scene.
        importer = vtk.vtkVRMLImporter()
        importer.SetFileName(path)
        importer.Read()
        joined = vtk.vtkAppendPolyData()
        actors = importer.GetRenderer().GetActors()
        actors.InitTraversal()
        for _ in range(actors.GetNumberOfItems()):
            actor = actors.GetNextActor()
            if actor.GetMapper() is None:
                continue
            actor.GetMapper().Update()
            placement = vtk.vtkTransform()
            placement.SetMatrix(actor.GetMatrix())
            placed = vtk.vtkTransformPolyDataFilter()
            placed.SetTransform(placement)
            placed.SetInputData(actor.GetMapper().GetInput())
            placed.Update()
            joined.AddInputData(placed.GetOutput())
        joined.Update()
        output = joined.GetOutput()
    else:
        source = {'stl': vtk.vtkSTLReader, 'ply': vtk.vtkPLYReader, 'obj': vtk.vtkOBJReader}[suffix]()
        source.SetFileName(path)
        source.Update()
        output = source.GetOutput()
    split = vtk.vtkTriangleFilter()
    split.SetInputData(output)
    split.Update()
    points = vtk_to_numpy(split.GetOutput().GetPoints().GetData()).astype(float)
    triangles = vtk_to_numpy(split.GetOutput().GetPolys().GetData()).reshape(-1, 4)[:, 1:]
corners = points[triangles]
area = 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1).sum()
used = corners.reshape(-1, 3)
print('SHAPE', len(triangles), repr(float(area)), *[repr(float(v)) for v in list(used.min(axis=0)) + list(used.max(axis=0))])
)";
    TestSupport::ProcessResult const result = TestSupport::runPython(script, {QString::fromStdString(reader), QString::fromStdString(path)});
    std::size_t const line = result.output.find("SHAPE ");
    EXPECT_NE(line, std::string::npos) << result.output;
    MeshShape shape;
    if (line == std::string::npos)
        return shape;
    std::istringstream values(result.output.substr(line + 6));
    Eigen::Vector3d low, high;
    values >> shape.triangles >> shape.area >> low.x() >> low.y() >> low.z() >> high.x() >> high.y() >> high.z();
    shape.box = Eigen::AlignedBox3d(low, high);
    return shape;
}

std::string const stlFacets = "facet normal 0 0 -1\n outer loop\n  vertex 0 0 0\n  vertex 0 10 0\n  vertex 10 0 0\n endloop\nendfacet\n"
                              "facet normal 0 -1 0\n outer loop\n  vertex 0 0 0\n  vertex 10 0 0\n  vertex 0 0 10\n endloop\nendfacet\n"
                              "facet normal 1 1 1\n outer loop\n  vertex 10 0 0\n  vertex 0 10 0\n  vertex 0 0 10\n endloop\nendfacet\n";

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string lineEnds(std::string text, char end)
{
    std::replace(text.begin(), text.end(), '\n', end);
    return text;
}

/// The tetrahedron as text PLY, with the version written as given.
std::string textPlyVersion(std::string const& version)
{
    std::string header = textPlyHeader;
    header.replace(header.find("1.0"), 3, version);
    return header + textPlyBody;
}

}    // namespace

// Files that the reference readers take, in the spellings writers use (keywords in any case, byte order marks, line
// ends of CR alone, also in a PLY header, no "endsolid", OFF on one line or of homogeneous coordinates, PLY version "1", OBJ lines
// continued by a backslash), read as the reference reads them: the same triangles, area and extent. Files that no
// reference here takes are compared with the reference's reading of the same mesh written plainly.
TEST_F(MeshFileReadingTest, VariantsOfEveryFormatReadAsTheReferenceReadsThem)
{
    std::string const plainOff = "OFF\n4 4 0\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
    std::string const plainPly = "ply\n" + textPlyHeader.substr(textPlyHeader.find('\n') + 1) + textPlyBody;
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string reader;
        /// What the reference reads where it does not read the case itself; empty: the case.
        std::string referenceBytes;
    };
    std::vector<Case> const cases{
        {"upper.stl", upperCase("solid t\n" + stlFacets + "endsolid t\n"), "vtk", ""},
        {"mixed.stl", "Solid t\n" + std::string("Facet Normal 0 0 -1\n Outer Loop\n  Vertex 0 0 0\n  Vertex 0 10 0\n  Vertex 10 0 0\n EndLoop\nEndFacet\n") +
                          "EndSolid t\n", "vtk", ""},
        {"mark.stl", "\xEF\xBB\xBFsolid t\n" + stlFacets + "endsolid t\n", "meshio", ""},
        {"no-end.stl", "solid t\n" + stlFacets, "meshio", ""},
        {"carriage.stl", lineEnds("solid t\n" + stlFacets + "endsolid t\n", '\r'), "vtk", "solid t\n" + stlFacets + "endsolid t\n"},
        {"lower.off", "off\n4 4 0\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n", "meshio", plainOff},
        {"one-line.off", "OFF 4 4 0 0 0 0 10 0 0 0 10 0 0 0 10 3 0 2 1 3 0 1 3 3 0 3 2 3 1 2 3\n", "meshio", plainOff},
        {"homogeneous.off", "4OFF\n4 4 0\n0 0 0 1\n20 0 0 2\n0 5 0 0.5\n0 0 10 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n", "meshio", plainOff},
        {"carriage.off", lineEnds(plainOff, '\r'), "meshio", plainOff},
        {"mark.off", "\xEF\xBB\xBF" + plainOff, "meshio", plainOff},
        {"version.ply", textPlyVersion("1"), "vtk", ""},
        {"carriage.ply", lineEnds(plainPly, '\r'), "vtk", plainPly},
        {"continued.obj", "v 0 0 0\nv 10 0 \\\n 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 \\\n4\nf 1 4 \\\n 3 \nf 2 3 4\n", "vtk", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Read const read = this->read(write(c.name, c.bytes));
        ASSERT_TRUE(read.mesh) << read.error;
        std::string const referencePath = c.referenceBytes.empty() ? write(c.name, c.bytes) : write("plain-" + c.name, c.referenceBytes);
        MeshShape const ours = shapeOf(*read.mesh);
        MeshShape const reference = referenceShape(c.reader, referencePath);
        EXPECT_EQ(ours.triangles, reference.triangles);
        EXPECT_NEAR(ours.area, reference.area, 1e-9 * reference.area);
        EXPECT_TRUE(ours.box.isApprox(reference.box)) << ours.box.min().transpose() << " / " << ours.box.max().transpose();
    }
}

// Geometry under a level of detail is read from its first level, under a switch from the child it chooses; a switch
// choosing none of its children (-1, its default, or a choice it does not hold) adds nothing, and a scene whose only
// geometry lies there says so.
TEST_F(MeshFileReadingTest, VrmlLevelsOfDetailAndSwitchesReadWhatTheyShow)
{
    auto const shape = [](int z, int triangles) {
        std::string indices;
        for (int t = 0; t < triangles; ++t)
            indices += "0 1 2 -1 ";
        return "Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 " + std::to_string(z) + ", 10 0 " + std::to_string(z) + ", 0 10 " +
               std::to_string(z) + "] } coordIndex [" + indices + "] } }";
    };
    std::string const header = "#VRML V2.0 utf8\n";
    struct Case
    {
        std::string name;
        std::string scene;
        std::size_t triangles;
        double highestZ;
    };
    std::vector<Case> const cases{
        {"lod", shape(0, 12) + " LOD { range [10 20] level [" + shape(1, 4) + " " + shape(2, 2) + " " + shape(3, 1) + "] }", 16, 1.0},
        {"switch", shape(0, 12) + " Switch { whichChoice 1 choice [" + shape(1, 2) + " " + shape(2, 4) + "] }", 16, 2.0},
        {"nested", "Transform { translation 0 0 5 children [ Switch { whichChoice 0 choice [ LOD { level [ Group { children [" + shape(1, 3) +
                       "] } " + shape(9, 1) + " ] } ] } ] }",
         3, 6.0},
        {"switch-off", shape(0, 12) + " Switch { choice [" + shape(1, 2) + "] }", 12, 0.0},
        {"choice-beyond", shape(0, 12) + " Switch { whichChoice 3 choice [" + shape(1, 2) + "] }", 12, 0.0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Read const read = this->read(write(c.name + ".wrl", header + c.scene + "\n"));
        ASSERT_TRUE(read.mesh) << read.error;
        EXPECT_EQ(read.mesh->triangles.size(), c.triangles);
        EXPECT_EQ(shapeOf(*read.mesh).box.max().z(), c.highestZ);
    }
    std::string const path = write("hidden.wrl", header + "Switch { whichChoice -1 choice [" + shape(1, 2) + "] }\n");
    EXPECT_EQ(read(path).error, "Cannot read the mesh '" + path + "': the file holds no triangles but in children that its Switch nodes do not choose");
}

namespace {

/// The shape of a file as we read it and as VTK reads `reference` (the file itself when empty), side by side.
void expectShapeAsReference(MeshShape const& ours, MeshShape const& reference, bool compareBox = true)
{
    EXPECT_EQ(ours.triangles, reference.triangles);
    EXPECT_NEAR(ours.area, reference.area, 1e-6 * reference.area);
    if (compareBox)
    {
        EXPECT_TRUE(ours.box.isApprox(reference.box, 1e-6)) << ours.box.min().transpose() << " / " << ours.box.max().transpose() << " against "
                                                              << reference.box.min().transpose() << " / " << reference.box.max().transpose();
    }
}

std::string const vrmlHeader = "#VRML V2.0 utf8\n";

}    // namespace

// The geometry nodes of VRML besides face sets read as VTK reads them: boxes, cylinders and spheres alike, cones with
// the same triangles and area (VTK lays them along x, where VRML has them along y); elevation grids and extrusions,
// which VTK passes over, as VTK reads the same surface written as face sets or a box. A scene of a face set, an
// elevation grid and a box holds all three.
TEST_F(MeshFileReadingTest, VrmlGeometryNodesReadAsVtkReadsThem)
{
    auto const shape = [](std::string const& geometry) { return vrmlHeader + "Shape { geometry " + geometry + " }\n"; };
    std::string const faceSet = "IndexedFaceSet { coord Coordinate { point [0 0 0, 10 0 0, 0 10 0] } coordIndex [0 1 2 -1] }";
    std::string const grid = "ElevationGrid { xDimension 3 zDimension 2 xSpacing 1 zSpacing 2 height [0 1 0, 0 2 0] }";
    std::string const gridAsFaces = "IndexedFaceSet { coord Coordinate { point [0 0 0, 1 1 0, 2 0 0, 0 0 2, 1 2 2, 2 0 2] } "
                                    "coordIndex [0 3 4 -1, 0 4 1 -1, 1 4 5 -1, 1 5 2 -1] }";
    struct Case
    {
        std::string name;
        std::string scene;
        std::string reference;
        bool compareBox;
    };
    std::vector<Case> const cases{
        {"box", shape("Box { size 2 4 6 }"), "", true},
        {"cylinder", shape("Cylinder { radius 2 height 4 }"), "", true},
        {"sphere", shape("Sphere { radius 3 }"), "", true},
        {"cone", shape("Cone { bottomRadius 2 height 5 }"), "", false},
        {"grid", shape(grid), shape(gridAsFaces), true},
        {"extrusion", shape("Extrusion { spine [0 0 0, 0 2 0] }"),
         vrmlHeader + "Transform { translation 0 1 0 children Shape { geometry Box { size 2 2 2 } } }\n", true},
        {"turned extrusion", shape("Extrusion { spine [0 0 0, 4 0 0] crossSection [0 0, 2 0, 2 3, 0 3, 0 0] }"),
         vrmlHeader + "Transform { translation 2 -1 1.5 children Shape { geometry Box { size 4 2 3 } } }\n", true},
        {"face set, grid and box", shape(faceSet) + "Shape { geometry " + grid + " }\nShape { geometry Box { } }\n",
         shape(faceSet) + "Shape { geometry " + gridAsFaces + " }\nShape { geometry Box { size 2 2 2 } }\n", true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Read const read = this->read(write(c.name + ".wrl", c.scene));
        ASSERT_TRUE(read.mesh) << read.error;
        MeshShape const ours = shapeOf(*read.mesh);
        expectShapeAsReference(ours, referenceShape("vtk", write("reference-" + c.name + ".wrl", c.reference.empty() ? c.scene : c.reference)),
                               c.compareBox);
        if (c.name == "cone")
        {
            EXPECT_TRUE(ours.box.isApprox(Eigen::AlignedBox3d(Eigen::Vector3d(-2, -2.5, -2), Eigen::Vector3d(2, 2.5, 2)), 1e-9));
        }
    }
}

// Concave polygons, of OBJ and of VRML face sets that say they are not convex, are split within their outline: their
// triangles cover the polygon's area as VTK's do, where triangles around the first corner would reach outside it.
TEST_F(MeshFileReadingTest, ConcavePolygonsAreSplitWithinTheirOutline)
{
    std::string const corners = "0 0 0, 100 0 0, 100 100 0, 50 30 0, 0 100 0";
    std::string const obj = "v 0 0 0\nv 100 0 0\nv 100 100 0\nv 50 30 0\nv 0 100 0\nf 1 2 3 4 5\n";
    std::string const vrml = vrmlHeader + "Shape { geometry IndexedFaceSet { convex FALSE coord Coordinate { point [" + corners +
                             "] } coordIndex [0 1 2 3 4 -1] } }\n";
    // The same outline from another first corner, and an outline of more corners with several notches.
    std::string const rotated = "v 50 30 0\nv 0 100 0\nv 0 0 0\nv 100 0 0\nv 100 100 0\nf 1 2 3 4 5\n";
    std::string const comb = "v 0 0 0\nv 60 0 0\nv 60 40 0\nv 50 40 0\nv 50 10 0\nv 40 10 0\nv 40 40 0\nv 30 40 0\nv 30 10 0\n"
                             "v 20 10 0\nv 20 40 0\nv 10 40 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n";
    for (auto const& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"notch.obj", obj}, {"notch.wrl", vrml}, {"rotated.obj", rotated}, {"comb.obj", comb}})
    {
        SCOPED_TRACE(name);
        Read const read = this->read(write(name, text));
        ASSERT_TRUE(read.mesh) << read.error;
        expectShapeAsReference(shapeOf(*read.mesh), referenceShape("vtk", write("reference-" + name, text)));
    }
}


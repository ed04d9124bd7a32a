/*
 * Feeds VRML texts straight to the parser and checks the mesh or the error it returns. One test
 * follows shared shapes through transforms down to single vertices and triangles, one pairs
 * malformed or unsupported texts with a part of their refusal, and one lets small scenes grow by
 * reuse until a limit stops them. The second argument of each call is the budget the placed
 * geometry has to fit in.
 */
#include "sdk/io/VrmlFaceSets.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ombrelix;

namespace {

constexpr char header[] = "#VRML V2.0 utf8\n";

// Each placement gets its own vertices, even where points are shared by USE. The square is placed
// twice with 4 vertices and 2 triangles each, and the clockwise face adds all 4 points of Corners
// and 1 triangle: 12 vertices and 5 triangles.
TEST(VrmlFaceSets, FaceSetsArePlacedByTheirTransformsAndSplitIntoTriangles)
{
    std::string const text = std::string(header) + R"(
# comments, commas and nodes that hold no geometry are passed over
WorldInfo { title "a \"quoted\" title" info [ "one", "two" ] }
DEF Square Shape {
  appearance Appearance { material Material { diffuseColor 1 0 0 transparency 0.5 } }
  geometry IndexedFaceSet {
    solid FALSE
    coord DEF Corners Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    coordIndex [ 0, 1, 2, 3, -1 ]
  }
}
Transform {
  translation 10 0 0
  rotation 0 0 1 1.5707963267948966
  scale 2 2 2
  children [
    Group { children USE Square }
    Shape { geometry IndexedFaceSet { ccw FALSE coord USE Corners coordIndex [ 0 1 2 ] } }
  ]
}
ROUTE A.b TO C.d
)";
    auto const parsed = IO::parseVrmlFaceSets(text, std::uint64_t(1) << 30);
    ASSERT_TRUE(parsed) << parsed.error();
    Mesh const& mesh = **parsed;
    ASSERT_EQ(mesh.vertices.size(), 12u);
    ASSERT_EQ(mesh.triangles.size(), 5u);
    EXPECT_EQ(mesh.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 2}));
    // The square's four corners are split as a fan from the first, so both triangles begin at
    // vertex 0.
    EXPECT_EQ(mesh.triangles[1], (std::array<std::uint32_t, 3>{0, 2, 3}));
    // (1, 1, 0) scaled by 2, turned a quarter about z and moved by 10 in x.
    EXPECT_TRUE(mesh.vertices[6].isApprox(Eigen::Vector3d(8.0, 2.0, 0.0), 1e-12)) << mesh.vertices[6].transpose();
    // The third placement starts at vertex 8, so its face 0 1 2 would be 8, 9, 10. With ccw FALSE
    // the last two change places.
    EXPECT_EQ(mesh.triangles[4], (std::array<std::uint32_t, 3>{8, 10, 9})) << "clockwise corners turned round";
}

TEST(VrmlFaceSets, WhatIsNotAReadableFaceSetIsRefusedWithItsReason)
{
    struct Case
    {
        char const* what;
        std::string text;
        char const* reason;
    };
    // Left open on purpose: each case adds its coordIndex and, unless it tests a missing end, the
    // two closing braces. With three points, 3 is the first index out of range.
    std::string const shape = std::string(header) + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } ";
    std::string deep = header;
    // These groups are never closed either, so the expected reason also shows that depth is
    // checked before the end of the text is reached.
    for (int i = 0; i < 300; ++i)
        deep += "Group { children [ ";
    // In the negative case the index is -2 because -1 is the regular end of a face. 1e400 is
    // beyond the largest double, about 1.8e308.
    Case const cases[] = {
        {"VRML 1.0", "#VRML V1.0 ascii\nSeparator { }", "not VRML 2.0"},
        {"no header", "Shape { }", "not VRML 2.0"},
        {"index past the points", shape + "coordIndex [ 0 1 3 ] } }", "vertex index out of range"},
        {"negative index", shape + "coordIndex [ 0 -2 1 ] } }", "vertex index out of range"},
        {"point that is no triple", std::string(header) + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 ] } coordIndex [ ] } }",
         "not triples"},
        {"coordinate too large", std::string(header) + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1e400 0 0 ] } coordIndex [ ] } }",
         "not a number"},
        {"unclosed node", shape + "coordIndex [ 0 1 2 ]", "not closed"},
        {"unclosed list", shape + "coordIndex [ 0 1 2", "not closed"},
        {"unclosed string", std::string(header) + "WorldInfo { title \"open", "not closed"},
        {"USE before DEF", std::string(header) + "Group { children USE Nothing }", "no DEF names"},
        {"prototype", std::string(header) + "PROTO Ball [ ] { Group { } }", "not supported"},
        {"nesting without end", deep, "nested too deeply"},
    };
    for (Case const& c : cases)
    {
        auto const parsed = IO::parseVrmlFaceSets(c.text, std::uint64_t(1) << 30);
        ASSERT_FALSE(parsed) << c.what;
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << c.what << ": " << parsed.error();
    }
}

/// A scene whose every level uses the one below twice places twice as much with each level (each level is placed
/// itself too: 2^21 - 1 triangles for 20 levels). What it places is counted as the scene is read, before anything is
/// placed, so that the refusal names all of it and comes at once, not after the budget's worth of copies was made.
TEST(VrmlFaceSets, ScenesThatDoubleAtEachLevelAreRefusedForAllTheyWouldPlace)
{
    // The text grows by one line a level while the triangles double.
    auto const doubling = [](int levels) {
        std::string text = std::string(header) + "DEF L0 Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2] } }\n";
        for (int level = 1; level <= levels; ++level)
            text += "DEF L" + std::to_string(level) + " Group { children [ USE L" + std::to_string(level - 1) + " USE L" + std::to_string(level - 1) + " ] }\n";
        return text;
    };
    auto const large = IO::parseVrmlFaceSets(doubling(20), std::uint64_t(1) << 20);
    ASSERT_FALSE(large);
    // 2097151 triangles of 3 vertices each make 6291453. The message is compared only up to " need
    // ", leaving the stated amounts open.
    EXPECT_EQ(large.error().substr(0, large.error().find(" need ")), "The scene's geometry: 6291453 vertices and 2097151 triangles");
    auto const endless = IO::parseVrmlFaceSets(doubling(40), std::uint64_t(1) << 30);
    ASSERT_FALSE(endless);
    // 40 levels would place 2^41 - 1 triangles, and here the limit on nodes is the one reported.
    EXPECT_EQ(endless.error(), "The scene places more than 10000000 nodes");
}

}    // namespace


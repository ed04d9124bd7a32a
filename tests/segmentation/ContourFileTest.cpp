/*
 * Checks how contour stores are saved and loaded: first the choice of format from a path, then a
 * round trip through real files in a temporary folder. A store with one contour in each of two
 * frames is written as XML and JSON, read back and compared whole. Reading also takes the number
 * of frames of the label map and fails if a contour lies beyond it.
 */
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/ContourFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace Ombrelix;
using Seg::Contour;

TEST(ContourFile, FormatFollowsTheExtensionInAnyCase)
{
    using Format = ContourFile::Format;
    struct Case
    {
        char const* path;
        // An empty optional means that the path names no known format. Only the last extension
        // counts: "xml/contours.json.bak" has none, despite its folder and its inner ".json".
        std::optional<Format> format;
    } const cases[] = {{"a/contours.json", Format::Json}, {"contours.JSON", Format::Json}, {"contours.Xml", Format::Xml},
                       {"contours.txt", std::nullopt},    {"contours", std::nullopt},       {"xml/contours.json.bak", std::nullopt}};
    for (Case const& c : cases)
        EXPECT_EQ(ContourFile::formatOf(c.path), c.format) << c.path;
}

TEST(ContourFile, BothFormatsReadBackTheStoreAndFailuresSayWhy)
{
    Seg::ContoursStorageComponent store;
    Contour closed;
    closed.name = "Liver 1";
    closed.points = {{1, 1, 0}, {9, 1, 0}, {9, 7, 0}};
    Contour open = closed;
    // Differs from the first contour in each field set here, so a field lost by either format
    // breaks the comparison, while the first one covers the defaults.
    open.name = "Vessel 1";
    open.type = Contour::Type::OpenSpline;
    open.creationMode = Contour::Automatic;
    open.frame = 1;
    open.label = 2;
    open.radius = 3;
    open.adaptiveness = 40;
    store.add(closed);
    store.add(open);

    QTemporaryDir folder;
    for (auto [name, format] : {std::pair{"c.XML", ContourFile::Format::Xml}, std::pair{"c.json", ContourFile::Format::Json}})
    {
        std::string const path = (folder.path() + "/" + name).toStdString();
        ASSERT_TRUE(ContourFile::write(store, path, format)) << name;
        // Two frames are just enough, since the contours lie in frames 0 and 1.
        auto const read = ContourFile::read(path, 2);
        ASSERT_TRUE(read) << name << ": " << read.error();
        ASSERT_EQ((*read)->size(0), 1u) << name;
        ASSERT_EQ((*read)->size(1), 1u) << name;
        EXPECT_EQ(*(*read)->contour(0, 0), closed) << name;
        EXPECT_EQ(*(*read)->contour(1, 0), open) << name;
        // A label map with fewer frames cannot take the contour of frame 1.
        EXPECT_FALSE(ContourFile::read(path, 1)) << name;
    }

    // The parent folder does not exist; write() reports failure instead of creating it.
    EXPECT_FALSE(ContourFile::write(store, (folder.path() + "/missing/c.json").toStdString(), ContourFile::Format::Json));
    EXPECT_FALSE(ContourFile::read((folder.path() + "/missing.json").toStdString(), 2));
    std::string const broken = (folder.path() + "/broken.xml").toStdString();
    // JSON text under an .xml name, so parsing must fail. The temporary stream closes at the end
    // of this statement, which puts the text on disk before read() opens the file.
    std::ofstream(broken) << "{\"0\": {}}";
    auto const failed = ContourFile::read(broken, 2);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

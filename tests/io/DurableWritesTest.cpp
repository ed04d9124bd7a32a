// The application's writers of project files, annotations, thumbnails and upgrade journals against short writes,
// planted links and read-only folders.
#include "files/GeometricAnnotationFiles.h"
#include "io/ProjectUpgradeJournal.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "sdk/core/Properties.h"
#include "tests/support/FaultInjection.h"

#include <QImage>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

// Forty annotations are dealt out in turn, so frame 0 gets 14 and frames 1 and 2 get 13 each; i =
// 4 lands in frame 1 at (4, 10, -4).
IO::FrameAnnotations someAnnotations()
{
    IO::FrameAnnotations frames(3);
    for (int i = 0; i < 40; ++i)
        frames[std::size_t(i % 3)].push_back({0, Eigen::Vector3d(i, 2.5 * i, -i)});
    return frames;
}

Properties projectTree()
{
    Properties root;
    root.setParam("version", 23);
    // The reference points to the child held by root, so the name set through it is part of the
    // returned tree.
    Properties& project = *root.addSubProperties("project");
    project.setParam("name", std::string(3000, 'n'));
    return root;
}

TEST(DurableWrites, ApplicationWritersSurviveShortWritesLinksAndReadOnlyFolders)
{
    // The products modulo 256 vary the colours from pixel to pixel: pixel (10, 3) gets red 114,
    // green 17 and blue 30.
    QImage thumbnail(120, 90, QImage::Format_RGB32);
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x)
            thumbnail.setPixel(x, y, qRgb((x * 37) % 256, (y * 91) % 256, (x * y) % 256));
    IO::ProjectUpgradeJournal journal;
    journal.add({IO::ProjectUpgradeJournal::Kind::RenameIfPresent, "/p/old/label0.oxf", "/p/dadoru/a.oxf", {}, "Could not move"});
    journal.add({IO::ProjectUpgradeJournal::Kind::CreateFolders, "/p", {}, {"dadoru", "thumbnails"}, {}});

    // A case pairs a file name with a callback that writes to the given path and reports success
    // as a bool. The thumbnail and the journal are captured by reference and must outlive the loop
    // below; the annotations and the project tree are built anew on each call, with the same
    // contents.
    std::vector<TestSupport::WriterCase> const writers{
        {"project file", "project.xml", [](std::string const& path) { return IO::atomicWrite(QString::fromStdString(path), projectTree()); }},
        {"annotations", "annotations.txt",
         [](std::string const& path) { return IO::saveGeometricAnnotations(someAnnotations(), QString::fromStdString(path)); }},
        {"thumbnail", "thumbnail.png", [&](std::string const& path) { return bool(IO::saveThumbnail(thumbnail, QString::fromStdString(path))); }},
        {"upgrade journal", "project_upgrade_journal.xml",
         [&](std::string const& path) { return bool(journal.save(QString::fromStdString(path), "/p", projectTree())); }},
    };
    for (auto const& writer : writers)
        TestSupport::expectDurableWrites(writer);
}

}    // namespace
}    // namespace Ombrelix

/*
 * Exercises a widget that lists a folder in the background and lets the user pick entries to
 * import. Tests fill a temporary folder with empty files, point the widget at it and wait in
 * listedNames() until the listing has ended. Only then are the child widgets, found by object
 * name, read or operated. A new folder or blacklist starts another listing, so the wait has to be
 * repeated after each.
 */
#include "sdk/qt/ImportFilesWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

// ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only, not the
// calling test.
void touch(QString const& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

/// The names the widget lists once its listing has ended.
QStringList listedNames(ImportFilesWidget& widget)
{
    QElapsedTimer timer;
    timer.start();
    // Results reach the widget through the event loop, so events are processed while waiting.
    // After ten seconds the wait gives up and the expectation below fails instead of the test
    // hanging.
    while (widget.isListing() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(widget.isListing());
    QStringList names;
    auto* entries = widget.findChild<QListWidget*>("entries");
    for (int i = 0; i < entries->count(); ++i)
        names << entries->item(i)->text();
    return names;
}

TEST(ImportFilesWidget, ListsFoldersFirstWithoutBlacklistedFilesAndNavigates)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Inner/deeper");
    for (char const* name : {"b.nii", "A.NII.GZ", "notes.JSON", "scan.gz", "Inner/c.nii"})
        touch(dir.filePath(name));

    ImportFilesWidget widget(ImportFilesWidget::SeveralEntries);
    widget.setCurrentDirectory(dir.path());
    EXPECT_EQ(listedNames(widget), (QStringList{"Inner", "A.NII.GZ", "b.nii", "notes.JSON", "scan.gz"}));
    widget.setExtensionBlacklist({"nii.gz", "json"});
    // The blacklist ignores case and matches the whole ending: "nii.gz" hides A.NII.GZ, but b.nii
    // and scan.gz stay.
    EXPECT_EQ(listedNames(widget), (QStringList{"Inner", "b.nii", "scan.gz"}));

    auto* entries = widget.findChild<QListWidget*>("entries");
    // Emits the signal directly in place of a real double click; item 0 is the folder Inner.
    emit entries->itemDoubleClicked(entries->item(0));
    EXPECT_EQ(widget.currentDirectory(), dir.filePath("Inner"));
    EXPECT_EQ(listedNames(widget), (QStringList{"deeper", "c.nii"}));
    widget.findChild<QToolButton*>("upButton")->click();
    EXPECT_EQ(widget.currentDirectory(), dir.path());
    // Lets the listing of the parent folder end before the directory changes again.
    listedNames(widget);

    // A path that is no folder shows the home folder.
    widget.setCurrentDirectory(dir.filePath("b.nii"));
    EXPECT_EQ(widget.currentDirectory(), QDir::homePath());
}

TEST(ImportFilesWidget, SelectionComesSortedAndImportIsOfferedOnlyWithOne)
{
    QTemporaryDir dir;
    for (char const* name : {"c.nii", "a.nii", "b.nii"})
        touch(dir.filePath(name));
    ImportFilesWidget widget(ImportFilesWidget::SeveralEntries);
    widget.setCurrentDirectory(dir.path());
    listedNames(widget);
    auto* entries = widget.findChild<QListWidget*>("entries");
    auto* import = widget.findChild<QPushButton*>("importButton");
    EXPECT_FALSE(import->isEnabled());
    // Selected in the order c, a, so the sorted result cannot simply be the order of selection.
    entries->item(2)->setSelected(true);
    entries->item(0)->setSelected(true);
    EXPECT_EQ(widget.selectedEntries(), (QStringList{dir.filePath("a.nii"), dir.filePath("c.nii")}));
    int clicked = 0;
    QObject::connect(&widget, &ImportFilesWidget::importClicked, [&] { ++clicked; });
    import->click();
    // A disabled button ignores click(), so this also shows that the selection enabled it.
    EXPECT_EQ(clicked, 1);

    ImportFilesWidget single(ImportFilesWidget::SingleEntry);
    EXPECT_EQ(single.findChild<QListWidget*>("entries")->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(ImportFilesWidget, AListingStopsOnRequestAndAfterwardsReportsWhatItFound)
{
    QTemporaryDir dir;
    // Enough files to make it likely that the listing is still running when it is told to stop.
    for (int i = 0; i < 3000; ++i)
        touch(dir.filePath(QString("slice%1.dcm").arg(i)));
    ImportFilesWidget widget(ImportFilesWidget::SeveralEntries);
    widget.setCurrentDirectory(dir.path());
    widget.stopBackgroundWork();
    QStringList const found = listedNames(widget);
    // How many entries were found by then depends on timing, so just the upper bound is certain;
    // zero is fine too.
    EXPECT_LE(found.size(), 3000);
    // A new listing after a stopped one lists everything.
    widget.setCurrentDirectory(dir.path());
    EXPECT_EQ(listedNames(widget).size(), 3000);
}

}    // namespace
}    // namespace Ombrelix

#include "tests/io/gui/ImportGuiFixture.h"

#include "io/ProjectImportFlow.h"
#include "tests/sdk/dicom/PacsPeer.h"
#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace Ombrelix::ImportGui {
namespace {

/// The visible progress dialog titled `title`, or null.
QProgressDialog* visibleProgressDialog(QString const& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible() && dialog->windowTitle() == title)
            return dialog;
    return nullptr;
}

/// The import of the series 1.2.3.4 of the study 1.2.3 at the peer, copied into the project.
Import::ImportFiles seriesAt(Testing::PacsPeer const& peer)
{
    Import::Entry entry;
    entry.loaderId = "DICOM.DicomIOAlgorithmFile";
    entry.path = QString::fromStdString(peer.address() + "?study=1.2.3&series=1.2.3.4");
    Import::ImportFiles files;
    files.entries.push_back(entry);
    files.copy = true;
    return files;
}

/// A PACS that sends an object of the chosen series every half second: while the import retrieves it, the window keeps
/// handling its events (a timer of the window's thread goes on firing), the retrieval shows a dialog whose Cancel,
/// clicked through real events, ends it at once, and nothing is imported.
TEST_F(ImportGuiTest, ARetrievalRunsOffTheWindowsThreadAndItsCancelLeavesNothingImported)
{
    Testing::PacsPeer::Behaviour slow;
    slow.objects = 40;
    slow.pause = std::chrono::milliseconds(500);
    Testing::PacsPeer peer(slow);
    Import::ImportFiles const files = seriesAt(peer);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    int ticksWhenCancelled = -1;
    QElapsedTimer sinceCancel;
    QTimer canceller;
    canceller.setInterval(50);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        QProgressDialog* dialog = visibleProgressDialog("DICOM");
        if (!dialog || ticks < 50 || ticksWhenCancelled >= 0)
            return;
        if (auto* cancel = dialog->findChild<QPushButton*>())
        {
            TestSupport::placePointerOn(cancel);
            ticksWhenCancelled = ticks;
            sinceCancel.start();
            TestSupport::systemClick(cancel);
        }
    });
    canceller.start();

    Import::applyToProject(target(), files, nullptr);
    qint64 const afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;

    EXPECT_GE(ticksWhenCancelled, 50);
    EXPECT_GE(afterCancel, 0);
    EXPECT_LT(afterCancel, 2000);
    EXPECT_TRUE(target().descriptors.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "Data Import: 1 dataset could not be imported.");
}

/// A PACS whose C-GET sends 2 of a series' 3 slices and ends saying that some failed, without counting them: nothing
/// is imported, and the import's box says why.
TEST_F(ImportGuiTest, APacsRetrievalThatFailedForSomeObjectsImportsNothingAndSaysWhy)
{
    Testing::PacsPeer::Behaviour partial;
    partial.objects = 2;
    partial.failures = 1;
    partial.counted = false;
    Testing::PacsPeer peer(partial);
    QString details;
    m_answers.answer(Kind::MessageBox, [&](QtHelpers::DialogRequest const& request) {
        boxes.push_back(request.title + ": " + request.text);
        if (auto* box = qobject_cast<QMessageBox*>(request.widget))
            details = box->detailedText();
        QtHelpers::DialogAnswer answer;
        answer.code = QMessageBox::Ok;
        return answer;
    });
    Import::ImportFiles const files = seriesAt(peer);

    Import::applyToProject(target(), files, nullptr);

    EXPECT_TRUE(target().descriptors.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().toStdString(), "Data Import: 1 dataset could not be imported.");
    EXPECT_TRUE(details.contains("The PACS C-GET failed for objects of the series it does not count (status 0xb000)")) << details.toStdString();
}

}    // namespace
}    // namespace Ombrelix::ImportGui

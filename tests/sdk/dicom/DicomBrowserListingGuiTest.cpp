#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "tests/sdk/dicom/PacsPeer.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Testing::PacsPeer;

namespace {

/// A PACS that takes a second for each answer: while the browser lists it, the window keeps handling its events (a
/// timer of the window's thread goes on firing), and the progress dialog's Cancel, clicked through real events,
/// ends the listing with the reason shown.
TEST(DicomBrowserListing, TheWindowAnswersWhileAPacsListsAndCancelEndsTheListing)
{
    PacsPeer peer({20, false, std::chrono::milliseconds(1000), false});
    DicomBrowser browser(nullptr);
    browser.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return browser.windowHandle() && browser.windowHandle()->isExposed(); }));
    browser.findChild<QLineEdit*>("location")->setText(QString::fromStdString(peer.address()));

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    int ticksWhenCancelled = -1;
    bool cancelClicked = false;
    // Clicks Cancel once the listing has shown its dialog and the window has handled its timer a while meanwhile.
    QTimer canceller;
    canceller.setInterval(50);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* dialog = browser.findChild<QProgressDialog*>("progressDialog");
        if (!dialog || !dialog->isVisible() || ticks < 50 || cancelClicked)
            return;
        ticksWhenCancelled = ticks;
        if (auto* cancel = dialog->findChild<QPushButton*>())
        {
            cancelClicked = true;
            TestSupport::placePointerOn(cancel);
            TestSupport::systemClick(cancel);
        }
    });
    canceller.start();

    QElapsedTimer clock;
    clock.start();
    TestSupport::systemClick(browser.findChild<QPushButton*>("loadButton"));
    canceller.stop();
    ticker.stop();

    EXPECT_TRUE(cancelClicked);
    EXPECT_GE(ticksWhenCancelled, 50);
    EXPECT_EQ(browser.errorText().toStdString(), "Loading DICOM data was canceled");
    // The peer would take forty seconds to answer all.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(browser.browserModel().rowCount(), 0);
}

/// A dialog that holds the browser as the import dialog does, shown with the focus in the location field.
DicomBrowser* browserInShownWindow(QDialog& window)
{
    auto* browser = new DicomBrowser(nullptr, &window);
    browser->setWindowFlags({});
    (new QVBoxLayout(&window))->addWidget(browser);
    browser->findChild<QLineEdit*>("location")->setFocus();
    window.show();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    return browser;
}

/// The location field shows the form of a PACS address the browser takes: filled in for a PACS that answers only to its
/// own AE title and entered with Enter in a dialog that holds the browser as the import dialog does, opened with the
/// focus in the field, it lists that PACS once (a second listing would outlive one Cancel) and leaves the dialog open.
TEST(DicomBrowserListing, ThePacsFormTheLocationShowsListsThePacsOnceOnEnter)
{
    PacsPeer peer({2, false, {}, false});
    QDialog window;
    DicomBrowser* browser = browserInShownWindow(window);
    auto* location = browser->findChild<QLineEdit*>("location");
    QRegularExpressionMatch const form = QRegularExpression("pacs://\\S+").match(location->placeholderText());
    ASSERT_TRUE(form.hasMatch()) << location->placeholderText().toStdString();
    QString const port = QString::fromStdString(peer.address()).section(':', -1);
    QString const address = form.captured().replace("CALLED_AE", "PEER").replace("host", "127.0.0.1").replace("port", port);

    TestSupport::typeQuickly(location, address);
    TestSupport::pressKeyOn(location, Qt::Key_Return);

    EXPECT_EQ(browser->errorText().toStdString(), "");
    EXPECT_EQ(browser->browserModel().rowCount(), 2);
    EXPECT_EQ(peer.associations(), 1);
    EXPECT_TRUE(window.isVisible());
}

/// Enter or Load on the empty location, as a window that opens on the browser may send them, lists nothing and shows
/// no error: nothing was tried. Before, the browser opened with the red "No DICOM location was given".
TEST(DicomBrowserListing, AnEmptyLocationShowsNoError)
{
    QDialog window;
    DicomBrowser* browser = browserInShownWindow(window);
    auto* location = browser->findChild<QLineEdit*>("location");
    TestSupport::pressKeyOn(location, Qt::Key_Return);
    TestSupport::systemClick(browser->findChild<QPushButton*>("loadButton"));
    EXPECT_EQ(browser->errorText().toStdString(), "");
    EXPECT_FALSE(browser->findChild<QLabel*>("errorText")->isVisible());
}

}    // namespace

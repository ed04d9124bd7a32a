#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "tests/sdk/dicom/PacsPeer.h"
#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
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

}    // namespace

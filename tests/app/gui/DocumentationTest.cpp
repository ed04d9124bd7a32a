#include "app/AboutDialog.h"
#include "app/RezudediDeruvu.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationActionHelpers.h"
#include "utils/DadoruSettings.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <vector>

namespace Ombrelix::Testing {
namespace {

QString pageText(QString const& target)
{
    QFile page(UI::documentationUrl(target).toLocalFile());
    return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
}

TEST(Documentation, EveryHelpTargetIsAShippedPageWithItsAnchorAndPictures)
{
    Dadoru::RezudediDeruvu::registerGlobals();
    QStringList targets{"index.html", "changelog.html", "project-wizard.html", "database.html", "export.html", "experiments.html"};
    // The remote help, where the start window's server dialog and the project window open it, and its sections.
    for (char const* section : {"", "#connect", "#sign-in", "#share-links", "#locks", "#read-only", "#live-updates", "#server-down", "#cache",
                                "#plain-http", "#certificate"})
        targets << QString("remote-projects.html") + section;
    for (auto const& tool : AnnotationActionHelpers::instantiateActions(false))
        if (!tool->docPath().isEmpty())
            targets << tool->docPath();
    ASSERT_TRUE(targets.contains("annotation.html#brush"));

    for (QString const& target : targets)
    {
        QString const html = pageText(target);
        ASSERT_FALSE(html.isEmpty()) << "no page for " << target.toStdString();
        QString const anchor = target.section('#', 1);
        if (!anchor.isEmpty())
        {
            EXPECT_TRUE(html.contains("id=\"" + anchor + "\"")) << target.toStdString();
        }
        QRegularExpressionMatchIterator pictures = QRegularExpression(R"re(<img src="([^"]+)")re").globalMatch(html);
        while (pictures.hasNext())
        {
            QString const picture = pictures.next().captured(1);
            EXPECT_TRUE(QFile::exists(UI::getDocumentationDir() + "/" + picture)) << picture.toStdString();
        }
    }
    // The views' controls are written down where the tools' page starts.
    QString const annotation = pageText("annotation.html");
    for (char const* control : {"Left-button drag", "Middle-button drag", "Wheel", "Double click", "Ctrl</kbd>+<kbd>Z"})
        EXPECT_TRUE(annotation.contains(control)) << control;
}

// What the help and the README say of Page Up/Page Down, Ctrl+wheel and the seeds of Interactive Segmentation is what
// the program does: pages of the settings' step, not single frames; zoom, or the brush radius with a brush tool;
// labels already in the map take part as seeds.
TEST(Documentation, KeysAndSeedsAreDescribedAsTheyWork)
{
    QString const help = pageText("annotation.html").simplified();
    QFile readmeFile(TestSupport::sourceDir() + "/README.md");
    ASSERT_TRUE(readmeFile.open(QIODevice::ReadOnly));
    QString const readme = QString::fromUtf8(readmeFile.readAll()).simplified();
    QString const step = QString::number(DadoruSettings().m_pageStep.defaultValue().value_or(0));
    for (QString const& text : {help, readme})
    {
        EXPECT_FALSE(text.contains("next / previous frame"));
        EXPECT_TRUE(text.contains("Image Set Page Step")) << "where the frames' step is set";
        EXPECT_TRUE(text.contains(step + " frames"));
        EXPECT_TRUE(text.contains("about the centre of the view") || text.contains("about the view's centre"));
        EXPECT_TRUE(text.contains("brush radius"));
    }
    EXPECT_TRUE(help.contains("The labels the label map already holds are seeds too"));
}

TEST(Documentation, WithoutABrowserThePageOpensInTheProgramAtItsAnchor)
{
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        offered.push_back(url);
        return false;
    });
    UI::openDocumentation("annotation.html#slice-interpolation");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QUrl::fromLocalFile(QDir::cleanPath(UI::getDocumentationDir() + "/annotation.html")));

    QTextBrowser* window = UI::helpWindow();
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    QRect const room = window->screen()->availableGeometry();
    QRect const frame = window->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "the window's bottom must be reachable: " << frame.width() << "x" << frame.height() << " at "
                                      << frame.x() << "," << frame.y() << " on a screen of " << room.width() << "x" << room.height();
    EXPECT_EQ(window->source().fragment(), "slice-interpolation");
    EXPECT_TRUE(window->toPlainText().contains("Slice Interpolation"));
    EXPECT_GT(window->verticalScrollBar()->value(), 0) << "the window shows the tool's section, not the top of the page";

    UI::openDocumentation("export.html");
    EXPECT_EQ(UI::helpWindow(), window);
    EXPECT_TRUE(window->toPlainText().contains("The Export screen"));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(UI::helpWindow(), nullptr) << "a closed help window goes";
    UI::setDesktopOpener(previous);
}

TEST(Documentation, AboutOpensItsPagesInTheProgramWithoutABrowser)
{
    UI::DesktopOpener const previous = UI::setDesktopOpener([](QUrl const&) { return false; });
    struct Case
    {
        char const* button;
        char const* page;
    };
    for (Case const& c : {Case{"Documentation", "index.html"}, Case{"ChangeLog", "changelog.html"}})
    {
        SCOPED_TRACE(c.button);
        QtHelpers::DialogAnswerer const before = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
            if (request.key == "AboutDialog")
                request.widget->findChild<QPushButton*>(c.button)->click();
            return std::optional<QtHelpers::DialogAnswer>(QtHelpers::DialogAnswer{});
        });
        UI::showAboutDialog(nullptr);
        QtHelpers::setDialogAnswerer(before);
        ASSERT_NE(UI::helpWindow(), nullptr) << "the click did something";
        EXPECT_EQ(UI::helpWindow()->source().fileName(), c.page);
        EXPECT_TRUE(UI::helpWindow()->isVisible());
    }
    UI::helpWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UI::setDesktopOpener(previous);
}

TEST(Documentation, ABrowserGetsThePageAndNoWindowOpens)
{
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        offered.push_back(url);
        return true;
    });
    UI::openDocumentation("database.html#commands");
    UI::setDesktopOpener(previous);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].fileName(), "database.html");
    EXPECT_TRUE(!UI::helpWindow() || !UI::helpWindow()->isVisible());
}

}    // namespace
}    // namespace Ombrelix::Testing

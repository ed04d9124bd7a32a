#include "app/RezudediDeruvu.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationActionHelpers.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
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

TEST(Documentation, WithoutABrowserThePageOpensInTheProgramAtItsAnchor)
{
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        offered.push_back(url);
        return false;
    });
    UI::openDocumentation("annotation.html#slice-interpolation");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QUrl::fromLocalFile(UI::getDocumentationDir() + "/annotation.html"));

    QTextBrowser* window = UI::helpWindow();
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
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

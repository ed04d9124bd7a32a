#include "widgets/Documentation.h"

#include "sdk/core/Log.h"
#include "widgets/UiHelpers.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTextBrowser>

#include <utility>

namespace Ombrelix::UI {

namespace {

constexpr char documentationCategory[] = "Documentation";

DesktopOpener& desktopOpener()
{
    static DesktopOpener opener = [](QUrl const& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QPointer<QTextBrowser>& window()
{
    static QPointer<QTextBrowser> browser;
    return browser;
}

void showInHelpWindow(QUrl const& url)
{
    QPointer<QTextBrowser>& browser = window();
    if (!browser)
    {
        browser = new QTextBrowser;
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->setObjectName("HelpWindow");
        browser->setWindowTitle(QObject::tr("Ombrelix Dadoru Help"));
        browser->setOpenExternalLinks(true);
        browser->setSearchPaths({getDocumentationDir()});
        browser->resize(820, 900);
    }
    browser->setSource(url);
    browser->show();
    browser->raise();
    browser->activateWindow();
}

}    // namespace

DesktopOpener setDesktopOpener(DesktopOpener opener)
{
    return std::exchange(desktopOpener(), std::move(opener));
}

QUrl documentationUrl(QString const& target)
{
    QUrl url = QUrl::fromLocalFile(getDocumentationDir() + "/" + target.section('#', 0, 0));
    QString const anchor = target.section('#', 1);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

void openDocumentation(QString const& target)
{
    QUrl const url = documentationUrl(target);
    if (desktopOpener()(url.adjusted(QUrl::RemoveFragment)))
        return;
    Log::info(documentationCategory, "No browser opened {}: it is shown in the program's help window", url.toLocalFile().toStdString());
    showInHelpWindow(url);
}

QTextBrowser* helpWindow()
{
    return window();
}

}    // namespace Ombrelix::UI

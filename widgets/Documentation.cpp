#include "widgets/Documentation.h"

#include "sdk/core/Log.h"
#include "widgets/UiHelpers.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBrowser>

#include <utility>

namespace Ombrelix::UI {

namespace {

constexpr char documentationCategory[] = "Documentation";

/// Whether the desktop has a program that opens files. On Linux desktops that is xdg-open; without it Qt would look for
/// the desktop's own opener, warn that it found none and give up.
bool desktopCanOpenFiles()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !QStandardPaths::findExecutable("xdg-open").isEmpty();
#else
    return true;
#endif
}

DesktopOpener& desktopOpener()
{
    static DesktopOpener opener = [](QUrl const& url) { return desktopCanOpenFiles() && QDesktopServices::openUrl(url); };
    return opener;
}

QPointer<QTextBrowser>& window()
{
    static QPointer<QTextBrowser> browser;
    return browser;
}

void showInHelpWindow(QUrl const& url, QWidget* owner)
{
    QPointer<QTextBrowser>& browser = window();
    // A window opened for another window moves to this one, so that it never outlives the window it serves.
    if (browser && browser->parentWidget() != owner)
        browser->setParent(owner, Qt::Window);
    if (!browser)
    {
        browser = new QTextBrowser(owner);
        browser->setWindowFlags(Qt::Window);
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->setObjectName("HelpWindow");
        browser->setWindowTitle(QObject::tr("Ombrelix Dadoru Help"));
        browser->setOpenExternalLinks(true);
        browser->setSearchPaths({getDocumentationDir()});
        fitToScreen(*browser, QSize(820, 900));
    }
    browser->setSource(url);
    bool const opened = !browser->isVisible();
    browser->show();
    if (opened)
        fitToScreen(*browser, browser->size());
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
    QUrl url = QUrl::fromLocalFile(QDir::cleanPath(getDocumentationDir() + "/" + target.section('#', 0, 0)));
    QString const anchor = target.section('#', 1);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

void openDocumentation(QString const& target, QWidget* opener)
{
    QUrl const url = documentationUrl(target);
    if (desktopOpener()(url.adjusted(QUrl::RemoveFragment)))
        return;
    Log::info(documentationCategory, "No browser opened {}: it is shown in the program's help window", url.toLocalFile().toStdString());
    showInHelpWindow(url, opener ? opener->window() : nullptr);
}

QTextBrowser* helpWindow()
{
    return window();
}

}    // namespace Ombrelix::UI

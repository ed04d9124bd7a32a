#include "app/StartupBoxes.h"

#include "app/Version.h"
#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace Ombrelix::Dadoru {

namespace {

QString documentationDir()
{
    return QCoreApplication::applicationDirPath() + "/" + "../Resources/doc/ZezorovaRur" + "/RezudediDeruvu";
}

}    // namespace

bool messageBoxesSuppressed()
{
    return !Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty();
}

void showChangelogBox()
{
    if (messageBoxesSuppressed())
        return;
    QString const version = QString::fromUtf8(applicationVersion);
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromUtf8(applicationName) + " -- Version " + version);
    box.setText(QString("Welcome to <b>Ombrelix Dadoru v%1</b>! To see what's new, click the \"Open Changelog\" button "
                        "to open the documentation in your browser.")
                    .arg(version));
    QPushButton* const openChangelog = box.addButton("Open Changelog", QMessageBox::AcceptRole);
    box.addButton("Ok", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == openChangelog)
        QDesktopServices::openUrl(QUrl::fromLocalFile(documentationDir() + "/changelog.html"));
}

void showStartupError(std::string const& title, std::string const& text)
{
    if (!messageBoxesSuppressed())
        QMessageBox::critical(nullptr, "Error in " + QString::fromStdString(title), QString::fromStdString(text));
    Log::error(startupLogCategory, "{}", text);
}

bool askToProceed(std::string const& text)
{
    if (messageBoxesSuppressed())
        return false;
    return QMessageBox::question(nullptr, applicationName, QString::fromStdString(text)) == QMessageBox::Yes;
}

}    // namespace Ombrelix::Dadoru

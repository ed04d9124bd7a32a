#include "app/StartupBoxes.h"

#include "app/Version.h"
#include "sdk/core/Platform.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QPushButton>

namespace Ombrelix::Dadoru {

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
    UI::execMessageBox(box);
    if (box.clickedButton() == openChangelog)
        UI::openDocumentation("changelog.html");
}

bool askToProceed(std::string const& text)
{
    if (messageBoxesSuppressed())
        return false;
    QMessageBox box(QMessageBox::Question, applicationName, QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

}    // namespace Ombrelix::Dadoru

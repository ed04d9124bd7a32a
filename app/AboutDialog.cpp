/*
 * Builds the about dialog and runs it until it is closed. `showAboutDialog` sets the logo and
 * version beside a column of buttons made by `linkButton`, and below them the text that
 * `aboutAcknowledgments` joins from the documentation folder. The dialog lives on the stack and
 * owns its widgets, so they all go when the function returns. Before it runs, `answerDialog` gets
 * the chance to answer in its place.
 */
#include "app/AboutDialog.h"

#include "app/Version.h"
#include "sdk/core/Log.h"
#include "sdk/qt/DialogSeam.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace Ombrelix::UI {

namespace {

constexpr char const* forumAddress = "https://forum.ombrelix.com/c/dadoru";

// The parent owns the button. The connection has no receiver object, so `open` stays callable as
// long as the button exists and must not capture anything shorter-lived.
QPushButton* linkButton(QString const& text, QString const& objectName, std::function<void()> open, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    QObject::connect(button, &QPushButton::clicked, std::move(open));
    return button;
}

}    // namespace

QString aboutAcknowledgments(QString const& documentationFolder)
{
    QString text;
    for (char const* name : {"/Acknowledgments.txt", "/AcknowledgmentsModels.txt"})
    {
        QFile file(documentationFolder + name);
        // A file that cannot be opened is skipped, and with neither readable the result is empty.
        // The texts are joined without a separator, so a line break between them has to come from
        // the first file.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

void showAboutDialog(QWidget* parent)
{
    // Passing flags replaces Qt's default choice of title bar buttons.
    QDialog dialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName("AboutDialog");
    dialog.setWindowTitle(QObject::tr("About Ombrelix Dadoru"));

    auto* logo = new QLabel(&dialog);
    logo->setObjectName("AppLogo");
    QPixmap pixmap(":/AppLogo.png");
    // The longer side is scaled to 350 logical pixels: a logo of 700 by 500 gets the ratio 2 and
    // shows as 350 by 250. A null pixmap would give a ratio of 0, hence the check.
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(std::max(pixmap.width(), pixmap.height()) / 350.0);
    logo->setPixmap(pixmap);
    auto* version = new QLabel(QString("Ombrelix Dadoru Version %1").arg(Dadoru::applicationVersion), &dialog);
    version->setObjectName("VersionLabel");
    version->setAlignment(Qt::AlignCenter);
    // `font()` gives read-only access, so a copy is changed and set back.
    QFont font = version->font();
    font.setPointSize(12);
    version->setFont(font);

    QString const folder = getDocumentationDir();
    Log::info("Dadoru.Utils", "Documentation folder: {}", folder.toStdString());

    // The columns start without a parent; `addLayout` hands them to `top`, and `top` later to the
    // dialog's layout.
    auto* logoColumn = new QVBoxLayout;
    logoColumn->addWidget(logo);
    logoColumn->addWidget(version);
    auto* buttonColumn = new QVBoxLayout;
    // The pages open in the program's help window where no browser takes them.
    buttonColumn->addWidget(linkButton(QObject::tr("Show Documentation"), "Documentation", [] { openDocumentation("index.html"); }, &dialog));
    buttonColumn->addWidget(linkButton(QObject::tr("Show Change Log"), "ChangeLog", [] { openDocumentation("changelog.html"); }, &dialog));
    buttonColumn->addWidget(linkButton(QObject::tr("Go to User Forum"), "Forum", [] { QDesktopServices::openUrl(QUrl(forumAddress)); }, &dialog));
    auto* top = new QHBoxLayout;
    top->setContentsMargins(11, 11, 11, 20);
    top->addLayout(logoColumn);
    top->addLayout(buttonColumn);

    auto* acknowledgmentsBox = new QGroupBox(QObject::tr("Acknowledgments"), &dialog);
    acknowledgmentsBox->setObjectName("AcknowledgmentsContainer");
    auto* acknowledgments = new QTextBrowser(acknowledgmentsBox);
    acknowledgments->setObjectName("Acknowledgments");
    // Plain text keeps angle brackets in the files, such as those around mail addresses, from
    // being read as markup.
    acknowledgments->setPlainText(aboutAcknowledgments(folder));
    (new QHBoxLayout(acknowledgmentsBox))->addWidget(acknowledgments);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(top);
    layout->addWidget(acknowledgmentsBox);
    // The size does not follow the content; longer acknowledgments scroll inside the text browser.
    dialog.setFixedSize(812, 596);

    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = "AboutDialog";
    request.title = dialog.windowTitle();
    // The request points to the dialog on the stack, so the pointer is valid only until this
    // function returns.
    request.widget = &dialog;
    // A true result means the request has been answered, and the dialog is not run; otherwise
    // `exec` blocks until the user closes it.
    if (QtHelpers::answerDialog(request))
        return;
    dialog.exec();
}

}    // namespace Ombrelix::UI

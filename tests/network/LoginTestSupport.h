#pragma once

#include "sdk/net/LoginDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrlQuery>

#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::Testing {

/// Answers every login dialog with `answer` while it lives, and counts the dialogs.
class DialogAnswer
{
public:
    explicit DialogAnswer(Network::LoginDialog::Answer answer)
    {
        Network::LoginDialog::setTestAnswer([this, answer = std::move(answer)](Network::LoginDialog& dialog) {
            ++m_dialogs;
            return answer(dialog);
        });
    }
    ~DialogAnswer() { Network::LoginDialog::setTestAnswer({}); }
    DialogAnswer(DialogAnswer const&) = delete;
    DialogAnswer& operator=(DialogAnswer const&) = delete;

    int dialogs() const { return m_dialogs; }

private:
    int m_dialogs = 0;
};

/// Types the credentials into the dialog's line edits and presses its Log in button.
inline int enterCredentials(Network::LoginDialog& dialog, std::string const& user, std::string const& password)
{
    dialog.findChild<QLineEdit*>("usernameEdit")->setText(QString::fromStdString(user));
    dialog.findChild<QLineEdit*>("passwordEdit")->setText(QString::fromStdString(password));
    dialog.accept();
    return dialog.result();
}

/// Starts the device flow and waits in the dialog until it closes (rejected after 30 s, so that a test cannot hang).
inline int useDeviceFlow(Network::LoginDialog& dialog)
{
    QTimer::singleShot(30000, &dialog, [&dialog] { dialog.reject(); });
    dialog.findChild<QTabWidget*>()->setCurrentIndex(dialog.findChild<QTabWidget*>()->count() - 1);
    dialog.findChild<QPushButton*>("deviceFlowButton")->click();
    return dialog.exec();
}

/// The titles of the dialog's ways of logging in, in order.
inline std::vector<std::string> loginTabs(Network::LoginDialog const& dialog)
{
    std::vector<std::string> titles;
    QTabWidget const* tabs = dialog.findChild<QTabWidget*>();
    for (int i = 0; tabs && i < tabs->count(); ++i)
        titles.push_back(tabs->tabText(i).toStdString());
    return titles;
}

/// The decoded fields of a form body, in order.
inline std::vector<std::pair<std::string, std::string>> formFields(std::string const& body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto const& [key, value] : QUrlQuery(QString::fromStdString(body)).queryItems(QUrl::FullyDecoded))
        fields.emplace_back(key.toStdString(), value.toStdString());
    return fields;
}

}    // namespace Ombrelix::Testing

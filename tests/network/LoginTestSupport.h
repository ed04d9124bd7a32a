#pragma once

#include "sdk/net/LoginDialog.h"
#include "sdk/qt/DialogSeam.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::Testing {

/// Answers a login dialog in place of the user (fills the line edits, starts the device flow, accepts, rejects or
/// runs exec() itself) and returns the dialog's result code.
using LoginAnswer = std::function<int(Network::LoginDialog&)>;

/// Answers every login dialog through the dialog seam with `answer` while it lives, and counts the dialogs; other
/// questions go to the answerer installed before, which comes back when this one goes.
class DialogAnswer
{
public:
    explicit DialogAnswer(LoginAnswer answer)
    {
        m_previous = QtHelpers::setDialogAnswerer([this, answer = std::move(answer)](QtHelpers::DialogRequest const& request) {
            if (request.kind != QtHelpers::DialogRequest::Kind::Dialog || request.key != "LoginDialog")
                return m_previous ? m_previous(request) : std::nullopt;
            ++m_dialogs;
            QtHelpers::DialogAnswer result;
            result.code = answer(*static_cast<Network::LoginDialog*>(request.widget));
            return std::optional(result);
        });
    }
    ~DialogAnswer() { QtHelpers::setDialogAnswerer(std::move(m_previous)); }
    DialogAnswer(DialogAnswer const&) = delete;
    DialogAnswer& operator=(DialogAnswer const&) = delete;

    int dialogs() const { return m_dialogs; }

private:
    QtHelpers::DialogAnswerer m_previous;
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

#pragma once

#include "sdk/qt/DialogSeam.h"

#include <QMessageBox>

#include <vector>

namespace Ombrelix::TestSupport {

/// Answers every dialog while it lives and keeps the requests: boxes with Ok, menus with the entry `menuChoice`
/// (none when negative). Puts the earlier answerer back when it goes.
class RecordedDialogs
{
public:
    RecordedDialogs()
        : m_previous(QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) {
              requests.push_back(request);
              if (request.kind == QtHelpers::DialogRequest::Kind::Menu && onMenu)
                  onMenu(request);
              QtHelpers::DialogAnswer answer;
              answer.code = QMessageBox::Ok;
              answer.index = menuChoice;
              return std::optional<QtHelpers::DialogAnswer>(answer);
          }))
    {
    }
    ~RecordedDialogs() { QtHelpers::setDialogAnswerer(m_previous); }
    RecordedDialogs(RecordedDialogs const&) = delete;
    RecordedDialogs& operator=(RecordedDialogs const&) = delete;

    /// "title: text" of every request, in order.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> texts;
        for (QtHelpers::DialogRequest const& request : requests)
            texts.push_back((request.title + ": " + request.text).toStdString());
        return texts;
    }

    int menuChoice = -1;
    /// Called with each menu while it is up, to look at it.
    std::function<void(QtHelpers::DialogRequest const&)> onMenu;
    std::vector<QtHelpers::DialogRequest> requests;

private:
    QtHelpers::DialogAnswerer m_previous;
};

}    // namespace Ombrelix::TestSupport

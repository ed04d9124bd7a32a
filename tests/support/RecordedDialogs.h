#pragma once

#include "sdk/qt/DialogSeam.h"

#include <QMessageBox>

#include <functional>
#include <utility>
#include <vector>

namespace Ombrelix::TestSupport {

/// Answers every dialog of the seam while it lives and keeps the requests: message boxes with `boxAnswer` (Ok
/// unless told otherwise), menus with the entry `menuChoice` (none when negative). The answerer installed before
/// comes back when it goes.
class RecordedDialogs
{
public:
    explicit RecordedDialogs(int boxAnswer = QMessageBox::Ok)
    {
        m_previous = QtHelpers::setDialogAnswerer([this, boxAnswer](QtHelpers::DialogRequest const& request) {
            m_requests.push_back(request);
            if (request.kind == QtHelpers::DialogRequest::Kind::Menu && onMenu)
                onMenu(request);
            QtHelpers::DialogAnswer answer;
            answer.code = boxAnswer;
            answer.index = menuChoice;
            return std::optional(answer);
        });
    }
    ~RecordedDialogs() { QtHelpers::setDialogAnswerer(std::move(m_previous)); }
    RecordedDialogs(RecordedDialogs const&) = delete;
    RecordedDialogs& operator=(RecordedDialogs const&) = delete;

    /// "title: text" of every request, in order.
    std::vector<QString> seen() const
    {
        std::vector<QString> texts;
        for (QtHelpers::DialogRequest const& request : m_requests)
            texts.push_back(request.title + ": " + request.text);
        return texts;
    }
    std::vector<QtHelpers::DialogRequest> const& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

    int menuChoice = -1;
    /// Called with each menu while it is up, to look at it.
    std::function<void(QtHelpers::DialogRequest const&)> onMenu;

private:
    QtHelpers::DialogAnswerer m_previous;
    std::vector<QtHelpers::DialogRequest> m_requests;
};

}    // namespace Ombrelix::TestSupport

#pragma once

#include "sdk/qt/DialogSeam.h"

#include <QMessageBox>

#include <functional>
#include <utility>
#include <vector>

namespace Ombrelix::TestSupport {

/// Answers every dialog of the seam while it lives (a message box with Ok unless told otherwise) and keeps
/// "title: text" of each; the answerer installed before comes back when it goes.
class RecordedDialogs
{
public:
    explicit RecordedDialogs(int boxAnswer = QMessageBox::Ok)
    {
        m_previous = QtHelpers::setDialogAnswerer([this, boxAnswer](QtHelpers::DialogRequest const& request) {
            m_seen.push_back(request.title + ": " + request.text);
            QtHelpers::DialogAnswer answer;
            answer.code = boxAnswer;
            return std::optional(answer);
        });
    }
    ~RecordedDialogs() { QtHelpers::setDialogAnswerer(std::move(m_previous)); }
    RecordedDialogs(RecordedDialogs const&) = delete;
    RecordedDialogs& operator=(RecordedDialogs const&) = delete;

    std::vector<QString> const& seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

private:
    QtHelpers::DialogAnswerer m_previous;
    std::vector<QString> m_seen;
};

}    // namespace Ombrelix::TestSupport

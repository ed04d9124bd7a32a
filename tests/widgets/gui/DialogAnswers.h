#pragma once

#include "sdk/qt/DialogSeam.h"

#include <QAction>
#include <QWidget>

#include <functional>

namespace Ombrelix::TestSupport {

/// Answers the dialogs of a test and puts the previous answerer back at the end.
class DialogAnswers
{
public:
    DialogAnswers() : m_previous(QtHelpers::setDialogAnswerer({})) {}
    ~DialogAnswers() { QtHelpers::setDialogAnswerer(m_previous); }
    DialogAnswers(DialogAnswers const&) = delete;
    DialogAnswers& operator=(DialogAnswers const&) = delete;

    using Kind = QtHelpers::DialogRequest::Kind;

    /// Answers every request of the kind with the function's answer.
    void answer(Kind kind, std::function<QtHelpers::DialogAnswer(QtHelpers::DialogRequest const&)> answer)
    {
        QtHelpers::answerDialogsOfKind(kind, [answer](QtHelpers::DialogRequest const& request) { return std::optional(answer(request)); });
    }
    void chooseMenuEntry(int index)
    {
        answer(Kind::Menu, [index](QtHelpers::DialogRequest const&) {
            QtHelpers::DialogAnswer reply;
            reply.index = index;
            return reply;
        });
    }
    void chooseColour(QColor colour)
    {
        answer(Kind::Colour, [colour](QtHelpers::DialogRequest const&) {
            QtHelpers::DialogAnswer reply;
            reply.colour = colour;
            return reply;
        });
    }

private:
    QtHelpers::DialogAnswerer m_previous;
};

/// The action below `root` with that tool tip, or null.
inline QAction* actionWithToolTip(QObject const* root, QString const& toolTip)
{
    for (QAction* action : root->findChildren<QAction*>())
        if (action->toolTip() == toolTip)
            return action;
    return nullptr;
}

}    // namespace Ombrelix::TestSupport

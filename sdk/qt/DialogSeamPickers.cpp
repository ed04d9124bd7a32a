/*
 * Puts colour and menu questions to the installed answerer first and runs the blocking Qt dialog
 * or menu only when no answer comes back.
 */
#include "sdk/qt/DialogSeam.h"

#include <QAction>
#include <QColorDialog>
#include <QMenu>

namespace Ombrelix::QtHelpers {

QColor getColour(QColor const& initial, QWidget* parent, QString const& title, bool alpha)
{
    DialogRequest request;
    request.kind = DialogRequest::Kind::Colour;
    request.title = title;
    request.text = initial.name(QColor::HexArgb);
    // An invalid colour in an answer is returned as it is, so a cancelling answer does not bring
    // up the Qt dialog.
    if (std::optional<DialogAnswer> const answer = answerDialog(request))
        return answer->colour;
    return QColorDialog::getColor(initial, parent, title, alpha ? QColorDialog::ShowAlphaChannel : QColorDialog::ColorDialogOptions());
}

QAction* execMenu(QMenu& menu, QPoint const& position)
{
    QList<QAction*> entries;
    DialogRequest request;
    request.kind = DialogRequest::Kind::Menu;
    request.title = menu.title();
    request.widget = &menu;
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
        {
            // Both lists grow together, so one index fits both: with Open, a separator and Quit,
            // index 1 is Quit.
            entries.append(action);
            request.options.append(action->text());
        }
    std::optional<DialogAnswer> const answer = answerDialog(request);
    if (!answer)
        return menu.exec(position);
    // The default index of -1 ends here, as does one past the last entry.
    if (answer->index < 0 || answer->index >= entries.size())
        return nullptr;
    QAction* chosen = entries[answer->index];
    chosen->trigger();
    emit menu.triggered(chosen);
    return chosen;
}

}    // namespace Ombrelix::QtHelpers

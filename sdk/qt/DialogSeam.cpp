/*
 * Holds one process-wide answerer and passes dialog requests to it; an empty result tells the
 * caller to show the dialog itself.
 */
#include "sdk/qt/DialogSeam.h"

#include <QGuiApplication>

#include <utility>

namespace Ombrelix::QtHelpers {

namespace {

// Being a local static, the answerer is built on first use, so it also works during static
// initialisation elsewhere.
DialogAnswerer& installedAnswerer()
{
    static DialogAnswerer answerer;
    return answerer;
}

}    // namespace

DialogAnswerer setDialogAnswerer(DialogAnswerer answerer)
{
    return std::exchange(installedAnswerer(), std::move(answerer));
}

bool windowsCanBeSeen()
{
    QString const platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != "offscreen" && !platform.startsWith("minimal");
}

std::optional<DialogAnswer> answerDialog(DialogRequest const& request)
{
    // A copy, so that an answerer may install another one while it answers.
    DialogAnswerer const answerer = installedAnswerer();
    if (!answerer)
        return std::nullopt;
    return answerer(request);
}

DialogAnswerer answerDialogsOfKind(DialogRequest::Kind kind, std::function<std::optional<DialogAnswer>(DialogRequest const&)> answer)
{
    DialogAnswerer previous = installedAnswerer();
    // The replaced answerer is captured by copy, so repeated calls build a chain. A request of
    // this kind stops here even when `answer` is empty or declines; the previous answerer is not
    // asked.
    setDialogAnswerer([kind, answer = std::move(answer), previous](DialogRequest const& request) -> std::optional<DialogAnswer> {
        if (request.kind == kind)
            return answer ? answer(request) : std::nullopt;
        return previous ? previous(request) : std::nullopt;
    });
    return previous;
}

}    // namespace Ombrelix::QtHelpers

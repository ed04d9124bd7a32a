/*
 * Turns plain facts about a project, its data and its server into what the project window shows:
 * visibility flags, texts and the delay of one timer. The functions hold no state and touch no
 * widget, so the window can call them in any order and apply the results itself. Even the current
 * time comes in as an argument, which keeps the interval calculation repeatable.
 */
#include "app/ProjectWindowRules.h"

#include "utils/Utils.h"

#include <QStringList>

#include <algorithm>

namespace Ombrelix::Dadoru::ProjectWindow {

// A project that can be written but takes no data now (`readOnly` and `canAddData` both false)
// still shows the add button, only disabled; a read-only project hides it and shows the label
// instead.
Visibility visibilityOf(bool remote, bool local, bool hasPixelwise, bool readOnly, bool canAddData, bool enableExperiments)
{
    Visibility visibility;
    visibility.share = remote;
    visibility.experiments = local && hasPixelwise && enableExperiments;
    visibility.readOnlyLabel = readOnly;
    visibility.addButton = !readOnly;
    visibility.addButtonEnabled = !readOnly && canAddData;
    return visibility;
}

bool saveButtonVisible(bool remote, int screen)
{
    return !remote || screen == Annotation;
}

QString projectNameText(QString const& name)
{
    return Utils::elideName(name, 30, " [...] ");
}

QString imageNameTooltip(QString const& name, std::vector<std::string> const& hierarchy, std::vector<std::string> const& grouping)
{
    QString tooltip = name + "\n";
    // The loop reads both lists with one index, so lists of different lengths must stop here; the
    // tooltip is then just the name and its line break.
    if (hierarchy.empty() || hierarchy.size() != grouping.size())
        return tooltip;
    for (std::size_t level = 0; level < hierarchy.size(); ++level)
    {
        QString const value = QString::fromStdString(grouping[level]);
        // A grouping value has the form id, "|||", display text. For the level "Patient",
        // "P01|||Smith" gives "Patient: Smith(ID: P01)", while "P01" alone counts as the id and
        // gives "Patient: (ID: P01)".
        int const separator = value.indexOf("|||");
        QString const id = separator < 0 ? value : value.left(separator);
        QString display = separator < 0 ? QString() : value.mid(separator + 3);
        // Only two parts count: a further separator and what follows it are dropped.
        if (int const extra = display.indexOf("|||"); extra >= 0)
            display = display.left(extra);
        tooltip += "\n" + QString::fromStdString(hierarchy[level]) + ": " + display;
        if (!id.isEmpty())
            tooltip += QString("(ID: %1)").arg(id);
    }
    return tooltip;
}

QString saveErrorText(std::optional<std::pair<QString, std::string>> const& datasetError, std::vector<Utils::Expected<void>> const& written)
{
    QString text;
    if (datasetError)
    {
        QString const error = QString::fromStdString(datasetError->second);
        // A message that ends its own sentence (the layers exported elsewhere) gets no second full stop.
        bool const ended = error.endsWith('.') || error.endsWith('!') || error.endsWith('?');
        // The three texts are filled in by one `arg` call, so a "%1" inside the dataset's name or
        // the error is not taken for a placeholder.
        text += QString("Error when saving data: %1. Error: %2%3\n").arg(datasetError->first, error, ended ? "" : ".");
    }
    for (Utils::Expected<void> const& part : written)
        if (!part)
            text += QString::fromStdString(part.error()) + "\n";
    return text;
}

std::chrono::milliseconds tokenRefreshInterval(std::chrono::system_clock::time_point expiry, std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    constexpr milliseconds shortest = seconds(1);
    constexpr milliseconds longest = hours(12);
    // Tested before the subtraction, so the time left is positive from here on.
    if (expiry <= now)
        return shortest;
    // Compared in seconds, so that an expiry far away (or "never") cannot overflow.
    seconds const left = duration_cast<seconds>(expiry - now);
    // The cast cuts off fractions: 0.9 s left counts as 0 s and ends here.
    if (left < seconds(1))
        return shortest;
    if (left >= duration_cast<seconds>(longest))
        return longest;
    // 800 ms for each second left is the factor 0.8: 100 s left gives 80000 ms, and 1 s gives 800
    // ms, which the clamp raises to 1000 ms.
    return std::clamp(milliseconds(left.count() * 800), shortest, longest);
}

ServerMark serverMarkOf(bool reachable)
{
    if (reachable)
        return {"[Server reached again]", "The labels server answers again: saving works, and other users' changes arrive again."};
    return {"[Server cannot be reached]",
            "The labels server does not answer. What is open stays open, but it cannot be saved, and other users' changes do not "
            "arrive, until the server answers again. This mark goes away then."};
}

ServerMark accessRefusedMark()
{
    return {"[No access to this project]",
            "The labels server no longer lets you see this project: you were removed from it, or your rights were taken away. Other users' "
            "changes no longer arrive, and nothing can be saved in it; unsaved changes can still be exported to a file when saving. Ask a "
            "project administrator for access, then open the project again."};
}

}    // namespace Ombrelix::Dadoru::ProjectWindow

#include "settings/SettingsDialogResult.h"

#include "model/DataDescriptor.h"
#include "model/DroppedTagChoices.h"
#include "model/LayerDefinitions.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <set>

namespace Ombrelix {
namespace {

QString escaped(QString const& text)
{
    return text.toHtmlEscaped();
}

std::set<QString> toolNames(QString const& disabledActions)
{
    QStringList const names = disabledActions.split(';', Qt::SkipEmptyParts);
    return {names.begin(), names.end()};
}

QString joinedNames(std::set<QString> const& names)
{
    QString line;
    for (QString const& name : names)
        line += name + ";";
    return line;
}

void listToolChanges(QString const& before, QString const& after, std::vector<QString>& lines)
{
    if (before == after)
        return;
    lines.push_back("Set of available actions changed:");
    std::set<QString> const disabledBefore = toolNames(before);
    std::set<QString> const disabledAfter = toolNames(after);
    std::set<QString> enabled, disabled;
    std::set_difference(disabledBefore.begin(), disabledBefore.end(), disabledAfter.begin(), disabledAfter.end(), std::inserter(enabled, enabled.end()));
    std::set_difference(disabledAfter.begin(), disabledAfter.end(), disabledBefore.begin(), disabledBefore.end(), std::inserter(disabled, disabled.end()));
    if (!enabled.empty())
    {
        lines.push_back("Newly enabled:");
        lines.push_back(joinedNames(enabled));
    }
    if (!disabled.empty())
    {
        lines.push_back("Newly disabled:");
        lines.push_back(joinedNames(disabled));
    }
}

/// The labels (or annotation types) and layers of one kind that the result drops.
template <class Layers>
void listLayerChanges(Layers const& projectLayers, Layers const& resultLayers, SettingsDialogResult::LabelMappings const& mappings, QString const& kind,
                      std::vector<QString>& lines)
{
    bool const singleLayer = projectLayers.size() == 1;
    for (auto const& layer : projectLayers)
    {
        auto const found = std::find_if(resultLayers.begin(), resultLayers.end(), [&](auto const& candidate) { return candidate->id() == layer->id(); });
        if (found == resultLayers.end())
        {
            lines.push_back(singleLayer ? QString("The %1 data will be removed").arg(kind)
                                        : QString("The %1 layer <b>%2</b> will be removed").arg(kind, escaped(layer->name())));
            continue;
        }
        std::size_t const position = static_cast<std::size_t>(std::distance(resultLayers.begin(), found));
        std::vector<bool> kept(layer->types().size(), false);
        if (position < mappings.size())
            for (std::optional<std::size_t> const& source : mappings[position])
                if (source && *source < kept.size())
                    kept[*source] = true;
        for (std::size_t label = 0; label < kept.size(); ++label)
        {
            if (kept[label])
                continue;
            QString const name = escaped(layer->types()[label].name);
            lines.push_back(singleLayer ? QString("The %1 label <b>%2</b> will be removed").arg(kind, name)
                                        : QString("The label <b>%1</b> from the %2 layer <b>%3</b> will be removed").arg(name, kind, escaped(layer->name())));
        }
    }
}

QString heldByText(std::size_t datasets)
{
    if (datasets == 0)
        return "no dataset holds it";
    return QString("<b>%1</b> dataset%2 hold%3 it").arg(datasets).arg(datasets == 1 ? "" : "s").arg(datasets == 1 ? "s" : "");
}

}    // namespace

std::vector<QString> listHeldTagChoices(Project const& project, SettingsDialogResult const& result)
{
    std::vector<QString> lines;
    for (DroppedTagChoice const& dropped : droppedTagChoices(project, result.tagTypes))
        if (dropped.datasets > 0)
            lines.push_back(QString("The value <b>%1</b> of tag <b>%2</b>: %3").arg(escaped(dropped.choice), escaped(dropped.tag), heldByText(dropped.datasets)));
    return lines;
}

std::vector<QString> listNotableChanges(Project const& project, SettingsDialogResult const& result)
{
    std::vector<QString> lines;
    if (result.settings.path != project.settings.path)
        lines.push_back(QString("Project files will be moved from <b>%1</b> to <b>%2</b>").arg(escaped(project.settings.path), escaped(result.settings.path)));

    TagSystem::RemovedTagInfo const removedTags = project.tagSystem().getRemovedTagInfo(result.tagTypes);
    for (QString const& tag : removedTags.removedTags)
        lines.push_back(QString("The tag <b>%1</b> will be removed").arg(escaped(tag)));
    for (DroppedTagChoice const& dropped : droppedTagChoices(project, result.tagTypes))
        lines.push_back(QString("The value <b>%1</b> of tag <b>%2</b> will be removed; %3")
                            .arg(escaped(dropped.choice), escaped(dropped.tag), heldByText(dropped.datasets)));

    std::size_t const removedLicenses = project.datasetLicenses.howManyLicensesWouldBeRemovedWithNewLicenses(result.datasetLicenses);
    if (removedLicenses > 0)
        lines.push_back(QString("%1 existing dataset license%2 will be removed").arg(removedLicenses).arg(removedLicenses == 1 ? "" : "s"));

    listToolChanges(project.settings.disabledActions, result.settings.disabledActions, lines);
    listLayerChanges(project.pixelwiseLayers, result.pixelwiseLayers, result.pixelwiseLabelMappings, "pixelwise", lines);
    listLayerChanges(project.geometricAnnotationLayers, result.geometricAnnotationLayers, result.geometricAnnotationLabelMappings, "geometricAnnotation", lines);

    Flags<Project::DataType> const before = project.settings.dataType;
    Flags<Project::DataType> const after = result.settings.dataType;
    for (Project::DataType type : Project::dataTypes)
    {
        if (!before.test(type) || after.test(type) || project.descriptors.empty())
            continue;
        Flags<Project::DataType> remaining = before;
        remaining.unset(type);
        std::size_t const count = project.descriptorsIncompatibleWith(remaining).size();
        if (count > 0)
            lines.push_back(QString("The data type <b>%1</b> has been unchecked. <b>%2</b> dataset%3 of this type will be removed from the project.")
                                .arg(Project::dataTypeName(type))
                                .arg(count)
                                .arg(count == 1 ? "" : "s"));
    }
    return lines;
}

bool isSame(Project const& project, SettingsDialogResult const& result)
{
    Project::Settings const& a = project.settings;
    Project::Settings const& b = result.settings;
    return a.name == b.name && a.path == b.path && a.projectType == b.projectType && a.dataType == b.dataType && a.disabledActions == b.disabledActions &&
           project.tagSystem().tagTypes() == result.tagTypes && project.datasetLicenses.definedLicenses() == result.datasetLicenses &&
           sameLayers(project.pixelwiseLayers, result.pixelwiseLayers) && sameLayers(project.geometricAnnotationLayers, result.geometricAnnotationLayers);
}

}    // namespace Ombrelix

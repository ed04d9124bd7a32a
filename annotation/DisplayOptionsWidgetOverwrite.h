#pragma once

#include "sdk/view/InteractiveViewOptionsOverlay.h"

#include <QString>

#include <map>
#include <optional>

namespace Ombrelix {

class AnnotationView;
class DisplayOptions2dWidget;

/// Replaces the add-preset button of the views' 2D display-options widgets with the screen's "Add", whose dialog
/// stores the current window/level as a named preset for the dataset or for its modality. It wraps the widget
/// creator of every display-options overlay of the screen's views and puts each one back when it goes.
class DisplayOptionsWidgetOverwrite
{
public:
    explicit DisplayOptionsWidgetOverwrite(AnnotationView& view);
    ~DisplayOptionsWidgetOverwrite();
    DisplayOptionsWidgetOverwrite(DisplayOptionsWidgetOverwrite const&) = delete;
    DisplayOptionsWidgetOverwrite& operator=(DisplayOptionsWidgetOverwrite const&) = delete;

    /// Puts the "Add" button in place of the widget's add-preset button; nothing when it has none.
    void addExtendedWindowingPresets(DisplayOptions2dWidget* widget);
    /// The preset dialog for the widget's display options (answerable through the dialog seam).
    void runPresetDialog(DisplayOptions2dWidget* widget);

private:
    AnnotationView& m_view;
    std::map<InteractiveViewOptionsOverlay*, InteractiveViewOptionsOverlay::WidgetCreator> m_creators;
};

/// What the preset dialog asked: the name as typed and whether the preset is for every dataset of the modality.
struct PresetDialogAnswer
{
    QString name;
    bool forModality = true;
};

/// The dialog "Enter Preset Name" (object name "PresetDialog"; its line edit "PresetName" and check box
/// "ForModality" for answerers) for a modality of that SDK name ("Unknown" for an empty one); nothing when cancelled.
std::optional<PresetDialogAnswer> askPresetName(QString const& modalityName);

}    // namespace Ombrelix

#pragma once

#include "model/ThumbnailLoader.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/StandInAction.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/AnnotationActionHelpers.h"
#include "tools/AnnotationPanel.h"
#include "tools/UndoAction.h"
#include "widgets/UiHelpers.h"

#include <QKeyEvent>

#include <memory>

namespace Ombrelix::TestSupport {

/// The stand-in tools, in list order, under built-in names; the pointer and the measurements only read, and the
/// measurements have no documentation page.
inline char const* const standInNames[] = {"Pointer", "Define Region of Interest", "Geometric Annotations", "Brush", "Erase",
                                           "Interactive Segmentation", "Refine", "Draw Contour", "Thresholding", "Replace Values",
                                           "Measurements", "Run Algorithm"};

/// Registers the stand-ins and, last, the real undo tool; once per process.
inline void registerPanelTools()
{
    static bool const registered = [] {
        int order = 0;
        for (char const* name : standInNames)
            AnnotationActionHelpers::registerAction(
                [name](bool) -> std::unique_ptr<AnnotationAction> {
                    QString const text = name;
                    auto tool = std::make_unique<StandInAction>(text, text == "Pointer" || text == "Measurements");
                    tool->docPathText = text == "Measurements" ? "" : "annotation.html#" + text.toLower().replace(' ', '-');
                    return tool;
                },
                order += 5);
        AnnotationActionHelpers::registerAction<UndoAction>(true, 90);
        return true;
    }();
    (void)registered;
}

/// A panel of those tools over the tool project; the dataset is loaded when a test asks.
struct PanelFixture
{
    explicit PanelFixture(bool readOnlyProject = false, bool compact = false, Eigen::Vector3i const& size = {16, 12, 4},
                          Eigen::Vector3d const& spacing = {0.5, 0.5, 2.0}, Project::Type type = Project::InMemory)
        : tools(size, 2, readOnlyProject, spacing, type)
    {
        registerPanelTools();
        UI::g_uiStyleVariables = {{"blue", "#29abe2"}, {"darkGrey", "#3a3a3a"}, {"darkerGrey", "#2b2b2b"}, {"lighterGrey", "#8c8c8c"}};
        panel = std::make_unique<AnnotationPanel>(*tools.project, DisplayWidgetMultiAdapter(display), thumbnails, compact, false);
        panel->resize(500, 900);
    }

    DataSet& load()
    {
        DataSet& dataSet = tools.load();
        panel->dataLoaded(dataSet);
        return dataSet;
    }
    StandInAction* tool(QString const& text) const
    {
        for (auto const& record : panel->actions())
            if (record.text == text)
                return dynamic_cast<StandInAction*>(record.action.get());
        return nullptr;
    }
    UndoAction* undo() const { return dynamic_cast<UndoAction*>(panel->actions().back().action.get()); }
    QString current() const { return panel->actions()[std::size_t(panel->currentAction())].text; }
    /// The function key of the listed tool of that text (F1 for the first row), 0 for an unlisted one.
    int functionKey(QString const& text) const
    {
        std::vector<int> const& listed = panel->visibleActions();
        for (std::size_t row = 0; row < listed.size(); ++row)
            if (panel->actions()[std::size_t(listed[row])].text == text)
                return Qt::Key_F1 + int(row);
        return 0;
    }
    /// Chooses the listed tool of that text in the tool list.
    void choose(QString const& text) const { panel->dropdown()->setCurrentIndex(panel->dropdown()->findText(text)); }
    /// Keeps only these tools listed.
    void listOnly(QStringList const& keep)
    {
        QStringList disabled;
        for (auto const& record : panel->actions())
            if (!keep.contains(record.text))
                disabled << record.text;
        tools.project->settings.disabledActions = disabled.join(";");
        panel->refreshActionsAvailable();
    }
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        return panel->inputEvent(&event);
    }

    ToolProject tools;
    GUI::RadiologyDisplay display;
    ThumbnailLoader thumbnails{10, false};
    std::unique_ptr<AnnotationPanel> panel;
};

}    // namespace Ombrelix::TestSupport

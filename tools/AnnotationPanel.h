#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "sdk/view/Adapters.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/ToolListWidgets.h"
#include "widgets/GenericWidgets.h"

#include <QWidget>

#include <optional>
#include <vector>

class QEvent;
class QGroupBox;
class QLabel;
class QScrollArea;

namespace Ombrelix {

class DataSet;
class Project;
class ThumbnailLoader;

/// The side panel of the annotation screen: the tool list, a banner saying why the loaded dataset cannot be edited,
/// and the current tool's page. It creates the tools from the registry and owns them with their shared state,
/// chooses which tools are listed, gives the loaded dataset to the tools that may use it, activates the current
/// tool, routes input to it, handles the tool and undo keys and stores the settings of every tool.
class AnnotationPanel : public QWidget, public SignalReceiver, public Configurable
{
public:
    using Action = ToolRecord;

    /// `compact` for the host plug-in's smaller layout; `restricted` for the quick-annotation screen; `parent` is the
    /// hosting screen (it becomes every tool's screen when it is an `AnnotationScreen`) or null.
    AnnotationPanel(Project& project, DisplayWidgetMultiAdapter display, ThumbnailLoader& thumbnailLoader, bool compact, bool restricted,
                    QWidget* parent = nullptr);
    ~AnnotationPanel() override;

    void dataLoaded(DataSet& dataSet);
    void dataUnloaded();
    void activateCurrentAction();
    void deactivateCurrentAction();
    /// Lists again the tools that suit the project's kinds and active layers and are not disabled by it.
    void refreshActionsAvailable();
    /// Tool keys (F1 to F12), undo and redo keys, and everything else for the active tool; true when used.
    bool inputEvent(QEvent* event);
    /// Whether the active tool needs the slice views on the image's voxel grid.
    bool keepsViewsOnVoxelGrid() const;
    void setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D, bool visible3D);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    AnnotationActionSharedState& sharedState() { return m_sharedState; }
    std::vector<Action> const& actions() const { return m_actions; }
    std::vector<int> const& visibleActions() const { return m_visibleActions; }
    int currentAction() const { return m_currentAction; }
    FatDropdown* dropdown() const { return m_dropdown; }
    LessSillyStackedWidget* stack() const { return m_stack; }
    /// At least 500 pixels wide outside the compact panel, and never narrower than the page shown needs, so that no
    /// text of a page is cut.
    QSize minimumSizeHint() const override;
    /// The banner's text; the banner shows exactly when it is not empty.
    QString bannerText() const;
    bool bannerShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The page in its scroll area, with the widgets kept in sight under the scroll area when the tool names any.
    QWidget* scrollingPage(QWidget* page, std::vector<QWidget*> const& keptInSight);
    void setUpActiveLayer();
    void refreshLabelData();
    void switchToRow(int row);
    void deactivate(int index);
    /// Says in the banner why the loaded dataset cannot be edited, and gives it to exactly the tools that may
    /// work on it now (after a lock was taken or lost, or the dataset changed on the server).
    void refreshEditState();
    void onLockChanged();
    /// The user's rights in the project changed: the tools follow them at once, and a right to annotate that came
    /// back is said in the banner once the dataset is editable again.
    void onRightsChanged();
    /// Says in the banner, for a while, that the dataset became editable and why.
    void showEditableNotice(QString const& text);
    /// Whether `name` is one of the names the disabled-tools text joins with ";".
    bool isDisabled(QString const& name) const;

    Project& m_project;
    DataSet* m_dataSet = nullptr;
    /// Connections to the loaded dataset's state, ended when it is unloaded.
    std::vector<std::shared_ptr<SignalConnection>> m_dataSetLinks;
    /// The banner tells for a while that the dataset became editable.
    bool m_noticeShown = false;
    /// The user may annotate in the project (as the panel last saw the rights).
    bool m_mayAnnotate = false;
    /// The right to annotate came back while the dataset had no lock: the lock's return says so.
    bool m_annotateRightReturned = false;
    DisplayWidgetMultiAdapter m_display;
    LessSillyStackedWidget* m_stack = nullptr;
    /// The scroll area of every page outside the compact panel.
    std::vector<QScrollArea*> m_pageScrolls;
    FatDropdown* m_dropdown = nullptr;
    FatDropdownDelegate* m_delegate = nullptr;
    QGroupBox* m_readOnlyBox = nullptr;
    QLabel* m_readOnlyLabel = nullptr;
    std::vector<Action> m_actions;
    std::vector<int> m_visibleActions;
    int m_currentAction = 0;
    std::optional<int> m_previousAction;
    AnnotationActionSharedState m_sharedState;
    int m_smallestWidth = 0;
};

}    // namespace Ombrelix

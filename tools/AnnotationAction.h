#pragma once

#include "model/Project.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Flags.h"
#include "sdk/view/Adapters.h"

#include <QIcon>
#include <QString>

#include <vector>

class QEvent;
class QWidget;

namespace Ombrelix {

class AnnotationActionSharedState;
class AnnotationScreen;
class DataSet;
class ThumbnailLoader;

/// One tool of the annotation side panel: a page of controls, an icon, a name and a description. The panel creates
/// it from the registry, fills in the members below, builds its page (`ui`, then `init`) and afterwards activates,
/// deactivates and feeds it input while it is active. A tool never sets the members itself.
///
/// `text()` is the tool's identity: the tool list shows it, a project's disabled tools name it, the panel stores the
/// tool's settings under it, and one panel never holds two tools of the same text.
class AnnotationAction : public Configurable
{
public:
    AnnotationAction() = default;
    AnnotationAction(AnnotationAction const&) = delete;
    AnnotationAction& operator=(AnnotationAction const&) = delete;
    ~AnnotationAction() override = default;

    /// The tool's own settings, kept in the panel's sub-block named after `text()`.
    void configure(Properties const*) override {}
    void configuration(Properties*) const override {}

    /// One-time set-up once the page exists.
    virtual void init() {}
    /// Whether the tool can work in the open project.
    virtual bool isProjectCompatible() const = 0;
    /// Whether the tool can work in a project of these annotation kinds; `local` for a local project.
    virtual bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const = 0;
    /// Whether the project's active layers suit the tool.
    virtual bool areActiveLayersCompatible() const = 0;
    virtual bool isDataSetCompatible(DataSet const& dataSet) const = 0;
    /// `dataSet` was set or cleared.
    virtual void dataSetChanged() {}
    virtual QIcon icon() const = 0;
    virtual QString text() const = 0;
    /// One line shown under the name.
    virtual QString description() const = 0;
    /// A page of the user documentation ("annotation.html#brush"); empty for none.
    virtual QString docPath() const = 0;
    /// True for tools that never change the dataset.
    virtual bool isReadOnly() const = 0;
    /// True for tools that also work on a dataset that the user's own earlier session (or another window of theirs)
    /// still holds locked: what they change is saved once that lock is released.
    virtual bool worksWhileLockedByOwnSession() const { return false; }
    /// Builds the tool's page; a tool without page returns null and is dropped by the panel.
    virtual QWidget* ui(QWidget* parent) = 0;
    /// The widgets that close the page and hold its main action, in page order. The panel keeps them under the page's
    /// scrolling part, so that a low screen never scrolls them out of sight; empty to let the whole page scroll.
    virtual std::vector<QWidget*> keptInSight() const { return {}; }
    virtual void activate() {}
    virtual void deactivate() {}
    /// Input of the views or the panel while the tool is active; true when the tool used it.
    virtual bool inputEvent(QEvent*) { return false; }
    /// True while the tool needs the slice views on the image's voxel grid (it paints on one slice of voxels), so
    /// that a reset of the views keeps them there.
    virtual bool keepsViewsOnVoxelGrid() const { return false; }

    /// True while the panel has the tool activated.
    bool active = false;
    /// The loaded dataset the tool may work on; null without one or when the tool may not edit it.
    DataSet* dataSet = nullptr;
    Project* project = nullptr;
    /// The views of the screen that hosts the panel.
    DisplayWidgetMultiAdapter display;
    ThumbnailLoader* thumbnailLoader = nullptr;
    AnnotationActionSharedState* sharedState = nullptr;
    /// The screen hosting the panel, or null (a panel of the host plug-in).
    AnnotationScreen* annotationView = nullptr;
};

}    // namespace Ombrelix

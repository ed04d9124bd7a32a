/*
 * Builds a complete annotation screen for tests: project data, sort filter, thumbnail loader and
 * view, with keys fed straight to the view's input handler. A test calls load() before it works on
 * a dataset.
 */
#pragma once

#include "annotation/AnnotationForm.h"
#include "annotation/AnnotationView.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "tests/annotation/AnnotationFixtures.h"
#include "tests/tools/gui/PanelFixture.h"

#include <QKeyEvent>

#include <memory>

namespace Ombrelix::TestSupport {

/// The annotation screen over a `ScreenProject`, 1200 x 800, with the panel's stand-in tools.
struct ScreenFixture
{
    explicit ScreenFixture(Eigen::Vector3i const& size = {16, 12, 4}, int frames = 3, Project::Type type = Project::InMemory,
                           bool annotationOnly = false)
        : data(size, frames, type)
    {
        registerPanelTools();
        sortFilter = std::make_unique<ProjectSortFilter>(*data.project);
        view = std::make_unique<AnnotationView>(*data.project, *sortFilter, thumbnails, annotationOnly);
        view->resize(1200, 800);
    }
    ~ScreenFixture()
    {
        // The dataset is unloaded while the view still exists; the view then goes before the
        // filter, loader and project it was built on.
        if (data.project->currentDataSet)
            data.project->unloadCurrentDataSet(nullptr);
        view.reset();
    }

    DataSet& load() { return data.load(); }
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        // X11 numbers the digit keys from 10, so Key_3 gets scan code 12; keys other than 1 to 9
        // get 0.
        quint32 const scanCode = key >= Qt::Key_1 && key <= Qt::Key_9 ? quint32(key - Qt::Key_1 + 10) : 0;
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
        return view->inputEvent(&event);
    }
    Ui_Annotation const& form() const { return view->form(); }
    StandInAction* activeTool() const
    {
        // Null if the current action is not a StandInAction.
        return dynamic_cast<StandInAction*>(view->panel().actions()[std::size_t(view->panel().currentAction())].action.get());
    }

    ScreenProject data;
    ThumbnailLoader thumbnails{10, false};
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<AnnotationView> view;
};

}    // namespace Ombrelix::TestSupport

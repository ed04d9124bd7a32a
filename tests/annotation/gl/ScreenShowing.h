#pragma once

#include "annotation/AnnotationView.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "tests/annotation/AnnotationFixtures.h"

#include <QApplication>

#include <memory>

namespace Ombrelix {

/// The annotation screen with the application's tools, 1200 x 800 and shown, on one image of a project in memory.
struct ScreenShowing
{
    explicit ScreenShowing(std::unique_ptr<SharedImageSet> image)
        : data(image->get(0)->descriptor().dimensions(), 1), sortFilter(*data.project), view(*data.project, sortFilter, thumbnails, false)
    {
        data.image = std::move(image);
        view.resize(1200, 800);
        view.show();
        data.load();
        for (int round = 0; round < 10; ++round)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~ScreenShowing() { data.project->unloadCurrentDataSet(nullptr); }

    TestSupport::ScreenProject data;
    ThumbnailLoader thumbnails{10, false};
    ProjectSortFilter sortFilter;
    AnnotationView view;
};

}    // namespace Ombrelix

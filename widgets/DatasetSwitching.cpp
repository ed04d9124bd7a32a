// Switching the project's current dataset under a modal progress dialog.
#include "model/Project.h"

#include "model/DataDescriptor.h"

#include "sdk/qt/ProgressDialog.h"
#include "widgets/UiHelpers.h"

namespace Ombrelix {

void Project::switchDataSetWithProgress(DataDescriptor& descriptor, QWidget* parent)
{
    std::string error;
    {
        ProgressDialog dialog(UI::getProgressParent(parent));
        // Most datasets load in a fraction of a second: a dialog mapped and drawn for them would cost more than the
        // load (and let the event loop draw the screen half-switched).
        dialog.setShowDelay(std::chrono::milliseconds(500));
        // Its steps (the image, the newest labels, their download) report here rather than in boxes of their own.
        dialog.setHeading(UI::openingDatasetText(descriptor.name));
        auto loaded = loadDataSet(descriptor, &dialog);
        if (!loaded)
            error = loaded.error();
    }
    // A cancel is the user's own choice and needs no box.
    if (!error.empty() && error != "INTERRUPTED")
        UI::showError("Load Dataset", QString::fromStdString(error));
}

}    // namespace Ombrelix

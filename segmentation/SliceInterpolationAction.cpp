/*
 * Builds the page of the slice-interpolation tool and runs the interpolation when its button is
 * clicked. The run copies the shown frame of the label map, reduces the copy to a 0/1 mask of the
 * active label and gives it to LabelMapInterpolationAlgorithm under a progress dialog. The
 * resulting mask is then merged into the real label map through LabelMapEdit, which is committed
 * only if a voxel changed. As the dataset can disappear while the dialog is open, the edit is
 * checked again before anything in it is touched.
 */
#include "segmentation/SliceInterpolationAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/LabelMapInterpolationAlgorithm.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

QString const interpolationTitle = "Slice Interpolation";

}    // namespace

void Ui_AnnotationActionSliceInterpolation::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionSliceInterpolation");
    page->setWindowTitle("Form");
    page->resize(700, 404);
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");
    LabelSelectorGroup = new QGroupBox("Active Label", page);
    LabelSelectorGroup->setObjectName("DadorUelectorGroup");
    verticalLayout_2 = new QVBoxLayout(LabelSelectorGroup);
    verticalLayout_2->setObjectName("verticalLayout_2");
    // Left empty here; ui() puts the label table into this layout.
    LabelSelector = new QVBoxLayout();
    LabelSelector->setObjectName("DadorUelector");
    verticalLayout_2->addLayout(LabelSelector);
    verticalLayout->addWidget(LabelSelectorGroup);
    InterpolateButton = new QPushButton("Run 3D Slice Interpolation", page);
    InterpolateButton->setObjectName("InterpolateButton");
    verticalLayout->addWidget(InterpolateButton);
}

bool SliceInterpolationAction::isDataSetCompatible(DataSet const& dataSet) const
{
    // A dataset without an image, or without a selected one, is incompatible, and so is a single
    // slice, which has no neighbour to interpolate towards.
    Image const* const selected = dataSet.image ? dataSet.image->img(-1) : nullptr;
    return selected && selected->slices() > 1;
}

QIcon SliceInterpolationAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("SliceInterpolationAction.png");
}

QWidget* SliceInterpolationAction::ui(QWidget* parent)
{
    auto* const page = new QWidget(parent);
    m_form.setupUi(page);
    m_labels = new LabelSelector(sharedState->labelMapSettings, 15, page);
    m_form.LabelSelector->addWidget(m_labels);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);
    QObject::connect(m_form.InterpolateButton, &QPushButton::clicked, page, [this] { runInterpolation(); });
    return page;
}

bool SliceInterpolationAction::inputEvent(QEvent* event)
{
    return forwardToWidgets(event, nullptr, m_labels);
}

void SliceInterpolationAction::runInterpolation()
{
    // Before ui() has built the page there is no selector, which counts as having no active label.
    PixelwiseLabelType const* const label = m_labels ? m_labels->activeLabel(true) : nullptr;
    if (!label)
    {
        UI::showError(interpolationTitle, "Please select an active label");
        return;
    }
    LabelMapEdit edit(*this);
    if (!edit.valid())
        return;
    std::size_t const frame = edit.focusedFrame();
    SharedImageSet const& labelMap = *edit.labelMap();
    // Only 8-bit label maps are handled; a missing frame or another pixel type ends in the error
    // below.
    MemImage const* const shown = labelMap.mem(int(frame));
    if (!shown || !shown->typed<std::uint8_t>())
    {
        UI::showError(interpolationTitle, "Interpolation algorithm failed");
        return;
    }
    // Copied for the same reason as the name below: label is not read again once the dialog is
    // open.
    std::uint8_t const value = label->value;
    // Named now: the progress dialog's event loop may let the window adopt new labels from the server meanwhile.
    std::string const undoName = levelName("3D Slice Interpolation (Label {})", label);
    // Copying and interpolating a whole volume can run out of memory, and an exception must not
    // leave a handler called by Qt.
    try
    {
        // Works on a clone, so turning the labels into a mask leaves the dataset's own label map
        // alone.
        SharedImageSet working(shown->clone());
        working.setMatrix(labelMap.matrix(int(frame)));
        auto& binary = *working.mem(0)->typed<std::uint8_t>();
        bool present = false;
        for (std::size_t i = 0; i < binary.elementCount(); ++i)
        {
            // With value 3 the voxels 0, 3, 5, 3 become 0, 1, 0, 1 and present turns true. The
            // test has to come before the overwrite on the next line.
            present = present || binary[i] == value;
            binary[i] = binary[i] == value ? 1 : 0;
        }
        if (!present)
        {
            UI::showError(interpolationTitle, "The selected label is not in the label map");
            return;
        }

        // Declared before the algorithm, which is given its address, so it is destroyed after it.
        ProgressDialog dialog(m_labels, Qt::FramelessWindowHint);
        LabelMapInterpolationAlgorithm algorithm(working);
        algorithm.setProgress(&dialog);
        algorithm.compute();
        std::unique_ptr<SharedImageSet> const result =
            algorithm.status() == Algorithm::Success ? algorithm.takeOutput().extractFirstImage(Data::Kind(0), Data::Modality(0)) : nullptr;
        // ... or replace the dataset: what it held is then gone, and nothing is written.
        if (!edit.valid())
        {
            Log::info("", "The dataset was closed during the interpolation; nothing was written");
            return;
        }
        // Each step may yield null: a failed run, an empty result or another pixel type all end in
        // the same error. The sizes must agree because the merge uses one index for both volumes.
        auto const* const interpolated = result && result->mem(0) ? result->mem(0)->typed<std::uint8_t>() : nullptr;
        if (!interpolated || interpolated->elementCount() != shown->elementCount())
        {
            UI::showError(interpolationTitle, "Interpolation algorithm failed");
            return;
        }
        // Only voxels that take the label count: a run that writes nothing leaves no undo level behind.
        bool const changed = edit.write(frame, [&](std::size_t i, std::uint8_t current) { return (*interpolated)[i] ? value : current; });
        if (!changed)
        {
            UI::showInfo(interpolationTitle,
                         "No slice could be interpolated - please check that the active label is present in non-successive slices.");
            return;
        }
        edit.commit(undoName);
    }
    catch (std::bad_alloc const&)
    {
        UI::showError(interpolationTitle, "There is not enough memory to interpolate this volume; the label map is unchanged.");
    }
}

}    // namespace Ombrelix

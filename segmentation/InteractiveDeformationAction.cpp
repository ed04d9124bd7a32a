/*
 * Lets the user pull labels along by dragging a circle in a slice view. While the button is down,
 * a displacement field is computed on the GPU from the start of the drag to the mouse and stays
 * attached to the focused label frame; on release the labels are resampled through it, written to
 * memory and recorded for undo, and the field is zeroed. The field and the shader programs are
 * created on the first activation with a dataset. A failure there switches the tool off until the
 * dataset changes.
 */
#include "segmentation/InteractiveDeformationAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "sdk/view/DeformationPasses.h"
#include "sdk/view/GlView.h"
#include "sdk/view/View.h"
#include "tools/AnnotationActionSharedState.h"
#include "widgets/BrushSettingsWidget.h"
#include "widgets/UiHelpers.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace Ombrelix {

namespace {

/// How sharply the pull falls off towards the rim of the circle.
constexpr float deformationPower = 5.0f;

/// The circle leaves every view here when the tool is put away.
Eigen::Vector3d const circleParking(-20000.0, -20000.0, -20000.0);

QString const insufficientResources = "<html><head/><body><p><span style=\" font-weight:600; color:#ff494c;\">Insufficient system "
                                      "resources</span></p></body></html>";

}    // namespace

// The widgets get `page` or the group box as parent, so Qt deletes them together with the page.
// `SizePlaceholder` only holds the place of the brush size widget that `ui` puts in.
void Ui_AnnotationActionInteractiveDeformation::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionInteractiveDeformation");
    page->resize(400, 300);
    page->setWindowTitle("Form");
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");
    NoResources = new QLabel(insufficientResources, page);
    NoResources->setObjectName("NoResources");
    NoResources->setWordWrap(true);
    groupBox = new QGroupBox("Deformation options", page);
    groupBox->setObjectName("groupBox");
    verticalLayout_2 = new QVBoxLayout(groupBox);
    verticalLayout_2->setObjectName("verticalLayout_2");
    SizePlaceholder = new QWidget(groupBox);
    SizePlaceholder->setObjectName("SizePlaceholder");
    verticalLayout_2->addWidget(SizePlaceholder);
    verticalLayout->addWidget(NoResources);
    verticalLayout->addWidget(groupBox);
    verticalLayout->addStretch();
}

// The field is coarser than the image by `factor`, with three float channels per voxel. The
// integer division rounds down and is kept at 1 or more: 512 x 512 x 1 with factor 4 gives 128 x
// 128 x 1. The spacing grows by the factor along every axis, also where the size was raised to 1.
// `factor` must not be 0.
ImageDescriptor displacementFieldDescriptor(ImageDescriptor const& image, int factor)
{
    ImageDescriptor field(PixelType::Float, (image.dimensions() / factor).cwiseMax(Eigen::Vector3i::Ones()), 3);
    field.setSpacing(image.spacing() * double(factor), image.isMetric());
    return field;
}

InteractiveDeformationAction::InteractiveDeformationAction()
{
    m_manipulator.setCallback([this](bool buttonDown, bool other, Eigen::Vector3d const& world, GUI::View& view) {
        return dragHandler(buttonDown, other, world, view);
    });
}

InteractiveDeformationAction::~InteractiveDeformationAction()
{
    // The views hold a pointer to the interactive object, a member of this action, so it has to be
    // taken out of them before it goes.
    removeManip();
    // The programs belong to the shared context: release them there.
    if (m_deformProgram || m_applyProgram)
        GL::runWithOpenGL([this] {
            m_deformProgram.reset();
            m_applyProgram.reset();
        });
}

QIcon InteractiveDeformationAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("InteractiveDeformationAction.png");
}

QWidget* InteractiveDeformationAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    m_form.NoResources->hide();
    m_sizeWidget = new BrushSettingsWidget(sharedState->brushSettings, BrushSettingsWidget::BrushSize, m_page);
    UI::replaceWidget(m_form.SizePlaceholder, m_sizeWidget);
    // The placeholder has been swapped out, so the form keeps no pointer to it.
    m_form.SizePlaceholder = nullptr;
    return m_page;
}

// Returns the tool to its state before the first activation. The order matters: `removeManip` may
// still zero the field and `detach` needs the attached frame's index, so both come before these
// are reset. Without a field, the next activation allocates one for the new image.
void InteractiveDeformationAction::dataSetChanged()
{
    removeManip();
    detach();
    m_frameConnection.clear();
    m_failed = false;
    m_deformation.reset();
    m_attachedFrame = -1;
    // The deform program is compiled for either a 2D or a 3D image, so it cannot be carried over
    // to another dataset.
    if (m_deformProgram || m_applyProgram)
        GL::runWithOpenGL([this] {
            m_deformProgram.reset();
            m_applyProgram.reset();
        });
    if (m_page)
    {
        // `fail` may have put a shader error into the label, so the standard text is restored.
        m_form.NoResources->setText(insufficientResources);
        m_form.NoResources->hide();
        m_page->setEnabled(true);
    }
    if (dataSet && dataSet->image && dataSet->image->img(-1) && m_sizeWidget)
        m_sizeWidget->adaptToImage(*dataSet->image->img(-1));
}

// One slice with at least two rows counts as 2D; an image with a single row does not. This selects
// the shader variant and makes `deform` drop the z coordinate.
bool InteractiveDeformationAction::isImage2D() const
{
    Image const* image = dataSet && dataSet->image ? dataSet->image->img(-1) : nullptr;
    return image && image->descriptor().dimensions().z() == 1 && image->descriptor().dimensions().y() >= 2;
}

// Sets the flag that blocks `initDeformation` until `dataSetChanged` clears it. `reason` goes into
// a label that shows rich text, so plain messages must be escaped by the caller.
void InteractiveDeformationAction::fail(QString const& reason)
{
    m_failed = true;
    m_deformation.reset();
    if (m_page)
    {
        m_form.NoResources->setText(reason);
        m_form.NoResources->show();
        m_page->setEnabled(false);
    }
}

bool InteractiveDeformationAction::initDeformation()
{
    // After a failure the tool stays off until the dataset changes, even when the field would fit now.
    if (m_failed)
        return false;
    // True here means only that nothing failed: without an image or a label layer no field is
    // made, and callers have to check `m_deformation` themselves.
    if (!dataSet || !dataSet->image || !dataSet->image->img(-1) || !dataSet->pixelwise() || m_deformation)
        return true;
    SharedImageSet& labels = *dataSet->pixelwise()->labelMap;
    Utils::Expected<void> const allocated = GL::runWithOpenGL([&] {
        // Held locally until the upload has succeeded, so that a failure leaves `m_deformation`
        // empty. Uploading now makes a lack of GPU memory show up here and not in the middle of a
        // drag.
        auto deformation = std::make_shared<GlDenseDeformation>(displacementFieldDescriptor(dataSet->image->img(-1)->descriptor(), m_downsampleFactor));
        if (Utils::Expected<void> uploaded = deformation->displacementField().syncGl(); !uploaded)
            throw std::runtime_error(uploaded.error());
        m_deformation = std::move(deformation);
    });
    // An exception thrown inside the GL call arrives here as the error of the result.
    if (!allocated)
    {
        Log::warn("", "Could not allocate dense deformation");
        Log::info("", "{}", allocated.error());
        fail(insufficientResources);
        return false;
    }
    m_deformation->setTransformation(labels.matrix(-1));
    attachTo(labels.focus());
    if (!buildPrograms(isImage2D()))
        return false;
    // Connected only once the field and both programs exist; `dataSetChanged` clears the
    // connection, so a dataset gets one at most.
    m_frameConnection.add(dataSet->image->focusChanged.connect(this, [this](int frame) { frameChanged(frame); }));
    return true;
}

// Compiles both programs and reports whether the tool can be used. Errors inside the GL call are
// collected in `error`, because returning early from the lambda still counts as a successful call.
bool InteractiveDeformationAction::buildPrograms(bool image2D)
{
    std::optional<ByteBuffer> const shader = Resource::query("InteractiveDeformation.gl");
    Utils::Expected<std::string> const applySource = DeformationPasses::resampleSource();
    std::string error;
    Utils::Expected<void> const built = GL::runWithOpenGL([&] {
        if (!shader || !applySource)
        {
            error = !shader ? "The shader InteractiveDeformation.gl is missing" : applySource.error();
            return;
        }
        std::string const source(reinterpret_cast<char const*>(shader->data()), shader->size());
        auto deform = GL::ImageProgram::create(source, image2D ? "#define USE_2D\n" : "");
        auto apply = GL::ImageProgram::create(*applySource);
        if (!deform || !apply)
        {
            error = !deform ? deform.error() : apply.error();
            return;
        }
        (*deform)->setClearOutputEnabled(true, Eigen::Vector4f::Zero());
        // Stored only after both have compiled, so there is never a deform program without its
        // apply program.
        m_deformProgram = std::move(*deform);
        m_applyProgram = std::move(*apply);
    });
    // Covers a failure of the GL call itself, such as an exception, which leaves `error` unset.
    if (!built)
        error = built.error();
    if (error.empty())
        return true;
    Log::error("InteractiveDeformationAction", "{}", error);
    // Must come before the failure is flagged: `fail` resets only this tool's pointer, and
    // `deactivate` returns early after a failure, so neither would take the field off the frame.
    detach();
    fail(QString::fromStdString(error).toHtmlEscaped());
    return false;
}

void InteractiveDeformationAction::attachTo(int frame)
{
    SharedImageSet& labels = *dataSet->pixelwise()->labelMap;
    // The index is recorded only when attaching worked, so that `detach` undoes nothing that was
    // not done.
    if (setFrameDeformation(labels, m_deformation, frame))
        m_attachedFrame = frame;
}

// A negative index means that nothing is attached, so repeated calls have no effect.
void InteractiveDeformationAction::detach()
{
    if (!dataSet || !dataSet->pixelwise() || m_attachedFrame < 0)
        return;
    setFrameDeformation(*dataSet->pixelwise()->labelMap, nullptr, m_attachedFrame);
    m_attachedFrame = -1;
}

// One field serves all frames and is attached to one at a time. It is zeroed and taken off the old
// frame, then given the new frame's matrix and attached there, so a half-finished drag does not
// show up on the new frame.
void InteractiveDeformationAction::frameChanged(int frame)
{
    if (!m_deformation)
        return;
    // A drag belongs to the frame it started on.
    resetDisplacementField();
    m_dragging = false;
    detach();
    m_deformation->setTransformation(dataSet->pixelwise()->labelMap->matrix(frame));
    attachTo(frame);
}

// Sets up the field if needed and puts the circle into the views. After a failure it only shows
// the message on the disabled page.
void InteractiveDeformationAction::activate()
{
    initDeformation();
    if (m_failed)
    {
        if (m_page)
        {
            m_page->setEnabled(false);
            m_form.NoResources->show();
        }
        return;
    }
    if (!m_deformation)
        return;
    m_form.NoResources->hide();
    m_page->setEnabled(true);
    // The space key may have switched the manipulator off during an earlier use.
    m_manipulatorEnabled = true;
    // `deactivate` took the field off its frame, and `initDeformation` attaches it only when it
    // creates it.
    attachTo(dataSet->pixelwise()->labelMap->focus());
    // The brush radius is shared state and may have changed since the circle was last drawn.
    m_circle.setRadius(sharedState->brushSettings.radius);
    addManip();
}

void InteractiveDeformationAction::deactivate()
{
    if (m_failed)
        return;
    m_circle.setCenter(circleParking);
    detach();
    removeManip();
}

void InteractiveDeformationAction::addManip()
{
    m_dragging = false;
    for (int i = 0; i < display.number2DViews(); ++i)
        display.view2D(i).addObject(&m_interactiveObject);
    for (int i = 0; i < display.numberSliceViews(); ++i)
        display.viewSlice(i).addObject(&m_interactiveObject);
    display.update();
}

// A drag still in progress is abandoned, not applied: its field is zeroed and the labels keep
// their values.
void InteractiveDeformationAction::removeManip()
{
    if (m_dragging)
        resetDisplacementField();
    m_dragging = false;
    for (int i = 0; i < display.number2DViews(); ++i)
        display.view2D(i).removeObject(&m_interactiveObject);
    for (int i = 0; i < display.numberSliceViews(); ++i)
        display.viewSlice(i).removeObject(&m_interactiveObject);
    display.update();
}

bool InteractiveDeformationAction::inputEvent(QEvent* event)
{
    if (event->type() == QEvent::Wheel)
    {
        // The size widget handles the wheel and changes the shared radius, which the circle then
        // has to follow.
        if (!forwardToWidgets(event, m_sizeWidget, nullptr))
            return false;
        m_circle.setRadius(sharedState->brushSettings.radius);
        display.update();
        return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // The size widget sees keys first; the space key reaches the toggle below only when the widget
    // leaves it alone.
    if (forwardToWidgets(event, m_sizeWidget, nullptr))
        return true;
    auto* const key = static_cast<QKeyEvent*>(event);
    // Repeats of a held key are ignored, otherwise holding space would keep switching the
    // manipulator on and off.
    if (event->type() != QEvent::KeyPress || key->key() != Qt::Key_Space || key->isAutoRepeat())
        return false;
    if (m_failed || !m_deformation)
        return false;
    m_manipulatorEnabled = !m_manipulatorEnabled;
    if (m_manipulatorEnabled)
        addManip();
    else
        removeManip();
    m_page->setEnabled(m_manipulatorEnabled);
    return true;
}

// Called for mouse moves and button changes over a view; returns true, so taking the event, only
// while the button is down. Pressing at A and moving to B and C computes the field for A to B,
// then for A to C; releasing applies the last one. The release position itself is not used for a
// further step.
bool InteractiveDeformationAction::dragHandler(bool buttonDown, bool, Eigen::Vector3d const& world, GUI::View& view)
{
    if (view.glView().kind() != GlView::SliceKind || !m_deformation)
        return false;
    // The steps of one screen pixel to the right and down in world space keep the circle in the
    // plane of the slice.
    auto const [right, down] = view.glView().viewState().unprojectPixelIncrement(world);
    m_circle.setCenter(world);
    m_circle.setAxes(right, down);
    m_circle.setRadius(sharedState->brushSettings.radius);
    display.update();
    if (buttonDown)
    {
        // Measured from the start of the drag each time, not from the previous mouse position.
        if (m_dragging)
            deform(m_dragStart, world);
        else
        {
            m_dragStart = world;
            m_dragging = true;
        }
        return true;
    }
    if (m_dragging)
    {
        applyDeformation();
        m_dragging = false;
    }
    return false;
}

void InteractiveDeformationAction::deform(Eigen::Vector3d const& from, Eigen::Vector3d const& to)
{
    if (!m_deformation || !m_deformProgram)
        return;
    SharedImage& field = m_deformation->displacementField();
    DeformationPasses::FieldInputs inputs;
    // World positions become voxels of the coarse field, shifted by half a voxel: 3.0 goes in as
    // 3.5.
    inputs.from = field.worldToPixel(from).array() + 0.5;
    inputs.to = field.worldToPixel(to).array() + 0.5;
    // Replaces the half voxel from above as well, so that both points lie at z = 0 in the single
    // slice.
    if (isImage2D())
        inputs.from.z() = inputs.to.z() = 0.0;
    inputs.power = deformationPower;
    inputs.downsampleFactor = m_downsampleFactor;
    // Passed as the brush has it, not divided by the downsample factor, which goes along
    // separately.
    inputs.radius = sharedState->brushSettings.radius;
    inputs.locked = sharedState->labelMapSettings.lockedLabels();
    std::shared_ptr<SharedImage> const labels = dataSet->pixelwise()->labelMap->getShared(-1);
    // The preset error stands if the GL call fails before the lambda runs, since the call's own
    // result is not looked at.
    Utils::Expected<void> computed = Utils::makeUnexpected("no frame");
    GL::runWithOpenGL([&] { computed = DeformationPasses::computeField(*m_deformProgram, field, *labels, inputs); });
    if (!computed)
        Log::warn("InteractiveDeformationAction", "{}", computed.error());
    display.update();
}

// Writes the result of the drag into the label frame. Every way out after the first check zeroes
// the field, so the next drag starts from no displacement.
void InteractiveDeformationAction::applyDeformation()
{
    if (!m_deformation || !m_applyProgram)
        return;
    SharedImageSet& labelSet = *dataSet->pixelwise()->labelMap;
    std::shared_ptr<SharedImage> const frame = labelSet.getShared(-1);
    Utils::Expected<std::unique_ptr<MemImage>> deformed = Utils::makeUnexpected("no frame");
    GL::runWithOpenGL([&] { deformed = DeformationPasses::resample(*m_applyProgram, *frame, m_deformation->displacementField()); });
    if (!deformed)
    {
        Log::warn("InteractiveDeformationAction", "{}", deformed.error());
        resetDisplacementField();
        return;
    }
    auto* const target = frame->mem()->typed<std::uint8_t>();
    auto const* const source = (*deformed)->typed<std::uint8_t>();
    // Both images must hold 8-bit labels; this is also what keeps each value within the 256
    // entries of `locked`.
    if (!target || !source)
        return resetDisplacementField();
    std::array<bool, 256> const locked = sharedState->labelMapSettings.lockedLabels();
    std::size_t changed = 0;
    std::uint8_t* voxels = target->pointer();
    std::uint8_t const* pulled = source->pointer();
    // Both buffers are walked with one index, so the resampled image must have as many elements as
    // the frame.
    for (std::size_t i = 0, count = target->elementCount(); i < count; ++i)
    {
        // Locked labels stay where they are, and nothing is pulled over them.
        if (pulled[i] == voxels[i] || locked[voxels[i]] || locked[pulled[i]])
            continue;
        voxels[i] = pulled[i];
        ++changed;
    }
    // The labels now contain the shift; a field left in place would displace them a second time.
    resetDisplacementField();
    // A click without movement or a pull over locked labels only leaves no undo level behind.
    if (changed == 0)
        return;
    // Marks the memory copy as the newer one, since the loop above wrote to it directly.
    frame->setDirtyMem();
    dataSet->pixelwise()->incrementDataTimestamp();
    // Recorded after the voxels are written, and for the focused frame only.
    sharedState->undo.recordUndoLevel("Deformation", {std::size_t(labelSet.focus())});
    display.update();
}

void InteractiveDeformationAction::resetDisplacementField()
{
    if (!m_deformation)
        return;
    // The drag's field lives on the GPU only; the memory copy stays zero, and marking it changed makes the GPU copy
    // follow it again.
    SharedImage& field = m_deformation->displacementField();
    field.mem()->typed<float>()->fill(0.0f);
    field.setDirtyMem();
    display.update();
}

}    // namespace Ombrelix

/*
 * A panel that aligns a moving image set with a fixed one: by hand in the slice views, through a
 * matrix editor, or by a linear or deformable registration. `setMoving` supplies the sets to work
 * on, and the actions return at once while the fixed or the moving set is absent. Both kinds of
 * registration build a tree of settings from the controls and pass it to `runRegistration`, which
 * computes under a progress dialog and redraws the views. An optional companion set follows the
 * moving set in manual alignment and takes over its warp in deformable runs and resets.
 */
#include "widgets/ImageRegistrationWidget.h"

#include "sdk/core/Properties.h"
#include "sdk/image/Deformation.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/MatrixParameterDialog.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/registration/ImageRegistration.h"
#include "sdk/registration/RegistrationInitAlgorithm.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/View.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// Free functions have no `tr` of their own, so the context is named here. A text without a
// translation comes back unchanged.
QString registrationText(char const* text)
{
    return QCoreApplication::translate("ImageRegistrationWidget", text);
}

/// Gives every frame of the set the warp (or none).
void setRegistrationWarp(SharedImageSet& images, std::shared_ptr<Deformation> const& warp)
{
    // Every frame is handed the same shared pointer, so one warp serves the whole set; null takes
    // the warp away.
    for (int frame = 0; frame < images.size(); ++frame)
        setFrameDeformation(images, warp, frame);
}

/// Redraws the views at every progress report while a registration runs; with a moving set and its companion, the
/// companion takes the moving set's warp reached so far, so that the label map follows while the warp is computed.
class UpdatingProgressDialog : public ProgressDialog
{
public:
    // Either set may be null; the dialog then only redraws the views and leaves all warps alone.
    UpdatingProgressDialog(QWidget* parent, DisplayWidgetMultiAdapter display, SharedImageSet* moving, SharedImageSet* companion)
        : ProgressDialog(parent, Qt::FramelessWindowHint), m_display(display), m_moving(moving), m_companion(companion)
    {
    }

protected:
    void onTaskUpdated(Task const* task) override
    {
        m_display.update();
        // The warp is fetched anew at every report, since the registration may have replaced it
        // since the last one.
        if (m_moving && m_companion)
            setRegistrationWarp(*m_companion, frameDeformation(*m_moving, -1));
        ProgressDialog::onTaskUpdated(task);
    }

private:
    DisplayWidgetMultiAdapter m_display;
    DataPointer<SharedImageSet> m_moving;
    DataPointer<SharedImageSet> m_companion;
};

QLabel* registrationLabel(char const* name, char const* text, QWidget* parent)
{
    auto* label = new QLabel(registrationText(text), parent);
    // The name is not translated, so the label can be found by it in every language.
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QSpinBox* registrationSpinBox(char const* name, int minimum, int maximum, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The range has to come first: a spin box clamps its value to the current range, which starts
    // as 0 to 99, so 100 iterations would end up as 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

}    // namespace

ImageRegistrationWidget::ImageRegistrationWidget(QWidget* parent, DisplayWidgetMultiAdapter display, SharedImageSet* fixed)
    : QWidget(parent), m_fixed(fixed), m_display(display), m_lastSettings(std::make_unique<Properties>())
{
    setObjectName("ImageRegistrationWidget");
    setWindowTitle("Form");
    resize(414, 262);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setContentsMargins(0, 0, 0, 0);

    m_globalBox = new QGroupBox(registrationText("Global Registration"), this);
    m_globalBox->setObjectName("GroupBoxGlobal");
    auto* global = new QGridLayout(m_globalBox);
    global->setObjectName("gridLayout_2");
    m_move = new QPushButton(registrationText("Manual Alignment"), m_globalBox);
    m_move->setObjectName("ButtonMove");
    // Being checkable, the button holds the on/off state of manual alignment itself;
    // `updateMoveImages` reads it from there.
    m_move->setCheckable(true);
    m_matrixButton = new QPushButton(registrationText("Show Transformation Editor"), m_globalBox);
    m_matrixButton->setObjectName("ButtonMatrixDialog");
    m_runGlobal = new QPushButton(registrationText("Run Global Registration"), m_globalBox);
    m_runGlobal->setObjectName("ButtonRunGlobal");
    m_models = new QComboBox(m_globalBox);
    m_models->setObjectName("GlobalRegModels");
    // The order and the untranslated texts matter: `runLinear` takes index 1 for affine, and
    // `setAffineRegistrationEnabled` finds the entry by its text.
    m_models->addItem("Rigid");
    m_models->addItem("Affine");
    m_models->setCurrentIndex(0);
    global->addWidget(m_move, 0, 0);
    global->addWidget(m_matrixButton, 0, 1);
    global->addWidget(m_runGlobal, 3, 0);
    global->addWidget(m_models, 3, 1);
    layout->addWidget(m_globalBox);

    m_deformationBox = new QGroupBox(registrationText("Template Deformation"), this);
    m_deformationBox->setObjectName("GroupBoxDeformation");
    auto* deformation = new QVBoxLayout(m_deformationBox);
    deformation->setObjectName("verticalLayout_2");
    auto* values = new QWidget(m_deformationBox);
    values->setObjectName("widgetLabelValues");
    auto* grid = new QGridLayout(values);
    grid->setObjectName("gridLayout_3");
    m_minLevel = registrationSpinBox("spinBoxMinLevel", 1, 99, 1, values);
    m_levels = registrationSpinBox("spinBoxLevels", 2, 99, 6, values);
    m_iterations = registrationSpinBox("spinBoxIterations", 0, 9999, 100, values);
    m_smoothing = registrationSpinBox("spinBoxSmoothing", 1, 99, 5, values);
    grid->addWidget(registrationLabel("label_3", "Min Pyramid Level", values), 0, 0);
    grid->addWidget(m_minLevel, 0, 1);
    grid->addWidget(registrationLabel("label_2", "Total Pyramid Levels", values), 0, 2);
    grid->addWidget(m_levels, 0, 3);
    grid->addWidget(registrationLabel("label_4", "Iterations / Level", values), 2, 0);
    grid->addWidget(m_iterations, 2, 1);
    grid->addWidget(registrationLabel("label_5", "Smoothing Kernel", values), 2, 2);
    grid->addWidget(m_smoothing, 2, 3);
    deformation->addWidget(values);
    m_runDeformation = new QPushButton(registrationText("Run Deformable Registration"), m_deformationBox);
    m_runDeformation->setObjectName("ButtonRunDeformation");
    m_resetDeformation = new QPushButton(registrationText("Reset Deformation"), m_deformationBox);
    m_resetDeformation->setObjectName("ButtonResetDeformation");
    deformation->addWidget(m_runDeformation);
    deformation->addWidget(m_resetDeformation);
    layout->addWidget(m_deformationBox);

    // `toggled` also fires when code changes the state, so the button's text and the views' images
    // follow in that case too; `clicked` would report the user's clicks only.
    connect(m_move, &QPushButton::toggled, this, [this](bool checked) { toggleMove(checked); });
    connect(m_matrixButton, &QPushButton::clicked, this, [this] { showMatrixEditor(); });
    connect(m_runGlobal, &QPushButton::clicked, this, [this] { runLinear(); });
    connect(m_runDeformation, &QPushButton::clicked, this, [this] { runDeformation(); });
    connect(m_resetDeformation, &QPushButton::clicked, this, [this] { resetDeformation(); });
}

// Defaulted here because destroying the unique_ptr members needs the full types they hold, which
// the includes above provide.
ImageRegistrationWidget::~ImageRegistrationWidget() = default;

// Each control changes only if its key is read successfully, so a partial set of properties leaves
// the others as they are. The spin boxes clamp what they get: a stored `defNumLevels` of 1 becomes
// 2.
void ImageRegistrationWidget::configure(Properties const* properties)
{
    if (!properties)
        return;
    int value = 0;
    if (properties->param("globalModel", value))
        m_models->setCurrentIndex(value);
    if (properties->param("defNumLevels", value))
        m_levels->setValue(value);
    if (properties->param("defMinLevel", value))
        m_minLevel->setValue(value);
    if (properties->param("defHalfKernelSize", value))
        m_smoothing->setValue(value);
    if (properties->param("defMaxIterations", value))
        m_iterations->setValue(value);
}

// Writes the same keys that `configure` reads; a key renamed in one must be renamed in the other,
// or the setting is no longer restored.
void ImageRegistrationWidget::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("globalModel", m_models->currentIndex());
    properties->setParam("defNumLevels", m_levels->value());
    properties->setParam("defMinLevel", m_minLevel->value());
    properties->setParam("defHalfKernelSize", m_smoothing->value());
    properties->setParam("defMaxIterations", m_iterations->value());
}

// Requires exactly one image on each side with equal channels and dimension. The checks for null
// and size come first because the descriptors are read from the images after them.
bool ImageRegistrationWidget::compatible() const
{
    if (!m_fixed || m_fixed->size() != 1 || !m_moving || m_moving->size() != 1)
        return false;
    ImageDescriptor const& fixed = m_fixed->img(-1)->descriptor();
    ImageDescriptor const& moving = m_moving->img(-1)->descriptor();
    return fixed.channels() == moving.channels() && fixed.dimension() == moving.dimension();
}

void ImageRegistrationWidget::setMoving(SharedImageSet* moving, SharedImageSet* companion)
{
    m_moving = moving;
    m_companion = companion;
    // The editor was built for the previous moving set; dropping it makes `showMatrixEditor` build
    // one for the new set.
    m_editor.reset();
    // Comes after the new pointers are stored: if manual alignment is switched on, the views would
    // otherwise keep moving the previous images.
    updateMoveImages();
    bool const enabled = compatible();
    // The reset button is not in this list: removing a warp does not depend on the two sets being
    // compatible.
    for (QWidget* control : {static_cast<QWidget*>(m_runDeformation), static_cast<QWidget*>(m_matrixButton), static_cast<QWidget*>(m_models),
                             static_cast<QWidget*>(m_runGlobal), static_cast<QWidget*>(m_move)})
        control->setEnabled(enabled);
}

// Works on the group boxes, not on the single controls. Qt enables a control only while its
// parents are enabled, so switching the boxes on again does not undo what `setMoving` disabled for
// incompatible sets.
void ImageRegistrationWidget::updateButtonState(bool enabled)
{
    m_globalBox->setEnabled(enabled);
    m_deformationBox->setEnabled(enabled);
}

void ImageRegistrationWidget::setDeformationBoxVisible(bool visible)
{
    m_deformationBox->setVisible(visible);
}

void ImageRegistrationWidget::setAffineRegistrationEnabled(bool enabled)
{
    // The index is -1 if the entry is absent, so repeated calls neither add it twice nor remove
    // another one. Rigid stays at index 0, which puts affine back at index 1, and the selection
    // falls back to rigid when a selected affine entry is removed.
    int const affine = m_models->findText("Affine", Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (enabled && affine < 0)
        m_models->addItem("Affine");
    else if (!enabled && affine >= 0)
        m_models->removeItem(affine);
}

// Parent of the progress dialog and of the matrix editor, for linear runs as well as deformable
// ones.
QWidget* ImageRegistrationWidget::progressButton() const
{
    return m_runDeformation;
}

void ImageRegistrationWidget::toggleMove(bool checked)
{
    m_move->setText(checked ? QCoreApplication::translate("", "Hold right click and move") : QCoreApplication::translate("", "Manual Alignment"));
    updateMoveImages();
}

void ImageRegistrationWidget::updateMoveImages()
{
    // Stays empty while manual alignment is off. The empty list is passed on as well, since it is
    // what takes the images of an earlier call away from the views.
    std::vector<SharedImageSet*> images;
    if (m_move->isChecked() && m_moving)
    {
        images.push_back(m_moving);
        if (m_companion)
            images.push_back(m_companion);
    }
    for (InteractiveViewAdapter const& view : m_display.views(0))
        for (GUI::EventHandler* handler : view.interactions())
            if (auto* slices = dynamic_cast<GUI::SliceViewDefaultEventHandler*>(handler))
            {
                slices->setManualRegistrationImages(images);
                if (!images.empty())
                    slices->setManualRegistrationHighlightColor(Eigen::Vector4d::Zero());
                // Only the first slice handler of each view gets the images; the loop then goes on
                // with the next view.
                break;
            }
}

void ImageRegistrationWidget::showMatrixEditor()
{
    if (!m_fixed || !m_moving)
        return;
    if (!m_editor)
    {
        // Built at the first use for the current moving set and kept, so that closing and
        // reopening it shows the same dialog until `setMoving` drops it.
        m_editor = std::make_unique<MatrixParameterDialog>(m_moving, progressButton(), Qt::Tool);
        // Not modal, so the views stay usable while the matrix is edited, and each change shows in
        // them at once.
        m_editor->setModal(false);
        connect(m_editor->matrixWidget(), &MatrixParameterWidget::matrixChanged, this, [this] { m_display.update(); });
    }
    m_editor->show();
    // Brings the dialog to the front if it was already open behind another window.
    m_editor->activateWindow();
}

// The settings must hold an `ImageRegistration` group, which both callers create. A null companion
// means that no warp is passed on, neither during the run nor after it.
void ImageRegistrationWidget::runRegistration(Properties const& settings, int transformationModel, SharedImageSet* companion)
{
    *m_lastSettings = settings;
    // Declared before the registration, which is given a pointer to it: locals are destroyed in
    // reverse order, so the dialog outlives its user.
    UpdatingProgressDialog progress(progressButton(), m_display, companion ? m_moving.get() : nullptr, companion);
    ImageRegistration registration(m_fixed.get(), m_moving, transformationModel, true);
    registration.configure(settings.subProperties("ImageRegistration"));
    registration.setProgress(&progress);
    registration.compute();
    // Once more after the end, because the last progress report may have come before the final
    // warp was in place.
    if (companion)
        setRegistrationWarp(*companion, frameDeformation(*m_moving, -1));
    m_display.update();
}

void ImageRegistrationWidget::runLinear()
{
    if (!m_fixed || !m_moving)
        return;
    if (m_runInit)
    {
        // Runs before the registration and on the same moving set, so that the optimizer starts
        // from the position found here.
        RegistrationInitAlgorithm init(m_fixed.get(), m_moving);
        init.compute();
    }
    bool const affine = m_models->currentIndex() == 1;
    Properties settings;
    Properties* root = settings.subProperties("ImageRegistration", true);
    root->setParam("Mode", std::string("Linear"));
    Properties* linear = root->subProperties("Linear", true);
    linear->setParam("affine", affine);
    Properties* optimizer = linear->subProperties("Optimizer", true);
    // Has to agree with the affine flag: a rigid motion in space has 6 parameters (three rotations
    // and three translations), an affine one 12 (a 3 x 4 matrix).
    optimizer->setParam("dim", affine ? 12 : 6);
    optimizer->setParam("type", 34);
    optimizer->setParam("updateOnlyIfBetter", true);
    // The group is added without parameters, so no similarity measure is chosen here.
    root->subProperties("SimilarityMeasureFactory", true);
    // A linear run computes no warp, so the companion is left out and keeps the one it has.
    runRegistration(settings, 0, nullptr);
}

// Reads the spin boxes at the moment of the run; untouched, they give 6 levels, a minimum level of
// 1, a half kernel size of 5 and 100 iterations. The companion, if there is one, follows the warp
// while it is computed.
void ImageRegistrationWidget::runDeformation()
{
    if (!m_fixed || !m_moving)
        return;
    Properties settings;
    Properties* root = settings.subProperties("ImageRegistration", true);
    root->setParam("Mode", std::string("Demons"));
    Properties* demons = root->subProperties("Demons", true);
    demons->setParam("numLevels", m_levels->value());
    demons->setParam("minLevel", m_minLevel->value());
    demons->setParam("halfKernelSize", m_smoothing->value());
    demons->setParam("maxIterations", m_iterations->value());
    root->subProperties("SimilarityMeasureFactory", true);
    runRegistration(settings, 3, m_companion);
}

// Clears the warp of both sets together, so that the companion still matches the moving set, and
// redraws only after both are done.
void ImageRegistrationWidget::resetDeformation()
{
    if (!m_fixed || !m_moving)
        return;
    setRegistrationWarp(*m_moving, nullptr);
    if (m_companion)
        setRegistrationWarp(*m_companion, nullptr);
    m_display.update();
}

}    // namespace Ombrelix

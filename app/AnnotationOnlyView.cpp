#include "app/AnnotationOnlyView.h"

#include "annotation/AnnotationForm.h"
#include "annotation/AnnotationView.h"
#include "app/AboutDialog.h"
#include "app/QuickAnnotationSession.h"
#include "app/TopBarLabel.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/QtDisplayWidget.h"
#include "widgets/ElidedLabel.h"
#include "widgets/KeyboardReturn.h"
#include "widgets/UiHelpers.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Ombrelix::Dadoru {

namespace {

constexpr char const* uriListFormat = "text/uri-list";

constexpr char const* loadFilter =
    "All supported files (*.oxf *.dcm  *.nii *.nii.gz *.mhd *.mha *.png *.jpg *.bmp *.tif *.h5);;Ombrelix Image File (*.oxf);;"
    "DICOM Image (*.dcm);;NIFTI Image (*.nii *.nii.gz);; MHD Image (*.mhd *.mha);;2D Image (*.jpg *.bmp *.tif *.png);;"
    "HDF5 Images (*.h5);;All Files (*.*)";

QLabel* logoLabel(QWidget* parent)
{
    auto* logo = new QLabel(parent);
    logo->setObjectName("AppLogo");
    QPixmap pixmap(":/AppLogo.png");
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(std::max(pixmap.width(), pixmap.height()) / 250.0);
    logo->setPixmap(pixmap);
    // The top bar gives way in the image name, which elides, never in the logo.
    logo->setFixedSize(pixmap.size() / pixmap.devicePixelRatio());
    return logo;
}

/// Takes a part of the annotation screen's form out of it, leaving an empty widget in its place. The caller puts
/// the part into a layout of its own, which re-parents it, and shows it; the annotation screen keeps driving it.
QWidget* takeFromForm(QWidget* part, AnnotationView& annotationView)
{
    (void)UI::replaceWidget(part, new QWidget(&annotationView)).release();
    return part;
}

}    // namespace

AnnotationOnlyView::AnnotationOnlyView(Project& project)
    : m_project(project)
    , m_sortFilter(std::make_unique<ProjectSortFilter>(project))
    , m_thumbnailLoader(std::make_unique<ThumbnailLoader>(0, false))
    , m_session(std::make_unique<QuickAnnotationSession>(project, this))
{
    setObjectName("AnnotationOnlyView");
    auto* topBar = new QHBoxLayout;
    topBar->addWidget(logoLabel(this));
    // Forty pixels where there is room; on a narrow screen the gap goes before the logo or a button is cut.
    topBar->addSpacerItem(new QSpacerItem(40, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    m_loadButton = addButton("Load", "Open", 2.2);
    QToolButton* const saveButton = addButton("Save", "Save", 2.2);
    QToolButton* const aboutButton = addButton("About", "Help", 1.7);
    connect(m_loadButton, &QToolButton::clicked, this, [this] { chooseAndLoad(); });
    connect(saveButton, &QToolButton::clicked, this, [this] { (void)save(); });
    connect(aboutButton, &QToolButton::clicked, this, [this] { UI::showAboutDialog(this); });
    for (QToolButton* button : {m_loadButton, saveButton, aboutButton})
        topBar->addWidget(button);

    m_imageName = new ElidedLabel(this);
    styleTopBarLabel("ImageName", "imageNameLabel", m_imageName);
    m_imageName->setStyleSheet(QString());
    m_imageName->hide();
    // The name takes the room the buttons leave, cut at its end where that is not enough (a laptop's screen).
    topBar->addWidget(m_imageName, 1);
    topBar->addStretch();
    project.dataSetLoaded.connect(this, [this](DataSet& dataSet) {
        m_imageName->setText(QFileInfo(dataSet.descriptor.name).fileName());
        m_imageName->show();
    });

    m_annotationView = new AnnotationView(project, *m_sortFilter, *m_thumbnailLoader, true, this);
    m_annotationView->layout()->setContentsMargins(0, 0, 0, 0);
    m_annotationView->hide();
    QWidget* const displayArea = takeFromForm(m_annotationView->form().DisplayScrollBarContainer, *m_annotationView);
    QWidget* const sidePanel = takeFromForm(m_annotationView->form().SidePanelContainer, *m_annotationView);
    m_keyboardHome = UI::KeyboardReturn::keepWithin(*this, [this] { return m_annotationView->displayWidget(); });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(6);
    auto* imagePane = new QWidget(splitter);
    auto* imageLayout = new QVBoxLayout(imagePane);
    imageLayout->addLayout(topBar);
    imageLayout->addWidget(displayArea, 1);
    splitter->addWidget(imagePane);
    splitter->addWidget(sidePanel);
    displayArea->show();
    sidePanel->show();
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(splitter);

    // A file dropped on the image is one dropped on the window.
    new UI::LambdaFilter(m_annotationView->displayWidget(), [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::DragEnter)
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        else if (event->type() == QEvent::Drop)
            dropEvent(static_cast<QDropEvent*>(event));
        else
            return false;
        return true;
    });
    m_annotationView->displayWidget()->setAcceptDrops(true);
    setAcceptDrops(true);
}

AnnotationOnlyView::~AnnotationOnlyView()
{
    disconnectAll();
    QObject::disconnect(m_keyboardHome);
    m_session.reset();
    // The screen drives the parts moved into this window and refers to the sort filter and thumbnail loader.
    delete m_annotationView;
}

QToolButton* AnnotationOnlyView::addButton(char const* text, char const* icon, double iconFactor)
{
    auto* button = new QToolButton(this);
    button->setObjectName(text);
    button->setText(text);
    button->setProperty("QuickAnnotationButton", "true");
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    int const side = style()->pixelMetric(QStyle::PM_ToolBarIconSize);
    button->setIconSize(QSize(int(std::lround(side * iconFactor)), int(std::lround(side * iconFactor))));
    button->setIcon(QtHelpers::generateMultiSizeIcon(icon));
    return button;
}

void AnnotationOnlyView::chooseAndLoad()
{
    QString const file = QtHelpers::getOpenFilename(this, "Load Data to Label", "LoadData", loadFilter);
    if (!file.isEmpty())
        (void)loadFromPath(file, QString());
}

bool AnnotationOnlyView::loadFromPath(QString const& imagePath, QString const& labelMapPath)
{
    return m_session->loadFromPath(imagePath, labelMapPath);
}

bool AnnotationOnlyView::saveToFile(Filesystem::Url url, IO::OutputFormat const& format, Progress* progress)
{
    return m_session->saveToFile(std::move(url), format, progress);
}

bool AnnotationOnlyView::saveToFile(Filesystem::Path const& path, IO::OutputFormat const& format, Progress* progress)
{
    return saveToFile(Filesystem::Url(path), format, progress);
}

bool AnnotationOnlyView::save()
{
    return m_session->save();
}

void AnnotationOnlyView::setSaveUrl(Filesystem::Url const& url)
{
    m_session->setSaveUrl(url);
}

void AnnotationOnlyView::setLoadButtonVisible(bool visible)
{
    m_loadButton->setVisible(visible);
}

bool AnnotationOnlyView::mayClose()
{
    return m_session->mayDiscardEdits("close the window");
}

// The image and the tool panel are the annotation screen's, shown here outside it: a key that no widget used rises
// to this window instead of the screen, which would never see the tool keys, undo or its other shortcuts.
void AnnotationOnlyView::keyPressEvent(QKeyEvent* event)
{
    if (!m_annotationView->takeUnusedKey(event))
        QWidget::keyPressEvent(event);
}

void AnnotationOnlyView::keyReleaseEvent(QKeyEvent* event)
{
    if (!m_annotationView->takeUnusedKey(event))
        QWidget::keyReleaseEvent(event);
}

void AnnotationOnlyView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(uriListFormat))
        event->acceptProposedAction();
}

void AnnotationOnlyView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(uriListFormat))
        return;
    if (std::optional<QString> const file = QuickAnnotationSession::droppedFile(event->mimeData()->urls()))
        (void)loadFromPath(*file, QString());
}

}    // namespace Ombrelix::Dadoru

/*
 * Fills a stack with one page per pixelwise layer, then one per annotation layer, then at most one
 * tags page. This fixed order lets a page index be turned into a kind and layer, and back, from
 * the project's layer counts alone. Layer and colour signals either rebuild the pages at once or
 * mark them stale, so the code that reads or sets pages calls `buildStalePages` first. A choice
 * reaches the stack from the menu or from a stored state; the stack's `currentChanged` then emits
 * `encodingTypeChanged` and updates the button text.
 */
#include "export/gui/MasterLabelEncodingWidget.h"

#include "export/gui/EncodingPages.h"
#include "export/gui/TagsEncodingWidget.h"
#include "sdk/qt/DialogSeam.h"
#include "widgets/GenericWidgets.h"

#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix::Export {

MasterLabelEncodingWidget::MasterLabelEncodingWidget(Project const& project)
    : m_project(project)
    , m_tagsPage(std::make_unique<TagsEncodingWidget>(project))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_selectorButton = new QToolButton(this);
    m_selectorButton->setObjectName("selectorButton");
    // Framed like a combo box, the current choice with a down arrow at its right: it opens a list.
    m_selectorButton->setProperty("DropDownButton", true);
    m_selectorButton->setIcon(QIcon(":/style/arrow-down.png"));
    m_selectorButton->setIconSize(QSize(10, 10));
    m_selectorButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button style puts the icon before the text, so the reversed direction moves the arrow
    // behind it.
    m_selectorButton->setLayoutDirection(Qt::RightToLeft);
    m_selectorRow = addHorizontal(layout, {new QLabel(tr("Select the type of annotation to be encoded "), this), m_selectorButton, nullptr});
    m_selectorRow->hide();
    connect(m_selectorButton, &QToolButton::clicked, this, [this] { showPageMenu(); });
    m_stack = new LessSillyStackedWidget(this);
    layout->addWidget(m_stack);
    // Connected before the first `resetWidgets`, whose first added page becomes current and so
    // gives the button its text.
    connect(m_stack, &QStackedWidget::currentChanged, this, [this](int index) { currentPageChanged(index); });
    // Pages read their layer's labels once and keep no layer: a screen not shown (the Export screen behind the one the
    // user works on) builds them again when it shows, or when it is asked about them.
    project.layersAboutToChange.connect(this, [this] {
        if (shownOrStandalone())
            clear();
    });
    auto const rebuildPages = [this] {
        if (shownOrStandalone())
            resetWidgets();
        else
            m_pagesStale = true;
    };
    project.layersChanged.connect(this, rebuildPages);
    // The pages show the labels' colours.
    project.labelColoursChanged.connect(this, rebuildPages);
    // Comes last because it uses the stack and the selector row created above.
    resetWidgets();
}

// The project's signals are cut first, so none can start a rebuild during teardown. The tags page
// is then taken out of the stack and left without a parent, which makes `m_tagsPage` its only
// owner.
MasterLabelEncodingWidget::~MasterLabelEncodingWidget()
{
    disconnectAll();
    if (m_stack->indexOf(m_tagsPage.get()) >= 0)
        m_stack->removeWidget(m_tagsPage.get());
    m_tagsPage->setParent(nullptr);
}

// A widget on a hidden page of a shown window gives false, and its rebuild is put off. One whose
// whole window is hidden, or that is itself a hidden window, gives true and follows the project at
// once.
bool MasterLabelEncodingWidget::shownOrStandalone() const
{
    return isVisible() || !window()->isVisible();
}

void MasterLabelEncodingWidget::buildStalePages() const
{
    // The pages are what this widget shows: building them late changes no answer a caller sees.
    if (m_pagesStale)
        const_cast<MasterLabelEncodingWidget*>(this)->resetWidgets();
}

// Stale pages are replaced before the base class handles the event, so the old ones are not what
// appears.
void MasterLabelEncodingWidget::showEvent(QShowEvent* event)
{
    buildStalePages();
    QWidget::showEvent(event);
}

// The pointers last until the next rebuild or `clear`, which deletes the pages; fetch them again
// after the layers or label colours change.
std::vector<PixelwiseEncodingWidget*> const& MasterLabelEncodingWidget::pixelwisePages() const
{
    buildStalePages();
    return m_pixelwisePages;
}

std::vector<GeometricAnnotationsEncodingWidget*> const& MasterLabelEncodingWidget::geometricPages() const
{
    buildStalePages();
    return m_geometricPages;
}

QStackedWidget* MasterLabelEncodingWidget::stack() const
{
    buildStalePages();
    return m_stack;
}

bool MasterLabelEncodingWidget::hasTagsPage() const
{
    return m_project.settings.projectType.test(Project::Classification);
}

// Removing a page from a stack neither deletes it nor changes its parent. The tags page therefore
// needs its parent reset, or the stack would still own it beside `m_tagsPage`; the other pages are
// deleted here. Taking page 0 until none is left avoids indices that shift during removal.
void MasterLabelEncodingWidget::clear()
{
    while (QWidget* page = m_stack->widget(0))
    {
        m_stack->removeWidget(page);
        if (page == m_tagsPage.get())
            page->setParent(nullptr);
        else
            delete page;
    }
    m_pixelwisePages.clear();
    m_geometricPages.clear();
}

// Discards what was entered on the pages, the tag rows included, since the layer pages are new and
// the tags page is refreshed.
void MasterLabelEncodingWidget::resetWidgets()
{
    // Reset before any page changes: the stack's signals lead to `encodingTypeChanged`, and a
    // listener asking for the active type would otherwise start a second rebuild inside this one.
    m_pagesStale = false;
    clear();
    for (std::size_t i = 0; i < m_project.pixelwiseLayers.size(); ++i)
    {
        auto* page = new PixelwiseEncodingWidget(*m_project.pixelwise(i));
        m_pixelwisePages.push_back(page);
        m_stack->addWidget(page);
    }
    for (std::size_t j = 0; j < m_project.geometricAnnotationLayers.size(); ++j)
    {
        auto* page = new GeometricAnnotationsEncodingWidget(*m_project.geometricAnnotations(j));
        m_geometricPages.push_back(page);
        m_stack->addWidget(page);
    }
    if (hasTagsPage())
        m_stack->addWidget(m_tagsPage.get());
    // Refreshed even when it is not in the stack, because `state` reads its rows for every kind of
    // project.
    m_tagsPage->refresh();
    m_selectorRow->setVisible(m_stack->count() > 1);
    m_stack->setCurrentIndex(0);
}

// With two pixelwise layers, one annotation layer and a tags page, indices 0 and 1 give pixelwise
// 0 and 1, index 2 gives annotations 0, and index 3 gives the tags. An empty stack has index -1
// and gives the (0, 0) pair.
MasterLabelEncodingWidget::ExportType MasterLabelEncodingWidget::activeExportType() const
{
    buildStalePages();
    int const index = m_stack->currentIndex();
    if (index < 0)
        return {Project::ProjectType(0), 0};
    std::size_t const page = std::size_t(index);
    std::size_t const pixelwise = m_project.pixelwiseLayers.size();
    if (page < pixelwise)
        return {Project::Pixelwise, page};
    // The unsigned subtraction cannot wrap, since smaller page numbers have returned above.
    if (page - pixelwise < m_project.geometricAnnotationLayers.size())
        return {Project::GeometricAnnotations, page - pixelwise};
    return {Project::Classification, 0};
}

// The inverse of `activeExportType`: with two pixelwise layers, annotation layer 0 is page 2 + 0 =
// 2. Types other than the two layered kinds are counted from behind all layers, where the tags
// page sits if there is one.
void MasterLabelEncodingWidget::setActiveExportType(ExportType type)
{
    buildStalePages();
    std::size_t const pixelwise = m_project.pixelwiseLayers.size();
    std::size_t const geometric = m_project.geometricAnnotationLayers.size();
    std::size_t page = 0;
    if (type.first == Project::Pixelwise)
        page = type.second;
    else if (type.first == Project::GeometricAnnotations)
        page = pixelwise + type.second;
    else
        page = pixelwise + geometric + type.second;
    if (page < std::size_t(m_stack->count()))
        m_stack->setCurrentIndex(int(page));
}

void MasterLabelEncodingWidget::setState(ExportOptions::LabelEncodingOptions options)
{
    // Stale pages must be rebuilt before the values are applied, or a later rebuild would replace
    // them with defaults.
    buildStalePages();
    // Surplus encodings are ignored, and pages without an encoding keep their present values.
    for (std::size_t i = 0; i < std::min(options.pixelwiseEncoding.size(), m_pixelwisePages.size()); ++i)
        m_pixelwisePages[i]->setState(options.pixelwiseEncoding[i]);
    for (std::size_t j = 0; j < std::min(options.geometricAnnotationsEncoding.size(), m_geometricPages.size()); ++j)
        m_geometricPages[j]->setState(options.geometricAnnotationsEncoding[j]);
    if (options.tagsEncoding.size() == 1)
        m_tagsPage->setState(options.tagsEncoding.front());
    // A negative index leaves the current page alone; cast to an unsigned type it would become a
    // huge page number.
    if (options.activeIndex < 0)
        return;
    // Only the three known kinds may select a page. Another value, such as the 0 that `state`
    // stores for an empty stack, would otherwise be counted as the tags page.
    switch (options.activeType)
    {
    case Project::Pixelwise:
    case Project::GeometricAnnotations:
    case Project::Classification: setActiveExportType({options.activeType, std::size_t(options.activeIndex)}); break;
    default: break;
    }
}

ExportOptions::LabelEncodingOptions MasterLabelEncodingWidget::state() const
{
    buildStalePages();
    ExportOptions::LabelEncodingOptions options;
    for (PixelwiseEncodingWidget const* page : m_pixelwisePages)
        options.pixelwiseEncoding.push_back(page->state());
    for (GeometricAnnotationsEncodingWidget const* page : m_geometricPages)
        options.geometricAnnotationsEncoding.push_back(page->state());
    // Stored for every project, so a saved state holds exactly one tags entry, the count
    // `setState` looks for.
    options.tagsEncoding.push_back(m_tagsPage->state());
    auto const [type, index] = activeExportType();
    options.activeType = type;
    options.activeIndex = std::int32_t(index);
    return options;
}

// A project without multiple layers gets one entry per kind. Otherwise the layers are listed by
// name, directly in the menu if there is only one kind, or in a submenu per kind. The tags entry
// stays at the top level in both cases.
std::unique_ptr<QMenu> MasterLabelEncodingWidget::buildPageMenu()
{
    buildStalePages();
    auto menu = std::make_unique<QMenu>(this);
    std::size_t const pixelwise = m_project.pixelwiseLayers.size();
    std::size_t const geometric = m_project.geometricAnnotationLayers.size();
    int const kinds = int(pixelwise > 0) + int(geometric > 0) + int(hasTagsPage());
    bool const multi = m_project.hasMultipleLayers();
    int const current = m_stack->currentIndex();

    auto addPageAction = [this, current](QMenu* into, QString const& text, std::size_t page) {
        QAction* action = into->addAction(text);
        if (int(page) == current)
        {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // Captures the page number by value, because the action is triggered after this function
        // has returned.
        connect(action, &QAction::triggered, this, [this, page] { m_stack->setCurrentIndex(int(page)); });
    };
    auto addKind = [&](QString const& title, std::size_t count, std::size_t firstPage, auto layerName) {
        if (count == 0)
            return;
        if (!multi)
        {
            addPageAction(menu.get(), title, firstPage);
            return;
        }
        QMenu* into = kinds == 1 ? menu.get() : menu->addMenu(title);
        for (std::size_t i = 0; i < count; ++i)
            addPageAction(into, layerName(i), firstPage + i);
    };
    addKind(tr("Pixelwise Segmentation"), pixelwise, 0, [this](std::size_t i) { return m_project.pixelwise(i)->name(); });
    addKind(tr("Geometric Annotations"), geometric, pixelwise,
            [this](std::size_t i) { return m_project.geometricAnnotations(i)->name(); });
    if (hasTagsPage())
        addPageAction(menu.get(), tr("Imagewise Classification"), pixelwise + geometric);
    return menu;
}

void MasterLabelEncodingWidget::showPageMenu()
{
    std::unique_ptr<QMenu> menu = buildPageMenu();
    // Opens at the button's lower left corner; the menu is destroyed when this function returns.
    QtHelpers::execMenu(*menu, m_selectorButton->mapToGlobal(QPoint(0, m_selectorButton->height())));
}

// Runs for user choices and also while pages are added or removed. Index -1 means the stack has
// just become empty, and the button then keeps its last text.
void MasterLabelEncodingWidget::currentPageChanged(int index)
{
    if (index < 0)
        return;
    std::size_t const page = std::size_t(index);
    std::size_t const pixelwise = m_project.pixelwiseLayers.size();
    bool const multi = m_project.hasMultipleLayers();
    QString title;
    if (page < pixelwise)
        title = tr("Pixelwise Segmentation") + (multi ? ": " + m_project.pixelwise(page)->name() : QString());
    else if (page - pixelwise < m_project.geometricAnnotationLayers.size())
        title = tr("Geometric Annotations") + (multi ? ": " + m_project.geometricAnnotations(page - pixelwise)->name() : QString());
    else
        title = tr("Imagewise classification");
    // Emitted before the text is set, so a directly connected slot still finds the previous title
    // on the button.
    emit encodingTypeChanged();
    m_selectorButton->setText(title);
}

}    // namespace Ombrelix::Export

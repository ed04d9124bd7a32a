/*
 * Fills the button's menu with one checkable submenu per kind of layer that the project has, and
 * keeps it in step with the project. A toggled entry only calls the project's setter; the other
 * check marks follow when the project signals the new active layer. Entries stand for layers by
 * position, so changed layers need a rebuilt menu, while a new active layer only moves check
 * marks.
 */
#include "widgets/LayerSelector.h"

#include "model/Project.h"
#include "widgets/UiHelpers.h"

#include <QMenu>
#include <QSignalBlocker>

#include <functional>

namespace Ombrelix {

namespace {

/// A submenu with one checkable entry per layer name; toggling entry i makes layer i active, unchecking it leaves
/// none active.
QMenu* addLayerMenu(QMenu& menu, QString const& title, QStringList const& names, std::optional<std::size_t> active,
                    std::function<void(std::optional<std::size_t>)> setActive)
{
    QMenu* submenu = menu.addMenu(title);
    UI::preventAutoClose(submenu);
    for (int i = 0; i < names.size(); ++i)
    {
        // A layer name is shown as it is: an ampersand in it is no shortcut marker.
        QAction* entry = submenu->addAction(QString(names[i]).replace('&', "&&"));
        entry->setCheckable(true);
        // Set before the connection below is made, so that checking the initial entry does not
        // call setActive.
        entry->setChecked(active && *active == std::size_t(i));
        QObject::connect(entry, &QAction::toggled, submenu, [setActive, i](bool checked) {
            setActive(checked ? std::optional<std::size_t>(std::size_t(i)) : std::nullopt);
        });
    }
    return submenu;
}

void checkActive(QMenu* submenu, std::optional<std::size_t> active)
{
    // buildMenu leaves the pointer null for a kind without layers.
    if (!submenu)
        return;
    QList<QAction*> const entries = submenu->actions();
    for (int i = 0; i < entries.size(); ++i)
    {
        // Without the blocker, moving the mark from entry 0 to entry 1 would toggle entry 0 off
        // first, and its handler would set the active layer to none.
        QSignalBlocker const blocker(entries[i]);
        entries[i]->setChecked(active && *active == std::size_t(i));
    }
}

template <class Layers>
QStringList layerNames(Layers const& layers)
{
    QStringList names;
    for (auto const& layer : layers)
        names.append(layer->name());
    return names;
}

}    // namespace

LayerSelector::LayerSelector(Project& project, QWidget* parent) : QPushButton(parent), m_project(project)
{
    setText(tr("Layers"));
    m_menu = new QMenu(this);
    UI::preventAutoClose(m_menu);
    connect(this, &QPushButton::clicked, this, [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    buildMenu();
    m_project.layersChanged.connect(this, [this] { buildMenu(); });
    m_project.activeLayerChanged.connect(this, [this] { updateCheckMarks(); });
}

bool LayerSelector::trivial() const
{
    return m_project.pixelwiseLayers.size() <= 1 && m_project.geometricAnnotationLayers.size() <= 1;
}

void LayerSelector::buildMenu()
{
    m_menu->clear();
    // QMenu::clear removes the submenus' actions but does not delete the submenus, which stay
    // children of the menu. Deleting them later lets a rebuild that starts in the handler of an
    // entry finish before that entry is destroyed.
    for (QMenu* submenu : {m_segmentationsMenu, m_annotationsMenu})
        if (submenu)
            submenu->deleteLater();
    m_segmentationsMenu = nullptr;
    m_annotationsMenu = nullptr;
    if (!m_project.pixelwiseLayers.empty())
        m_segmentationsMenu = addLayerMenu(*m_menu, tr("Segmentations"), layerNames(m_project.pixelwiseLayers), m_project.activePixelwise,
                                           [this](std::optional<std::size_t> index) { m_project.setActivePixelwise(index); });
    if (!m_project.geometricAnnotationLayers.empty())
        m_annotationsMenu = addLayerMenu(*m_menu, tr("Annotations"), layerNames(m_project.geometricAnnotationLayers), m_project.activeGeometricAnnotations,
                                         [this](std::optional<std::size_t> index) { m_project.setActiveGeometricAnnotations(index); });
}

void LayerSelector::updateCheckMarks()
{
    checkActive(m_segmentationsMenu, m_project.activePixelwise);
    checkActive(m_annotationsMenu, m_project.activeGeometricAnnotations);
}

}    // namespace Ombrelix

#pragma once

#include "sdk/core/Signal.h"

#include <QPushButton>

class QMenu;

namespace Ombrelix {

class Project;

/// The "Layers" button whose menu chooses the project's active pixelwise and geometric-annotation layers. It
/// follows the project: the menu is rebuilt when the layers change and its check marks move when the active layer
/// changes, whoever changed it.
class LayerSelector : public QPushButton, public SignalReceiver
{
    Q_OBJECT

public:
    LayerSelector(Project& project, QWidget* parent = nullptr);

    /// At most one layer of each kind: nothing to choose.
    bool trivial() const;

    QMenu* menu() const { return m_menu; }
    QMenu* segmentationsMenu() const { return m_segmentationsMenu; }
    QMenu* annotationsMenu() const { return m_annotationsMenu; }

private:
    void buildMenu();
    void updateCheckMarks();

    Project& m_project;
    QMenu* m_menu = nullptr;
    QMenu* m_segmentationsMenu = nullptr;
    QMenu* m_annotationsMenu = nullptr;
};

}    // namespace Ombrelix

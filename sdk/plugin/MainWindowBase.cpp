/*
 * Shows the state of the application controller in a window: a data list, the image views, menus
 * built from the registered algorithms, and docks for panels. Signals of the models drive it: a
 * change of data rebuilds the list and the views, while a selection made in the list goes to
 * selectData() and comes back as a signal that updates menus and views. Views and docks only
 * borrow annotation objects and panels, so these are detached before a view or dock goes. Close
 * clicks are queued and checked against the dock maps, as a panel may be gone when its click is
 * handled.
 */
#include "sdk/plugin/MainWindowBase.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/SettingsDialog.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlView.h"
#include "sdk/view/View.h"

#include <QApplication>
#include <QDockWidget>
#include <QListWidget>
#include <QMenuBar>
#include <QSplitter>

namespace Ombrelix {

MainWindowBase::MainWindowBase(QWidget* parent) : QMainWindow(parent)
{
    auto* splitter = new QSplitter(this);
    m_dataList = new QListWidget(splitter);
    m_dataList->setObjectName("dataList");
    m_dataList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_display = new DisplayWidgetMulti(splitter);
    splitter->addWidget(m_dataList);
    splitter->addWidget(m_display);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    connect(m_dataList, &QListWidget::itemSelectionChanged, this, [this] {
        DataList selection;
        // Each entry carries the address of its item, stored by refreshDataList() as a void* made
        // from a Data*. It must be cast back to exactly that type.
        for (QListWidgetItem* item : m_dataList->selectedItems())
            selection.add(static_cast<Data*>(item->data(Qt::UserRole).value<void*>()));
        selectData(selection);
    });
    // The connections are kept so that the destructor can cut them.
    m_connections.push_back(dataModel().dataAdded.connect([this](Data*) {
        refreshDataList();
        refreshDisplay();
    }));
    m_connections.push_back(dataModel().dataRemoved.connect([this](Data const*) {
        refreshDataList();
        refreshDisplay();
    }));
    m_connections.push_back(onSelectedDataChanged.connect([this] {
        updateMenuStates();
        refreshDisplay();
    }));
    m_connections.push_back(annotationModel().changed.connect([this] { refreshDisplay(); }));
}

MainWindowBase::~MainWindowBase()
{
    // Signals are cut first, so that later changes to the models cannot call into a window that is
    // partly destroyed. The views then give up the annotation objects, which belong to the
    // annotation model.
    for (auto const& connection : m_connections)
        connection->disconnect();
    for (GUI::View* view : m_display->display().views())
        for (GlObject* object : m_shownObjects)
            view->glView().removeObject(object);
}

MainWindowBase* MainWindowBase::find()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<MainWindowBase*>(widget))
            return window;
    return nullptr;
}

void MainWindowBase::buildMenus()
{
    // Both the bar and the action list are emptied, so that calling this again does not show or
    // track an algorithm twice.
    menuBar()->clear();
    m_algorithmActions.clear();
    m_fileMenu = menuBar()->addMenu(tr("File"));
    connect(m_fileMenu->addAction(tr("Settings…")), &QAction::triggered, this, [this] { showSettings(); });
    for (AlgorithmFactory const* factory : FactoryRegistry::get().getAlgorithmFactories())
        for (AlgorithmFactory::Descriptor const& descriptor : factory->algorithmDescriptors())
        {
            // The name is a menu path: "Filter;Smooth;Gauss" gives the levels "Filter" and
            // "Smooth" and the entry "Gauss". A name without a semicolon has no levels and lands
            // directly on the menu bar.
            QStringList levels = QString::fromStdString(descriptor.name).split(';');
            QString const title = levels.takeLast();
            QMenu* menu = nullptr;
            for (QString const& level : levels)
            {
                // A submenu with the same text is reused, so algorithms that share a path prefix
                // share a menu. This includes the File menu made above when a first level equals
                // its text.
                QList<QAction*> const actions = menu ? menu->actions() : menuBar()->actions();
                auto existing = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->menu() && a->text() == level; });
                if (existing != actions.end())
                    menu = (*existing)->menu();
                else
                    menu = menu ? menu->addMenu(level) : menuBar()->addMenu(level);
            }
            QAction* action = menu ? menu->addAction(title) : menuBar()->addAction(title);
            // Copied because the action's handler outlives this loop. The handler runs the
            // algorithm on the selection held at the time of the click and only logs a refusal.
            std::string const id = descriptor.id;
            connect(action, &QAction::triggered, this, [this, id] {
                if (Utils::Expected<Run*> run = runAlgorithm(id); !run)
                    Log::warn("Host", "{}", run.error());
            });
            m_algorithmActions.emplace_back(action, descriptor.compatible);
        }
    updateMenuStates();
}

void MainWindowBase::showSettings()
{
    RegisteredSettingsDialog dialog(this);
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = dialog.objectName();
    request.title = dialog.windowTitle();
    request.widget = &dialog;
    // The request is offered to the dialog seam first, and the modal loop starts only when it is
    // not answered there. The dialog lives on the stack, so the pointer in the request is good
    // only during this call.
    if (!QtHelpers::answerDialog(request))
        dialog.exec();
}

void MainWindowBase::updateMenuStates()
{
    // An algorithm without a compatibility check stays disabled.
    for (auto& [action, compatible] : m_algorithmActions)
        action->setEnabled(compatible && compatible(selectedData()));
}

void MainWindowBase::refreshDataList()
{
    // Clearing and refilling the list would otherwise emit itemSelectionChanged, and its handler
    // would overwrite the selection with an empty or half-built one. The entries take their
    // selected state back from the controller instead.
    QSignalBlocker blocker(m_dataList);
    m_dataList->clear();
    DataList const all = dataModel().getAll();
    for (Data* item : all.items())
    {
        auto* entry = new QListWidgetItem(QString::fromStdString(item->name()), m_dataList);
        entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(item)));
        entry->setSelected(selectedData().contains(item));
    }
    updateMenuStates();
}

void MainWindowBase::refreshDisplay()
{
    // The objects of the previous refresh leave the views before the list of them is cleared;
    // afterwards nothing would tell which ones to remove.
    std::vector<GUI::View*> const views = m_display->display().views();
    for (GUI::View* view : views)
        for (GlObject* object : m_shownObjects)
            view->glView().removeObject(object);
    m_shownObjects.clear();

    // The first selected image with the label maps of the selection; without a selection the first image held.
    DataList shown;
    // Selecting the images A and B with the label map L shows A and L; selecting L alone shows
    // just L. With nothing selected, the same choice is made among all images of the model.
    DataList const candidates = selectedData().empty() ? dataModel().getAll() : selectedData();
    std::vector<SharedImageSet*> const images = candidates.getImages();
    auto image = std::find_if(images.begin(), images.end(), [](SharedImageSet* set) { return set->modality() != Data::Modality::Label; });
    if (image != images.end())
        shown.add(*image);
    for (SharedImageSet* set : images)
        if (set->modality() == Data::Modality::Label)
            shown.add(set);
    for (GUI::View* view : views)
    {
        view->setVisibleData(shown);
        view->reset();
    }
    // Only annotations attached to a shown item are drawn; global ones, whose parent is null, are
    // not matched here. The pointers are borrowed from the annotation model, so the list has to be
    // rebuilt after each change there.
    for (Data* item : shown.items())
        for (AnnotationModel::Annotation const* annotation : annotationModel().getAnnotations(item))
            m_shownObjects.push_back(annotation->object.get());
    for (GUI::View* view : views)
        for (GlObject* object : m_shownObjects)
            view->glView().addObject(object);
    m_display->update();
}

QDockWidget* MainWindowBase::dockPanel(AlgorithmController& panel, QString const& title, Qt::DockWidgetArea area, std::function<void()> close)
{
    // A controller need not be a widget; one that is not gets no dock, and the callers then record
    // none.
    auto* widget = dynamic_cast<QWidget*>(&panel);
    if (!widget)
        return nullptr;
    auto* dock = new QDockWidget(title, this);
    // Only the decorator closes a panel: hiding the dock would leave it running unseen.
    dock->setFeatures(dock->features() & ~QDockWidget::DockWidgetClosable);
    // The frame's layout makes the panel a child of the frame, and the frame is a child of the
    // dock. Deleting the dock would therefore delete the panel too, unless the panel is given
    // another parent first.
    auto* decorator = new DefaultControllerDecorator(title, widget, dock);
    decorator->setHeaderParts(close ? ControllerDecorator::Title | ControllerDecorator::CloseButton : ControllerDecorator::Title);
    // The click is finished before the panel and its dock go.
    if (close)
        decorator->closeRequested = [this, close = std::move(close)] { QMetaObject::invokeMethod(this, close, Qt::QueuedConnection); };
    panel.setDecorator(decorator);
    dock->setWidget(decorator);
    addDockWidget(area, dock);
    return dock;
}

void MainWindowBase::showPanel(AlgorithmController& panel, std::string const& title, std::function<void()> closed)
{
    if (m_panelDocks.count(&panel))
        return;
    // The queued click uses this pointer only as a map key and never dereferences it, so a panel
    // that was removed in the meantime does no harm and `closed` is not called.
    AlgorithmController* const key = &panel;
    std::function<void()> close;
    if (closed)
        close = [this, key, closed = std::move(closed)] {
            if (m_panelDocks.count(key))
                closed();
        };
    if (QDockWidget* dock = dockPanel(panel, QString::fromStdString(title), Qt::RightDockWidgetArea, std::move(close)))
        m_panelDocks[&panel] = dock;
}

void MainWindowBase::removePanel(AlgorithmController& panel)
{
    auto found = m_panelDocks.find(&panel);
    if (found == m_panelDocks.end())
        return;
    QDockWidget* dock = found->second;
    // Once the entry is gone, a click still waiting in the queue finds no panel and does nothing.
    m_panelDocks.erase(found);
    // The panel is its owner's: it leaves the dock before the dock goes.
    panel.setDecorator(nullptr);
    if (auto* widget = dynamic_cast<QWidget*>(&panel))
    {
        dock->setWidget(nullptr);
        widget->setParent(nullptr);
    }
    // removeDockWidget() only takes the dock out of the window's layout and does not destroy it,
    // hence the explicit delete.
    removeDockWidget(dock);
    delete dock;
}

void MainWindowBase::showController(Run& run)
{
    Run const* key = &run;
    // The run may already be gone (its data was removed) when the queued click arrives.
    auto close = [this, key] {
        if (m_docks.count(key))
            closeRun(key);
    };
    // A preferred location of 2 docks the panel at the bottom; other values put it on the right.
    QDockWidget* dock =
        dockPanel(*run.controller, QString::fromStdString(run.name), run.controller->preferredLocation() == 2 ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea, close);
    if (dock)
        m_docks[key] = dock;
}

void MainWindowBase::runClosing(Run const& run)
{
    auto found = m_docks.find(&run);
    if (found == m_docks.end())
        return;
    QDockWidget* dock = found->second;
    // Erased first, so that a queued close click for this run no longer matches. closeRun()
    // destroys the panel right after this hook, so leaving it as a child of the dock would have it
    // deleted twice.
    m_docks.erase(found);
    // The panel is the run's: it leaves the dock before the dock goes.
    run.controller->setDecorator(nullptr);
    if (auto* widget = dynamic_cast<QWidget*>(run.controller.get()))
        widget->setParent(nullptr);
    removeDockWidget(dock);
    delete dock;
}

}    // namespace Ombrelix

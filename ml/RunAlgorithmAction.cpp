/*
 * Turns a chosen script, workspace or model file into labels on the current dataset. The page, the
 * recent list and outside callers all reach runAlgorithm, which checks the path and its kind, lets
 * runKind produce a separate label map and hands that to applyResult for merging. The algorithm's
 * run and the writing of its labels are kept apart, so an error or an incompatible result leaves
 * the dataset's labels untouched. Lock flags live in the tools' shared state: the selector on the
 * page works on them and applyResult reads them after the run. The page must have been built by ui
 * before the path field, picker and table can be used.
 */
#include "ml/RunAlgorithmAction.h"

#include "export/ExportPreparation.h"
#include "ml/RecentAlgorithms.h"
#include "ml/RegionRuns.h"
#include "ml/RunAlgorithmRules.h"
#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/LabelMap.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "utils/RegionOfInterest.h"
#include "utils/Utils.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace Ombrelix {

namespace {

using RunAlgorithmRules::Kind;

QString fileNameOf(QString const& path)
{
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole text is returned;
    // "/data/seg.py" gives "seg.py". Only forward slashes separate here.
    return path.mid(path.lastIndexOf('/') + 1);
}

/// A titled group of the page holding one widget in a vertical layout, named as the page's form names them.
QGroupBox* groupHolding(QString const& title, char const* groupName, char const* layoutName, QWidget* page)
{
    // The caller creates the held widget afterwards, with the group as parent, and adds it to the
    // group's layout. The page must already have its own layout, because the group is appended to
    // it here, which also fixes the order of the groups on the page.
    auto* group = new QGroupBox(title, page);
    group->setObjectName(groupName);
    auto* layout = new QVBoxLayout(group);
    layout->setObjectName(layoutName);
    page->layout()->addWidget(group);
    return group;
}

}    // namespace

bool RunAlgorithmAction::isProjectCompatible() const
{
    // One pixelwise layer anywhere in the project is enough here; whether the active layer is
    // pixelwise is asked separately in areActiveLayersCompatible.
    return project && !project->pixelwiseLayers.empty();
}

bool RunAlgorithmAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool RunAlgorithmAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon RunAlgorithmAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("RunAlgorithmAction.png");
}

QWidget* RunAlgorithmAction::ui(QWidget* parent)
{
    // Kept because chooseFile opens its dialog over this widget later, after ui has returned.
    m_parent = parent;
    auto* page = new QWidget(parent);
    page->setObjectName("RunAlgorithmAction");
    // Constructing the layout with the page installs it, which groupHolding relies on when it
    // calls page->layout().
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName("verticalLayout_2");

    QGroupBox* lockGroup = groupHolding("Lock labels", "groupBox_3", "verticalLayout_3", page);
    // The selector gets the shared label settings themselves, the same ones whose lock flags
    // applyResult turns into the merge table.
    m_labels = new LabelSelector(sharedState->labelMapSettings, Flags<LabelSelector::SelectorOption>(3), lockGroup);
    lockGroup->layout()->addWidget(m_labels);
    UI::adjustStyleOfTableWithinGroupBox(m_labels);

    auto* scriptGroup = new QGroupBox("New Script", page);
    scriptGroup->setObjectName("groupBox_2");
    auto* grid = new QGridLayout(scriptGroup);
    grid->setObjectName("gridLayout");
    m_scriptPath = new QLineEdit(scriptGroup);
    m_scriptPath->setObjectName("ScriptPath");
    m_scriptPicker = new QToolButton(scriptGroup);
    m_scriptPicker->setObjectName("ScriptPicker");
    m_scriptPicker->setText("...");
    m_runScript = new QPushButton("Run Script", scriptGroup);
    m_runScript->setObjectName("RunScript");
    grid->addWidget(m_scriptPath, 0, 1);
    grid->addWidget(m_scriptPicker, 0, 2);
    grid->addWidget(m_runScript, 1, 0, 1, 3);
    layout->addWidget(scriptGroup);

    QGroupBox* recentGroup = groupHolding("Recent Scripts", "groupBox", "verticalLayout", page);
    m_recentTable = new QTableWidget(recentGroup);
    m_recentTable->setObjectName("RecentTable");
    m_recentTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recentTable->setTabKeyNavigation(false);
    m_recentTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recentTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recentTable->setShowGrid(false);
    m_recentTable->horizontalHeader()->hide();
    m_recentTable->verticalHeader()->hide();
    // Column 0 holds the file name and takes the spare width; column 1 holds a button and is only
    // as wide as it needs.
    m_recentTable->setColumnCount(2);
    m_recentTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_recentTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    recentGroup->layout()->addWidget(m_recentTable);

    // The cell shows just the file name, so the full path is read from the tooltip that
    // refreshTableWidget stored. toolTip returns its own string, which matters because
    // runAlgorithm rebuilds the table and destroys this item while the path is still in use.
    // Activating column 1 does nothing, as that cell belongs to its button.
    QObject::connect(m_recentTable, &QTableWidget::cellActivated, page, [this](int row, int column) {
        if (column == 0)
            if (QTableWidgetItem const* item = m_recentTable->item(row, 0))
                runAlgorithm(item->toolTip());
    });
    refreshTableWidget();
    QObject::connect(m_scriptPicker, &QToolButton::clicked, page, [this] { chooseFile(); });
    QObject::connect(m_scriptPath, &QLineEdit::textEdited, page, [this](QString const& text) { m_runScript->setEnabled(!text.isEmpty()); });
    QObject::connect(m_runScript, &QPushButton::clicked, page, [this] { runAlgorithm(m_scriptPath->text()); });
    return page;
}

bool RunAlgorithmAction::inputEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_labels)
        return false;
    // Key events start out accepted, so the flag is cleared first; afterwards it tells whether the
    // selector used the key, and that becomes the return value.
    event->setAccepted(false);
    m_labels->keyPressEvent(static_cast<QKeyEvent*>(event));
    return event->isAccepted();
}

void RunAlgorithmAction::chooseFile()
{
    QStringList filters;
    // Scripts are offered only while a Python interpreter is present; the other two kinds are
    // listed regardless.
    if (Utils::g_pythonInterpreter)
        filters << "Python script (*.py)";
    filters << "Ombrelix ML Model (*.yaml)"
            << "Ombrelix Workspace (*.oxw)";
    // The dialog starts on the kind chosen last and keeps the user's choice with the tools' shared settings.
    QString const chosen = QtHelpers::getOpenFilename(m_parent, QObject::tr("Run Algorithm"), "runAlgorithm", filters.join(";;"),
                                                      &sharedState->preferredAlgorithmType);
    if (!chosen.isEmpty())
        m_scriptPath->setText(chosen);
}

void RunAlgorithmAction::refreshTableWidget()
{
    // Without a page there is no table, and runAlgorithm may still be called, so this returns
    // quietly.
    if (!m_recentTable)
        return;
    m_recentTable->clearContents();
    // Dropping to zero rows removes the old buttons along with their rows before the list is built
    // afresh from the stored paths.
    m_recentTable->setRowCount(0);
    QStringList const paths = RecentAlgorithms::paths();
    m_recentTable->setRowCount(paths.size());
    QIcon const copyIcon = QtHelpers::generateMultiSizeIcon("IconCopy.png");
    for (int row = 0; row < paths.size(); ++row)
    {
        QString const path = paths[row];
        auto* item = new QTableWidgetItem(fileNameOf(path));
        item->setToolTip(path);
        m_recentTable->setItem(row, 0, item);
        auto* open = new QToolButton;
        open->setIcon(copyIcon);
        open->setIconSize(QSize(32, 32));
        // The path is captured by value because the list it came from is gone when the button is
        // clicked. The button is also the connection's context, so the connection ends with its
        // row.
        QObject::connect(open, &QToolButton::clicked, open, [path] {
            // The file may have been deleted or moved since it was listed; then the click does
            // nothing.
            if (QFileInfo(path).isFile())
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
        m_recentTable->setCellWidget(row, 1, open);
    }
}

void RunAlgorithmAction::runAlgorithm(QString const& text)
{
    QString const path = RunAlgorithmRules::localPath(text);
    // Empty text is ignored without a message, and the recent list is not touched.
    if (path.isEmpty())
        return;
    // A missing file is reported but stays in the recent list, unlike an unsupported one below,
    // which is removed from it.
    if (!QFileInfo(path).isFile())
    {
        UI::showError("Run Algorithm", QString("The file %1 does not exist.").arg(path), m_scriptPicker);
        return;
    }
    Kind const kind = RunAlgorithmRules::kindOf(path);
    QString const kindName = RunAlgorithmRules::kindName(kind);
    if (kind == Kind::Unsupported)
    {
        UI::showError(kindName, "Incorrect file extension.", m_scriptPicker);
        RecentAlgorithms::forget(path);
        refreshTableWidget();
        return;
    }
    std::unique_ptr<SharedImageSet> result = runKind(path, int(kind));
    if (result)
        applyResult(*result, kindName, path);
    // Reached for a failed or empty run as well as for a successful one, so a script that threw
    // can be started again from the list after it has been corrected.
    RecentAlgorithms::recordRun(path);
    refreshTableWidget();
}

std::unique_ptr<SharedImageSet> RunAlgorithmAction::runKind(QString const& path, int kind)
{
    // This edit only gives access to the active layer's label map: no frame is added and nothing
    // is committed. applyResult opens its own edit once there is a result to write.
    LabelMapEdit const edit(*this);
    if (!edit.valid() || !dataSet->image)
        return nullptr;
    SharedImageSet& image = *dataSet->image;
    SharedImageSet& labels = *edit.labelMap();
    RegionOfInterest const region = Export::regionOfInterest(dataSet->descriptor, image);
    try
    {
        switch (Kind(kind))
        {
        case Kind::Workspace: return Utils::runWorkspace(path, image, labels, region, m_scriptPicker, true);
        case Kind::PythonScript: return Utils::runPythonScript(path, image, labels, dataSet->descriptor, region, m_scriptPicker);
        case Kind::Model: return Utils::runPixelwiseModel(path, image, labels, region);
        // runAlgorithm has already turned this kind away; the case completes the switch and falls
        // through to the null return.
        case Kind::Unsupported: break;
        }
    }
    catch (std::exception const& e)
    {
        // The run's exception ends here as a message, so the caller sees null both for an error
        // and for an algorithm that made nothing, and need not tell them apart.
        UI::showError(RunAlgorithmRules::kindName(Kind(kind)), QString::fromStdString(e.what()), m_scriptPicker);
    }
    return nullptr;
}

void RunAlgorithmAction::applyResult(SharedImageSet& result, QString const& kindName, QString const& path)
{
    SharedImageSet const& image = *dataSet->image;
    result.setModality(Data::Modality::Label);
    // The result takes spacing and matrix from the image frame by frame, before the compatibility
    // check looks at it. The frame counts have not been compared yet, so the loop stops at the
    // smaller one.
    for (int frame = 0; frame < result.size() && frame < image.size(); ++frame)
    {
        ImageDescriptor const& source = image.img(frame)->descriptor();
        result.img(frame)->setSpacing(source.spacing(), source.isMetric());
        result.setMatrix(image.matrix(frame), frame);
    }
    // The check comes before the edit is opened, so a refused result changes no voxel and adds no
    // undo level.
    if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, result, false); validity != Seg::LabelValidity::Valid)
    {
        UI::showError(kindName, QString("Generated labels are incompatible with the dataset: %1.").arg(Utils::validityToError(validity)));
        return;
    }

    LabelMapEdit edit(*this);
    LabelMapSettings const& settings = sharedState->labelMapSettings;
    // Built once for all frames from the active layer's label types and the lock flags as they are
    // now, after the run.
    RunAlgorithmRules::LockTable const table = RunAlgorithmRules::lockTable(project->pixelwise()->types(), settings.locked);
    SharedImageSet& labels = *edit.labelMap();
    for (int frame = 0; frame < result.size(); ++frame)
    {
        // Both buffers are read as one byte per voxel and the count comes from the result, so the
        // label frame must hold at least that many voxels.
        RunAlgorithmRules::merge(static_cast<std::uint8_t*>(labels.mem(frame)->data()), static_cast<std::uint8_t const*>(result.mem(frame)->data()),
                                 result.mem(frame)->elementCount(), table);
        edit.addFrame(std::size_t(frame));
    }
    // One commit after all frames makes the merge a single undo step, named for example "Python
    // script seg.py".
    edit.commit(QString("%1 %2").arg(kindName, fileNameOf(path)).toStdString());
}

}    // namespace Ombrelix

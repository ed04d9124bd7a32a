/*
 * Shows layers in a list and the labels of the selected layer in a table, lets the user edit both,
 * and builds project layers from the result. Row i of the layer model belongs to entry i of
 * m_labelModels, so code that adds, moves or removes a layer must change both. Ids, pixel values
 * and original positions travel as item data from appendLabel to the export methods, which is how
 * a label stays identifiable after being renamed or moved. The exports and mappings() cover the
 * same range of layers in the same order, so their results match by index.
 */
#include "widgets/LayersEditor.h"

#include "sdk/qt/DialogSeam.h"
#include "utils/Utils.h"
#include "widgets/FramedWidgetWithButtons.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace Ombrelix {

namespace {

/// A layer holds at most this many rows: the pixel values 1 to 255.
constexpr int maxRowsPerLayer = 255;

QIcon colourIcon(QColor const& colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

QString modeName(LayersEditor::Mode mode)
{
    return mode == LayersEditor::PixelwiseLayers ? QObject::tr("Pixelwise Segmentation") : QObject::tr("Geometric Annotations");
}

}    // namespace

// The other constructors delegate to this one, which creates the models and views but neither rows
// nor connections.
LayersEditor::LayersEditor(Mode mode, bool readOnly, bool remote, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_readOnly(readOnly), m_remote(remote), m_layersModel(new QStandardItemModel(0, 1, this))
{
    initGui();
}

// The rows are added before the signals are connected, and the layer is selected last, when its
// label model exists. A selectedLayer beyond the last row is ignored by selectLayer, and no layer
// is then selected.
LayersEditor::LayersEditor(Project::PixelwiseLayers const& layers, unsigned long selectedLayer, bool readOnly, bool remote, QWidget* parent)
    : LayersEditor(PixelwiseLayers, readOnly, remote, parent)
{
    addLayers(layers);
    connectGui();
    selectLayer(int(selectedLayer));
}

LayersEditor::LayersEditor(Project::GeometricAnnotationLayers const& layers, unsigned long selectedLayer, bool readOnly, bool remote, QWidget* parent)
    : LayersEditor(GeometricAnnotationLayers, readOnly, remote, parent)
{
    addLayers(layers);
    connectGui();
    selectLayer(int(selectedLayer));
}

// Starts an editable list with one new layer, which addNewLayer also selects.
LayersEditor::LayersEditor(Mode mode, bool remote, QWidget* parent) : LayersEditor(mode, false, remote, parent)
{
    addNewLayer();
    connectGui();
}

// Each row remembers its index in types() as its position, which mappings() later reports. A
// pixelwise layer of Background, A and B gives two rows with the positions 1 and 2; a geometric
// layer counts from 0. Pixelwise labels have no kind, so Landmark only fills the parameter.
template <class Layers>
void LayersEditor::addLayers(Layers const& layers)
{
    for (auto const& layer : layers)
    {
        QStandardItemModel* labels = appendLayer(layer->name(), layer->id());
        auto const& types = layer->types();
        // Background leads every pixelwise layer and is not shown; its position 0 is implied.
        std::size_t const first = m_mode == PixelwiseLayers ? 1 : 0;
        for (std::size_t position = first; position < types.size(); ++position)
        {
            auto const& type = types[position];
            if constexpr (std::is_same_v<std::decay_t<decltype(type)>, PixelwiseLabelType>)
                appendLabel(*labels, type.name, UI::vec4ToQColor(type.color), GeometricAnnotationKind::Landmark, int(position), int(type.value), type.id);
            else
                appendLabel(*labels, type.name, UI::vec4ToQColor(type.color), type.kind, int(position), std::nullopt, type.id);
        }
    }
}

// Appends a layer together with its empty label model, keeping the two lists parallel. An empty id
// leaves LayerIdRole unset, which tells layerId() that the layer is new. The label model is a
// child of the editor, but deleteCurrentLayer deletes it earlier.
QStandardItemModel* LayersEditor::appendLayer(QString const& name, QString const& id)
{
    // Layer names are shown as plain text.
    auto* item = new QStandardItem(name);
    if (!id.isEmpty())
        item->setData(id, LayerIdRole);
    item->setEditable(!m_readOnly);
    auto* labels = new QStandardItemModel(0, 3, this);
    m_labelModels.push_back(labels);
    m_layersModel->appendRow(item);
    return labels;
}

// Builds one row: colour in column 0, kind icon in column 1, name in column 2. The name item also
// carries position, value, id and kind. An optional without a value leaves its role unset, and the
// exports take an invalid QVariant as the mark of an added label.
void LayersEditor::appendLabel(QStandardItemModel& model, QString const& name, QColor const& colour, GeometricAnnotationKind kind,
                               std::optional<int> position, std::optional<int> value, std::optional<int> id)
{
    auto* colourItem = new QStandardItem;
    colourItem->setData(colourIcon(colour), Qt::DecorationRole);
    // The icon is only for display; the exports and the colour dialog read the colour from this
    // role.
    colourItem->setData(colour, ColourRole);
    colourItem->setEditable(false);
    auto* kindItem = new QStandardItem;
    if (m_mode == GeometricAnnotationLayers)
    {
        kindItem->setData(geometricAnnotationKindIcon(kind), Qt::DecorationRole);
        kindItem->setToolTip(geometricAnnotationKindName(kind));
    }
    kindItem->setEditable(false);
    auto* nameItem = new QStandardItem(name);
    if (position)
        nameItem->setData(*position, PositionRole);
    if (value)
    {
        nameItem->setData(*value, ValueRole);
        nameItem->setToolTip(*value == 0 ? tr("Pixel value: 0, which belongs to Background. The label gets the lowest free value when the "
                                              "settings are saved.")
                                         : tr("Pixel value: %1").arg(*value));
    }
    if (id)
        nameItem->setData(*id, LabelIdRole);
    nameItem->setData(int(kind), KindRole);
    nameItem->setEditable(!m_readOnly);
    model.appendRow({colourItem, kindItem, nameItem});
}

void LayersEditor::initGui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_layersFrame = new FramedWidgetWithButtons(this);
    m_labelsFrame = new FramedWidgetWithButtons(this);
    layout->addWidget(m_layersFrame, 3);
    layout->addWidget(m_labelsFrame, 5);
    layout->addStretch();

    m_layerList = new QListView(m_layersFrame);
    m_layerList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_layerList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_layerList->setUniformItemSizes(true);
    m_layerList->setSpacing(2);
    m_layerList->setStyleSheet("QListView::item { border-bottom: 0px solid black; }");
    // Setting the model creates the selection model that connectGui connects to, so this has to
    // come first.
    m_layerList->setModel(m_layersModel);
    m_layersFrame->setWidget(m_layerList);

    m_labelTable = new QTableView(m_labelsFrame);
    m_labelTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_labelTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_labelTable->horizontalHeader()->hide();
    m_labelTable->verticalHeader()->hide();
    m_labelTable->horizontalHeader()->setMinimumSectionSize(0);
    m_labelTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_labelTable->setShowGrid(false);
    m_labelsFrame->setWidget(m_labelTable);

    m_layersFrame->setTitle(modeName(m_mode) + tr(" layers"));
    // Stays hidden until setAllowMultipleLayer(true).
    m_layersFrame->hide();
}

// Must run once, after initGui. Selecting a layer works in read-only mode too; the buttons and the
// colour dialog are connected only for an editable list.
void LayersEditor::connectGui()
{
    connect(m_layerList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](QItemSelection const& selected, QItemSelection const& deselected) {
                // If a row was only deselected, its labels stay in the table instead of leaving it
                // without a layer.
                if (!selected.isEmpty())
                    selectLayer(selected.front().topLeft().row());
                else if (!deselected.isEmpty())
                    selectLayer(deselected.indexes().front().row());
                else
                    selectLayer(0);
            });
    if (m_readOnly)
        return;
    m_layersFrame->addListButtons(
        m_layersFrame, {tr("Remove selected layer"), tr("Move selected layer down"), tr("Move selected layer up"), tr("Add new layer")},
        [this] { deleteCurrentLayer(); }, [this] { moveCurrentLayer(false); }, [this] { moveCurrentLayer(true); }, [this](QWidget*) { addNewLayer(); });
    m_labelsFrame->addListButtons(
        m_labelsFrame, {tr("Remove selected label"), tr("Move selected label down"), tr("Move selected label up"), tr("Add new label")},
        [this] { deleteCurrentType(); }, [this] { moveCurrentType(false); }, [this] { moveCurrentType(true); },
        [this](QWidget*) { addLabelOfChosenKind(); });
    connect(m_labelTable, &QTableView::clicked, this, &LayersEditor::pickColour);
}

// Also decides what is exported: all layers or only the selected one. Selecting the current row
// again renews the title of the label frame, which names the layer only when several are allowed.
// Without a current row the index is -1 and selectLayer does nothing.
void LayersEditor::setAllowMultipleLayer(bool allow)
{
    m_allowMultipleLayers = allow;
    m_layersFrame->setVisible(allow);
    selectLayer(m_layerList->currentIndex().row());
}

// Returns -1 when no layer is current, because an invalid QModelIndex has row -1.
int LayersEditor::selectedLayer() const
{
    return m_layerList->currentIndex().row();
}

// The rows to export as a half-open range: with layer 2 selected and only one layer allowed it is
// (2, 3). Without a selection it is (0, 0), so the loops of the callers do not run.
std::pair<int, int> LayersEditor::layersToExport() const
{
    if (m_allowMultipleLayers)
        return {0, m_layersModel->rowCount()};
    int const selected = selectedLayer();
    return selected < 0 ? std::pair<int, int>(0, 0) : std::pair<int, int>(selected, selected + 1);
}

// Shows the labels of a layer and makes its row current. It is called directly and by the
// selection handler, so it has to cope with a row that is already current or already shown. Rows
// out of range are ignored.
void LayersEditor::selectLayer(int row)
{
    if (row < 0 || row >= m_layersModel->rowCount())
        return;
    QStandardItemModel* labels = m_labelModels[std::size_t(row)];
    // Setting the same model again would lose the selected label, so the table is only touched for
    // a different one.
    if (labels != m_currentLabelModel)
    {
        m_currentLabelModel = labels;
        // QTableView::setModel creates a new selection model and does not delete the old one. The
        // pointer is null the first time, which delete accepts.
        QItemSelectionModel* previousSelection = m_labelTable->selectionModel();
        m_labelTable->setModel(labels);
        delete previousSelection;
    }
    // setCurrentIndex changes the selection, whose handler calls this method again; the check ends
    // that circle.
    if (m_layerList->currentIndex().row() != row)
        m_layerList->setCurrentIndex(m_layersModel->index(row, 0));

    // Resize modes per column need existing columns, so they are set here, after the table has a
    // model, and not in initGui.
    QHeaderView* header = m_labelTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    if (m_mode == GeometricAnnotationLayers)
        header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_labelTable->setColumnHidden(1, m_mode == PixelwiseLayers);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setDefaultSectionSize(0);
    m_labelTable->resizeColumnsToContents();

    QString const title = m_mode == PixelwiseLayers ? tr("Label names") : tr("Geometric Annotation names");
    if (m_allowMultipleLayers)
        m_labelsFrame->setTitle(m_layersModel->item(row)->text() + " " + title.toLower());
    else
        m_labelsFrame->setTitle(title);
}

// The new row gets the old row count as its index, so count serves both the check for the first
// layer and the calls that add three labels. Only the first layer is selected automatically; later
// ones leave the selection where it is.
void LayersEditor::addNewLayer()
{
    int const count = m_layersModel->rowCount();
    if (count >= 1 && !m_allowMultipleLayers)
        return;
    appendLayer(tr("Layer %1").arg(count + 1), QString());
    if (count == 0)
        selectLayer(0);
    for (int i = 0; i < 3; ++i)
        addNewLabelType(unsigned(count), GeometricAnnotationKind::Landmark);
}

// Does nothing for an unknown layer or a full one. The palette colour and the number in the name
// come from the row count: the third label uses palette index 2 and ends in 3. Position, value and
// id stay unset, so pixelwiseTypes() chooses a value and mappings() reports no origin.
void LayersEditor::addNewLabelType(unsigned long layerRow, GeometricAnnotationKind kind)
{
    if (layerRow >= unsigned(m_layersModel->rowCount()))
        return;
    QStandardItemModel& labels = *m_labelModels[layerRow];
    int const count = labels.rowCount();
    if (count >= maxRowsPerLayer)
        return;
    auto const& colour = Utils::paletteColor(std::size_t(count));
    QString const name = (m_mode == PixelwiseLayers ? tr("Label") : geometricAnnotationKindName(kind)) + tr(" %1").arg(count + 1);
    appendLabel(labels, name, QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]), kind, std::nullopt, std::nullopt, std::nullopt);
}

// Pixelwise labels are added at once; for geometric annotations a menu asks for the kind first.
void LayersEditor::addLabelOfChosenKind()
{
    int const layer = selectedLayer();
    if (layer < 0)
        return;
    if (m_mode == PixelwiseLayers)
    {
        addNewLabelType(unsigned(layer), GeometricAnnotationKind::Landmark);
        return;
    }
    QMenu menu(this);
    std::array<GeometricAnnotationKind, 3> const kinds{GeometricAnnotationKind::Landmark, GeometricAnnotationKind::BoundingBox,
                                                       GeometricAnnotationKind::LineMeasurement};
    std::vector<QAction*> entries;
    for (GeometricAnnotationKind kind : kinds)
        entries.push_back(menu.addAction(geometricAnnotationKindName(kind)));
    // entries and kinds have the same order, so the index of the chosen action gives the kind. A
    // null result matches no entry and adds nothing.
    QAction const* chosen = QtHelpers::execMenu(menu, QCursor::pos());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (chosen == entries[i])
            addNewLabelType(unsigned(layer), kinds[i]);
}

// The last remaining layer cannot be removed.
void LayersEditor::deleteCurrentLayer()
{
    int const count = m_layersModel->rowCount();
    int const row = selectedLayer();
    if (count <= 1 || row < 0)
        return;
    // A neighbour is selected first, so that neither the table nor m_currentLabelModel still
    // refers to the label model deleted next. Of three layers, removing row 0 selects row 1, and
    // removing row 2 also selects row 1.
    selectLayer(row < count - 1 ? row + 1 : row - 1);
    delete m_labelModels[std::size_t(row)];
    m_labelModels.erase(m_labelModels.begin() + row);
    m_layersModel->removeRow(row);
}

// The target is always a neighbouring row, so swapping two label models matches moving one layer
// row. Moves past either end are ignored.
void LayersEditor::moveCurrentLayer(bool up)
{
    int const row = selectedLayer();
    int const target = row + (up ? -1 : 1);
    if (row < 0 || target < 0 || target >= m_layersModel->rowCount())
        return;
    std::swap(m_labelModels[std::size_t(row)], m_labelModels[std::size_t(target)]);
    // Taking the row out changes the selection. The handler would then call selectLayer while the
    // layer rows and m_labelModels are out of step, so it is silenced until both agree.
    QSignalBlocker const blocker(m_layerList->selectionModel());
    // The row is taken out before it is inserted, so target counts in the shortened list. Moving
    // row 1 down gives target 2: the old row 2 has become row 1, and the moved row lands behind
    // it.
    m_layersModel->insertRow(target, m_layersModel->takeRow(row));
    selectLayer(target);
}

// A layer keeps at least one label. The value of a removed label becomes free for added ones, and
// its position no longer appears in mappings().
void LayersEditor::deleteCurrentType()
{
    QModelIndex const current = m_labelTable->currentIndex();
    if (!m_currentLabelModel || m_currentLabelModel->rowCount() < 2 || !current.isValid())
        return;
    m_currentLabelModel->removeRow(current.row());
}

// The whole row moves with its item data, so the label keeps its value and its original position;
// only its place in the exported layer changes.
void LayersEditor::moveCurrentType(bool up)
{
    QModelIndex const current = m_labelTable->currentIndex();
    if (!m_currentLabelModel || !current.isValid())
        return;
    int const target = current.row() + (up ? -1 : 1);
    if (target < 0 || target >= m_currentLabelModel->rowCount())
        return;
    m_currentLabelModel->insertRow(target, m_currentLabelModel->takeRow(current.row()));
    // The moved row is selected again so that repeated clicks move the same label on.
    m_labelTable->selectRow(target);
}

// Connected to clicks on the whole table, but only column 0 opens the dialog. An invalid colour
// leaves the label as it was.
void LayersEditor::pickColour(QModelIndex const& index)
{
    if (!m_currentLabelModel || index.column() != 0)
        return;
    QStandardItem* item = m_currentLabelModel->itemFromIndex(index);
    QString const name = m_currentLabelModel->item(index.row(), 2)->text();
    QColor const colour = QtHelpers::getColour(item->data(ColourRole).value<QColor>(), this, tr("%1 color").arg(name));
    if (!colour.isValid())
        return;
    // Both roles have to change together: the first is exported, the second is shown.
    item->setData(colour, ColourRole);
    item->setData(colourIcon(colour), Qt::DecorationRole);
}

// Layers that came with an id keep it. A new layer gets "-1" in remote mode and a generated id
// otherwise. That id is not stored in the item, so every export generates another one.
QString LayersEditor::layerId(QStandardItem const* layer) const
{
    QString const id = layer->data(LayerIdRole).toString();
    if (!id.isEmpty())
        return id;
    return m_remote ? QString("-1") : Utils::generateUniqueID();
}

// Empty in the other mode. Values are given out in two passes, because an added label may stand
// above one that already has a value, and existing values must not change. Rows with the values 1,
// none, 3 and none become 1, 2, 3 and 4.
Project::PixelwiseLayers LayersEditor::pixelwiseTypes() const
{
    Project::PixelwiseLayers result;
    if (m_mode != PixelwiseLayers)
        return result;
    auto const [first, end] = layersToExport();
    for (int row = first; row < end; ++row)
    {
        QStandardItemModel const& model = *m_labelModels[std::size_t(row)];
        std::array<bool, 256> used{};
        // 0 belongs to Background, which has no row here, so it is never given out.
        used[0] = true;
        std::vector<PixelwiseLabelType> labels;
        // Holds indices rather than pointers, because labels may reallocate while it grows.
        std::vector<std::size_t> withoutValue;
        for (int label = 0; label < model.rowCount(); ++label)
        {
            QStandardItem const* name = model.item(label, 2);
            PixelwiseLabelType type;
            type.id = name->data(LabelIdRole).isValid() ? name->data(LabelIdRole).toInt() : 0;
            type.color = UI::qcolorToVec4(model.item(label, 0)->data(ColourRole).value<QColor>());
            type.name = name->text();
            // A label holding Background's value (from an older project file) is renumbered like an added one.
            if (name->data(ValueRole).isValid() && name->data(ValueRole).toInt() != 0)
            {
                type.value = std::uint8_t(name->data(ValueRole).toInt());
                used[type.value] = true;
            }
            else
                withoutValue.push_back(labels.size());
            labels.push_back(type);
        }
        // Added labels take the lowest values left free, also those of removed labels.
        std::size_t value = 1;
        for (std::size_t index : withoutValue)
        {
            while (value < used.size() && used[value])
                ++value;
            if (value == used.size())
                break;
            labels[index].value = std::uint8_t(value);
            used[value] = true;
        }
        QStandardItem const* layer = m_layersModel->item(row);
        result.push_back(std::make_unique<PixelwiseLayer>(layer->text(), layerId(layer), std::move(labels)));
    }
    return result;
}

// Empty in the other mode. Annotation types have no pixel values, so the rows are copied in order;
// the kind comes back from the integer that appendLabel stored, and a label without an id gets 0.
Project::GeometricAnnotationLayers LayersEditor::geometricAnnotationTypes() const
{
    Project::GeometricAnnotationLayers result;
    if (m_mode != GeometricAnnotationLayers)
        return result;
    auto const [first, end] = layersToExport();
    for (int row = first; row < end; ++row)
    {
        QStandardItemModel const& model = *m_labelModels[std::size_t(row)];
        std::vector<GeometricAnnotationType> types;
        for (int label = 0; label < model.rowCount(); ++label)
        {
            QStandardItem const* name = model.item(label, 2);
            GeometricAnnotationType type;
            type.id = name->data(LabelIdRole).isValid() ? name->data(LabelIdRole).toInt() : 0;
            type.color = UI::qcolorToVec4(model.item(label, 0)->data(ColourRole).value<QColor>());
            type.name = name->text();
            type.kind = GeometricAnnotationKind(name->data(KindRole).toInt());
            types.push_back(type);
        }
        QStandardItem const* layer = m_layersModel->item(row);
        result.push_back(std::make_unique<GeometricAnnotationLayer>(layer->text(), layerId(layer), std::move(types)));
    }
    return result;
}

LayersEditor::LabelMappings LayersEditor::labelMappings() const
{
    return mappings();
}

// For each exported layer, lists the original position of the label at each new position, or
// nothing for an added label. From Background, A, B and C, removing A, moving C above B and adding
// D gives 0, 3, 2 and nothing.
LayersEditor::LabelMappings LayersEditor::mappings() const
{
    LabelMappings result;
    auto const [first, end] = layersToExport();
    for (int row = first; row < end; ++row)
    {
        QStandardItemModel const& model = *m_labelModels[std::size_t(row)];
        std::vector<std::optional<std::uint64_t>> mapping;
        // Background has no row, so its entry is put in front; without it every label would be one
        // place too low.
        if (m_mode == PixelwiseLayers)
            mapping.push_back(0);
        for (int label = 0; label < model.rowCount(); ++label)
        {
            QVariant const position = model.item(label, 2)->data(PositionRole);
            mapping.push_back(position.isValid() ? std::optional<std::uint64_t>(position.toULongLong()) : std::nullopt);
        }
        result.push_back(std::move(mapping));
    }
    return result;
}

}    // namespace Ombrelix

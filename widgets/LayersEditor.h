#pragma once

#include "model/Project.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QListView;
class QStandardItem;
class QStandardItemModel;
class QTableView;

namespace Ombrelix {

class FramedWidgetWithButtons;

/// Where the user defines a project's layers of one kind and their labels (pixelwise: name, colour, pixel value) or
/// annotation types (geometric: kind, name, colour). The state lives in item models until the results are read:
/// the edited layers and, per layer, which new label continues which old one.
class LayersEditor : public QWidget
{
    Q_OBJECT

public:
    enum Mode
    {
        PixelwiseLayers = 0,
        GeometricAnnotationLayers = 1
    };
    enum Role
    {
        LayerIdRole = Qt::UserRole,
        ColourRole,
        PositionRole,
        ValueRole,
        LabelIdRole,
        KindRole
    };
    using LabelMappings = std::vector<std::vector<std::optional<std::uint64_t>>>;

    LayersEditor(Project::PixelwiseLayers const& layers, unsigned long selectedLayer, bool readOnly, bool remote, QWidget* parent = nullptr);
    LayersEditor(Project::GeometricAnnotationLayers const& layers, unsigned long selectedLayer, bool readOnly, bool remote, QWidget* parent = nullptr);
    /// An editable editor with one new layer of three labels.
    LayersEditor(Mode mode, bool remote, QWidget* parent = nullptr);

    void setAllowMultipleLayer(bool allow);
    /// The layer list's current row, -1 for none.
    int selectedLayer() const;
    /// First row and one past the last row of the layers the results hold.
    std::pair<int, int> layersToExport() const;
    Project::PixelwiseLayers pixelwiseTypes() const;
    Project::GeometricAnnotationLayers geometricAnnotationTypes() const;
    /// Per exported layer, per label (pixelwise: Background first), the position the label had in the layer passed
    /// in, or nothing for a label added here.
    LabelMappings labelMappings() const;

    QStandardItemModel* layersModel() const { return m_layersModel; }
    QStandardItemModel* currentLabelModel() const { return m_currentLabelModel; }
    QListView* layerList() const { return m_layerList; }
    QTableView* labelTable() const { return m_labelTable; }
    FramedWidgetWithButtons* layersFrame() const { return m_layersFrame; }
    FramedWidgetWithButtons* labelsFrame() const { return m_labelsFrame; }

private:
    LayersEditor(Mode mode, bool readOnly, bool remote, QWidget* parent);
    template <class Layers>
    void addLayers(Layers const& layers);
    void initGui();
    void connectGui();
    void selectLayer(int row);
    void addNewLayer();
    void addNewLabelType(unsigned long layerRow, GeometricAnnotationKind kind);
    QStandardItemModel* appendLayer(QString const& name, QString const& id);
    void appendLabel(QStandardItemModel& model, QString const& name, QColor const& colour, GeometricAnnotationKind kind,
                     std::optional<int> position, std::optional<int> value, std::optional<int> id);
    void addLabelOfChosenKind();
    void deleteCurrentLayer();
    void moveCurrentLayer(bool up);
    void deleteCurrentType();
    void moveCurrentType(bool up);
    void pickColour(QModelIndex const& index);
    LabelMappings mappings() const;
    QString layerId(QStandardItem const* layer) const;

    Mode const m_mode;
    bool const m_readOnly;
    bool const m_remote;
    bool m_allowMultipleLayers = false;
    QStandardItemModel* m_layersModel = nullptr;
    std::vector<QStandardItemModel*> m_labelModels;
    QStandardItemModel* m_currentLabelModel = nullptr;
    QListView* m_layerList = nullptr;
    QTableView* m_labelTable = nullptr;
    FramedWidgetWithButtons* m_layersFrame = nullptr;
    FramedWidgetWithButtons* m_labelsFrame = nullptr;
};

}    // namespace Ombrelix

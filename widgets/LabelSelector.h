#pragma once

#include "model/LayerDefinitions.h"
#include "sdk/core/Flags.h"

#include <QTableWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QStyledItemDelegate;

namespace Ombrelix {

class SignalConnection;
struct LabelMapSettings;

/// The compact label table of the tool pages: one row per label of every pixelwise layer, the layers under header
/// rows. Only the active layer's labels are live; the others are dimmed, and choosing one asks for their layer to
/// become active. The user chooses the labels the tool works with (click, digit keys), locks them (lock column,
/// Shift with a digit) and hides them (visibility column). All state lives in the shared label-map settings, whose
/// `changed` signal announces every change in both directions.
class LabelSelector : public QTableWidget
{
    Q_OBJECT

public:
    enum class SelectorOption
    {
        ShowVisibility = 1,
        ShowLock = 2,
        SelectLabels = 4,
        /// The first row of every layer (label 0, or the blank override) is hidden and has no digit key.
        HideBlank = 8,
        /// With SelectLabels: several labels can be active at once.
        MultipleLabels = 16,
        /// With SelectLabels: rows of label value 0 cannot be selected.
        BlankUnselectable = 32
    };

    /// Data roles of column 3 (the name column).
    enum Role
    {
        LabelValueRole = Qt::UserRole,
        LayerIndexRole,
        ActiveLayerRole,
        LayerNameRole,
        CollapsedRole,
        LayerStartRole
    };

    LabelSelector(LabelMapSettings& settings, Flags<SelectorOption> options, QWidget* parent = nullptr);
    ~LabelSelector() override;

    /// The label the tool works with, or null; with `allowBlankOverride` the override stands for label 0.
    PixelwiseLabelType const* activeLabel(bool allowBlankOverride) const;
    /// Shows the label instead of label 0 of every layer (null: label 0 again).
    void setBlankOverride(std::unique_ptr<PixelwiseLabelType> label);
    PixelwiseLabelType const* blankOverride() const { return m_blankOverride.get(); }
    void addCustomContextMenuAction(QString const& text, std::function<void()> callback);
    void clearCustomContextMenuActions();

    void refresh();
    void refreshIcons();
    /// Selects the rows of the active labels, `labels` being those of the active layer.
    void performSelection(std::vector<PixelwiseLabelType> const& labels);
    bool isLayerStart(int row) const;
    /// First row of the layer and one past its last; (-1, 1) when no row belongs to it.
    std::pair<int, int> rowRangeForLayer(int layer) const;
    int rowWithinLayer(int row, int layer) const;
    int activeLayerRowCount() const;
    void fixSize();
    /// The most rows the selector shows at once; it scrolls to the others.
    static constexpr int mostRowsShown = 6;

    QSize sizeHint() const override;
    /// Handles and accepts only the selector's own shortcut keys; tools offer it their key presses first and read the
    /// event's accepted flag.
    void keyPressEvent(QKeyEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void readSettings();
    /// Appends the row of a label: its index within its layer, the layer's index and name.
    void addRow(PixelwiseLabelType const& label, int index, int layer, QString const& layerName);
    int layerOfRow(int row) const;
    bool isRowOfActiveLayer(int row) const;
    bool isCollapsed(int layer) const { return m_collapsed.count(layer) != 0; }
    void toggleCollapsed(int layer);
    void emitOwnChange();
    void requestLayer(std::size_t layer);
    void onSelectionChanged();
    void onCellClicked(int row, int column);
    void onSettingsChanged();
    /// Whether the layers' labels differ from the rows only in colours, and in at least one.
    bool onlyColoursChanged() const;
    /// Gives the rows' swatches the colours of the layers' labels.
    void recolourRows();
    void showContextMenu(QPoint const& position);
    /// Drops from the active labels those that hold Background's value without being Background (they would
    /// erase); none left chooses the default painting label.
    void keepPaintableActiveLabels();

    bool const m_showVisibility;
    bool const m_showLock;
    bool const m_hideBlank;
    bool const m_selectable;
    bool const m_multiple;
    bool const m_blankUnselectable;
    std::unique_ptr<PixelwiseLabelType> m_blankOverride;
    bool m_ownChange = false;
    bool m_selecting = false;
    std::vector<PixelwiseLayer const*> m_layers;
    /// The labels of the layers as the rows show them: a layer whose labels change in place is shown again.
    std::vector<std::vector<PixelwiseLabelType>> m_shownLabels;
    /// The layers changed while the list was not shown: its rows are built again when it shows.
    bool m_rowsStale = false;
    PixelwiseLayer const* m_current = nullptr;
    std::optional<std::size_t> m_activeLayer;
    LabelMapSettings& m_settings;
    std::set<int> m_collapsed;
    std::vector<std::pair<QString, std::function<void()>>> m_customEntries;
    QStyledItemDelegate* m_plainDelegate = nullptr;
    QStyledItemDelegate* m_layerDelegate = nullptr;
    std::shared_ptr<SignalConnection> m_settingsConnection;
};

}    // namespace Ombrelix

#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/LabelDataComponent.h"

#include <QWidget>

#include <cstddef>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;

namespace Ombrelix {

class LabelMappingRowWidget;
class Project;

/// Lets the user state, row by row, which label value of an imported label map (the source) becomes which label
/// value of a project layer (the destination). Among rows with the same source only the lowest has an effect; the
/// others are marked. The caller remaps the imported values with `currentMappings`.
class LabelMappingsWidget : public QWidget
{
    Q_OBJECT

public:
    /// Takes a copy of the imported label set. `project` must outlive the widget. Creates no rows.
    LabelMappingsWidget(Project const& project, LabelDataComponent const& labels, std::size_t layerIndex, QWidget* parent = nullptr);

    /// Appends a row 0 -> 0 and emits `mappingsChanged`.
    void addMapping();
    /// Removes the row (deleted on the next turn of the event loop) and emits `mappingsChanged`.
    void removeMapping(LabelMappingRowWidget* row);
    /// Replaces the rows by v -> v for every value v of the imported set that the layer also has. Emits nothing.
    void resetToLabelValueMapping();
    /// (v, 0) for v = 0 to 254, then one (source, destination) per row from top to bottom: later pairs win.
    std::vector<std::pair<int, int>> currentMappings() const;

    std::vector<LabelMappingRowWidget*> const& rows() const { return m_rows; }
    Project const& project() const { return m_project; }
    LabelDataComponent const& labels() const { return m_labels; }

signals:
    void mappingsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void appendRow(int source, int destination);
    /// Marks every row above a lower row with the same source.
    void updateValidity();

    Project const& m_project;
    std::size_t m_layerIndex;
    LabelDataComponent m_labels;
    std::vector<LabelMappingRowWidget*> m_rows;
};

/// One row of a `LabelMappingsWidget`: source label, status, destination label and a remove button.
class LabelMappingRowWidget : public QWidget
{
public:
    enum class LayerIndex : std::size_t
    {
    };
    enum class SourceLabelValue : int
    {
    };
    enum class DestinationLabelValue : int
    {
    };

    /// Chooses the entries of the two values (none when absent) without reporting it.
    LabelMappingRowWidget(LayerIndex layer, SourceLabelValue source, DestinationLabelValue destination, LabelMappingsWidget& owner);

    /// The chosen entries' label values; 0 when none is chosen.
    int selectedSourceLabel() const;
    int selectedDestinationLabel() const;
    void setInvalid(bool invalid);

    QComboBox* sourceBox() const { return m_source; }
    QComboBox* destinationBox() const { return m_destination; }
    QLabel* statusLabel() const { return m_status; }
    QToolButton* removeButton() const { return m_remove; }

    /// Emitted when the user chooses another source or destination.
    Signal<> changed;

private:
    LabelMappingsWidget& m_owner;
    QComboBox* m_source = nullptr;
    QLabel* m_status = nullptr;
    QComboBox* m_destination = nullptr;
    QToolButton* m_remove = nullptr;
};

}    // namespace Ombrelix

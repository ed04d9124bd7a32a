#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"
#include "tools/ReplaceValuesTable.h"
#include "utils/Utils.h"

#include <vector>

class QComboBox;
class QPushButton;

namespace Ombrelix {

/// The tool "Replace Values": re-assigns label values of the active layer's label map. One row per label of the
/// active layer and per value without a label that occurs in the label map pairs the value with the label that
/// replaces it; "Replace Labels" applies all rows to every frame at once as one undo level. Locked labels are not
/// consulted: the replacement changes every voxel whose value maps elsewhere.
class ReplaceValuesAction : public AnnotationAction, public SignalReceiver
{
public:
    ReplaceValuesAction() = default;

    /// "mappings": the pairs (source value, target label index), flattened.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void init() override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Replace Values"; }
    QString description() const override { return "Re-assign the values of some labels"; }
    QString docPath() const override { return "annotation.html#replace-values"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;

    /// Rebuilds the rows when they are outdated, the tool is active and there is a dataset.
    void refresh();
    /// Applies the table to every frame of the active layer's label map.
    void replaceValues();

    ReplaceValuesTable const& table() const { return m_table; }
    /// The rows shown and their choosers, in row order.
    std::vector<ReplaceValuesTable::Row> const& rows() const { return m_rows; }
    std::vector<QComboBox*> const& targetBoxes() const { return m_targetBoxes; }
    QPushButton* replaceButton() const { return m_replaceButton; }

private:
    std::vector<PixelwiseLabelType> const& activeLabels() const;
    void resetTableToActiveLayer();
    void markOutdated();
    void buildRows();

    ReplaceValuesTable m_table;
    bool m_needsRefresh = true;
    Utils::AutoDisconnectSignals m_dataConnections;
    QWidget* m_rowsWidget = nullptr;
    QPushButton* m_replaceButton = nullptr;
    std::vector<ReplaceValuesTable::Row> m_rows;
    std::vector<QComboBox*> m_targetBoxes;
};

}    // namespace Ombrelix

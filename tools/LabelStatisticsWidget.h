#pragma once

#include "sdk/seg/ImageUtils.h"

#include <QColor>
#include <QGroupBox>
#include <QString>

#include <Eigen/Core>

#include <unordered_map>
#include <vector>

class QComboBox;
class QTableWidget;

namespace Ombrelix {

/// One statistics group of the pointer tool's page: a table of per-label statistics with the unit row (raw
/// intensities or one of the image's value mappings) and the channel row under it.
class LabelStatisticsWidget : public QGroupBox
{
    Q_OBJECT

public:
    /// One row the table may show: a label of the active layer, or an annotation type.
    struct Entry
    {
        int key;
        QString name;
        Eigen::Vector4d colour;
    };

    /// What the table needs of the image besides the statistics.
    struct ImageFacts
    {
        bool volume = false;
        /// Width / 2, height / 2, slices / 2: where a row without position leads.
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        /// The area or volume of a voxel count as value and unit texts.
        std::function<std::pair<QString, QString>(std::uint64_t)> amount;
    };

    explicit LabelStatisticsWidget(QString const& title, QObject* parent = nullptr);
    ~LabelStatisticsWidget() override;

    QTableWidget* table() const { return m_table; }
    QComboBox* unitSelector() const { return m_unitSelector; }
    QComboBox* channelSelector() const { return m_channelSelector; }
    QWidget* unitRow() const { return m_unitRow; }
    QWidget* channelRow() const { return m_channelRow; }

    /// Empties the table's cells.
    void clear();
    /// One row "Computing..." in place of the table's content.
    void showComputing();
    /// The heading row and one row per entry whose key has statistics, in entry order; shows mean and SD.
    void fill(std::unordered_map<int, Utils::Statistics> const& statistics, std::vector<Entry> const& entries, ImageFacts const& image);
    /// Shows minimum and maximum in place of mean and SD, or back (the heading's arrow button).
    void swapColumns();

    /// The data role of the name cell that carries the row's position (pixel coordinates) as a QList<double>.
    static constexpr int positionRole = 257;

private:
    QTableWidget* m_table;
    QComboBox* m_unitSelector;
    QComboBox* m_channelSelector;
    QWidget* m_channelRow;
    QWidget* m_unitRow;
};

}    // namespace Ombrelix

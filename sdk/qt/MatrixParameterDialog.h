#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/Core>
#include <QDialog>
#include <QWidget>

#include <array>

class QDoubleSpinBox;

namespace Ombrelix {

class SharedImageSet;

/// Sixteen number fields of a 4 x 4 matrix, row by row; the last row is shown but fixed at (0, 0, 0, 1).
class MatrixParameterWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MatrixParameterWidget(QWidget* parent = nullptr);

    Eigen::Matrix4d matrix() const;
    /// Shows the matrix without emitting `matrixChanged`.
    void setMatrix(Eigen::Matrix4d const& matrix);
    QDoubleSpinBox* field(int row, int column) const { return m_fields[std::size_t(row * 4 + column)]; }

signals:
    /// The user changed a field.
    void matrixChanged(Eigen::Matrix4d const& matrix);

private:
    std::array<QDoubleSpinBox*, 16> m_fields{};
};

/// A non-modal editor of an image set's image-to-world matrix (its focused frame): edits place every frame of the set
/// anew with the same change, and moves made elsewhere show at once. A set destroyed under the open dialog leaves it
/// changing nothing.
class MatrixParameterDialog : public QDialog, public SignalReceiver
{
public:
    MatrixParameterDialog(SharedImageSet* data, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Tool);

    MatrixParameterWidget* matrixWidget() const { return m_widget; }

private:
    void apply(Eigen::Matrix4d const& matrix);

    /// The edited set; null once it is gone (the editor then changes nothing).
    DataPointer<SharedImageSet> m_data;
    MatrixParameterWidget* m_widget;
    bool m_applying = false;
};

}    // namespace Ombrelix

/*
 * Shows a 4 x 4 matrix in number fields and carries each edit over to all frames of an image set.
 * A field change sends the whole matrix to `apply`, which writes the frames; the set's own signal
 * brings changes made elsewhere back into the fields.
 */
#include "sdk/qt/MatrixParameterDialog.h"

#include "sdk/image/SharedImageSet.h"

#include <Eigen/LU>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <limits>

namespace Ombrelix {

MatrixParameterWidget::MatrixParameterWidget(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            auto* field = new QDoubleSpinBox(this);
            field->setDecimals(4);
            field->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
            field->setValue(row == column ? 1.0 : 0.0);
            field->setEnabled(row < 3);
            grid->addWidget(field, row, column);
            // Row by row, as `field` reads it: row 2, column 1 is index 9.
            m_fields[std::size_t(row * 4 + column)] = field;
            connect(field, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { emit matrixChanged(matrix()); });
        }
}

Eigen::Matrix4d MatrixParameterWidget::matrix() const
{
    Eigen::Matrix4d result;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            result(row, column) = field(row, column)->value();
    return result;
}

void MatrixParameterWidget::setMatrix(Eigen::Matrix4d const& matrix)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            // Without the blocker, each of the sixteen writes could emit a half-updated matrix,
            // which the dialog would apply to the images.
            QSignalBlocker const quiet(field(row, column));
            field(row, column)->setValue(matrix(row, column));
        }
}

MatrixParameterDialog::MatrixParameterDialog(SharedImageSet* data, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_data(data), m_widget(new MatrixParameterWidget(this))
{
    setObjectName("MatrixParameterDialog");
    setWindowTitle("Transformation");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_widget);
    if (m_data)
    {
        m_widget->setMatrix(m_data->matrix(-1));
        m_data->matrixChanged.connect(this, [this](Data const*) {
            if (!m_applying)
                m_widget->setMatrix(m_data->matrix(-1));
        });
    }
    connect(m_widget, &MatrixParameterWidget::matrixChanged, this, [this](Eigen::Matrix4d const& matrix) { apply(matrix); });
}

void MatrixParameterDialog::apply(Eigen::Matrix4d const& matrix)
{
    if (!m_data || m_data->empty())
        return;
    // The change satisfies change * old = new for the matrix being shown. If its x shift goes from
    // 10 to 15, the change is a shift by 5, and a frame at 30 moves to 35. It is computed before
    // the loop because the loop overwrites the matrices it derives from.
    Eigen::Matrix4d const change = matrix * m_data->matrix(-1).inverse();
    // Keeps the set's signal from refilling the fields while only some of the frames have been
    // moved.
    m_applying = true;
    for (int frame = 0; frame < m_data->size(); ++frame)
        m_data->setMatrix(change * m_data->matrix(frame), frame);
    m_applying = false;
}

}    // namespace Ombrelix

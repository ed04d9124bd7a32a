#pragma once

#include "export/ExportOptions.h"
#include "model/Project.h"
#include "sdk/core/Signal.h"

#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QVBoxLayout;

namespace Ombrelix::Export {

/// A row widget (horizontal layout) appended to `layout`, holding `widgets` in order; a null entry is a stretch.
QWidget* addHorizontal(QVBoxLayout* layout, std::initializer_list<QWidget*> widgets);

/// The page of the label-encoding editor for one label-map layer: per label, the value it is written with.
class PixelwiseEncodingWidget : public QWidget, public SignalReceiver
{
public:
    /// Reads the layer's labels once; the page does not keep the layer.
    explicit PixelwiseEncodingWidget(Project::TypeSpecificData<Project::PixelwiseLabelType> const& layer);
    ~PixelwiseEncodingWidget() override;

    std::vector<std::uint8_t> values() const;
    ExportOptions::PixelwiseEncodingOptions state() const;
    /// Takes the values only when there is one per label (and at least one).
    void setState(ExportOptions::PixelwiseEncodingOptions options);

    std::vector<QSpinBox*> const& valueSpinBoxes() const { return m_valueSpinBoxes; }

private:
    QWidget* m_contentWidget = nullptr;
    std::vector<QSpinBox*> m_valueSpinBoxes;
};

/// The page for one geometric-annotation layer: how its annotations are encoded (mode, blob radius, sharpness) and the
/// value of each annotation type. Only the value boxes of the mode's kind are enabled; the others keep their values.
class GeometricAnnotationsEncodingWidget : public QWidget, public SignalReceiver
{
public:
    explicit GeometricAnnotationsEncodingWidget(Project::TypeSpecificData<Project::GeometricAnnotationType> const& layer);
    ~GeometricAnnotationsEncodingWidget() override;

    ExportOptions::GeometricAnnotationsEncodingOptions state() const;
    void setState(ExportOptions::GeometricAnnotationsEncodingOptions options);

    QComboBox* modeComboBox() const { return m_modeComboBox; }
    QDoubleSpinBox* radiusSpinBox() const { return m_radiusSpinBox; }
    QCheckBox* sharpCheckBox() const { return m_sharpCheckBox; }
    std::vector<QSpinBox*> const& valueSpinBoxes() const { return m_valueSpinBoxes; }
    /// The description row of a mode (0 to 5), the "Radius" and "Sharp" rows.
    QWidget* descriptionRow(std::int32_t mode) const { return m_descriptionRows.at(mode); }
    QWidget* radiusRow() const { return m_radiusRow; }
    QWidget* sharpRow() const { return m_sharpRow; }

private:
    std::int32_t currentMode() const;
    void modeChanged();
    void enableValuesOfKind(GeometricAnnotationKind kind);

    QComboBox* m_modeComboBox = nullptr;
    QDoubleSpinBox* m_radiusSpinBox = nullptr;
    QCheckBox* m_sharpCheckBox = nullptr;
    QWidget* m_valuesWidget = nullptr;
    std::vector<QSpinBox*> m_valueSpinBoxes;
    std::vector<GeometricAnnotationKind> m_typeKinds;
    std::map<std::int32_t, QWidget*> m_descriptionRows;
    QWidget* m_radiusRow = nullptr;
    QWidget* m_sharpRow = nullptr;
};

}    // namespace Ombrelix::Export

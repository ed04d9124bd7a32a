/*
 * Builds the two editor pages that set the pixel value written for each label or annotation type,
 * and converts between their widgets and the plain option structs. Each constructor reads its
 * layer once and adds one value box per entry in layer order, so a value belongs to its label by
 * position alone. state() reads the widgets into options; setState() writes options back but skips
 * the value boxes when the counts differ. On the annotation page a change of mode runs
 * modeChanged(), which shows the rows and enables the boxes that fit it.
 */
#include "export/gui/EncodingPages.h"

#include "export/gui/EncodingRules.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ombrelix::Export {

namespace {

QLabel* colourSwatch(Eigen::Vector4d const& colour, QWidget* parent)
{
    // A new QImage starts with uninitialised pixels, so it is filled completely before it becomes
    // a pixmap.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(UI::vec4ToQColor(colour));
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(image));
    return label;
}

/// Row `row` of a value grid: swatch, bold name, the joining text (only on the first row) and the value box.
QSpinBox* addValueRow(QGridLayout* grid, int row, Eigen::Vector4d const& colour, QString const& name)
{
    // The grid must already be installed on a widget, as it is in both constructors below; that
    // widget then owns everything created for the row.
    QWidget* const parent = grid->parentWidget();
    grid->addWidget(colourSwatch(colour, parent), row, 0);
    grid->addWidget(new QLabel(QString("<b>%1</b>").arg(name), parent), row, 1);
    grid->addWidget(new QLabel(row == 0 ? QObject::tr(" will be encoded with the value ") : QString("--"), parent), row, 2, Qt::AlignCenter);
    auto* box = new QSpinBox(parent);
    // Matches the std::uint8_t that the boxes are later cast to. A wider range would wrap in that
    // cast, 256 turning into 0.
    box->setRange(0, 255);
    grid->addWidget(box, row, 3);
    // The expanding spacer takes the spare width, which keeps the other columns packed to the
    // left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 4);
    return box;
}

}    // namespace

QWidget* addHorizontal(QVBoxLayout* layout, std::initializer_list<QWidget*> widgets)
{
    // Taking the parent from the layout means `layout` must already be installed on a page, which
    // then owns the row.
    auto* row = new QWidget(layout->parentWidget());
    auto* horizontal = new QHBoxLayout(row);
    for (QWidget* widget : widgets)
    {
        if (widget)
            horizontal->addWidget(widget);
        else
            horizontal->addStretch();
    }
    layout->addWidget(row);
    return row;
}

PixelwiseEncodingWidget::PixelwiseEncodingWidget(Project::TypeSpecificData<Project::PixelwiseLabelType> const& layer)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    m_contentWidget = new QWidget(this);
    layout->addWidget(m_contentWidget);
    auto* grid = new QGridLayout(m_contentWidget);
    int row = 0;
    for (Project::PixelwiseLabelType const& label : layer.types())
    {
        QSpinBox* box = addValueRow(grid, row++, label.color, label.name);
        box->setValue(label.value);
        m_valueSpinBoxes.push_back(box);
    }
}

PixelwiseEncodingWidget::~PixelwiseEncodingWidget() = default;

std::vector<std::uint8_t> PixelwiseEncodingWidget::values() const
{
    std::vector<std::uint8_t> values;
    for (QSpinBox const* box : m_valueSpinBoxes)
        values.push_back(std::uint8_t(box->value()));
    return values;
}

ExportOptions::PixelwiseEncodingOptions PixelwiseEncodingWidget::state() const
{
    return {values()};
}

void PixelwiseEncodingWidget::setState(ExportOptions::PixelwiseEncodingOptions options)
{
    // Values are assigned by position, so the counts must agree: with 3 boxes and 2 values the
    // loop below would read past the end of the list.
    if (options.values.empty() || options.values.size() != m_valueSpinBoxes.size())
        return;
    for (std::size_t i = 0; i < m_valueSpinBoxes.size(); ++i)
        m_valueSpinBoxes[i]->setValue(options.values[i]);
}

GeometricAnnotationsEncodingWidget::GeometricAnnotationsEncodingWidget(Project::TypeSpecificData<Project::GeometricAnnotationType> const& layer)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);

    // Filled in the same order as m_valueSpinBoxes below, because enableValuesOfKind() uses one
    // index for both lists.
    for (Project::GeometricAnnotationType const& type : layer.types())
        m_typeKinds.push_back(type.kind);
    m_modeComboBox = new QComboBox(this);
    // The mode travels as item data because the item index differs from it: a layer with only
    // bounding boxes offers modes 3 and 4 at indexes 0 and 1.
    for (std::int32_t const mode : offeredEncodingModes(m_typeKinds))
        m_modeComboBox->addItem(encodingModeText(mode), mode);

    addHorizontal(layout, {new QLabel(tr("Encode"), this), m_modeComboBox, nullptr});
    // A row is made for all six modes, offered or not, so that descriptionRow() finds each of
    // them. modeChanged() shows at most one at a time.
    for (std::int32_t const mode : {1, 0, 2, 4, 3, 5})
    {
        auto* description = new QLabel(encodingModeDescription(mode), this);
        description->setWordWrap(true);
        m_descriptionRows[mode] = addHorizontal(layout, {description});
    }
    m_radiusSpinBox = new QDoubleSpinBox(this);
    // Covers every radius an options file may hold, so that showing a record does not change it.
    m_radiusSpinBox->setRange(0.0, ExportOptions::maxLandmarkRadius);
    // Stored radii are rounded to this precision when shown: 2.3456 is displayed and read back as
    // 2.346.
    m_radiusSpinBox->setDecimals(3);
    m_radiusSpinBox->setSuffix("mm");
    m_radiusSpinBox->setValue(5.0);
    m_radiusRow = addHorizontal(layout, {new QLabel(tr("Radius"), this), m_radiusSpinBox, nullptr});
    m_sharpCheckBox = new QCheckBox(this);
    m_sharpRow = addHorizontal(layout, {new QLabel(tr("Sharp"), this), m_sharpCheckBox, nullptr});

    m_valuesWidget = new QWidget(this);
    layout->addWidget(m_valuesWidget);
    auto* grid = new QGridLayout(m_valuesWidget);
    int row = 0;
    for (Project::GeometricAnnotationType const& type : layer.types())
    {
        QSpinBox* box = addValueRow(grid, row, type.color, type.name);
        box->setValue(defaultRowValue(std::size_t(row)));
        m_valueSpinBoxes.push_back(box);
        ++row;
    }

    // The choice was filled before its signal is connected, so the first state has to be applied
    // by hand. It comes last because modeChanged() touches the rows and boxes created above.
    modeChanged();
    connect(m_modeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { modeChanged(); });
}

GeometricAnnotationsEncodingWidget::~GeometricAnnotationsEncodingWidget() = default;

std::int32_t GeometricAnnotationsEncodingWidget::currentMode() const
{
    // With no current item, as for a layer without annotation types, the index is -1 and the mode
    // reads as 0.
    return m_modeComboBox->currentIndex() < 0 ? 0 : m_modeComboBox->currentData().toInt();
}

void GeometricAnnotationsEncodingWidget::modeChanged()
{
    std::int32_t const mode = currentMode();
    for (auto const& [rowMode, row] : m_descriptionRows)
        row->setVisible(rowMode == mode);
    m_radiusRow->setVisible(radiusShown(mode));
    m_sharpRow->setVisible(sharpShown(mode));
    enableValuesOfKind(kindOfEncodingMode(mode));
}

void GeometricAnnotationsEncodingWidget::enableValuesOfKind(GeometricAnnotationKind kind)
{
    // For the kinds landmark and bounding box, mode 3 disables the first box and enables the
    // second.
    for (std::size_t i = 0; i < m_valueSpinBoxes.size(); ++i)
        m_valueSpinBoxes[i]->setEnabled(m_typeKinds[i] == kind);
}

ExportOptions::GeometricAnnotationsEncodingOptions GeometricAnnotationsEncodingWidget::state() const
{
    ExportOptions::GeometricAnnotationsEncodingOptions options;
    options.mode = currentMode();
    options.radius = m_radiusSpinBox->value();
    options.sharp = m_sharpCheckBox->isChecked();
    // Disabled boxes are read too, so the list holds one value per annotation type, which is the
    // count setState() requires.
    for (QSpinBox const* box : m_valueSpinBoxes)
        options.values.push_back(std::uint8_t(box->value()));
    return options;
}

void GeometricAnnotationsEncodingWidget::setState(ExportOptions::GeometricAnnotationsEncodingOptions options)
{
    // findData() gives -1 for a mode this layer does not offer, which clears the choice;
    // currentMode() then reports 0. An actual change of index also runs modeChanged() through the
    // connection.
    m_modeComboBox->setCurrentIndex(m_modeComboBox->findData(options.mode));
    if (!options.values.empty() && options.values.size() == m_valueSpinBoxes.size())
    {
        for (std::size_t i = 0; i < m_valueSpinBoxes.size(); ++i)
            m_valueSpinBoxes[i]->setValue(options.values[i]);
        // Setting an index that is already current emits no signal, so the boxes are enabled here
        // from the mode in the options.
        enableValuesOfKind(kindOfEncodingMode(options.mode));
    }
    m_radiusSpinBox->setValue(options.radius);
    m_sharpCheckBox->setChecked(options.sharp);
}

}    // namespace Ombrelix::Export

/*
 * Edits a list of label remappings: each row offers a source and a destination, and
 * currentMappings() turns the rows into pairs to be applied in order. A row reports a new choice
 * through its own signal, the widget passes it on as mappingsChanged, and that signal also leads
 * back to updateValidity(), which marks the rows overridden by lower ones. Rows read the label set
 * and the project from the widget that owns them and hand their removal back to it. Since later
 * pairs win, the order of m_rows has to match the order on screen.
 */
#include "widgets/LabelMappingsWidget.h"

#include "model/Project.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace Ombrelix {

namespace {

constexpr int maxNameLength = 20;
constexpr int maxLabelValue = 255;
// Imported values 0 to 254 map to background unless a row says otherwise; 255 is left alone.
constexpr int defaultMappedValues = 255;

void addLabelEntry(QComboBox& box, QString const& name, int value, Eigen::Vector4d const& color)
{
    QString const text = Utils::elideName(name, maxNameLength, "...");
    // A colour whose components are all zero gets a plain entry without a swatch. Either way the
    // value travels as the item's data, which findData() and chosenValue() rely on.
    if (color.cwiseAbs().maxCoeff() < 1e-12)
        box.addItem(text, value);
    else
        box.addItem(QIcon(UI::generateColorIcon(QSize(16, 16), UI::vec4ToQColor(color))), text, value);
}

// The error entry shown for an invalid layer carries no data, so it reads as 0 as well.
int chosenValue(QComboBox const& box)
{
    return box.currentIndex() < 0 ? 0 : box.currentData().toInt();
}

}    // namespace

LabelMappingsWidget::LabelMappingsWidget(Project const& project, LabelDataComponent const& labels, std::size_t layerIndex, QWidget* parent)
    : QWidget(parent), m_project(project), m_layerIndex(layerIndex)
{
    m_labels.setLabelConfigs(labels.labelConfigs());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected here, before other code can connect, so that the marks are already up to date when
    // later listeners run.
    connect(this, &LabelMappingsWidget::mappingsChanged, this, &LabelMappingsWidget::updateValidity);
}

void LabelMappingsWidget::appendRow(int source, int destination)
{
    auto* row = new LabelMappingRowWidget(LabelMappingRowWidget::LayerIndex(m_layerIndex), LabelMappingRowWidget::SourceLabelValue(source),
                                          LabelMappingRowWidget::DestinationLabelValue(destination), *this);
    row->changed.connect([this] { emit mappingsChanged(); });
    layout()->addWidget(row);
    m_rows.push_back(row);
}

void LabelMappingsWidget::addMapping()
{
    appendRow(0, 0);
    emit mappingsChanged();
}

void LabelMappingsWidget::removeMapping(LabelMappingRowWidget* row)
{
    auto const found = std::find(m_rows.begin(), m_rows.end(), row);
    if (found == m_rows.end())
        return;
    // The call can come from the row's own remove button, so the row has to live until that click
    // is handled. Hiding it takes it off the screen in the meantime.
    row->hide();
    row->deleteLater();
    m_rows.erase(found);
    emit mappingsChanged();
}

void LabelMappingsWidget::resetToLabelValueMapping()
{
    for (LabelMappingRowWidget* row : m_rows)
    {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    PixelwiseLayer const* layer = m_project.pixelwise(m_layerIndex);
    if (!layer)
        return;
    // Rows follow the order of the imported set. With imported values 0, 1 and 5 and a layer that
    // has 0, 1 and 2, the rows are 0 -> 0 and 1 -> 1; the 5 gets no row and falls to the default
    // 0.
    for (auto const& [value, label] : m_labels.labelConfigs())
        for (PixelwiseLabelType const& target : layer->types())
            if (target.value == value)
                appendRow(value, value);
}

std::vector<std::pair<int, int>> LabelMappingsWidget::currentMappings() const
{
    std::vector<std::pair<int, int>> mappings;
    mappings.reserve(defaultMappedValues + m_rows.size());
    // The defaults have to come before the rows: a row 7 -> 3 then follows the default 7 -> 0 and
    // replaces it. Two rows give 257 pairs.
    for (int value = 0; value < defaultMappedValues; ++value)
        mappings.emplace_back(value, 0);
    for (LabelMappingRowWidget const* row : m_rows)
        mappings.emplace_back(row->selectedSourceLabel(), row->selectedDestinationLabel());
    return mappings;
}

void LabelMappingsWidget::updateValidity()
{
    // Walking from the bottom up, a source already in the set is used by a lower row. With sources
    // 3, 5, 3 from top to bottom, the last two rows are valid and the top one is marked.
    std::set<int> sourcesBelow;
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row)
    {
        int const source = (*row)->selectedSourceLabel();
        (*row)->setInvalid(sourcesBelow.count(source) > 0);
        sourcesBelow.insert(source);
    }
}

void LabelMappingsWidget::paintEvent(QPaintEvent*)
{
    // Drawn through the style so that style sheets apply to this plain widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

LabelMappingRowWidget::LabelMappingRowWidget(LayerIndex layer, SourceLabelValue source, DestinationLabelValue destination, LabelMappingsWidget& owner)
    : QWidget(&owner), m_owner(owner)
{
    m_source = new QComboBox(this);
    m_status = new QLabel(this);
    m_status->setFixedSize(24, 24);
    m_status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_destination = new QComboBox(this);

    // A label set read from a file may name values that no 8-bit label map holds; mapping them means nothing.
    for (auto const& [value, label] : owner.labels().labelConfigs())
        if (value >= 0 && value <= maxLabelValue)
            addLabelEntry(*m_source, QString::fromStdString(label.name), value, label.color);
    PixelwiseLayer const* target = owner.project().pixelwise(static_cast<std::size_t>(layer));
    if (target)
        for (PixelwiseLabelType const& label : target->types())
            addLabelEntry(*m_destination, label.name, label.value, label.color);
    else
        m_destination->addItem(QStringLiteral("INTERNAL ERROR: invalid layer index"));
    // A value that is not in the box gives index -1, which leaves the box without a choice. The
    // change signals are connected after this, so the initial choice is not reported.
    m_source->setCurrentIndex(m_source->findData(static_cast<int>(source)));
    m_destination->setCurrentIndex(target ? m_destination->findData(static_cast<int>(destination)) : 0);

    connect(m_source, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { changed.emitSignal(); });
    if (target)
        connect(m_destination, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { changed.emitSignal(); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_source);
    layout->addWidget(m_status);
    layout->addWidget(m_destination);
    setInvalid(false);

    m_remove = new QToolButton(this);
    m_remove->setIcon(QtHelpers::generateMultiSizeIcon("IconBin.png"));
    m_remove->setToolTip(QStringLiteral("Remove mapping"));
    connect(m_remove, &QToolButton::clicked, this, [this] { m_owner.removeMapping(this); });
    layout->addWidget(m_remove);
}

int LabelMappingRowWidget::selectedSourceLabel() const
{
    return chosenValue(*m_source);
}

int LabelMappingRowWidget::selectedDestinationLabel() const
{
    return chosenValue(*m_destination);
}

void LabelMappingRowWidget::setInvalid(bool invalid)
{
    char const* icon = invalid ? "IconClose.png" : "IconArrowRight.png";
    // The picture takes its size from the label, so the constructor has to fix that size before
    // its first call of this method.
    m_status->setPixmap(QtHelpers::generateMultiSizeIcon(icon).pixmap(m_status->size()));
    m_status->setToolTip(invalid ? QStringLiteral("This mapping has no effect, because another mapping below uses the same source label.") : QString());
}

}    // namespace Ombrelix

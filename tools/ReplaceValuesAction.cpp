/*
 * Shows a row per label value with a chooser for its replacement, and rewrites the label map by
 * that table when the button is pressed. The mapping lives in m_table and outlasts the row
 * widgets, which are thrown away and rebuilt from it. A change of active layer, of label data or
 * of the stored mapping goes through markOutdated(), and the scan of all frames waits in refresh()
 * until the tool is active and has a data set. A replacement is recorded as one edit over all
 * frames.
 */
#include "tools/ReplaceValuesAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"
#include "tools/LabelMapEdit.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// Swatch colour for the first row and for the first entry of each chooser, used in place of the
// label's own colour.
QColor const noChangeGrey(150, 150, 150);

/// Draws the entries of a row's chooser in white, the row's own entry (the one that changes nothing) in grey.
class GreyDelegate : public QStyledItemDelegate
{
public:
    GreyDelegate(int row, QObject* parent) : QStyledItemDelegate(parent), m_row(row) {}

    void paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const override
    {
        // The option arrives const, so the text colours are changed on a copy and the base class
        // draws with that.
        QStyleOptionViewItem styled(option);
        QColor const colour = index.row() == m_row ? QColor(Qt::gray) : QColor(Qt::white);
        styled.palette.setColor(QPalette::All, QPalette::Text, colour);
        styled.palette.setColor(QPalette::All, QPalette::WindowText, colour);
        QStyledItemDelegate::paint(painter, styled, index);
    }

private:
    int m_row;
};

QPixmap replaceValuesSwatch(QColor const& colour)
{
    return UI::generateColorIcon(QSize(16, 16), colour);
}

/// Which values occur in any frame of the label map.
std::array<bool, 256> replaceValuesPresent(SharedImageSet const& labelMap)
{
    // Indexed by label value. An 8-bit value lies between 0 and 255, so the lookup below needs no
    // range check.
    std::array<bool, 256> present{};
    for (int frame = 0; frame < labelMap.size(); ++frame)
    {
        MemImage const* image = labelMap.mem(frame);
        TypedImage<std::uint8_t> const* voxels = image ? image->typed<std::uint8_t>() : nullptr;
        // A frame that has no image, or whose image is not 8-bit, contributes no values.
        if (!voxels)
            continue;
        std::uint8_t const* data = voxels->pointer();
        std::size_t const count = voxels->elementCount();
        for (std::size_t i = 0; i < count; ++i)
            present[data[i]] = true;
    }
    return present;
}

}    // namespace

void ReplaceValuesAction::configure(Properties const* properties)
{
    std::vector<int> pairs;
    if (!properties || !properties->param("mappings", pairs))
        return;
    // The pairs are applied against the labels of the active layer. When the table reports no
    // success, the rows are left as they are.
    if (!m_table.applyPairs(pairs, activeLabels()))
        return;
    markOutdated();
}

void ReplaceValuesAction::configuration(Properties* properties) const
{
    if (properties)
        properties->setParam("mappings", m_table.pairs());
}

void ReplaceValuesAction::init()
{
    if (!project)
        return;
    // A mapping refers to the labels of one layer, so a new active layer starts from the identity.
    // The reset comes first because markOutdated() may rebuild the rows from the table at once.
    project->activePixelwiseChanged.connect(this, [this](auto const*) {
        resetTableToActiveLayer();
        markOutdated();
    });
    resetTableToActiveLayer();
}

bool ReplaceValuesAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers.empty();
}

bool ReplaceValuesAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool ReplaceValuesAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon ReplaceValuesAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ReplaceDadoruAction.png");
}

void ReplaceValuesAction::dataSetChanged()
{
    // Dropped before the null test, so that the previous data set's layers no longer trigger a
    // refresh even when no new data set follows.
    m_dataConnections.clear();
    if (!dataSet)
        return;
    // All layers are watched, not just the active one, because the active layer can change while
    // the data set stays the same.
    for (std::size_t layer = 0; layer < project->pixelwiseLayers.size(); ++layer)
        if (DataSet::PixelwiseData* data = dataSet->pixelwise(layer))
            m_dataConnections.add(data->dataTimestampChanged.connect(this, [this](unsigned long long) { markOutdated(); }));
    // Only the flag is set here; the rebuild happens at activate() or at the next markOutdated().
    m_needsRefresh = true;
}

QWidget* ReplaceValuesAction::ui(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("AnnotationActionReplaceValues");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox("Replace Values", page);
    group->setObjectName("DadorUelectorGroup");
    auto* grid = new QGridLayout(group);
    // Left empty at this point: buildRows() fills this widget and clears it again on each rebuild,
    // while the group and the button stay.
    m_rowsWidget = new QWidget(group);
    m_rowsWidget->setObjectName("widgetLabelValues");
    grid->addWidget(m_rowsWidget, 1, 0);
    grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    m_replaceButton = new QPushButton("Replace Labels", group);
    m_replaceButton->setObjectName("ButtonReplaceValues");
    grid->addWidget(m_replaceButton, 2, 0, 1, 2);
    layout->addWidget(group);
    QObject::connect(m_replaceButton, &QPushButton::clicked, m_replaceButton, [this] { replaceValues(); });
    return page;
}

void ReplaceValuesAction::activate()
{
    refresh();
}

std::vector<PixelwiseLabelType> const& ReplaceValuesAction::activeLabels() const
{
    // An empty list with static lifetime lets the function return a reference even when there is
    // no active layer.
    static std::vector<PixelwiseLabelType> const none;
    auto const* layer = project ? project->pixelwise() : nullptr;
    return layer ? layer->types() : none;
}

void ReplaceValuesAction::resetTableToActiveLayer()
{
    // Without an active layer the table keeps the mapping it has.
    if (project && project->pixelwise())
        m_table.resetToIdentity(activeLabels());
}

void ReplaceValuesAction::markOutdated()
{
    m_needsRefresh = true;
    refresh();
}

void ReplaceValuesAction::refresh()
{
    // The flag is cleared only once these tests pass, so a request that arrives while the tool is
    // inactive stays pending until activate().
    if (!m_needsRefresh || !active || !dataSet)
        return;
    m_needsRefresh = false;
    DataSet::PixelwiseData const* data = dataSet->pixelwise();
    // Every frame counts, not only the current one: a value that no row shows must not be replaced unseen.
    std::array<bool, 256> const present = data && data->labelMap ? replaceValuesPresent(*data->labelMap) : std::array<bool, 256>{};
    m_rows = ReplaceValuesTable::rows(activeLabels(), present);
    buildRows();
}

void ReplaceValuesAction::buildRows()
{
    if (!m_rowsWidget)
        return;
    for (QObject* child : m_rowsWidget->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
        {
            // Deleting a child at once would change the list that this loop walks. Hiding takes
            // the old row off the screen now, and deleteLater() frees it in the event loop.
            widget->hide();
            widget->deleteLater();
        }
    // The layout is a child too, but not a widget, so the loop leaves it. It has to go first
    // because a widget accepts no second layout.
    delete m_rowsWidget->layout();
    m_targetBoxes.clear();
    auto* grid = new QGridLayout(m_rowsWidget);
    std::vector<PixelwiseLabelType> const& labels = activeLabels();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
    {
        ReplaceValuesTable::Row const& row = m_rows[i];
        int const r = int(i);
        auto* colour = new QLabel(m_rowsWidget);
        colour->setPixmap(replaceValuesSwatch(i == 0 ? noChangeGrey : UI::vec4ToQColor(row.color)));
        grid->addWidget(colour, r, 0);
        grid->addWidget(new QLabel(row.name, m_rowsWidget), r, 1);
        auto* arrow = new QLabel(i == 0 ? QCoreApplication::translate("AnnotationActionReplaceValues", " will be replaced by ") : QString("--"), m_rowsWidget);
        arrow->setAlignment(Qt::AlignCenter);
        grid->addWidget(arrow, r, 2);

        auto* box = new QComboBox(m_rowsWidget);
        for (std::size_t k = 0; k < labels.size(); ++k)
            box->addItem(QIcon(replaceValuesSwatch(k == 0 ? noChangeGrey : UI::vec4ToQColor(labels[k].color))), labels[k].name);
        // The box does not take ownership of a delegate, so the delegate is given the box as its
        // parent and is deleted with it.
        box->setItemDelegate(new GreyDelegate(r, box));
        // The handlers copy the value instead of keeping a reference to the row, since refresh()
        // replaces m_rows.
        std::uint8_t const value = row.value;
        auto styleFor = [this, value](int index) {
            std::vector<PixelwiseLabelType> const& targets = activeLabels();
            // Grey marks a row that changes nothing: the row for value 3 is grey while the chosen
            // label also has value 3. An index of -1 counts as changed and gets no style.
            bool const unchanged = index >= 0 && std::size_t(index) < targets.size() && targets[std::size_t(index)].value == value;
            return unchanged ? QString("color: gray") : QString();
        };
        int const current = labels.empty() ? -1 : int(m_table.target(value, labels));
        // Done before the connection below, so that showing the stored target does not write it
        // back into the table.
        box->setCurrentIndex(current);
        box->setStyleSheet(styleFor(current));
        QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), box, [this, box, value, styleFor](int index) {
            if (index >= 0)
                m_table.setTarget(value, std::size_t(index), activeLabels());
            box->setStyleSheet(styleFor(index));
        });
        grid->addWidget(box, r, 3);
        m_targetBoxes.push_back(box);
    }
}

void ReplaceValuesAction::replaceValues()
{
    if (!dataSet)
        return;
    DataSet::PixelwiseData* data = dataSet->pixelwise();
    if (!data || !data->labelMap)
        return;
    auto lists = m_table.replacement(activeLabels());
    if (!lists)
        return;
    // Values without a label map to the first label, so the table alone is hardly ever the identity: what counts is
    // whether a value the label map holds would change. Otherwise there is nothing to replace and no level to record.
    std::array<bool, 256> const present = replaceValuesPresent(*data->labelMap);
    bool changes = false;
    // The second list is read by value, so it needs an entry for each of the 256. With only 0 and
    // 1 in the label map, a table that turns 2 into 5 and keeps 0 and 1 changes nothing, and the
    // function ends below.
    for (std::size_t value = 0; value < 256 && !changes; ++value)
        changes = present[value] && lists->second[value] != value;
    if (!changes)
        return;
    ReplaceValuesAlgorithm algorithm(data->labelMap.get());
    algorithm.setUpdateLabelDataComponent(false);
    // The lists are moved away here, so the test for changes has to come before.
    algorithm.setReplaceValues(std::move(lists->first), std::move(lists->second));
    algorithm.compute();
    // On failure the function returns before an edit exists, so no undo level is recorded.
    if (algorithm.status() != Algorithm::Success)
    {
        Log::error("", "The label values could not be replaced");
        return;
    }
    LabelMapEdit edit(*this);
    // The algorithm was given the whole label map, whatever frame is shown, so each frame belongs
    // to the edit.
    for (std::size_t frame = 0; frame < dataSet->frameCount(); ++frame)
        edit.addFrame(frame);
    edit.commit("Replace values");
}

}    // namespace Ombrelix

/*
 * Edits an ordered list of rows, each pairing a label value with a tag filter. `m_states` holds
 * the rows' widgets, and `recreateLayoutFromState` rebuilds the grid around them whenever rows are
 * added, removed or replaced. Project signals delete the rows before the tag types change and
 * create default ones afterwards. Row order matters, since `updateMatchingText` counts a dataset
 * only for the first row that accepts it.
 */
#include "export/gui/TagsEncodingWidget.h"

#include "export/gui/EncodingRules.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "widgets/TagFilterDropDown.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix::Export {

namespace {

QToolButton* iconButton(char const* icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(8, 8));
    return button;
}

}    // namespace

TagsEncodingWidget::TagsEncodingWidget(Project const& project)
    : m_project(project)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    m_contentWidget = new QWidget(this);
    layout->addWidget(m_contentWidget);
    // The drop-downs refer to the tag list whose contents are about to be replaced: they go first.
    project.tagsAboutToChange.connect(this, [this] { clear(); });
    project.tagsChanged.connect(this, [this] { refresh(); });
    refresh();
}

// Cuts the project's signals first, so that none reaches a widget being destroyed.
TagsEncodingWidget::~TagsEncodingWidget()
{
    disconnectAll();
}

// Deleting a widget also takes it out of its parent's layout, so this works with the grid in
// place. The grid's own labels and buttons stay until the next `recreateLayoutFromState`.
void TagsEncodingWidget::deleteRows()
{
    for (State const& state : m_states)
    {
        delete state.matchingLabel;
        delete state.filterDropDown;
        delete state.valueSpinBox;
    }
    m_states.clear();
}

void TagsEncodingWidget::clear()
{
    deleteRows();
}

void TagsEncodingWidget::refresh()
{
    deleteRows();
    for (std::size_t i = 0; i < m_project.tagSystem().tagTypes().size(); ++i)
        addState();
    // Sent once all rows exist, so a listener that calls `updateMatchingText` finds the complete
    // list.
    emit filtersChanged();
    recreateLayoutFromState();
}

// Creates the row's widgets but does not place them; the caller follows with
// `recreateLayoutFromState`. The returned reference is valid only until `m_states` next changes,
// because the vector may move its elements.
TagsEncodingWidget::State& TagsEncodingWidget::addState()
{
    State state;
    state.valueSpinBox = new QSpinBox(this);
    // Set before the value, since a spin box starts with the range 0 to 99 and would cut 200 down
    // to 99. The limit of 255 also lets `state` store the value in eight bits without loss.
    state.valueSpinBox->setRange(0, 255);
    // The row is not appended yet, so the size is the index of the new row.
    state.valueSpinBox->setValue(defaultRowValue(m_states.size()));
    state.filterDropDown = new TagFilterDropDown(m_project.tagSystem().tagTypes(), tr("Tags combination"), this);
    connect(state.filterDropDown, &TagFilterDropDown::filtersChanged, this, &TagsEncodingWidget::filtersChanged);
    state.matchingLabel = new QLabel(this);
    m_states.push_back(state);
    return m_states.back();
}

void TagsEncodingWidget::recreateLayoutFromState()
{
    // Placing the row widgets in the grid made them children of `m_contentWidget`. They are moved
    // out first, or the loop below would delete them along with the old decoration.
    for (State const& state : m_states)
        for (QWidget* widget : {static_cast<QWidget*>(state.valueSpinBox), static_cast<QWidget*>(state.filterDropDown),
                                static_cast<QWidget*>(state.matchingLabel)})
            widget->setParent(this);
    // A widget holds one layout at a time, so the old one must go before the new grid is
    // installed. This deletes the spacers but not the widgets.
    delete m_contentWidget->layout();
    // Later: a delete button of the old grid may be the one whose click asked for this rebuild.
    for (QWidget* old : m_contentWidget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    {
        // Deletion waits for the event loop, so the old widgets are hidden and detached now;
        // another rebuild before then will not find them again.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_deleteButtons.clear();

    auto* grid = new QGridLayout(m_contentWidget);
    grid->setHorizontalSpacing(10);
    for (std::size_t i = 0; i < m_states.size(); ++i)
    {
        int const row = int(i);
        State const& state = m_states[i];
        grid->addWidget(new QLabel(tr("<b>Label</b>"), m_contentWidget), row, 0);
        grid->addWidget(state.valueSpinBox, row, 1);
        grid->addWidget(new QLabel(row == 0 ? tr(" will be assigned to datasets with ") : QString("--"), m_contentWidget), row, 2,
                        Qt::AlignCenter);
        grid->addWidget(state.filterDropDown, row, 3);
        grid->addWidget(state.matchingLabel, row, 4);
        // Row 0 gets a null entry, which keeps `m_deleteButtons` indexed by row.
        QToolButton* remove = nullptr;
        if (row > 0)
        {
            remove = iconButton(":/Delete.png", m_contentWidget);
            // The captured index stays right because every removal rebuilds the grid and its
            // connections.
            connect(remove, &QToolButton::clicked, this, [this, i] { removeState(i); });
            grid->addWidget(remove, row, 5);
        }
        m_deleteButtons.push_back(remove);
        grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 6);
    }
    QToolButton* add = iconButton(":/PlusIcon.png", m_contentWidget);
    connect(add, &QToolButton::clicked, this, [this] {
        addState();
        emit filtersChanged();
        recreateLayoutFromState();
    });
    grid->addWidget(add, int(m_states.size()), 0);
    m_addButton = add;
}

void TagsEncodingWidget::removeState(std::size_t index)
{
    if (index >= m_states.size())
        return;
    // Copied before the erase, which would leave a reference pointing at the following row or past
    // the end. Once the entry is erased and its widgets are deleted, listeners of `filtersChanged`
    // see only live rows.
    State const state = m_states[index];
    m_states.erase(m_states.begin() + std::ptrdiff_t(index));
    delete state.matchingLabel;
    delete state.filterDropDown;
    delete state.valueSpinBox;
    emit filtersChanged();
    recreateLayoutFromState();
}

QWidget* TagsEncodingWidget::deleteButton(std::size_t row) const
{
    return row < m_deleteButtons.size() ? m_deleteButtons[row] : nullptr;
}

// Each dataset is counted at most once. If four datasets match row 0 and six match row 1, three of
// them matching both, the labels show 4 and 3.
void TagsEncodingWidget::updateMatchingText(std::vector<DataDescriptor*> const& datasets) const
{
    // The match functions are fetched once per row rather than once per dataset and row.
    std::vector<TagFilterState::MatchFunction> matches;
    for (State const& state : m_states)
        matches.push_back(state.filterDropDown->matchFunction());
    std::vector<int> counts(m_states.size(), 0);
    for (DataDescriptor const* dataset : datasets)
    {
        std::vector<TagValue> const& values = dataset->tagValues.values();
        for (std::size_t i = 0; i < matches.size(); ++i)
            if (matches[i](values))
            {
                ++counts[i];
                break;
            }
    }
    for (std::size_t i = 0; i < m_states.size(); ++i)
        m_states[i].matchingLabel->setText(tr("(%1 matching)").arg(counts[i]));
}

// Replaces all rows; an empty list of encodings leaves just the add button.
void TagsEncodingWidget::setState(ExportOptions::TagsEncodingOptions options)
{
    deleteRows();
    for (ExportOptions::TagsEncodingOptions::Encoding const& encoding : options.encodings)
    {
        State& state = addState();
        state.valueSpinBox->setValue(encoding.value);
        state.filterDropDown->setState(encoding.filter);
    }
    recreateLayoutFromState();
}

ExportOptions::TagsEncodingOptions TagsEncodingWidget::state() const
{
    ExportOptions::TagsEncodingOptions options;
    for (State const& state : m_states)
        options.encodings.push_back({state.filterDropDown->state(), std::uint8_t(state.valueSpinBox->value())});
    return options;
}

}    // namespace Ombrelix::Export

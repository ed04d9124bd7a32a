/*
 * Builds a menu with one filter submenu per tag and keeps it in step with `m_state`, which holds
 * one text per tag, empty for no filter. Changes flow two ways: a user's click runs a handler that
 * writes the state and emits `filtersChanged`, while the setters write the state first and let
 * `setWidgetState` copy it into the widgets with their signals blocked, so that no handler
 * answers. Tags, submenus, controls and filters share one index, and `refresh` rebuilds the menu
 * as a whole.
 */
#include "widgets/TagFilterDropDown.h"

#include "sdk/core/Log.h"
#include "widgets/UiHelpers.h"

#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QWidgetAction>

namespace Ombrelix {

namespace {

constexpr int boldWeight = 81;
constexpr int normalWeight = 50;

// The filter texts of a Bool tag; an empty text stands for Any. `setWidgetState` compares the
// stored text with these, also after the state's own `setBoolFilter` has written it.
QString const withFilter = QStringLiteral("0");
QString const withoutFilter = QStringLiteral("1");

// The check is set before the caller connects a handler, so building the menu triggers none.
QAction* addCheckable(QMenu& menu, QString const& text, bool checked = false)
{
    QAction* action = menu.addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// Without the blocker, ticking an entry from code would run its toggled handler, which writes the
// state and emits again.
void setCheckedSilently(QAction* action, bool checked)
{
    QSignalBlocker blocker(action);
    action->setChecked(checked);
}

bool completeNumberExpression(QString const& text)
{
    return numberFilterExpression().match(text).hasMatch();
}

}    // namespace

TagFilterDropDown::TagFilterDropDown(std::vector<TagType> const& tagTypes, QString const& text, QWidget* parent)
    : QPushButton(text, parent), m_tagTypes(tagTypes)
{
    // Reads `m_menu` at the click, because `refresh` replaces the menu.
    connect(this, &QPushButton::clicked, this, [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    refresh();
}

// Drops the tags' filters and builds the menu anew. The state is reset first, since `addTagMenu`
// already reads the filters for the title font, and the pointer lists are emptied because deleting
// the menu destroys what they point to.
void TagFilterDropDown::refresh()
{
    m_state.setEmptyFilters(m_tagTypes);
    m_submenus.clear();
    m_controls.clear();
    delete m_menu;
    m_menu = new QMenu(this);
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i)
        addTagMenu(i, m_tagTypes[i]);
    addCombinationControls();
    // A click on a tag's entry in the top menu reaches the entry's own trigger (cycling or clearing its filter).
    UI::preventAutoClose(m_menu);
    emit filtersChanged();
}

void TagFilterDropDown::addTagMenu(std::size_t index, TagType const& tag)
{
    QPixmap swatch(100, 100);
    swatch.fill(tag.color);
    QMenu* submenu = m_menu->addMenu(QIcon(swatch), tag.name);
    m_submenus.push_back(submenu);
    // Added whatever the tag's kind, so that the indices match those of `m_tagTypes`.
    m_controls.emplace_back();
    // The reference holds only until the next tag adds an entry and may move the vector's
    // contents, so the handlers capture the index and look the controls up again.
    TagControls& controls = m_controls.back();
    switch (tag.kind)
    {
    case TagType::Float:
        addNumberControls(index, *submenu, controls);
        break;
    case TagType::Enum:
        addChoiceControls(index, tag, *submenu, controls);
        break;
    // Any other kind gets the With, Without and Any entries as well.
    case TagType::Bool:
    default:
        addBoolControls(index, *submenu, controls);
        break;
    }
    updateTitleFont(index);
}

void TagFilterDropDown::addNumberControls(std::size_t index, QMenu& submenu, TagControls& controls)
{
    auto* action = new QWidgetAction(&submenu);
    auto* edit = new QLineEdit(&submenu);
    edit->setClearButtonEnabled(true);
    edit->setPlaceholderText(QStringLiteral(" >= 10.0"));
    action->setDefaultWidget(edit);
    submenu.addAction(action);
    controls.number = edit;
    connect(edit, &QLineEdit::textChanged, this, [this, index](QString const& text) { numberEdited(index, text); });
    // Clearing a non-empty text runs the edit handler through the text change.
    connect(submenu.menuAction(), &QAction::triggered, edit, [edit] { edit->clear(); });
}

void TagFilterDropDown::addChoiceControls(std::size_t index, TagType const& tag, QMenu& submenu, TagControls& controls)
{
    for (std::size_t choice = 0; choice < tag.enumValues.size(); ++choice)
    {
        QAction* action = addCheckable(submenu, tag.enumValues[choice].name);
        controls.choices.push_back(action);
        connect(action, &QAction::toggled, this, [this, index, choice](bool checked) {
            // The filter text is the only store of the choices, so each toggle parses it, changes
            // the set and writes it back: unticking 0 in {0, 2} leaves {2}.
            std::set<std::size_t> choices = strToEnumIndices(m_state.filters[index]);
            if (checked)
                choices.insert(choice);
            else
                choices.erase(choice);
            m_state.filters[index] = enumIndicesToStr(choices);
            updateTitleFont(index);
            emit filtersChanged();
        });
    }
    UI::preventAutoClose(&submenu);
}

void TagFilterDropDown::addBoolControls(std::size_t index, QMenu& submenu, TagControls& controls)
{
    controls.with = addCheckable(submenu, QStringLiteral("With"));
    controls.without = addCheckable(submenu, QStringLiteral("Without"));
    controls.any = addCheckable(submenu, QStringLiteral("Any"), true);
    // The three behave as one exclusive group that always has one checked entry.
    auto const exclusive = [this, index](QAction* self, QAction* other, QString const& filter) {
        connect(self, &QAction::toggled, this, [this, index, other, filter](bool checked) {
            TagControls const& controls = m_controls[index];
            // Ticking With unticks Without and Any and stores "0"; unticking it ticks Any and
            // stores an empty text. The silent changes keep the other two handlers from running,
            // so one click emits one signal.
            setCheckedSilently(other, false);
            setCheckedSilently(controls.any, !checked);
            setBoolFromMenu(index, checked ? filter : QString());
        });
    };
    exclusive(controls.with, controls.without, withFilter);
    exclusive(controls.without, controls.with, withoutFilter);
    connect(controls.any, &QAction::toggled, this, [this, index](bool checked) {
        TagControls const& controls = m_controls[index];
        if (!checked)
        {
            // Clicking Any while it is ticked would leave the group without a tick, so it is put
            // back and the filter stays as it is.
            setCheckedSilently(controls.any, true);
            return;
        }
        setCheckedSilently(controls.with, false);
        setCheckedSilently(controls.without, false);
        setBoolFromMenu(index, QString());
    });
    // The tag's entry in the top menu cycles Any -> With -> Without -> Any.
    connect(submenu.menuAction(), &QAction::triggered, this, [this, index] {
        TagControls const& controls = m_controls[index];
        QString const& filter = m_state.filters[index];
        QAction* next = filter == withFilter ? controls.without : filter == withoutFilter ? controls.any : controls.with;
        // Setting the check runs that entry's own handler, which unticks the others and stores the
        // filter. The handler runs only on a real change, so this depends on the ticks agreeing
        // with the stored filter.
        next->setChecked(true);
    });
    UI::preventAutoClose(&submenu);
}

void TagFilterDropDown::setBoolFromMenu(std::size_t index, QString const& filter)
{
    m_state.filters[index] = filter;
    updateTitleFont(index);
    emit filtersChanged();
}

void TagFilterDropDown::addCombinationControls()
{
    m_menu->addSeparator();
    m_matchAll = addCheckable(*m_menu, QStringLiteral("Match All Tags"), m_state.mustMatchAll);
    m_matchAny = addCheckable(*m_menu, QStringLiteral("Match Any Tag"), !m_state.mustMatchAll);
    m_invert = addCheckable(*m_menu, QStringLiteral("Invert"), m_state.invert);
    m_menu->addSeparator();
    QAction* clear = m_menu->addAction(QStringLiteral("Clear Filter"));

    // Works like a pair of radio buttons: clicking the ticked entry just ticks it again without a
    // signal, and ticking the other one unticks this one and stores the mode.
    auto const exclusive = [this](QAction* self, QAction* other, bool matchAll) {
        connect(self, &QAction::toggled, this, [this, self, other, matchAll](bool checked) {
            if (!checked)
            {
                setCheckedSilently(self, true);
                return;
            }
            setCheckedSilently(other, false);
            m_state.mustMatchAll = matchAll;
            emit filtersChanged();
        });
    };
    exclusive(m_matchAll, m_matchAny, true);
    exclusive(m_matchAny, m_matchAll, false);
    connect(m_invert, &QAction::toggled, this, [this](bool checked) {
        m_state.invert = checked;
        emit filtersChanged();
    });
    connect(clear, &QAction::triggered, this, &TagFilterDropDown::uncheckAll);
}

void TagFilterDropDown::numberEdited(std::size_t index, QString const& text)
{
    // A half-typed expression is stored but does not make the owner refilter.
    m_state.filters[index] = text;
    // The title turns bold from the first character, even before the expression is complete.
    updateTitleFont(index);
    if (text.isEmpty() || completeNumberExpression(text))
        emit filtersChanged();
}

void TagFilterDropDown::updateTitleFont(std::size_t index)
{
    if (index >= m_submenus.size())
        return;
    QAction* title = m_submenus[index]->menuAction();
    QFont font = title->font();
    bool const filtered = index < m_state.filters.size() && !m_state.filters[index].isEmpty();
    font.setWeight(filtered ? boldWeight : normalWeight);
    title->setFont(font);
}

// Clears the tags' filters and returns to matching all tags, while Invert keeps its value. The
// widgets follow silently, so the owner gets one signal instead of one per tag.
void TagFilterDropDown::uncheckAll()
{
    for (QString& filter : m_state.filters)
        filter.clear();
    m_state.mustMatchAll = true;
    setWidgetState();
    emit filtersChanged();
}

// Copies the state into the widgets, not the other way. It needs the finished menu, as it ends
// with the combination entries that `addCombinationControls` creates.
void TagFilterDropDown::setWidgetState()
{
    for (std::size_t i = 0; i < m_controls.size(); ++i)
    {
        updateTitleFont(i);
        QString const filter = i < m_state.filters.size() ? m_state.filters[i] : QString();
        TagControls const& controls = m_controls[i];
        if (controls.number)
        {
            // Otherwise the new text would pass through `numberEdited` and could emit a signal for
            // this tag alone.
            QSignalBlocker blocker(controls.number);
            controls.number->setText(filter);
        }
        // Parsed for every kind, but it matters only for Enum tags, as the others have no choices
        // to tick.
        std::set<std::size_t> const choices = strToEnumIndices(filter);
        for (std::size_t choice = 0; choice < controls.choices.size(); ++choice)
            setCheckedSilently(controls.choices[choice], choices.count(choice) > 0);
        // `addBoolControls` sets the three entries together, so testing one covers them all.
        if (controls.any)
        {
            setCheckedSilently(controls.with, filter == withFilter);
            setCheckedSilently(controls.without, filter == withoutFilter);
            setCheckedSilently(controls.any, filter.isEmpty());
        }
    }
    setCheckedSilently(m_matchAll, m_state.mustMatchAll);
    setCheckedSilently(m_matchAny, !m_state.mustMatchAll);
    setCheckedSilently(m_invert, m_state.invert);
}

// False for an index past the last tag too, so the setters ignore a wrong index as they do a wrong
// kind.
bool TagFilterDropDown::isKind(std::size_t index, TagType::Kind kind) const
{
    return index < m_tagTypes.size() && m_tagTypes[index].kind == kind;
}

// The widgets come first, so whoever handles the signal finds them in agreement with the state.
void TagFilterDropDown::changedBySetter()
{
    setWidgetState();
    emit filtersChanged();
}

void TagFilterDropDown::setBoolFilter(std::size_t index, TagFilterState::BoolFilter filter)
{
    if (!isKind(index, TagType::Bool))
        return;
    m_state.setBoolFilter(index, filter);
    changedBySetter();
}

void TagFilterDropDown::setEnumFilter(std::size_t index, std::set<std::size_t> const& choices)
{
    if (!isKind(index, TagType::Enum))
        return;
    m_state.setEnumFilter(index, choices);
    changedBySetter();
}

void TagFilterDropDown::setFloatFilter(std::size_t index, QString const& expression)
{
    if (!isKind(index, TagType::Float))
        return;
    m_state.setFloatFilter(index, expression);
    changedBySetter();
}

void TagFilterDropDown::setInvert(bool invert)
{
    // An unchanged value emits nothing, here and in the two match setters, whereas the setters for
    // a single tag emit on each call they accept.
    if (invert == m_state.invert)
        return;
    m_state.setInvert(invert);
    changedBySetter();
}

void TagFilterDropDown::setMatchAll()
{
    if (m_state.mustMatchAll)
        return;
    m_state.setMatchAll();
    changedBySetter();
}

void TagFilterDropDown::setMatchAny()
{
    if (!m_state.mustMatchAll)
        return;
    m_state.setMatchAny();
    changedBySetter();
}

void TagFilterDropDown::setState(TagFilterState const& state)
{
    // A state that does not suit the present tags is dropped whole, without a signal.
    if (!state.isValid(m_tagTypes))
        return;
    m_state = state;
    changedBySetter();
}

TagFilterState::MatchFunction TagFilterDropDown::matchFunction() const
{
    return m_state.matchFunction(m_tagTypes);
}

void TagFilterDropDown::configure(Properties const* properties)
{
    // Read into a separate state, so that a configuration saved for other tags leaves the current
    // filters and widgets as they are.
    TagFilterState stored;
    stored.configure(properties);
    if (!stored.isValid(m_tagTypes))
    {
        Log::warn("", "Could not restore tag filter state, tag types might have changed");
        return;
    }
    m_state = stored;
    changedBySetter();
}

void TagFilterDropDown::configuration(Properties* properties) const
{
    m_state.configuration(properties);
}

}    // namespace Ombrelix

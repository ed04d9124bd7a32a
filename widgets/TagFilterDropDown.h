#pragma once

#include "sdk/core/Configurable.h"
#include "widgets/TagFilterState.h"

#include <QPushButton>
#include <QString>

#include <cstddef>
#include <set>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;

namespace Ombrelix {

/// The interactive editor of a `TagFilterState`: a push button whose menu has one submenu per tag type, in which the
/// user picks a condition per tag, chooses all-of or any-of, inverts the result or clears the filter. Announces
/// every change with `filtersChanged`, after which the owner takes `matchFunction` and refilters. The state is the
/// truth; the menu shows it.
class TagFilterDropDown : public QPushButton, public Configurable
{
    Q_OBJECT

public:
    /// `tagTypes` must outlive the drop-down; call `refresh` after it changes.
    TagFilterDropDown(std::vector<TagType> const& tagTypes, QString const& text, QWidget* parent = nullptr);

    /// Clears every filter string, keeps the flags, rebuilds the menu and emits `filtersChanged`.
    void refresh();
    /// Every filter string empty and match-all; the invert flag stays.
    void uncheckAll();
    /// Writes the state into the menu; emits nothing.
    void setWidgetState();

    /// There are no tag types; owners hide the button then.
    bool empty() const { return m_tagTypes.empty(); }
    bool hasFilter() const { return m_state.hasFilter(); }

    // The setters ignore an index beyond the tag list or a tag of another kind.
    void setBoolFilter(std::size_t index, TagFilterState::BoolFilter filter);
    void setEnumFilter(std::size_t index, std::set<std::size_t> const& choices);
    void setFloatFilter(std::size_t index, QString const& expression);
    void setInvert(bool invert);
    void setMatchAll();
    void setMatchAny();

    TagFilterState const& state() const { return m_state; }
    /// Refused, without a signal, when the state does not fit the tag types.
    void setState(TagFilterState const& state);
    TagFilterState::MatchFunction matchFunction() const;

    /// Adopts a stored state that fits the tag types; otherwise keeps the current one and logs a warning.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    QMenu* menu() const { return m_menu; }
    std::vector<QMenu*> const& submenus() const { return m_submenus; }

signals:
    void filtersChanged();

private:
    /// The controls of one tag's submenu; only those of the tag's kind are set.
    struct TagControls
    {
        QLineEdit* number = nullptr;
        std::vector<QAction*> choices;
        QAction* with = nullptr;
        QAction* without = nullptr;
        QAction* any = nullptr;
    };

    void addTagMenu(std::size_t index, TagType const& tag);
    void addNumberControls(std::size_t index, QMenu& submenu, TagControls& controls);
    void addChoiceControls(std::size_t index, TagType const& tag, QMenu& submenu, TagControls& controls);
    void addBoolControls(std::size_t index, QMenu& submenu, TagControls& controls);
    void addCombinationControls();
    void numberEdited(std::size_t index, QString const& text);
    void setBoolFromMenu(std::size_t index, QString const& filter);
    /// Bold title for a tag with a filter string.
    void updateTitleFont(std::size_t index);
    bool isKind(std::size_t index, TagType::Kind kind) const;
    void changedBySetter();

    std::vector<TagType> const& m_tagTypes;
    QMenu* m_menu = nullptr;
    std::vector<QMenu*> m_submenus;
    TagFilterState m_state;
    std::vector<TagControls> m_controls;
    QAction* m_matchAll = nullptr;
    QAction* m_matchAny = nullptr;
    QAction* m_invert = nullptr;
};

}    // namespace Ombrelix

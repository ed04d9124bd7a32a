#pragma once

#include "model/TagSystem.h"

#include <QWidget>

#include <cstddef>
#include <vector>

class QGridLayout;
class QLineEdit;

namespace Ombrelix {

/// The panel that shows one dataset's tag values and lets the user change them: one row per tag type with the tag's
/// name and colour and an editor for its kind, and a filter box above the rows when there are many tags. It writes
/// nothing itself: the owner applies each `changed` and refreshes the selector.
class TagSelector : public QWidget
{
    Q_OBJECT

public:
    /// `tagTypes` must outlive the selector; call `refreshAll` after it changes.
    explicit TagSelector(std::vector<TagType> const& tagTypes, QWidget* parent = nullptr);

    /// Rebuilds every row from the tag types.
    void refreshAll();
    /// Shows the values of the vector set last, or neutral editors without one. Emits nothing.
    void refreshValues();
    /// Shows the rows whose tag name, or the name of one of its choices, contains the filter text.
    void refreshVisibility();
    /// One value per tag type, in tag order; null shows no dataset. Must outlive its use here. Call `refreshValues`
    /// after changing the values of the same vector.
    void setTagValues(std::vector<TagValue> const* values);
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    QLineEdit* filterBox() const { return m_filter; }
    /// The label and the editor (a check box, a combo box or a double spin box) of tag `index`.
    QWidget* label(std::size_t index) const { return m_rows.at(index).label; }
    QWidget* editor(std::size_t index) const { return m_rows.at(index).editor; }

signals:
    /// The user set a tag's value.
    void changed(int tagIndex, TagType::Kind kind, TagValue value);

private:
    struct Row
    {
        QWidget* label = nullptr;
        QWidget* editor = nullptr;
        TagType::Kind kind = TagType::Bool;
        bool locked = false;
        /// What a float editor showed last, so that finishing an edit without a change reports nothing.
        double shownValue = 0.0;
    };

    void clearRows();
    void addRow(std::size_t index, TagType const& tag, int labelWidth);
    QWidget* makeEditor(std::size_t index, TagType const& tag);
    void showValue(Row& row, TagValue const* value);
    void updateEnabled(Row const& row);

    std::vector<TagType> const& m_tagTypes;
    std::vector<TagValue> const* m_values = nullptr;
    bool m_readOnly = false;
    std::vector<Row> m_rows;
    QGridLayout* m_grid = nullptr;
    QLineEdit* m_filter = nullptr;
};

}    // namespace Ombrelix

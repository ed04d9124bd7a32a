#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace Ombrelix {

class AnnotationAction;
class DataSet;

/// One tool of the annotation panel with the presentation values read once when it was added.
struct ToolRecord
{
    QString text;
    QString description;
    QString docPath;
    QIcon icon;
    std::unique_ptr<AnnotationAction> action;
};

/// Whether a tool may work on the loaded dataset: it accepts it, and it only reads or the dataset is locked for the
/// user, who may edit it (the dataset is not read-only and the user has the right to annotate), or held by the user's
/// own earlier session for a tool that works meanwhile.
bool mayWorkOn(AnnotationAction const& tool, DataSet const& dataSet);

/// The panel's tool list: the face shows the current tool as a large tile with a help button, the pop-up list every
/// listed tool with its description and function-key badge.
class FatDropdown : public QComboBox
{
public:
    FatDropdown(int const* currentAction, std::vector<ToolRecord> const* actions, QWidget* parent = nullptr);

    double scale = 1.0;
    bool hovered = false;
    bool helpHovered = false;

    /// The help square (left, top, side d) of a face of this size.
    static QRect helpSquare(QSize const& size);

    /// Opens the list under the face (over it where the screen has no room below), at the same place whichever tool
    /// is current, scrolled to its top.
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ToolRecord const* current() const;

    int const* m_currentAction;
    std::vector<ToolRecord> const* m_actions;
};

/// Paints the rows of the tool list: dimmed with a tooltip for tools that may not work on the loaded dataset, with
/// the badges "F1" to "F10" on the first ten rows.
class FatDropdownDelegate : public QStyledItemDelegate
{
public:
    FatDropdownDelegate(FatDropdown* dropdown, std::vector<ToolRecord> const* actions, std::vector<int> const* visibleActions,
                        DataSet* const* dataSet);

    void paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const override;
    QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override;

    double scale = 1.0;

private:
    FatDropdown* m_dropdown;
    std::vector<ToolRecord> const* m_actions;
    std::vector<int> const* m_visibleActions;
    DataSet* const* m_dataSet;
};

}    // namespace Ombrelix

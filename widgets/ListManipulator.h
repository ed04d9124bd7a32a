#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class QPushButton;
class QTableWidget;
class QToolButton;

namespace Ombrelix {

/// An editable list of coloured, named entries between a minimum and a maximum count: the user adds entries with
/// default names and colours, renames them in place, picks their colours, moves and deletes them. Each row may carry
/// an index chosen by the owner, which stays with it through moves; `bakeIndices` renumbers them to the rows' order.
class ListManipulator : public QWidget
{
    Q_OBJECT

public:
    struct TableRow
    {
        QString name;
        QColor color;
        std::optional<std::size_t> index;
    };

    /// Shows a bold title above the table only when `itemName` is not empty.
    ListManipulator(QString const& itemName, QString const& title, unsigned minRows, unsigned maxRows, QWidget* parent = nullptr);

    /// Appends a row; emits nothing.
    void addToTable(QColor const& color, QString const& name, std::optional<std::size_t> index);
    /// Appends a row named "<item name> <count>" in the next palette colour and emits `changed`.
    void addDefault();
    void enableButtons();

    std::vector<TableRow> rows() const;
    /// Replaces every row and emits `changed`.
    void setRows(std::vector<TableRow> const& rows);
    /// Sets every row's index to its position; emits nothing.
    void bakeIndices();

    QTableWidget* table() const { return m_table; }
    QPushButton* addButton() const { return m_addButton; }
    /// The move-up, move-down and delete buttons of the row at `position`.
    QToolButton* rowButton(int position, int column) const;

    enum Column
    {
        PositionColumn = 0,
        ColorColumn = 1,
        NameColumn = 2,
        UpColumn = 3,
        DownColumn = 4,
        DeleteColumn = 5
    };

signals:
    void changed();

private:
    /// The current position of the row whose button this is.
    int positionOf(QWidget const* button) const;
    int rowAt(int position) const;
    void setPosition(int row, int position);
    void moveUp(QWidget const* button);
    void moveDown(QWidget const* button);
    void moveRow(QWidget const* button, int offset);
    void deleteRow(QWidget const* button);
    void chooseColor(int row, int column);
    void setColor(int row, QColor const& color);

    QString m_itemName;
    unsigned m_minRows;
    unsigned m_maxRows;
    QPushButton* m_addButton = nullptr;
    QTableWidget* m_table = nullptr;
};

}    // namespace Ombrelix

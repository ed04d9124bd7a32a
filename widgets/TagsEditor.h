#pragma once

#include "model/TagSystem.h"
#include "widgets/FramedWidgetWithButtons.h"

#include <QList>
#include <QPair>
#include <QString>

#include <vector>

class QStandardItemModel;
class QTableView;

namespace Ombrelix {

/// The table in which the user defines a project's tags: name, colour, lock and kind (true/false, choice with its
/// list of choices, number). The state lives in the table's model until `tagTypes()` reads it back; tags added here
/// come back without an identifier.
class TagsEditor : public FramedWidgetWithButtons
{
    Q_OBJECT

public:
    enum Column
    {
        LockColumn,
        ColourColumn,
        NameColumn,
        KindColumn
    };
    enum Role
    {
        LockedRole = Qt::UserRole + 1,
        ColourRole,
        IdentifierRole,
        KindRole,
        ChoicesRole
    };

    TagsEditor(std::vector<TagType> const& tagTypes, bool readOnly, QWidget* parent = nullptr);
    /// An empty, editable editor.
    explicit TagsEditor(QWidget* parent = nullptr);

    std::vector<TagType> tagTypes() const;

    QStandardItemModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }

private:
    void initGui();
    void connectGui();
    void resetTagEditorButtons();
    void deleteCurrentType();
    void moveCurrentType(bool up);
    void addNewTagType(TagType::Kind kind, QList<QPair<QString, QString>> const& choices);
    void chooseKindToAdd(QWidget* button);
    void onClicked(QModelIndex const& index);
    void editChoices(int row);
    void appendRow(QString const& name, QColor const& colour, QString const& identifier, bool locked, TagType::Kind kind,
                   QList<QPair<QString, QString>> const& choices);

    bool const m_readOnly;
    QStandardItemModel* m_model = nullptr;
    QTableView* m_view = nullptr;
};

/// The modal dialog listing the choices (name, identifier) of a choice tag; read-only it only shows them. The edited
/// choices when accepted, else none. The first choice, the tag's default, cannot be removed, edited or moved.
QList<QPair<QString, QString>> getEnumValues(QWidget* parent, QList<QPair<QString, QString>> choices, bool readOnly, QString tagName);

}    // namespace Ombrelix

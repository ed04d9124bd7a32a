/*
 * Keeps a vector of licences and a table in step, so that a row number is also the index of its
 * licence. Adding, removing and moving change both sides, and an edit looks up its row at the
 * moment of the click. New and edited terms go through one form, which writes to the caller's
 * terms only once it is accepted with an acceptable name.
 */
#include "widgets/DatasetLicenseEditor.h"

#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace Ombrelix {

namespace {

QString nameOf(DatasetLicenseComponent::DatasetInfo const& terms)
{
    return QString::fromStdString(terms.name.value());
}

/// Whether a licence may take `name`: not empty and used by no licence of the list, unless it is the name it had.
bool acceptableName(QString const& name, QString const& initialName, std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses)
{
    // The licence being edited is itself in the list, so without this exception its unchanged name
    // would count as a duplicate. A new licence has an empty initial name and goes on to the full
    // check.
    if (name == initialName && !initialName.isEmpty())
        return true;
    return !name.isEmpty() && std::none_of(licenses.begin(), licenses.end(), [&](auto const& license) { return nameOf(license.info) == name; });
}

}    // namespace

DatasetLicenseEditor::DatasetLicenseEditor(QWidget* parent) : FramedWidgetWithButtons(parent)
{
    m_table = new QTableWidget(0, 2, this);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setWidget(m_table);
    addListButtons(
        this, {"Remove selected license", "Move selected license down", "Move selected license up", "Add new license"},
        [this] { removeSelected(); }, [this] { moveSelected(1); }, [this] { moveSelected(-1); }, [this](QWidget*) { addNew(); });
}

void DatasetLicenseEditor::setCurrentState(std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses)
{
    // Vector and rows are emptied together, because addLicense appends to both and relies on them
    // having the same length.
    m_licenses.clear();
    m_table->setRowCount(0);
    for (DatasetLicenseSystem::DatasetLicense const& license : licenses)
        addLicense(license);
}

void DatasetLicenseEditor::addLicense(DatasetLicenseSystem::DatasetLicense const& license)
{
    m_licenses.push_back(license);
    int const row = m_table->rowCount();
    m_table->insertRow(row);
    auto* name = new QTableWidgetItem(nameOf(license.info));
    // The flags leave out Qt::ItemIsEditable, so a name cannot be typed into the cell, which would
    // bypass the form's name check and leave the vector unchanged.
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(row, 0, name);
    auto* edit = new QToolButton(m_table);
    edit->setText(QStringLiteral("Edit"));
    edit->setStyleSheet(QStringLiteral("margin: 0px; padding: 0px;"));
    // The button stays in its row when licences move: it edits whichever licence is there when clicked.
    connect(edit, &QToolButton::clicked, this, [this, edit] { editRowOf(edit); });
    m_table->setCellWidget(row, 1, edit);
}

void DatasetLicenseEditor::removeSelected()
{
    int const row = m_table->currentRow();
    // currentRow() is -1 when the table has no current cell, for example when it is empty.
    if (row < 0 || row >= static_cast<int>(m_licenses.size()))
        return;
    m_licenses.erase(m_licenses.begin() + row);
    m_table->removeRow(row);
}

void DatasetLicenseEditor::moveSelected(int offset)
{
    int const row = m_table->currentRow();
    int const target = row + offset;
    // Moves past either end do nothing: with three licences, row 2 and offset 1 give target 3, and
    // row 0 and offset -1 give target -1.
    if (row < 0 || target < 0 || target >= static_cast<int>(m_licenses.size()) || row >= static_cast<int>(m_licenses.size()))
        return;
    std::swap(m_licenses[row], m_licenses[target]);
    // Only the name texts are exchanged. The items and the buttons keep their rows, which is
    // enough because a button carries no licence of its own.
    QString const text = m_table->item(row, 0)->text();
    m_table->item(row, 0)->setText(m_table->item(target, 0)->text());
    m_table->item(target, 0)->setText(text);
    // The selection follows the moved licence, so repeated clicks carry the same one further.
    m_table->setCurrentCell(target, 0);
}

void DatasetLicenseEditor::addNew()
{
    DatasetLicenseSystem::DatasetLicense license;
    if (licenseEditPopup(license.info, m_licenses, this))
        addLicense(license);
}

void DatasetLicenseEditor::editRowOf(QWidget const* editButton)
{
    // The row is searched for rather than stored with the button, since removing a licence shifts
    // every row below it up by one.
    for (int row = 0; row < m_table->rowCount(); ++row)
    {
        if (m_table->cellWidget(row, 1) != editButton)
            continue;
        // The form works on a copy while the list it checks names against stays as it was.
        // Afterwards only the info is replaced, so the licence keeps its identifier.
        DatasetLicenseComponent::DatasetInfo terms = m_licenses[row].info;
        if (licenseEditPopup(terms, m_licenses, this))
        {
            m_licenses[row].info = terms;
            m_table->item(row, 0)->setText(nameOf(terms));
        }
        return;
    }
}

// Fills a form from the terms, runs it, and copies the fields back only after acceptance, so a
// cancelled form leaves the terms untouched. The name is checked at each change of its text, and
// the state of the "Ok" button carries the result to the final test. The list is held by reference
// and must not change or go away while the form is open.
bool licenseEditPopup(DatasetLicenseComponent::DatasetInfo& terms, std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DatasetLicenseForm"));
    dialog.setWindowTitle(QStringLiteral("Dataset License"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    layout->addLayout(form);

    auto const lineEdit = [&](char const* objectName, std::string const& value) {
        auto* edit = new QLineEdit(QString::fromStdString(value), &dialog);
        edit->setObjectName(objectName);
        return edit;
    };
    auto const checkBox = [&](char const* objectName, bool value) {
        auto* box = new QCheckBox(&dialog);
        box->setObjectName(objectName);
        box->setChecked(value);
        return box;
    };
    QLineEdit* name = lineEdit("name", terms.name);
    QLineEdit* authors = lineEdit("authors", terms.authors);
    QLineEdit* website = lineEdit("website", terms.website);
    auto* text = new QTextEdit(&dialog);
    text->setObjectName(QStringLiteral("license"));
    // Pasted formatting is dropped, in line with the plain text that is read back below.
    text->setAcceptRichText(false);
    text->setPlainText(QString::fromStdString(terms.license));
    QCheckBox* attribution = checkBox("attributionRequired", terms.attributionRequired);
    QCheckBox* commercial = checkBox("commercialUseAllowed", terms.commercialUseAllowed);
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("Authors"), authors);
    form->addRow(QStringLiteral("Website"), website);
    form->addRow(QStringLiteral("License text"), text);
    form->addRow(QStringLiteral("Attribution Required"), attribution);
    form->addRow(QStringLiteral("Commercial Use Allowed"), commercial);

    QPushButton* ok = UI::addOkCancelControls(&dialog).first;
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Taken before any typing, so the user can change the name and still return to the one it had.
    QString const initialName = name->text();
    // textChanged has not fired yet, so the starting state is set by hand: a new licence without a
    // name begins with "Ok" disabled.
    ok->setEnabled(!initialName.isEmpty());
    QObject::connect(name, &QLineEdit::textChanged, ok,
                     [ok, initialName, &licenses](QString const& typed) { ok->setEnabled(acceptableName(typed, initialName, licenses)); });

    // An answer from the dialog seam cannot get past a disabled "Ok" either.
    bool const accepted = UI::execDialog(dialog) == QDialog::Accepted && ok->isEnabled() && !name->text().isEmpty();
    if (!accepted)
        return false;
    terms.name = name->text().toStdString();
    terms.authors = authors->text().toStdString();
    terms.website = website->text().toStdString();
    terms.license = text->toPlainText().toStdString();
    terms.attributionRequired = attribution->isChecked();
    terms.commercialUseAllowed = commercial->isChecked();
    return true;
}

}    // namespace Ombrelix

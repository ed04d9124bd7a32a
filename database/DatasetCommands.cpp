/*
 * Runs the Database screen's commands on the datasets selected in the window's list. Each command
 * reads the selection from the list, then acts through the project, the dataset descriptors or the
 * viewer hand-off. Deleting and copying into the project first ask through a shared yes/no helper
 * and afterwards report what was refused or copied. The related-data and lock commands depend on
 * the project's currently loaded dataset and do nothing without one.
 */
#include "database/DatasetCommands.h"

#include "database/SelectionCommands.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "network/EditRights.h"
#include "sdk/qt/ProgressDialog.h"
#include "widgets/UiHelpers.h"
#include "widgets/ViewerHandOff.h"

#include <QMessageBox>

namespace Ombrelix::Database {

namespace {

// Returns true only for an explicit Yes. With `NoButton` the choice of default button is left to
// Qt.
bool confirmed(QString const& title, QString const& text, QWidget* parent, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

}    // namespace

void DatasetCommands::deleteSelection() const
{
    // Checked before the selection, so a user without the right gets the message even when nothing
    // is selected.
    if (!Network::mayEdit(m_project.permissions, Network::Edit::Delete))
        return UI::showError("Insufficient Permissions", "You don't have the permission to delete datasets from this project.");
    std::vector<DataDescriptor*> const selection = m_list.selection();
    if (selection.empty())
        return;
    Deletion const deletion = deletionOf(selection);
    // Without a dataset to delete, the command ends before a question appears.
    if (deletion.datasets.empty())
        return;
    // No is the default button, so pressing Enter by reflex deletes nothing.
    if (!confirmed("Delete data",
                   deletionQuestion(deletion.datasets.size(), deletion.keptReadOnly, m_project.type == Project::Local, deletion.beingEdited), m_parent,
                   QMessageBox::No))
        return;
    // Emptied before the deletion so that the list does not keep selected pointers to datasets
    // being removed; `deletion` was worked out beforehand and still names them.
    m_list.setSelection({});
    QStringList refusals;
    m_project.deleteDescriptors(deletion.datasets, &refusals);
    if (refusals.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, "Delete data", "The server did not delete these datasets:\n" + refusals.join("\n"), QMessageBox::Ok, m_parent);
    UI::execMessageBox(box);
}

void DatasetCommands::makeSelectionLocal() const
{
    std::vector<DataDescriptor*> external;
    for (DataDescriptor* dataset : m_list.selection())
        if (!dataset->dataSource.isOwnedByProject(m_project))
            external.push_back(dataset);
    if (external.empty() || !confirmed("Data Copy", makeLocalQuestion(external.size()), m_parent))
        return;
    // Counts successes only: with 5 external datasets and 3 successful copies, the summary gets 3
    // copied and 2 not copied.
    std::size_t copied = 0;
    {
        // The inner block destroys the progress dialog before the summary box opens.
        ProgressDialog progress(UI::getProgressParent(m_parent));
        auto const task = progress.addTask(int(external.size()), "Copying...");
        for (DataDescriptor* dataset : external)
        {
            copied += dataset->makeOwning() ? 1 : 0;
            task->incrementStep();
        }
    }
    QMessageBox box(QMessageBox::Information, "Data Copy", makeLocalSummary(copied, external.size() - copied), QMessageBox::Ok, m_parent);
    UI::execMessageBox(box);
}

void DatasetCommands::setTag(std::size_t tagIndex, TagValue value) const
{
    // Iterates over its own copy, so a selection that changes during the requests cannot
    // invalidate the loop.
    for (DataDescriptor* dataset : std::vector<DataDescriptor*>(m_list.selection()))
        dataset->requestTagChange(tagIndex, value);
}

void DatasetCommands::setLicense(QString const& licenseId) const
{
    for (DataDescriptor* dataset : std::vector<DataDescriptor*>(m_list.selection()))
        dataset->setDatasetLicenseId(licenseId);
}

void DatasetCommands::setReadOnly(bool readOnly) const
{
    for (DataDescriptor* dataset : std::vector<DataDescriptor*>(m_list.selection()))
        dataset->requestReadOnlyChange(readOnly);
}

void DatasetCommands::addToRelatedData() const
{
    if (!m_project.currentDataSet)
        return;
    // Entries go into the loaded dataset's descriptor; the selected datasets supply only their
    // ids.
    DataDescriptor& loaded = m_project.currentDataSet->descriptor;
    for (DataDescriptor* dataset : std::vector<DataDescriptor*>(m_list.selection()))
    {
        DataDescriptor::RelatedData entry;
        entry.id = dataset->id;
        loaded.addRelatedData(entry);
    }
}

void DatasetCommands::removeFromRelatedData() const
{
    if (!m_project.currentDataSet)
        return;
    DataDescriptor& loaded = m_project.currentDataSet->descriptor;
    for (DataDescriptor* dataset : std::vector<DataDescriptor*>(m_list.selection()))
        loaded.removeRelatedData(dataset->id);
}

void DatasetCommands::releaseLock() const
{
    std::vector<DataDescriptor*> const selection = m_list.selection();
    // Compares addresses, so exactly one dataset must be selected and it must be the loaded
    // descriptor itself; otherwise nothing is unloaded.
    if (selection.size() == 1 && m_project.currentDataSet && &m_project.currentDataSet->descriptor == selection.front())
        m_project.unloadCurrentDataSet(nullptr);
}

void DatasetCommands::openInViewer() const
{
    std::vector<DataDescriptor*> const selection = m_list.selection();
    if (selection.empty())
        return;
    // Only the first dataset of a multiple selection is opened.
    DataDescriptor& dataset = *selection.front();
    // A failed save has been dealt with by the project's failure callback; the hand-off goes on with what is stored.
    if (m_project.currentDataSet && &m_project.currentDataSet->descriptor == &dataset)
        (void)m_project.currentDataSet->save(nullptr);
    UI::openInViewer(m_project, dataset, true, {});
}

}    // namespace Ombrelix::Database

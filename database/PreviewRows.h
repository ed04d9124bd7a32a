#pragma once

#include "network/ProjectEndpoints.h"

#include <QString>

#include <vector>

namespace Ombrelix {

class DataDescriptor;

namespace Database {

/// One row of the dataset preview table. The "Name", "License" and "Comments" rows carry no value: their editors
/// fill them.
struct PreviewRow
{
    QString key;
    QString value;

    bool operator==(PreviewRow const& other) const { return key == other.key && value == other.value; }
};

/// The facts the preview panel shows for a dataset, in display order; rows without a value to show are left out.
std::vector<PreviewRow> previewRows(DataDescriptor const& dataset);

/// The name of a modality code as the preview shows it ("FIXME" for codes it does not know).
QString modalityName(int modality);

/// Whether an editor of the preview panel takes input, and the tool tip that says why not.
struct Editability
{
    bool editable = true;
    QString toolTip;

    bool operator==(Editability const& other) const { return editable == other.editable && toolTip == other.toolTip; }
};

/// Who may change what the preview panel shows: the project's and the dataset's read-only flags, whether several
/// datasets are selected, and the right to edit datasets (`canEditData`: the panel's tags, name and comments need
/// it, annotating alone does not open them).
struct EditContext
{
    bool projectReadOnly = false;
    bool datasetReadOnly = false;
    bool multipleSelection = false;
    Network::ProjectPermissions rights = Network::ProjectPermissions::allRights();
};

/// The tag editor.
Editability tagEditorEditability(EditContext const& context);
/// The "Name" and "Comments" cells holding `value` (an editable cell's tool tip is its value).
Editability valueCellEditability(EditContext const& context, QString const& value);
/// The licence chooser (the dataset's read-only flag and the edit right do not restrict it).
Editability licenseChooserEditability(EditContext const& context);

}    // namespace Database
}    // namespace Ombrelix

#pragma once

#include <QString>

#include <vector>

class QWidget;

namespace Ombrelix {

class DataDescriptor;
class Project;

namespace Database {

/// The mesh formats offered for a label map, as save-dialog filter entries ("STL File (*.stl)", ...).
QString meshSaveFilter();
/// Whether `path` ends with "." and one of the mesh formats' extensions (in any letter case).
bool hasMeshExtension(QString const& path);
/// The notice before a mesh export of a label map with `labels` labels (Background included) over `images` frames:
/// what will be stored in several files, or empty when one file takes it all.
QString meshExportNotice(std::size_t labels, int images);

/// The Database screen's commands that write files from one dataset, or a list of several: each asks for the
/// target through the file pickers, writes under a progress dialog and says how it went in a box (all parented to
/// `parent`). Cancelling a picker ends a command silently.
class DatasetExports
{
public:
    explicit DatasetExports(QWidget* parent) : m_parent(parent) {}

    /// "Export Data...": the dataset's image.
    void exportData(DataDescriptor const& dataset) const;
    /// "As Label Map...": the label map of the active layer, or of every layer (as DICOM).
    void exportLabelMap(DataDescriptor const& dataset, bool allLayers) const;
    /// "As Mesh...": the surfaces of the active layer's labels, one file per label and frame.
    void exportMeshes(DataDescriptor const& dataset) const;
    /// "As XML File...": the annotations of the active geometric-annotation layer.
    void exportGeometricAnnotations(DataDescriptor const& dataset) const;
    /// "Create Data List": the datasets (in the order given) with their annotation files.
    void createDataList(Project const& project, std::vector<DataDescriptor const*> const& datasets) const;

private:
    QWidget* m_parent;
};

}    // namespace Database
}    // namespace Ombrelix

/*
 * Writes one dataset's image, label maps, meshes or geometric annotations to a file the user
 * picks, and a data list for several datasets. The commands share one course: check or ask for the
 * target, load what is needed, hand it to the IO or data-list writer, and report the outcome in a
 * box. No state passes from one command to the next; the object holds just the parent widget. An
 * unset target or empty path means the picker was cancelled and ends the command without a
 * message, and a failed check shows an error and returns.
 */
#include "database/DatasetExports.h"

#include "database/DataList.h"
#include "export/ExportFiles.h"
#include "files/InputFormats.h"
#include "files/GeometricAnnotationFiles.h"
#include "io/MeshExport.h"
#include "io/OutputFormats.h"
#include "io/SingleDatasetExport.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace Ombrelix::Database {

namespace {

/// The mesh formats offered, all of which io/MeshFile writes.
constexpr std::array<char const*, 5> meshExtensions{"stl", "ply", "off", "obj", "wrl"};

// Shared by the image export and the label-map export, so both use the same remembered folder,
// while meshes and annotations have keys of their own.
constexpr char const* volumeKey = "ExportDadoruVolume";

/// The file name the save dialog proposes for a dataset (in the last folder of its key): its name fit for a file
/// name, without the extension of its image, with `suffix`.
QString proposedName(DataDescriptor const& dataset, QString const& suffix = {})
{
    QString const base = Export::sanitizeFileName(IO::stripKnownExtension(dataset.name));
    // A name of which nothing is left yields an empty proposal, not a bare suffix: the label-map
    // export then proposes nothing instead of "-labels".
    return base.isEmpty() ? QString() : base + suffix;
}

}    // namespace

QString meshSaveFilter()
{
    QStringList entries;
    for (char const* extension : meshExtensions)
        entries << QString("%1 File (*.%2)").arg(QString(extension).toUpper(), extension);
    // Qt's file dialogs expect ";;" between filter entries, so the first two read "STL File
    // (*.stl);;PLY File (*.ply)".
    return entries.join(";;");
}

// The dot is required and the case free: "liverstl" names no format a reader would recognise (the file would be
// written as STL under a name nothing opens as one), while "LIVER.STL" is the same format as "liver.stl" and is what
// many tools and file systems write.
bool hasMeshExtension(QString const& path)
{
    return std::any_of(meshExtensions.begin(), meshExtensions.end(),
                       [&path](char const* extension) { return path.endsWith(QString(".") + extension, Qt::CaseInsensitive); });
}

QString meshExportNotice(std::size_t labels, int images)
{
    // Collects the plural nouns first, so one sentence serves all cases: 3 labels in 1 image give
    // "multiple labels", 3 labels in 4 images "multiple labels and images", and 1 of each leaves
    // the list empty.
    QStringList words;
    if (labels >= 2)
        words << "labels";
    if (images >= 2)
        words << "images";
    if (words.isEmpty())
        return {};
    return "This dataset may contain multiple " + words.join(" and ") + ". Each segmentation will be stored in a separate file.";
}

void DatasetExports::exportData(DataDescriptor const& dataset) const
{
    auto const target = IO::getSaveFilename(dataset, "Export dataset", volumeKey, m_parent, proposedName(dataset));
    // The pair holds the output format first and the path second, and is unset after a cancel.
    if (!target)
        return;
    // The image is loaded only once a target is known, so cancelling the picker costs no loading
    // time.
    std::unique_ptr<SharedImageSet> const image = dataset.loadImage(nullptr);
    if (!image)
        return UI::showError("Export Data", "The dataset could not be loaded for exporting.", m_parent);
    ProgressDialog progress(m_parent);
    if (IO::exportSharedImageSet(*image, target->first, target->second, &progress))
        UI::showInfo("Export Data", "The dataset has been exported.", m_parent);
    else
        UI::showError("Export Data", "The dataset could not be exported.", m_parent);
}

void DatasetExports::exportLabelMap(DataDescriptor const& dataset, bool allLayers) const
{
    // Both branches fill the same optional: all layers always go to DICOM, a single layer to
    // whichever format the picker returns. A cancel in either branch leaves it unset and is caught
    // by the one test below.
    std::optional<std::pair<IO::OutputFormat, QString>> target;
    QString const caption = "Export annotation as label map";
    if (allLayers)
    {
        std::vector<IO::OutputFormat> const& formats = IO::outputFormats();
        // DICOM is looked up by its algorithm id among the registered output formats, so it is
        // absent when its plugin is not loaded. The iterator must be tested before its name and
        // extension build the filter.
        auto const dicom = std::find_if(formats.begin(), formats.end(), [](IO::OutputFormat const& f) { return f.ioAlgorithmId == "DICOM.DicomIOAlgorithmFile"; });
        if (dicom == formats.end())
            return UI::showError("Export Data", "Multiple Layers can only be exported as DICOM, however, the DICOM plugin doesn't seem to be loaded.",
                                 m_parent);
        QString const path = QtHelpers::getSaveFilename(m_parent, caption, volumeKey, dicom->name + " (*." + dicom->extension + ")");
        if (!path.isEmpty())
            target = std::make_pair(*dicom, path);
    }
    else
        target = IO::getSaveFilename(dataset, caption, volumeKey, m_parent, proposedName(dataset, "-labels"));
    if (!target)
        return;
    ProgressDialog progress(m_parent);
    if (IO::exportLabelmapLayers(dataset, allLayers, target->first, target->second, &progress))
        UI::showInfo("Export Annotation", "The annotation has been exported as a label map.", m_parent);
    else
        UI::showError("Export Annotation", "Could not export annotation as a label map with this extension.", m_parent);
}

void DatasetExports::exportMeshes(DataDescriptor const& dataset) const
{
    // A surface needs depth, so a dataset of a single slice is turned away before the user is
    // asked for a file.
    if (dataset.imageMetadata.slices == 1)
        return UI::showError("Export Annotation", "2D annotations cannot be exported as meshes.", m_parent);
    QString const path = QtHelpers::getSaveFilename(m_parent, "Export annotation as mesh", "ExportDadoruMesh", meshSaveFilter());
    if (path.isEmpty())
        return;
    // The user can type a name the filter does not cover, so the ending is checked before anything
    // is loaded.
    if (!hasMeshExtension(path))
        return UI::showError("Export Annotation", "Incorrect file extension.", m_parent);

    Project const& project = dataset.project;
    auto const* layer = project.pixelwise();
    // The active index must also lie within this dataset's records, since it is used below to
    // index them: with 2 records, an active index of 2 is refused.
    if (!layer || !project.activePixelwise || *project.activePixelwise >= dataset.pixelwiseRecords.size())
        return UI::showError("Export Annotation", "The project has no active label-map layer.", m_parent);
    if (QString const notice = meshExportNotice(layer->types().size(), dataset.imageMetadata.images); !notice.isEmpty())
        UI::showInfo("Export Annotation", notice, m_parent);

    auto const labelMap = dataset.pixelwiseRecords[*project.activePixelwise]->loadLabelMap(nullptr);
    // Two failures are told apart: the load may report an error, or succeed with a null map. The
    // error text exists only in the first case, so it is read only then.
    if (!labelMap || !*labelMap)
        return UI::showError("Export Annotation",
                             "The label map could not be loaded" + (labelMap ? QString(".") : ": " + QString::fromStdString(labelMap.error())), m_parent);
    ProgressDialog progress(m_parent);
    Utils::Expected<int> const meshes = IO::exportToMeshes(**labelMap, path, &progress);
    if (!meshes)
        return UI::showError("Export Annotation", "The meshes could not be exported: " + QString::fromStdString(meshes.error()), m_parent);
    // Zero meshes is a successful call that produced no surface, so it gets its own message
    // instead of a count of 0.
    if (*meshes == 0)
        return UI::showError("Export Annotation", "The label map holds no label that could be exported as a mesh.", m_parent);
    UI::showInfo("Export Annotation", QString("%1 mesh(es) have been exported.").arg(*meshes), m_parent);
}

void DatasetExports::exportGeometricAnnotations(DataDescriptor const& dataset) const
{
    Project const& project = dataset.project;
    std::optional<std::vector<std::vector<GeometricAnnotation>>> annotations;
    if (project.activeGeometricAnnotations && *project.activeGeometricAnnotations < dataset.geometricRecords.size())
    {
        auto loaded = dataset.geometricRecords[*project.activeGeometricAnnotations]->loadAnnotations(nullptr);
        // A failed load leaves `annotations` unset, just as a missing or out-of-range active layer
        // does, and all three end in the same message. A layer that loads with no annotations in
        // it still counts as set and goes on to the picker.
        if (loaded)
            annotations = std::move(*loaded);
    }
    if (!annotations)
        return UI::showError("Export Annotation", "This dataset does not have any geometric annotations.", m_parent);
    QString const path = QtHelpers::getSaveFilename(m_parent, "Export geometric annotations as XML file", "ExportDadoruGeometricAnnotaions", "XML File (*.xml)");
    if (path.isEmpty())
        return;
    if (IO::saveGeometricAnnotations(*annotations, path))
        UI::showInfo("Export Annotation", "Geometric annotations have been exported.", m_parent);
    else
        UI::showError("Export Annotation", "Geometric annotations could not be exported.", m_parent);
}

void DatasetExports::createDataList(Project const& project, std::vector<DataDescriptor const*> const& datasets) const
{
    // The selection is passed on in the given order; neither it nor the project is changed here.
    QString const path = QtHelpers::getSaveFilename(m_parent, "Create list of selected data and annotations", "CreateDataList", ".txt");
    if (path.isEmpty())
        return;
    if (writeDataList(path.toStdString(), project, datasets))
        UI::showInfo("Create Data List", "Data list has been created.", m_parent);
    else
        UI::showError("Create Data List", "Data list could not be created.", m_parent);
}

}    // namespace Ombrelix::Database

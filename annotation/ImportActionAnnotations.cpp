/*
 * Reads geometric annotations from a file, lists them under one row per type with a check box
 * each, previews the checked ones and hands them to the active geometric layer. The annotations
 * themselves stay in m_importedAnnotations, while the rows of m_annotationModel carry just a frame
 * and a position into it, so loadAnnotations replaces both together. Preview and apply both read
 * the check boxes through extractSelectedAnnotationsFromModel, so they agree on what is chosen.
 * While a loaded list is pending, the view's own geometric annotations are hidden, and clearing
 * the list shows them again.
 */
#include "annotation/ImportAction.h"

#include "files/GeometricAnnotationFiles.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/AnnotationScreen.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>

#include <variant>

namespace Ombrelix {

namespace {

// Together these two roles are the key of an entry: the frame, then the position within that
// frame's list in m_importedAnnotations. Type rows carry neither, which is how the readers below
// tell them from annotations.
constexpr int annotationFrameRole = Qt::UserRole;
constexpr int annotationIndexRole = Qt::UserRole + 1;

// Returns nothing when the role is unset or does not convert to a number. A plain toInt would
// yield 0 there, and 0 is a valid frame as well as a valid position.
std::optional<int> importedIndexData(QModelIndex const& index, int role)
{
    bool ok = false;
    int const value = index.data(role).toInt(&ok);
    return ok && index.data(role).isValid() ? std::optional<int>(value) : std::nullopt;
}

// The last std::get is reached for a point and throws for a geometry that is none of the three, so
// a further kind needs its own branch above it. A line from (0, 0, 0) to (10, 4, 2) gives (5, 2,
// 1).
Eigen::Vector3d importedAnnotationCentre(GeometricAnnotation const& annotation)
{
    if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
        return box->center();
    if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
        return (line->start() + line->end()) / 2.0;
    return std::get<Eigen::Vector3d>(annotation.geometry);
}

}    // namespace

// The order of this list carries meaning: an annotation's type number is an index into it, and the
// model has its type rows in the same order. Without a project or an active geometric layer it is
// empty.
std::vector<GeometricAnnotationType> ImportAction::activeAnnotationTypes() const
{
    GeometricAnnotationLayer const* layer = project ? project->geometricAnnotations() : nullptr;
    return layer ? layer->types() : std::vector<GeometricAnnotationType>{};
}

void ImportAction::chooseAnnotationFile()
{
    if (!dataSet)
        return;
    QString const path = QtHelpers::getOpenFilename(m_selectAnnotations,
                                                    QObject::tr("Load geometric annotations"), "loadAnnotations",
                                                    "All supported (*.xml *.oxf);;XML Files (*.xml);;OmbrelixFile (*.oxf)");
    if (!path.isEmpty())
        loadAnnotationFile(path);
}

void ImportAction::loadAnnotationFile(QString const& path)
{
    if (!dataSet || !dataSet->image)
        return;
    GeometricAnnotationLayer const* layer = project->geometricAnnotations();
    Utils::Expected<Annotations> loaded = Utils::makeUnexpected(std::string("No geometric-annotation layer is active"));
    // The suffix alone picks the reader, in any letter case; everything that is not .oxf is read
    // as XML.
    if (path.endsWith(".oxf", Qt::CaseInsensitive))
        loaded = dataSet->restoreGeoAnnotationLayerFromOmbrelixFile(path.toStdString(), layer ? layer->id().toStdString() : std::string());
    else
        loaded = IO::loadGeometricAnnotations(path, unsigned(dataSet->frameCount()), activeAnnotationTypes());
    if (!loaded)
    {
        QMessageBox box(QMessageBox::Warning, "Could not import annotations",
                        "The selected file does not seem to contain geometric annotations or has an invalid format.\n\n"
                            + QString::fromStdString(loaded.error()),
                        QMessageBox::Ok);
        UI::execMessageBox(box);
        return;
    }
    // all_of is also true for zero frames, so a result without frames and one with only empty
    // frames both bring up the message. The message does not end the load: the empty result still
    // replaces what was pending.
    bool const empty = std::all_of(loaded->begin(), loaded->end(), [](auto const& frame) { return frame.empty(); });
    if (empty)
    {
        QMessageBox box(QMessageBox::Warning, "Empty file", "The selected XML file did not contain any annotations", QMessageBox::Ok);
        UI::execMessageBox(box);
    }
    loadAnnotations(std::move(*loaded));
}

// Appends the types in list order to a model that must be empty, so that row n stands for type n;
// loadAnnotations finds the parent of an entry by that number.
void ImportAction::addTypeRows(std::vector<GeometricAnnotationType> const& types)
{
    for (GeometricAnnotationType const& type : types)
    {
        QColor const colour = QColor::fromRgbF(type.color[0], type.color[1], type.color[2], type.color[3]);
        QPixmap swatch(48, 48);
        swatch.fill(colour);
        auto* row = new QStandardItem(QIcon(swatch), type.name + " (" + geometricAnnotationKindName(type.kind) + ")");
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_annotationModel.appendRow(row);
    }
}

void ImportAction::loadAnnotations(Annotations annotations)
{
    m_importedAnnotations = std::move(annotations);
    // Cleared before the early returns below, because the old rows hold positions into the list
    // that was just replaced.
    m_annotationModel.clear();
    if (!dataSet || !project || !project->geometricAnnotations())
        return;
    // This tests the number of frames, not of annotations: a list of three empty frames takes the
    // normal path further down and yields type rows without entries.
    if (m_importedAnnotations.empty())
    {
        // The empty list clears the box: no rows, nothing to apply, the screen's own overlays back.
        if (m_applyAnnotations)
            m_applyAnnotations->setEnabled(false);
        refreshAnnotationPreview();
        if (annotationView)
            annotationView->setGeometricAnnotationsVisible(true);
        return;
    }
    std::vector<GeometricAnnotationType> const types = activeAnnotationTypes();
    addTypeRows(types);
    for (std::size_t frame = 0; frame < m_importedAnnotations.size(); ++frame)
        for (std::size_t i = 0; i < m_importedAnnotations[frame].size(); ++i)
        {
            // An annotation whose type number the active layer does not know gets no entry, so it
            // is neither previewed nor applied: with two types, 0 and 1 are listed and 2 is
            // skipped. It stays in m_importedAnnotations, so the positions stored for its
            // neighbours remain right.
            unsigned long const type = m_importedAnnotations[frame][i].type;
            if (type >= types.size())
                continue;
            // The children already under the row number the next entry, so the count runs per type
            // across all frames: the first entry of a type is #1 even if it lies in frame 7.
            QStandardItem* typeRow = m_annotationModel.item(int(type));
            // Check state and roles are set before the entry joins the model, so no check-state change is reported.
            auto* entry = new QStandardItem(types[type].name + " #" + QString::number(typeRow->rowCount() + 1) + " (Imported)");
            entry->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            entry->setCheckState(Qt::Checked);
            entry->setData(int(frame), annotationFrameRole);
            entry->setData(int(i), annotationIndexRole);
            typeRow->appendRow(entry);
        }
    if (m_annotationsView)
        m_annotationsView->expandAll();
    if (m_applyAnnotations)
        m_applyAnnotations->setEnabled(!m_importedAnnotations.empty());
    refreshAnnotationPreview();
    if (annotationView)
        annotationView->setGeometricAnnotationsVisible(m_importedAnnotations.empty());
}

// Hands over the whole checked selection each time instead of patching the previous one, so it can
// be called after any change to the list or its check boxes.
void ImportAction::refreshAnnotationPreview()
{
    if (!dataSet || !dataSet->image || !project->geometricAnnotations() || !m_annotationPreview)
        return;
    m_annotationPreview->setGeometricAnnotations(extractSelectedAnnotationsFromModel(), activeAnnotationTypes(), *dataSet->image);
    m_annotationPreview->setCurrentFrame(dataSet->image->focus());
    display.update();
}

// The result has one element per imported frame, also where nothing is checked, so an index into
// it is still the frame number. Within a frame the order becomes that of the type rows: types 1,
// 0, 1 come out as 0, 1, 1.
ImportAction::Annotations ImportAction::extractSelectedAnnotationsFromModel() const
{
    Annotations selected(m_importedAnnotations.size());
    for (int row = 0; row < m_annotationModel.rowCount(); ++row)
    {
        QStandardItem const* typeRow = m_annotationModel.item(row);
        for (int child = 0; child < typeRow->rowCount(); ++child)
        {
            QModelIndex const index = typeRow->child(child)->index();
            std::optional<int> const checked = importedIndexData(index, Qt::CheckStateRole);
            std::optional<int> const frame = importedIndexData(index, annotationFrameRole);
            std::optional<int> const position = importedIndexData(index, annotationIndexRole);
            if (!checked || *checked != Qt::Checked || !frame || !position)
                continue;
            // A position counts only within its own frame: position 2 is rejected for a frame that
            // holds two annotations.
            if (*frame < 0 || std::size_t(*frame) >= m_importedAnnotations.size() || *position < 0
                || std::size_t(*position) >= m_importedAnnotations[std::size_t(*frame)].size())
                continue;
            selected[std::size_t(*frame)].push_back(m_importedAnnotations[std::size_t(*frame)][std::size_t(*position)]);
        }
    }
    return selected;
}

// A type row has no frame and no position, so choosing one leaves the views as they are.
void ImportAction::jumpToAnnotation(QModelIndex const& index)
{
    std::optional<int> const frame = importedIndexData(index, annotationFrameRole);
    std::optional<int> const position = importedIndexData(index, annotationIndexRole);
    if (!index.isValid() || !frame || !position || !dataSet || !dataSet->image)
        return;
    if (*frame < 0 || std::size_t(*frame) >= m_importedAnnotations.size() || *position < 0
        || std::size_t(*position) >= m_importedAnnotations[std::size_t(*frame)].size())
        return;
    Eigen::Vector3d const centre = importedAnnotationCentre(m_importedAnnotations[std::size_t(*frame)][std::size_t(*position)]);
    dataSet->image->setFocus(*frame);
    if (GUI::RadiologyDisplay* radiology = display.display())
        radiology->centerSliceViewsAt(centre);
    display.update();
}

// Apply replaces every annotation of the layer and records no undo level, so annotations the user placed would be
// lost beyond recall by one click: a layer that holds any is only replaced once the user agrees.
bool ImportAction::confirmAnnotationReplacement() const
{
    // The caller must have made sure that a dataset with an active geometric layer exists; neither
    // is tested here.
    DataSet::GeometricAnnotationData const* layer = dataSet->geometricAnnotations();
    bool const holdsAnnotations = std::any_of(layer->data().begin(), layer->data().end(), [](auto const& frame) { return !frame.empty(); });
    if (!holdsAnnotations)
        return true;
    QMessageBox box(QMessageBox::Question, "Replace existing annotations?",
                    "The current dataset already has geometric annotations in this layer, which would be replaced by the imported ones. "
                    "This cannot be undone. Do you want to continue?",
                    QMessageBox::Yes | QMessageBox::No);
    // No is preselected, and closing the box counts as a refusal too, since only Yes lets the
    // replacement go ahead.
    box.setDefaultButton(QMessageBox::No);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

void ImportAction::applyImportedAnnotations()
{
    // These are copies, so m_importedAnnotations and its rows are still complete if a check below
    // ends the call or the user declines.
    Annotations selected = extractSelectedAnnotationsFromModel();
    DataSet::GeometricAnnotationData* layer = dataSet ? dataSet->geometricAnnotations() : nullptr;
    if (!layer)
        return;
    // More frames than the image would be dropped silently by the layer: say so and keep the list for another file.
    if (selected.size() > dataSet->frameCount())
    {
        UI::showError("Import annotations",
                      QString("The imported annotations span %1 frames, but the image has only %2. Nothing was applied.")
                          .arg(selected.size())
                          .arg(dataSet->frameCount()),
                      m_applyAnnotations);
        return;
    }
    if (!confirmAnnotationReplacement())
        return;
    layer->setData(std::move(selected));
    // Comes after setData, so that the layer's annotations shown again by the cleared list are
    // already the imported ones.
    loadAnnotations({});
}

}    // namespace Ombrelix

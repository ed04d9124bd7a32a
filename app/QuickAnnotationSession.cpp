/*
 * Keeps one image and its label maps as the only dataset of an in-memory project and brings the
 * labels out again. Loading first asks about unsaved edits, reads the image and, if asked, a label
 * map on a background thread, then replaces the project's dataset and descriptors. Saving goes the
 * other way: a format and a target are settled from the preset address or a file dialog, the label
 * maps worth writing are gathered, and they are exported to a local file or posted to a server.
 * Both ends meet in the recorded edit counters of the layers: they are taken anew after each
 * successful load or save, and a difference from them is what counts as an unsaved edit.
 */
#include "app/QuickAnnotationSession.h"

#include "app/QuickAnnotationProject.h"
#include "files/PathLoading.h"
#include "io/LabelMaps.h"
#include "io/SingleDatasetExport.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DataSource.h"
#include "model/DataSourceLoading.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/PlainTransfers.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/ZeroVoxels.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"
#include "sdk/seg/LabelMap.h"
#include "widgets/UiHelpers.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QFileInfo>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix::Dadoru {

namespace {

/// The container compression of uploads: byte planes coded with zstd at its fastest level.
constexpr int uploadCompressionMode = 65;

/// Whether any voxel of any frame holds a label. The voxels are read rather than the layer's flags or the frames'
/// remembered answers, which a stroke written in place may not have updated: a layer left out loses its labels.
bool holdsLabels(SharedImageSet const& labelMap)
{
    for (int frame = 0; frame < labelMap.size(); ++frame)
        if (!voxelsAreAllZero(*labelMap.mem(frame)))
            return true;
    // Also the answer for a set without frames, so such a layer counts as empty.
    return false;
}

// Used for reading the image and again for its descriptor, so that the descriptor names the source
// with the same options the image was read with.
DataSource sourceNaming(QString const& path)
{
    DataSource source;
    source.path = path.toStdString();
    // A folder is searched as the DICOM import searches it: with its subfolders, where a series may lie in parts.
    if (QFileInfo(path).isDir())
        source.loaderOptions.setParam("recursive", true);
    return source;
}

// The size comes from the first frame and only the frame count from the whole set: a volume of 30
// slices in 4 frames reads "512 x 512 x 30, 4 frames", a single flat image just "640 x 480".
QString sizeText(SharedImageSet const& imageSet)
{
    SharedImage const* image = imageSet.get(0);
    if (!image)
        return "no image";
    ImageDescriptor const& descriptor = image->descriptor();
    QString text = QString("%1 x %2").arg(descriptor.width()).arg(descriptor.height());
    if (descriptor.slices() > 1)
        text += QString(" x %1").arg(descriptor.slices());
    if (imageSet.size() > 1)
        text += QString(", %1 frames").arg(imageSet.size());
    return text;
}

/// The format and the file of the save dialog's answer. A name typed with the extension of an offered format keeps
/// it and is written in that format, whatever entry the dialog had selected (it opens on "oxf", and a user who types
/// "labels.nii.gz" means NIfTI); any other name gets the selected format's extension, so that a label map saved as
/// "labels" is found again by a reader. A ".nii" name for NIFTI Compressed gets ".gz".
std::pair<IO::OutputFormat, QString> chosenTarget(std::vector<IO::OutputFormat> const& offered, IO::OutputFormat const& selected, QString const& file)
{
    // The dot belongs to the comparison: a file called "myoxf" does not count as having the
    // extension "oxf".
    auto const endsWith = [&file](IO::OutputFormat const& format) { return file.endsWith("." + format.extension, Qt::CaseInsensitive); };
    // This has to come before the search through the offered formats, where "scan.nii" could match
    // a plain "nii" format and override the user's selection. Here it becomes "scan.nii.gz".
    if (selected.extension == "nii.gz" && file.endsWith(".nii", Qt::CaseInsensitive))
        return {selected, file + ".gz"};
    // The selected format is tried before the others, so it is kept when another offered format
    // would match the name as well.
    if (endsWith(selected))
        return {selected, file};
    // The longest matching extension wins: if both "gz" and "nii.gz" were offered, "labels.nii.gz"
    // would go to the latter. Among equally long ones the first offered stays, because the
    // comparison is strict.
    IO::OutputFormat const* typed = nullptr;
    for (IO::OutputFormat const& format : offered)
        if (endsWith(format) && (!typed || format.extension.size() > typed->extension.size()))
            typed = &format;
    if (typed)
        return {*typed, file};
    // An ending that no offered format knows is taken as part of the name and not replaced:
    // "labels.v2" with "oxf" selected becomes "labels.v2.oxf".
    return {selected, file + "." + selected.extension};
}

}    // namespace

// The project is held by reference and used again in the destructor, so it must outlive the
// session.
QuickAnnotationSession::QuickAnnotationSession(Project& project, QWidget* dialogParent) : m_project(project), m_dialogParent(dialogParent) {}

QuickAnnotationSession::~QuickAnnotationSession()
{
    // Nothing is written: an in-memory dataset has nowhere to go but where the user saves it.
    (void)m_project.takeCurrentDataSet();
}

QtHelpers::BackgroundRun QuickAnnotationSession::loadingRun(QString const& path) const
{
    // A file is read off the GUI thread behind a modal dialog whose Cancel ends the reader: a slow file leaves the
    // window drawn and the user a way out.
    return {QObject::tr("Loading %1...").arg(QFileInfo(path).fileName()), QObject::tr("Loading"), UI::getProgressParent(m_dialogParent), true};
}

// The icon arrives as an int because the header does not know QMessageBox; callers must pass a
// value of QMessageBox::Icon, which is cast back here.
void QuickAnnotationSession::showBox(int icon, QString const& title, QString const& text) const
{
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, m_dialogParent);
    UI::execMessageBox(box);
}

// Whatever the user can refuse or cancel about the image, and every error in reading it, is dealt
// with before the former dataset is touched. Trouble with the label map comes later and does not
// stop the loading: the image is then shown with an empty one.
bool QuickAnnotationSession::loadFromPath(QString const& imagePath, QString const& labelMapPath)
{
    if (!mayDiscardEdits("load another image"))
        return false;
    // The result nests two answers: the outer optional is empty when the user canceled, and the
    // Expected inside holds either the reader's error or the image sets. The outer one must be
    // tested first.
    auto loaded = QtHelpers::runInBackgroundWithProgress(loadingRun(imagePath), [&](Progress& progress) {
        return IO::loadSharedImageSets(Filesystem::Url(Filesystem::Path(imagePath.toStdString())), sourceNaming(imagePath),
                                       Network::StaticAuthorizationProvider(), nullptr, &progress);
    });
    if (!loaded)
    {
        showBox(QMessageBox::Warning, "Loading canceled", QObject::tr("%1 was not loaded: the loading was canceled.").arg(imagePath));
        return false;
    }
    if (!*loaded)
    {
        showBox(QMessageBox::Critical, "Error", QString::fromStdString(loaded->error()));
        return false;
    }
    std::vector<std::unique_ptr<SharedImageSet>>& imageSets = **loaded;
    // Reading can succeed and still find nothing, which is reported apart from an error.
    if (imageSets.empty())
    {
        showBox(QMessageBox::Warning, "Cannot load data", "No compatible datasets were found");
        return false;
    }
    // A single image set is taken without asking. An empty answer means that the chooser was
    // closed without a choice.
    std::optional<std::size_t> const chosen = imageSets.size() == 1 ? std::optional<std::size_t>(0) : chooseImageSet(imageSets);
    if (!chosen)
        return false;
    // From here on the former dataset is given up. It goes before the descriptors are deleted
    // because a dataset refers to its descriptor. The image sets that were not chosen are freed
    // when the function returns.
    std::unique_ptr<SharedImageSet> image = std::move(imageSets[*chosen]);

    (void)m_project.takeCurrentDataSet();
    // The pointers are gathered first so that the project's list of descriptors is not being
    // walked while its entries are deleted.
    std::vector<DataDescriptor*> previous;
    for (auto const& descriptor : m_project.descriptors)
        previous.push_back(descriptor.get());
    (void)m_project.deleteDescriptors(previous);
    // The name is replaced only now, because the chooser's entries may show the name that came
    // with the file.
    image->setName("Dataset");

    // Stays null unless a label map was read and accepted. No path, a canceled reading and a
    // refused file all end at the same check below, which creates the empty map.
    std::unique_ptr<SharedImageSet> labelMap;
    if (!labelMapPath.isEmpty())
    {
        // The image is not shared yet: the reading thread alone looks at it while the dialog shows.
        auto read = QtHelpers::runInBackgroundWithProgress(loadingRun(labelMapPath), [&](Progress& progress) {
            return labelsOnLayer(labelMapPath, *image, progress);
        });
        if (!read)
            showBox(QMessageBox::Warning, "Loading canceled",
                    QObject::tr("The label map %1 was not loaded: the loading was canceled. %2 is shown with an empty label map.")
                        .arg(labelMapPath, QFileInfo(imagePath).fileName()));
        else if (Utils::Expected<LabelsOnLayer>& placed = *read)
        {
            labelMap = std::move(placed->labelMap);
            // Both kinds of notes share one box, one note per line. Those about labels outside the
            // image get the file's name in front, the others are shown as they come. The box is
            // titled after the segments as soon as there is one note about them.
            QStringList notes;
            QString const file = QFileInfo(labelMapPath).fileName();
            for (std::string const& note : placed->outside)
                notes << QString("%1: %2.").arg(file, QString::fromStdString(note));
            for (std::string const& note : placed->notes)
                notes << QString::fromStdString(note) + ".";
            if (!notes.isEmpty())
                showBox(QMessageBox::Information, placed->notes.empty() ? "Labels outside the image" : "Segments of the segmentation", notes.join('\n'));
        }
        else
            showBox(QMessageBox::Critical, "Warning", QString("Could not load segmentation from %1: %2").arg(labelMapPath, QString::fromStdString(placed.error())));
    }
    if (!labelMap)
    {
        labelMap = Seg::createEmptyLabelMap(*image);
        labelMap->setName("Label Map");
    }
    // If there is no first frame, the image is treated as flat here; whether it can be shown at
    // all is decided by DataSet::load below.
    SharedImage const* first = image->get(0);
    Utils::autoWindow(*image, true, first && first->descriptor().slices() > 1, 0.001, 0.001);

    // The descriptor's metadata is read from the image, so this must happen before the image is
    // moved into the dataset.
    std::unique_ptr<DataDescriptor> descriptor =
        DataDescriptor::create(m_project, imagePath, imageMetadataFromImageSet(*image), sourceNaming(imagePath));
    // Taken before the pointer is moved into the project: the object itself stays where it is, and
    // the dataset needs a reference to it.
    DataDescriptor& added = *descriptor;
    m_project.addDummyDescriptor(std::move(descriptor));
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    labelMaps.push_back(std::move(labelMap));
    std::unique_ptr<DataSet> dataSet = DataSet::load(added, std::move(image), std::move(labelMaps), true);
    if (!dataSet)
    {
        showBox(QMessageBox::Critical, "Error", "The image holds no frame that can be shown.");
        return false;
    }
    if (Utils::Expected<void> const current = m_project.setCurrentDataSet(std::move(dataSet)); !current)
    {
        showBox(QMessageBox::Critical, "Error", QString::fromStdString(current.error()));
        return false;
    }
    // Must follow setCurrentDataSet, since the counters are read from the project's current
    // dataset. Without this step the labels just loaded would count as unsaved edits.
    markSaved();
    return true;
}

// Called by loadFromPath on the reading thread, so it shows no boxes: errors and notes go back in
// the result, and the caller shows them on the GUI thread. The project needs at least one
// pixelwise layer, as the first is dereferenced without a test.
Utils::Expected<LabelsOnLayer> QuickAnnotationSession::labelsOnLayer(QString const& path, SharedImageSet const& image, Progress& progress) const
{
    LayerDefinition<PixelwiseLabelType> const& layer = *m_project.pixelwise(0);
    // A configuration's labels mean what they are named: a segment is shown under the label of its name, and a value
    // no label defines is refused, as every import into a project refuses it.
    if (!QuickAnnotation::hasNumberedLabels(m_project))
    {
        // A null result and an empty set both count as failure. Neither carries a reason, so the
        // message can only name the path.
        std::unique_ptr<SharedImageSet> loaded = IO::loadSharedImageSetFromPath(path, QString(), nullptr, &progress);
        if (!loaded || loaded->empty())
            return Utils::makeUnexpected("Could not load '" + path.toStdString() + "' as label map");
        return labelsForDataset(std::move(loaded), image, layer, "The label map " + QFileInfo(path).fileName().toStdString(), UnnamedSegments::Refused,
                                OtherSize::Placed);
    }
    // Quick annotation's own labels only number the values: a file's values and segments are shown by their numbers.
    std::vector<std::string> outside;
    auto loaded = IO::loadLabelMapFromPath(path, &image, &progress, &outside);
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    // Placing the labels knows nothing of what the reader noted in `outside`, so those notes are
    // added to the result afterwards, and only when the placing succeeded.
    auto placed = placeLabelsOnLayer(std::move(loaded).value(), layer, UnnamedSegments::ShownByNumbers);
    if (placed)
        placed->outside = std::move(outside);
    return placed;
}

// Files are counted after the URLs that are not local have been left out: one local file dropped
// along with a web address is accepted, two local files are not. A folder counts like a file.
std::optional<QString> QuickAnnotationSession::droppedFile(QList<QUrl> const& urls)
{
    QStringList files;
    for (QUrl const& url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (files.size() != 1)
        return std::nullopt;
    return files.front();
}

// The text is also the key by which chooseImageSet sorts its list, so a change of its beginning
// changes the order of the entries.
QString QuickAnnotationSession::imageSetEntry(SharedImageSet const& imageSet, std::size_t index)
{
    QString first;
    if (auto const* info = imageSet.components().get<ImageInfoDataComponent>())
    {
        first = QString::fromStdString(info->patientName.value());
        if (info->patientSex.value() == ImageInfoDataComponent::Sex::Female)
            first += " [F]";
        else if (info->patientSex.value() == ImageInfoDataComponent::Sex::Male)
            first += " [M]";
        // Only a date of eight characters is shown, cut into year, month and day: "19800517" for a
        // patient "ABC" marked female gives "ABC [F][1980/05/17]". An empty or differently written
        // date is left out.
        QString const birth = QString::fromStdString(info->patientBirthDate.value());
        if (birth.size() == 8)
            first += QString("[%1/%2/%3]").arg(birth.left(4), birth.mid(4, 2), birth.right(2));
    }
    else
    {
        first = QString::fromStdString(imageSet.name());
        // The index counts from zero and the number shown from one: the first set keeps its bare
        // name, the second gets " (2)".
        if (index > 0)
            first += QString(" (%1)").arg(index + 1);
    }
    return first + "\n" + sizeText(imageSet);
}

std::optional<std::size_t> QuickAnnotationSession::chooseImageSet(std::vector<std::unique_ptr<SharedImageSet>> const& imageSets) const
{
    QDialog dialog(m_dialogParent);
    dialog.setObjectName("SelectDatasetDialog");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Select a dataset", &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName("Datasets");
    for (std::size_t i = 0; i < imageSets.size(); ++i)
    {
        auto* item = new QListWidgetItem(imageSetEntry(*imageSets[i], i), list);
        // Sorting reorders the rows, so a row's position no longer tells which image set it stands
        // for; the index travels with the item instead.
        item->setData(Qt::UserRole, int(i));
    }
    list->sortItems(Qt::AscendingOrder);
    layout->addWidget(list);
    // Set only when an entry is activated. Closing the dialog in another way leaves it empty,
    // which loadFromPath treats as a refusal to load.
    std::optional<std::size_t> chosen;
    QObject::connect(list, &QListWidget::itemActivated, &dialog, [&](QListWidgetItem* item) {
        chosen = std::size_t(item->data(Qt::UserRole).toInt());
        dialog.accept();
    });
    UI::execDialog(dialog);
    return chosen;
}

bool QuickAnnotationSession::hasUnsavedEdits() const
{
    DataSet const* dataSet = m_project.currentDataSet.get();
    if (!dataSet)
        return false;
    // Layers are matched with the recorded counters by position. With {4, 7} recorded, counters of
    // {4, 9} mean an edit in the second layer; a layer without a recorded counter counts as edited
    // too.
    for (std::size_t i = 0; i < dataSet->pixelwiseLayers.size(); ++i)
        if (i >= m_savedTimestamps.size() || dataSet->pixelwiseLayers[i]->dataTimestamp() != m_savedTimestamps[i])
            return true;
    return false;
}

bool QuickAnnotationSession::mayDiscardEdits(QString const& action)
{
    // Tools may still hold back edits that are not in the label maps yet. They have to finish
    // before the counters are compared, or a contour being drawn would be lost without a question.
    if (m_project.currentDataSet)
        m_project.currentDataSet->pendingEditsFinishing.emitSignal();
    if (!hasUnsavedEdits())
        return true;
    QMessageBox box(QMessageBox::Warning, "Unsaved annotations",
                    QString("The annotations of this image have not been saved. Save them before you %1?").arg(action),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, m_dialogParent);
    box.setObjectName("discardEditsBox");
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (UI::execMessageBox(box))
    {
    // The answer of the save is passed on: if the user closes the file dialog or the writing
    // fails, the action that would drop the edits does not go ahead.
    case QMessageBox::Save: return save();
    case QMessageBox::Discard: return true;
    default: return false;
    }
}

// Records the counters in the order of the layers, on which hasUnsavedEdits relies. Without a
// dataset the record is left empty.
void QuickAnnotationSession::markSaved()
{
    m_savedTimestamps.clear();
    if (DataSet const* dataSet = m_project.currentDataSet.get())
        for (auto const& layer : dataSet->pixelwiseLayers)
            m_savedTimestamps.push_back(layer->dataTimestamp());
}

// The active layer's label map alone decides what is offered, also for formats that hold several
// layers in one file.
std::vector<IO::OutputFormat> QuickAnnotationSession::offeredFormats() const
{
    DataSet const* dataSet = m_project.currentDataSet.get();
    DataSet::PixelwiseData const* layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer || !layer->labelMap)
        return {};
    // Only what can hold this label map: no PNG for a volume, no single-image format for several frames.
    return IO::saveFormatsFor(imageMetadataFromImageSet(*layer->labelMap));
}

// Besides being shown, the text is how save() finds the format again after the dialog, so two
// offered formats must not share an entry. A single-layer format reads "NIFTI Compressed
// (*.nii.gz)" in a project of one layer and "Current Layer - NIFTI Compressed (*.nii.gz)" in one
// of several.
QString QuickAnnotationSession::filterEntry(IO::OutputFormat const& format) const
{
    if (m_project.pixelwiseLayers.size() == 1)
        return QString("%1 (*.%2)").arg(format.name, format.extension);
    return QString("%1 - %2 (*.%3)").arg(format.multipleLayersPerFile ? "All Layers" : "Current Layer", format.name, format.extension);
}

std::optional<IO::OutputFormat> QuickAnnotationSession::formatForTarget(Filesystem::Url const& target) const
{
    QString extension = QString::fromStdString(Filesystem::Path(target.path()).fullExtension());
    // An upload address often has no extension; it then counts as "oxf", which is also the
    // container that upload() sends.
    if (extension.isEmpty())
        extension = "oxf";
    // The extension has to equal a format's as a whole, unlike in chosenTarget, which looks only
    // at how the name ends. Only formats that can hold the current label map are searched, so a
    // known extension can be turned down too.
    for (IO::OutputFormat const& format : offeredFormats())
        if (format.extension.compare(extension, Qt::CaseInsensitive) == 0)
            return format;
    showBox(QMessageBox::Critical, "Invalid extension", QObject::tr("Could not determine a file format for the given extension: %1").arg(extension));
    return std::nullopt;
}

bool QuickAnnotationSession::save()
{
    DataSet const* dataSet = m_project.currentDataSet.get();
    if (!dataSet || !dataSet->pixelwise())
        return false;
    std::optional<IO::OutputFormat> format;
    Filesystem::Url target = m_saveUrl;
    if (m_saveUrl.isEmpty())
    {
        std::vector<IO::OutputFormat> const formats = offeredFormats();
        QStringList entries;
        // Stays empty when "oxf" is not among the offered formats; the dialog then gets no
        // preselected entry.
        QString preselected;
        for (IO::OutputFormat const& offered : formats)
        {
            entries << filterEntry(offered);
            if (offered.extension == "oxf")
                preselected = entries.back();
        }
        // Sorting breaks the link between an entry's position and its format, which is why the
        // format is looked up by its text afterwards.
        entries.sort(Qt::CaseSensitive);
        // Goes into the dialog as the entry to open with and comes back as the one the user
        // picked.
        QString selected = preselected;
        QString file = QtHelpers::getSaveFilename(m_dialogParent, "Save Labels As", "SaveDadoru", entries.join(";;"), &selected);
        if (file.isEmpty())
            return false;
        for (IO::OutputFormat const& offered : formats)
            if (filterEntry(offered) == selected)
                format = offered;
        if (!format)
            return false;
        // The name as typed may override the picked entry, so the format and the file are both
        // taken from this answer.
        auto [typedFormat, typedFile] = chosenTarget(formats, *format, file);
        format = std::move(typedFormat);
        // Only the local target is set. The preset address stays empty, so the next save asks for
        // a file again.
        target = Filesystem::Url(Filesystem::Path(typedFile.toStdString()));
    }
    else
        format = formatForTarget(m_saveUrl);
    // Only a preset address can lead here without a format, and formatForTarget has already told
    // the user why.
    if (!format)
        return false;
    ProgressDialog progress(UI::getProgressParent(m_dialogParent));
    return saveToFile(target, *format, &progress);
}

// The pointers are borrowed from the current dataset, which must exist and stay loaded while they
// are used. saveToFile makes sure of the first before calling.
std::vector<SharedImageSet*> QuickAnnotationSession::labelMapsFor(IO::OutputFormat const& format) const
{
    std::vector<SharedImageSet*> labelMaps;
    DataSet const& dataSet = *m_project.currentDataSet;
    if (!format.multipleLayersPerFile)
    {
        if (DataSet::PixelwiseData const* active = dataSet.pixelwise(); active && active->labelMap)
            labelMaps.push_back(active->labelMap.get());
        return labelMaps;
    }
    for (auto const& layer : dataSet.pixelwiseLayers)
        if (layer->labelMap && holdsLabels(*layer->labelMap))
            labelMaps.push_back(layer->labelMap.get());
    // A save of nothing but empty layers still writes a file, the active layer's empty map, rather than failing.
    if (DataSet::PixelwiseData const* active = dataSet.pixelwise(); labelMaps.empty() && active && active->labelMap)
        labelMaps.push_back(active->labelMap.get());
    return labelMaps;
}

// The address is taken by value because a missing scheme is filled in below.
bool QuickAnnotationSession::saveToFile(Filesystem::Url url, IO::OutputFormat const& format, Progress* progress)
{
    // A bare path such as "/data/labels.oxf" is turned into a file address here; without a scheme
    // it would end in the box about unsupported ones.
    if (url.scheme().empty())
    {
        Log::trace("", "Missing URL scheme, assuming file:");
        url = Filesystem::Url(Filesystem::Path(url.path()));
    }
    Log::info("", "Saving segmentation to {} with {}", url.string(), format.ioAlgorithmId);
    if (!m_project.currentDataSet)
        return false;
    // Tools finish what they hold back from the label maps (a contour being drawn, watershed seeds), as before a
    // project's save.
    m_project.currentDataSet->pendingEditsFinishing.emitSignal();
    m_project.currentDataSet->aboutToSave.emitSignal();
    // Gathered only after both signals: what a tool finishes there can turn an empty layer into
    // one that holds labels and has to be written.
    std::vector<SharedImageSet*> const labelMaps = labelMapsFor(format);
    bool saved = false;
    if (String::iEquals(url.scheme(), "file"))
    {
        // The image is only read, as the reference of DICOM segmentations: no copy of it.
        saved = IO::exportLabelmapLayers(labelMaps, m_project.currentDataSet->image.get(), format, QString::fromStdString(url.toLocalFile()),
                                         progress);
        // The failure box belongs to the file export alone. upload() reports its own failures and
        // stays silent when the user cancels, so a common box further down would be wrong for it.
        if (!saved)
            showBox(QMessageBox::Critical, "Export failed", "The segmentation could not be exported.");
    }
    else if (String::iEquals(url.scheme(), "http") || String::iEquals(url.scheme(), "https"))
        saved = upload(url, labelMaps);
    else
        showBox(QMessageBox::Critical, "Export failed", QObject::tr("Unsupported export scheme: %1").arg(QString::fromStdString(url.scheme())));
    // The recorded counters are left alone after a failure or a canceled upload, so the edits
    // still count as unsaved and the user is asked again before they are dropped.
    if (!saved)
        return false;
    markSaved();
    showBox(QMessageBox::Information, "Export successful", QObject::tr("The segmentation was saved successfully."));
    return true;
}

// The data sent is always an OmbrelixFile container, whatever format was chosen. The format has
// had its say earlier, in labelMapsFor, which settled whether several layers or only the active
// one are passed in.
bool QuickAnnotationSession::upload(Filesystem::Url const& url, std::vector<SharedImageSet*> const& labelMaps)
{
    // The file object writes into this buffer. The block below ends that object's life before the
    // bytes are handed to the request.
    std::vector<std::byte> container;
    {
        OmbrelixFile file(container);
        file.setCompressionOptions(uploadCompressionMode, 1, 0, 0);
        std::vector<Data*> items(labelMaps.begin(), labelMaps.end());
        if (!file.save(DataList(items)))
        {
            showBox(QMessageBox::Critical, "Export failed", "The segmentation could not be saved to OmbrelixFile.");
            return false;
        }
    }
    // The request gets a view of the buffer and no copy, so the container must neither change nor
    // go away until this call has returned.
    std::optional<Network::HttpStatus> const status = Network::runRequestsInBackground("Uploading the segmentation...", [&](Progress::Task* task) {
        return Network::postFormFile(url, "segmentation", "segmentation.oxf", ByteBufferView(container.data(), container.size()), task);
    });
    // No status means that the user canceled. That needs no box, but it must not count as saved
    // either.
    if (!status)
    {
        Log::info("", "The upload of the segmentation to {} was cancelled", url.string());
        return false;
    }
    // Any status of the success class will do, not just 200; other codes are shown to the user as
    // they came.
    if (Network::isSuccessStatus(*status))
        return true;
    showBox(QMessageBox::Critical, "Export failed", QObject::tr("Uploading the segmentation failed with code %1").arg(int(*status)));
    return false;
}

}    // namespace Ombrelix::Dadoru

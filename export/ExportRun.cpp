/*
 * Exports a project as image files, label or annotation files and data lists. exportData sets the
 * image size limit and hands over to a short-lived ExportRun, which refuses unfit options, writes
 * into a staging folder and then puts the result in place. writeRun first fixes the tables and
 * splits that the later steps read, then takes the datasets in turn: load, acquire labels,
 * prepare, run the script, split into parts, write. Failures are gathered in the shared m_result
 * while the loop goes on; only cancelling or a script error ends it early. RowLists collects the
 * rows of the written parts and becomes the list files after the loop.
 */
#include "export/ExportRun.h"

#include "export/LabelGeneration.h"
#include "export/DataSplits.h"
#include "export/ExportFiles.h"
#include "export/ExportOptions.h"
#include "export/ExportPartConversion.h"
#include "export/ExportPreparation.h"
#include "export/ExportScript.h"
#include "export/StagedExport.h"
#include "files/GeometricAnnotationFiles.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImagePlacement.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/PixelType.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryFile>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace Ombrelix::Export {

namespace {

// Compared with the stored type of a dataset in imageCopiesOf, to tell images that a float
// conversion does not widen.
constexpr std::int32_t floatPixelType = 0x1406;

/// How many times the size of an image a run holds at its peak while it exports one, as measured (four) and a spare:
/// the image, its label map and the converted, baked and resampled copies it writes.
constexpr unsigned imageCopiesOfARun = 5;

/// The data-list rows of a run: one list, or a training and a validation list per split.
class RowLists
{
public:
    // The number of lists is fixed here, so the splits must be filled in before this object is
    // built.
    explicit RowLists(std::optional<DataSplits> const& splits) : m_splits(splits)
    {
        // Three splits give three training and three validation lists; without splits there is a
        // single list and m_validation stays empty.
        std::size_t const lists = m_splits ? m_splits->training.size() : 1;
        m_training.resize(lists);
        if (m_splits)
            m_validation.resize(lists);
    }

    // Files the row under each split list that its dataset belongs to. Membership goes by the
    // address of the descriptor, so the caller must pass the very object that the splitting saw,
    // not a copy. With splits, a dataset that is in none of them gets no row, although its files
    // were written.
    void add(DataDescriptor const& dataset, DataListElement const& row)
    {
        if (!m_splits)
        {
            m_training.front().push_back(row);
            m_datasets.insert(&dataset);
            return;
        }
        for (std::size_t k = 0; k < m_training.size(); ++k)
        {
            bool const training = m_splits->training[k].count(&dataset) > 0;
            // There may be fewer validation sets than training sets; the bounds check leaves the
            // validation list of such a split empty instead of reading past the end.
            bool const validation = k < m_splits->validation.size() && m_splits->validation[k].count(&dataset) > 0;
            if (training)
                m_training[k].push_back(row);
            if (validation)
                m_validation[k].push_back(row);
            // The counters follow the first split alone: another split can hold the same datasets
            // again and would count them twice.
            if (k == 0 && training && validation)
                ++m_inBothLists;
            if (k == 0 && (training || validation))
                m_datasets.insert(&dataset);
        }
    }

    /// The datasets with rows in the lists that the exported count counts (those of the first split).
    std::int32_t datasetCount() const { return std::int32_t(m_datasets.size()); }

    /// Writes the lists; returns the exported count, adds the lists that could not be written to `errors` and counts
    /// those written in `written`.
    std::int32_t write(QString const& folder, DataListColumns const& columns, QStringList& errors, std::int32_t& written) const
    {
        // A list that cannot be written is named in the errors and the remaining lists are still
        // tried. The name in the errors later makes the run count as incomplete.
        auto writeList = [&](QString const& name, std::vector<DataListElement> const& rows) {
            if (auto listWritten = writeDataList(folder, name, columns, rows); !listWritten)
            {
                Log::error("", "{}", listWritten.error());
                errors << name;
            }
            else
                ++written;
        };
        if (!m_splits)
        {
            writeList("data_list.txt", m_training.front());
            return std::int32_t(m_training.front().size());
        }
        for (std::size_t k = 0; k < m_training.size(); ++k)
        {
            // List numbers start at 1, so split 0 becomes data_list_training_1.txt and
            // data_list_validation_1.txt. The validation file is written even when it has no rows.
            writeList(QString("data_list_training_%1.txt").arg(k + 1), m_training[k]);
            writeList(QString("data_list_validation_%1.txt").arg(k + 1), m_validation[k]);
        }
        // Splitting may yield no split at all, and front() on an empty vector is undefined.
        if (m_training.empty())
            return 0;
        // With 8 training rows and 3 validation rows in the first split, one of them in both
        // lists, this gives 8 + 3 - 1 = 10.
        return std::int32_t(m_training.front().size() + m_validation.front().size()) - m_inBothLists;
    }

private:
    // Refers to ExportRun::m_splits, which is declared before m_rows there and therefore outlives
    // this object. Keep that order of the members.
    std::optional<DataSplits> const& m_splits;
    std::vector<std::vector<DataListElement>> m_training;
    std::vector<std::vector<DataListElement>> m_validation;
    // Counts rows, not datasets: a dataset in both lists of the first split that is written as
    // four frames adds 4.
    std::int32_t m_inBothLists = 0;
    std::set<DataDescriptor const*> m_datasets;
};

/// Why the loop over the datasets ended early.
enum class Stop
{
    // Also returned for a dataset that failed or lost all its frames: the loop goes on with the
    // next one.
    None,
    // Ends the loop, but the data lists of the datasets done so far are still written.
    Cancelled,
    // Ends the whole of writeRun, so no data list is written.
    ScriptError
};

/// One call of exportData: its inputs, the run-wide tables and the counters of the result.
class ExportRun
{
public:
    // Keeps references and raw pointers, so the project, the filter, the options and the progress
    // object must outlive the run. An object serves one call of run(), because the value tables
    // are appended to and not cleared first.
    ExportRun(Project const& project, ProjectSortFilter const* sortFilter, ExportOptions const& options, Progress* progress,
              bool allowScripts)
        : m_project(project), m_sortFilter(sortFilter), m_options(options), m_progress(progress), m_allowScripts(allowScripts)
    {
    }

    ExportDataResult run();

private:
    /// Writes the whole run into `m_folder`.
    void writeRun();
    /// Puts the staged run in place, or keeps an earlier export whole when this run is incomplete.
    void putInPlace(StagedExport& staged);
    void countNothingPlaced();
    /// Why the options, the project and the output folder do not allow a run; empty when they do.
    QString refusal() const;
    bool activeLayerExists() const;
    bool outputFolderWritable() const;
    void writeOptionsFile();
    void buildValueTables();
    /// The copies of the image that the run holds while it exports the dataset, in multiples of the image as it is
    /// stored: the copies after a conversion to floats are as many times wider as floats are than its values.
    unsigned imageCopiesOf(DataDescriptor const& dataset) const;
    /// Sets the task to stage `stage` of dataset `index`; false (and `interrupted`) when the user cancelled.
    bool checkStage(int index, int stage);
    Stop exportDataset(DataDescriptor const& dataset, int index);
    /// The labels of label-map and tags exports; an error when stored labels cannot be read.
    Utils::Expected<Label> acquireLabels(DataDescriptor const& dataset, SharedImageSet const& image, bool annotated) const;
    /// The preparation from the orientation bake up to the Y flip (stages f to o); nothing when all frames were
    /// dropped as unlabelled.
    Utils::Expected<bool> prepare(DataDescriptor const& dataset, int index, bool annotated, SharedImageSet& image, Label& label,
                                  std::vector<std::int32_t>& frameNumbers, RegionOfInterest const& region);
    void writePart(DataDescriptor const& dataset, ImagePart& part, std::int32_t frameNumber, QString const& name);
    void countFailedDataset(DataDescriptor const& dataset, int parts, std::string const& reason);
    void listFailedDataset(DataDescriptor const& dataset, std::string const& reason);
    /// Lists the dataset with the voxels of undefined labels that its label map lost (none: nothing).
    void noteDroppedLabels(DataDescriptor const& dataset, std::map<std::uint16_t, std::int64_t> const& dropped);
    bool remapsLabels() const;

    Project const& m_project;
    ProjectSortFilter const* m_sortFilter;
    ExportOptions const& m_options;
    Progress* m_progress;
    bool m_allowScripts;
    /// Where the run writes: the staging folder inside the output folder.
    QString m_folder;

    ExportDataResult m_result;
    // One of Project::Pixelwise, Project::GeometricAnnotations and Project::Classification.
    // m_activeIndex picks the layer of that type, or the page of the tags encoding for
    // Classification.
    std::int32_t m_activeType = 0;
    std::size_t m_activeIndex = 0;
    std::optional<DataSplits> m_splits;
    // Runs parallel to m_targetValues: entry i here is the value a label has in the project, entry
    // i there the value it is written as. Both stay empty for exports of tags.
    std::vector<std::uint16_t> m_sourceValues;
    std::vector<std::uint16_t> m_targetValues;
    bool m_identity = true;
    // Whether the label maps of this run still hold source values when writePart gets them;
    // remapsLabels combines it with m_identity.
    bool m_remappable = false;
    // The written value of each annotation type by its name, for the JSON files. Types encoded as
    // 0 are left out.
    std::map<QString, int> m_annotationValues;
    bool m_floatConversion = false;
    std::vector<TagType> m_tagTypes;
    bool m_licensesPresent = false;
    std::unique_ptr<Progress::Task> m_task;
    int m_datasetCount = 0;
    // This and the next two are built in writeRun once the datasets and the format are accepted,
    // so they are empty after a refusal and must not be dereferenced before that point.
    std::optional<RowLists> m_rows;
    std::optional<PartNaming> m_naming;
    std::optional<ImageFileWriter> m_writer;
};

// A refusal returns before the staging folder is created. Later problems no longer return early
// here: putInPlace decides from m_result what becomes of the staged files.
ExportDataResult ExportRun::run()
{
    m_result.refusal = refusal();
    if (!m_result.refusal.isEmpty())
        return m_result;
    // What an export killed part-way left in its staging folders would otherwise stay beside the finished files.
    ProjectHelpers::removeInterruptedWrites(m_options.outputFolder);
    auto staged = StagedExport::create(m_options.outputFolder);
    if (!staged)
    {
        Log::error("", "{}", staged.error());
        m_result.refusal = "The output folder is not writable.";
        return m_result;
    }
    m_folder = staged->folder();
    writeRun();
    // The writer does not exist when writeRun refused the format or an image. Its notes are
    // fetched here because they are complete only after the last write.
    if (m_writer)
        m_result.conversionNotes << m_writer->notes();
    putInPlace(*staged);
    return m_result;
}

void ExportRun::putInPlace(StagedExport& staged)
{
    // One failed part or one unwritten list is enough to make the run incomplete, while skipped
    // unlabelled frames, dropped label values and conversion notes are not. An incomplete run is
    // still put in place when the output folder holds no earlier data lists, as nothing whole
    // would be lost.
    bool const complete = m_result.success && !m_result.interrupted && m_result.scriptError.isEmpty() && m_result.failedCount == 0 &&
                          m_result.failedDatasets.isEmpty() && m_result.dataListErrors.isEmpty() && m_result.fileErrors.isEmpty();
    // Replacing a whole export by a part of one would lose the datasets that failed this time.
    if (QStringList const earlier = staged.earlierDataLists(); !complete && !earlier.isEmpty())
    {
        Log::warn("", "The earlier export in {} is kept as it was: this export is incomplete", m_options.outputFolder.toStdString());
        m_result.keptDataLists = earlier;
        countNothingPlaced();
        return;
    }
    if (auto placed = staged.putInPlace(); !placed)
    {
        Log::error("", "{}", placed.error());
        m_result.placementError = QString::fromStdString(placed.error());
        countNothingPlaced();
    }
}

// The files counted so far exist only in the staging folder, so the result must not report them as
// exported. The failure counts and reasons stay, since they explain the outcome.
void ExportRun::countNothingPlaced()
{
    m_result.exportedCount = 0;
    m_result.exportedDatasetCount = 0;
    m_result.writtenFileCount = 0;
}

void ExportRun::writeRun()
{
    // Holds from here unless one of the two checks below takes it back. Datasets that fail later
    // leave it true and show in failedCount and failedDatasets.
    m_result.success = true;
    writeOptionsFile();

    m_activeType = m_options.labelEncoding.activeType;
    m_activeIndex = std::size_t(m_options.labelEncoding.activeIndex);
    // The same pointers serve the checks, the splits and the loop. RowLists looks datasets up by
    // address in the splits, so the list must not be rebuilt from copies in between.
    std::vector<DataDescriptor*> const datasets = getDatasetsToBeExported(
        m_project, m_sortFilter, m_options.filtering, m_options.labelEncoding.activeType, m_options.labelEncoding.activeIndex);
    // This check and the next need the selected datasets, which is why they stand here and not in
    // refusal(). By now the options file is already staged, and clearing success keeps an earlier
    // export from being replaced by it.
    if (!m_options.isImageFormatCompatible(datasets))
    {
        m_result.success = false;
        m_result.refusal = QString("The format %1 cannot write every selected dataset.").arg(m_options.imageFormat->name);
        return;
    }
    if (QString const refusal = m_options.imageRefusal(datasets); !refusal.isEmpty())
    {
        m_result.success = false;
        m_result.refusal = refusal;
        return;
    }
    if (m_options.splitDatasets)
        m_splits = splitDataTrainingValidation(datasets, m_project.tagSystem().tagTypes(), m_options.splitting);
    buildValueTables();
    m_floatConversion = m_options.convertsToFloat(datasets);

    m_tagTypes = m_project.tagSystem().tagTypes();
    m_licensesPresent = m_project.datasetLicenses.hasLicenses();
    if (m_progress)
        m_task = m_progress->addTask(5, "Computing...");
    m_rows.emplace(m_splits);
    m_naming.emplace(m_options.imageFormat->extension);
    m_writer.emplace(*m_options.imageFormat, m_options.exportLeftHandedNifti, m_options.exportOriginalPixelValueNifti);

    m_datasetCount = int(datasets.size());
    for (int i = 0; i < m_datasetCount; ++i)
    {
        Stop const stop = exportDataset(*datasets[std::size_t(i)], i);
        // Returning skips the data lists; the files of the datasets before this one get no rows.
        if (stop == Stop::ScriptError)
            return;
        // Leaving only the loop lets the lists below describe the files that were written before
        // the user cancelled.
        if (stop == Stop::Cancelled)
            break;
    }

    // The columns must match the rows that writePart builds: both take the tag types from
    // m_tagTypes and the license flag from m_licensesPresent. A change to one side needs the same
    // change on the other.
    DataListColumns columns;
    for (TagType const& type : m_tagTypes)
        columns.tagNames.push_back(type.name);
    columns.license = m_licensesPresent;
    columns.frameNumber = m_options.splitMultiImages;
    m_result.exportedCount = m_rows->write(m_folder, columns, m_result.dataListErrors, m_result.writtenFileCount);
    m_result.exportedDatasetCount = m_rows->datasetCount();
}

// The first reason found is returned, and the order matters: activeLayerExists relies on the
// layers having been checked against the project, and the writing test on the folder being there.
QString ExportRun::refusal() const
{
    if (!m_options.isValid())
        return "No image format is chosen.";
    if (!m_options.areTagFiltersValid(m_project))
        return "The tag filters do not fit the project's tags.";
    if (!m_options.areLayersValid(m_project))
        return "The label encodings do not fit the project's layers.";
    if (!activeLayerExists())
        return "The exported layer does not exist in the project.";
    // An empty folder text would name the working folder of the process.
    if (m_options.outputFolder.isEmpty())
        return "No output folder is given.";
    if (!QDir(m_options.outputFolder).exists())
        return "The output folder does not exist.";
    if (!outputFolderWritable())
        return "The output folder is not writable.";
    return {};
}

bool ExportRun::activeLayerExists() const
{
    // The index comes from an options file as often as from the screen; the layer lists are checked above.
    auto const& encoding = m_options.labelEncoding;
    // Must come before the conversion to an unsigned type, where -1 would become the largest
    // index.
    if (encoding.activeIndex < 0)
        return false;
    std::size_t const index = std::size_t(encoding.activeIndex);
    switch (encoding.activeType)
    {
    case Project::Pixelwise: return index < m_project.pixelwiseLayers.size();
    case Project::GeometricAnnotations: return index < m_project.geometricAnnotationLayers.size();
    // Tags have no layer list to test against; acquireLabels checks the index against the pages of
    // the tags encoding itself.
    default: return true;
    }
}

bool ExportRun::outputFolderWritable() const
{
    // Tries the real thing by creating a file with a unique name in the folder. QTemporaryFile
    // removes it again when the probe goes out of scope.
    QTemporaryFile probe(m_options.outputFolder + "/XXXXXXX");
    return probe.open();
}

// A failure here does not stop the run: the file is named in fileErrors, which makes the run
// incomplete in putInPlace, and the datasets are exported all the same.
void ExportRun::writeOptionsFile()
{
    Properties tree;
    m_options.configuration(&tree);
    QString const optionsPath = m_folder + "/export_options.xml";
    if (auto written = PropertiesIO::writeFile(tree, optionsPath.toUtf8().toStdString()); !written)
    {
        Log::error("", "{}", written.error());
        m_result.fileErrors << "export_options.xml";
    }
    else
        ++m_result.writtenFileCount;
    if (!m_options.runScript)
        return;
    // The copy of an earlier run is replaced: the folder must hold the script that made its data.
    auto script = Filesystem::readRegularFile(m_options.scriptPath.toUtf8().toStdString());
    // Reading and writing share one result, so a script that cannot be read and a copy that cannot
    // be written are reported by the same branch below.
    auto copied = script ? Filesystem::writeFileAtomically((m_folder + "/export_script.py").toUtf8().toStdString(), *script)
                         : Utils::Expected<void>(Utils::makeUnexpected(script.error()));
    if (!copied)
    {
        Log::error("", "Could not copy the export script: {}", copied.error());
        m_result.fileErrors << "export_script.py";
    }
    else
        ++m_result.writtenFileCount;
}

// Fills the two parallel value tables for the active layer. The encodings and layers are indexed
// without a check, so this may only run after refusal() has accepted the options.
void ExportRun::buildValueTables()
{
    auto const& encoding = m_options.labelEncoding;
    if (m_activeType == Project::Pixelwise)
    {
        for (PixelwiseLabelType const& label : m_project.pixelwise(m_activeIndex)->types())
            m_sourceValues.push_back(label.value);
        for (std::uint8_t value : encoding.pixelwiseEncoding[m_activeIndex].values)
            m_targetValues.push_back(value);
    }
    else if (m_activeType == Project::GeometricAnnotations)
    {
        auto const& types = m_project.geometricAnnotations(m_activeIndex)->types();
        auto const& values = encoding.geometricAnnotationsEncoding[m_activeIndex].values;
        // Annotation types are numbered by their position from 1, which keeps 0 free. Three types
        // encoded as 1, 0 and 4 give the source values 1, 2, 3 and the target values 1, 0, 4, and
        // only the first and the third enter m_annotationValues.
        for (std::size_t t = 0; t < types.size(); ++t)
        {
            m_sourceValues.push_back(std::uint16_t(t + 1));
            m_targetValues.push_back(values[t]);
            if (values[t] != 0)
                m_annotationValues[types[t].name] = values[t];
        }
    }
    m_identity = m_sourceValues == m_targetValues;
    // Only geometric annotations have a mode; -1 matches none of the modes tested in the next
    // line.
    std::int32_t const mode = m_activeType == Project::GeometricAnnotations ? encoding.geometricAnnotationsEncoding[m_activeIndex].mode : -1;
    m_remappable = m_activeType == Project::Pixelwise || mode == 0 || mode == 3;
}

unsigned ExportRun::imageCopiesOf(DataDescriptor const& dataset) const
{
    std::int32_t const type = dataset.imageMetadata.type;
    // Values that are already floats do not grow in a conversion, and an invalid type has no size
    // to divide by, so both get the plain number of copies.
    if (!m_floatConversion || type == floatPixelType || !isValidPixelType(type))
        return imageCopiesOfARun;
    return imageCopiesOfARun * unsigned(pixelTypeSize(PixelType::Float) / pixelTypeSize(PixelType(type)));
}

// Each dataset takes five steps: stage 3 of the dataset with index 2, out of 4 datasets, shows as
// step 13 of 20. Without a task the run cannot be cancelled and the answer is always true.
bool ExportRun::checkStage(int index, int stage)
{
    if (!m_task)
        return true;
    m_task->setSteps(5 * index + stage, 5 * m_datasetCount);
    if (!m_task->wasCanceled())
        return true;
    m_result.interrupted = true;
    return false;
}

Stop ExportRun::exportDataset(DataDescriptor const& dataset, int index)
{
    if (!checkStage(index, 0))
        return Stop::Cancelled;
    Log::info("", "Exporting dataset {} (ID: {})", dataset.originalDataPath.toStdString(), dataset.id.toStdString());
    bool const annotated = dataset.isConsideredAnnotated(std::nullopt);
    // Set before the image is loaded, since the limit is applied when an image is read, and again
    // for each dataset because the factor depends on its pixel type.
    ImageSizeLimit::setCopiesHeld(imageCopiesOf(dataset));
    auto loaded = dataset.tryLoadImage(m_progress);
    if (!loaded)
    {
        Log::error("", "Unable to load the image of dataset '{}'", dataset.name.toStdString());
        countFailedDataset(dataset, 1, "the image cannot be loaded: " + loaded.error());
        return Stop::None;
    }
    std::unique_ptr<SharedImageSet> image = std::move(*loaded);
    if (std::string notes; image->properties().param(readingNotesProperty, notes) && !notes.empty())
        m_result.readingNotes << dataset.name + ": " + QString::fromStdString(notes);
    // Taken from the image as loaded: prepare may bake its orientation or resample it before the
    // region is used to crop.
    RegionOfInterest const region = regionOfInterest(dataset, *image);
    int const loadedImages = image->size();

    // The label map is loaded against the image as loaded too, so this must stay before prepare.
    // writePart later brings the labels onto the grid of the prepared image.
    Utils::Expected<Label> acquired = acquireLabels(dataset, *image, annotated);
    if (!acquired)
    {
        countFailedDataset(dataset, loadedImages, acquired.error());
        return Stop::None;
    }
    Label label = std::move(acquired).value();
    std::vector<std::int32_t> frameNumbers;
    Utils::Expected<bool> const prepared = prepare(dataset, index, annotated, *image, label, frameNumbers, region);
    if (m_result.interrupted)
        return Stop::Cancelled;
    if (!prepared)
    {
        countFailedDataset(dataset, image->size(), prepared.error());
        return Stop::None;
    }
    // No frame is left to write. The dropped frames are already in unlabelledSkippedCount, so the
    // dataset does not count as failed.
    if (!*prepared)
        return Stop::None;

    // The script gets the whole image after filtering, cropping and flipping but before the split
    // into parts, so it runs once per dataset and not once per frame.
    if (m_options.runScript)
    {
        ScriptRequest const request{m_options.scriptPath.toUtf8().toStdString(), m_allowScripts, m_activeType != Project::Classification};
        if (auto script = runPreprocessingScript(request, Utils::g_pythonBridge.get(), image, label.labelMap); !script)
        {
            m_result.scriptError = QString::fromStdString(script.error());
            return Stop::ScriptError;
        }
    }

    std::vector<ImagePart> parts;
    // From here on the part owns the image and the labels; the local image pointer is null and
    // must not be used again.
    parts.push_back({std::move(image), std::move(label)});
    if (!checkStage(index, 3))
        return Stop::Cancelled;
    if (m_options.splitMultiImages)
        parts = splitMultiImages(std::move(parts));

    std::vector<QString> const names = m_naming->nameParts(dataset.name, m_options.useDatasetNameAsFilename, parts.size());
    for (std::size_t j = 0; j < parts.size(); ++j)
    {
        if (!checkStage(index, 4))
            return Stop::Cancelled;
        // The numbers come from the filter in prepare, so a kept frame keeps its number although
        // frames before it were dropped. Parts beyond the end of the list get 0.
        std::int32_t const frameNumber = j < frameNumbers.size() ? frameNumbers[j] : 0;
        writePart(dataset, parts[j], frameNumber, names[j]);
    }
    return Stop::None;
}

// For geometric annotations the label comes back empty: prepare loads them once the image has its
// final grid.
Utils::Expected<Label> ExportRun::acquireLabels(DataDescriptor const& dataset, SharedImageSet const& image, bool annotated) const
{
    Label label;
    if (m_activeType == Project::Classification)
    {
        auto const& pages = m_options.labelEncoding.tagsEncoding;
        // An index past the last page leaves the dataset without a label map, and its image is
        // then written without labels.
        if (m_activeIndex < pages.size())
            label.labelMap = generateLabelsFromTags(dataset, m_tagTypes, pages[m_activeIndex]);
    }
    else if (m_activeType == Project::Pixelwise)
    {
        auto labelMap = loadPixelwiseLabelMap(dataset, m_activeIndex, image, annotated, m_progress);
        if (!labelMap)
            return Utils::makeUnexpected("the label map cannot be read: " + labelMap.error());
        label.labelMap = std::move(labelMap).value();
    }
    return label;
}

// False has two meanings here, cancelled and all frames dropped, so the caller must look at
// m_result.interrupted before it uses the value. The image, the label and the frame numbers are
// changed in place and may be half prepared after an error.
Utils::Expected<bool> ExportRun::prepare(DataDescriptor const& dataset, int index, bool annotated, SharedImageSet& image, Label& label,
                                         std::vector<std::int32_t>& frameNumbers, RegionOfInterest const& region)
{
    // Skipped when only label maps are written, as no image file would show the result.
    if (m_options.applyTransformation && !m_options.exportLabelmapOnly)
        if (auto baked = bakeOrientation(image, m_options.resamplingImagePaddingMode); !baked)
            return Utils::makeUnexpected(baked.error());
    // Done even when only label maps are written, because writePart resamples the labels onto the
    // grid of this image.
    if (m_options.resampling)
        if (auto resampled = resampleImage(image, m_options.resamplingTarget, m_options.resamplingResolution, m_options.resamplingSize);
            !resampled)
            return Utils::makeUnexpected(resampled.error());
    if (!m_options.preservePatientInformation)
        removePatientInformation(image, m_options.imageFormat->ioAlgorithmId);
    if (!checkStage(index, 1))
        return false;

    // Must follow the bake and the resampling: geometricLabel works from the image, so it has to
    // see the geometry that the files will have.
    if (m_activeType == Project::GeometricAnnotations)
    {
        auto annotations = loadGeometricAnnotations(dataset, m_activeIndex, image.size(), annotated, m_progress);
        if (!annotations)
            return Utils::makeUnexpected("the annotations cannot be read: " + annotations.error());
        // A successful load can still hold no annotations; the label then stays empty.
        if (*annotations)
        {
            auto const& encoding = m_options.labelEncoding.geometricAnnotationsEncoding[m_activeIndex];
            label = geometricLabel(image, std::move(**annotations), {encoding.mode, encoding.radius, encoding.sharp}, m_sourceValues,
                                   m_targetValues);
        }
    }
    if (!checkStage(index, 2))
        return false;

    // Taken before the filter shrinks the image in place: 10 frames before and 7 after add 3 to
    // the skipped count.
    int const before = image.size();
    auto filtered = filterFrames(image, label, dataset.consideredAnnotated, m_options.filtering.exportOnlyLabeledFrames);
    if (!filtered)
        return Utils::makeUnexpected(filtered.error());
    frameNumbers = std::move(filtered).value();
    int const after = image.size();
    m_result.unlabelledSkippedCount += before - after;
    if (after == 0)
        return false;

    if (m_options.exportOnlyROI)
    {
        if (!m_options.exportLabelmapOnly)
            if (auto cropped = cropToRegion(image, region); !cropped)
                return Utils::makeUnexpected(cropped.error());
        // A label map made from tags holds encoded tags and not a value for each voxel of the
        // image, so the region does not apply to it. writePart leaves it out of the resampling in
        // the same way.
        bool const cropsLabels = m_activeType == Project::Pixelwise || m_activeType == Project::GeometricAnnotations;
        if (label.labelMap && cropsLabels)
            if (auto cropped = cropToRegion(*label.labelMap, region); !cropped)
                return Utils::makeUnexpected(cropped.error());
    }
    if (!m_options.keepOrientationY)
        flipY(image, label.labelMap.get(), !m_options.exportLabelmapOnly);
    return true;
}

// True only when the label map still holds source values and at least one of them is written as
// another value; otherwise the pass over the voxels is saved.
bool ExportRun::remapsLabels() const
{
    return (m_activeType == Project::Pixelwise || m_activeType == Project::GeometricAnnotations) && m_remappable && !m_identity;
}

// Writes the files of one part and adds its row only when every file it needs was written;
// otherwise the part counts as one failure. An image whose labels failed stays in the folder and
// in the file count, but no data list names it.
void ExportRun::writePart(DataDescriptor const& dataset, ImagePart& part, std::int32_t frameNumber, QString const& name)
{
    SharedImageSet& image = *part.image;
    SharedImageSet* labelMap = part.label.labelMap.get();
    // Neither its image nor its labels: a file that misplaces the voxels is worse than none.
    if (QString const refusal = IO::gridRefusal(*m_options.imageFormat, image.get(0) && slicesSheared(image.get(0)->matrix())); !refusal.isEmpty())
    {
        countFailedDataset(dataset, 1, refusal.toStdString());
        return;
    }
    image.setName("data");
    QString const imageFile = m_naming->fileName(name, PartNaming::FileKind::Image);
    QString const imagePath = m_folder + '/' + imageFile;
    if (m_floatConversion)
    {
        Utils::Expected<double> const rounded = convertToFloat(image);
        if (!rounded)
        {
            ++m_result.failedCount;
            listFailedDataset(dataset, rounded.error());
            Log::error("", "Error during export of dataset {}: {}", dataset.name.toStdString(), rounded.error());
            return;
        }
        if (*rounded > 0.0)
            m_result.conversionNotes << QObject::tr("%1 holds the values with their shift and scale applied as 32-bit floats, which rounds them by up to %2")
                                            .arg(imageFile)
                                            .arg(*rounded, 0, 'g', 2);
    }
    if (labelMap)
        copyNiftiInformation(image, *labelMap);

    // Without a label map there is nothing to combine, so such a part falls back to a plain image
    // file even when single files are asked for.
    bool const singleFile = m_options.exportSingleFile && !m_options.exportLabelmapOnly && labelMap;
    // The first reason a file of the part was not written, which names the part's failure.
    std::string failure;
    // Passes the outcome through as a bool, so that it can wrap each write call, and keeps the
    // earliest reason when both files fail.
    auto const written = [&failure](Utils::Expected<void> const& result) {
        if (!result && failure.empty())
            failure = result.error();
        return bool(result);
    };
    bool imageWritten = false;
    if (!m_options.exportLabelmapOnly && !singleFile)
        imageWritten = written(m_writer->write({&image}, imagePath, {}, m_progress));

    bool labelsWritten = false;
    QString labelFile;
    if (labelMap)
    {
        labelMap->setName("label");
        // Starts out as success, which is what lets the steps below be skipped for tags or for an
        // unchanged encoding and the labels still be written.
        Utils::Expected<void> converted;
        if (m_activeType == Project::Pixelwise || m_activeType == Project::GeometricAnnotations)
        {
            // Must come before the remapping, because it tests against the source values. With
            // sources 1, 2 and targets 1, 5, a voxel of label 2 would already hold 5 and be
            // dropped as undefined.
            if (m_activeType == Project::Pixelwise)
                noteDroppedLabels(dataset, dropUndefinedLabels(*labelMap, m_sourceValues));
            if (remapsLabels())
                converted = remapLabelValues(*labelMap, m_sourceValues, m_targetValues);
            if (converted)
                converted = resampleLabelsOntoImage(*labelMap, image, m_progress);
        }
        if (m_options.preservePatientInformation)
            copyEncryptedAttributes(image, *labelMap);
        if (!converted)
            Log::error("", "Could not convert the labels of dataset {}: {}", dataset.name.toStdString(), converted.error());
        else if (singleFile)
        {
            labelFile = imageFile;
            labelsWritten = imageWritten = written(m_writer->write({&image, labelMap}, imagePath, {}, m_progress));
        }
        else
        {
            labelFile = m_naming->fileName(name, PartNaming::FileKind::Labels);
            // The label file refers to the image file by its path. When only labels are exported
            // there is no such file, so the image in memory is handed over instead.
            ImageFileWriter::Reference reference = imagePath;
            if (m_options.exportLabelmapOnly)
                reference = &image;
            labelsWritten = written(m_writer->write({labelMap}, m_folder + '/' + labelFile, reference, m_progress));
        }
    }
    else if (part.label.annotations)
    {
        // Annotations that were not turned into a label map are written as JSON, with the values
        // of m_annotationValues for the types.
        labelFile = m_naming->fileName(name, PartNaming::FileKind::Annotations);
        labelsWritten = IO::geometricAnnotationsToJson(m_folder + '/' + labelFile, *part.label.annotations,
                                                       m_project.geometricAnnotations(m_activeIndex)->types(), image, m_annotationValues);
    }
    else
        labelsWritten = true;

    // The image with its labels is one file; otherwise the image and the label file count apart.
    m_result.writtenFileCount += singleFile ? int(imageWritten) : int(imageWritten) + int(labelsWritten && !labelFile.isEmpty());
    // When only labels are exported the missing image is intended and must not count as a failure.
    // A part without labels passes too, since labelsWritten is true then and the label file name
    // empty.
    if (labelsWritten && (imageWritten || m_options.exportLabelmapOnly))
    {
        // A slash takes the place of the image name in rows that have no image file.
        QString const rowImage = m_options.exportLabelmapOnly ? QStringLiteral("/") : imageFile;
        m_rows->add(dataset, dataListRow(dataset, m_tagTypes, m_licensesPresent, rowImage, labelFile, frameNumber));
        return;
    }
    ++m_result.failedCount;
    // Failed label conversions and failed JSON files do not go through the lambda above, so they
    // arrive here without a reason and get a general one.
    if (failure.empty())
        failure = !imageWritten && !m_options.exportLabelmapOnly ? "the image file was not written" : "the label file was not written";
    listFailedDataset(dataset, failure);
    Log::error("", "Error during export of dataset {} (imageWritten = {} / labelsWritten = {})", dataset.name.toStdString(),
               int(imageWritten), int(labelsWritten));
}

void ExportRun::noteDroppedLabels(DataDescriptor const& dataset, std::map<std::uint16_t, std::int64_t> const& dropped)
{
    if (dropped.empty())
        return;
    QStringList values;
    for (auto const& [value, voxels] : dropped)
        values << QString("value %1: %2 voxel%3").arg(value).arg(voxels).arg(voxels == 1 ? "" : "s");
    // Both arguments go in with one call, so a dataset name that contains %2 is not itself filled
    // in, as it would be with chained calls. Values 2 and 7 give, for example, "scan (value 2: 229
    // voxels, value 7: 1 voxel)".
    QString const entry = QString("%1 (%2)").arg(dataset.name, values.join(", "));
    Log::warn("", "Labels that the layer no longer defines were written as background: {}", entry.toStdString());
    // This is called for each part, so frames of one dataset that lost the same voxels would
    // otherwise repeat the same entry.
    if (!m_result.droppedLabels.contains(entry))
        m_result.droppedLabels << entry;
}

// Lists a reason once per dataset however many parts met it: four frames failing alike give one
// entry here, while failedCount holds 4. Different reasons of one dataset are listed apart.
void ExportRun::listFailedDataset(DataDescriptor const& dataset, std::string const& reason)
{
    QString const entry = dataset.name + ": " + QString::fromStdString(reason);
    if (!m_result.failedDatasets.contains(entry))
        m_result.failedDatasets << entry;
}

// With frames split into files, an image of 10 frames adds 10 failures, and an empty one still
// adds 1; without the split the dataset would have been one file and adds 1.
void ExportRun::countFailedDataset(DataDescriptor const& dataset, int parts, std::string const& reason)
{
    // Unreadable labels are not empty labels: writing the image without them would teach a model that nothing is
    // there. The parts it would have produced count as failed.
    m_result.failedCount += m_options.splitMultiImages ? std::max(1, parts) : 1;
    listFailedDataset(dataset, reason);
    Log::error("", "Error during export of dataset {}: {}", dataset.name.toStdString(), reason);
}

}    // namespace

QString exportedDatasetsText(ExportDataResult const& result)
{
    QString text = result.exportedDatasetCount == 1 ? QObject::tr("1 dataset") : QObject::tr("%1 datasets").arg(result.exportedDatasetCount);
    // The images are named only when their number differs from that of the datasets, so 3 datasets
    // written as 3 images read simply as "3 datasets".
    if (result.exportedCount != result.exportedDatasetCount)
        text += QObject::tr(" as %1 images").arg(result.exportedCount);
    return text;
}

QString droppedLabelsText(ExportDataResult const& result)
{
    if (result.droppedLabels.isEmpty())
        return {};
    return QObject::tr("Voxels of labels that the layer no longer defines were written as background: %1.").arg(result.droppedLabels.join("; "));
}

ExportDataResult exportData(Project const& project, ProjectSortFilter const* sortFilter, ExportOptions const& options, Progress* progress,
                            bool allowScripts)
{
    // Images are refused before they are read when the copies of the run would not fit, also beside a window; each
    // dataset charges the copies of its own (ExportRun::imageCopiesOf).
    unsigned const copiesBefore = ImageSizeLimit::copiesHeld();
    ImageSizeLimit::setCopiesHeld(std::max(copiesBefore, imageCopiesOfARun));
    // The number of copies is a setting outside this run, changed above and again for each
    // dataset. The guard puts the old value back on return and also when an exception leaves the
    // run.
    Utils::ScopeGuard const restoreCopies([copiesBefore] { ImageSizeLimit::setCopiesHeld(copiesBefore); });
    return ExportRun(project, sortFilter, options, progress, allowScripts).run();
}

}    // namespace Ombrelix::Export

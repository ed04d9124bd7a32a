/*
 * Imports the datasets of one local project into another, either for real or as a dry run that
 * only counts what would happen. A run first checks whether the import is allowed, then compares
 * the tag, label and annotation definitions of both projects, and then walks the source's
 * datasets, adding those with an unknown identifier and updating the known ones as the options
 * ask. Counters, mismatch flags and failure messages gather in one result shared by all steps. A
 * problem with a single dataset or file is recorded there and the walk goes on; only a refusal at
 * the start ends the run early.
 */
#include "model/Project.h"

#include "files/ProjectFileTransfer.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Identifiers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/SharedImageSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace Ombrelix {

namespace {

using Options = Flags<Project::ImportProjectOption>;
using IO::isInsideFolder;

// The four-iterator form of std::equal also compares the lengths, so an extra type on either side
// is a mismatch. Order counts too: the same types listed in another order do not match.
bool tagTypesMatch(std::vector<TagType> const& a, std::vector<TagType> const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](TagType const& x, TagType const& y) {
        return x.name == y.name && x.kind == y.kind && x.enumValues == y.enumValues;
    });
}

// Layers are compared by position and only through their label types, each by name and value.
// Position matters because copyLabelData later pairs the records of both projects by index.
bool pixelwiseLayersMatch(Project::PixelwiseLayers const& a, Project::PixelwiseLayers const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return std::equal(x->types().begin(), x->types().end(), y->types().begin(), y->types().end(),
                          [](PixelwiseLabelType const& l, PixelwiseLabelType const& r) { return l.name == r.name && l.value == r.value; });
    });
}

bool geometricLayersMatch(Project::GeometricAnnotationLayers const& a, Project::GeometricAnnotationLayers const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return std::equal(x->types().begin(), x->types().end(), y->types().begin(), y->types().end(),
                          [](GeometricAnnotationType const& l, GeometricAnnotationType const& r) { return l.name == r.name; });
    });
}

/// The folder with its links resolved, or its cleaned path when it does not exist.
QString comparableFolder(QString const& folder)
{
    QString const canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

/// One run of an import from `source` into `target` (dry or real).
class ProjectImport
{
public:
    ProjectImport(Project& target, Project const& source, Options options, bool dryRun)
        : m_target(target), m_source(source), m_options(options), m_dryRun(dryRun)
    {
    }

    Project::ProjectImportResult run(Progress* progress)
    {
        // Dry runs pass through the same check, and it comes before anything is unloaded or
        // written, so a refused import leaves the target untouched.
        if (auto refusal = refusalReason())
        {
            Project::ProjectImportResult refused;
            refused.refusal = *refusal;
            Log::warn("", "Import from project refused: {}", *refusal);
            return refused;
        }
        if (!m_dryRun)
            unloadCurrentDataSet();
        compareDefinitions();

        Progress::Task task(progress, int(m_source.descriptors.size()), "Importing from project...");
        // The pointers stay valid while addDataset appends: the descriptors are held by
        // unique_ptr, so a growing vector moves the owners and not the objects.
        std::vector<DataDescriptor*> updated;
        for (auto const& source : m_source.descriptors)
        {
            task.incrementStep();
            // Checked before the identifier is looked up or given to a new descriptor. The skipped
            // dataset shows up as a failure message, not in one of the counters.
            if (!isFileSafeIdentifier(source->id))
            {
                fail(fmt::format("Skipped the dataset '{}': its identifier '{}' cannot name files", source->name.toStdString(), source->id.toStdString()));
                continue;
            }
            // The identifier alone decides between adding and updating; names are not compared. A
            // dataset whose case was not asked for, such as a known one without UpdateExisting, is
            // passed over without a count or a message.
            DataDescriptor* existing = m_target.findDescriptorFromID(source->id);
            if (!existing && m_options.test(Project::AddNew))
                addDataset(*source);
            else if (existing && m_options.test(Project::UpdateExisting))
            {
                ++m_result.existingDatasets;
                updateDataset(*existing, *source, true);
                updated.push_back(existing);
            }
        }

        if (!m_dryRun)
        {
            // Signals wait until the loop is done, so listeners see the finished import. Each
            // updated dataset is announced singly, the added ones by one signal together.
            for (DataDescriptor* descriptor : updated)
                m_target.descriptorChanged.emitSignal(descriptor);
            if (m_result.newDatasets > 0)
                m_target.descriptorsAdded.emitSignal();
        }
        // Means that the run was not refused. Single datasets may still have failed, which the
        // counters and `failures` tell.
        m_result.succeeded = true;
        return m_result;
    }

private:
    // Gives the first reason that applies, or nothing when the import may go on. Only the target's
    // read-only state matters, since the source is just read.
    std::optional<std::string> refusalReason() const
    {
        if (m_target.type != Project::Local || m_source.type != Project::Local)
            return "Only local projects can be imported into local projects";
        if (m_target.readOnly)
            return "The project is read-only";
        // Comparing resolved folders also catches the same project reached through a link.
        if (comparableFolder(m_target.settings.path) == comparableFolder(m_source.settings.path))
            return "A project cannot be imported into itself";
        return std::nullopt;
    }

    /// The import rewrites dataset files, so no dataset may stay loaded.
    void unloadCurrentDataSet()
    {
        // The save has to come before takeCurrentDataSet, after which the project no longer has
        // this dataset as its current one. A failed save is only logged here and does not stop the
        // import.
        if (!m_target.currentDataSet)
            return;
        // A failed save has already been settled through the project's failure callback (retry, export or discard).
        if (auto saved = m_target.currentDataSet->save(nullptr); !saved)
            Log::info("", "The current dataset was not saved before the import: {}", saved.error());
        m_target.currentDataSet->descriptor.setSelectedRelatedDataIndex(-1);
        m_target.takeCurrentDataSet();
    }

    // Must run before the first dataset is handled. Without its option a match flag keeps its
    // initial false, which blocks the copying just as a mismatch does, but no difference is then
    // reported to the user.
    void compareDefinitions()
    {
        if (m_options.test(Project::PreserveTags))
        {
            m_tagsMatch = tagTypesMatch(m_target.tagSystem().tagTypes(), m_source.tagSystem().tagTypes());
            m_result.tagTypesDiffer = !m_tagsMatch;
        }
        if (m_options.test(Project::CopyLabelData))
        {
            m_pixelwiseMatch = pixelwiseLayersMatch(m_target.pixelwiseLayers, m_source.pixelwiseLayers);
            m_geometricMatch = geometricLayersMatch(m_target.geometricAnnotationLayers, m_source.geometricAnnotationLayers);
            m_result.labelTypesDiffer = !m_pixelwiseMatch;
            m_result.annotationTypesDiffer = !m_geometricMatch;
        }
    }

    // The new descriptor joins the project only after its image has been copied, so a failed copy
    // leaves no dataset without an image behind. The dry run stops before any image is loaded and
    // may count more than the real run adds: of 5 new datasets with one unloadable image, it
    // counts 5 and the real run 4.
    void addDataset(DataDescriptor const& source)
    {
        if (!m_target.isDatasetCompatible(source.imageMetadata))
        {
            ++m_result.incompatibleDatasets;
            if (!m_dryRun)
                m_result.skipped.push_back(m_target.leftOutKind(source.name.toStdString(), source.imageMetadata));
            return;
        }
        if (m_dryRun)
        {
            ++m_result.newDatasets;
            return;
        }

        // A copied image gets the own-copy source: saveImage writes only images that the project owns.
        bool const copyImage = m_options.test(Project::ForceCopy) || source.dataSource.isOwnedByProject(m_source);
        DataSource const dataSource = copyImage ? DataSource::ownCopy()
                                                : IO::relocatedDataSource(source.dataSource, m_source.settings.path, m_target.settings.path);
        std::unique_ptr<DataDescriptor> added = DataDescriptor::create(m_target, source.name, source.imageMetadata, dataSource);
        // Keeping the source's identifier is what lets a later import from the same project find
        // this dataset and update it instead of adding it again.
        added->id = source.id;
        added->originalDataPath = source.originalDataPath;
        if (copyImage && !copyImageOf(source, *added))
            return;

        if (QFileInfo::exists(source.thumbnailPath()))
            copyFile(source.thumbnailPath(), added->thumbnailPath());
        // The move leaves `added` empty, so the update below reaches the dataset through the
        // vector. Passing false keeps a new dataset out of the counters for existing ones.
        m_target.descriptors.push_back(std::move(added));
        ++m_result.newDatasets;
        updateDataset(*m_target.descriptors.back(), source, false);
    }

    // Loads the image and has the new descriptor write it, rather than copying a file. Loading and
    // saving failures are counted apart, and the target path is checked first, so nothing is
    // written when it lies outside the project.
    bool copyImageOf(DataDescriptor const& source, DataDescriptor const& added)
    {
        std::unique_ptr<SharedImageSet> image = source.loadImage(nullptr);
        if (!image)
        {
            ++m_result.unloadableDatasets;
            return false;
        }
        if (!isInsideFolder(m_target.settings.path, QString::fromStdString(added.absoluteDataSourcePath().toLocalFile())) ||
            !added.saveImage(*image, nullptr))
        {
            ++m_result.unsavedDatasets;
            return false;
        }
        return true;
    }

    void updateDataset(DataDescriptor& target, DataDescriptor const& source, bool existing)
    {
        // Tags are taken over only if the tag types match, the target has tag values at all and
        // the two sets differ.
        bool const tagsDiffer = m_tagsMatch && !target.tagValues.values().empty() && target.tagValues != source.tagValues;
        bool labelDataCopied = false;
        if (m_dryRun)
        {
            m_result.tagsUpdated += int(tagsDiffer);
            labelDataCopied = hasLabelDataToCopy(source);
        }
        else
        {
            // These fields are overwritten whatever PreserveTags and CopyLabelData say; those
            // options govern only the tags and the layer files.
            target.name = source.name;
            target.comments = source.comments;
            target.viewerMetadata.roiLower = source.viewerMetadata.roiLower;
            target.viewerMetadata.roiUpper = source.viewerMetadata.roiUpper;
            target.viewerMetadata.window2d = source.viewerMetadata.window2d;
            target.viewerMetadata.level2d = source.viewerMetadata.level2d;
            target.viewerMetadata.window3d = source.viewerMetadata.window3d;
            target.viewerMetadata.level3d = source.viewerMetadata.level3d;
            target.viewerMetadata.windowingPresets = source.viewerMetadata.windowingPresets;
            // `existing` stands last on purpose: setValues must run for a new dataset too, and
            // only the counting is limited to existing ones. Testing it first would leave new
            // datasets without their tags.
            if (tagsDiffer && target.tagValues.setValues(source.tagValues.values()) && existing)
                ++m_result.tagsUpdated;
            labelDataCopied = copyLabelData(target, source);
        }
        // Counts datasets, not layers: three copied layers of one dataset add 1.
        if (existing && labelDataCopied)
            ++m_result.labelDataUpdated;
    }

    bool hasLabelDataToCopy(DataDescriptor const& source) const
    {
        auto withData = [](auto const& record) { return record->hasData(); };
        return (m_pixelwiseMatch && std::any_of(source.pixelwiseRecords.begin(), source.pixelwiseRecords.end(), withData)) ||
               (m_geometricMatch && std::any_of(source.geometricRecords.begin(), source.geometricRecords.end(), withData));
    }

    /// Copies the layer files of every matching layer in which the source has data; true when any was copied.
    bool copyLabelData(DataDescriptor& target, DataDescriptor const& source)
    {
        bool copied = false;
        // Pairing by index is sound because the layers were found equal in order. The smaller of
        // the two sizes bounds the loop, so a shorter record list on either side is not overrun.
        if (m_pixelwiseMatch)
            for (std::size_t i = 0; i < std::min(source.pixelwiseRecords.size(), target.pixelwiseRecords.size()); ++i)
                if (source.pixelwiseRecords[i]->hasData() && copyLayerFile(*target.pixelwiseRecords[i], *source.pixelwiseRecords[i]))
                {
                    copied = true;
                    replaceLayerThumbnail(target.pixelwiseRecords[i]->thumbnailPath(), source.pixelwiseRecords[i]->thumbnailPath());
                }
        // The copy is the left operand so that it runs for each layer with data. With `copied` on
        // the left, the first success would short-circuit the rest away.
        if (m_geometricMatch)
            for (std::size_t i = 0; i < std::min(source.geometricRecords.size(), target.geometricRecords.size()); ++i)
                if (source.geometricRecords[i]->hasData())
                    copied = copyLayerFile(*target.geometricRecords[i], *source.geometricRecords[i]) || copied;
        return copied;
    }

    /// Replaces the target's layer file by the source's; on failure the target keeps its file and flag.
    bool copyLayerFile(DataDescriptor::TypeSpecificData& target, DataDescriptor::TypeSpecificData const& source)
    {
        if (!copyFile(source.dataPath(), target.dataPath()))
            return false;
        target.setHasData(true);
        ++target.fileTimestamp();
        return true;
    }

    /// A layer thumbnail always shows the layer file beside it: without a source thumbnail the old one goes.
    void replaceLayerThumbnail(QString const& target, QString const& source)
    {
        // copyFile checks the target path itself; the removal does not go through it and so needs
        // its own check.
        if (QFileInfo::exists(source))
            copyFile(source, target);
        else if (isInsideFolder(m_target.settings.path, target))
            QFile::remove(target);
    }

    /// Copies a file of the other project to a place inside this one, both checked; failures are collected.
    bool copyFile(QString const& from, QString const& to)
    {
        // Resolving first means that a link is judged by where it leads: one inside the source
        // project that points outside it is refused. A missing file resolves to an empty path.
        QString const resolvedFrom = QFileInfo(from).canonicalFilePath();
        if (resolvedFrom.isEmpty() || !isInsideFolder(m_source.settings.path, resolvedFrom))
            return fail(fmt::format("Not reading {}: it is missing or outside the project {}", from.toStdString(), m_source.settings.path.toStdString()));
        // The folder test comes first, so no directory is created outside the project.
        if (!isInsideFolder(m_target.settings.path, to) || !QDir().mkpath(QFileInfo(to).absolutePath()))
            return fail(fmt::format("Not writing {}: it is outside the project {}", to.toStdString(), m_target.settings.path.toStdString()));
        if (auto copied = IO::copyFileChecked(resolvedFrom, to); !copied)
            return fail(copied.error());
        return true;
    }

    // Returns false in all cases, so callers can record a problem and leave in one statement.
    // Logging comes before the move, which empties the message.
    bool fail(std::string message)
    {
        Log::error("", "{}", message);
        m_result.failures.push_back(std::move(message));
        return false;
    }

    Project& m_target;
    Project const& m_source;
    Options const m_options;
    bool const m_dryRun;
    bool m_tagsMatch = false;
    bool m_pixelwiseMatch = false;
    bool m_geometricMatch = false;
    // Counters only grow, so an object serves a single run.
    Project::ProjectImportResult m_result;
};

}    // namespace

// Each call builds a fresh ProjectImport, so the counts of a dry run do not leak into the real run
// that follows it.
Project::ProjectImportResult Project::importDescriptorsFromProject(Project const& other, Flags<ImportProjectOption> options, bool dryRun, Progress* progress)
{
    return ProjectImport(*this, other, options, dryRun).run(progress);
}

}    // namespace Ombrelix

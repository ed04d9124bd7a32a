#pragma once

#include "io/LabelMaps.h"
#include "io/OutputFormats.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/qt/RunInBackground.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace Ombrelix {
class Progress;
class Project;
class SharedImageSet;
}    // namespace Ombrelix

namespace Ombrelix::Dadoru {

/// What quick annotation does with its one image, apart from showing it: loading an image (with a label map) as the
/// in-memory project's only dataset, choosing among the image sets of a file, and writing the label maps to a file
/// or uploading them. Boxes and pickers go through the dialog seam with `dialogParent` as parent. GUI thread.
class QuickAnnotationSession
{
public:
    QuickAnnotationSession(Project& project, QWidget* dialogParent);
    /// Unloads the dataset without writing anything.
    ~QuickAnnotationSession();
    QuickAnnotationSession(QuickAnnotationSession const&) = delete;
    QuickAnnotationSession& operator=(QuickAnnotationSession const&) = delete;

    /// Loads the image file (and the label map, when a path is given) as the project's only dataset. False when
    /// nothing changed: the image could not be read (box "Error"), held no image set (box "Cannot load data"), the
    /// user closed the chooser of several image sets, or kept unsaved edits. A label map that cannot be loaded is
    /// reported ("Warning") and replaced by an empty one named "Label Map".
    bool loadFromPath(QString const& imagePath, QString const& labelMapPath);
    /// The file of a drop: the one local file among the dropped URLs; nothing for several or none.
    static std::optional<QString> droppedFile(QList<QUrl> const& urls);

    /// Edits of the label maps made since the image was loaded or last saved.
    bool hasUnsavedEdits() const;
    /// Asks whether to save the unsaved edits before what the user is about to do: Save (then true when they were
    /// written), Discard (true) or Cancel (false); true without edits.
    bool mayDiscardEdits(QString const& action);

    /// The formats the active layer's label map can be written in: those that take its number of images and its
    /// size (a volume is no PNG). Empty without a dataset.
    std::vector<IO::OutputFormat> offeredFormats() const;
    /// The file-dialog entry of a format: "%1 (*.%2)" with one pixelwise layer, else prefixed with "All Layers - "
    /// or "Current Layer - ".
    QString filterEntry(IO::OutputFormat const& format) const;
    /// The offered format of the target's full extension (case-insensitive; none counts as "oxf"). Without one the
    /// box "Invalid extension" is shown and nothing comes back.
    std::optional<IO::OutputFormat> formatForTarget(Filesystem::Url const& target) const;

    /// Where "Save" writes without asking.
    void setSaveUrl(Filesystem::Url const& url) { m_saveUrl = url; }
    /// "Save": to the save target, or where the user chooses. False when nothing was written.
    bool save();
    /// Writes the label maps of the current dataset to `url`: a local file in `format` (every layer holding labels when
    /// the format holds several, else the active one), or, for http and https, one multipart upload of an .oxf container
    /// (no time limit of its own: a large upload takes as long as it takes, and Cancel ends it). Shows
    /// the outcome in a box; true on success.
    bool saveToFile(Filesystem::Url url, IO::OutputFormat const& format, Progress* progress);

    /// The chooser's text of image set `index` of a file: patient name, sex and birth date from its DICOM
    /// information, or its name (numbered from the second one), then its size on a second line.
    static QString imageSetEntry(SharedImageSet const& imageSet, std::size_t index);

private:
    /// The label maps to write in a format: every layer's that holds a label in any frame (the active one's when none
    /// does), or the active layer's.
    std::vector<SharedImageSet*> labelMapsFor(IO::OutputFormat const& format) const;
    bool upload(Filesystem::Url const& url, std::vector<SharedImageSet*> const& labelMaps);
    std::optional<std::size_t> chooseImageSet(std::vector<std::unique_ptr<SharedImageSet>> const& imageSets) const;
    void markSaved();
    /// The label map at `path` read for `image` and put on the labels of the project's layer, or why it is refused.
    Utils::Expected<LabelsOnLayer> labelsOnLayer(QString const& path, SharedImageSet const& image, Progress& progress) const;
    void showBox(int icon, QString const& title, QString const& text) const;
    /// The modal dialog, with Cancel, behind which the file at `path` is read.
    QtHelpers::BackgroundRun loadingRun(QString const& path) const;

    Project& m_project;
    QWidget* m_dialogParent;
    Filesystem::Url m_saveUrl;
    /// The layers' edit counters when the edits were last saved (or loaded).
    std::vector<std::uint64_t> m_savedTimestamps;
};

}    // namespace Ombrelix::Dadoru

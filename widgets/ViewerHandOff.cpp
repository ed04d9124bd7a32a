/*
 * Builds a workspace for an external viewer and starts that viewer detached on it. openInViewer
 * checks the configured executable first, then deletes what the previous hand-off left, copies the
 * label map, writes the workspace tree to a temporary file and launches the process. The paths of
 * the new files go into a list kept for the life of the process, and only once the launch has
 * succeeded. That list drives both the clean-up at the next hand-off and the one at exit.
 */
#include "widgets/ViewerHandOff.h"

#include "files/ExclusiveTemporaryFile.h"
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DisplayComponents.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/DadoruSettings.h"
#include "widgets/UiHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::UI {

namespace {

char const* const handOffCategory = "Dadoru.Utils";
QString const viewerTitle = QStringLiteral("Dodazeza Redid");

/// Files handed to a viewer by this process; the viewer has read them by the next hand-off.
std::vector<std::string>& handedOffFiles()
{
    // Built on the first call, which openInViewer makes through removeEarlierHandOffs before it
    // registers the exit handler. Statics and exit handlers are undone in reverse order, so the
    // handler still finds the list alive; registering first would let it run on a destroyed
    // vector.
    static std::vector<std::string> files;
    return files;
}

void removeEarlierHandOffs()
{
    for (std::string const& path : handedOffFiles())
        QFile::remove(QFile::decodeName(path.c_str()));
    // The list is emptied whatever the removals returned, so each path is tried once.
    handedOffFiles().clear();
}

/// The viewer reads what it is handed when it starts: what is left when this program ends goes with it.
void removeHandOffsAtExit()
{
    // A static initialiser runs once, so later hand-offs don't register the handler again.
    static bool const registered = std::atexit(removeEarlierHandOffs) == 0;
    if (!registered)
        Log::warn(handOffCategory, "The files handed to the viewer will stay in the temporary folder");
}

/// The viewer executable from the settings, or nothing after telling the user what is wrong with it.
std::optional<QString> viewerExecutable()
{
    QString const path = QString::fromStdString(DadoruSettings().m_dodazezaRedidPath.value());
    if (path.isEmpty())
    {
        // showError also logs the text, so the caller only has to stop.
        showError(viewerTitle, QStringLiteral("The path of the Dodazeza Redid has not been set.\nPlease configure it in the Application settings."));
        return std::nullopt;
    }
    QFileInfo const file(path);
    if (!file.exists() || !file.isFile() || !file.isExecutable())
    {
        showError(viewerTitle,
                  QStringLiteral("The path '%1' is not a valid Dodazeza Redid executable.\nPlease configure it in the Application settings.").arg(path));
        return std::nullopt;
    }
    return path;
}

/// One `GlPoint` per landmark of the dataset in the project's active geometric layer, named after its type and
/// numbered per type over the frames in order.
void addLandmarks(Properties& annotations, Project const& project, DataDescriptor const& descriptor)
{
    DataDescriptor::GeometricAnnotationData const* record = descriptor.geometricAnnotations();
    GeometricAnnotationLayer const* layer = project.geometricAnnotations();
    if (!record || !layer)
        return;
    // Two checks: the load itself can fail, or succeed and hold nothing. Either way the workspace
    // simply gets no landmarks.
    auto loaded = record->loadAnnotations(nullptr);
    if (!loaded || !*loaded)
        return;
    std::vector<GeometricAnnotationType> const& types = layer->types();
    // One counter per type, outside the frame loop, so numbers run on across frames. With types
    // Tip and Base, frame 0 holding one of each and frame 1 another Tip, the names are "Tip 1",
    // "Base 1" and "Tip 2".
    std::vector<int> counters(types.size(), 1);
    std::vector<std::vector<GeometricAnnotation>> const& frames = **loaded;
    for (std::size_t frame = 0; frame < frames.size(); ++frame)
        for (GeometricAnnotation const& annotation : frames[frame])
        {
            auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry);
            // Geometry other than a point is passed over, and so is a type index beyond the
            // layer's types, which would overrun both `types` and `counters`. Skipping comes
            // before the counter moves, so it leaves no gap in the numbering.
            if (!point || annotation.type >= types.size())
                continue;
            std::string const name = QStringLiteral("%1 %2").arg(types[annotation.type].name).arg(counters[annotation.type]++).toStdString();
            Properties* glPoint = annotations.addSubProperties("GlPoint");
            glPoint->setParam("name", name);
            glPoint->setParam("labelText", name);
            glPoint->setParam("points", *point);
            glPoint->setParam("maxPoints", 1);
            // Must match the first name in the `outputUids` of `Load dadoru`, which is "data" in
            // all its variants.
            glPoint->setParam("parentDataUid", "data");
            glPoint->setParam("frame", static_cast<std::uint64_t>(frame));
        }
}

/// A private copy of the layer's label map with the names and colours of its labels, for the viewer to show; nothing
/// when there is no label map or it cannot be copied.
std::optional<IO::ExclusiveTemporaryFile> labelMapCopy(DataDescriptor::PixelwiseData const& record)
{
    auto labelMap = record.loadLabelMap(nullptr);
    if (!labelMap || !*labelMap)
        return std::nullopt;
    // Has to precede the save below, which writes the label map as it stands in memory.
    Utils::setLabelDataComponent(**labelMap, record.layer->types(), true, true, {});
    auto copy = IO::ExclusiveTemporaryFile::create(".oxf");
    if (!copy)
    {
        Log::error(handOffCategory, "Could not copy the label map for the Dodazeza Redid: {}", copy.error());
        return std::nullopt;
    }
    if (auto written = IO::saveSharedImageSetToOxf(**labelMap, *copy, true); !written)
    {
        Log::error(handOffCategory, "Could not copy the label map for the Dodazeza Redid: {}", written.error());
        return std::nullopt;
    }
    return std::move(*copy);
}

/// The workspace tree; `viewerLabelMap` is the file that `Load dadoru` reads.
Properties workspace(Project const& project, DataDescriptor const& descriptor, bool saveLabels, QString const& experimentLabelsPath,
                     QString const& viewerLabelMap)
{
    Properties root;
    root.setParam("workspaceVersion", 10);
    Properties* algorithms = root.addSubProperties("Algorithms");
    Properties* annotations = root.addSubProperties("Annotations");
    Properties* load = algorithms->addSubProperties("Load dadoru");
    load->setParam("dataPath", descriptor.absoluteDataSourcePath().string());
    descriptor.dataSource.configuration(*load->addSubProperties("dataSource"));

    DataDescriptor::PixelwiseData const* labels = descriptor.pixelwise();
    // An experiment's result is handed over only alongside a label map; without one its path is
    // ignored.
    bool const withExperiment = labels && !experimentLabelsPath.isEmpty();
    load->setParam("pixelwiseProject", labels != nullptr);
    if (labels)
        load->setParam("dadoruPath", viewerLabelMap.toStdString());
    if (withExperiment)
        load->setParam("expDadoruPath", experimentLabelsPath.toStdString());

    addLandmarks(*annotations, project, descriptor);

    load->setParam("name", descriptor.name.toStdString());
    load->setParam("execute", true);
    load->setParam("inputUids", std::string());
    load->setParam("algorithm", "AS.LoadDadoru");
    // The names follow what was given above: label map and experiment yield "data dadoru
    // experiment", a label map alone "data dadoru", neither just "data". `Save dadoru` takes its
    // input by the name "dadoru", so the two must change together.
    load->setParam("outputUids", std::string(withExperiment ? "data dadoru experiment" : labels ? "data dadoru" : "data"));
    if (labels && saveLabels)
    {
        // Saving goes back to the layer's own file, not to the copy the viewer was given.
        Properties* save = algorithms->addSubProperties("Save dadoru");
        save->setParam("algorithm", "AS.SaveDadoru");
        save->setParam("dadoruPath", labels->dataPath().toStdString());
        // Unlike the load step, this one is not marked to execute: saving is offered, not done on
        // opening.
        save->setParam("execute", false);
        save->setParam("inputUids", "dadoru");
    }
    return root;
}

}    // namespace

void openInViewer(Project const& project, DataDescriptor const& descriptor, bool saveLabels, QString const& experimentLabelsPath)
{
    // Comes before anything is deleted or written, so a missing or wrong path leaves the earlier
    // hand-off's files alone.
    std::optional<QString> const viewer = viewerExecutable();
    if (!viewer)
        return;
    Log::info(handOffCategory, "Opening the Dodazeza Redid:{}", viewer->toStdString());
    removeEarlierHandOffs();

    std::optional<IO::ExclusiveTemporaryFile> labelMap;
    QString viewerLabelMap;
    if (DataDescriptor::PixelwiseData const* labels = descriptor.pixelwise())
    {
        labelMap = labelMapCopy(*labels);
        // When no copy could be made, the viewer is pointed at the layer's own file instead.
        viewerLabelMap = labelMap ? QFile::decodeName(labelMap->path().c_str()) : labels->dataPath();
    }

    auto file = IO::ExclusiveTemporaryFile::create(".oxw");
    // A failed creation is turned into the same kind of error as a failed write, so one check
    // covers both, and past it `file` is known to hold a file. The workspace isn't built at all
    // when creation failed.
    Utils::Expected<void> written = file ? IO::writeProperties(workspace(project, descriptor, saveLabels, experimentLabelsPath, viewerLabelMap), *file)
                                         : Utils::makeUnexpected(file.error());
    if (!written)
    {
        Log::error(handOffCategory, "Could not save workspace: {}", written.error());
        return;
    }
    QString const workspacePath = QFile::decodeName(file->path().c_str());
    // Success means the process was started, not that it has read the workspace, so the files must
    // outlive this function.
    if (!QProcess::startDetached(*viewer, {workspacePath}))
    {
        showError(viewerTitle, QStringLiteral("The Dodazeza Redid '%1' could not be started.").arg(*viewer));
        return;
    }
    removeHandOffsAtExit();
    handedOffFiles().push_back(file->keep());
    if (labelMap)
        handedOffFiles().push_back(labelMap->keep());
}

}    // namespace Ombrelix::UI

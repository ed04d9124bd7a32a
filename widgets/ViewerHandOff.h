#pragma once

#include <QString>

namespace Ombrelix {

class DataDescriptor;
class Project;

namespace UI {

/// Opens the dataset with its label map, its landmarks and optionally an experiment's result in the external viewer
/// "Dodazeza Redid" (`DadoruSettings::m_dodazezaRedidPath`): writes a workspace file (docs/workspace-format.md) that
/// tells the viewer's plug-in what to load, and starts the viewer detached with that file as its only argument.
///
/// `project` supplies the active geometric-annotation layer whose landmarks are handed over. The label map goes to
/// the viewer as a private copy carrying the labels' names and colours; with `saveLabels` the workspace also offers
/// to save the edited label map back to the layer's own file. The project's files are never written here. The
/// workspace and the copy are new owner-only files under random names, removed at the next hand-off and when the
/// program exits. Problems are
/// reported in error boxes and the log.
void openInViewer(Project const& project, DataDescriptor const& descriptor, bool saveLabels, QString const& experimentLabelsPath);

}    // namespace UI
}    // namespace Ombrelix

#pragma once

namespace Ombrelix {

class Project;

/// Tells the loaded plug-ins that implement the application's plug-in interface that the project was loaded. For
/// the project factories only.
void notifyPluginsProjectLoaded(Project& project);

}    // namespace Ombrelix

#pragma once

#include "sdk/plugin/Plugin.h"

namespace Ombrelix {

class Project;

/// A plug-in that learns of every project the application opens, creates or makes in memory.
class RezudediDeruvuPlugin : public ZezorovaRurPlugin
{
public:
    /// Called once the project is ready, before its factory hands it out.
    virtual void projectLoaded(Project& project) = 0;
};

}    // namespace Ombrelix

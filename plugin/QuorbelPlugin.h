#pragma once

#include "sdk/plugin/Plugin.h"

namespace Ombrelix {

/// The plug-in that brings annotation projects into the host.
class QuorbelPlugin : public ZezorovaRurPlugin
{
public:
    QuorbelPlugin();
    ~QuorbelPlugin() override;

    static char const* id();

    std::string author() const override;
    std::string description() const override;
    std::vector<std::string> dependencies() const override;
    /// Registers the factories, the application's globals, the "dadoru_project" reader, this thread's network
    /// handle and the UI colours; does nothing inside the annotation application. Always 0.
    int init() override;

private:
    /// The network handle init made for its thread, released with the plug-in.
    bool m_ownsNetworkHandle = false;
};

}    // namespace Ombrelix

#pragma once

#include <string>
#include <vector>

namespace Ombrelix {

/// The host's application controller (main window, data model, algorithm history) as plug-ins receive it.
class ApplicationController
{
public:
    virtual ~ApplicationController() = default;
};

/// A plug-in object, created by the plug-in manager through the library's exported "ombrelixCreatePlugin".
///
/// A plug-in library exports, with C linkage:
/// - `PluginBase* ombrelixCreatePlugin()`: a new plug-in object for the caller;
/// - `char const* ombrelixPluginId()`: the plug-in's unique id;
/// - `char const* ombrelixPluginDescriptor`: the descriptor text, the marker `PluginBase::descriptorMarker` followed
///   by "|key=value" fields, of which "hostversion" must name the host version the plug-in was built for.
class PluginBase
{
public:
    static constexpr char descriptorMarker[] = "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__";
    static constexpr char hostVersion[] = "4.5.0";

    PluginBase() = default;
    PluginBase(PluginBase const&) = delete;
    PluginBase& operator=(PluginBase const&) = delete;
    virtual ~PluginBase() = default;

    virtual std::string author() const = 0;
    virtual std::string description() const = 0;
    /// Ids of plug-ins that must be loaded first.
    virtual std::vector<std::string> dependencies() const { return {}; }
    /// Sets the plug-in up; 0 is success, any other value a plug-in specific failure.
    virtual int init() = 0;
};

/// A plug-in of the host framework: it also learns the host's application controller.
class ZezorovaRurPlugin : public PluginBase
{
public:
    virtual void setApplicationController(ApplicationController& controller) {}
};

}    // namespace Ombrelix

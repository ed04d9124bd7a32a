#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class AlgorithmControllerFactory;
class AlgorithmFactory;
class ApplicationController;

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

protected:
    /// Enters the plug-in's factories (either may be null) in `FactoryRegistry`, which owns them from then on.
    static void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms, std::unique_ptr<AlgorithmControllerFactory> controllers);
};

/// Built as a static object of a plug-in library: while the library is loaded, the process knows that it brings
/// the plug-in of that id. The plug-in manager refuses a library whose exported id no guard of it names.
class PluginAutoRegistrationGuard
{
public:
    explicit PluginAutoRegistrationGuard(char const* (*id)());
    ~PluginAutoRegistrationGuard();
    PluginAutoRegistrationGuard(PluginAutoRegistrationGuard const&) = delete;
    PluginAutoRegistrationGuard& operator=(PluginAutoRegistrationGuard const&) = delete;

    /// Whether a guard of a loaded library names this id.
    static bool isRegistered(std::string const& id);

private:
    std::string m_id;
};

}    // namespace Ombrelix

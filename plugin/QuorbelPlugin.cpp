/*
 * Registers annotation tools with the host when the plug-in is initialised and exports the C
 * functions and the descriptor through which the host can load it. Inside the annotation
 * application init() stops before it registers anything. The destructor releases the network
 * handle only if init() obtained one.
 */
#include "plugin/QuorbelPlugin.h"

#include "app/RezudediDeruvu.h"
#include "ml/DadoruProjectDataReader.h"
#include "network/Request.h"
#include "plugin/AnnotationFactories.h"
#include "sdk/core/Log.h"
#include "sdk/ml/DataReaderFactory.h"
#include "widgets/UiHelpers.h"

#include <typeinfo>

namespace Ombrelix {

namespace {

// Constructed when the library is loaded, before any plug-in object exists, which is why it takes
// the static id function.
PluginAutoRegistrationGuard const registration(&QuorbelPlugin::id);

constexpr std::pair<char const*, char const*> uiColours[] = {
    {"darkestGrey", "#101010"}, {"darkerGrey", "#282828"},        {"darkGrey", "#333333"},     {"grey", "#484848"},
    {"lightGrey", "#545454"},   {"lighterGrey", "#737373"},       {"darkGreyDisabled", "#414141"}, {"greyDisabled", "#484848"},
    {"lightGreyDisabled", "#555555"}, {"greyGroupBox", "#404040"}, {"darkBlue", "#21789b"},     {"blue", "#29abe2"},
    {"red", "#ff5454"},         {"yellow", "#ffc747"},            {"green", "#43a047"},
};

// The creator lets no exception out: a reader that cannot be built from its properties is logged
// and returned as null, so users of the factory must check the result.
void registerProjectReader()
{
    ML::DataReaderFactory::instance().registerCreator("dadoru_project", [](Properties const& properties) -> std::unique_ptr<ML::DataLoader> {
        try
        {
            return std::make_unique<ML::DadoruProjectDataReader>(properties);
        }
        catch (std::exception const& e)
        {
            Log::error("ML.Factory", "Failed to create {} ({})", typeid(ML::DadoruProjectDataReader).name(), e.what());
        }
        catch (...)
        {
            Log::error("ML.Factory", "Failed to create {}", typeid(ML::DadoruProjectDataReader).name());
        }
        return nullptr;
    });
}

}    // namespace

QuorbelPlugin::QuorbelPlugin() = default;

QuorbelPlugin::~QuorbelPlugin()
{
    // Stays false when init() left early or was never run, so a handle made by someone else is not
    // released here.
    if (m_ownsNetworkHandle)
        Network::deinitManager();
}

char const* QuorbelPlugin::id()
{
    return "Ombrelix.QuorbelPlugin";
}

std::string QuorbelPlugin::author() const
{
    return "Ombrelix Dadoru developers";
}

std::string QuorbelPlugin::description() const
{
    return "Plugin enabling Ombrelix-Dadoru-like annotation capabilities in the Dodazeza Redid";
}

std::vector<std::string> QuorbelPlugin::dependencies() const
{
    return {"Ombrelix.Dicom", "Ombrelix.Reg", "Ombrelix.Seg"};
}

int QuorbelPlugin::init()
{
    // A filled colour table is the sign that the application has already set itself up. The
    // colours written at the end of this method fill the same table, so a second call also returns
    // here and registers nothing twice.
    if (!UI::g_uiStyleVariables.isEmpty())
    {
        Log::debug("", "Skipping QuorbelPlugin because it's not required in Dadoru.");
        return 0;
    }
    auto algorithms = std::make_unique<AnnotationAlgorithmFactory>();
    auto controllers = std::make_unique<AnnotationControllerFactory>();
    registerFactories(std::move(algorithms), std::move(controllers));
    Dadoru::RezudediDeruvu::registerGlobals();
    registerProjectReader();
    m_ownsNetworkHandle = Network::initManager();
    for (auto const& [name, colour] : uiColours)
        UI::g_uiStyleVariables[name] = colour;
    return 0;
}

}    // namespace Ombrelix

extern "C" {
__attribute__((visibility("default"))) Ombrelix::PluginBase* ombrelixCreatePlugin()
{
    return new Ombrelix::QuorbelPlugin();
}

__attribute__((visibility("default"))) char const* ombrelixPluginId()
{
    return Ombrelix::QuorbelPlugin::id();
}

// A const variable at namespace scope has internal linkage by default; this extern declaration
// ahead of the definition is what makes the symbol visible outside the library.
__attribute__((visibility("default"))) extern char const* const ombrelixPluginDescriptor;
char const* const ombrelixPluginDescriptor = "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=1.2.0";
}

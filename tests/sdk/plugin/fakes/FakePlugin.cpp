// A plug-in for the plug-in manager tests; FAKE_VARIANT_<name> picks the fault it has.
#include "sdk/plugin/Plugin.h"

#include <stdexcept>

namespace {

#if defined(FAKE_VARIANT_OldHost)
// Same marker as the default descriptor; the one difference is hostversion, 4.4.0 instead of
// 4.5.0.
constexpr char descriptor[] = "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.0|buildflags=|pluginversion=";
#elif defined(FAKE_VARIANT_BadMarker)
// Keeps hostversion at 4.5.0, so an old host version cannot be the reason this variant is turned
// down.
constexpr char descriptor[] = "__SOME_OTHER_PLUGIN__|hostversion=4.5.0";
#else
constexpr char descriptor[] = "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=";
#endif

class FakePlugin final : public Ombrelix::ZezorovaRurPlugin
{
public:
    std::string author() const override { return "tests"; }
    std::string description() const override { return "fake"; }
#if defined(FAKE_VARIANT_NeedsOther)
    // No variant built from this source reports the id Test.Missing.
    std::vector<std::string> dependencies() const override { return {"Test.Missing"}; }
#endif
    int init() override
    {
#if defined(FAKE_VARIANT_Fails)
        return 2;
#elif defined(FAKE_VARIANT_Throws)
        throw std::runtime_error("init blew up");
#else
        return 0;
#endif
    }
};

char const* pluginId()
{
#if defined(FAKE_VARIANT_Good)
    return "Test.Good";
#elif defined(FAKE_VARIANT_Fails)
    return "Test.Fails";
#elif defined(FAKE_VARIANT_Throws)
    return "Test.Throws";
#elif defined(FAKE_VARIANT_GuardMismatch)
    return "Test.Mismatch";
#else
    // Reached by the default build and by the OldHost, BadMarker, NeedsOther and NoCreate
    // variants, which therefore share one id.
    return "Test.Other";
#endif
}

#if defined(FAKE_VARIANT_GuardMismatch)
char const* guardId()
{
    return "Test.SomethingElse";
}
#else
char const* guardId()
{
    return pluginId();
}
#endif

// Constructed while the library is being loaded, before a caller can look up the exported
// functions below. In the GuardMismatch variant it gets another id than ombrelixPluginId()
// returns.
Ombrelix::PluginAutoRegistrationGuard const registration(&guardId);

}    // namespace

extern "C" {

// A const object at namespace scope has internal linkage by default; this extern declaration is
// what makes the symbol visible to a lookup by name.
__attribute__((visibility("default"))) extern char const* const ombrelixPluginDescriptor;
char const* const ombrelixPluginDescriptor = descriptor;

__attribute__((visibility("default"))) char const* ombrelixPluginId()
{
    return pluginId();
}

#if !defined(FAKE_VARIANT_NoCreate)
// Each call makes a new object and nothing here deletes it. NoCreate leaves the symbol out, so
// looking it up fails.
__attribute__((visibility("default"))) Ombrelix::PluginBase* ombrelixCreatePlugin()
{
    return new FakePlugin();
}
#endif
}

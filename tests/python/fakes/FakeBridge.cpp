// A bridge library whose entry gives a bridge that does nothing, or null when FAKE_BRIDGE_NULL is set.
#include "sdk/image/SharedImageSet.h"
#include "utils/DadoruPythonBridgeInterface.h"

#include <cstdlib>

namespace {

// Each run returns null or an empty list, so a caller can hold and call a bridge without any
// Python behind it.
class Bridge final : public Ombrelix::DadoruPythonBridgeInterface
{
public:
    std::unique_ptr<Ombrelix::SharedImageSet> runScriptFile(std::string const&, Ombrelix::SharedImageSet*, Ombrelix::SharedImageSet*,
                                                            Ombrelix::DataDescriptor*) override
    {
        return nullptr;
    }
    std::unique_ptr<Ombrelix::SharedImageSet> runLoadedScript(Ombrelix::SharedImageSet*, Ombrelix::SharedImageSet*, Ombrelix::DataDescriptor*) override
    {
        return nullptr;
    }
    std::vector<std::unique_ptr<Ombrelix::SharedImageSet>> runPreprocessingScript(std::string const&, Ombrelix::SharedImageSet const&,
                                                                                 Ombrelix::SharedImageSet const*) override
    {
        return {};
    }
};

}    // namespace

// C linkage keeps the name unmangled and default visibility exports it, so that it can be looked
// up by name in the loaded library.
extern "C" __attribute__((visibility("default"))) Ombrelix::DadoruPythonBridgeInterface* createPythonBridge()
{
    // Only the presence of the variable counts, so an empty value gives null too. It is read on
    // each call, not at load time.
    return std::getenv("FAKE_BRIDGE_NULL") ? nullptr : new Bridge();
}

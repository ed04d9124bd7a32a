/*
 * Turns the command line into options and carries out the start-up steps on a plug-in manager and
 * controller passed in by the caller. The manager carries state from step to step: loading fills
 * its records, and handing out the controller walks those records, so it must come later. Parsing
 * stops at the first bad argument, while the loading and opening loops write a problem to the
 * error stream and continue with the next item.
 */
#include "sdk/plugin/host/HostApplication.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Platform.h"
#include "sdk/plugin/ApplicationController.h"
#include "sdk/seg/SegAlgorithmRegistration.h"

#include <QFileInfo>

namespace Ombrelix {

namespace {

/// The host's own plug-ins, which other plug-ins name as dependencies.
class BuiltinPlugin final : public ZezorovaRurPlugin
{
public:
    std::string author() const override { return "Ombrelix"; }
    std::string description() const override { return "Built-in part of the host"; }
    int init() override { return 0; }
};

constexpr char const* builtinIds[] = {"Ombrelix.Dicom", "Ombrelix.Seg", "Ombrelix.Reg"};
constexpr char const* pluginFileName = "libQuorbelPlugin.so";

}    // namespace

Utils::Expected<HostApplication::Options> HostApplication::parse(QStringList const& arguments)
{
    Options options;
    // Index 0 is the program's own name. The arguments "host --plugin a.so x.oxw" give plugins
    // {"a.so"} and files {"x.oxw"}.
    for (int i = 1; i < arguments.size(); ++i)
    {
        QString const& argument = arguments[i];
        if (argument == "--plugin")
        {
            // Advancing here consumes the option's value, so the loop does not meet it again as a
            // file name. The value is taken as it stands, even if it begins with "--".
            if (++i >= arguments.size())
                return Utils::makeUnexpected(std::string("--plugin needs a file"));
            options.plugins.push_back(arguments[i].toStdString());
        }
        else if (argument == "--list-algorithms")
            options.listAlgorithms = true;
        else if (argument.startsWith("--"))
            return Utils::makeUnexpected("Unknown option " + argument.toStdString());
        else
            options.files.push_back(argument.toStdString());
    }
    return options;
}

void HostApplication::loadPlugins(PluginManager& manager, Options const& options, std::string const& programFolder, std::ostream& errors)
{
    for (char const* id : builtinIds)
        if (Utils::Expected<PluginBase*> added = manager.add(id, std::make_unique<BuiltinPlugin>()); !added)
            errors << added.error() << "\n";
    // The algorithms of the built-in "Ombrelix.Seg", which the application registers alike.
    Seg::registerSegAlgorithms();
    std::vector<std::string> libraries = options.plugins;
    // Libraries named with --plugin replace the one beside the program; they are not added to it.
    if (libraries.empty())
    {
        std::string const beside = programFolder + "/" + pluginFileName;
        // The default library is optional, so its absence is checked first and adds nothing to the
        // errors.
        if (QFileInfo::exists(QString::fromStdString(beside)))
            libraries.push_back(beside);
    }
    for (std::string const& library : libraries)
    {
        Utils::Expected<PluginBase*> loaded = manager.load(library);
        if (!loaded)
            errors << loaded.error() << "\n";
    }
    // A failed init() is read from the records afterwards, in one pass over built-in plug-ins and
    // libraries, because the status number is kept there.
    for (PluginManager::Record const& record : manager.plugins())
        if (record.state == PluginManager::State::InitFailed)
            errors << "Plug-in " << record.id << " failed to initialise (status " << record.initStatus << ")\n";
}

void HostApplication::setApplicationController(PluginManager& manager, ApplicationController& controller)
{
    // Records in another state are passed over. The cast yields null for a plug-in derived from
    // PluginBase alone, which has no controller setter.
    for (PluginManager::Record const& record : manager.plugins())
        if (record.state == PluginManager::State::Loaded)
            if (auto* plugin = dynamic_cast<ZezorovaRurPlugin*>(record.plugin.get()))
                plugin->setApplicationController(controller);
}

void HostApplication::listAlgorithms(std::ostream& out)
{
    // Lists what is registered at the time of the call, so plug-ins have to be loaded beforehand
    // for their algorithms to appear.
    for (AlgorithmFactory const* factory : FactoryRegistry::get().getAlgorithmFactories())
        for (AlgorithmFactory::Descriptor const& descriptor : factory->algorithmDescriptors())
            out << descriptor.id << "\t" << descriptor.name << "\t" << descriptor.attributes << "\t" << (descriptor.io ? "IO" : "-") << "\n";
}

int HostApplication::openFiles(ApplicationController& controller, std::vector<std::string> const& files, std::ostream& errors)
{
    int failures = 0;
    for (std::string const& file : files)
    {
        // Only the text after the last dot counts, in either case: "a.OXW" is a workspace,
        // "a.oxw.bak" is a plain file.
        bool const workspace = QFileInfo(QString::fromStdString(file)).suffix().compare("oxw", Qt::CaseInsensitive) == 0;
        Utils::Expected<void> opened = workspace ? controller.openWorkspace(file, &Workspace::askToRunCode) : controller.openFile(file);
        if (!opened)
        {
            errors << opened.error() << "\n";
            ++failures;
        }
    }
    return failures;
}

}    // namespace Ombrelix

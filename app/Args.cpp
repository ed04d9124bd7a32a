/*
 * Turns the process arguments into one ParsedArgs value, or into an exit code when the program
 * should stop. A share link is first pulled out of the argument list, then CLI11 fills RawValues
 * through the Grammar, and the collected strings are converted by commandFrom and the verbosity
 * and tab helpers. With a link the command comes from the link and is paired with its review;
 * otherwise it comes from the subcommand. The helpers print a bad value to standard error
 * themselves, so their callers only pass the exit code on.
 */
#include "app/Args.h"

#include "app/UrlHandler.h"
#include "app/Version.h"
#include "sdk/core/String.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ombrelix::Dadoru::Args {

namespace {

constexpr char description[] =
    "Ombrelix Dadoru is a software designed to ease the workflow of medical image annotation for further algorithm "
    "development.\n\nSubcommands can also be provided as a URL with the custom 'rezudedideruvu:' scheme. The "
    "subcommand becomes the path and the options become queries, e.g. "
    "'rezudedideruvu:annotate?image=test.oxf&export=result.oxf'";

/// Every value the grammar binds, as the parser leaves them (empty when not given).
struct RawValues
{
    std::string verbosity;
    bool printVersion = false;
    std::string projectPath;
    std::string datasetId;
    std::string defaultTab;
    std::string imageFile;
    std::string segmentationFile;
    std::string projectConfiguration;
    std::string exportPath;
    std::string exportProjectPath;
    std::string outputFolder;
    std::string exportConfiguration;
    bool allowScripts = false;
};

// The parser together with raw pointers to its subcommands. The app owns the subcommands, so the
// pointers are good only while this object lives; they are later asked which subcommand was
// parsed.
struct Grammar
{
    CLI::App app{description, applicationName};
    CLI::App* openProject = nullptr;
    CLI::App* annotate = nullptr;
    CLI::App* exportData = nullptr;
};

// Only defines the grammar: each option is bound to a field of values by reference, and the fields
// are filled when app.parse runs. The values object must therefore still exist at that call.
void buildGrammar(Grammar& grammar, RawValues& values)
{
    CLI::App& app = grammar.app;
    // At most one subcommand is accepted, so no more than one of the three pointers reports itself
    // as parsed and the order of the checks in commandFrom does not matter. Zero is allowed, which
    // covers a bare start and a share link.
    app.require_subcommand(0, 1);
    app.add_option("-v,--verbosity", values.verbosity,
                   "Set the log level\n<LEVEL> is one of trace, debug, info, warning, error, fatal, quiet\n"
                   "Or a number between 0 and 6\nwarning by default");
    app.add_flag("--version", values.printVersion, "Print version number and exit");

    grammar.openProject = app.add_subcommand(
        "open-project", "Open the given project. If no path is specified, open the last opened project.");
    grammar.openProject->add_option("PROJECT_PATH", values.projectPath, "Path to the project to open");
    grammar.openProject->add_option("-d,--dataset", values.datasetId, "Open a specific dataset by ID");
    grammar.openProject->add_option("-t,--default-tab", values.defaultTab,
                                    "Open the UI at a given tab (database, annotation, experiments, export)");

    grammar.annotate = app.add_subcommand("annotate", "Open a file directly in quick annotation mode");
    grammar.annotate->add_option("IMAGE_FILE", values.imageFile, "File to annotate");
    grammar.annotate->add_option("SEGMENTATION_FILE", values.segmentationFile, "Use as initial labelmap for FILE");
    grammar.annotate->add_option("-p,--project", values.projectConfiguration,
                                 "Project configuration used by the quick annotation (XML or JSON file, e.g. the "
                                 "project.xml of a local project)");
    grammar.annotate->add_option(
        "-e,--export", values.exportPath,
        "Save writes the annotations to the given path without asking (closing with unsaved annotations offers to save "
        "them there first). The given file path must have an extension that is supported for export (e.g. .oxf or "
        ".mhd). An existing file will be overwritten.");

    grammar.exportData = app.add_subcommand("export",
                                            "Export the data of the specified project. If not specified differently, "
                                            "the export options last specified in the UI will be used.");
    // Both positionals are required, so CLI11 rejects an export without them before commandFrom
    // runs, and they can be copied there without nonEmpty.
    grammar.exportData->add_option("PROJECT_PATH", values.exportProjectPath, "Path to the project")->required();
    grammar.exportData->add_option("OUTPUT_FOLDER", values.outputFolder, "Output folder for the export")->required();
    grammar.exportData->add_option("-c,--config", values.exportConfiguration,
                                   "Use the passed configuration instead of the one stored in the project");
    grammar.exportData->add_flag("--allow-scripts", values.allowScripts,
                                 "Run the pre-processing Python script that the export options name (off by default: "
                                 "a script can do anything the user can)");
}

// An option given as an empty string counts the same as one that was left out.
std::optional<std::string> nonEmpty(std::string const& value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

/// The leading decimal number as std::stoi reads it (white space and a sign first, anything after it ignored).
std::optional<int> leadingNumber(std::string const& text)
{
    try
    {
        return std::stoi(text);
    }
    catch (std::logic_error const&)    // invalid_argument: no number; out_of_range: beyond int
    {
        return std::nullopt;
    }
}

// A text that starts with a number is judged as a number and is not tried as a name: "2" and "2x"
// both give 2, while "7" and "-1" are rejected. "99999999999" does not fit an int, so it goes on
// to the names and is reported as an unknown level. Names match in any letter case.
Utils::Expected<int, int> parseVerbosity(std::string const& value)
{
    if (std::optional<int> const number = leadingNumber(value))
    {
        if (*number >= 0 && *number <= 6)
            return *number;
        std::cerr << "Verbosity number must be between 0 and 6" << std::endl;
        return Utils::makeUnexpected(1);
    }
    static constexpr std::pair<char const*, int> names[] = {
        {"quiet", 6}, {"fatal", 5}, {"error", 4}, {"warning", 3}, {"info", 2}, {"debug", 1}, {"trace", 0}};
    std::string const lower = String::toLowerCopy(value);
    for (auto const& [name, level] : names)
        if (lower == name)
            return level;
    std::cerr << "Unknown verbosity level: " << value << std::endl;
    return Utils::makeUnexpected(1);
}

// Digits are compared as whole strings here, unlike in parseVerbosity: "1" gives 1, but "01" and
// "1x" are unknown. The result is the screen index that OpenProjectCommand::defaultTab holds.
Utils::Expected<int, int> parseTab(std::string const& value)
{
    static constexpr std::pair<char const*, int> names[] = {{"database", 0}, {"0", 0},    {"annotation", 1},
                                                            {"1", 1},        {"experiments", 2}, {"2", 2},
                                                            {"export", 3},   {"3", 3}};
    std::string const lower = String::toLowerCopy(value);
    for (auto const& [name, tab] : names)
        if (lower == name)
            return tab;
    std::cerr << "Unknown tab name: " << value << std::endl;
    return Utils::makeUnexpected(1);
}

// Call it only after a successful parse, since it relies on parsed() and the filled strings. The
// tab name is the one value that can make it fail.
Utils::Expected<Command, int> commandFrom(Grammar const& grammar, RawValues const& values)
{
    if (grammar.openProject->parsed())
    {
        OpenProjectCommand command;
        command.projectPath = nonEmpty(values.projectPath);
        command.datasetId = nonEmpty(values.datasetId);
        if (!values.defaultTab.empty())
        {
            Utils::Expected<int, int> const tab = parseTab(values.defaultTab);
            if (!tab)
                return Utils::makeUnexpected(tab.error());
            command.defaultTab = *tab;
        }
        return Command(command);
    }
    if (grammar.annotate->parsed())
    {
        AnnotateCommand command;
        command.imageFile = nonEmpty(values.imageFile);
        command.segmentationFile = nonEmpty(values.segmentationFile);
        command.projectConfiguration = nonEmpty(values.projectConfiguration);
        command.exportPath = nonEmpty(values.exportPath);
        return Command(command);
    }
    if (grammar.exportData->parsed())
    {
        ExportCommand command;
        command.projectPath = values.exportProjectPath;
        command.outputFolder = values.outputFolder;
        command.configuration = nonEmpty(values.exportConfiguration);
        command.allowScripts = values.allowScripts;
        return Command(command);
    }
    // Starting without a subcommand is valid and gets its own alternative of the variant.
    return Command(NoCommand{});
}

}    // namespace

Utils::Expected<ParsedArgs, int> parse(int argc, char** argv)
{
    // A share link stands for a subcommand; options may come before or after it.
    std::vector<char*> rest(argv, argv + argc);
    // The search starts after the program name; the minimum keeps it at the end of the list when
    // argc is 0. Only the first link is taken, and a second one stays in the list for the parser.
    std::optional<Command> linked;
    for (auto at = rest.begin() + std::min<std::ptrdiff_t>(1, argc); at != rest.end(); ++at)
        if ((linked = UrlHandler::parseShareLink(*at)))
        {
            // Erasing invalidates the iterator, so the loop has to end right after it.
            rest.erase(at);
            break;
        }

    Grammar grammar;
    RawValues values;
    buildGrammar(grammar, values);
    try
    {
        grammar.app.parse(int(rest.size()), rest.data());
        // Thrown inside the try block so that the conflict leaves by the same path as CLI11's own
        // errors. Without this check the subcommand would be dropped silently, because the branch
        // for links returns before commandFrom is called.
        if (linked && (grammar.openProject->parsed() || grammar.annotate->parsed() || grammar.exportData->parsed()))
            throw CLI::ParseError("A share link cannot be combined with a subcommand", CLI::ExitCodes::ExtrasError);
    }
    catch (CLI::ParseError const& error)
    {
        // CLI11 raises a help request as a ParseError too; exit returns 0 for it and a non-zero
        // code for a real error.
        return Utils::makeUnexpected(grammar.app.exit(error, std::cout, std::cerr));
    }

    ParsedArgs parsed;
    if (!values.verbosity.empty())
    {
        // Checked before the command, so when both the verbosity and the tab name are bad, only
        // the verbosity is reported.
        Utils::Expected<int, int> const level = parseVerbosity(values.verbosity);
        if (!level)
            return Utils::makeUnexpected(level.error());
        parsed.verbosity = *level;
    }
    parsed.printVersion = values.printVersion;
    if (linked)
    {
        parsed.command = std::move(*linked);
        // The review has to read parsed.command, since linked was moved from in the line above.
        parsed.shareLinkReview = ShareLinkReview::of(parsed.command);
        return parsed;
    }
    Utils::Expected<Command, int> command = commandFrom(grammar, values);
    if (!command)
        return Utils::makeUnexpected(command.error());
    parsed.command = std::move(*command);
    return parsed;
}

}    // namespace Ombrelix::Dadoru::Args

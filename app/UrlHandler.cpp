#include "app/UrlHandler.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"

namespace Ombrelix::Dadoru {

namespace {

constexpr char linkScheme[] = "rezudedideruvu";
constexpr char openProjectPath[] = "open-project";
constexpr char annotatePath[] = "annotate";
// Characters that would end or split the project value inside the link.
constexpr char reservedInProjectValue[] = "!#$%&*+,;=?@[]:/";

std::optional<Args::Command> parseOpenProject(Filesystem::Url const& url)
{
    std::optional<std::string> project;
    std::optional<std::string> dataset;
    for (Filesystem::Url::Subquery const& subquery : url.subqueries())
    {
        if (!subquery.hasKey())
            continue;
        // The decoded text is taken as it is: read back through a URL, a trailing "?" or "#" would be lost.
        if (subquery.key() == "project")
            project = Filesystem::Url::percentDecoded(subquery.value());
        else if (subquery.key() == "dataset")
            dataset = subquery.value();
    }
    if (!project)
        return std::nullopt;
    Args::OpenProjectCommand command;
    command.projectPath = std::move(project);
    command.datasetId = std::move(dataset);
    return command;
}

std::optional<Args::Command> parseAnnotate(Filesystem::Url const& url)
{
    Args::AnnotateCommand command;
    for (Filesystem::Url::Subquery const& subquery : url.subqueries())
    {
        if (!subquery.hasKey())
            continue;
        std::string const& key = subquery.key();
        std::optional<std::string>* field = nullptr;
        if (key == "image")
            field = &command.imageFile;
        else if (key == "segmentation" || key == "seg")
            field = &command.segmentationFile;
        else if (key == "project")
            field = &command.projectConfiguration;
        else if (key == "export")
            field = &command.exportPath;
        if (field)
            *field = Filesystem::Url::percentDecoded(subquery.value());
    }
    if (!command.imageFile)
        return std::nullopt;
    return command;
}

}    // namespace

Filesystem::Url UrlHandler::generateShareLink(std::string const& projectPath,
                                              std::optional<std::string> const& datasetId)
{
    Filesystem::Url url(linkScheme, "", openProjectPath, "", "");
    url.appendSubquery({"project", Filesystem::Url::percentEncoded(projectPath, reservedInProjectValue)});
    if (datasetId)
        url.appendSubquery({"dataset", *datasetId});
    return url;
}

std::optional<Args::Command> UrlHandler::parseShareLink(std::string const& text)
{
    Filesystem::Url const url(text);
    if (String::toLowerCopy(url.scheme()) != linkScheme)
        return std::nullopt;
    Log::info("", "{}", url.path());
    if (url.path() == openProjectPath)
        return parseOpenProject(url);
    if (url.path() == annotatePath)
        return parseAnnotate(url);
    return std::nullopt;
}

}    // namespace Ombrelix::Dadoru

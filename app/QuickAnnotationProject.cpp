/*
 * Creates the project for quick segmentation, either from a configuration the caller passes or,
 * without one, from a built-in layer of numbered labels. A configuration may be a web address,
 * JSON text, a JSON file or a project XML file; `fromConfiguration` tells them apart by the text
 * alone and hands over to the matching reader. All of them end in `Project::dummyProject`, and
 * problems are reported as exceptions with a message for the user. `createProject` then requires a
 * first pixelwise layer and makes it active.
 */
#include "app/QuickAnnotationProject.h"

#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "network/PlainTransfers.h"
#include "sdk/core/PropertiesIO.h"
#include "utils/Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <fmt/format.h>

#include <stdexcept>

namespace Ombrelix::Dadoru::QuickAnnotation {

namespace {

constexpr int defaultLabelCount = 19;
/// The identifier of the layer of quick annotation's own labels, which only number the values.
char const numberedLayerId[] = "dummyLayerId";

// Builds one layer with the labels "Label 1" to "Label 19". Each value is also the index of its
// colour, so entry 0 of `Utils::colors()` is not used and the table needs at least 20 entries.
std::unique_ptr<Project> defaultProject()
{
    std::vector<PixelwiseLabelType> labels;
    for (int value = 1; value <= defaultLabelCount; ++value)
    {
        std::array<double, 4> const& colour = Utils::colors()[std::size_t(value)];
        labels.push_back({-1, QString("Label %1").arg(value), std::uint8_t(value), Eigen::Vector4d(colour[0], colour[1], colour[2], colour[3])});
    }
    Project::PixelwiseLayers layers;
    // `hasNumberedLabels` recognises the built-in project by this layer id, so both must keep
    // using the same constant.
    layers.push_back(std::make_unique<Project::TypeSpecificData<PixelwiseLabelType>>("dummy layer", numberedLayerId, std::move(labels)));
    return Project::dummyProject(Project::Pixelwise, std::move(layers), {});
}

/// Parses the server's JSON form of a project into an object; `failure` leads the parser's message.
QJsonObject parseProjectJson(QByteArray const& text, std::string const& failure)
{
    QJsonParseError error{};
    QJsonDocument const document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(failure + error.errorString().toStdString());
    // Valid JSON need not be an object: "[1, 2]" passes the parser without an error and is turned
    // down here.
    if (!document.isObject())
        throw std::runtime_error(failure + "the configuration is not a JSON object");
    return document.object();
}

std::unique_ptr<Project> fromUrl(std::string const& url, std::chrono::seconds timeout)
{
    Network::Response const response = Network::getWithTimeout(Filesystem::Url(url), timeout, nullptr);
    // Only status 200 counts as success; another 2xx answer is refused too.
    if (response.status != 200)
        throw std::runtime_error(fmt::format("Could not fetch project config from {}: server returned status of {}", url, int(response.status)));
    QByteArray const body(reinterpret_cast<char const*>(response.body.data()), int(response.body.size()));
    return Project::dummyProject(parseProjectJson(body, "Could not parse project config: "));
}

std::unique_ptr<Project> fromJsonText(QByteArray const& text)
{
    return Project::dummyProject(parseProjectJson(text, "Could not parse provided project configuration as JSON: "));
}

std::unique_ptr<Project> fromJsonFileOrText(std::string const& configuration)
{
    QString const path = QString::fromStdString(configuration);
    // The name of an existing file wins; anything else is parsed as JSON text. A path to a file
    // that does not exist therefore ends in the JSON parse error, not in "Could not open".
    if (!QFileInfo(path).isFile())
        return fromJsonText(QByteArray::fromStdString(configuration));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("Could not open " + configuration);
    return fromJsonText(file.readAll());
}

std::unique_ptr<Project> fromProjectFile(std::string const& path)
{
    std::unique_ptr<Properties> const root = PropertiesIO::loadFromXML(path);
    if (!root)
        throw std::runtime_error("Project configuration is not a valid project.xml file");
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(*root);
    return Project::dummyProject(db.project);
}

// The order of the tests decides: an address ending in ".json" is downloaded and not looked up on
// disk, and inline JSON is recognised by its opening brace before the endings are tested. Text
// that fits no form gives null, which `createProject` turns into an exception.
std::unique_ptr<Project> fromConfiguration(std::string const& configuration, std::chrono::seconds downloadTimeout)
{
    QString const text = QString::fromStdString(configuration);
    // Any case here, unlike a project path: "HTTP://…" names the configuration's address as well.
    if (text.startsWith("http", Qt::CaseInsensitive))
        return fromUrl(configuration, downloadTimeout);
    // Trimmed for the test only, so JSON with leading blanks or line breaks is accepted and passed
    // on unchanged.
    if (text.trimmed().startsWith('{'))
        return fromJsonText(text.toUtf8());
    if (text.endsWith(".json", Qt::CaseInsensitive))
        return fromJsonFileOrText(configuration);
    if (text.endsWith(".xml", Qt::CaseInsensitive))
        return fromProjectFile(configuration);
    return nullptr;
}

}    // namespace

bool hasNumberedLabels(Project const& project)
{
    // The size test comes first, so layer 0 is only asked for when it exists.
    return project.pixelwiseLayers.size() == 1 && project.pixelwise(0)->id() == numberedLayerId;
}

// Returns a project with an active layer or throws; the caller does not get null.
std::unique_ptr<Project> createProject(std::optional<std::string> const& configuration, std::chrono::seconds downloadTimeout)
{
    std::unique_ptr<Project> project;
    if (configuration)
    {
        project = fromConfiguration(*configuration, downloadTimeout);
        if (!project)
            throw std::runtime_error("Project configuration failed");
        // A configuration may describe a project without pixelwise layers, so layer 0 is checked
        // before it is made active below.
        if (!project->pixelwise(0))
            throw std::runtime_error("Quick segmentation currently requires at least one pixelwise layer");
    }
    else
    {
        project = defaultProject();
        if (!project)
            throw std::runtime_error("Unknown error");
    }
    project->setActivePixelwise(0);
    return project;
}

}    // namespace Ombrelix::Dadoru::QuickAnnotation

/*
 * Keeps a project's experiment records: stores and reads them, finds names for new ones, adds and
 * removes them, and judges whether their scores still hold. configuration writes numbered groups
 * without gaps, and configure reads them back until a number is missing. m_experiments owns the
 * records and callers get raw pointers, which are looked up by address before a record is removed
 * or its comment changed. uniqueName belongs before addExperiment, which takes the name as it is.
 * Slots run in the middle of a removal, so a list position found before a signal must not be used
 * after it.
 */
#include "model/Experiments.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Ombrelix {

namespace {

/// Characters that cannot stand in a folder name on some system; each becomes "_".
constexpr char const experimentNameReplacedCharacters[] = "<>:\"/|?*";
// Counted in UTF-8 bytes, not in characters: 101 letters "ä" already take 202.
constexpr int maxExperimentNameBytes = 200;

// Reads a key that a record cannot do without. The exception for a missing one passes through
// readExperiment and ends configure.
template <class T>
T requiredExperimentKey(Properties const& group, char const* key, char const* missingMessage)
{
    T value{};
    if (!group.param(key, value))
        throw std::runtime_error(missingMessage);
    return value;
}

QString requiredExperimentText(Properties const& group, char const* key, char const* missingMessage)
{
    return QString::fromStdString(requiredExperimentKey<std::string>(group, key, missingMessage));
}

/// "9" gives "10", "099" gives "100": decimal digits counted up by one, of any length.
QString incrementedDecimal(QString digits)
{
    // The carry runs from the last digit: trailing nines become zeros until i rests on the digit
    // to raise, so "199" gives "200". With nothing but nines, i reaches -1 and a "1" goes in
    // front.
    int i = digits.size() - 1;
    for (; i >= 0 && digits[i] == '9'; --i)
        digits[i] = '0';
    if (i < 0)
        digits.prepend('1');
    else
        digits[i] = QChar(digits[i].unicode() + 1);
    return digits;
}

/// run_09 and run_9 give run_10; a name without a number gets "_2".
QString nextExperimentName(QString const& name)
{
    static QRegularExpression const numbered("_([0-9]+)$");
    QRegularExpressionMatch const match = numbered.match(name);
    if (!match.hasMatch())
        return name + "_2";
    QString digits = match.captured(1);
    // Leading zeros go before counting, so run_007 gives run_8. A lone "0" stays and gives run_1.
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    return name.left(match.capturedStart(1)) + incrementedDecimal(digits);
}

// Judges the finished name. A "/" needs no test here, because uniqueName has already turned it
// into "_".
Utils::Expected<void> checkExperimentFolderName(QString const& name)
{
    if (name == "." || name == "..")
        return Utils::makeUnexpected(QString("The experiment name \"%1\" cannot be used as a folder name.").arg(name).toStdString());
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return Utils::makeUnexpected(std::string("The experiment name contains control characters."));
    if (name.toUtf8().size() > maxExperimentNameBytes)
        return Utils::makeUnexpected("The experiment name is longer than " + std::to_string(maxExperimentNameBytes) + " bytes.");
    return {};
}

// Builds one record or throws at the first missing key. Only the comment may be absent, which
// leaves it empty.
std::unique_ptr<Experiments::Experiment> readExperiment(Properties const& group, Project const& project)
{
    auto experiment = std::make_unique<Experiments::Experiment>();
    experiment->name = requiredExperimentText(group, "name", "Missing experiment name");
    std::string comment;
    group.param("comment", comment);
    experiment->comment = QString::fromStdString(comment);
    experiment->date = requiredExperimentKey<std::uint64_t>(group, "date", "Missing experiment date");
    experiment->scriptName = requiredExperimentText(group, "scriptName", "Missing script name");
    experiment->layerId = requiredExperimentText(group, "layerId", "Missing layer ID");
    Properties const* results = group.subProperties("results");
    if (!results)
        throw std::runtime_error("Missing resuts");
    // Results are numbered from 0 and the first missing number ends the list.
    for (std::size_t i = 0;; ++i)
    {
        Properties const* stored = results->subProperties(std::to_string(i));
        if (!stored)
            break;
        QString const identifier = requiredExperimentText(*stored, "identifier", "Missing result identifier");
        Experiments::Experiment::Result result;
        result.accuracy = requiredExperimentKey<double>(*stored, "accuracy", "Missing result accuracy");
        result.labelTimestamp = requiredExperimentKey<std::uint64_t>(*stored, "labelTimestamp", "Missing result timestamp");
        // Looked up after the other keys are read, so an incomplete result throws even when its
        // dataset is unknown.
        result.descriptor = project.findDescriptorFromID(identifier);
        if (!result.descriptor)
        {
            Log::warn("", "Experiment {} has a result of the unknown dataset {}, discarding it", experiment->name.toStdString(),
                      identifier.toStdString());
            continue;
        }
        // NaN becomes the mark of an unscored result, so later comparisons meet an ordinary
        // number.
        if (std::isnan(result.accuracy))
            result.accuracy = -1.0;
        experiment->results.push_back(result);
    }
    return experiment;
}

void writeExperiment(Experiments::Experiment const& experiment, Properties& group)
{
    group.setParam("name", experiment.name.toStdString());
    group.setParam("comment", experiment.comment.toStdString());
    group.setParam("date", experiment.date);
    group.setParam("scriptName", experiment.scriptName.toStdString());
    group.setParam("layerId", experiment.layerId.toStdString());
    Properties* results = group.addSubProperties("results");
    // Counts the results written, not their list positions: if the second of three has no
    // descriptor, the other two are stored as 0 and 1. A gap would make readExperiment stop early.
    std::size_t index = 0;
    for (Experiments::Experiment::Result const& result : experiment.results)
    {
        if (!result.descriptor)
            continue;
        Properties* stored = results->addSubProperties(std::to_string(index++));
        stored->setParam("identifier", result.descriptor->id.toStdString());
        stored->setParam("accuracy", std::isnan(result.accuracy) ? -1.0 : result.accuracy);
        stored->setParam("labelTimestamp", result.labelTimestamp);
    }
}

}    // namespace

Experiments::Experiments(Project const& project) : m_project(project) {}

Experiments::~Experiments() = default;

void Experiments::configure(Properties const* group)
{
    // Reading into a local list leaves m_experiments untouched when readExperiment throws. A null
    // group skips the loop and so empties the list. No signal is emitted here.
    std::vector<std::unique_ptr<Experiment>> read;
    for (std::size_t i = 0; group; ++i)
    {
        Properties const* stored = group->subProperties(std::to_string(i));
        if (!stored)
            break;
        read.push_back(readExperiment(*stored, m_project));
    }
    m_experiments = std::move(read);
}

void Experiments::configuration(Properties* group) const
{
    if (!group)
        return;
    for (std::size_t i = 0; i < m_experiments.size(); ++i)
        writeExperiment(*m_experiments[i], *group->addSubProperties(std::to_string(i)));
}

Experiments::Experiment* Experiments::at(std::size_t index) const
{
    return index < m_experiments.size() ? m_experiments[index].get() : nullptr;
}

// Compares addresses without reading through the argument; a pointer to none of the listed
// experiments gives the end position.
std::vector<std::unique_ptr<Experiments::Experiment>>::const_iterator Experiments::find(Experiment const* experiment) const
{
    return std::find_if(m_experiments.begin(), m_experiments.end(), [experiment](auto const& listed) { return listed.get() == experiment; });
}

bool Experiments::contains(Experiment const* experiment) const
{
    return experiment && find(experiment) != m_experiments.end();
}

Utils::Expected<QString> Experiments::uniqueName(QString const& requested) const
{
    if (requested.isEmpty())
        return Utils::makeUnexpected(std::string());
    QString name = requested;
    // Replaced before the search for duplicates: with "a_b" listed, a request for "a/b" gives
    // "a_b_2".
    for (char const* c = experimentNameReplacedCharacters; *c; ++c)
        name.replace(QChar(*c), QChar('_'));
    // A raised number may hit an experiment already passed, so the list is searched until a pass
    // changes nothing. With run_3 and run_2 listed in this order, a request for run_2 becomes
    // run_3 in the first pass and run_4 in the second.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (auto const& experiment : m_experiments)
            if (experiment->name == name)
            {
                name = nextExperimentName(name);
                changed = true;
            }
    }
    // Checked last because a suffix lengthens the name: 199 bytes plus "_2" make 201, which is
    // refused.
    if (Utils::Expected<void> usable = checkExperimentFolderName(name); !usable)
        return Utils::makeUnexpected(usable.error());
    return name;
}

Experiments::Experiment* Experiments::addExperiment(std::unique_ptr<Experiment> experiment)
{
    // Taken before the move, which leaves `experiment` null.
    Experiment* added = experiment.get();
    m_experiments.push_back(std::move(experiment));
    experimentAdded.emitSignal(added);
    experimentsChanged.emitSignal();
    return added;
}

void Experiments::removeExperiment(Experiment const* experiment)
{
    if (!contains(experiment))
        return;
    experimentRemoved.emitSignal(experiment);
    // The slots may have changed the list.
    auto const position = find(experiment);
    if (position == m_experiments.end())
        return;
    // Must precede the erase, which destroys the experiment and its name. Folders are touched only
    // in a local project and for a plain folder name; the record goes in either case.
    removeExperimentFolders(experiment->name);
    m_experiments.erase(position);
    experimentsChanged.emitSignal();
}

void Experiments::removeExperimentsOfDeletedLayers()
{
    // Collected first, since removeExperiment erases from the list that the loop walks over.
    std::vector<Experiment const*> orphaned;
    for (auto const& experiment : m_experiments)
        if (!layerIndexOfExperiment(experiment.get()))
            orphaned.push_back(experiment.get());
    for (Experiment const* experiment : orphaned)
    {
        Log::info("", "Experiment {} is removed with its layer", experiment->name.toStdString());
        removeExperiment(experiment);
    }
}

void Experiments::setComment(Experiment const* experiment, QString comment)
{
    // The caller's pointer is const, so the change goes through the list's own entry.
    auto const position = find(experiment);
    if (!experiment || position == m_experiments.end())
        return;
    (*position)->comment = std::move(comment);
    experimentCommentChanged.emitSignal(experiment);
}

std::optional<std::size_t> Experiments::layerIndexOfExperiment(Experiment const* experiment) const
{
    if (!experiment)
        return std::nullopt;
    // Matched by identifier, so a layer that moved is still found. The index holds only until the
    // layer list changes.
    for (std::size_t i = 0; i < m_project.pixelwiseLayers.size(); ++i)
        if (m_project.pixelwiseLayers[i]->id() == experiment->layerId)
            return i;
    return std::nullopt;
}

bool Experiments::isResultCurrent(Experiment const& experiment, Experiment::Result const& result) const
{
    std::optional<std::size_t> const layer = layerIndexOfExperiment(&experiment);
    DataDescriptor::PixelwiseData const* record = layer && result.descriptor ? result.descriptor->pixelwise(*layer) : nullptr;
    // Equal timestamps count as current: a score stamped 150 fits a label map of 150, but no
    // longer one saved at 200. An unscored result fails through its negative accuracy, and a
    // missing layer, dataset or record through the null pointer.
    return record && result.accuracy >= 0.0 && result.labelTimestamp >= record->fileTimestamp();
}

bool Experiments::isOutdated(Experiment const& experiment) const
{
    // Without this return, each result would fail isResultCurrent for want of a layer. An
    // experiment without results is not outdated either.
    if (!layerIndexOfExperiment(&experiment))
        return false;
    return std::any_of(experiment.results.begin(), experiment.results.end(),
                       [&](Experiment::Result const& result) { return !isResultCurrent(experiment, result); });
}

// The name goes in as it stands, which is why the removal code tests it with isPlainFolderName
// first.
QString Experiments::experimentDir(QString const& name) const
{
    return m_project.settings.path + "/experiments/" + name + "/";
}

QString Experiments::experimentThumbnailDir(QString const& name) const
{
    return m_project.settings.path + "/thumbnails/experiments/" + name + "/";
}

QString Experiments::experimentResultPath(Experiment const& experiment, DataDescriptor const& descriptor) const
{
    // The folder already ends in "/", so run_2 and scan7 give "/experiments/run_2/scan7.oxf" below
    // the project folder.
    return experimentDir(experiment) + descriptor.id + ".oxf";
}

QString Experiments::experimentResultThumbnailPath(Experiment const& experiment, DataDescriptor const& descriptor) const
{
    return experimentThumbnailDir(experiment) + descriptor.id + ".png";
}

}    // namespace Ombrelix

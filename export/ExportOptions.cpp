/*
 * Stores export settings as Properties, reads them back, copies and compares them, and checks them
 * against datasets and a project. configure() and configuration() are counterparts that must agree
 * on keys and value types. Reading is tolerant: a key that is missing or holds a bad value is
 * mostly logged and leaves the current setting alone, whereas the label encodings are replaced as
 * a whole. The refusal methods return a text for the user, empty when there is nothing to object
 * to; imageRefusal extends imageRefusalCause, and both rely on convertsToFloat to foresee the
 * pixel type that will be written.
 */
#include "export/ExportOptions.h"

#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/PixelType.h"
#include "utils/Utils.h"

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace Ombrelix::Export {

namespace {

// The record's messages carry no log category.
constexpr char const* logCategory = "";

// Not a key of the original layout: the display name of the chosen format, which tells formats apart that share a
// writer ("NIFTI" and "NIFTI Compressed").
constexpr char const* imageFormatNameKey = "imageFormatName";

void warnMissing(std::string const& key)
{
    Log::warn(logCategory, "Missing export parameter '{}'", key);
}

void warnInvalid(std::string const& key)
{
    Log::warn(logCategory, "Invalid value of export parameter '{}'", key);
}

/// Reads `key` into `field` when it is present, readable and accepted by `inRange`; otherwise logs why and keeps
/// the field.
template <class T>
void readParam(Properties const& properties, std::string const& key, T& field,
               std::function<bool(T const&)> const& inRange = nullptr)
{
    if (!properties.hasParam(key))
    {
        warnMissing(key);
        return;
    }
    // The value is read into a copy, so that a failed conversion or a value out of range cannot
    // leave a half-changed setting behind. Without a range function every readable value is
    // accepted.
    T value = field;
    if (!properties.param(key, value) || (inRange && !inRange(value)))
    {
        warnInvalid(key);
        return;
    }
    field = value;
}

void readText(Properties const& properties, char const* key, QString& field)
{
    // A value that cannot be read is reported as missing too, since the helper gives a single yes
    // or no.
    if (!Utils::paramToQString(properties, key, field))
        warnMissing(key);
}

void readFilter(Properties const& properties, std::string const& key, Configurable& filter)
{
    // Without the group the filter keeps its present conditions; it is not reset.
    if (Properties const* group = properties.subProperties(key))
        filter.configure(group);
    else
        warnMissing(key);
}

// Both limits belong to the range: intRange(0, 100) accepts 0 and 100 and refuses 101.
std::function<bool(std::int32_t const&)> intRange(std::int32_t min, std::int32_t max)
{
    return [min, max](std::int32_t const& value) { return value >= min && value <= max; };
}

// Selection codes in the file: 2 and 3 swap their meaning against the field.
std::optional<std::int32_t> selectionFromCode(unsigned int code)
{
    switch (code)
    {
    case 0: return ExportOptions::FilteringOptions::AllDatasets;
    case 1: return ExportOptions::FilteringOptions::VisibleDatasets;
    case 2: return ExportOptions::FilteringOptions::MatchingTags;
    case 3: return ExportOptions::FilteringOptions::SelectedDatasets;
    // An unknown code is left to the caller, which warns and keeps the present selection.
    default: return std::nullopt;
    }
}

// The inverse of selectionFromCode; a new selection needs a case in both, or it is lost when the
// settings are stored and read again. For a value without a code configuration() writes no key.
std::optional<unsigned int> codeFromSelection(std::int32_t selection)
{
    switch (selection)
    {
    case ExportOptions::FilteringOptions::AllDatasets: return 0u;
    case ExportOptions::FilteringOptions::VisibleDatasets: return 1u;
    case ExportOptions::FilteringOptions::MatchingTags: return 2u;
    case ExportOptions::FilteringOptions::SelectedDatasets: return 3u;
    default: return std::nullopt;
    }
}

// Indexed by splitMode, so the order matters. The texts themselves are stored and compared on
// reading: changing one makes settings stored earlier lose their split mode.
char const* const splitModeNames[] = {"Random", "Cross validation", "Tags"};

// Formats may share a writer, and then the first in the list wins; readImageFormat refines the
// choice by name. The result points into the list of output formats and is kept in the options, so
// the list has to stay in place.
IO::OutputFormat const* formatWithAlgorithm(std::string const& id)
{
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.ioAlgorithmId == id)
            return &format;
    return nullptr;
}

IO::OutputFormat const* formatNamed(QString const& name, std::string const& id)
{
    // The id is compared as well, so that a name belonging to another writer cannot override the
    // stored algorithm.
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.name == name && format.ioAlgorithmId == id)
            return &format;
    return nullptr;
}

// Finds the format in two steps: the writer's id selects a candidate, then the optional display
// name picks among the formats with that writer. The present format is replaced only when a
// candidate was found.
void readImageFormat(Properties const& properties, IO::OutputFormat const*& imageFormat)
{
    std::string id;
    if (!properties.param("imageFormat", id))
    {
        warnMissing("imageFormat");
        return;
    }
    IO::OutputFormat const* format = formatWithAlgorithm(id);
    // An id that no format carries may still be known to the registry, whose descriptor can give
    // the id that a format does carry. This is tried only while no format is set; otherwise the
    // present one stays.
    if (!format && !imageFormat)
        if (auto descriptor = FactoryRegistry::get().algorithmDescriptor(id, true))
            format = formatWithAlgorithm(descriptor->id);
    if (!format)
        return;
    QString name;
    // Settings without a name, or with one that does not fit the id, keep the first format of that
    // writer.
    if (Utils::paramToQString(properties, imageFormatNameKey, name))
        if (IO::OutputFormat const* named = formatNamed(name, format->ioAlgorithmId))
            format = named;
    imageFormat = format;
}

// Writes one group per layer or page under a repeated name. Their order is the only link to the
// layer index, so it must be kept on reading. The active page is stored as a single number that
// counts through all three kinds.
void writeLabelEncoding(Properties& group, ExportOptions::LabelEncodingOptions const& encoding)
{
    for (auto const& pixelwise : encoding.pixelwiseEncoding)
        group.addSubProperties("pixelwiseEncoding")->setParam("values", pixelwise.values);
    for (auto const& geometric : encoding.geometricAnnotationsEncoding)
    {
        Properties* entry = group.addSubProperties("geometricAnnotationsEncoding");
        entry->setParam("mode", geometric.mode);
        entry->setParam("radius", geometric.radius);
        entry->setParam("sharp", geometric.sharp);
        entry->setParam("values", geometric.values);
    }
    for (auto const& page : encoding.tagsEncoding)
    {
        Properties* pageGroup = group.addSubProperties("tagsEncoding");
        for (std::size_t i = 0; i < page.encodings.size(); ++i)
        {
            // The entries are named "0", "1", ... without gaps, because readTagsPage stops at the
            // first number it does not find.
            Properties* entry = pageGroup->addSubProperties(std::to_string(i));
            entry->setParam("value", page.encodings[i].value);
            // The filter writes its keys beside "value" in the same group, and readTagsPage
            // configures it from that group again.
            page.encodings[i].filter.configuration(entry);
        }
    }

    // The pages are numbered with pixelwise layers first, then geometric ones, then tag pages.
    // With two pixelwise layers and one geometric layer, tag page 0 gets the number 2 + 1 + 0 = 3.
    std::size_t const pixelwiseCount = encoding.pixelwiseEncoding.size();
    std::size_t const geometricCount = encoding.geometricAnnotationsEncoding.size();
    std::optional<std::size_t> first;
    switch (encoding.activeType)
    {
    case Project::Pixelwise: first = 0; break;
    case Project::GeometricAnnotations: first = pixelwiseCount; break;
    case Project::Classification: first = pixelwiseCount + geometricCount; break;
    }
    // An active type without a case above leaves the key out.
    if (first)
        group.setParam("activePage", static_cast<unsigned int>(*first + std::size_t(encoding.activeIndex)));
}

// Each value is taken on its own: a bad mode does not keep the radius from being read. Absent keys
// leave the defaults of the entry without a warning.
void readGeometricEncoding(Properties const& group, ExportOptions::GeometricAnnotationsEncodingOptions& entry)
{
    std::int32_t mode = entry.mode;
    if (group.param("mode", mode))
    {
        // Comparing with the first and last constant requires the modes to be consecutive; a new
        // mode outside these two would be refused here.
        if (mode >= ExportOptions::GeometricAnnotationsEncodingOptions::LandmarksAsLabelMap &&
            mode <= ExportOptions::GeometricAnnotationsEncodingOptions::LineMeasurementAsCornerCoordinates)
            entry.mode = mode;
        else
            warnInvalid("mode");
    }
    double radius = entry.radius;
    if (group.param("radius", radius))
    {
        // Infinite and NaN radii are refused as well as negative ones, while 0 is accepted.
        if (std::isfinite(radius) && radius >= 0.0 && radius <= ExportOptions::maxLandmarkRadius)
            entry.radius = radius;
        else
            warnInvalid("radius");
    }
    group.param("values", entry.values);
    group.param("sharp", entry.sharp);
}

// Collects the entries by counting up from "0" until a number is missing. With groups "0", "1" and
// "3" the page gets two entries and "3" is ignored.
void readTagsPage(Properties const& group, ExportOptions::TagsEncodingOptions& page)
{
    for (std::size_t i = 0;; ++i)
    {
        Properties const* entryGroup = group.subProperties(std::to_string(i));
        if (!entryGroup)
            break;
        ExportOptions::TagsEncodingOptions::Encoding entry;
        entryGroup->param("value", entry.value);
        // The filter gets the whole entry group, which also contains "value".
        entry.filter.configure(entryGroup);
        page.encodings.push_back(std::move(entry));
    }
}

void readLabelEncoding(Properties const& properties, ExportOptions::LabelEncodingOptions& encoding)
{
    // The lists are emptied before the group is looked up, so settings without "labelEncoding" end
    // up with no encodings rather than with those of an earlier configuration.
    encoding.pixelwiseEncoding.clear();
    encoding.geometricAnnotationsEncoding.clear();
    encoding.tagsEncoding.clear();
    Properties const* group = properties.subProperties("labelEncoding");
    if (!group)
    {
        Log::warn(logCategory, "Missing export subproperties 'labelEncoding'");
        return;
    }

    // The groups are appended in the order in which they are returned, which makes the position in
    // each list the layer index. Groups with other names are skipped silently.
    for (Properties const* sub : group->subProperties())
    {
        if (sub->name() == "pixelwiseEncoding")
        {
            ExportOptions::PixelwiseEncodingOptions entry;
            sub->param("values", entry.values);
            encoding.pixelwiseEncoding.push_back(std::move(entry));
        }
        else if (sub->name() == "geometricAnnotationsEncoding")
        {
            ExportOptions::GeometricAnnotationsEncodingOptions entry;
            readGeometricEncoding(*sub, entry);
            encoding.geometricAnnotationsEncoding.push_back(std::move(entry));
        }
        else if (sub->name() == "tagsEncoding")
        {
            ExportOptions::TagsEncodingOptions page;
            readTagsPage(*sub, page);
            encoding.tagsEncoding.push_back(std::move(page));
        }
    }

    // The active page is read after the lists because their sizes are needed to translate the
    // number.
    unsigned int page = 0;
    if (!group->hasParam("activePage"))
    {
        warnMissing("activePage");
        return;
    }
    if (!group->param("activePage", page))
    {
        warnInvalid("activePage");
        return;
    }
    // Undoes the numbering of writeLabelEncoding by subtracting the size of each kind until the
    // rest fits. With two pixelwise and one geometric layer, page 3 leaves 1 after the first kind
    // and 0 after the second, which is tag page 0.
    std::size_t rest = page;
    std::pair<Project::ProjectType, std::size_t> const kinds[] = {
        {Project::Pixelwise, encoding.pixelwiseEncoding.size()},
        {Project::GeometricAnnotations, encoding.geometricAnnotationsEncoding.size()},
        {Project::Classification, encoding.tagsEncoding.size()},
    };
    // A number beyond the last page falls through the loop and leaves the active type and index as
    // they were, without a warning.
    for (auto const& [type, count] : kinds)
    {
        if (rest < count)
        {
            encoding.activeType = type;
            encoding.activeIndex = std::int32_t(rest);
            return;
        }
        rest -= count;
    }
}

}    // namespace

// The texts are for display; the settings store the number. An unknown mode gives an empty text,
// not a null pointer.
char const* ExportOptions::GeometricAnnotationsEncodingOptions::modeName(std::int32_t mode)
{
    switch (mode)
    {
    case LandmarksAsLabelMap: return "Landmarks as Label Map";
    case LandmarksAsMultiChannelBlobs: return "Landmarks as Multi-channels Blobs";
    case LandmarksAsCoordinates: return "Landmarks as Coordinates";
    case BoundingBoxesAsLabelMap: return "Bounding Boxes as Label Map";
    case BoundingBoxesAsCornerCoordinates: return "Bounding Boxes as Corner Coordinates";
    case LineMeasurementAsCornerCoordinates: return "Line Measurement as Corner Coordinates";
    default: return "";
    }
}

// The comparisons of the nested groups feed ExportOptions::operator==. A field added to a group
// has to be added here too, or options that differ in it count as equal.
bool ExportOptions::FilteringOptions::operator==(FilteringOptions const& other) const
{
    return selection == other.selection && customDataFilter == other.customDataFilter &&
           exportOnlyLabeled == other.exportOnlyLabeled && exportOnlyLabeledFrames == other.exportOnlyLabeledFrames &&
           licenseFilter == other.licenseFilter;
}

bool ExportOptions::SplittingOptions::operator==(SplittingOptions const& other) const
{
    return splitMode == other.splitMode && splitProportion == other.splitProportion &&
           splitRandomSeed == other.splitRandomSeed && splitNumber == other.splitNumber &&
           balanceDataFilter == other.balanceDataFilter && splitRandomSeedCV == other.splitRandomSeedCV &&
           foldsNumber == other.foldsNumber && trainingSetFilter == other.trainingSetFilter &&
           validationSetFilter == other.validationSetFilter;
}

bool ExportOptions::GeometricAnnotationsEncodingOptions::operator==(GeometricAnnotationsEncodingOptions const& other) const
{
    // The radius is compared exactly, without a tolerance.
    return mode == other.mode && radius == other.radius && sharp == other.sharp && values == other.values;
}

bool ExportOptions::LabelEncodingOptions::operator==(LabelEncodingOptions const& other) const
{
    // The active page takes part, so merely switching to another layer makes two sets of options
    // unequal.
    return pixelwiseEncoding == other.pixelwiseEncoding && geometricAnnotationsEncoding == other.geometricAnnotationsEncoding &&
           tagsEncoding == other.tagsEncoding && activeType == other.activeType && activeIndex == other.activeIndex;
}

// The base starts out fresh and only the settings are taken over, by the assignment below.
ExportOptions::ExportOptions(ExportOptions const& other) : Configurable()
{
    *this = other;
}

// Copies field by field and does not assign the Configurable base. A new setting has to be added
// here, in operator== and in both configuration methods, or copies silently lose it.
ExportOptions& ExportOptions::operator=(ExportOptions const& other)
{
    outputFolder = other.outputFolder;
    filtering = other.filtering;
    exportOnlyROI = other.exportOnlyROI;
    exportSingleFile = other.exportSingleFile;
    exportLabelmapOnly = other.exportLabelmapOnly;
    splitMultiImages = other.splitMultiImages;
    applyShiftScale = other.applyShiftScale;
    preservePatientInformation = other.preservePatientInformation;
    useDatasetNameAsFilename = other.useDatasetNameAsFilename;
    keepOrientationY = other.keepOrientationY;
    exportLeftHandedNifti = other.exportLeftHandedNifti;
    exportOriginalPixelValueNifti = other.exportOriginalPixelValueNifti;
    imageFormat = other.imageFormat;
    labelEncoding = other.labelEncoding;
    splitDatasets = other.splitDatasets;
    splitting = other.splitting;
    runScript = other.runScript;
    scriptPath = other.scriptPath;
    resampling = other.resampling;
    resamplingTarget = other.resamplingTarget;
    resamplingResolution = other.resamplingResolution;
    resamplingSize = other.resamplingSize;
    applyTransformation = other.applyTransformation;
    resamplingImagePaddingMode = other.resamplingImagePaddingMode;
    resamplingLabelPaddingMode = other.resamplingLabelPaddingMode;
    return *this;
}

ExportOptions::~ExportOptions() = default;

bool ExportOptions::operator==(ExportOptions const& other) const
{
    // Formats are compared by address, which works because readImageFormat takes its pointers from
    // the shared list of formats.
    return outputFolder == other.outputFolder && filtering == other.filtering && exportOnlyROI == other.exportOnlyROI &&
           exportSingleFile == other.exportSingleFile && exportLabelmapOnly == other.exportLabelmapOnly &&
           splitMultiImages == other.splitMultiImages && applyShiftScale == other.applyShiftScale &&
           preservePatientInformation == other.preservePatientInformation &&
           useDatasetNameAsFilename == other.useDatasetNameAsFilename && keepOrientationY == other.keepOrientationY &&
           exportLeftHandedNifti == other.exportLeftHandedNifti &&
           exportOriginalPixelValueNifti == other.exportOriginalPixelValueNifti && imageFormat == other.imageFormat &&
           labelEncoding == other.labelEncoding && splitDatasets == other.splitDatasets && splitting == other.splitting &&
           runScript == other.runScript && scriptPath == other.scriptPath && resampling == other.resampling &&
           resamplingTarget == other.resamplingTarget && resamplingResolution == other.resamplingResolution &&
           resamplingSize == other.resamplingSize && applyTransformation == other.applyTransformation &&
           resamplingImagePaddingMode == other.resamplingImagePaddingMode &&
           resamplingLabelPaddingMode == other.resamplingLabelPaddingMode;
}

// Reads the settings key by key on top of the present ones, so that one bad entry does not discard
// the others. Null properties change nothing. Nothing is returned; problems appear in the log.
void ExportOptions::configure(Properties const* properties)
{
    if (!properties)
        return;
    Properties const& p = *properties;

    readText(p, "outputFolder", outputFolder);

    if (!p.hasParam("selection"))
        warnMissing("selection");
    else
    {
        unsigned int code = 0;
        // An unreadable value and an unknown code both end as "no selection" and share one
        // warning.
        std::optional<std::int32_t> selection = p.param("selection", code) ? selectionFromCode(code) : std::nullopt;
        if (selection)
            filtering.selection = *selection;
        else
            warnInvalid("selection");
    }
    readFilter(p, "customDataFilter", filtering.customDataFilter);
    readParam(p, "exportOnlyLabeled", filtering.exportOnlyLabeled);
    readParam(p, "exportOnlyLabeledFrames", filtering.exportOnlyLabeledFrames);
    readFilter(p, "licenseFilter", filtering.licenseFilter);

    readParam(p, "exportOnlyROI", exportOnlyROI);
    readParam(p, "exportSingleFile", exportSingleFile);
    readParam(p, "exportLabelmapOnly", exportLabelmapOnly);
    readParam(p, "splitMultiImages", splitMultiImages);
    readParam(p, "applyShiftScale", applyShiftScale);
    readParam(p, "preservePatientInformation", preservePatientInformation);
    readParam(p, "useDatasetNameAsFilename", useDatasetNameAsFilename);
    // Older files name the same flag "yIsDownwards".
    if (p.hasParam("keepOrientationY") || !p.hasParam("yIsDownwards"))
        readParam(p, "keepOrientationY", keepOrientationY);
    else
        readParam(p, "yIsDownwards", keepOrientationY);

    readImageFormat(p, imageFormat);

    readLabelEncoding(p, labelEncoding);

    readParam(p, "splitDatasets", splitDatasets);
    // The mode is stored as text, so it is looked up in splitModeNames, and the index found
    // becomes the mode. The comparison is exact, including case and blanks.
    std::string modeText;
    if (!p.param("splitMode", modeText))
        warnMissing("splitMode");
    else
    {
        bool known = false;
        for (std::int32_t mode = 0; mode < std::int32_t(std::size(splitModeNames)); ++mode)
            if (modeText == splitModeNames[mode])
            {
                splitting.splitMode = mode;
                known = true;
            }
        if (!known)
            warnInvalid("splitMode");
    }
    // The proportion may reach both ends, 0 and 100. The numbers of splits and folds below must be
    // at least 1.
    readParam<std::int32_t>(p, "splitProportion", splitting.splitProportion, intRange(0, 100));
    readParam(p, "splitRandomSeed", splitting.splitRandomSeed);
    readParam<std::int32_t>(p, "splitNumber", splitting.splitNumber, intRange(1, maxSplitNumber));
    readFilter(p, "balanceDataFilter", splitting.balanceDataFilter);
    readParam(p, "splitRandomSeedCV", splitting.splitRandomSeedCV);
    readParam<std::int32_t>(p, "foldsNumber", splitting.foldsNumber, intRange(1, maxFoldsNumber));
    readFilter(p, "trainingSetFilter", splitting.trainingSetFilter);
    readFilter(p, "validationSetFilter", splitting.validationSetFilter);

    readParam(p, "runScript", runScript);
    readText(p, "scriptPath", scriptPath);
    readParam(p, "resampling", resampling);
    // Two flags in the file stand for one field. They are read without warnings and start as
    // false, so the present target stays when both are missing or false.
    bool resampleSpacing = false;
    bool resampleSize = false;
    p.param("resampleSpacing", resampleSpacing);
    p.param("resampleSize", resampleSize);
    if (resampleSpacing)
        resamplingTarget = TargetSpacing;
    // Being tested last, the size wins when both flags are set.
    if (resampleSize)
        resamplingTarget = TargetSize;
    // The values are checked for being finite first, because minCoeff and maxCoeff give no
    // dependable result with NaN. One axis out of range refuses the whole vector.
    readParam<Eigen::Vector3d>(p, "resamplingResolution", resamplingResolution, [](Eigen::Vector3d const& spacing) {
        return spacing.allFinite() && spacing.minCoeff() >= minResamplingSpacing && spacing.maxCoeff() <= maxResamplingSpacing;
    });
    // Every axis needs at least one pixel; a single 0 keeps the former size for all three.
    readParam<Eigen::Vector3i>(p, "resamplingSize", resamplingSize, [](Eigen::Vector3i const& size) {
        return size.minCoeff() >= 1 && size.maxCoeff() <= maxResamplingSize;
    });
    readParam(p, "applyTransformation", applyTransformation);
    readParam(p, "resamplingImagePaddingMode", resamplingImagePaddingMode);
    // configuration() writes this key with the same spelling. Changing it in one place alone would
    // lose the label padding mode on reading.
    readParam(p, "resamplingDadoruPaddingMode", resamplingLabelPaddingMode);
    readParam(p, "exportOriginalPixelValueNifti", exportOriginalPixelValueNifti);
    readParam(p, "exportLeftHandedNifti", exportLeftHandedNifti);
}

// Writes the settings under the keys that configure() reads. Settings that cannot be expressed,
// such as a missing format or a mode out of range, are left out, so reading them later logs a
// warning and keeps the value present then.
void ExportOptions::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Properties& p = *properties;

    p.setParam("outputFolder", outputFolder.toStdString());
    if (std::optional<unsigned int> code = codeFromSelection(filtering.selection))
        p.setParam("selection", *code);
    filtering.customDataFilter.configuration(p.addSubProperties("customDataFilter"));
    p.setParam("exportOnlyLabeled", filtering.exportOnlyLabeled);
    p.setParam("exportOnlyLabeledFrames", filtering.exportOnlyLabeledFrames);
    filtering.licenseFilter.configuration(p.addSubProperties("licenseFilter"));
    p.setParam("exportOnlyROI", exportOnlyROI);
    p.setParam("exportSingleFile", exportSingleFile);
    p.setParam("exportLabelmapOnly", exportLabelmapOnly);
    p.setParam("splitMultiImages", splitMultiImages);
    p.setParam("applyShiftScale", applyShiftScale);
    p.setParam("preservePatientInformation", preservePatientInformation);
    p.setParam("useDatasetNameAsFilename", useDatasetNameAsFilename);
    p.setParam("keepOrientationY", keepOrientationY);
    // The id finds the writer and the name the format among those sharing it, so both are stored
    // together.
    if (imageFormat)
    {
        p.setParam("imageFormat", imageFormat->ioAlgorithmId);
        p.setParam(imageFormatNameKey, imageFormat->name.toStdString());
    }
    writeLabelEncoding(*p.addSubProperties("labelEncoding"), labelEncoding);
    p.setParam("splitDatasets", splitDatasets);
    // The mode is used as an array index below, hence the check of both limits.
    if (splitting.splitMode >= 0 && splitting.splitMode < std::int32_t(std::size(splitModeNames)))
        p.setParam("splitMode", std::string(splitModeNames[splitting.splitMode]));
    p.setParam("splitProportion", splitting.splitProportion);
    p.setParam("splitRandomSeed", splitting.splitRandomSeed);
    p.setParam("splitNumber", splitting.splitNumber);
    splitting.balanceDataFilter.configuration(p.addSubProperties("balanceDataFilter"));
    p.setParam("splitRandomSeedCV", splitting.splitRandomSeedCV);
    p.setParam("foldsNumber", splitting.foldsNumber);
    splitting.trainingSetFilter.configuration(p.addSubProperties("trainingSetFilter"));
    splitting.validationSetFilter.configuration(p.addSubProperties("validationSetFilter"));
    p.setParam("runScript", runScript);
    p.setParam("scriptPath", scriptPath.toStdString());
    p.setParam("resampling", resampling);
    // At most one of the two flags is true, so the order of the tests in configure() does not
    // matter for settings written here.
    p.setParam("resampleSpacing", resamplingTarget == TargetSpacing);
    p.setParam("resampleSize", resamplingTarget == TargetSize);
    p.setParam("resamplingResolution", resamplingResolution);
    p.setParam("resamplingSize", resamplingSize);
    p.setParam("applyTransformation", applyTransformation);
    p.setParam("resamplingImagePaddingMode", resamplingImagePaddingMode);
    p.setParam("resamplingDadoruPaddingMode", resamplingLabelPaddingMode);
    p.setParam("exportLeftHandedNifti", exportLeftHandedNifti);
    p.setParam("exportOriginalPixelValueNifti", exportOriginalPixelValueNifti);
}

// Looks at the format alone. Filters and layers can only be judged with a project and have their
// own checks, areTagFiltersValid and areLayersValid.
bool ExportOptions::isValid() const
{
    return imageFormat != nullptr;
}

// One dataset that does not fit is enough for false, as is a null entry or a format without a
// canExport function. An empty list passes as soon as a format is set.
bool ExportOptions::isImageFormatCompatible(std::vector<DataDescriptor*> const& datasets) const
{
    if (!imageFormat)
        return false;
    for (DataDescriptor const* dataset : datasets)
        if (!dataset || !imageFormat->canExport || !imageFormat->canExport(dataset->imageMetadata))
            return false;
    return true;
}

// One dataset is enough: an integer image with scale 2 and shift 0 makes the result true, while
// scale 1 with shift 0 does not. Images that are already Float do not count, as their type stays.
// The entries must not be null.
bool ExportOptions::convertsToFloat(std::vector<DataDescriptor*> const& datasets) const
{
    if (!applyShiftScale || exportLabelmapOnly)
        return false;
    return std::any_of(datasets.begin(), datasets.end(), [](DataDescriptor const* dataset) {
        ImageMetadata const& metadata = dataset->imageMetadata;
        return (metadata.scale != 1.0 || metadata.shift != 0.0) && metadata.type != std::int32_t(PixelType::Float);
    });
}

// Shortens long lists to three names: five datasets a to e give "a, b, c and 2 more", while three
// are listed in full.
QString datasetNamesText(QStringList const& names)
{
    QString text = QStringList(names.mid(0, 3)).join(", ");
    if (names.size() > 3)
        text += QObject::tr(" and %1 more").arg(names.size() - 3);
    return text;
}

QString ExportOptions::imageRefusalCause(std::vector<DataDescriptor*> const& datasets) const
{
    // With labels only, no image is written that the format could refuse.
    if (!imageFormat || exportLabelmapOnly)
        return {};
    // Determined once for the whole list: when one dataset needs floats, every dataset is checked
    // as Float. A 16-bit image without a mapping can thus be refused because another dataset has
    // one.
    bool const floats = convertsToFloat(datasets);
    QStringList refused;
    QString reason;
    for (DataDescriptor const* dataset : datasets)
    {
        // The metadata is copied so that changing the type does not touch the dataset.
        ImageMetadata metadata = dataset->imageMetadata;
        if (floats)
            metadata.type = std::int32_t(PixelType::Float);
        QString const refusal = IO::imageRefusal(*imageFormat, metadata);
        if (refusal.isEmpty())
            continue;
        // The message has room for one reason, so that of the first refused dataset stands for all
        // the names.
        if (reason.isEmpty())
            reason = refusal;
        refused << dataset->name;
    }
    if (refused.isEmpty())
        return {};
    // Passing all the texts in one call of arg() replaces the markers in a single pass, so a
    // dataset name containing "%2" is not taken for a marker.
    return QObject::tr("%1 cannot hold the images of %2: %3.").arg(imageFormat->name, datasetNamesText(refused), reason);
}

// Adds advice to the cause. Leaving out the intensity mapping is suggested only when it is what
// turns the images into floats.
QString ExportOptions::imageRefusal(std::vector<DataDescriptor*> const& datasets) const
{
    QString const cause = imageRefusalCause(datasets);
    if (cause.isEmpty())
        return {};
    // Floats come from the intensity mapping: without it the images may well fit.
    QString const remedy = convertsToFloat(datasets)
                               ? QObject::tr("Leave out \"Apply intensity mapping (shift/scale)\", export the labels only, or choose another format.")
                               : QObject::tr("Export the labels only, or choose another format.");
    return cause + " " + remedy;
}

// Warns about datasets whose slice arrangement the format cannot express. Unlike imageRefusalCause
// it does not consider exportLabelmapOnly, so the text can also appear when only labels are
// exported.
QString ExportOptions::gridRefusal(std::vector<DataDescriptor*> const& datasets) const
{
    if (!imageFormat)
        return {};
    QStringList refused;
    QString reason;
    for (DataDescriptor const* dataset : datasets)
        if (QString const refusal = IO::gridRefusal(*imageFormat, dataset->imageMetadata.slicesSheared); !refusal.isEmpty())
        {
            reason = refusal;
            refused << dataset->name;
        }
    if (refused.isEmpty())
        return {};
    // The number of refused datasets chooses between "it" and "them" in both places.
    return QObject::tr("%1 cannot write %2: %3. The export will leave %4 out and report %5 as failed.")
        .arg(imageFormat->name, datasetNamesText(refused), reason, refused.size() == 1 ? "it" : "them", refused.size() == 1 ? "it" : "them");
}

// Checks each filter that refers to tags against the project's present tag types: the selection,
// every entry of every tag page and the three filters for splitting. Those for splitting are
// checked even when another split mode is chosen.
bool ExportOptions::areTagFiltersValid(Project const& project) const
{
    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();
    if (!filtering.customDataFilter.isValid(tagTypes))
        return false;
    for (TagsEncodingOptions const& page : labelEncoding.tagsEncoding)
        for (TagsEncodingOptions::Encoding const& encoding : page.encodings)
            if (!encoding.filter.isValid(tagTypes))
                return false;
    return splitting.balanceDataFilter.isValid(tagTypes) && splitting.trainingSetFilter.isValid(tagTypes) &&
           splitting.validationSetFilter.isValid(tagTypes);
}

// Encodings belong to layers by position alone, so the counts have to agree. Three annotation
// types in a layer require three values in its encoding. Tag pages have no layers and are not
// looked at.
bool ExportOptions::areLayersValid(Project const& project) const
{
    if (labelEncoding.pixelwiseEncoding.size() != project.pixelwiseLayers.size() ||
        labelEncoding.geometricAnnotationsEncoding.size() != project.geometricAnnotationLayers.size())
        return false;
    // Indexing the encodings with the project's layer number relies on the comparison of the sizes
    // above.
    for (std::size_t i = 0; i < project.pixelwiseLayers.size(); ++i)
        if (labelEncoding.pixelwiseEncoding[i].values.size() != project.pixelwiseLayers[i]->types().size())
            return false;
    for (std::size_t i = 0; i < project.geometricAnnotationLayers.size(); ++i)
        if (labelEncoding.geometricAnnotationsEncoding[i].values.size() != project.geometricAnnotationLayers[i]->types().size())
            return false;
    return true;
}

}    // namespace Ombrelix::Export

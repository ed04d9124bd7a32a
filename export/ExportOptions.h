#pragma once

#include "model/Project.h"
#include "sdk/core/Configurable.h"
#include "widgets/DatasetLicenseFilterState.h"
#include "widgets/TagFilterState.h"

#include <Eigen/Core>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Properties;

namespace IO {
struct OutputFormat;
}

namespace Export {

/// Every parameter of one training-data export.
///
/// Its property tree, saved as XML, is the file "export_options.xml" (docs/export-options.md). Reading never fails:
/// a missing key keeps the present value and logs the warning "Missing export parameter '<key>'"; a value out of its
/// range keeps the present value and logs "Invalid value of export parameter '<key>'".
class ExportOptions : public Configurable
{
public:
    /// Which datasets are exported.
    struct FilteringOptions
    {
        enum Selection : std::int32_t
        {
            AllDatasets = 0,
            VisibleDatasets = 1,
            SelectedDatasets = 2,
            MatchingTags = 3
        };

        std::int32_t selection = AllDatasets;
        /// The tag filter of `MatchingTags`.
        TagFilterState customDataFilter;
        /// Drop datasets without an annotation of the exported kind.
        bool exportOnlyLabeled = false;
        /// Export only the labelled images of multi-image datasets.
        bool exportOnlyLabeledFrames = false;
        DatasetLicenseFilterState licenseFilter;

        bool operator==(FilteringOptions const& other) const;
        bool operator!=(FilteringOptions const& other) const { return !(*this == other); }
    };

    /// How training/validation splits are computed.
    struct SplittingOptions
    {
        enum SplitMode : std::int32_t
        {
            Random = 0,
            CrossValidation = 1,
            Tags = 2
        };

        std::int32_t splitMode = Random;
        /// Percentage of datasets that go to training (random mode), 0 to 100.
        std::int32_t splitProportion = 50;
        std::int32_t splitRandomSeed = 42;
        /// Number of independent random splits.
        std::int32_t splitNumber = 1;
        /// Random mode: matching datasets are split as a group of their own.
        TagFilterState balanceDataFilter;
        std::int32_t splitRandomSeedCV = 42;
        std::int32_t foldsNumber = 5;
        /// Tags mode: matching datasets form the training set, and the validation set.
        TagFilterState trainingSetFilter;
        TagFilterState validationSetFilter;

        bool operator==(SplittingOptions const& other) const;
        bool operator!=(SplittingOptions const& other) const { return !(*this == other); }
    };

    struct PixelwiseEncodingOptions
    {
        /// The value written for each label of the layer, in the layer's label order.
        std::vector<std::uint8_t> values;

        bool operator==(PixelwiseEncodingOptions const& other) const { return values == other.values; }
        bool operator!=(PixelwiseEncodingOptions const& other) const { return !(*this == other); }
    };

    struct GeometricAnnotationsEncodingOptions
    {
        /// The names the encoding editor shows.
        enum Mode : std::int32_t
        {
            LandmarksAsLabelMap = 0,
            LandmarksAsMultiChannelBlobs = 1,
            LandmarksAsCoordinates = 2,
            BoundingBoxesAsLabelMap = 3,
            BoundingBoxesAsCornerCoordinates = 4,
            LineMeasurementAsCornerCoordinates = 5
        };
        static char const* modeName(std::int32_t mode);

        std::int32_t mode = LandmarksAsLabelMap;
        /// Landmark blob radius in mm.
        double radius = 5.0;
        bool sharp = false;
        /// The value written for each annotation type of the layer, in type order.
        std::vector<std::uint8_t> values;

        bool operator==(GeometricAnnotationsEncodingOptions const& other) const;
        bool operator!=(GeometricAnnotationsEncodingOptions const& other) const { return !(*this == other); }
    };

    struct TagsEncodingOptions
    {
        /// A dataset whose tag values match `filter` gets the label `value`; the first matching entry wins.
        struct Encoding
        {
            TagFilterState filter;
            std::uint8_t value = 0;

            bool operator==(Encoding const& other) const { return filter == other.filter && value == other.value; }
            bool operator!=(Encoding const& other) const { return !(*this == other); }
        };

        std::vector<Encoding> encodings;

        bool operator==(TagsEncodingOptions const& other) const { return encodings == other.encodings; }
        bool operator!=(TagsEncodingOptions const& other) const { return !(*this == other); }
    };

    struct LabelEncodingOptions
    {
        /// One per label-map layer of the project, in layer order.
        std::vector<PixelwiseEncodingOptions> pixelwiseEncoding;
        /// One per geometric-annotation layer, in layer order.
        std::vector<GeometricAnnotationsEncodingOptions> geometricAnnotationsEncoding;
        /// One per tags page of the encoding editor.
        std::vector<TagsEncodingOptions> tagsEncoding;
        /// The exported kind: Pixelwise, GeometricAnnotations or Classification (tags); 0 for none.
        Project::ProjectType activeType = Project::ProjectType(0);
        /// Layer (or tags page) index within `activeType`.
        std::int32_t activeIndex = 0;

        bool operator==(LabelEncodingOptions const& other) const;
        bool operator!=(LabelEncodingOptions const& other) const { return !(*this == other); }
    };

    enum ResamplingTarget : std::int32_t
    {
        TargetSpacing = 0,
        TargetSize = 1
    };

    /// Padding of images when the patient orientation is burnt in.
    enum PaddingMode : std::int32_t
    {
        ZeroPadding = 0,
        MirrorPadding = 1,
        RepeatBorder = 2
    };

    // Ranges that reading accepts: outside them a value could only come from a damaged or hostile file, and the
    // export would allocate without bound or divide by nothing.
    static constexpr std::int32_t maxSplitNumber = 1000;
    static constexpr std::int32_t maxFoldsNumber = 100000;
    static constexpr double minResamplingSpacing = 1e-3;
    static constexpr double maxResamplingSpacing = 1e4;
    static constexpr std::int32_t maxResamplingSize = 4096;
    static constexpr double maxLandmarkRadius = 1e4;

    ExportOptions() = default;
    ExportOptions(ExportOptions const& other);
    ExportOptions& operator=(ExportOptions const& other);
    ~ExportOptions() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// A format is chosen.
    bool isValid() const;
    /// The chosen format can write every dataset's image (true for an empty list); false without a format.
    bool isImageFormatCompatible(std::vector<DataDescriptor*> const& datasets) const;
    /// The images of the run become floats with their shift and scale applied: `applyShiftScale` with images to
    /// write, and a dataset that is not float has a shift or scale.
    bool convertsToFloat(std::vector<DataDescriptor*> const& datasets) const;
    /// Why the chosen format cannot write the images of some of the datasets (as the run would write them, floats
    /// after a conversion), although it can write their labels: names of up to three of them and the reason; empty
    /// when it can, when only labels are exported, or without a format.
    QString imageRefusalCause(std::vector<DataDescriptor*> const& datasets) const;
    /// The cause followed by what the options can do about it.
    QString imageRefusal(std::vector<DataDescriptor*> const& datasets) const;
    /// The datasets whose voxels the chosen format cannot place (DICOM and a grid sheared in its slices' plane), which
    /// the run leaves out and reports as failed: names of up to three of them and the reason; empty when there are
    /// none or without a format.
    QString gridRefusal(std::vector<DataDescriptor*> const& datasets) const;
    /// Every tag filter of the record fits the project's tag types (the licence filter is not examined).
    bool areTagFiltersValid(Project const& project) const;
    /// One pixelwise encoding per label-map layer with one value per label, one geometric encoding per annotation
    /// layer with one value per annotation type.
    bool areLayersValid(Project const& project) const;

    bool operator==(ExportOptions const& other) const;
    bool operator!=(ExportOptions const& other) const { return !(*this == other); }

    QString outputFolder;
    FilteringOptions filtering;
    bool exportOnlyROI = false;
    bool exportSingleFile = false;
    bool exportLabelmapOnly = false;
    bool splitMultiImages = false;
    bool applyShiftScale = false;
    bool preservePatientInformation = false;
    bool useDatasetNameAsFilename = false;
    /// 2D images keep the current direction of the Y axis.
    bool keepOrientationY = true;
    bool exportLeftHandedNifti = false;
    bool exportOriginalPixelValueNifti = false;
    /// An entry of IO::outputFormats(), which lives as long as the process; null for none.
    IO::OutputFormat const* imageFormat = nullptr;
    LabelEncodingOptions labelEncoding;
    bool splitDatasets = false;
    SplittingOptions splitting;
    bool runScript = false;
    QString scriptPath;
    bool resampling = false;
    std::int32_t resamplingTarget = TargetSpacing;
    /// Target spacing in mm.
    Eigen::Vector3d resamplingResolution = Eigen::Vector3d(1.0, 1.0, 1.0);
    /// Target size in pixels.
    Eigen::Vector3i resamplingSize = Eigen::Vector3i(128, 128, 128);
    bool applyTransformation = false;
    std::int32_t resamplingImagePaddingMode = ZeroPadding;
    /// Stored and transported only.
    std::int32_t resamplingLabelPaddingMode = ZeroPadding;
};

/// Up to three dataset names joined by ", ", then " and 2 more" for the rest.
QString datasetNamesText(QStringList const& names);

}    // namespace Export
}    // namespace Ombrelix

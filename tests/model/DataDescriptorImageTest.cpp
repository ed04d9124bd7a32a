/*
 * Checks how a dataset's descriptor finds, loads, saves and takes over its image, and how image
 * metadata and grouping labels are derived. The fixture makes a project in a temporary folder, and
 * ownedDataset() writes an image through the descriptor, so that loadImage() reads back a real
 * file. What the descriptor stores then decides what the loaded image gets: modality, licence,
 * name and window. Signals of the project are recorded to show that a change is announced once and
 * a failed one not at all. The loaders have to be registered before the first load.
 */
#include "model/DataDescriptor.h"

#include "ProjectFixtures.h"
#include "files/Saving.h"
#include "model/Project.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/DatasetLicenseComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// A CT-like 2D (slices 1) or 3D image with a ramp of values.
std::unique_ptr<SharedImageSet> rampImage(int slices, Data::Modality modality = Data::Modality::NA)
{
    auto mem = std::make_unique<TypedImage<short>>(Eigen::Vector3i(8, 6, slices));
    // Values run 0, 3, 6 and so on; four slices hold 192 voxels and end at 573, far inside the
    // range of short.
    for (std::size_t i = 0; i < mem->elementCount(); ++i)
        (*mem)[i] = short(i * 3);
    auto image = std::make_unique<SharedImageSet>(std::move(mem));
    image->setModality(modality);
    return image;
}

class DataDescriptorImageTest : public ::testing::Test
{
protected:
    // Descriptors name their loader by a string such as IO.OmbrelixFileIo, which is looked up
    // among the registered ones.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path()), organAndVesselLayers(), pointLayer());
    }

    /// A descriptor whose image is the project's own container, written from `image`.
    DataDescriptor& ownedDataset(SharedImageSet const& image)
    {
        // The source has a loader but no path, which stands for the project's own file under data.
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        DataDescriptor& descriptor = addDescriptor(*m_project, "Chest", imageMetadata(1, 1), source);
        EXPECT_TRUE(descriptor.saveImage(image, nullptr));
        return descriptor;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
};

TEST_F(DataDescriptorImageTest, LocalImageLocations)
{
    std::string const folder = m_dir.path().toStdString();
    struct Case
    {
        std::string path;
        std::string expected;
    };
    // No path gives the project's own file, named by the id. A relative path is joined to the
    // project folder and tidied, so images/../scans/./a.nii ends as scans/a.nii. An absolute one
    // keeps its place and loses the double slash, and a web address is left as it is, query
    // included.
    for (Case const& c : {Case{"", "file://" + folder + "/data/ID.oxf"},
                          Case{"images/../scans/./a.nii", "file://" + folder + "/scans/a.nii"},
                          Case{"/abs//b.nii", "file:///abs/b.nii"},
                          Case{"https://pacs.example/wado?study=1", "https://pacs.example/wado?study=1"}})
    {
        DataDescriptor& descriptor = addDescriptor(*m_project, "X", imageMetadata(1, 1), fileSource(c.path));
        descriptor.id = "ID";
        EXPECT_EQ(descriptor.absoluteDataSourcePath().string(), c.expected) << c.path;
    }
    // The last descriptor has a web address as its source, so the thumbnail's place comes from the
    // id and not from the source.
    EXPECT_EQ(m_project->descriptors.back()->thumbnailPath(), m_dir.path() + "/thumbnails/data/ID.png");
}

TEST_F(DataDescriptorImageTest, RemoteImageLocations)
{
    Project remote(false, Project::Remote, nullptr);
    remote.settings.path = "https://labels.example/api/v1/projects/4";
    ExternalDataStorage storage;
    storage.id = 9;
    storage.url = Filesystem::Url("https://store.example/dicomweb");
    remote.settings.externalDataStorages.push_back(storage);
    DataDescriptor descriptor(remote, imageMetadata(1, 1), "D7");

    EXPECT_EQ(descriptor.absoluteDataSourcePath().string(), "https://labels.example/api/v1/projects/4/datasets/D7/download");
    EXPECT_EQ(descriptor.thumbnailPath(), "https://labels.example/api/v1/projects/4/datasets/D7/thumbnail");
    // Now that there is a path, the download address of the project no longer applies. A relative
    // path needs a known storage: id 9 is on the list and its address is put in front, while
    // without an id, or with 10, the location is empty.
    descriptor.dataSource.path = "studies/1";
    EXPECT_TRUE(descriptor.absoluteDataSourcePath().isEmpty());
    descriptor.dataSource.externalId = 9;
    EXPECT_EQ(descriptor.absoluteDataSourcePath().string(), "https://store.example/dicomweb/studies/1");
    descriptor.dataSource.externalId = 10;
    EXPECT_TRUE(descriptor.absoluteDataSourcePath().isEmpty());
    EXPECT_EQ(descriptor.loadImage(nullptr), nullptr);
    EXPECT_FALSE(descriptor.makeOwning());
    EXPECT_FALSE(descriptor.saveImage(*rampImage(1), nullptr));
}

TEST_F(DataDescriptorImageTest, LoadAppliesModalityLicenceNameAndAnnouncesImage)
{
    DataDescriptor& descriptor = ownedDataset(*rampImage(1));
    // The image was written without a known modality, so the stored CT fills the gap.
    descriptor.imageMetadata.modality = int(Data::Modality::CT);
    DatasetLicenseSystem::DatasetLicense license;
    license.info.name = "CC-BY";
    m_project->datasetLicenses.defineNewLicenses({license});
    descriptor.setDatasetLicenseId(license.id);

    int announced = 0;
    m_project->imageLoaded.connect([&](SharedImageSet& image, Progress*) {
        // The handler runs before loadImage() returns, and the image has its name by then.
        ++announced;
        EXPECT_EQ(image.name(), "Chest");
    });
    auto image = descriptor.loadImage(nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(image->modality(), Data::Modality::CT);
    auto const* licenses = image->components().get<DatasetLicenseComponent>();
    ASSERT_NE(licenses, nullptr);
    ASSERT_EQ(licenses->infos().size(), 1u);
    EXPECT_EQ(licenses->infos()[0].name.value(), "CC-BY");
    // All four window values are 0: the image was auto-windowed.
    EXPECT_NE(image->components().get<DisplayOptions2d>()->window(), 0.0);
}

TEST_F(DataDescriptorImageTest, StoredWindowingWinsAndKnownModalityStays)
{
    // The file says MRI and the descriptor CT; the file's own modality is kept.
    DataDescriptor& volume = ownedDataset(*rampImage(4, Data::Modality::MRI));
    volume.imageMetadata.modality = int(Data::Modality::CT);
    volume.viewerMetadata.window2d = 40;
    volume.viewerMetadata.level2d = 20;
    volume.viewerMetadata.window3d = 80;
    auto image = volume.loadImage(nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->modality(), Data::Modality::MRI);
    EXPECT_EQ(image->components().get<DisplayOptions2d>()->window(), 40.0);
    EXPECT_EQ(image->components().get<DisplayOptions2d>()->level(), 20.0);
    EXPECT_EQ(image->components().get<DisplayOptions3d>()->window(), 80.0);

    // Only level3d set on a 2D image: not auto-windowed and the 3D value is not applied.
    DataDescriptor& flat = ownedDataset(*rampImage(1));
    flat.viewerMetadata.level3d = 5;
    auto flatImage = flat.loadImage(nullptr);
    ASSERT_NE(flatImage, nullptr);
    EXPECT_EQ(flatImage->components().get<DisplayOptions2d>()->window(), 0.0);
    EXPECT_EQ(flatImage->components().get<DisplayOptions3d>(), nullptr);
}

// The auto-windowing statistics of a large image are read off the window's thread, which goes on handling events
// meanwhile (those of a CT of 512 x 512 x 200 held it for a tenth of a second); a small image's run no event loop in
// the middle of an opening. The window is the one the statistics give either way.
TEST_F(DataDescriptorImageTest, ALargeImageIsAutoWindowedWhileTheWindowGoesOn)
{
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(8, 6, 4), Eigen::Vector3i(256, 256, 128)})
    {
        bool const large = size.z() > 4;
        SCOPED_TRACE(large ? "large" : "small");
        auto voxels = std::make_unique<TypedImage<short>>(size);
        // Values repeat within -1000 to 1999: voxel 500 gives 3500 mod 3000 = 500, less 1000 is
        // -500. The cast to int comes before the subtraction, which would wrap round in the
        // unsigned type of i.
        for (std::size_t i = 0; i < voxels->elementCount(); ++i)
            (*voxels)[i] = short(int(i * 7 % 3000) - 1000);
        SharedImageSet written(std::move(voxels));
        written.setModality(Data::Modality::CT);
        // Written before autoWindow() runs, so the window it computes is for comparison and is not
        // handed to the dataset.
        DataDescriptor& dataset = ownedDataset(written);
        ASSERT_TRUE(Utils::autoWindow(written, true, true, 0.001, 0.001));

        bool handled = false;
        // A timer of 0 fires as soon as an event loop runs. If handled is true right after the
        // load, the load ran one.
        QTimer::singleShot(0, [&handled] { handled = true; });
        std::unique_ptr<SharedImageSet> const image = dataset.loadImage(nullptr);
        bool const handledDuringTheLoad = handled;
        // Lets the timer of the small image fire now, while the variable it refers to still
        // exists.
        QCoreApplication::processEvents();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(handledDuringTheLoad, large);
        EXPECT_EQ(image->components().get<DisplayOptions2d>()->window(), written.components().get<DisplayOptions2d>()->window());
        EXPECT_EQ(image->components().get<DisplayOptions2d>()->level(), written.components().get<DisplayOptions2d>()->level());
        EXPECT_EQ(image->components().get<DisplayOptions3d>()->window(), written.components().get<DisplayOptions3d>()->window());
    }
}

TEST_F(DataDescriptorImageTest, LoadFailsForUnknownLoaderOrMissingFile)
{
    // A loader that is not registered and a file that is not there both end in a null image.
    DataDescriptor& unknown = addDescriptor(*m_project, "U", imageMetadata(1, 1), fileSource("x.nii"));
    unknown.dataSource.loader = "IO.NoSuchLoader";
    EXPECT_EQ(unknown.loadImage(nullptr), nullptr);
    DataDescriptor& missing = addDescriptor(*m_project, "M", imageMetadata(1, 1), fileSource("missing.nii"));
    EXPECT_EQ(missing.loadImage(nullptr), nullptr);
}

TEST_F(DataDescriptorImageTest, MakeOwningCopiesTheImageOrRestoresTheSource)
{
    QString const external = m_dir.path() + "/outside.oxf";
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*rampImage(1), external, true, nullptr));
    DataSource source;
    source.path = external.toStdString();
    source.loader = "IO.OmbrelixFileIo";
    // The hash belongs to the outside file, so it has to be gone after the copy, and still be
    // there after the failed try.
    source.hash = 77;
    DataDescriptor& descriptor = addDescriptor(*m_project, "Ext", imageMetadata(1, 1), source);

    std::vector<std::string> order;
    m_project->descriptorChanged.connect([&](DataDescriptor*) { order.push_back("descriptorChanged"); });
    m_project->dataOwnershipChanged.connect([&] { order.push_back("dataOwnershipChanged"); });

    // The data folder is missing: the copy cannot be written and the source stays as it was.
    ASSERT_TRUE(QDir(m_dir.path() + "/data").removeRecursively());
    EXPECT_FALSE(descriptor.makeOwning());
    EXPECT_EQ(descriptor.dataSource, source);
    EXPECT_TRUE(order.empty());

    ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/data"));
    EXPECT_TRUE(descriptor.makeOwning());
    EXPECT_TRUE(descriptor.dataSource.path.empty());
    EXPECT_EQ(descriptor.dataSource.loader, "IO.OmbrelixFileIo");
    EXPECT_FALSE(descriptor.dataSource.hash.has_value());
    EXPECT_TRUE(QFileInfo::exists(m_dir.path() + "/data/" + descriptor.id + ".oxf"));
    EXPECT_EQ(order, (std::vector<std::string>{"descriptorChanged", "dataOwnershipChanged"}));
    // A second call finds the image already owned: it succeeds, and the count stays at two
    // signals.
    EXPECT_TRUE(descriptor.makeOwning());
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(DataDescriptorImageTest, ThumbnailIsWrittenAndAnnounced)
{
    DataDescriptor& descriptor = addDescriptor(*m_project, "T", imageMetadata(1, 1));
    int announced = 0;
    m_project->thumbnailChanged.connect([&](DataDescriptor const* d) { announced += d == &descriptor; });
    QImage thumbnail(10, 10, QImage::Format_Grayscale8);
    thumbnail.fill(128);
    ASSERT_TRUE(descriptor.saveThumbnail(thumbnail));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(QImage(descriptor.thumbnailPath()).size(), QSize(10, 10));

    // Without the folder the file cannot be written, and a save that fails must not be announced.
    ASSERT_TRUE(QDir(m_dir.path() + "/thumbnails/data").removeRecursively());
    EXPECT_FALSE(descriptor.saveThumbnail(thumbnail));
    EXPECT_EQ(announced, 1);
}

TEST(DatasetGrouping, LabelsFromDescriptionsAndDates)
{
    // A label is an id, three bars and a readable text. Eight digits are read as a date, so
    // 20230115 becomes 2023-01-15, while 2023-1 is kept as it is. Description and date are joined
    // by a dash if both are there; with neither, a text for the unknown name is used.
    EXPECT_EQ(defaultDatasetGrouping("P1", "Doe", "S1", "Thorax", "20230115", "R1", "", ""),
              (std::vector<std::string>{"P1|||Doe", "S1|||Thorax - 2023-01-15", "R1|||Unknown series name"}));
    EXPECT_EQ(defaultDatasetGrouping("", "", "S", "", "2023-1", "R", "Axial", "")[1], "S|||2023-1");
    EXPECT_EQ(defaultDatasetGrouping("", "", "S", "", "", "R", "Axial", "19991231")[2], "R|||Axial - 1999-12-31");
    EXPECT_EQ(defaultDatasetGrouping("", "", "", "", "", "", "", "")[1], "|||Unknown study name");
}

TEST(ImageMetadataFromImage, SizesAndIdentification)
{
    auto image = rampImage(3, Data::Modality::CT);
    image->add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(8, 6, 3)));
    image->properties().setParam("topDown", false);
    ImageMetadata metadata = imageMetadataFromImageSet(*image);
    EXPECT_EQ(metadata.width, 8);
    EXPECT_EQ(metadata.slices, 3);
    EXPECT_EQ(metadata.images, 2);
    EXPECT_EQ(metadata.modality, int(Data::Modality::CT));
    EXPECT_FALSE(metadata.topDown);
    // Two frames of 8 x 6 x 3 voxels with two bytes each make 576 bytes.
    EXPECT_EQ(metadata.byteSize, 2u * 8 * 6 * 3 * sizeof(short));
    // No identification has been attached yet, so name and grouping are left empty rather than
    // filled with texts for unknown values.
    EXPECT_TRUE(metadata.patientName.empty());
    EXPECT_TRUE(metadata.grouping.empty());

    auto& info = image->components().getOrCreate<ImageInfoDataComponent>();
    info.patientId = "P";
    info.patientName = "Doe";
    info.seriesInstanceUid = "1.2";
    metadata = imageMetadataFromImageSet(*image);
    EXPECT_EQ(metadata.patientName, "Doe");
    EXPECT_EQ(metadata.seriesInstanceUID, "1.2");
    EXPECT_EQ(metadata.grouping[0], "P|||Doe");

    Project project(false, Project::InMemory, nullptr);
    DataDescriptor descriptor(project, imageMetadata(1, 1), "D");
    descriptor.imageMetadata.patientName = "Stored";
    metadata = imageMetadataForDescriptor(descriptor, *image);
    // A name stored in the descriptor wins over the image's Doe, while the frame count still comes
    // from the image.
    EXPECT_EQ(metadata.patientName, "Stored");
    EXPECT_EQ(metadata.images, 2);
}

}    // namespace
}    // namespace Ombrelix

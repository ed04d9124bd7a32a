// The database screen's tiles: a full repaint of a grid gallery showing 100 tiles of 200 pixels (thumbnail with a
// label-map overlay, a licence and three tag chips, two status icons) and a grouping gallery taking 10,000 datasets
// in 500 groups, against an icon-mode QListView over a QStandardItemModel with the same thumbnails, the plainest
// thing a Qt program would show. A repaint has to fit in a frame (16 ms).
#include "bench/ComparisonTable.h"
#include "bench/RecordingReporter.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "widgets/GalleryPainter.h"
#include "widgets/GroupingGalleryWidget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>

#include <cstdio>
#include <cstdlib>

using namespace Ombrelix;

namespace {

constexpr int tileSize = 200;
constexpr int spacing = 15;
constexpr int columns = 10;
constexpr int visibleTiles = 100;
constexpr int datasetCount = 10000;
constexpr int groupCount = 500;
constexpr double frameSeconds = 0.016;

QImage thumbnail(int i)
{
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 90, 160));
    QPainter(&image).fillRect(30, 30, 68, 68, QColor(40, 40, 40));
    return image;
}

QImage labelThumbnail()
{
    QImage image(128, 128, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter(&image).fillRect(40, 40, 48, 48, QColor(1, 1, 1));
    return image;
}

/// Datasets with a licence, three set tags, a comment and the read-only flag, and their cached thumbnails.
struct Fixture
{
    Fixture()
    {
        Project::PixelwiseLayers layers;
        PixelwiseLabelType liver;
        liver.name = "Liver";
        liver.value = 1;
        liver.color = {0.9, 0.3, 0.2, 1.0};
        layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "BenchOrgans1", std::vector{liver}));
        project = Project::dummyProject(Flags<Project::ProjectType>(Project::Pixelwise), std::move(layers), {});
        project->settings.path = "/bench";
        project->tagSystem().appendNewBoolTag("Reviewed", QColor(83, 184, 87));
        project->tagSystem().appendNewEnumTag("Quality", QColor(41, 171, 226), {"Good", "Fair", "Poor"});
        project->tagSystem().appendNewFloatTag("Score", QColor(255, 199, 71));
        DatasetLicenseComponent::DatasetInfo licence;
        licence.name = "CC BY 4.0";
        project->datasetLicenses.addNewLicense(licence);
        QString const licenceId = project->datasetLicenses.definedLicenses().front().id;

        ImageMetadata metadata;
        metadata.width = metadata.height = 512;
        metadata.slices = metadata.images = metadata.channels = 1;
        for (int i = 0; i < datasetCount; ++i)
        {
            project->descriptors.push_back(DataDescriptor::create(*project, QString("Case %1").arg(i), metadata, DataSource()));
            DataDescriptor& descriptor = *project->descriptors.back();
            descriptor.tagValues.setBool(0, true);
            descriptor.tagValues.setEnum(1, 1 + std::size_t(i % 2));
            descriptor.tagValues.setFloat(2, 0.5f + float(i % 10));
            descriptor.setDatasetLicenseId(licenceId);
            descriptor.readOnly = true;
            descriptor.comments = "Check";
            descriptor.pixelwise(0)->setHasData(true);
            elements.push_back(&descriptor);
        }
        for (int i = 0; i < visibleTiles; ++i)
        {
            DataDescriptor const& descriptor = *elements[std::size_t(i)];
            auto image = std::make_unique<QImage>(thumbnail(i));
            loader.addThumbnail(descriptor.thumbnailPath(), descriptor.id, image);
            auto labels = std::make_unique<QImage>(labelThumbnail());
            loader.addThumbnail(descriptor.pixelwise(0)->thumbnailPath(), descriptor.id, labels);
            thumbnails.push_back(thumbnail(i));
        }
        shown.assign(elements.begin(), elements.begin() + visibleTiles);
    }

    std::unique_ptr<Project> project;
    std::vector<DataDescriptor*> elements;
    std::vector<DataDescriptor*> shown;
    std::vector<QImage> thumbnails;
    ThumbnailLoader loader{256, false};
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

QSize viewSize()
{
    int const cell = tileSize + 2 * spacing;
    return QSize(columns * cell + 6 + 20, columns * cell + 4);
}

void galleryRepaint(benchmark::State& state)
{
    Fixture& data = fixture();
    DefaultGalleryPainter painter(data.loader, *data.project);
    painter.showName = false;
    GalleryWidget<DataDescriptor> gallery(
        data.shown, [&painter](QPainter& qp, DataDescriptor const& d, QRect const& r, bool s, bool h, bool hl) { painter.paint(qp, d, r, s, h, hl); }, true,
        false);
    gallery.tileWidth = gallery.tileHeight = tileSize;
    gallery.setSpacing(spacing);
    gallery.resize(viewSize());
    gallery.show();
    QApplication::processEvents();
    for (auto _ : state)
        gallery.viewport()->repaint();
    state.counters["tiles"] = double(gallery.paintedElements.size());
}

QListView* referenceView(QStandardItemModel& model)
{
    auto* view = new QListView;
    view->setViewMode(QListView::IconMode);
    view->setIconSize(QSize(tileSize - 16, tileSize - 16));
    view->setGridSize(QSize(tileSize + 2 * spacing, tileSize + 2 * spacing));
    view->setUniformItemSizes(true);
    view->setModel(&model);
    return view;
}

void fillModel(QStandardItemModel& model, int count)
{
    Fixture& data = fixture();
    for (int i = 0; i < count; ++i)
    {
        auto* item = new QStandardItem(QIcon(QPixmap::fromImage(data.thumbnails[std::size_t(i % visibleTiles)])), QString());
        model.appendRow(item);
    }
}

void referenceRepaint(benchmark::State& state)
{
    QStandardItemModel model;
    fillModel(model, visibleTiles);
    std::unique_ptr<QListView> view(referenceView(model));
    view->resize(viewSize());
    view->show();
    QApplication::processEvents();
    for (auto _ : state)
        view->viewport()->repaint();
}

void groupingSetElements(benchmark::State& state)
{
    Fixture& data = fixture();
    GalleryGrouping::Tree<DataDescriptor> root;
    int const perGroup = datasetCount / groupCount;
    for (int g = 0; g < groupCount; ++g)
    {
        root.addHeader(1, "Patient " + std::to_string(g));
        root.addGallery(1, std::vector<DataDescriptor*>(data.elements.begin() + g * perGroup, data.elements.begin() + (g + 1) * perGroup));
    }
    GroupingGalleryWidget<DataDescriptor> gallery([](QPainter&, DataDescriptor const&, QRect const&, bool, bool, bool) {}, false);
    gallery.resize(viewSize());
    for (auto _ : state)
    {
        gallery.setElements(root);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["galleries"] = double(gallery.galleries.size());
}

void referenceModel(benchmark::State& state)
{
    for (auto _ : state)
    {
        QStandardItemModel model;
        fillModel(model, datasetCount);
        std::unique_ptr<QListView> view(referenceView(model));
        benchmark::DoNotOptimize(view.get());
    }
}

}    // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("grid gallery repaint, 100 tiles", galleryRepaint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference: icon-mode QListView repaint, 100 tiles", referenceRepaint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("grouping gallery setElements, 10,000 in 500 groups", groupingSetElements)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference: QStandardItemModel of 10,000 icons", referenceModel)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    fixture();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double const repaint = reporter.seconds("grid gallery repaint");
    double const setElements = reporter.seconds("grouping gallery setElements");
    std::printf("\nrepaint: %.2f ms (%s the 16 ms frame), %.2f x the QListView\n", repaint * 1e3, repaint <= frameSeconds ? "within" : "EXCEEDS",
                repaint / reporter.seconds("reference: icon-mode"));
    std::printf("setElements: %.2f ms, %.2f x building the QStandardItemModel\n", setElements * 1e3,
                setElements / reporter.seconds("reference: QStandardItemModel"));
    BenchComparison::row("gallery repaint of 100 tiles", "icon-mode QListView", repaint, reporter.seconds("reference: icon-mode"));
    BenchComparison::row("grouping gallery of 10,000 in 500 groups", "building a QStandardItemModel", setElements,
                         reporter.seconds("reference: QStandardItemModel"));
    benchmark::Shutdown();
    return 0;
}

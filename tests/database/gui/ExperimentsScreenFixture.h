#pragma once

#include "app/DemoProject.h"
#include "app/RezudediDeruvu.h"
#include "database/ExperimentsView.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/seg/LabelMap.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

/// Readable QStrings in the test's failure messages.
inline void PrintTo(QString const& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace Ombrelix::Testing {

/// The demo project (4 datasets; layers "Organs" with Liver 1 and Kidney 2, and "Lesions" with Tumour 1 on two of
/// them), experiments made by hand with result files on disk, and every dialog answered by `answer` and recorded.
class ExperimentsScreenFixture : public ::testing::Test
{
protected:
    using Answer = std::function<QtHelpers::DialogAnswer(QtHelpers::DialogRequest const&)>;

    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Dadoru::RezudediDeruvu::registerGlobals();
        Utils::Expected<void> const created = Dadoru::createDemoProject(folder());
        ASSERT_TRUE(created) << created.error();
        m_previousAnswerer = QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) {
            asked.push_back(request);
            return std::optional(answer ? answer(request) : QtHelpers::DialogAnswer{});
        });
        openProject(false);
    }

    void TearDown() override
    {
        view.reset();
        loader.reset();
        sortFilter.reset();
        project.reset();
        QtHelpers::setDialogAnswerer(std::move(m_previousAnswerer));
    }

    QString folder() const { return m_dir.path() + "/demo"; }

    void openProject(bool readOnly)
    {
        view.reset();
        loader.reset();
        sortFilter.reset();
        project = Project::loadLocalProject(folder(), ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder())).project, readOnly);
        ASSERT_TRUE(project);
        // Time stamps well above 0, so that a result can be older than its manual label map.
        for (auto const& descriptor : project->descriptors)
            for (auto const& record : descriptor->pixelwiseRecords)
                record->fileTimestamp() += 10;
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        loader = std::make_unique<ThumbnailLoader>(16, false);
    }

    void showView()
    {
        view = std::make_unique<Database::ExperimentsView>(*project, *sortFilter, *loader);
        view->resize(1400, 800);
    }

    DataDescriptor& dataset(char const* name) const
    {
        for (auto const& descriptor : project->descriptors)
            if (descriptor->name == name)
                return *descriptor;
        throw std::runtime_error(std::string("no dataset ") + name);
    }

    /// The stored manual label map of a layer, or an empty one for the dataset's image.
    std::unique_ptr<SharedImageSet> manualLabelMap(DataDescriptor const& descriptor, std::size_t layer) const
    {
        auto stored = descriptor.pixelwise(layer)->loadLabelMap(nullptr);
        if (stored && *stored)
            return std::move(*stored);
        return Seg::createCompatibleLabelMap(*descriptor.loadImage(nullptr));
    }

    /// A result: the manual label map with every voxel of value `erase` set to 0.
    std::unique_ptr<SharedImageSet> resultErasing(DataDescriptor const& descriptor, std::size_t layer, std::uint8_t erase) const
    {
        std::unique_ptr<SharedImageSet> result = manualLabelMap(descriptor, layer);
        for (int frame = 0; frame < result->size(); ++frame)
        {
            auto* voxels = static_cast<std::uint8_t*>(result->mem(frame)->data());
            for (std::size_t i = 0; i < result->mem(frame)->elementCount(); ++i)
                if (voxels[i] == erase)
                    voxels[i] = 0;
        }
        return result;
    }

    struct ResultEntry
    {
        DataDescriptor* dataset;
        double accuracy;
        /// The result label map stored for it; the manual map with the kidney (2) erased when null.
        std::shared_ptr<SharedImageSet> labelMap = nullptr;
        /// Scored before the manual label map last changed.
        bool outdated = false;
    };

    /// An experiment as a run would leave it: result files and thumbnails in its folders, the record appended.
    Experiments::Experiment* addExperiment(QString const& name, std::size_t layer, std::vector<ResultEntry> const& entries)
    {
        auto experiment = std::make_unique<Experiments::Experiment>();
        experiment->name = name;
        experiment->date = std::uint64_t(QDateTime(QDate(2026, 12, 1), QTime(9, 30)).toMSecsSinceEpoch());
        experiment->layerId = project->pixelwiseLayers[layer]->id();
        experiment->scriptName = "threshold.py";
        Experiments& experiments = *project->experiments;
        QDir().mkpath(experiments.experimentDir(name));
        QDir().mkpath(experiments.experimentThumbnailDir(name));
        for (ResultEntry const& entry : entries)
        {
            std::shared_ptr<SharedImageSet> labelMap = entry.labelMap;
            if (!labelMap)
                labelMap = resultErasing(*entry.dataset, layer, 2);
            EXPECT_TRUE(IO::saveSharedImageSetToOxf(*labelMap, experiments.experimentResultPath(*experiment, *entry.dataset), true, nullptr));
            if (std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*labelMap, 200))
                thumbnail->save(experiments.experimentResultThumbnailPath(*experiment, *entry.dataset));
            std::uint64_t const timestamp = entry.dataset->pixelwise(layer)->fileTimestamp();
            experiment->results.push_back({entry.dataset, entry.accuracy, entry.outdated ? timestamp - 1 : timestamp});
        }
        return experiments.addExperiment(std::move(experiment));
    }

    /// The texts of the message boxes asked so far.
    std::vector<QString> boxTexts() const
    {
        std::vector<QString> texts;
        for (QtHelpers::DialogRequest const& request : asked)
            if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox)
                texts.push_back(request.text);
        return texts;
    }

    static QtHelpers::DialogAnswer code(int button)
    {
        QtHelpers::DialogAnswer answer;
        answer.code = button;
        return answer;
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ThumbnailLoader> loader;
    std::unique_ptr<Database::ExperimentsView> view;
    Answer answer;
    std::vector<QtHelpers::DialogRequest> asked;

private:
    QTemporaryDir m_dir;
    QtHelpers::DialogAnswerer m_previousAnswerer;
};

}    // namespace Ombrelix::Testing

/*
 * Tests the export step that hands an image set and its label map to a Python script and takes
 * back a replacement pair. ScriptedBridge stands in for Python: a test stores a function in its
 * answer, the fixture's run() passes its image and label pointers to the step, and the bridge
 * calls that function. The tests then look at the returned error or at what the two pointers now
 * hold. An answer has to be set before a run that reaches the bridge, because calling an empty
 * std::function throws.
 */
#include "export/ExportScript.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/seg/LabelMap.h"
#include "tests/export/ExportTestImages.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

using Returned = std::vector<std::unique_ptr<SharedImageSet>>;

/// A bridge whose pre-processing answer is given by the test.
class ScriptedBridge final : public DadoruPythonBridgeInterface
{
public:
    // The second argument is null when the export has no label map, so an answer has to check it
    // before using it.
    std::function<Returned(SharedImageSet const&, SharedImageSet const*)> answer;
    int calls = 0;

    std::unique_ptr<SharedImageSet> runScriptFile(std::string const&, SharedImageSet*, SharedImageSet*, DataDescriptor*) override { return nullptr; }
    std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet*, SharedImageSet*, DataDescriptor*) override { return nullptr; }
    Returned runPreprocessingScript(std::string const& path, SharedImageSet const& input, SharedImageSet const* labels) override
    {
        // Counted before the answer runs, so a call whose answer throws is counted too.
        ++calls;
        // A non-fatal check, since the fatal ASSERT macros need a function returning void.
        EXPECT_EQ(path, "/scripts/prepare.py");
        return answer(input, labels);
    }
};

std::unique_ptr<SharedImageSet> labelsOfSize(Eigen::Vector3i const& dimensions, std::uint8_t value)
{
    // The value is repeated once per voxel: 3 x 2 x 1 gives 6 entries, 1 x 1 x 1 gives one.
    auto labels = std::make_unique<SharedImageSet>(frame<std::uint8_t>(dimensions, std::vector<std::uint8_t>(std::size_t(dimensions.prod()), value)));
    labels->setModality(Data::Modality::Label);
    return labels;
}

Returned pair(std::unique_ptr<SharedImageSet> images, std::unique_ptr<SharedImageSet> labels)
{
    // Filled by push_back because an initializer list would have to copy the unique_ptrs. The
    // order is the script's contract: images first, labels second. Either may be null, which the
    // faulty cases use.
    Returned entries;
    entries.push_back(std::move(images));
    entries.push_back(std::move(labels));
    return entries;
}

class ExportScriptTest : public ::testing::Test
{
protected:
    // The step takes the fixture's own pointers by reference and may replace what they own, so a
    // second run in the same test starts from the first one's result.
    Utils::Expected<void> run(bool allow = true, bool checkLabelMap = true)
    {
        return Export::runPreprocessingScript({"/scripts/prepare.py", allow, checkLabelMap}, &m_bridge, m_image, m_labels);
    }

    ScriptedBridge m_bridge;
    std::unique_ptr<SharedImageSet> m_image = std::make_unique<SharedImageSet>(frame<float>({3, 2, 1}, {1, 2, 3, 4, 5, 6}));
    std::unique_ptr<SharedImageSet> m_labels = labelsOfSize({3, 2, 1}, 1);
};

}    // namespace

TEST_F(ExportScriptTest, ScriptRunsOnlyWhenAllowed)
{
    // A raw pointer kept for identity: if the step swapped in another set, the later comparison
    // would fail even if the voxels were equal.
    SharedImageSet const* image = m_image.get();
    auto result = run(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The export options ask to run the Python script '/scripts/prepare.py', but running scripts was not allowed for "
                              "this export. The script was not run.");
    EXPECT_EQ(m_bridge.calls, 0);
    EXPECT_EQ(m_image.get(), image);

    // Without Python the requested pre-processing cannot happen: exporting unprocessed data would be a silent failure.
    auto withoutPython = Export::runPreprocessingScript({"/scripts/prepare.py", true, true}, nullptr, m_image, m_labels);
    ASSERT_FALSE(withoutPython);
    EXPECT_EQ(withoutPython.error(), "The export options ask to run the Python script '/scripts/prepare.py', but Python is not available. "
                                     "The script was not run.");
    EXPECT_EQ(m_image.get(), image);
}

TEST_F(ExportScriptTest, ReturnedPairReplacesImageAndLabels)
{
    // Given to the input so the test can see whether they outlive the replacement of the image.
    m_image->components().getOrCreate<DisplayOptions2d>();
    m_image->properties().setParam("id", std::string("ds1"));
    m_bridge.answer = [](SharedImageSet const& input, SharedImageSet const* labels) {
        EXPECT_NE(labels, nullptr);
        auto doubled = input.clone();
        // Clearing the clone's components means that display options found after the run must have
        // been carried over by the export step, not by the clone.
        doubled->components().clear();
        for (std::size_t i = 0; i < doubled->mem()->elementCount(); ++i)
            (*doubled->mem()->typed<float>())[i] *= 2;
        // Labels of another pixel type are made to fit the new images.
        auto labelsOut = std::make_unique<SharedImageSet>(frame<std::uint8_t>({3, 2, 1}, {0, 1, 0, 1, 0, 1}));
        labelsOut->setModality(Data::Modality::Label);
        return pair(std::move(doubled), std::move(labelsOut));
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(values<float>(*m_image->mem()), (std::vector<float>{2, 4, 6, 8, 10, 12}));
    EXPECT_NE(m_image->components().get<DisplayOptions2d>(), nullptr);
    EXPECT_TRUE(m_image->properties().hasParam("id"));
    EXPECT_EQ(values<std::uint8_t>(*m_labels->mem()), (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(Seg::isCompatibleLabelMap(*m_image, *m_labels, true), Seg::LabelValidity::Valid);

    // Without a label map the returned labels are dropped.
    m_labels.reset();
    // The script still returns two entries here. The input is now the doubled image of the first
    // run, because m_image was replaced.
    m_bridge.answer = [](SharedImageSet const& input, SharedImageSet const* labels) {
        EXPECT_EQ(labels, nullptr);
        return pair(input.clone(), labelsOfSize({3, 2, 1}, 0));
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(m_labels, nullptr);
}

TEST_F(ExportScriptTest, FaultyResultsStopWithTheirMessage)
{
    struct Case
    {
        char const* name;
        std::function<Returned(SharedImageSet const&, SharedImageSet const*)> answer;
        bool checkLabelMap;
        std::string error;
    };
    // Shared by three cases: too many entries, a null second entry and an empty list.
    std::string const pairMessage = "Python algorithm must return a pair of images and labels";
    auto const three = [](SharedImageSet const& input, SharedImageSet const*) {
        Returned entries = pair(input.clone(), labelsOfSize({3, 2, 1}, 1));
        entries.push_back(input.clone());
        return entries;
    };
    auto const notAnImage = [](SharedImageSet const& input, SharedImageSet const*) { return pair(input.clone(), nullptr); };
    auto const nothing = [](SharedImageSet const&, SharedImageSet const*) { return Returned(); };
    auto const smallLabels = [](SharedImageSet const& input, SharedImageSet const*) { return pair(input.clone(), labelsOfSize({1, 1, 1}, 1)); };
    // The return type is spelled out because a lambda that just throws would be deduced as void
    // and could not be stored as an answer.
    auto const raises = [](SharedImageSet const&, SharedImageSet const*) -> Returned { throw std::runtime_error("ValueError: bad input"); };
    for (Case const& c : {Case{"three entries", three, true, pairMessage}, Case{"no image", notAnImage, true, pairMessage},
                          Case{"no list", nothing, true, pairMessage},
                          Case{"labels of another size", smallLabels, true, "Invalid Python output: " + Utils::validityToError(Seg::LabelValidity::ImageSizeMismatch).toStdString()},
                          Case{"exception", raises, true, "ValueError: bad input"}})
    {
        m_bridge.answer = c.answer;
        // Taken afresh in each round; the check below shows that a failed run leaves the image set
        // in place.
        SharedImageSet const* image = m_image.get();
        auto result = run(true, c.checkLabelMap);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(m_image.get(), image) << c.name;
    }
    // Guards the size case above: were this text empty, the expected message would shrink to its
    // prefix and still match.
    EXPECT_FALSE(Utils::validityToError(Seg::LabelValidity::ImageSizeMismatch).isEmpty());

    // Tags labels (1 x 1 x 1 per image) are neither checked against the image nor resized to it.
    m_bridge.answer = smallLabels;
    // The same answer failed above with the check on. With it off, the single-voxel labels replace
    // the 3 x 2 x 1 ones unchanged.
    ASSERT_TRUE(run(true, false));
    EXPECT_EQ(m_labels->img()->dimensions(), Eigen::Vector3i(1, 1, 1));
}

/*
 * Exercises image sets and the lists that hold them. A set is filled with small constant frames,
 * whose value then tells which frame a lookup returned, so index shifts after a removal and copies
 * after a clone show up as a wrong number. Reads accept -1 as an alias for the focused frame,
 * while focus changes go out through a signal that a recorder collects in order. The remaining
 * tests cover modality texts, pixel and world coordinates, cloning, and lists with and without
 * ownership of their sets.
 */
#include "sdk/image/DataList.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/LabelBgDataComponent.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Ombrelix {
namespace {

std::unique_ptr<TypedImage<std::uint8_t>> frameFilledWith(std::uint8_t value, Eigen::Vector3i const& dimensions = {4, 3, 2})
{
    auto image = std::make_unique<TypedImage<std::uint8_t>>(dimensions);
    image->fill(value);
    return image;
}

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Affine3d transform = Eigen::Affine3d::Identity();
    transform.translate(Eigen::Vector3d(x, y, z));
    return transform.matrix();
}

// The connected lambda holds this, so a recorder has to stay at its address for as long as the set
// may emit. It sees changes from its construction on, not the focus that was set before.
struct FocusRecorder
{
    explicit FocusRecorder(SharedImageSet& set)
    {
        set.focusChanged.connect([this](int frame) { emitted.push_back(frame); });
    }
    std::vector<int> emitted;
};

TEST(SharedImageSet, FramesAreAddressedByIndexAndMinusOneIsTheFocus)
{
    SharedImageSet set;
    FocusRecorder recorder(set);
    EXPECT_EQ(set.focus(), -1);
    EXPECT_EQ(set.get(-1), nullptr);
    EXPECT_EQ(set.mem(0), nullptr);

    set.add(frameFilledWith(1));
    set.add(frameFilledWith(2), translation(1, 2, 3));
    // A null image is refused with a null result and takes no index, so the size stays 2.
    EXPECT_EQ(set.add(std::unique_ptr<MemImage>()), nullptr);
    ASSERT_EQ(set.size(), 2);
    EXPECT_EQ(set.focus(), 0);
    // The first frame moves the focus from -1 to 0 and emits; adding the second leaves it there
    // without a signal.
    EXPECT_EQ(recorder.emitted, std::vector<int>{0});

    EXPECT_TRUE(set.setFocus(1));
    EXPECT_TRUE(set.setFocus(1));
    EXPECT_FALSE(set.setFocus(2));
    // Though -1 reads the focused frame, it is not a focus that can be set. Of the four calls only
    // the first emits: the second succeeds without a change, the last two fail.
    EXPECT_FALSE(set.setFocus(-1));
    EXPECT_EQ(recorder.emitted, (std::vector<int>{0, 1}));
    EXPECT_EQ(set.get(-1), set.get(1));
    EXPECT_EQ(set.img(-1), set.mem(1));
    EXPECT_EQ(set.mem()->typed<std::uint8_t>()->getValue(3, 2, 1), 2);
    EXPECT_EQ(set.get(2), nullptr);
    EXPECT_EQ(set.get(-2), nullptr);
    EXPECT_TRUE(set.matrix(-1).isApprox(translation(1, 2, 3)));
    EXPECT_TRUE(set.matrix(0).isIdentity());
    EXPECT_TRUE(set.matrix(5).isIdentity());
}

TEST(SharedImageSet, RemovingFramesKeepsTheFocusOnItsFrameOrTheNearest)
{
    SharedImageSet set;
    for (std::uint8_t value : {0, 1, 2, 3})
        set.add(frameFilledWith(value));
    set.setFocus(2);
    FocusRecorder recorder(set);

    // By fill value the frames go from 0 1 2 3 to 1 2 3, then 1 2, then 1; the focus follows value
    // 2 until that frame itself is removed.
    EXPECT_TRUE(set.remove(0));    // the focused frame moves down
    EXPECT_EQ(set.focus(), 1);
    EXPECT_EQ(set.mem()->typed<std::uint8_t>()->getValue(0, 0), 2);
    EXPECT_TRUE(set.remove(2));    // after the focus: unchanged
    EXPECT_EQ(set.focus(), 1);
    EXPECT_TRUE(set.remove(1));    // the focused, last frame: its predecessor
    EXPECT_EQ(set.focus(), 0);
    EXPECT_FALSE(set.remove(3));
    set.clear();
    EXPECT_EQ(set.focus(), -1);
    EXPECT_EQ(recorder.emitted, (std::vector<int>{1, 0, -1}));
}

TEST(SharedImageSet, ModalityNameAndPropertiesBelongToTheSet)
{
    SharedImageSet set(frameFilledWith(0));
    EXPECT_EQ(set.modality(), Data::Modality::NA);
    set.setModality(Data::Modality::Label);
    set.setName("Dadoru");
    set.properties().setParam("topDown", true);
    EXPECT_EQ(int(set.modality()), 8);
    EXPECT_EQ(set.kind(), Data::Kind::ImageSet);
    EXPECT_TRUE(set.properties().require<bool>("topDown").value());
}

TEST(SharedImageSet, ModalityTextFormsRoundTrip)
{
    for (int value = 0; value <= 8; ++value)
    {
        auto modality = Data::Modality(value);
        EXPECT_EQ(Data::stringToModality(Data::modalityString(modality)), modality);
    }
    EXPECT_EQ(Data::modalityString(Data::Modality::Label), "LABEL");
    EXPECT_EQ(Data::stringToModality("ct"), Data::Modality::CT);
    EXPECT_EQ(Data::stringToModality("8"), Data::Modality::Label);
    // The server's texts land on the codes a project file stores; those without a code are N/A.
    for (auto const& [text, code] : {std::pair{"XRAY", 1}, std::pair{"CT", 2}, std::pair{"MRI", 3}, std::pair{"ULTRASOUND", 4}, std::pair{"VIDEO", 5},
                                     std::pair{"NM", 6}, std::pair{"OCT", 7}, std::pair{"LABEL", 8}, std::pair{"PET", 0}, std::pair{"PHOTO", 0}})
        EXPECT_EQ(int(Data::stringToModality(text)), code) << text;
    EXPECT_EQ(Data::stringToModality("nonsense"), Data::Modality::NA);
    EXPECT_EQ(Data::modalityString(Data::Modality(42)), "NA");
}

TEST(SharedImageSet, PixelAndWorldCoordinatesUseSpacingAndMatrix)
{
    auto memory = frameFilledWith(0, {10, 10, 10});
    memory->setSpacing({0.5, 2.0, 3.0}, true);
    SharedImage image(std::shared_ptr<MemImage>(std::move(memory)), translation(10, 20, 30));
    Eigen::Vector3d world = image.pixelToWorld({2, 1, 1});
    // The spacing scales first, (2 * 0.5, 1 * 2, 1 * 3) = (1, 2, 3), and the matrix then adds (10,
    // 20, 30). There is no half-voxel shift: pixel (0, 0, 0) lies at the matrix's origin.
    EXPECT_TRUE(world.isApprox(Eigen::Vector3d(11, 22, 33)));
    EXPECT_TRUE(image.worldToPixel(world).isApprox(Eigen::Vector3d(2, 1, 1)));

    // A zero matrix has no inverse; the result is expected to hold NaN instead of a plausible
    // position.
    image.setMatrix(Eigen::Matrix4d::Zero());
    EXPECT_TRUE(image.worldToPixel(world).hasNaN());
}

TEST(SharedImageSet, CloneIsDeepAndIndependent)
{
    SharedImageSet original;
    original.add(frameFilledWith(1));
    original.add(frameFilledWith(2), translation(5, 0, 0));
    original.setFocus(1);
    original.setName("image");
    original.setModality(Data::Modality::CT);
    original.properties().setParam("topDown", false);
    auto mask = std::make_shared<CroppingMask>(Eigen::Vector3i(4, 3, 2));
    original.get(0)->setMask(mask);
    LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(original)->setWindow(100);
    LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(original);
    original.components().add(std::make_unique<LabelBgDataComponent>());

    auto copy = original.clone();
    ASSERT_EQ(copy->size(), 2);
    EXPECT_EQ(copy->focus(), 1);
    EXPECT_EQ(copy->name(), "image");
    EXPECT_EQ(copy->modality(), Data::Modality::CT);
    EXPECT_EQ(copy->properties(), original.properties());
    EXPECT_TRUE(copy->matrix(1).isApprox(translation(5, 0, 0)));
    // The mask is shared with the original, as the equal pointers show, while the voxel memory
    // checked next is the copy's own.
    EXPECT_EQ(copy->get(0)->mask(), mask);
    EXPECT_NE(copy->mem(0), original.mem(0));
    EXPECT_EQ(copy->mem(1)->typed<std::uint8_t>()->getValue(0, 0), 2);

    // Persistent components are copies bound to the copy; temporary ones stay behind.
    auto* options = copy->components().get<DisplayOptions2d>();
    ASSERT_NE(options, nullptr);
    EXPECT_NE(options, original.components().get<DisplayOptions2d>());
    EXPECT_EQ(options->window(), 100);
    // A component still bound to the original would refer to the wrong set, and to a destroyed one
    // once the original is gone.
    EXPECT_EQ(options->parent(), copy.get());
    EXPECT_EQ(copy->components().get<HistogramDataComponent>(), nullptr);
    EXPECT_EQ(copy->components().get<LabelBgDataComponent>(), nullptr);

    // Voxels, matrix, focus, component and properties are changed in the copy; the original must
    // keep its values.
    copy->mem(0)->typed<std::uint8_t>()->setValue(9, 0, 0);
    copy->setMatrix(translation(0, 7, 0), 0);
    copy->setFocus(0);
    options->setWindow(5);
    copy->properties().setParam("topDown", true);
    EXPECT_EQ(original.mem(0)->typed<std::uint8_t>()->getValue(0, 0), 1);
    EXPECT_TRUE(original.matrix(0).isIdentity());
    EXPECT_EQ(original.focus(), 1);
    EXPECT_EQ(original.components().get<DisplayOptions2d>()->window(), 100);
    EXPECT_FALSE(original.properties().require<bool>("topDown").value());
}

TEST(SharedImageSet, UpdateCopiesTheGivenImageAndMarksTheMemoryChanged)
{
    SharedImage image(std::shared_ptr<MemImage>(frameFilledWith(0)));
    auto source = frameFilledWith(4, {2, 2, 1});
    auto revision = image.memRevision();
    image.update(*source);
    // Refilling the source after the update shows that its voxels were copied: the image still
    // reads 4.
    source->fill(5);
    EXPECT_GT(image.memRevision(), revision);
    EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(image.mem()->typed<std::uint8_t>()->getValue(1, 1), 4);
}

TEST(OwningDataList, ExtractsImagesByModalityInOrder)
{
    OwningDataList list;
    std::vector<SharedImageSet*> labels;
    for (auto modality : {Data::Modality::Label, Data::Modality::CT, Data::Modality::Label})
    {
        auto set = std::make_unique<SharedImageSet>(frameFilledWith(0));
        set->setModality(modality);
        // Raw pointers are kept before ownership moves into the list; the sets stay at their
        // addresses, so they identify the extracted ones later.
        if (modality == Data::Modality::Label)
            labels.push_back(set.get());
        list.add(std::move(set));
    }
    list.add(nullptr);
    ASSERT_EQ(list.size(), 3u);
    // Kind::Unknown acts as a wildcard here, so only the modality selects.
    EXPECT_EQ(list.dataListView().getImages(Data::Kind::Unknown, Data::Modality::Label), labels);

    auto extracted = list.extractAllImages(Data::Kind::Unknown, Data::Modality::Label);
    ASSERT_EQ(extracted.size(), 2u);
    EXPECT_EQ(extracted[0].get(), labels[0]);
    EXPECT_EQ(extracted[1].get(), labels[1]);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.extractFirstImage(Data::Kind::Unknown, Data::Modality::Label), nullptr);
    // A kind that no set has yields an empty list and leaves the CT set in place for extractFirst.
    EXPECT_EQ(list.extractAllImages(Data::Kind::Mesh).size(), 0u);
    auto last = list.extractFirst();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->modality(), Data::Modality::CT);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.extractFirst(), nullptr);
}

TEST(DataList, AddsRemovesAndIgnoresNull)
{
    SharedImageSet a;
    SharedImageSet b;
    // The list refers to sets on the stack and does not own them; the null entry is dropped, hence
    // size 2.
    DataList list{&a, nullptr, &b};
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.remove(&a));
    EXPECT_FALSE(list.remove(&a));
    EXPECT_FALSE(list.contains(&a));
    EXPECT_EQ(list.getImages(), std::vector<SharedImageSet*>{&b});
}

}    // namespace
}    // namespace Ombrelix

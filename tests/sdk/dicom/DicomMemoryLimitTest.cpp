#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/ImageSizeLimit.h"

#include "tests/support/ResidentMemory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

namespace Ombrelix {
namespace {

// One object or one series can declare many images, each small: all of them and the decoded copies of compressed
// objects are charged together before anything is decoded (here against a limit of 1 MiB).
TEST(DicomMemoryLimit, TheImagesOfALoadAreChargedTogetherBeforeAnythingIsDecoded)
{
    Testing::registerDicom();
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "DicomMemoryLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });

    struct Case
    {
        char const* kind;
        int count;
    };
    // Each 128 KiB frame fits alone; 6 frames with their decoded copy, or 9 frames, do not fit together.
    std::vector<Case> const cases{{"deflated", 6}, {"rle", 6}, {"slices", 9}};
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.kind);
        QTemporaryDir folder;
        auto const written = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py", "frames",
                                                                          test.kind, folder.path(), QString::number(test.count), "256"});
        ASSERT_EQ(written.exitCode, 0) << written.output;
        if (std::string(test.kind) != "slices")
        {
            EXPECT_LT(QFileInfo(folder.filePath("1.dcm")).size(), 64 << 10);
        }

        ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1));
        Dicom::DicomLoader refused(folder.path().toStdString());
        auto const none = refused.loadImages();
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty());
        ASSERT_EQ(refused.reasons().size(), 1u) << refused.message();
        EXPECT_NE(refused.reasons()[0].find("images need"), std::string::npos) << refused.reasons()[0];
        EXPECT_NE(refused.reasons()[0].find("more than the 1 MB allowed for one file"), std::string::npos) << refused.reasons()[0];

        ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 4));
        Dicom::DicomLoader loaded(folder.path().toStdString());
        auto const sets = loaded.loadImages();
        ASSERT_TRUE(sets) << sets.error();
        ASSERT_EQ(sets->size(), 1u) << loaded.message();
        EXPECT_EQ((*sets)[0]->size(), test.count);
    }
}

// A deflated object is inflated before its header can be read: one that inflates past the limit is refused without
// taking its size in memory on the way (here 80 MiB of zeros in a few kilobytes, against a limit of 64 MiB).
TEST(DicomMemoryLimit, ADeflatedObjectThatInflatesPastTheLimitIsRefusedWithoutHoldingIt)
{
    Testing::registerDicom();
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "DicomMemoryLimit"));
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    QTemporaryDir folder;
    auto const written = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py", "frames",
                                                                      "deflated", folder.path(), "40", "1024"});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 64));
    if (!TestSupport::resetResidentPeak())
        GTEST_SKIP() << "the kernel does not let the peak resident set start afresh";
    std::size_t const before = Platform::processStatusBytes("VmHWM");

    Dicom::DicomLoader refused(folder.path().toStdString());
    auto const none = refused.loadImages();

    std::size_t const growth = Platform::processStatusBytes("VmHWM") - before;
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    ASSERT_EQ(refused.reasons().size(), 1u) << refused.message();
    EXPECT_NE(refused.reasons()[0].find("inflates to more than 64 MiB"), std::string::npos) << refused.reasons()[0];
    EXPECT_LT(growth, std::size_t(64) << 20);
}

}    // namespace
}    // namespace Ombrelix

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ombrelix;

// Every idle reader, and each one that replaces a reader that died, pays for loading the libraries it links: the reader
// loads the decoding of files and nothing of the IO algorithms, the DICOM network sources, DCMTK's network or Qt's GUI.
TEST(ReaderLibrariesTest, TheReaderLoadsOnlyWhatDecodingNeeds)
{
    QString const reader = TestSupport::builtProgram("ombrelix-reader");
    TestSupport::ProcessResult const listed = TestSupport::runProcess("ldd", {reader});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    for (char const* needed : {"libOmbrelixSdkIoDecoding.so", "libOmbrelixSdkDicomDecoding.so", "libITKIONIFTI", "libgdcmMSFF"})
        EXPECT_NE(listed.output.find(needed), std::string::npos) << needed << " is not loaded:\n" << listed.output;
    for (char const* unwanted : {"libOmbrelixSdkIo.so", "libOmbrelixSdkDicom.so", "libOmbrelixSdkAlgorithm.so", "libOmbrelixSdkNet.so",
                                 "libOmbrelixSdkQt.so", "libQuorbel", "libQt5Gui", "libQt5Widgets", "libQt5Network", "libGL", "libX11",
                                 "libdcmnet", "libassimp"})
        EXPECT_EQ(listed.output.find(unwanted), std::string::npos) << unwanted << " is loaded:\n" << listed.output;
}

#pragma once

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "tests/support/IoTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>

namespace Ombrelix::TestSupport {

/// Writes project folders in the layouts of older releases, with small real images, so that upgrades can be run on
/// them. Label maps and thumbnails are recognisable byte strings: the upgrade moves files, it never reads them.
class OldProjectFixtures
{
public:
    /// The content written for the label map or thumbnail named `tag`.
    static QByteArray fileContent(std::string const& tag) { return QByteArray("fixture ") + tag.c_str(); }

    /// A 4x4x3 NIfTI volume, written with nibabel (once per test program, then copied).
    static bool writeNifti(QString const& path);
    /// A series of three 4x4 CT slices, written with pydicom (once per test program, then copied: every copy has the
    /// same UIDs); returns its series instance UID (empty on failure).
    static std::string writeDicomSeries(QString const& folder);
    /// Both images of the older layouts: "images/head.nii.gz" and "scans/series"; returns the series UID.
    static std::string writeImages(QString const& folder);

    /// Version 0, file "project_db": dataset "0" is the NIfTI "images/head.nii.gz", dataset "1" the DICOM series in
    /// "scans/series"; label maps "old/label<k>.oxf", thumbnails "old/thumb<k>.png" and "old/labelthumb<k>.png" with
    /// tags "label<k>", "thumb<k>", "labelthumb<k>"; one bool tag, one label, one experiment whose result has no
    /// "labelTimestamp" (as in the releases of that time).
    static Properties writeVersion0(QString const& folder);

    /// Version 13, file "project.xml": dataset "ds0" (the NIfTI) with a label map "dadoru/ds0.oxf", its thumbnail
    /// "thumbnails/dadoru/ds0.png" and landmarks "landmarks/ds0.txt", all directly in the kind's folder; one label,
    /// one landmark type, one bool tag.
    static Properties writeVersion13(QString const& folder);

    /// Version 18, file "project.xml": the same two datasets, a pixelwise layer "pix" with label maps in
    /// "dadoru/pix", a landmark layer "lm" and a box layer "bb" with one annotation file each (dataset "ds0").
    /// With `convertedBoxes` the box file already holds point lists, which the conversion refuses.
    static Properties writeVersion18(QString const& folder, bool convertedBoxes = false);

    static void writeFile(QString const& path, QByteArray const& content);
};

/// Base of the upgrade tests: steps open images and log at info level, so the readers are registered and info
/// lines reach the captured log.
class UpgradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerReaders();
        m_level = Log::globalLevel();
        Log::setGlobalLevel(Log::Info);
    }
    void TearDown() override { Log::setGlobalLevel(m_level); }

private:
    Log::Level m_level = Log::Warning;
};

}    // namespace Ombrelix::TestSupport

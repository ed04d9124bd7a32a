/*
 * Builds a small Qt resource bundle at run time and checks that icons are assembled from its
 * images. The suite setup paints one-coloured PNG files, lists them in a collection file, has the
 * rcc tool compile it and registers the result with Qt. Each file has its own colour, so a test
 * can tell from a single pixel which file an icon used for a given size and mode.
 */
#include "sdk/qt/QtHelpers.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// Icons in a resource bundle registered for the tests: "Probe" in two sizes, its active twin in one.
class MultiSizeIconTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(s_dir.isValid());
        // The folder name is the edge length in pixels. ProbeActive exists at 16 but not at 32.
        QString const files[][2] = {{"icons/16/Probe.png", "red"}, {"icons/32/Probe.png", "green"}, {"icons/16/ProbeActive.png", "blue"}};
        QByteArray qrc = "<RCC><qresource prefix=\"/\">";
        for (auto const& [path, colour] : files)
        {
            // Takes the second part of the path: "icons/16/Probe.png" gives 16.
            int const size = path.section('/', 1, 1).toInt();
            QImage image(size, size, QImage::Format_ARGB32);
            image.fill(QColor(colour));
            ASSERT_TRUE(QDir(s_dir.path()).mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(image.save(s_dir.filePath(path)));
            // The entries are relative, and rcc looks them up from the folder of the collection
            // file, so both are kept in s_dir.
            qrc += "<file>" + path.toUtf8() + "</file>";
        }
        qrc += "</qresource></RCC>";
        QFile collection(s_dir.filePath("icons.qrc"));
        ASSERT_TRUE(collection.open(QIODevice::WriteOnly));
        collection.write(qrc);
        // Closing writes out buffered data; rcc, a separate process, could otherwise read an
        // incomplete file.
        collection.close();

        QString const bundle = s_dir.filePath("icons.rcc");
        TestSupport::ProcessResult const rcc = TestSupport::runProcess(RCC_PATH, {"-binary", collection.fileName(), "-o", bundle});
        ASSERT_EQ(rcc.exitCode, 0) << rcc.output;
        ASSERT_TRUE(QResource::registerResource(bundle));
    }

    // Renders the icon at the given size and reads the middle pixel, which is enough because each
    // image has one colour.
    static QColor centre(QIcon const& icon, int size, QIcon::Mode mode = QIcon::Normal)
    {
        return icon.pixmap(QSize(size, size), mode).toImage().pixelColor(size / 2, size / 2);
    }

    static QTemporaryDir s_dir;
};

QTemporaryDir MultiSizeIconTest::s_dir;

}    // namespace

TEST_F(MultiSizeIconTest, GathersEverySizeOfTheNamedImage)
{
    // The name must work with and without its file extension.
    for (char const* name : {"Probe.png", "Probe"})
    {
        SCOPED_TRACE(name);
        QIcon const icon = QtHelpers::generateMultiSizeIcon(name);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
        EXPECT_EQ(centre(icon, 16), QColor("red"));
        EXPECT_EQ(centre(icon, 32), QColor("green"));
    }
}

TEST_F(MultiSizeIconTest, ActiveImageAndUnknownNames)
{
    QIcon const icon = QtHelpers::generateMultiSizeIcon("Probe.png", "ProbeActive.png", nullptr);
    EXPECT_EQ(centre(icon, 16, QIcon::Active), QColor("blue"));
    // The active image must not replace the normal one of the same size.
    EXPECT_EQ(centre(icon, 16), QColor("red"));

    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon("Nothing.png").isNull());
    // A null name gives a null icon, just like an unknown one.
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon(nullptr).isNull());
}

#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::Testing {

/// Runs tests/sdk/dicom/dicom_fixtures.py (system Python with pydicom) and returns the JSON it prints last; an empty
/// object when it fails (the reason goes to the test log). `more` follows the target on its command line.
QJsonObject runDicomFixture(QString const& command, QString const& target, QStringList const& more = {});

/// A DICOM file read as the loaders read it: its header in a reader process and, in `ParseMode::Full`, the pixels of
/// every frame (straight from the file or decoded by a reader) in `Instance::pixels`.
Utils::Expected<std::shared_ptr<Dicom::Instance>> readThroughReader(std::string const& path, Dicom::ParseMode mode);

/// Registers the DICOM algorithms and components (once).
void registerDicom();

/// The image set whose image information names the series, or null.
SharedImageSet const* findSeries(std::vector<std::unique_ptr<SharedImageSet>> const& sets, std::string const& seriesInstanceUid);

/// Checks a loaded series against what pydicom wrote: size, element values per slice (sum, first and last value),
/// placement of every slice, orientation, spacing, value mapping and the objects each slice came from.
void expectSeriesAsWritten(SharedImageSet const& images, QJsonObject const& series);

/// A point given as a JSON array of three numbers.
Eigen::Vector3d vectorOf(QJsonValue const& value);

/// One slice of a loaded image: where its first pixel and the pixel diagonally next to it lie, and the sum of its real
/// values.
struct LoadedSlice
{
    Eigen::Vector3d position;
    Eigen::Vector3d diagonal;
    double sum = 0.0;
    bool matched = false;
};

/// Every slice of every frame of `images`, frame after frame.
std::vector<LoadedSlice> slicesOf(SharedImageSet const& images);

/// Sum of the stored values of one slice of a frame.
long long sliceSum(SharedImageSet const& images, int slice, int frame = 0);

}    // namespace Ombrelix::Testing

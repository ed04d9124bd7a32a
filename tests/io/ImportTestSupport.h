#pragma once

#include "files/ImportEntry.h"
#include "sdk/core/Progress.h"

#include <QJsonObject>
#include <QString>

#include <string>

namespace Ombrelix::IoTest {

/// Writes a CT series of `slices` 4 x 4 slices with pydicom (tests/io/dicom_series.py), its Modality attribute
/// `modality`, at the comma-separated z `positions` (1 mm apart when empty); returns what it wrote ("sopClassUid",
/// "sopInstanceUids"), or an empty object when writing failed.
QJsonObject writeDicomSeries(QString const& folder, QString const& seriesUid, QString const& patientName, QString const& sex,
                             QString const& birthDate, int slices, QString const& modality = "CT", QString const& positions = {});

/// An entry that reads a DICOM folder (as the file URL of the folder, selecting the series) with the DICOM reader.
Import::Entry dicomSeriesEntry(QString const& folder, QString const& seriesUid);

/// A progress that cancels the task with the given text once it has reached `step` steps.
class CancelingProgress : public Progress
{
public:
    CancelingProgress(std::string taskText, int step) : m_taskText(std::move(taskText)), m_step(step) {}

protected:
    void onTaskAdded(Task* task) override;
    void onTaskUpdated(Task const* task) override;
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const* task) override;

private:
    std::string m_taskText;
    int m_step;
    Task* m_task = nullptr;
};

}    // namespace Ombrelix::IoTest

/*
 * Writes a DICOM series through a Python script, builds the import entry that reads it back, and
 * cancels a chosen task from within a progress. A test calls writeDicomSeries first and then gives
 * dicomSeriesEntry the same folder and series UID. The callbacks of CancelingProgress share
 * m_task, which is set on adding, compared on updates and cleared on removal.
 */
#include "tests/io/ImportTestSupport.h"

#include "sdk/core/Filesystem.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>

#include <iostream>

namespace Ombrelix::IoTest {

QJsonObject writeDicomSeries(QString const& folder, QString const& seriesUid, QString const& patientName, QString const& sex,
                             QString const& birthDate, int slices, QString const& modality, QString const& positions)
{
    QStringList arguments{TestSupport::sourceDir() + "/tests/io/dicom_series.py", folder, seriesUid, patientName, sex, birthDate, QString::number(slices),
                          modality};
    // The positions go last, so leaving them out shifts no other argument.
    if (!positions.isEmpty())
        arguments << positions;
    auto const written = TestSupport::runProcess("/usr/bin/python3", arguments);
    if (written.exitCode != 0)
    {
        std::cerr << "dicom_series.py failed: " << written.output << "\n";
        return {};
    }
    // Only the last line is parsed, so text printed before the JSON does no harm. Trimming removes
    // the final newline, which would otherwise make that line empty; for a single line,
    // lastIndexOf gives -1 and mid(0) takes it whole.
    QByteArray const output = QByteArray::fromStdString(written.output).trimmed();
    return QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object();
}

Import::Entry dicomSeriesEntry(QString const& folder, QString const& seriesUid)
{
    Import::Entry entry;
    Filesystem::Url url(Filesystem::Path(folder.toStdString()));
    url.appendSubquery({"series", seriesUid.toStdString()});
    entry.path = QString::fromStdString(url.string());
    entry.loaderId = "DICOM.DicomIOAlgorithmFile";
    return entry;
}

void CancelingProgress::onTaskAdded(Task* task)
{
    if (task->text() == m_taskText)
        m_task = task;
}

void CancelingProgress::onTaskUpdated(Task const* task)
{
    // Comparing with >= also catches a task that jumps past the step. The task is const here, so
    // canceling needs the pointer kept by onTaskAdded.
    if (task == m_task && task->currentStep() >= m_step)
        m_task->setWasCanceled(true);
}

void CancelingProgress::onTaskRemoved(Task const* task)
{
    if (task == m_task)
        m_task = nullptr;
}

}    // namespace Ombrelix::IoTest

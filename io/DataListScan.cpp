#include "io/DataListScan.h"

#include "files/InputFormats.h"
#include "sdk/core/Progress.h"
#include "sdk/core/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

namespace Ombrelix::Import {

namespace {

QString mightBeImported()
{
    return QObject::tr("This file might be imported.");
}

/// The field as a cleaned path; a relative one is joined to the list's folder.
QString resolve(QString const& folder, QString const& field)
{
    QString const cleaned = QDir::cleanPath(field);
    return QDir::isRelativePath(cleaned) ? folder + "/" + cleaned : cleaned;
}

std::vector<QByteArray> splitLines(std::string const& content)
{
    std::vector<QByteArray> lines;
    std::size_t start = 0;
    while (start <= content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r')
            --length;
        if (length > 0)
            lines.emplace_back(content.data() + start, int(length));
        start = end + 1;
    }
    return lines;
}

}    // namespace

QString checkListedFile(QString const& path, std::unordered_set<QString> const& accepted)
{
    if (accepted.count(path))
        return QObject::tr("This file is a duplicate.");
    QFileInfo const info(path);
    if (info.isDir() && !info.isSymLink())
        return {};
    if (!IO::maybeLoadable(path, true))
        return QObject::tr("This file is not loadable.");
    if (info.isFile())
        return {};
    return QObject::tr("This file does not exist.");
}

DataListScan::Outcome DataListScan::scan(QString const& listFile, Progress* progress)
{
    *this = DataListScan();
    auto const content = Filesystem::readRegularFile(listFile.toStdString());
    if (!content)
        return Outcome::Unreadable;
    std::vector<QByteArray> const lines = splitLines(*content);
    QString const folder = QFileInfo(listFile).absolutePath();

    auto task = progress ? progress->addTask(int(lines.size()), "Scanning data list...") : nullptr;
    std::unordered_set<QString> accepted;
    for (QByteArray const& line : lines)
    {
        if (task)
        {
            task->incrementStep();
            if (task->wasCanceled())
                return Outcome::Canceled;
        }
        QStringList const fields = QString::fromUtf8(line).split(';');
        if (fields.size() > 2)
        {
            m_dataPaths.clear();
            m_labelPaths.clear();
            return Outcome::TooManyFields;
        }
        scanLine(folder, fields, accepted);
    }
    return Outcome::Complete;
}

void DataListScan::scanLine(QString const& folder, QStringList const& fields, std::unordered_set<QString>& accepted)
{
    QString const dataPath = resolve(folder, fields[0]);
    QFileInfo const info(dataPath);
    Row data{dataPath, {}, false};
    if (info.isFile())
        data.toolTip = checkListedFile(dataPath, accepted);
    else if (!info.exists())
        data.toolTip = QObject::tr("This file does not exist.");
    else if (IO::countDicomFilesInDir(dataPath) == 0)
        data.toolTip = QObject::tr("No Dicom files found in this directory");
    data.ok = data.toolTip.isEmpty();
    if (data.ok)
    {
        accepted.insert(dataPath);
        m_dataPaths.push_back(dataPath);
        data.toolTip = info.isFile() ? mightBeImported() : QObject::tr("This directory might be imported.");
    }
    m_dataRows.push_back(data);

    QString const labelPath = fields.size() > 1 && !fields[1].isEmpty() ? resolve(folder, fields[1]) : QString();
    m_labelPaths[dataPath] = labelPath;
    Row label{labelPath, {}, true};
    if (!labelPath.isEmpty())
    {
        label.toolTip = checkListedFile(labelPath, {});
        label.ok = label.toolTip.isEmpty();
        if (label.ok)
        {
            label.toolTip = mightBeImported();
            m_foundLabels = true;
        }
    }
    m_labelRows.push_back(label);
}

}    // namespace Ombrelix::Import

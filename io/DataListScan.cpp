#include "io/DataListScan.h"

#include "files/InputFormats.h"
#include "sdk/core/Progress.h"
#include "sdk/core/RegularFile.h"
#include "sdk/io/DetachedDataFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <iterator>
#include <optional>

namespace Ombrelix::Import {

namespace {

QString mightBeImported()
{
    return QObject::tr("This file might be imported.");
}

/// The field as a cleaned path; a relative one is joined to the list's folder, its ".." resolved there too.
QString resolve(QString const& folder, QString const& field)
{
    QString const cleaned = QDir::cleanPath(field);
    return QDir::isRelativePath(cleaned) ? QDir::cleanPath(folder + "/" + cleaned) : cleaned;
}

/// The fields of one record of a list and the line it starts on (counted from 1).
struct Record
{
    QStringList fields;
    int line = 0;
};

/// The fields of each non-empty line, split at "\n" and ";" as they stand; a "\r" before a line end is dropped.
std::vector<Record> plainRecords(std::string const& content)
{
    std::vector<Record> records;
    std::size_t start = 0;
    for (int line = 1; start <= content.size(); ++line)
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r')
            --length;
        if (length > 0)
            records.push_back({QString::fromUtf8(content.data() + start, int(length)).split(';'), line});
        start = end + 1;
    }
    return records;
}

/// The fields of each non-empty record of a list that "Create Data List" wrote: a field in double quotes may hold
/// ";", line breaks and doubled quotes. Each record starts on the line it gives.
std::vector<Record> quotedRecords(QString const& text)
{
    std::vector<Record> records;
    int line = 1;
    int recordLine = 1;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    auto endField = [&] {
        if (!wasQuoted && field.endsWith('\r'))
            field.chop(1);
        fields << field;
        field.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < text.size(); ++i)
    {
        QChar const c = text[i];
        if (quoted)
        {
            if (c != '"')
            {
                field += c;
                line += c == '\n';
            }
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else
                quoted = false;
        }
        else if (c == '"' && field.isEmpty() && !wasQuoted)
            quoted = wasQuoted = true;
        else if (c == ';')
            endField();
        else if (c == '\n')
        {
            endField();
            if (fields.size() > 1 || !fields.front().isEmpty())
                records.push_back({fields, recordLine});
            fields.clear();
            recordLine = ++line;
        }
        else
            field += c;
    }
    endField();
    if (fields.size() > 1 || !fields.front().isEmpty())
        records.push_back({fields, recordLine});
    return records;
}

/// The header line "Create Data List" writes: "Data", then ";Segmentation" and ";GeometricAnnotations" for the
/// columns it holds. A list whose first line names an existing "Data" beside it is a plain list.
std::optional<QStringList> ownListColumns(std::string const& content, QString const& folder)
{
    std::string firstLine = content.substr(0, content.find('\n'));
    if (!firstLine.empty() && firstLine.back() == '\r')
        firstLine.pop_back();
    QStringList const columns = QString::fromStdString(firstLine).split(';');
    static QStringList const forms[] = {{"Data"}, {"Data", "Segmentation"}, {"Data", "GeometricAnnotations"}, {"Data", "Segmentation", "GeometricAnnotations"}};
    if (std::find(std::begin(forms), std::end(forms), columns) == std::end(forms) || QFileInfo::exists(folder + "/Data"))
        return std::nullopt;
    return columns;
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
    if (auto const detached = IO::checkDetachedDataFiles(QFile::encodeName(path).toStdString()); !detached)
        return QObject::tr("This file is not loadable: %1.").arg(QString::fromStdString(detached.error()));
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
    QString const folder = QFileInfo(listFile).absolutePath();
    std::optional<QStringList> const columns = ownListColumns(*content, folder);
    std::vector<Record> records = columns ? quotedRecords(QString::fromUtf8(content->data(), int(content->size()))) : plainRecords(*content);
    if (columns)
        records.erase(records.begin());
    int const labelColumn = columns ? int(columns->indexOf("Segmentation")) : 1;
    int const fieldCount = columns ? int(columns->size()) : 2;
    m_leftOutAnnotations = columns && columns->contains("GeometricAnnotations");

    auto task = progress ? progress->addTask(int(records.size()), "Scanning data list...") : nullptr;
    std::unordered_set<QString> accepted;
    for (auto const& [fields, line] : records)
    {
        if (task)
        {
            task->incrementStep();
            if (task->wasCanceled())
                return Outcome::Canceled;
        }
        if (fields.size() > fieldCount)
        {
            m_dataPaths.clear();
            m_labelPaths.clear();
            m_listedLines.clear();
            return Outcome::TooManyFields;
        }
        scanLine(folder, line, fields[0], labelColumn > 0 && labelColumn < fields.size() ? fields[labelColumn] : QString(), accepted);
    }
    return Outcome::Complete;
}

void DataListScan::scanLine(QString const& folder, int line, QString const& dataField, QString const& labelField, std::unordered_set<QString>& accepted)
{
    QString const dataPath = resolve(folder, dataField);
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

    QString const labelPath = labelField.isEmpty() ? QString() : resolve(folder, labelField);
    m_labelPaths[dataPath] = labelPath;
    m_listedLines[dataPath] = ListedLine{line, labelField};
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

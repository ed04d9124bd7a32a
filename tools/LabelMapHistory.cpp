#include "tools/LabelMapHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Ombrelix::LabelMapHistory {

std::vector<LabelMapVersionInfo> parseVersions(QByteArray const& body)
{
    std::vector<LabelMapVersionInfo> versions;
    QJsonDocument const document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return versions;
    for (QJsonValue const& element : document.array())
    {
        if (!element.isObject())
            continue;
        QJsonObject const object = element.toObject();
        LabelMapVersionInfo info;
        info.id = object.value("id").toInt(0);
        QJsonValue const name = object.value("name");
        if (name.isString() && name.toString() != "<unnamed>")
            info.name = name.toString();
        QJsonValue const version = object.value("version");
        if (version.isDouble())
            info.version = version.toInt(-1);
        if (QJsonValue const modified = object.value("last_modified"); modified.isString())
            info.lastModified = modified.toString();
        if (QJsonValue const creator = object.value("creator"); creator.isObject())
            if (QJsonValue const display = creator.toObject().value("display_name"); display.isString())
                info.creator = display.toString();
        versions.push_back(info);
    }
    return versions;
}

QString localTimeText(QString const& isoTimestamp)
{
    QDateTime const time = QDateTime::fromString(isoTimestamp, Qt::ISODateWithMs);
    if (!time.isValid())
        return {};
    return time.toLocalTime().toString("yyyy-MM-dd hh:mm:ss");
}

}    // namespace Ombrelix::LabelMapHistory

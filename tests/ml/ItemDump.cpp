/*
 * Turns training items into one JSON index plus raw frame files that a numpy reader can load.
 * dumpItems walks items and their elements in order and picks the form by the element's dynamic
 * type: images go through writeFrames, points and boxes are nested straight into the JSON. The
 * index is written last, so a failed frame write ends the dump without a new index, though frames
 * already written stay on disk.
 */
#include "tests/ml/ItemDump.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Ombrelix::Testing {

namespace {

// The "<" declares little-endian data, while writeFrames copies the pixels as they lie in memory,
// so the two agree on a little-endian machine. A value outside the listed enumerators gives an
// empty string.
QString numpyType(PixelType type)
{
    switch (type)
    {
    case PixelType::Byte: return "<i1";
    case PixelType::UByte: return "<u1";
    case PixelType::Short: return "<i2";
    case PixelType::UShort: return "<u2";
    case PixelType::Int: return "<i4";
    case PixelType::UInt: return "<u4";
    case PixelType::Float: return "<f4";
    }
    return "";
}

QJsonArray vectorJson(Eigen::Vector3d const& v)
{
    return {v.x(), v.y(), v.z()};
}

// Appends a frame's entry only after all its bytes are written. With stem "0_ct", frame 1 goes to
// "0_ct_1.raw".
bool writeFrames(SharedImageSet const& images, QString const& stem, QString const& folder, QJsonArray& frames)
{
    for (int i = 0; i < images.size(); ++i)
    {
        MemImage const& frame = *images.mem(i);
        QString const name = stem + "_" + QString::number(i) + ".raw";
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(static_cast<char const*>(frame.data()), qint64(frame.byteSize())) != qint64(frame.byteSize()))
            return false;
        // The shape runs from the slowest to the fastest varying axis, as numpy's default order
        // expects, so channels lie next to each other.
        frames.append(QJsonObject{{"file", name},
                                  {"dtype", numpyType(frame.type())},
                                  {"shape", QJsonArray{frame.slices(), frame.height(), frame.width(), frame.channels()}}});
    }
    return true;
}

}    // namespace

bool dumpItems(std::vector<ML::DataItem> const& items, QString const& folder)
{
    QDir().mkpath(folder);
    QJsonArray itemsJson;
    for (std::size_t itemIndex = 0; itemIndex < items.size(); ++itemIndex)
    {
        QJsonArray elements;
        // An element of none of the types tested below still gets an entry, holding its name
        // alone, so positions in the list match those in the item.
        for (auto const& [name, element] : items[itemIndex].elements())
        {
            QJsonObject entry{{"name", QString::fromStdString(name)}};
            if (auto const* images = dynamic_cast<ML::SISBasedElement const*>(element.get()))
            {
                entry["kind"] = dynamic_cast<ML::VectorElement const*>(element.get()) ? "vector" : "image";
                entry["target"] = images->sis()->components().get<ML::TargetTag>() != nullptr;
                QJsonArray frames;
                // The item index in the stem keeps equally named elements of different items from
                // overwriting each other's files.
                if (!writeFrames(*images->sis(), QString::number(itemIndex) + "_" + QString::fromStdString(name), folder, frames))
                    return false;
                entry["frames"] = frames;
            }
            else if (auto const* keypoints = dynamic_cast<ML::KeypointSet const*>(element.get()))
            {
                entry["kind"] = "keypoints";
                QJsonArray data;
                // Empty frames and classes still add an empty array, so an array position remains
                // the frame or class number.
                for (auto const& frame : keypoints->points)
                {
                    QJsonArray classes;
                    for (auto const& points : frame)
                    {
                        QJsonArray list;
                        for (Eigen::Vector3d const& point : points)
                            list.append(vectorJson(point));
                        classes.append(list);
                    }
                    data.append(classes);
                }
                entry["data"] = data;
            }
            else if (auto const* boxes = dynamic_cast<ML::BoundingBoxSet const*>(element.get()))
            {
                entry["kind"] = "boxes";
                QJsonArray data;
                for (auto const& frame : boxes->boxes)
                {
                    QJsonArray classes;
                    for (auto const& list : frame)
                    {
                        QJsonArray boxList;
                        for (ML::Box const& box : list)
                            boxList.append(QJsonArray{vectorJson(box.center), vectorJson(box.extent)});
                        classes.append(boxList);
                    }
                    data.append(classes);
                }
                entry["data"] = data;
            }
            elements.append(entry);
        }
        itemsJson.append(elements);
    }
    QFile file(folder + "/items.json");
    // Even without items the text is not empty, so a successful write returns more than zero.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(QJsonObject{{"items", itemsJson}}).toJson()) > 0;
}

}    // namespace Ombrelix::Testing

/*
 * Redoes one user's edit on a newer server record by a three-way merge of base, mine and theirs.
 * Plain values go through pick; layers, labels and tags go through mergeLists, which pairs items
 * by identifier and has each pair merged key by key. A clash at any depth is thrown as Conflict
 * and turned into the returned error by rebaseProjectEdit. The inputs are only read, so a failed
 * merge leaves them as they were.
 */
#include "model/ProjectEditRebase.h"

#include <QJsonArray>

#include <map>
#include <set>
#include <stdexcept>

namespace Ombrelix {

// Named apart: the files of a folder may be compiled as one.
namespace EditRebase {
namespace {

constexpr int pixelwiseLayerType = 0;

/// Both sides changed the same thing differently: the edit cannot be made again without asking the user.
struct Conflict : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// The server identifier of a layer, label or tag; 0 for one that has none yet (new here: none, -1 or 0).
int identifier(QJsonObject const& item)
{
    // A missing or non-numeric id reads as 0, and -1 is folded into 0 below, so callers can test
    // for "no identifier" with a plain !id.
    int const id = item.value("id").toInt(0);
    return id > 0 ? id : 0;
}

QString describe(QJsonObject const& item, char const* what)
{
    return QString("the %1 \"%2\"").arg(what, item.value("name").toString());
}

/// Three-way choice of one value: this user's change wins over the server's value, unless the server changed it too.
QJsonValue pick(QJsonValue const& base, QJsonValue const& mine, QJsonValue const& theirs, QString const& what)
{
    // With base 1: mine 1 and theirs 3 gives 3, mine 2 and theirs 2 gives 2, mine 2 and theirs 1
    // gives 2, and mine 2 and theirs 3 is a conflict. An absent key compares as an undefined
    // value, so adding or removing a key is judged the same way.
    if (mine == base || mine == theirs)
        return theirs;
    if (theirs != base)
        throw Conflict(QString("%1 was changed here and on the server").arg(what).toStdString());
    return mine;
}

using ItemMerge = QJsonObject (*)(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs);

std::map<int, QJsonObject> byIdentifier(QJsonArray const& items)
{
    std::map<int, QJsonObject> result;
    // Items without an identifier are left out, as they cannot be paired; of two items with the
    // same identifier the first is kept.
    for (QJsonValue const& item : items)
        if (int const id = identifier(item.toObject()))
            result.emplace(id, item.toObject());
    return result;
}

/// Merges lists of identified items: the server's order, then the items this user added.
QJsonArray mergeLists(QJsonArray const& base, QJsonArray const& mine, QJsonArray const& theirs, char const* what, ItemMerge mergeItem)
{
    std::map<int, QJsonObject> const baseItems = byIdentifier(base);
    std::map<int, QJsonObject> const myItems = byIdentifier(mine);
    std::map<int, QJsonObject> const theirItems = byIdentifier(theirs);
    QJsonArray result;
    for (QJsonValue const& value : theirs)
    {
        QJsonObject const item = value.toObject();
        int const id = identifier(item);
        auto const original = baseItems.find(id);
        // An identifier unknown to the base means that the item appeared on the server after this
        // user's copy was taken.
        if (!id || original == baseItems.end())
        {
            result.append(item);    // added on the server
            continue;
        }
        // An item missing from mine was removed here. The removal holds, by not appending the
        // item, only while the server still has it exactly as in the base.
        auto const mineNow = myItems.find(id);
        if (mineNow != myItems.end())
            result.append(mergeItem(original->second, mineNow->second, item));
        else if (item != original->second)
            throw Conflict(QString("%1 was removed here but changed on the server").arg(describe(item, what)).toStdString());
    }
    // The second pass adds what is new here and looks for the opposite clash. Items the base knows
    // are not appended again, since the first pass has dealt with those the server still holds.
    for (QJsonValue const& value : mine)
    {
        QJsonObject const item = value.toObject();
        int const id = identifier(item);
        if (!id || !baseItems.count(id))
        {
            result.append(item);    // added here
            continue;
        }
        if (!theirItems.count(id) && item != baseItems.at(id))
            throw Conflict(QString("%1 was changed here but removed on the server").arg(describe(item, what)).toStdString());
    }
    return result;
}

/// Every key but the identifier and `nested` chosen three-way.
QJsonObject mergeKeys(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs, QString const& what, QString const& nested)
{
    // Starting from theirs keeps the server's id, which the loop below leaves out.
    QJsonObject result = theirs;
    std::set<QString> keys;
    // Keys are gathered from all three objects, so one that was added or removed on a single side
    // is still compared.
    for (QJsonObject const* object : {&base, &mine, &theirs})
        for (QString const& key : object->keys())
            keys.insert(key);
    // Inserting an undefined value into a QJsonObject removes the key, so a key this user deleted
    // also disappears from the result.
    for (QString const& key : keys)
        if (key != "id" && key != nested)
            result.insert(key, pick(base.value(key), mine.value(key), theirs.value(key), QString("the %1 of %2").arg(key, what)));
    return result;
}

QJsonObject mergeLabel(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs)
{
    return mergeKeys(base, mine, theirs, describe(theirs, "label"), {});
}

QJsonObject mergeTag(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs)
{
    return mergeKeys(base, mine, theirs, describe(theirs, "tag"), {});
}

QJsonObject mergeLayer(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs)
{
    // The label list is kept out of the key-wise choice: compared as one value, edits of two
    // different labels would already clash.
    QJsonObject result = mergeKeys(base, mine, theirs, describe(theirs, "layer"), "dadoru");
    result.insert("dadoru", mergeLists(base.value("dadoru").toArray(), mine.value("dadoru").toArray(), theirs.value("dadoru").toArray(), "label", mergeLabel));
    return result;
}

// Runs on the merged layers because the merge alone cannot see this clash: when each side adds a
// new label with value 3, both are kept as separate items and would then share that value.
void checkLabelValues(QJsonArray const& layers)
{
    for (QJsonValue const& value : layers)
    {
        QJsonObject const layer = value.toObject();
        // A layer without a type reads as -1 and is skipped like the other kinds.
        if (layer.value("type").toInt(-1) != pixelwiseLayerType)
            continue;
        std::set<int> used;
        for (QJsonValue const& label : layer.value("dadoru").toArray())
            if (!used.insert(label.toObject().value("value").toInt()).second)
                throw Conflict(QString("two labels of the layer \"%1\" would have the value %2")
                                   .arg(layer.value("name").toString())
                                   .arg(label.toObject().value("value").toInt())
                                   .toStdString());
    }
}

}    // namespace
}    // namespace EditRebase

Utils::Expected<QJsonObject> rebaseProjectEdit(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs)
{
    using namespace EditRebase;
    try
    {
        // Keys not named below, the revision among them, stay as the server has them.
        QJsonObject result = theirs;
        for (char const* key : {"name", "internal_data_storage", "external_data_storage", "meta_data"})
            result.insert(key, pick(base.value(key), mine.value(key), theirs.value(key), QString("the project's %1").arg(key)));
        result.insert("layers", mergeLists(base.value("layers").toArray(), mine.value("layers").toArray(), theirs.value("layers").toArray(), "layer", mergeLayer));
        result.insert("tags", mergeLists(base.value("tags").toArray(), mine.value("tags").toArray(), theirs.value("tags").toArray(), "tag", mergeTag));
        checkLabelValues(result.value("layers").toArray());
        return result;
    }
    catch (Conflict const& conflict)
    {
        return Utils::makeUnexpected(std::string(conflict.what()));
    }
}

}    // namespace Ombrelix

// Making a settings edit again on the newer project record another user left on the server.
#include "model/ProjectEditRebase.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <string>

using namespace Ombrelix;

namespace EditRebaseTest {
namespace {

// The EXPECT reports bad JSON but does not stop the caller, which then goes on with an empty
// object.
QJsonObject record(char const* json)
{
    QJsonParseError error;
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

/// The project as this user loaded it: revision 4, one label-map layer with Liver (1) and Tumour (2), one tag.
QJsonObject const base = record(R"({"id": 7, "name": "Liver", "revision": 4, "internal_data_storage": true, "external_data_storage": [],
    "meta_data": {"groupingHierachy": ["Patient"]},
    "layers": [{"id": 21, "name": "Organs", "type": 0, "dadoru": [
        {"id": 31, "type": 0, "name": "Liver", "color": "#ff0000", "value": 1},
        {"id": 32, "type": 0, "name": "Tumour", "color": "#00ff00", "value": 2}]}],
    "tags": [{"id": 41, "type_": 0, "name": "Checked", "color": "#0000ff", "readonly": false, "values": []}]})");

// Takes the object by value, so the shared base stays as it is; an existing key is replaced.
QJsonObject with(QJsonObject object, QString const& key, QJsonValue const& value)
{
    object.insert(key, value);
    return object;
}

// toArray() and toObject() return copies, so a change has to be put back at each level: labels
// into the layer, the layer into the list, the list into the project. Only the first layer is
// changed.
QJsonObject withLabels(QJsonObject project, QJsonArray labels)
{
    QJsonArray layers = project.value("layers").toArray();
    layers[0] = with(layers[0].toObject(), "dadoru", labels);
    return with(project, "layers", layers);
}

QJsonArray labels(QJsonObject const& project)
{
    return project.value("layers").toArray().at(0).toObject().value("dadoru").toArray();
}

// An id of 0 or less leaves the key out. That is how a label looks that was added here and has not
// been given an id by the server.
QJsonObject label(int id, char const* name, int value)
{
    QJsonObject object{{"type", 0}, {"name", name}, {"color", "#123456"}, {"value", value}};
    if (id > 0)
        object.insert("id", id);
    return object;
}

// Keeps the order of the file, so the tests check the order of merged labels as well as their
// presence.
std::vector<std::string> labelNames(QJsonObject const& project)
{
    std::vector<std::string> names;
    for (QJsonValue const& entry : labels(project))
        names.push_back(entry.toObject().value("name").toString().toStdString());
    return names;
}

}    // namespace

// The two sides touch different things, so both edits must survive in one record.
TEST(ProjectEditRebaseTest, BothSidesChangesAreKeptAndTheServersRevisionIsSent)
{
    // Here: the project renamed and a label Cyst added. On the server: a label Vessel added and the tag renamed.
    QJsonArray mineLabels = labels(base);
    // The new labels take the values 3 and 4, so they do not clash within the layer.
    mineLabels.append(label(-1, "Cyst", 3));
    QJsonObject const mine = withLabels(with(base, "name", "Liver study"), mineLabels);
    QJsonArray theirLabels = labels(base);
    theirLabels.append(label(33, "Vessel", 4));
    QJsonObject theirs = withLabels(with(base, "revision", 5), theirLabels);
    QJsonArray tags = theirs.value("tags").toArray();
    tags[0] = with(tags[0].toObject(), "name", "Reviewed");
    theirs = with(theirs, "tags", tags);

    Utils::Expected<QJsonObject> const rebased = rebaseProjectEdit(base, mine, theirs);
    ASSERT_TRUE(rebased) << rebased.error();
    // The result carries revision 5 from the server's record, not the 4 the edit started from,
    // since it builds on the newer state.
    EXPECT_EQ(rebased->value("revision").toInt(), 5);
    EXPECT_EQ(rebased->value("name").toString(), "Liver study");
    // The labels of the base come first, then the server's addition, then the one made here.
    EXPECT_EQ(labelNames(*rebased), (std::vector<std::string>{"Liver", "Tumour", "Vessel", "Cyst"}));
    EXPECT_EQ(rebased->value("tags").toArray().at(0).toObject().value("name").toString(), "Reviewed");
}

// Labels are matched by id: 32 is missing here and unchanged on the server, so it goes; 31 is
// unchanged here and renamed there, so the server's name stands. One label remains.
TEST(ProjectEditRebaseTest, RemovalsAndRenamesOfOneSideReachTheResult)
{
    // Here: Tumour removed. On the server: Liver renamed.
    QJsonObject const mine = withLabels(base, QJsonArray{labels(base).at(0)});
    QJsonObject const theirs = withLabels(with(base, "revision", 5), QJsonArray{with(labels(base).at(0).toObject(), "name", "Hepar"), labels(base).at(1)});
    Utils::Expected<QJsonObject> const rebased = rebaseProjectEdit(base, mine, theirs);
    ASSERT_TRUE(rebased) << rebased.error();
    EXPECT_EQ(labelNames(*rebased), (std::vector<std::string>{"Hepar"}));
}

TEST(ProjectEditRebaseTest, ChangesThatCollideAreRefusedWithWhatCollided)
{
    // The error is compared as a whole, because it has to tell the user which item collided.
    struct Case
    {
        char const* what;
        QJsonObject mine;
        QJsonObject theirs;
        char const* error;
    };
    QJsonArray renamedHere = labels(base);
    renamedHere[0] = with(renamedHere[0].toObject(), "name", "Hepar");
    QJsonArray renamedThere = labels(base);
    // The two new names differ, so the expected messages show that the server's name, "Leber", is
    // the one quoted.
    renamedThere[0] = with(renamedThere[0].toObject(), "name", "Leber");
    QJsonArray addedHere = labels(base);
    addedHere.append(label(-1, "Cyst", 3));
    QJsonArray addedThere = labels(base);
    // These are two separate labels, one without an id and one with 33, but both want the value 3,
    // which only one label of a layer may have.
    addedThere.append(label(33, "Vessel", 3));
    // The server records here still have revision 4, so the collisions must be found from the
    // content and not from the revision.
    Case const cases[] = {
        {"the name changed on both sides", with(base, "name", "A"), with(base, "name", "B"), "the project's name was changed here and on the server"},
        {"one label renamed on both sides", withLabels(base, renamedHere), withLabels(base, renamedThere),
         "the name of the label \"Leber\" was changed here and on the server"},
        {"a label removed here that the server renamed", withLabels(base, QJsonArray{labels(base).at(1)}), withLabels(base, renamedThere),
         "the label \"Leber\" was removed here but changed on the server"},
        {"both added a label of one value", withLabels(base, addedHere), withLabels(base, addedThere),
         "two labels of the layer \"Organs\" would have the value 3"},
    };
    // A refused rebase returns an error and no partly merged record.
    for (Case const& c : cases)
    {
        Utils::Expected<QJsonObject> const rebased = rebaseProjectEdit(base, c.mine, c.theirs);
        ASSERT_FALSE(rebased) << c.what;
        EXPECT_EQ(rebased.error(), c.error) << c.what;
    }
    // Both sides moved away from the base but to the same name, so there is nothing to decide
    // between.
    Utils::Expected<QJsonObject> const same = rebaseProjectEdit(base, with(base, "name", "A"), with(base, "name", "A"));
    ASSERT_TRUE(same) << "the same change on both sides is no conflict";
}

}    // namespace EditRebaseTest

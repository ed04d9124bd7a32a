/*
 * Keeps a folder of saved workspaces: an index db.xml, a folder of workspace files and one of
 * thumbnails, tied together by each entry's id. The constructor reads an existing index or sets up
 * an empty folder, and a lock decides whether this instance may write. Changes are made in memory
 * first, then saveDB writes the whole index anew. Read-only instances refuse changes. One rule
 * runs through the code: an entry has exactly one tag value per tag type, in the same order, and
 * loading, adding and changing types each keep it.
 */
#include "plugin/WorkspaceStore.h"

#include "model/ProjectLock.h"
#include "sdk/core/Colors.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace Ombrelix {

namespace {

// Shared by addItem, which makes ids of this length, and isValidId, which accepts no other.
// Changing it makes existing indexes unreadable.
constexpr int idLength = 16;

// Texts and paths leave Qt as UTF-8 through this function, and fromUtf8 turns index texts back, so
// names with accents survive a save and a load.
std::string utf8(QString const& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(std::string const& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

/// Reads a required text of an index block; the error names the block and the key.
Utils::Expected<QString> requiredText(Properties const& block, std::string const& where, std::string const& key)
{
    std::string value;
    if (!block.param(key, value))
        return Utils::makeUnexpected("db.xml: " + where + " has no '" + key + "'");
    return fromUtf8(value);
}

/// A text that sorts as the name does to a person: letters without regard to case, runs of digits by their value
/// ("ws2" before "ws10"). Digit runs are padded to a common width.
QString naturalKey(QString const& name)
{
    // Digit runs are filled up to this width, which also holds the largest 64-bit number. A longer
    // run is kept whole, without padding.
    constexpr int width = 20;
    QString key;
    key.reserve(name.size() + width);
    // The loop walks the folded text and not the name, because folding can change the length of a
    // text.
    QString const folded = name.toCaseFolded();
    for (int i = 0; i < folded.size();)
    {
        if (!folded[i].isDigit())
        {
            key += folded[i++];
            continue;
        }
        int end = i;
        while (end < folded.size() && folded[end].isDigit())
            ++end;
        QStringRef const digits = folded.midRef(i, end - i);
        // "ws2" becomes "ws" with 19 zeros and a 2, "ws10" becomes "ws" with 18 zeros and 10, so a
        // plain comparison puts 2 first. "ws02" and "ws2" get the same key.
        key += QString(std::max(0, width - digits.size()), QChar('0'));
        key += digits;
        i = end;
    }
    return key;
}

// A folder that does not exist counts as empty. Hidden entries are not listed, so a folder holding
// nothing else can still become a database.
bool folderHasVisibleEntries(QString const& folder)
{
    QDir const dir(folder);
    return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

}    // namespace

// The presence of db.xml decides between opening and creating. The trailing slash is added once
// here, because file paths are made by appending to m_path.
WorkspaceStore::WorkspaceStore(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        throw std::runtime_error("Empty project path");
    if (!m_path.endsWith('/'))
        m_path += '/';
    if (QFileInfo::exists(m_path + "db.xml"))
    {
        // An index that cannot be read is never taken for a foreign folder: the error says what is wrong with it.
        if (Utils::Expected<void> loaded = loadDB(); !loaded)
            throw std::runtime_error(loaded.error());
        ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
        // Without the lock the database still opens, but read-only: another holder is a normal
        // case and logged as information, a lock that cannot be made is logged as an error.
        // Creating a database is stricter and throws instead.
        m_lock = ProjectLock::acquire(QDir(m_path).absolutePath(), outcome);
        if (m_lock)
            m_readOnly = false;
        else if (outcome == ProjectLock::Outcome::Held)
            Log::info("", "Project is locked, opening read-only");
        else
            Log::error("", "Could not create lock file, opening read-only");
        return;
    }
    create();
}

WorkspaceStore::~WorkspaceStore()
{
    close();
}

// The index must be written before the store turns read-only, since saveDB does nothing after
// that. The lock goes last, so that no one else can take the folder while it is being written. A
// second call returns at once, which lets the destructor follow an explicit close.
void WorkspaceStore::close()
{
    if (m_readOnly)
        return;
    (void)saveDB();
    m_readOnly = true;
    m_lock.reset();
}

// Refuses a folder that has visible content, so that a database is not mixed into other files. The
// folders come before the lock, which is taken on the database folder and needs it to exist.
void WorkspaceStore::create()
{
    if (folderHasVisibleEntries(m_path))
        throw std::runtime_error("This directory is not empty");
    QDir const dir(m_path);
    if (!dir.mkpath(".") || !dir.mkpath("thumbnails") || !dir.mkpath("workspaces"))
        throw std::runtime_error("Error creating directories");
    ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
    m_lock = ProjectLock::acquire(dir.absolutePath(), outcome);
    if (!m_lock)
        throw std::runtime_error("Could not create lock file");
    // Has to be set before saveDB below, which would otherwise report success without writing an
    // index.
    m_readOnly = false;
    // The first three of the generated colours are used. Their parts lie between 0 and 1 and are
    // scaled to whole numbers up to 255, so 0.5 gives 127.
    std::vector<std::array<double, 3>> const colours = Math::generateUniqueColors(256, true);
    for (int i = 0; i < 3; ++i)
    {
        TagType type;
        type.name = QString("Tag %1").arg(i + 1);
        type.kind = TagType::Bool;
        type.color = QColor(int(colours[std::size_t(i)][0] * 255), int(colours[std::size_t(i)][1] * 255), int(colours[std::size_t(i)][2] * 255));
        m_tagTypes.push_back(type);
    }
    if (!saveDB())
        throw std::runtime_error("Saving db.xml");
}

// Ids become parts of file names, so only ASCII letters and digits pass. Separators and dots are
// refused, which keeps the resulting paths inside the database's folders.
bool WorkspaceStore::isValidId(QString const& id)
{
    return id.size() == idLength && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// Everything is read into local lists and moved into the store at the very end. An error on the
// way therefore leaves the store as it was, and the message says which block is wrong.
Utils::Expected<void> WorkspaceStore::loadDB()
{
    QString const file = m_path + "db.xml";
    if (!QDir(m_path).exists() || !QFileInfo::exists(file))
        return Utils::makeUnexpected(std::string("There is no db.xml in ") + utf8(m_path));
    Utils::Expected<std::unique_ptr<Properties>> root = PropertiesIO::readXMLFile(utf8(file));
    if (!root)
        return Utils::makeUnexpected("db.xml cannot be read: " + root.error());
    Properties const* tagsBlock = (*root)->subProperties("tags");
    Properties const* itemsBlock = (*root)->subProperties("items");
    if (!tagsBlock || !itemsBlock)
        return Utils::makeUnexpected(std::string("db.xml has no 'tags' or no 'items' block"));

    std::vector<TagType> types;
    // Blocks are named 0, 1, 2 and so on, and reading stops at the first missing number: with 0, 1
    // and 3, two types are read. saveDB numbers them without gaps for this reason.
    for (int i = 0; Properties const* block = tagsBlock->subProperties(std::to_string(i)); ++i)
    {
        std::string const where = "tag " + std::to_string(i);
        Utils::Expected<QString> name = requiredText(*block, where, "name");
        if (!name)
            return Utils::makeUnexpected(name.error());
        Utils::Expected<QString> colour = requiredText(*block, where, "color");
        if (!colour)
            return Utils::makeUnexpected(colour.error());
        TagType type;
        type.name = *name;
        type.color.setNamedColor(*colour);
        types.push_back(type);
    }

    std::vector<std::unique_ptr<WorkspaceItem>> items;
    std::set<QString> ids;
    for (int j = 0; Properties const* block = itemsBlock->subProperties(std::to_string(j)); ++j)
    {
        std::string const where = "entry " + std::to_string(j);
        auto item = std::make_unique<WorkspaceItem>();
        // The three required texts are read in one loop, each key paired with the field it fills.
        for (auto [key, field] : {std::pair<char const*, QString*>{"name", &item->name}, {"id", &item->id}, {"comment", &item->comment}})
        {
            Utils::Expected<QString> text = requiredText(*block, where, key);
            if (!text)
                return Utils::makeUnexpected(text.error());
            *field = *text;
        }
        // The id names files: only its own alphabet, and never twice.
        if (!isValidId(item->id))
            return Utils::makeUnexpected("db.xml: " + where + " has the invalid id '" + utf8(item->id) + "'");
        if (!ids.insert(item->id).second)
            return Utils::makeUnexpected("db.xml: " + where + " repeats the id '" + utf8(item->id) + "'");
        Properties const* values = block->subProperties("tags");
        if (!values)
            return Utils::makeUnexpected("db.xml: " + where + " has no 'tags'");
        // There must be a value for each type read above, which sets up the rule that entries and
        // types have matching positions.
        item->tags.resize(types.size());
        for (std::size_t k = 0; k < types.size(); ++k)
        {
            bool value = false;
            if (!values->param(std::to_string(k), value))
                return Utils::makeUnexpected("db.xml: " + where + " has no true/false value for tag " + std::to_string(k));
            item->tags[k] = TagValue::fromBool(value);
        }
        unsigned long long added = 0;
        if (!block->param("dateAdded", added))
            return Utils::makeUnexpected("db.xml: " + where + " has no 'dateAdded'");
        item->dateAdded = added;
        items.push_back(std::move(item));
    }
    m_tagTypes = std::move(types);
    m_items = std::move(items);
    return {};
}

// Writes the complete index from memory. A read-only store has nothing to write and reports
// success, so callers need no test of their own.
bool WorkspaceStore::saveDB() const
{
    if (m_readOnly)
        return true;
    Properties root;
    Properties* tags = root.addSubProperties("tags");
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i)
    {
        // The position in the list becomes the block's name, and loadDB restores the order from
        // it. Tag values below use the same positions as the types here.
        Properties* block = tags->addSubProperties(std::to_string(i));
        block->setParam("name", utf8(m_tagTypes[i].name));
        block->setParam("color", utf8(m_tagTypes[i].color.name()));
    }
    Properties* entries = root.addSubProperties("items");
    for (std::size_t j = 0; j < m_items.size(); ++j)
    {
        WorkspaceItem const& item = *m_items[j];
        Properties* block = entries->addSubProperties(std::to_string(j));
        block->setParam("name", utf8(item.name));
        block->setParam("id", utf8(item.id));
        block->setParam("comment", utf8(item.comment));
        Properties* values = block->addSubProperties("tags");
        for (std::size_t k = 0; k < item.tags.size(); ++k)
            values->setParam(std::to_string(k), item.tags[k].boolValue);
        block->setParam("dateAdded", static_cast<unsigned long long>(item.dateAdded));
    }
    if (!PropertiesIO::saveToXML(root, utf8(m_path + "db.xml")))
    {
        Log::error("", "Could not write {}db.xml", utf8(m_path));
        return false;
    }
    return true;
}

// The caller's function writes the workspace file before the entry is listed, so a failed write
// leaves no entry behind. If only the index cannot be written, that is logged and the entry is
// still returned. The pointer stays valid as the list grows, because each entry is allocated on
// its own.
WorkspaceItem* WorkspaceStore::addItem(QString const& name, std::function<bool(QString const& workspaceFile)> const& write)
{
    if (m_readOnly)
        return nullptr;
    auto item = std::make_unique<WorkspaceItem>();
    // Draws a new id as long as another entry has the same one, since a repeated id would share
    // that entry's files and make loadDB reject the index.
    do
        item->id = Utils::randomString(idLength);
    while (std::any_of(m_items.begin(), m_items.end(), [&](auto const& other) { return other->id == item->id; }));
    item->name = name;
    item->dateAdded = std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    item->tags.resize(m_tagTypes.size());
    if (!write(workspacePath(item->id)))
    {
        // The function may have made a thumbnail before it failed, as WorkspaceSaving::save does.
        QFile::remove(thumbPath(item->id));
        return nullptr;
    }
    m_items.push_back(std::move(item));
    saveDB();
    return m_items.back().get();
}

// The entry is searched by address before it is used, so a null pointer or one from another store
// gives false and touches no file. On success the pointer is dead for the caller.
bool WorkspaceStore::removeItem(WorkspaceItem const* item)
{
    auto found = std::find_if(m_items.begin(), m_items.end(), [&](auto const& held) { return held.get() == item; });
    if (m_readOnly || found == m_items.end())
        return false;
    // The files go first, because their paths are made from the id, and erasing the entry destroys
    // it. A file that does not exist is passed over.
    for (QString const& file : {workspacePath(item->id), thumbPath(item->id), containerPath(item->id)})
        QFile::remove(file);
    m_items.erase(found);
    saveDB();
    return true;
}

// Callers change an entry directly through its pointer and then call this. Without it the change
// stays in memory until the next save or the close.
void WorkspaceStore::itemChanged()
{
    saveDB();
}

// The mapping gives, for each new position, the old one its values come from, or nothing for a new
// type. Going from A, B, C to A, C, D uses {0, 2, none}: an entry with on, off, on ends up with
// on, on and a default value.
void WorkspaceStore::setTagTypes(std::vector<TagType> types, std::vector<std::optional<std::size_t>> const& mapping)
{
    if (m_readOnly)
        return;
    for (auto const& item : m_items)
    {
        // The values are gathered in a new list, because writing in place could overwrite an old
        // value that a later position still needs.
        std::vector<TagValue> values(types.size());
        for (std::size_t position = 0; position < values.size() && position < mapping.size(); ++position)
            if (mapping[position] && *mapping[position] < item->tags.size())
                values[position] = item->tags[*mapping[position]];
        item->tags = std::move(values);
    }
    m_tagTypes = std::move(types);
    saveDB();
}

// An entry is shown when it passes both the tag test and the text test; a missing function or an
// empty text lets everything through. The text is looked for in the name and the comment without
// regard to case. The result points into the given list and does not own the entries.
std::vector<WorkspaceItem*> WorkspaceStore::filterAndSort(std::vector<std::unique_ptr<WorkspaceItem>> const& items,
                                                          std::function<bool(std::vector<TagValue> const&)> const& accepts, QString const& text,
                                                          int sort, bool reverse)
{
    std::vector<WorkspaceItem*> shown;
    shown.reserve(items.size());
    for (auto const& item : items)
        if ((!accepts || accepts(item->tags)) &&
            (text.isEmpty() || item->name.contains(text, Qt::CaseInsensitive) || item->comment.contains(text, Qt::CaseInsensitive)))
            shown.push_back(item.get());
    if (sort == 0)
    {
        // Keys made once: comparing them is much cheaper than comparing names part by part at every comparison.
        std::vector<std::pair<QString, WorkspaceItem*>> keyed;
        keyed.reserve(shown.size());
        for (WorkspaceItem* item : shown)
            keyed.emplace_back(naturalKey(item->name), item);
        // Reversing swaps the two sides of the comparison. Negating the result instead would make
        // equal keys count as smaller than each other, which std::sort does not allow.
        std::sort(keyed.begin(), keyed.end(), [reverse](auto const& a, auto const& b) { return reverse ? b.first < a.first : a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            shown[i] = keyed[i].second;
    }
    else
        std::sort(shown.begin(), shown.end(), [reverse](WorkspaceItem const* a, WorkspaceItem const* b) {
            // The times are plain numbers of milliseconds, so they are compared directly: oldest
            // first, or newest first when reversed.
            return reverse ? b->dateAdded < a->dateAdded : a->dateAdded < b->dateAdded;
        });
    return shown;
}

}    // namespace Ombrelix

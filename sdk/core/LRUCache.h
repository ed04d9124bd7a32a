#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ombrelix::Container {

/// A map bounded by the sum of its entries' sizes that drops the least recently used entries first.
/// `Size` is any value type with `Size{}` as zero and +, - and < (std::size_t, ByteSize, ...).
/// The eviction callback hears of every entry that leaves (by eviction or erase) while it is still held,
/// so it can look the entry up and release what belongs to it; it must not insert or erase.
template <class Key, class Value, class Size = std::size_t, class Hash = std::hash<Key>>
class LRUCache
{
public:
    using EvictionCallback = std::function<void(Key const&)>;

    explicit LRUCache(Size limit) : m_limit(limit) {}
    LRUCache(LRUCache const&) = delete;
    LRUCache& operator=(LRUCache const&) = delete;

    /// A new key becomes the most recently used; then least recently used entries are evicted until the total
    /// fits the limit, the new entry too when it alone is larger than the limit.
    /// A present key becomes the most recently used with its value and size replaced; nothing is evicted.
    void insert(Key const& key, Value value, Size size)
    {
        if (auto const found = m_index.find(key); found != m_index.end())
        {
            Entry& entry = *found->second;
            m_total = m_total - entry.size + size;
            entry.value = std::move(value);
            entry.size = size;
            markUsed(found->second);
            return;
        }
        m_entries.push_front({key, std::move(value), size});
        m_index.emplace(key, m_entries.begin());
        m_total = m_total + size;
        evictToLimit();
    }

    /// The value, marked as the most recently used; null when absent.
    Value* get(Key const& key)
    {
        auto const found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        markUsed(found->second);
        return &found->second->value;
    }

    bool contains(Key const& key) const { return m_index.count(key) != 0; }

    /// Tells the callback and removes the entry; false when absent.
    bool erase(Key const& key)
    {
        if (!contains(key))
            return false;
        remove(key);
        return true;
    }

    /// Evicts least recently used entries until the total fits the new limit.
    void setLimit(Size limit)
    {
        m_limit = limit;
        evictToLimit();
    }

    void setEvictionCallback(EvictionCallback callback) { m_onEviction = std::move(callback); }

    Size limit() const { return m_limit; }
    Size totalSize() const { return m_total; }
    std::size_t count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.empty(); }

    /// The keys from the most to the least recently used.
    std::vector<Key> keys() const
    {
        std::vector<Key> result;
        result.reserve(m_entries.size());
        for (Entry const& entry : m_entries)
            result.push_back(entry.key);
        return result;
    }

private:
    struct Entry
    {
        Key key;
        Value value;
        Size size;
    };
    using Position = typename std::list<Entry>::iterator;

    void markUsed(Position position) { m_entries.splice(m_entries.begin(), m_entries, position); }

    void evictToLimit()
    {
        while (!m_entries.empty() && m_limit < m_total)
            remove(m_entries.back().key);
    }

    void remove(Key key)    // a copy: the entry holding the original goes away here
    {
        if (m_onEviction)
            m_onEviction(key);
        // Looked up again: the callback may have read entries and so changed the recency order.
        auto const found = m_index.find(key);
        if (found == m_index.end())
            return;
        m_total = m_total - found->second->size;
        m_entries.erase(found->second);
        m_index.erase(found);
    }

    std::list<Entry> m_entries;    // most recently used first
    std::unordered_map<Key, Position, Hash> m_index;
    Size m_limit;
    Size m_total{};
    EvictionCallback m_onEviction;
};

}    // namespace Ombrelix::Container

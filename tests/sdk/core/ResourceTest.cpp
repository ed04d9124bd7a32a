/*
 * Checks how the static resource lookup chooses among registered repositories, using map-backed
 * ones that register themselves on construction. Registration order decides: where two hold the
 * same key, the earlier one answers, and a later one is reached for keys the earlier one lacks.
 */
#include "sdk/core/Resource.h"

#include <gtest/gtest.h>

#include <map>

using namespace Ombrelix;

namespace {

class MapRepository : public Resource::Repository
{
public:
    MapRepository(std::string name, std::map<std::string, std::string> entries) : m_name(std::move(name)), m_entries(std::move(entries))
    {
        // Hands out the object's own address, so the repository has to stay at that address for as
        // long as it is registered.
        Resource::addRepository(this);
    }

    std::string name() const override { return m_name; }
    bool contains(std::string const& key) const override { return m_entries.count(key) > 0; }
    std::optional<ByteBuffer> query(std::string const& key) const override
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return std::nullopt;
        return ByteBuffer(ByteBufferView(found->second));
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_entries;
};

std::string text(std::optional<ByteBuffer> const& bytes)
{
    return bytes ? std::string(reinterpret_cast<char const*>(bytes->data()), bytes->size()) : "<none>";
}

}    // namespace

TEST(ResourceRepository, FirstRegisteredRepositoryAnswersAndDestroyedOnesAreGone)
{
    auto first = std::make_unique<MapRepository>("first", std::map<std::string, std::string>{{"a.gl", "first a"}});
    MapRepository second("second", {{"a.gl", "second a"}, {"b.gl", "second b"}});
    Resource::addRepository(first.get());    // again: stays first, answers once

    EXPECT_EQ(text(Resource::query("a.gl")), "first a");
    EXPECT_EQ(text(Resource::query("b.gl")), "second b");
    EXPECT_EQ(text(Resource::query("c.gl")), "<none>");

    first.reset();
    // Destroying the first repository also ended its registration, so the key now falls through to
    // the second.
    EXPECT_EQ(text(Resource::query("a.gl")), "second a");
    Resource::removeRepository(&second);
    EXPECT_EQ(text(Resource::query("a.gl")), "<none>");
}

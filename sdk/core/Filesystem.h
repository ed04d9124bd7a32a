#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ombrelix::Filesystem {

/// A file-system path kept as the text it was given, with "/" as the only separator.
/// All operations except exists() and isDirectory() are lexical: they never touch the disk.
class Path
{
public:
    Path() = default;
    Path(std::string path);
    Path(char const* path);

    std::string const& string() const { return m_path; }
    bool isEmpty() const { return m_path.empty(); }
    bool isAbsolute() const;

    /// Appends a component with exactly one "/" between the two. The right side's own trailing "/" is kept
    /// ("data" / "models/" is "data/models/"); a leading "/" of it does not make the result absolute.
    /// Joining an empty path on either side gives the other side.
    friend Path operator/(Path const& left, Path const& right);
    Path& operator/=(Path const& right);

    /// The last component, ignoring a trailing "/": "a/b.nii.gz" and "a/b.nii.gz/" both give "b.nii.gz".
    std::string filename() const;
    /// The path without its last component: "a/b" gives "a", "b" gives ".", "/b" gives "/", "" stays "".
    Path parentDirectory() const;
    /// The file name up to its first dot; leading dots belong to the name (".config.json" gives ".config").
    std::string baseName() const;
    /// The text after the last dot of the file name, without the dot ("nii.gz" gives "gz").
    std::string extension() const;
    /// The text after the first dot of the file name, without the dot: every suffix together ("nii.gz").
    std::string fullExtension() const;

    bool exists() const;
    bool isDirectory() const;

    /// This path joined to the current working folder when relative, then normalised; an empty path stays empty.
    [[nodiscard]] Path makeAbsolute() const;
    /// Removes empty and "." components and resolves ".." lexically; keeps a trailing "/".
    /// ".." at the start of a relative path stays; ".." above the root is dropped.
    [[nodiscard]] Path makeNormalized() const;
    /// The relative path that leads from the folder `base` to this path (both made absolute first).
    [[nodiscard]] Path makeRelativeTo(Path const& base) const;

    friend bool operator==(Path const& a, Path const& b) { return a.m_path == b.m_path; }
    friend bool operator!=(Path const& a, Path const& b) { return a.m_path != b.m_path; }
    friend bool operator<(Path const& a, Path const& b) { return a.m_path < b.m_path; }

private:
    std::string m_path;
};

/// A URL split into its parts (scheme, user information, host, port, path, query, fragment).
/// The parts keep the text they were given: nothing is decoded or re-encoded behind the caller's back,
/// so `string()` gives back what was parsed. Percent-coding is explicit (percentEncoded / percentDecoded).
class Url
{
public:
    /// One "key=value" item of the query; an item without "=" has only a value.
    class Subquery
    {
    public:
        Subquery(std::string key, std::string value);
        static Subquery parse(std::string_view item);

        bool hasKey() const { return !m_key.empty(); }
        std::string const& key() const { return m_key; }
        std::string const& value() const { return m_value; }
        std::string string() const;

    private:
        std::string m_key;
        std::string m_value;
    };

    Url() = default;
    explicit Url(std::string const& text);
    explicit Url(char const* text);
    /// The file URL of a local path (made absolute), e.g. "file:///data/scan%20one.nii".
    explicit Url(Path const& localFile);
    /// Built from parts; an empty authority means none (so "scheme:path" without "//").
    Url(std::string scheme, std::string const& authority, std::string path, std::string query, std::string fragment);

    bool isEmpty() const { return string().empty(); }
    /// False for an empty URL, a malformed scheme or port, a host with characters no host may hold,
    /// control characters, or a missing host where the scheme needs one (everything but "file").
    bool isValid() const;
    /// The text form: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
    std::string string() const;

    std::string const& scheme() const { return m_scheme; }
    /// user information "@" host ":" port, each part only when present.
    std::string authority() const;
    std::string const& userInfo() const { return m_userInfo; }
    std::string const& host() const { return m_host; }
    /// The port when one is given and it is a number from 0 to 65535.
    std::optional<int> port() const;
    std::string const& path() const { return m_path; }
    std::string const& query() const { return m_query; }
    std::string const& fragment() const { return m_fragment; }

    /// The decoded local path of a "file" URL on this machine; empty for any other URL.
    std::string toLocalFile() const;

    /// Setting an empty text removes the part.
    void setUserInfo(std::string userInfo) { m_userInfo = std::move(userInfo); }
    void setPath(std::string path) { m_path = std::move(path); }
    void setQuery(std::string query) { m_query = std::move(query); }
    void setFragment(std::string fragment) { m_fragment = std::move(fragment); }

    /// The query's items in order, empty items skipped. Keys and values are raw (not percent-decoded).
    std::vector<Subquery> subqueries() const;
    /// The first item with this key.
    std::optional<Subquery> findSubquery(std::string_view key) const;
    /// Appends the item as it is (the caller encodes what needs encoding).
    void appendSubquery(Subquery const& subquery);

    /// Encodes every byte except the unreserved characters A-Z a-z 0-9 "-" "." "_" "~" as %XX (upper-case hex);
    /// bytes listed in `alsoEncode` are encoded even when unreserved. percentDecoded inverts it for any input.
    static std::string percentEncoded(std::string_view text, std::string_view alsoEncode = {});
    /// Replaces each %XX (either case of hex) by its byte; any other text, including a "%" that does not start
    /// such a sequence, stays as it is. "+" stays "+".
    static std::string percentDecoded(std::string_view text);

    friend bool operator==(Url const& a, Url const& b);
    friend bool operator!=(Url const& a, Url const& b) { return !(a == b); }

private:
    void parse(std::string_view text);
    void parseAuthority(std::string_view authority);

    std::string m_scheme;
    bool m_hasAuthority = false;
    std::string m_userInfo;
    std::string m_host;
    std::string m_port;
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
};

}    // namespace Ombrelix::Filesystem

namespace std {
template <>
struct hash<Ombrelix::Filesystem::Url>
{
    size_t operator()(Ombrelix::Filesystem::Url const& url) const { return hash<string>()(url.string()); }
};
}    // namespace std

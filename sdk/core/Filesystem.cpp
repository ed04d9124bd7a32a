/*
 * Handles paths and URLs mainly as text; the file system is asked only whether a path exists or is
 * a directory and for the working folder. Path operations split the text into components, drop or
 * combine them and join the rest again. A Url is taken apart once, on construction, and keeps its
 * parts as written, still percent-encoded; string() puts them together again. Parsing accepts any
 * text, and isValid judges the parts afterwards.
 */
#include "sdk/core/Filesystem.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace Ombrelix::Filesystem {

namespace {

constexpr char separator = '/';

// Splits without copying: the views point into the text behind `path`, which must outlive them.
// Empty stretches are dropped, so "/a//b/" gives "a" and "b"; whether the path was absolute or
// ended in a separator is lost here and has to be passed to `joined` separately.
std::vector<std::string_view> componentsOf(std::string_view path)
{
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start < path.size())
    {
        std::size_t end = path.find(separator, start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string joined(std::vector<std::string_view> const& components, bool absolute, bool trailingSeparator)
{
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i)
    {
        if (i > 0)
            result += separator;
        result += components[i];
    }
    if (trailingSeparator && !components.empty())
        result += separator;
    return result;
}

bool endsWithSeparator(std::string_view path)
{
    return !path.empty() && path.back() == separator;
}

/// Drops trailing separators but keeps a lone root "/".
std::string_view withoutTrailingSeparators(std::string_view path)
{
    while (path.size() > 1 && path.back() == separator)
        path.remove_suffix(1);
    return path;
}

/// Position of the first or last dot that starts a suffix; leading dots belong to the name.
std::size_t suffixDot(std::string_view name, bool first)
{
    // For ".config.tar.gz" the name starts at position 1, the first suffix dot is at 7 and the
    // last at 11. In ".bashrc" the last dot is at 0, before the name starts, so there is no
    // suffix.
    std::size_t const nameStart = name.find_first_not_of('.');
    if (nameStart == std::string_view::npos)
        return std::string_view::npos;
    std::size_t const dot = first ? name.find('.', nameStart) : name.rfind('.');
    return dot != std::string_view::npos && dot > nameStart ? dot : std::string_view::npos;
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isUnreserved(char c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isControl(char c)
{
    // Bytes from 0x80 up are negative where char is signed; the cast keeps UTF-8 text from
    // counting as control characters.
    auto const byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool isValidScheme(std::string_view scheme)
{
    return !scheme.empty() && isAsciiAlpha(scheme.front())
           && std::all_of(scheme.begin(), scheme.end(), [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool isValidHost(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return host.size() > 2 && host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
               });
    constexpr std::string_view forbidden = " <>\"{}|\\^`[]";
    return std::none_of(host.begin(), host.end(), [&](char c) { return isControl(c) || forbidden.find(c) != std::string_view::npos; });
}

bool isValidPort(std::string_view port)
{
    // The order matters: at most five digits reach std::stoi, which therefore neither throws nor
    // overflows. An empty port is valid, 65535 passes and 65536 does not.
    return port.size() <= 5 && std::all_of(port.begin(), port.end(), isAsciiDigit) && (port.empty() || std::stoi(std::string(port)) <= 65535);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

template <class KeepPredicate>
std::string encoded(std::string_view text, KeepPredicate keep)
{
    constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text)
    {
        if (keep(c))
        {
            result += c;
            continue;
        }
        auto const byte = static_cast<unsigned char>(c);
        result += '%';
        result += hexDigits[byte >> 4];
        result += hexDigits[byte & 0xf];
    }
    return result;
}

int hexValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}    // namespace

// ---------------------------------------------------------------------------------------------------- Path

Path::Path(std::string path) : m_path(std::move(path)) {}

Path::Path(char const* path) : m_path(path ? path : "") {}

bool Path::isAbsolute() const
{
    return !m_path.empty() && m_path.front() == separator;
}

// A right side that starts with a separator is still placed below a non-empty left side: "a/" and
// "/b" give "a/b". std::filesystem::path would let the absolute right side replace the left.
Path operator/(Path const& left, Path const& right)
{
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    std::string_view head = left.m_path;
    while (!head.empty() && head.back() == separator)
        head.remove_suffix(1);
    std::string_view tail = right.m_path;
    while (!tail.empty() && tail.front() == separator)
        tail.remove_prefix(1);
    std::string result(head);
    result += separator;
    result += tail;
    return result;
}

Path& Path::operator/=(Path const& right)
{
    return *this = *this / right;
}

std::string Path::filename() const
{
    std::string_view const path = withoutTrailingSeparators(m_path);
    if (path == "/")
        return {};
    std::size_t const lastSeparator = path.rfind(separator);
    return std::string(lastSeparator == std::string_view::npos ? path : path.substr(lastSeparator + 1));
}

// Purely textual: "a//b/" gives "a", "/a" gives "/", and a lone name gives ".". The root, "." and
// the empty path are their own parents, so a loop that climbs must stop when the path no longer
// changes.
Path Path::parentDirectory() const
{
    std::string_view const path = withoutTrailingSeparators(m_path);
    if (path.empty() || path == "/")
        return std::string(path);
    std::size_t const lastSeparator = path.rfind(separator);
    if (lastSeparator == std::string_view::npos)
        return ".";
    std::string_view head = path.substr(0, lastSeparator);
    while (!head.empty() && head.back() == separator)
        head.remove_suffix(1);
    return head.empty() ? "/" : std::string(head);
}

// Cuts at the first suffix dot, where `extension` uses the last: "model.tar.gz" has the base name
// "model", the extension "gz" and the full extension "tar.gz". Without a suffix dot, the npos
// length keeps the whole name.
std::string Path::baseName() const
{
    std::string const name = filename();
    return name.substr(0, suffixDot(name, true));
}

std::string Path::extension() const
{
    std::string const name = filename();
    std::size_t const dot = suffixDot(name, false);
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string Path::fullExtension() const
{
    std::string const name = filename();
    std::size_t const dot = suffixDot(name, true);
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool Path::exists() const
{
    std::error_code error;
    return !m_path.empty() && std::filesystem::exists(m_path, error);
}

bool Path::isDirectory() const
{
    std::error_code error;
    return !m_path.empty() && std::filesystem::is_directory(m_path, error);
}

Path Path::makeAbsolute() const
{
    // An empty path stays empty instead of turning into the working folder.
    if (m_path.empty() || isAbsolute())
        return makeNormalized();
    std::error_code error;
    std::filesystem::path const workingFolder = std::filesystem::current_path(error);
    // The result is then still relative, despite the method's name.
    if (error)
        return makeNormalized();
    return (Path(workingFolder.string()) / *this).makeNormalized();
}

// Resolves "." and ".." on the text alone, without following links, so behind a symbolic link the
// result can name another place than the original. "a/./b/../c/" becomes "a/c/".
Path Path::makeNormalized() const
{
    bool const absolute = isAbsolute();
    std::vector<std::string_view> kept;
    for (std::string_view component : componentsOf(m_path))
    {
        if (component == ".")
            continue;
        if (component == "..")
        {
            // A ".." removes the component before it, unless that is itself a kept "..". With
            // nothing to remove, it is kept in a relative path ("../x" stays) and dropped in an
            // absolute one, as the root has no parent: "/../x" becomes "/x".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(component);
            continue;
        }
        kept.push_back(component);
    }
    if (kept.empty())
        return absolute ? "/" : (m_path.empty() ? "" : ".");
    return joined(kept, absolute, endsWithSeparator(m_path));
}

Path Path::makeRelativeTo(Path const& base) const
{
    if (m_path.empty())
        return {};
    Path const target = makeAbsolute();
    Path const from = (base.isEmpty() ? Path(".") : base).makeAbsolute();
    std::vector<std::string_view> const targetComponents = componentsOf(target.m_path);
    std::vector<std::string_view> const fromComponents = componentsOf(from.m_path);

    // After the common start, each remaining component of the base costs one ".." before the rest
    // of the target follows: "/a/b/c" relative to "/a/d" gives "../b/c".
    auto const [targetRest, fromRest] = std::mismatch(targetComponents.begin(), targetComponents.end(), fromComponents.begin(), fromComponents.end());
    std::vector<std::string_view> relative(static_cast<std::size_t>(fromComponents.end() - fromRest), "..");
    relative.insert(relative.end(), targetRest, targetComponents.end());
    if (relative.empty())
        return ".";
    return joined(relative, false, endsWithSeparator(target.m_path) && targetRest != targetComponents.end());
}

// ---------------------------------------------------------------------------------------------------- Url::Subquery

Url::Subquery::Subquery(std::string key, std::string value) : m_key(std::move(key)), m_value(std::move(value)) {}

Url::Subquery Url::Subquery::parse(std::string_view item)
{
    // Only the first '=' separates, so "a=b=c" has the key "a" and the value "b=c"; an item
    // without '=' becomes a value with an empty key.
    std::size_t const equals = item.find('=');
    if (equals == std::string_view::npos)
        return {{}, std::string(item)};
    return {std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))};
}

std::string Url::Subquery::string() const
{
    return hasKey() ? m_key + "=" + m_value : m_value;
}

// ---------------------------------------------------------------------------------------------------- Url

Url::Url(std::string const& text)
{
    parse(text);
}

Url::Url(char const* text)
{
    if (text)
        parse(text);
}

Url::Url(Path const& localFile)
{
    Path const absolute = localFile.makeAbsolute();
    if (absolute.isEmpty())
        return;
    m_scheme = "file";
    m_hasAuthority = true;
    m_path = encoded(absolute.string(), [](char c) { return isUnreserved(c) || c == separator; });
}

Url::Url(std::string scheme, std::string const& authority, std::string path, std::string query, std::string fragment)
    : m_scheme(std::move(scheme))
    , m_path(std::move(path))
    , m_query(std::move(query))
    , m_fragment(std::move(fragment))
{
    if (!authority.empty())
    {
        m_hasAuthority = true;
        parseAuthority(authority);
    }
}

// Takes the parts off the front of `text` in the order scheme, authority, path, query, fragment.
// Members of absent parts are not reset, so it must run on a freshly constructed object, as the
// constructors do.
void Url::parse(std::string_view text)
{
    // Clamped because the searches below yield npos when no delimiter follows, which then consumes
    // the rest.
    auto skip = [&text](std::size_t count) { text.remove_prefix(std::min(count, text.size())); };

    // A scheme counts only if its colon comes before any '/', '?' or '#': "a/b:c" is all path,
    // while "host:80" reads as the scheme "host" with the path "80".
    std::size_t const schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && text[schemeEnd] == ':' && isValidScheme(text.substr(0, schemeEnd)))
    {
        m_scheme = text.substr(0, schemeEnd);
        skip(schemeEnd + 1);
    }
    if (text.substr(0, 2) == "//")
    {
        skip(2);
        std::size_t const authorityEnd = text.find_first_of("/?#");
        m_hasAuthority = true;
        parseAuthority(text.substr(0, authorityEnd));
        skip(authorityEnd);
    }
    std::size_t const pathEnd = text.find_first_of("?#");
    m_path = text.substr(0, pathEnd);
    skip(pathEnd);
    if (!text.empty() && text.front() == '?')
    {
        std::size_t const queryEnd = text.find('#');
        m_query = text.substr(1, queryEnd == std::string_view::npos ? std::string_view::npos : queryEnd - 1);
        skip(queryEnd);
    }
    if (!text.empty() && text.front() == '#')
        m_fragment = text.substr(1);
}

void Url::parseAuthority(std::string_view authority)
{
    std::size_t const at = authority.rfind('@');
    if (at != std::string_view::npos)
    {
        m_userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::size_t portSeparator = authority.rfind(':');
    // A colon inside an IPv6 literal is no port separator.
    if (portSeparator != std::string_view::npos && authority.find(']', portSeparator) != std::string_view::npos)
        portSeparator = std::string_view::npos;
    m_host = authority.substr(0, portSeparator);
    if (portSeparator != std::string_view::npos)
        m_port = authority.substr(portSeparator + 1);
}

bool Url::isValid() const
{
    if (isEmpty())
        return false;
    if (!m_scheme.empty() && !isValidScheme(m_scheme))
        return false;
    if (!isValidPort(m_port) || !isValidHost(m_host))
        return false;
    if (m_hasAuthority && m_host.empty() && (!m_userInfo.empty() || !m_port.empty() || !equalsIgnoringAsciiCase(m_scheme, "file")))
        return false;
    for (std::string const* part : {&m_userInfo, &m_path, &m_query, &m_fragment})
        if (std::any_of(part->begin(), part->end(), isControl))
            return false;
    return true;
}

std::string Url::string() const
{
    std::string text;
    if (!m_scheme.empty())
        text += m_scheme + ":";
    if (m_hasAuthority)
    {
        text += "//" + authority();
        if (!m_path.empty() && m_path.front() != separator)
            text += separator;
    }
    text += m_path;
    if (!m_query.empty())
        text += "?" + m_query;
    if (!m_fragment.empty())
        text += "#" + m_fragment;
    return text;
}

std::string Url::authority() const
{
    std::string text;
    if (!m_userInfo.empty())
        text += m_userInfo + "@";
    text += m_host;
    if (!m_port.empty())
        text += ":" + m_port;
    return text;
}

std::optional<int> Url::port() const
{
    if (m_port.empty() || !isValidPort(m_port))
        return std::nullopt;
    return std::stoi(m_port);
}

std::string Url::toLocalFile() const
{
    if (!equalsIgnoringAsciiCase(m_scheme, "file") || m_path.empty())
        return {};
    if (!m_host.empty() && !equalsIgnoringAsciiCase(m_host, "localhost"))
        return {};
    return percentDecoded(m_path);
}

std::vector<Url::Subquery> Url::subqueries() const
{
    std::vector<Subquery> items;
    std::string_view query = m_query;
    while (!query.empty())
    {
        std::size_t const end = query.find('&');
        std::string_view const item = query.substr(0, end);
        if (!item.empty())
            items.push_back(Subquery::parse(item));
        query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    }
    return items;
}

std::optional<Url::Subquery> Url::findSubquery(std::string_view key) const
{
    // The first item with the key wins; keys are compared as written in the query, without
    // decoding.
    for (Subquery& item : subqueries())
        if (item.hasKey() && item.key() == key)
            return std::move(item);
    return std::nullopt;
}

// The item goes in as it stands: a '&' in its key or value must be percent-encoded beforehand, or
// `subqueries` would split there.
void Url::appendSubquery(Subquery const& subquery)
{
    if (!m_query.empty())
        m_query += '&';
    m_query += subquery.string();
}

std::string Url::percentEncoded(std::string_view text, std::string_view alsoEncode)
{
    return encoded(text, [alsoEncode](char c) { return isUnreserved(c) && alsoEncode.find(c) == std::string_view::npos; });
}

std::string Url::percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A '%' without two hex digits behind it is kept, so "100%" passes through unchanged.
        // Skipping both digits keeps the decoding to one pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0)
        {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        else
            result += text[i];
    }
    return result;
}

bool operator==(Url const& a, Url const& b)
{
    auto parts = [](Url const& url) {
        return std::tie(url.m_scheme, url.m_hasAuthority, url.m_userInfo, url.m_host, url.m_port, url.m_path, url.m_query, url.m_fragment);
    };
    return parts(a) == parts(b);
}

}    // namespace Ombrelix::Filesystem

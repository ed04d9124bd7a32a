// The XML form of property trees; docs/properties-xml.md is its definition.
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesFormats.h"
#include "sdk/core/PropertiesIO.h"

#include "sdk/core/RawBuffer.h"

#include <QXmlStreamWriter>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace Ombrelix::PropertiesDetail {

namespace {

// Writer and builder share these names, so a change here alters both what is written and what is
// accepted.
constexpr char rootElement[] = "propertyfile";
constexpr char groupElement[] = "property";
constexpr char paramElement[] = "param";
// Must stay an array: `readDisplayAttribute` takes the prefix length from sizeof, which for a
// pointer would give the pointer's size.
constexpr char attributePrefix[] = "attr-";

QString qs(std::string const& text)
{
    return QString::fromStdString(text);
}

/// Whether XML 1.0 can carry the text unchanged: valid UTF-8 without control characters other than tab, LF and CR.
bool isXmlText(std::string const& text)
{
    // Decoding replaces malformed bytes with U+FFFD, so such a text comes back different and the
    // comparison fails.
    QString decoded = QString::fromStdString(text);
    if (decoded.toStdString() != text)
        return false;
    for (QChar c : decoded)
    {
        // These are UTF-16 units. Characters above U+FFFF appear as surrogate pairs and pass; a
        // lone surrogate has no valid UTF-8 form and was refused above.
        ushort code = c.unicode();
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
            return false;
    }
    return true;
}

// The key is written behind "attr-", so it may begin with a digit, '-' or '.', which could not
// start an XML name. The empty key needs its own test because all_of is true for it.
bool isAttributeKey(std::string const& key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

// Writes one tree as an indented document into the byte array given to the constructor, which must
// outlive the writer. `write` emits the root, and `writeContent` recurses through the groups.
// Checks run while writing, so after an error the output holds part of a document, and
// `writeXmlTree` discards it.
class XmlTreeWriter
{
public:
    explicit XmlTreeWriter(QByteArray* output) : m_xml(output)
    {
        // The line breaks and blanks this puts between elements do not reach the tree, because the
        // builder skips blank text there.
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
    }

    Utils::Expected<void> write(Properties const& tree, std::string const& comment)
    {
        m_xml.writeStartDocument();
        if (!comment.empty())
        {
            if (!isXmlText(comment))
                return Utils::makeUnexpected(std::string("The comment holds characters that XML cannot carry"));
            m_xml.writeComment(" " + commentText(comment) + " ");
        }
        m_xml.writeStartElement(rootElement);
        m_xml.writeAttribute("version", QString::number(PropertiesIO::xmlVersion));
        if (!tree.name().empty())
            m_xml.writeAttribute("name", qs(tree.name()));
        auto written = writeContent(tree, "");
        if (!written)
            return written;
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
        // The stream writer remembers a failed write, so one test at the end covers the calls
        // before it.
        if (m_xml.hasError())
            return Utils::makeUnexpected(std::string("The XML text could not be written"));
        return {};
    }

private:
    /// "--" may not appear in an XML comment, nor may it end with "-".
    static QString commentText(std::string const& comment)
    {
        QString text = qs(comment);
        // One pass is not enough: replacing goes on behind each match, so "---" first becomes "-
        // --" and only then "- - -". A '-' at the very end is covered by the blank that `write`
        // adds after the text.
        while (text.contains("--"))
            text.replace("--", "- -");
        return text;
    }

    Utils::Expected<void> writeContent(Properties const& group, std::string const& path)
    {
        // Attributes come first because the stream writer takes them only between the start of an
        // element and its content.
        auto attributes = writeAttributes(group.attributes(), "group '" + path + "'");
        if (!attributes)
            return attributes;
        for (Properties::Param const& param : group.params())
        {
            auto written = writeParam(param, path);
            if (!written)
                return written;
        }
        // The tree keeps parameters and groups in separate lists, so a file that mixed them is
        // written back with the parameters first.
        for (Properties const* child : group.subProperties())
        {
            std::string childPath = path.empty() ? child->name() : path + "/" + child->name();
            if (!isXmlText(child->name()))
                return Utils::makeUnexpected("The name of group '" + childPath + "' holds characters that XML cannot carry");
            m_xml.writeStartElement(groupElement);
            m_xml.writeAttribute("name", qs(child->name()));
            auto written = writeContent(*child, childPath);
            if (!written)
                return written;
            m_xml.writeEndElement();
        }
        return {};
    }

    Utils::Expected<void> writeParam(Properties::Param const& param, std::string const& path)
    {
        std::string where = "Parameter '" + param.name + "'" + (path.empty() ? "" : " in group '" + path + "'");
        // All three texts are tested before the element is opened. A missing default is not the
        // same as an empty one and has nothing to test.
        if (!isXmlText(param.name) || !isXmlText(param.value) || (param.defaultValue && !isXmlText(*param.defaultValue)))
            return Utils::makeUnexpected(where + " holds characters that XML cannot carry");
        m_xml.writeStartElement(paramElement);
        m_xml.writeAttribute("name", qs(param.name));
        m_xml.writeAttribute("kind", qs(kindName(param.kind)));
        // Left out when unset; the reader then keeps the value a new Param starts with.
        if (param.type != NoParamType)
            m_xml.writeAttribute("type", QString::number(param.type));
        // An empty default is written as default="" and read back as an empty text, while a
        // missing attribute is read back as no default.
        if (param.defaultValue)
            m_xml.writeAttribute("default", qs(*param.defaultValue));
        auto attributes = writeAttributes(param.attributes, where);
        if (!attributes)
            return attributes;
        writeText(qs(param.value));
        m_xml.writeEndElement();
        return {};
    }

    Utils::Expected<void> writeAttributes(Properties::Attributes const& attributes, std::string const& where)
    {
        for (auto const& [key, value] : attributes)
        {
            if (!isAttributeKey(key) || !isXmlText(value))
                return Utils::makeUnexpected("Attribute '" + key + "' of " + where + " cannot be written as XML");
            // The prefix keeps free keys apart from the fixed attributes: a key "name" becomes
            // "attr-name".
            m_xml.writeAttribute(qs(attributePrefix + key), qs(value));
        }
        return {};
    }

    /// Readers turn a literal CR into LF, so CR is written as a character reference.
    void writeText(QString const& text)
    {
        // "a\rb" splits into "a" and "b" and is written as a&#13;b. A text that starts with CR
        // gives an empty first piece, so the reference still comes first. An empty text gives one
        // empty piece and writes nothing.
        QStringList pieces = text.split('\r');
        for (int i = 0; i < pieces.size(); ++i)
        {
            if (i > 0)
                m_xml.writeEntityReference("#13");
            if (!pieces[i].isEmpty())
                m_xml.writeCharacters(pieces[i]);
        }
    }

    QXmlStreamWriter m_xml;
};

/// Where a document was refused and why; the position is a byte offset into the text as it was before parsing.
struct ReadFailure
{
    std::size_t offset = 0;
    std::string message;
};

/// The byte offset of the first byte that is not UTF-8 or is a character XML 1.0 cannot carry, if any.
std::optional<std::size_t> findUnreadableCharacter(unsigned char const* text, std::size_t size)
{
    std::size_t i = 0;
    while (i < size)
    {
        // Eight printable ASCII bytes at a time: no byte has its top bit set or lies below 0x20.
        if (i + 8 <= size)
        {
            std::uint64_t word;
            // memcpy reads the word at any address, so `i` need not be a multiple of eight.
            std::memcpy(&word, text + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull;
            constexpr std::uint64_t highBits = 0x8080808080808080ull;
            // Subtracting 0x20 from each byte sets the top bit of a byte below 0x20: 0x0A gives
            // 0xEA, while 0x41 gives 0x21. A borrow can disturb higher bytes, but only in a block
            // that has already failed. Blocks with a tab or a line end fail too, and the code
            // below then handles one byte.
            if (((word | (word - ones * 0x20)) & highBits) == 0)
            {
                i += 8;
                continue;
            }
        }
        unsigned char const c = text[i];
        if (c < 0x80)
        {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return i;
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        // The gaps in these ranges are deliberate: 0x80 to 0xBF only continue a sequence, 0xC0 and
        // 0xC1 could only start overlong forms, and 0xF5 and above would lie beyond U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, code = c & 0x1Fu;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, code = c & 0x0Fu;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, code = c & 0x07u;
        else
            return i;
        // Must come before the loop, which would otherwise read past the end when the text stops
        // inside a character.
        if (i + length > size)
            return i;
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((text[i + k] & 0xC0) != 0x80)
                return i;
            // Each following byte adds six bits. E2 82 AC starts with 0x02, becomes 0x82 and then
            // 0x20AC, the euro sign.
            code = code << 6 | (text[i + k] & 0x3Fu);
        }
        // An overlong form spends more bytes than its character needs: E0 80 AF decodes to 0x2F.
        // Two-byte forms need no test, since the lead byte 0xC2 already gives at least 0x80.
        bool const overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        bool const surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (overlong || surrogate || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF)
            return i;
        i += length;
    }
    return std::nullopt;
}

// Needed beside `findUnreadableCharacter`, because a reference such as &#0; is plain ASCII in the
// text and names a forbidden character only once it is resolved.
bool isXmlCharacter(std::uint32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Expects a code that passed `isXmlCharacter`; surrogates and values above 0x10FFFF are not
// checked here. 0xE9 takes the second branch and gives C3 A9.
void appendUtf8(std::string& target, std::uint32_t code)
{
    if (code < 0x80)
        target += char(code);
    else if (code < 0x800)
    {
        target += char(0xC0 | (code >> 6));
        target += char(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        target += char(0xE0 | (code >> 12));
        target += char(0x80 | ((code >> 6) & 0x3F));
        target += char(0x80 | (code & 0x3F));
    }
    else
    {
        target += char(0xF0 | (code >> 18));
        target += char(0x80 | ((code >> 12) & 0x3F));
        target += char(0x80 | ((code >> 6) & 0x3F));
        target += char(0x80 | (code & 0x3F));
    }
}

/// Character data as the parser leaves it (references unresolved, line ends as written), and how to finish it.
enum class Markup
{
    // `append` uses these values as indexes into its tables, so their order there must follow the
    // order here.
    Text,         // element content: references, line ends; "]]>" may not appear
    Attribute,    // attribute values: also blanks normalised; '<' may not appear
    CData         // CDATA sections: line ends only
};

/// Finishes the character data the parser left raw, as an XML processor must: resolves references and normalises
/// line ends (and, in attribute values, blanks). Plain runs, nearly all of a document, are appended unchanged.
class CharacterData
{
public:
    /// Appends the finished form of `raw` (nul-terminated) to `target`; the reason when it is not well-formed.
    static std::optional<std::string> append(char const* raw, Markup markup, std::string& target)
    {
        // Built on the first call and shared by later ones; the order is that of Markup.
        static Table const tables[3] = {Table(Markup::Text), Table(Markup::Attribute), Table(Markup::CData)};
        Table const& special = tables[int(markup)];
        char const* p = raw;
        for (;;)
        {
            char const* run = p;
            // The nul is marked in every table, so the scan stops at the end of the text at the
            // latest.
            while (!special.has(*p))
                ++p;
            target.append(run, std::size_t(p - run));
            switch (*p)
            {
            case '\0':
                return std::nullopt;
            case '\r':
                // CR LF and a lone CR are both one line feed.
                target += markup == Markup::Attribute ? ' ' : '\n';
                // p[1] can be read even at the end, where it is the nul. In an attribute CR LF
                // gives one blank, not two.
                p += p[1] == '\n' ? 2 : 1;
                break;
            // Only the attribute table marks these two; in text and CDATA they pass as part of a
            // plain run.
            case '\n':
            case '\t':
                target += ' ';
                ++p;
                break;
            case '<':
                return std::string("'<' in an attribute value");
            case ']':
                // p[2] is read only when p[1] is ']', so the test cannot run past the nul. Only
                // one character is consumed otherwise, so "]]]>" is caught at its second bracket.
                if (p[1] == ']' && p[2] == '>')
                    return std::string("']]>' in text");
                target += *p++;
                break;
            case '&':
            {
                // The resolved character is appended directly and not looked at again, so &#10; in
                // an attribute stays a line feed and &lt; gives a plain '<'.
                auto error = appendReference(p, target);
                if (error)
                    return error;
                break;
            }
            default:
                target += *p++;
                break;
            }
        }
    }

private:
    class Table
    {
    public:
        explicit Table(Markup markup)
        {
            m_special.fill(false);
            m_special['\0'] = m_special['\r'] = true;
            if (markup != Markup::CData)
                m_special['&'] = true;
            if (markup == Markup::Text)
                m_special[']'] = true;
            if (markup == Markup::Attribute)
                m_special['\n'] = m_special['\t'] = m_special['<'] = true;
        }
        // char may be signed; without the cast the bytes of non-ASCII characters would become
        // negative indexes.
        bool has(char c) const { return m_special[static_cast<unsigned char>(c)]; }

    private:
        std::array<bool, 256> m_special;
    };

    /// Resolves the reference starting at `p` (at its '&') and moves `p` past it.
    static std::optional<std::string> appendReference(char const*& p, std::string& target)
    {
        char const* end = p + 1;
        // The nul is neither alphanumeric nor '#', so an unfinished reference at the end of the
        // text stops here and is refused by the next test.
        while (std::isalnum(static_cast<unsigned char>(*end)) || *end == '#')
            ++end;
        if (*end != ';')
            return std::string("a '&' that starts no reference");
        std::string_view const name(p + 1, std::size_t(end - p - 1));
        p = end + 1;
        static std::pair<std::string_view, char> const predefined[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (auto const& [entity, character] : predefined)
            if (name == entity)
            {
                target += character;
                return std::nullopt;
            }
        // Document type declarations are refused, so a document cannot define entities beyond the
        // five above.
        if (name.size() < 2 || name[0] != '#')
            return "unknown entity '" + std::string(name) + "'";
        // Only a small x marks hexadecimal. In &#X41; the X is taken as a decimal digit and makes
        // the reference invalid.
        bool const hex = name[1] == 'x';
        std::string_view const digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        // Eight digits keep `code` within 32 bits: FFFFFFFF just fits, and 99999999 is far below
        // the limit. More digits could wrap around to a permitted character.
        bool valid = !digits.empty() && digits.size() <= 8;
        for (char c : digits)
        {
            int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            valid = valid && digit >= 0;
            // For &#x41; this gives 4 and then 4 * 16 + 1 = 65, the letter A. A bad digit counts
            // as 0, because `valid` already decides the result.
            code = code * (hex ? 16 : 10) + std::uint32_t(digit < 0 ? 0 : digit);
        }
        if (!valid || !isXmlCharacter(code))
            return "invalid character reference '&" + std::string(name) + ";'";
        appendUtf8(target, code);
        return std::nullopt;
    }
};

/// Builds the tree from the parsed document, checking it against the form of docs/properties-xml.md.
class XmlTreeBuilder
{
public:
    // `text` must be the buffer the document was parsed in, because `fail` computes offsets as
    // distances from it. The builder does not own it.
    explicit XmlTreeBuilder(char const* text) : m_text(text) {}

    Utils::Expected<std::unique_ptr<Properties>, ReadFailure> build(pugi::xml_document const& document)
    {
        auto tree = std::make_unique<Properties>();
        // The read functions return false once `fail` has stored the reason, and each caller
        // passes that on at once, so the first failure is the one kept. The partly filled tree is
        // destroyed on return.
        if (readDocument(document, *tree))
            return tree;
        return Utils::makeUnexpected(std::move(m_failure));
    }

private:
    bool readDocument(pugi::xml_node document, Properties& tree)
    {
        pugi::xml_node root;
        // The parser works in fragment mode and accepts several nodes at the top level, so the
        // rule of exactly one root element is enforced here.
        for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling())
        {
            switch (node.type())
            {
            case pugi::node_element:
                if (root)
                    return fail(node.name(), "the document has a second root element");
                root = node;
                break;
            case pugi::node_declaration:
                if (!readDeclaration(node))
                    return false;
                break;
            case pugi::node_comment:
                if (!checkComment(node))
                    return false;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                if (char const* text = firstNonBlank(node.value()); *text)
                    return fail(text, "text outside the root element");
                break;
            default:
                if (!checkOther(node))
                    return false;
                break;
            }
        }
        if (!root)
            return fail(m_text, "the document has no root element");
        // Done after the loop, so a fault beside the root, such as a second root element, is
        // reported before a fault inside it.
        return readRoot(root, tree);
    }

    bool readDeclaration(pugi::xml_node declaration)
    {
        // pugixml gives an empty string for a missing attribute, so a declaration without an
        // encoding passes.
        char const* const encoding = declaration.attribute("encoding").value();
        if (*encoding && !equalsIgnoringCase(encoding, "UTF-8"))
            return fail(encoding, "the document is encoded in '" + std::string(encoding) + "'; only UTF-8 is read");
        return true;
    }

    bool readRoot(pugi::xml_node root, Properties& tree)
    {
        if (std::strcmp(root.name(), rootElement) != 0)
            return fail(root.name(), "the root element is <" + std::string(root.name()) + ">, not <" + rootElement + ">");
        pugi::xml_attribute const versionAttribute = root.attribute("version");
        // The version is tested before the other attributes, so a file in another version is
        // refused for its version and not for an attribute unknown here.
        if (!versionAttribute)
            return fail(root.name(), "the root element has no version");
        std::string version;
        if (!decode(versionAttribute.value(), Markup::Attribute, version))
            return false;
        if (version != std::to_string(PropertiesIO::xmlVersion))
            return fail(root.name(), "unsupported property file version '" + version + "' (this program reads version " +
                                         std::to_string(PropertiesIO::xmlVersion) + ")");
        Properties::Attributes display;
        // The parser keeps repeated attributes. The first "name" or "version" is taken here; a
        // second one falls through to `readDisplayAttribute`, which refuses it because it lacks
        // the prefix.
        bool nameSeen = false, versionSeen = false;
        for (pugi::xml_attribute attribute = root.first_attribute(); attribute; attribute = attribute.next_attribute())
        {
            char const* const name = attribute.name();
            if (std::strcmp(name, "name") == 0 && !std::exchange(nameSeen, true))
            {
                std::string text;
                if (!decode(attribute.value(), Markup::Attribute, text))
                    return false;
                tree.setName(std::move(text));
            }
            else if (std::strcmp(name, "version") == 0 && !std::exchange(versionSeen, true))
                continue;
            else if (!readDisplayAttribute(attribute, display, "the root element"))
                return false;
        }
        tree.setAttributes(std::move(display));
        return readGroupContent(root, tree, 0);
    }

    bool readGroupContent(pugi::xml_node element, Properties& group, int depth)
    {
        // The root's content has depth 0 and each group adds 1. The test comes before any
        // recursion, which bounds the stack used by `readGroup` and this method.
        if (depth > maxGroupDepth)
            return fail(element.name(), "groups are nested deeper than " + std::to_string(maxGroupDepth) + " levels");
        // Text that came before the first child element is kept in the element itself.
        if (char const* text = firstNonBlank(element.value()); *text)
            return fail(text, "unexpected text between elements");
        // One per call, so the same parameter name may appear in different groups.
        ParamNames paramNames;
        for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling())
        {
            switch (node.type())
            {
            case pugi::node_element:
                if (std::strcmp(node.name(), paramElement) == 0)
                {
                    if (!readParam(node, group, paramNames))
                        return false;
                }
                else if (std::strcmp(node.name(), groupElement) == 0)
                {
                    if (!readGroup(node, group, depth))
                        return false;
                }
                else
                    return fail(node.name(), "unexpected element <" + std::string(node.name()) + ">");
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                if (char const* text = firstNonBlank(node.value()); *text)
                    return fail(text, "unexpected text between elements");
                break;
            case pugi::node_comment:
                if (!checkComment(node))
                    return false;
                break;
            default:
                if (!checkOther(node))
                    return false;
                break;
            }
        }
        return true;
    }

    bool readGroup(pugi::xml_node element, Properties& parent, int depth)
    {
        pugi::xml_attribute const nameAttribute = element.attribute("name");
        if (!nameAttribute)
            return fail(element.name(), "a group has no name");
        std::string name;
        if (!decode(nameAttribute.value(), Markup::Attribute, name))
            return false;
        // No test for duplicates: groups may share a name. The parent keeps the group, and the
        // pointer is used here to fill it.
        Properties* group = parent.addSubProperties(std::move(name));
        Properties::Attributes display;
        // `name` was moved from in the call above, so the text is taken from the group.
        std::string const where = "group '" + group->name() + "'";
        bool nameSeen = false;
        // The first "name" is skipped because it was read above; a repeated one reaches
        // `readDisplayAttribute` and is refused there.
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
            if ((std::strcmp(attribute.name(), "name") != 0 || std::exchange(nameSeen, true)) &&
                !readDisplayAttribute(attribute, display, where))
                return false;
        group->setAttributes(std::move(display));
        return readGroupContent(element, *group, depth + 1);
    }

    /// The names of the parameters read into one group. Scanning the group is quickest for the usual handful of
    /// parameters; large groups switch to a hash set so that reading them stays linear.
    class ParamNames
    {
    public:
        /// Whether the group has no parameter of that name yet.
        bool isNew(Properties const& group, std::string const& name)
        {
            constexpr std::size_t scanLimit = 32;
            // An empty set means that scanning is still in use. The first 32 parameters are looked
            // up in the group; the call for the 33rd finds 32 present and copies their names into
            // the set.
            if (m_names.empty() && group.params().size() < scanLimit)
                return !group.hasParam(name);
            if (m_names.empty())
                for (Properties::Param const& param : group.params())
                    m_names.insert(param.name);
            // Tests and records in one step. In this mode the group is no longer consulted, so
            // each parameter must be announced here before it is added.
            return m_names.insert(name).second;
        }

    private:
        std::unordered_set<std::string> m_names;
    };

    bool readParam(pugi::xml_node element, Properties& group, ParamNames& names)
    {
        // Read ahead of the loop, so messages can name the parameter even when "name" is not its
        // first attribute.
        pugi::xml_attribute const nameAttribute = element.attribute("name");
        if (!nameAttribute)
            return fail(element.name(), "a parameter has no name");
        Properties::Param param;
        if (!decode(nameAttribute.value(), Markup::Attribute, param.name))
            return false;
        auto const where = [&param] { return "parameter '" + param.name + "'"; };
        if (!names.isNew(group, param.name))
            return fail(element.name(), where() + " appears twice in its group");
        enum Seen : unsigned { Name = 1, Kind = 2, Type = 4, Default = 8 };
        unsigned seen = 0;
        // Sets the bit and tells whether it was clear before. With `seen` at 1, once(Kind) finds 1
        // & 2 = 0, answers true and leaves 3; a second call finds 3 & 2 = 2 and answers false, so
        // the repeated attribute ends up in `readDisplayAttribute` and is refused.
        auto const once = [&seen](Seen which) { return !(std::exchange(seen, seen | which) & which); };
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
        {
            char const* const name = attribute.name();
            if (std::strcmp(name, "name") == 0 && once(Name))
                continue;
            if (std::strcmp(name, "kind") == 0 && once(Kind))
            {
                std::string value;
                if (!decode(attribute.value(), Markup::Attribute, value))
                    return false;
                auto kind = kindFromName(value);
                if (!kind)
                    return fail(element.name(), where() + ": unknown kind '" + value + "'");
                param.kind = *kind;
            }
            else if (std::strcmp(name, "type") == 0 && once(Type))
            {
                std::string value;
                if (!decode(attribute.value(), Markup::Attribute, value))
                    return false;
                // The bounds are those of int, so the cast below loses nothing.
                auto type = parseInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
                if (!type)
                    return fail(element.name(), where() + ": type " + type.error());
                param.type = int(*type);
            }
            else if (std::strcmp(name, "default") == 0 && once(Default))
            {
                // Created before decoding, so default="" gives an empty default and not a missing
                // one.
                param.defaultValue.emplace();
                if (!decode(attribute.value(), Markup::Attribute, *param.defaultValue))
                    return false;
            }
            else if (!readDisplayAttribute(attribute, param.attributes, where()))
                return false;
        }
        if (!readText(element, param.value))
            return false;
        // `param` is moved away here and `where` refers to it, so `where` must not be called after
        // this line.
        auto added = group.addNewParamEntry(std::move(param));
        return added || fail(element.name(), added.error());
    }

    /// The whole text of a parameter element: its own text, then that of its text and CDATA children.
    bool readText(pugi::xml_node element, std::string& text)
    {
        // The embedding option stores the first text in the element itself; later pieces are
        // children. a<![CDATA[b]]>c gives "a" here, then "b" and "c" in the loop. `decode`
        // appends, so the value becomes "abc".
        if (!decode(element.value(), Markup::Text, text))
            return false;
        for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling())
        {
            switch (node.type())
            {
            case pugi::node_pcdata:
                if (!decode(node.value(), Markup::Text, text))
                    return false;
                break;
            case pugi::node_cdata:
                if (!decode(node.value(), Markup::CData, text))
                    return false;
                break;
            case pugi::node_comment:
                if (!checkComment(node))
                    return false;
                break;
            case pugi::node_element:
                return fail(node.name(), "Expected character data.");
            default:
                if (!checkOther(node))
                    return false;
                break;
            }
        }
        return true;
    }

    bool readDisplayAttribute(pugi::xml_attribute attribute, Properties::Attributes& target, std::string const& where)
    {
        char const* const name = attribute.name();
        // sizeof counts the closing nul, so one is taken off, leaving 5 for "attr-".
        std::size_t const prefixLength = sizeof(attributePrefix) - 1;
        // A bare "attr-" is refused because its key would be empty. When the prefix matched,
        // name[prefixLength] is at worst the nul.
        if (std::strncmp(name, attributePrefix, prefixLength) != 0 || name[prefixLength] == '\0')
            return fail(name, where + ": unknown attribute '" + std::string(name) + "'");
        std::string value;
        if (!decode(attribute.value(), Markup::Attribute, value))
            return false;
        // The tree stores keys without the prefix. emplace keeps the first value and reports a
        // repeated key through `second`.
        if (!target.emplace(name + prefixLength, std::move(value)).second)
            return fail(name, where + ": attribute '" + std::string(name) + "' appears twice");
        return true;
    }

    /// "--" may not appear inside a comment, nor may it end with "-".
    bool checkComment(pugi::xml_node comment)
    {
        std::string_view const text = comment.value();
        // The parser looks only for the closing mark, so both rules are checked here. A comment
        // closed by "--->" arrives with a '-' at its end.
        if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
            return fail(comment.value(), "'--' inside a comment");
        return true;
    }

    bool checkOther(pugi::xml_node node)
    {
        if (node.type() == pugi::node_doctype)
            return fail(node.value(), "document type declarations are not allowed");
        // `readDocument` handles declarations at the top level itself, so one that arrives here
        // stands inside an element.
        if (node.type() == pugi::node_declaration)
            return fail(node.name(), "an XML declaration that does not start the document");
        return true;
    }

    bool decode(char const* raw, Markup markup, std::string& target)
    {
        auto error = CharacterData::append(raw, markup, target);
        // The failure is placed at the start of the value, not at the character that caused it.
        return !error || fail(raw, *error);
    }

    // For blank text the result points to the closing nul, which callers test with `*text`.
    static char const* firstNonBlank(char const* text)
    {
        return text + std::strspn(text, " \t\r\n");
    }

    static bool equalsIgnoringCase(char const* a, char const* b)
    {
        for (; *a && *b; ++a, ++b)
            if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
                return false;
        // The loop ends when either text ends, so this is true only when both ended together;
        // "UTF-8" and "UTF-88" differ here.
        return *a == *b;
    }

    /// `at` points into the parsed text, which is where the failure is reported.
    bool fail(char const* at, std::string message)
    {
        // `at` must lie in the buffer at or behind `m_text`; the difference is the byte offset
        // that `describe` turns into a line and column.
        m_failure = {std::size_t(at - m_text), std::move(message)};
        return false;
    }

    char const* m_text;
    ReadFailure m_failure;
};

/// Parses `text` in place: the parser ends names and values by writing into it.
Utils::Expected<std::unique_ptr<Properties>, ReadFailure> parseInPlace(char* text, std::size_t size)
{
    // Must run before the parser starts to change the buffer. It also refuses nul bytes, which
    // would otherwise cut a value short, since names and values are read up to a nul.
    if (auto unreadable = findUnreadableCharacter(reinterpret_cast<unsigned char const*>(text), size))
        return Utils::makeUnexpected(ReadFailure{*unreadable, "the text is not UTF-8 or holds a character XML cannot carry"});
    // References, line ends and blanks in attributes are left to CharacterData, which also checks them. As a fragment
    // the parser keeps text outside the root element, which the builder refuses.
    constexpr unsigned options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_declaration | pugi::parse_doctype |
                                 pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata | pugi::parse_fragment;
    // Of the options above, parse_ws_pcdata_single keeps blank text that is all an element holds,
    // so a parameter whose value is one blank does not come back empty.
    pugi::xml_document document;
    // The document points into `text` and does not own it, so the buffer must outlive it. Naming
    // UTF-8 avoids a conversion into another buffer, and offsets into `text` stay meaningful.
    pugi::xml_parse_result const parsed = document.load_buffer_inplace(text, size, options, pugi::encoding_utf8);
    // Built even after a syntax error, because the comparison below needs the builder's failure. A
    // tree that was built from such a document is dropped.
    auto tree = XmlTreeBuilder(text).build(document);
    if (parsed)
        return tree;
    // The parser keeps what it read before the error. Read in document order, as a streaming reader would, an
    // earlier fault in that part (too deep nesting, say) is the one to report.
    ReadFailure syntax{std::size_t(std::max<std::ptrdiff_t>(parsed.offset, 0)), parsed.description()};
    if (!tree && tree.error().offset < syntax.offset)
        return tree;
    return Utils::makeUnexpected(std::move(syntax));
}

/// "line L, column C: message", counted in the text as it was before parsing.
std::string describe(std::string_view original, ReadFailure const& failure)
{
    // The original may be shorter than the offset, or empty when it could not be read again, so
    // the offset is limited to its length.
    std::size_t const offset = std::min(failure.offset, original.size());
    std::string_view const before = original.substr(0, offset);
    std::size_t const line = 1 + std::size_t(std::count(before.begin(), before.end(), '\n'));
    std::size_t const lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) + ": " + failure.message;
}

}    // namespace

Utils::Expected<std::unique_ptr<Properties>> readXmlTree(std::string const& text)
{
    // The parser writes into its input and `text` is const, so a copy is parsed. The untouched
    // `text` serves as the original for error positions and is copied again only on failure.
    RawBuffer buffer(text.size());
    std::memcpy(buffer.data(), text.data(), text.size());
    return readXmlTreeInPlace(buffer.data(), buffer.size(), [&text] { return text; });
}

Utils::Expected<std::unique_ptr<Properties>> readXmlTreeInPlace(char* text, std::size_t size, std::function<std::string()> const& original)
{
    auto tree = parseInPlace(text, size);
    // `original` is called only on this path, so a successful read does not pay for fetching the
    // text a second time.
    if (!tree)
        return Utils::makeUnexpected(describe(original(), tree.error()));
    return std::move(tree).value();
}

Utils::Expected<std::string> writeXmlTree(Properties const& tree, std::string const& comment)
{
    QByteArray output;
    auto written = XmlTreeWriter(&output).write(tree, comment);
    if (!written)
        return Utils::makeUnexpected(written.error());
    return output.toStdString();
}

}    // namespace Ombrelix::PropertiesDetail

/*
 * Checks how Properties trees are written to and read from XML and JSON, as text and as files. One
 * tree with the difficult values is written, read back, compared and also handed to programs
 * outside the library, so that a mistake made alike by writer and reader still shows. Other tests
 * give the readers hand-written, malformed, too deeply nested and damaged input and look for
 * errors that name the place. The functions that return a result carry an error text; the loadFrom
 * functions give a null pointer instead. The last test covers what happens to existing files when
 * writing fails.
 */
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include "tests/support/TestSupport.h"

#include <Eigen/Core>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Ombrelix;

namespace {

// Each entry needs care in one of the formats: a blank, backslashes, a quote, non-ASCII letters,
// no characters at all and a line break. The Python script below repeats the list, so the two have
// to be changed together.
std::vector<std::string> const trickyPaths = {"/opt/a b/lib.so", "C:\\Py\\p.exe", "quo\"te", "ünï 測試", "", "line\nbreak"};

/// A tree with every value type, defaults, types, display attributes, numbered and repeated groups and non-ASCII text.
Properties everyKindTree()
{
    Properties root("root");
    root.setAttribute("label", "Root");
    root.setParam("flag", true);
    root.setParam("count", -42);
    // Above 2147483647, so it does not fit a signed 32-bit integer and has to be written as
    // unsigned.
    root.setParam("size", 4000000000u);
    // The ends of the 64-bit ranges; a reader that went through double would round the largest
    // value to 2^64.
    root.setParam("min64", std::numeric_limits<std::int64_t>::min());
    root.setParam("max64", std::numeric_limits<std::uint64_t>::max());
    // The script expects exactly 0.1. A float widened to double before writing would appear as
    // 0.10000000149 and fail there.
    root.setParam("ratio", 0.1f);
    // No short decimal equals 244 / 255, so this shows whether enough digits are written to get
    // the same double back.
    root.setParam("red", 244.0 / 255);
    root.setParam("text", std::string("Größe <b> & \"q\" 'a' 測試"));
    // An XML parser turns a raw carriage return into a line feed, so the writer has to write it as
    // a character reference to keep it. The blanks at both ends must not be trimmed either.
    root.setParam("spaced", std::string("  lead\r\nCR\rtrail\t "));
    root.setParam("empty", std::string());
    root.setParam("colour", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0));
    root.setParam("point", Eigen::Vector3d(-1.5, 0, 1e-20));
    root.setParam("extent", Eigen::Vector2i(640, 480));
    root.setParam("ints", std::vector<int>{1, -2, 3});
    root.setParam("doubles", std::vector<double>{0.5, 2});
    root.setParam("paths", trickyPaths);
    // An empty list has to stay a list and not come back as empty text.
    root.setParam("noPaths", std::vector<std::string>{});
    root.setParam("flags", std::vector<bool>{true, false});
    // The third argument is the default. It equals the value here and must still be written.
    root.setParam("consoleType", 0, 0);
    root.setParamType("consoleType", PropertiesDetail::ChoiceParamType);
    root.setParamAttribute("consoleType", "values", "None, Standard, IPython");
    root.setParamAttribute("consoleType", "keys", "0,1,2");
    // A display attribute that is itself called "type" must not clash with the parameter's own
    // type; in the file one is attr-type and the other is type.
    root.setParamAttribute("consoleType", "type", "OpenDirectory");
    // The value looks like a JSON list but is plain text, with an empty default, and has to come
    // back as text.
    root.setParam("environments", std::string(R"(["/usr/bin/python3"])"), std::string());

    Properties* descriptors = root.addSubProperties("descriptors");
    for (int i = 0; i < 3; ++i)
    {
        Properties* item = descriptors->addSubProperties(std::to_string(i));
        item->setParam("name", "Datensatz " + std::to_string(i) + " – ü");
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        // Row 0, column 3 has to be the fourth number in the file, so matrices are written row by
        // row. Eigen stores them column by column, where this element would be number 13; the
        // script checks both places.
        pose(0, 3) = i + 0.25;
        item->setParam("toWorld", pose);
    }
    // Adding a group under a name already in use makes a second group and does not return the
    // first.
    root.addSubProperties("windowingPresets")->setParam("name", std::string("Lung"));
    root.addSubProperties("windowingPresets")->setParam("name", std::string("Bone"));
    // An empty group name is legal and has to be found again by the reader.
    root.addSubProperties("")->addSubProperties("deeper")->setParam("leaf", 1);
    return root;
}

// Returns the path of the new file; the QFile goes out of scope on return, which closes the file
// and writes out its buffer. EXPECT is used because ASSERT works only in functions that return
// void.
QString writeTemp(QTemporaryDir const& dir, QString const& name, std::string const& text)
{
    QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
}

// A file that cannot be opened gives a marker text, so a comparison with it fails visibly instead
// of matching an empty file.
std::string readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

// Written from docs/properties-xml.md alone: reads the file with ElementTree and checks values and group order.
char const* const independentReader = R"PY(
import json, math, sys, xml.etree.ElementTree as ET

def scalar(kind, text):
    if kind == "bool": return text in ("true", "1")
    if kind in ("int", "uint"): return int(text)
    if kind in ("float", "double"): return float(text)
    return text

def value(param):
    kind, text = param.get("kind", "string"), param.text or ""
    if kind == "string[]":
        return json.loads(text) if text else []
    if kind.endswith("[]"):
        return [scalar(kind[:-2], item) for item in text.split()]
    return scalar(kind, text)

def params(element):
    return {p.get("name"): value(p) for p in element.findall("param")}

root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "propertyfile" and root.get("version") == "1" and root.get("name") == "root"
assert root.get("attr-label") == "Root"
p = params(root)
assert p["flag"] is True and p["count"] == -42 and p["size"] == 4000000000
assert p["min64"] == -2**63 and p["max64"] == 2**64 - 1
assert p["ratio"] == 0.1 and p["red"] == 244 / 255
assert p["text"] == "Größe <b> & \"q\" 'a' 測試", p["text"]
assert p["spaced"] == "  lead\r\nCR\rtrail\t ", repr(p["spaced"])
assert p["empty"] == ""
assert p["colour"] == [0.15, 0.15, 0.15, 1.0] and p["point"] == [-1.5, 0.0, 1e-20] and p["extent"] == [640, 480]
assert p["ints"] == [1, -2, 3] and p["doubles"] == [0.5, 2.0] and p["flags"] == [True, False]
assert p["paths"] == ["/opt/a b/lib.so", "C:\\Py\\p.exe", "quo\"te", "ünï 測試", "", "line\nbreak"], p["paths"]
assert p["noPaths"] == []
assert json.loads(p["environments"]) == ["/usr/bin/python3"]
console = root.find("param[@name='consoleType']")
assert console.get("type") == "8" and console.get("default") == "0"
assert console.get("attr-keys") == "0,1,2" and console.get("attr-values") == "None, Standard, IPython"
assert console.get("attr-type") == "OpenDirectory"
assert root.find("param[@name='count']").get("type") is None
groups = [g.get("name") for g in root.findall("property")]
assert groups == ["descriptors", "windowingPresets", "windowingPresets", ""], groups
assert [params(g)["name"] for g in root.findall("property[@name='windowingPresets']")] == ["Lung", "Bone"]
descriptors = root.find("property[@name='descriptors']").findall("property")
assert [d.get("name") for d in descriptors] == ["0", "1", "2"]
for i, d in enumerate(descriptors):
    q = params(d)
    assert q["name"] == "Datensatz %d – ü" % i
    m = q["toWorld"]
    assert len(m) == 16 and m[3] == i + 0.25 and m[0] == 1 and m[5] == 1 and m[12] == 0
assert params(root.find("property[@name='']/property[@name='deeper']"))["leaf"] == 1
print("ok")
)PY";

}    // namespace

TEST(PropertiesIO, XmlRoundTripIsExactAndReadableByOthers)
{
    QTemporaryDir dir;
    Properties tree = everyKindTree();
    std::string path = dir.filePath("tree.xml").toStdString();
    // The last argument contains "--", which XML forbids inside a comment. Copied into one
    // unchanged, it would make both xmllint and the reader refuse the file.
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path, PropertiesIO::XML, "written -- by a test"));

    auto back = PropertiesIO::readXMLFile(path);
    ASSERT_TRUE(back) << back.error();
    // The first star opens the result, the second the owned tree. Equality here covers the full
    // tree, and the file is printed when it fails.
    EXPECT_EQ(**back, tree) << readAll(QString::fromStdString(path));
    // Writing the tree that was read gives the same bytes, so nothing is reordered or reformatted
    // from one save to the next.
    EXPECT_EQ(PropertiesIO::saveToString(**back, PropertiesIO::XML, "written -- by a test"), readAll(QString::fromStdString(path)));

    auto lint = TestSupport::runProcess("xmllint", {"--noout", QString::fromStdString(path)});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    // A failed assertion ends the script with a non-zero exit code and its message in the output;
    // "ok" is printed only after the last check.
    auto python = TestSupport::runPython(independentReader, {QString::fromStdString(path)});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, "ok\n");
}

TEST(PropertiesIO, XmlWrittenByHandIsRead)
{
    // Covers what the writer has no need to produce: a group before the parameters, a root without
    // a name, a missing kind, CDATA, an empty element and a list spread over lines.
    std::string text = R"(<?xml version="1.0"?>
<!-- any comment -->
<propertyfile version="1">
  <property name="g" attr-label="Group"><param name="late" kind="int">1</param></property>
  <param name="plain">no kind means string</param>
  <param name="cdata" kind="string"><![CDATA[<raw> & text]]></param>
  <param name="empty" kind="double[]"/>
  <param name="blanks" kind="int[]">
    1   2
    3
  </param>
</propertyfile>)";
    auto tree = PropertiesIO::readXML(text);
    ASSERT_TRUE(tree) << tree.error();
    Properties const& t = **tree;
    EXPECT_EQ(*t.require<std::string>("plain"), "no kind means string");
    EXPECT_EQ(*t.require<std::string>("cdata"), "<raw> & text");
    // An element without text is an empty list when its kind is a list, not an error.
    EXPECT_TRUE(t.require<std::vector<double>>("empty")->empty());
    // Runs of blanks and line breaks count as one separator, and those at either end add no
    // elements.
    EXPECT_EQ(*t.require<std::vector<int>>("blanks"), (std::vector<int>{1, 2, 3}));
    ASSERT_NE(t.subProperties("g"), nullptr);
    EXPECT_EQ(t.subProperties("g")->attributes().at("label"), "Group");
    EXPECT_EQ(*t.subProperties("g")->require<int>("late"), 1);
}

TEST(PropertiesIO, ValuesMadeOfSeveralPiecesAreReadWholeFromTextAndFromFiles)
{
    struct Case
    {
        char const* what;
        std::string element;
        std::string value;
    };
    // Most of these values are split by a reference, a comment or a CDATA section, or are very
    // long. A reader that kept only the last piece would return "after" for the second case
    // instead of "beforeafter".
    std::vector<Case> const cases = {
        {"entities and character references", "<param name=\"v\">a &amp; b &lt;c&gt; &#13;&#x263A;</param>", "a & b <c> \r\u263A"},
        {"a comment inside", "<param name=\"v\">before<!-- skipped -->after</param>", "beforeafter"},
        {"text and CDATA", "<param name=\"v\">x<![CDATA[<y>]]>z</param>", "x<y>z"},
        {"non-ASCII after ASCII", "<param name=\"v\">caf\u00e9 \u65e5\u672c</param>", "caf\u00e9 \u65e5\u672c"},
        {"only blanks", "<param name=\"v\">   </param>", "   "},
        {"a long value", "<param name=\"v\">" + std::string(100000, 'q') + "</param>", std::string(100000, 'q')},
    };
    QTemporaryDir dir;
    std::string const path = dir.filePath("values.xml").toStdString();
    for (Case const& c : cases)
    {
        std::string const text = "<propertyfile version=\"1\">" + c.element + "</propertyfile>";
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size()));
        // Closed before reading, or the end of the text could still be in the buffer.
        file.close();
        // The same text goes through both entry points, which must agree on every case.
        for (auto const& tree : {PropertiesIO::readXML(text), PropertiesIO::readXMLFile(path)})
        {
            ASSERT_TRUE(tree) << c.what << ": " << tree.error();
            EXPECT_EQ(*(*tree)->require<std::string>("v"), c.value) << c.what;
        }
    }
}

TEST(PropertiesIO, JsonRoundTrips)
{
    // Defaults, types and attributes are not part of the JSON form, so the tree holds values only.
    Properties tree;
    tree.setParam("flag", false);
    tree.setParam("count", -3);
    // Too large for a signed 64-bit integer, so it shows whether the reader keeps unsigned
    // numbers.
    tree.setParam("max64", std::numeric_limits<std::uint64_t>::max());
    tree.setParam("ratio", 0.1f);
    tree.setParam("text", std::string("ü \"q\" \n"));
    tree.setParam("colour", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0));
    tree.setParam("paths", trickyPaths);
    tree.addSubProperties("0")->setParam("a", 1);
    // JSON objects should not repeat a key, so groups that share a name are written as one array
    // of objects; a group with a name of its own stays a plain object.
    tree.addSubProperties("preset")->setParam("name", std::string("Lung"));
    tree.addSubProperties("preset")->setParam("name", std::string("Bone"));

    for (int format : {PropertiesIO::JSONCompact, PropertiesIO::JSONIndented})
    {
        auto text = PropertiesIO::write(tree, format);
        ASSERT_TRUE(text) << text.error();
        // No format is passed; the reader has to tell from the text that it is JSON.
        auto back = PropertiesIO::read(*text);
        ASSERT_TRUE(back) << back.error() << *text;
        Properties const& b = **back;
        EXPECT_EQ(*b.require<bool>("flag"), false);
        EXPECT_EQ(*b.require<int>("count"), -3);
        EXPECT_EQ(*b.require<std::uint64_t>("max64"), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(*b.require<float>("ratio"), 0.1f);
        EXPECT_EQ(*b.require<std::string>("text"), "ü \"q\" \n");
        // JSON has no kinds, so the array comes back as a list of numbers and require turns it
        // into the type asked for.
        EXPECT_EQ(*b.require<Eigen::Vector4d>("colour"), Eigen::Vector4d(0.15, 0.15, 0.15, 1.0));
        EXPECT_EQ(*b.require<std::vector<std::string>>("paths"), trickyPaths);
        std::vector<std::string> groups;
        // The group "0" holds the number 1 under "a", which is read here as text; the other two
        // hold "name". A failed read gives "?" and so appears in the comparison instead of
        // stopping the test.
        for (Properties const* g : b.subProperties())
            groups.push_back(g->name() + "=" + g->require<std::string>(g->name() == "0" ? "a" : "name").valueOr("?"));
        EXPECT_EQ(groups, (std::vector<std::string>{"0=1", "preset=Lung", "preset=Bone"}));
        EXPECT_EQ(PropertiesIO::saveToString(b, format), *text);
    }
    // Spells out the compact form so that a change of layout is noticed. Whole numbers in a list
    // of doubles keep their ".0", as in 1.0, and without it they would read back as integers.
    EXPECT_EQ(*PropertiesIO::saveToString(tree, PropertiesIO::JSONCompact),
              R"({"flag":false,"count":-3,"max64":18446744073709551615,"ratio":0.1,"text":"ü \"q\" \n",)"
              R"("colour":[0.15,0.15,0.15,1.0],"paths":["/opt/a b/lib.so","C:\\Py\\p.exe","quo\"te","ünï 測試","","line\nbreak"],)"
              R"("0":{"a":1},"preset":[{"name":"Lung"},{"name":"Bone"}]})");
}

TEST(PropertiesIO, LoaderOptionsSurviveJsonToPropertiesToJson)
{
    // Objects come last: a group's parameters are written before its sub-groups.
    std::string options = R"({"path":"/data/scan ü.nii","spacing":[0.5,0.5,1.0],"channels":[0,1,2],"names":["a","b"],)"
                          R"("flags":[true,false],"enabled":true,"count":3,"offset":-7,"scale":1.5,)"
                          R"("huge":18446744073709551615,"none":[],"series":[{"uid":"1.2.3"},{"uid":"1.2.4"}],)"
                          R"("nested":{"deeper":{"level":2},"empty":{}}})";
    auto tree = PropertiesIO::loadFromString(options);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree->require<std::vector<double>>("spacing"), (std::vector<double>{0.5, 0.5, 1.0}));
    // The array "series" becomes two groups of that name, and "nested" is the third.
    EXPECT_EQ(tree->subProperties().size(), 3u);
    // The text has to match byte for byte, so the order of keys, the empty list, the empty object
    // and the unsigned 64-bit number all survive the way through Properties.
    EXPECT_EQ(PropertiesIO::saveToString(*tree, PropertiesIO::JSONCompact), options);

    auto withNull = PropertiesIO::loadFromString(R"({"a":null})");
    ASSERT_TRUE(withNull);
    // Properties has no null value, so a JSON null arrives as empty text and the key is kept.
    EXPECT_EQ(*withNull->require<std::string>("a"), "");
}

TEST(PropertiesIO, BadInputGivesAClearErrorAndNoTree)
{
    std::string deepXml = "<propertyfile version=\"1\">";
    std::string deepJson = "{";
    // With 300 levels both texts go past the limit of 256. The XML tags are never closed, so the
    // depth has to be reported on the way down, before the end of the text is reached.
    for (int i = 0; i < 300; ++i)
    {
        deepXml += "<property name=\"x\">";
        deepJson += "\"x\":{";
    }
    // Large groups are checked for repeated names differently from small ones.
    std::string largeGroupXml = "<propertyfile version=\"1\"><property name=\"g\">";
    // The names run from p0 to p99, so the extra p7 added after the loop is the one repetition.
    for (int i = 0; i < 100; ++i)
        largeGroupXml += "<param name=\"p" + std::to_string(i) + "\">1</param>";
    largeGroupXml += "<param name=\"p7\">2</param></property></propertyfile>";
    struct Case
    {
        char const* what;
        std::string text;
        // Each of these parts has to occur somewhere in the error; the rest of its wording is free
        // to change.
        std::vector<std::string> expected;
    };
    std::vector<Case> const cases = {
        {"unclosed element", "<propertyfile version=\"1\">\n<param name=\"a\" kind=\"int\">1</param>", {"line 2"}},
        {"mismatched tags", "<propertyfile version=\"1\">\n<property name=\"a\">\n</param></propertyfile>", {"line 3"}},
        {"unknown kind", "<propertyfile version=\"1\"><param name=\"speed\" kind=\"complex\">1</param></propertyfile>",
         {"line 1", "parameter 'speed'", "unknown kind 'complex'"}},
        {"unreadable value", "<propertyfile version=\"1\">\n\n<param name=\"count\" kind=\"int\">abc</param></propertyfile>",
         {"line 3", "Parameter 'count'", "cannot read 'abc' as an integer"}},
        {"unreadable default", "<propertyfile version=\"1\"><param name=\"c\" kind=\"double[]\" default=\"1 x\">1</param></propertyfile>",
         {"Parameter 'c'", "cannot read 'x' as a number"}},
        {"unreadable list", "<propertyfile version=\"1\"><param name=\"l\" kind=\"string[]\">[\"a\",</param></propertyfile>",
         {"Parameter 'l'", "a list of strings"}},
        {"unreadable type", "<propertyfile version=\"1\"><param name=\"t\" type=\"ten\">1</param></propertyfile>", {"parameter 't'", "'ten'"}},
        {"missing name", "<propertyfile version=\"1\"><param kind=\"int\">1</param></propertyfile>", {"no name"}},
        {"duplicate parameter", "<propertyfile version=\"1\"><param name=\"a\">1</param><param name=\"a\">2</param></propertyfile>",
         {"parameter 'a' appears twice"}},
        {"duplicate parameter in a large group", largeGroupXml, {"parameter 'p7' appears twice"}},
        {"unsupported version", "<propertyfile version=\"2\"/>", {"unsupported property file version '2'", "reads version 1"}},
        {"missing version", "<propertyfile/>", {"no version"}},
        {"other root", "<project version=\"1\"/>", {"root element is <project>"}},
        {"unknown element", "<propertyfile version=\"1\"><group name=\"a\"/></propertyfile>", {"unexpected element <group>"}},
        {"unknown attribute", "<propertyfile version=\"1\"><param name=\"a\" colour=\"red\">1</param></propertyfile>",
         {"parameter 'a'", "unknown attribute 'colour'"}},
        {"element in a value", "<propertyfile version=\"1\"><param name=\"a\"><b/></param></propertyfile>", {"line 1"}},
        {"stray text", "<propertyfile version=\"1\">hello</propertyfile>", {"unexpected text"}},
        {"entities", "<!DOCTYPE p [<!ENTITY e \"boom\">]><propertyfile version=\"1\"><param name=\"a\">&e;</param></propertyfile>",
         {"document type"}},
        {"second root", "<propertyfile version=\"1\"/><propertyfile version=\"1\"/>", {"line 1"}},
        {"deep xml", deepXml, {"nested deeper than 256"}},
        {"empty text", "", {"line 1"}},
        {"malformed json", "{\n  \"a\": 1,\n  \"b\" 2\n}", {"line 3, column"}},
        {"json not an object", "[1, 2]", {"not an object"}},
        {"mixed json array", R"({"g": {"mixed": [1, "a"]}})", {"Key 'mixed'"}},
        {"nested json array", R"({"m": [[1], [2]]})", {"Key 'm'"}},
        {"deep json", deepJson + "\"v\":1" + std::string(301, '}'), {"nested deeper than 256"}},
    };
    for (Case const& c : cases)
    {
        // Text that starts with "<" and the empty text go to the XML reader; the others go to the
        // general one, which has to recognise them as JSON or refuse them.
        auto tree = c.text.rfind("<", 0) == 0 || c.text.empty() ? PropertiesIO::readXML(c.text) : PropertiesIO::read(c.text);
        ASSERT_FALSE(tree) << c.what;
        for (std::string const& part : c.expected)
            EXPECT_NE(tree.error().find(part), std::string::npos) << c.what << ": " << tree.error();
        // The same input through the function without an error text: the failure shows as a null
        // pointer.
        EXPECT_EQ(PropertiesIO::loadFromString(c.text), nullptr) << c.what;
    }
}

TEST(PropertiesIO, GroupsNestUpTo256Levels)
{
    // One below the limit, the limit itself and one above it. The root element is not counted, so
    // 256 nested groups are still read.
    for (int levels : {255, 256, 257})
    {
        SCOPED_TRACE(levels);
        std::string xml = "<propertyfile version=\"1\">";
        for (int i = 0; i < levels; ++i)
            xml += "<property name=\"g\">";
        xml += "<param name=\"v\">1</param>";
        for (int i = 0; i < levels; ++i)
            xml += "</property>";
        xml += "</propertyfile>";
        auto const tree = PropertiesIO::readXML(xml);
        if (levels > 256)
        {
            ASSERT_FALSE(tree);
            EXPECT_NE(tree.error().find("nested deeper than 256"), std::string::npos) << tree.error();
            continue;
        }
        ASSERT_TRUE(tree) << tree.error();
        Properties const* group = tree->get();
        // Stops at the first missing group, so the check below reports it instead of the loop
        // following a null pointer.
        for (int i = 0; i < levels && group; ++i)
            group = group->subProperties("g");
        ASSERT_NE(group, nullptr);
        int value = 0;
        // Returns whether the parameter was found and readable, and puts the value into its second
        // argument.
        EXPECT_TRUE(group->param("v", value));
        EXPECT_EQ(value, 1);
    }
}

TEST(PropertiesIO, XmlThatIsNotWellFormedIsRefusedWhereverTheParserIsLenient)
{
    struct Case
    {
        char const* what;
        std::string text;
        std::string expected;
    };
    auto param = [](std::string const& attributes, std::string const& content) {
        return "<propertyfile version=\"1\">\n<param name=\"a\"" + attributes + ">" + content + "</param></propertyfile>";
    };
    // The nul byte case gives its length of 3, because a string made from the literal alone would
    // end after the "a". The two cases of broken UTF-8 differ: a lone lead byte, and a sequence
    // that is longer than its character needs.
    std::vector<Case> const cases = {
        {"repeated attribute", param(" kind=\"int\" kind=\"int\"", "1"), "line 2"},
        {"repeated display attribute", param(" attr-label=\"x\" attr-label=\"y\"", "1"), "appears twice"},
        {"entity without a declaration", param("", "&nbsp;"), "unknown entity 'nbsp'"},
        {"bare ampersand", param("", "a & b"), "no reference"},
        {"reference to a character XML lacks", param("", "&#1;"), "invalid character reference"},
        {"'<' in an attribute", param(" attr-x=\"a<b\"", "1"), "'<' in an attribute value"},
        {"']]>' in text", param("", "a]]>b"), "']]>'"},
        {"'--' in a comment", "<!-- a -- b --><propertyfile version=\"1\"/>", "'--' inside a comment"},
        {"text after the root", "<propertyfile version=\"1\"/>\ntrailing", "line 2"},
        {"bytes that are not UTF-8", param("", "caf\xE9"), "line 2"},
        {"overlong UTF-8", param("", "\xC0\xAF"), "not UTF-8"},
        {"control character", param("", std::string("bell\x07")), "line 2"},
        {"nul byte", param("", std::string("a\0b", 3)), "line 2"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><propertyfile version=\"1\"/>", "only UTF-8"},
        {"unquoted attribute", "<propertyfile version=1/>", "line 1"},
    };
    for (Case const& c : cases)
    {
        auto tree = PropertiesIO::readXML(c.text);
        ASSERT_FALSE(tree) << c.what;
        EXPECT_NE(tree.error().find(c.expected), std::string::npos) << c.what << ": " << tree.error();
    }
}

TEST(PropertiesIO, XmlLineEndsAndBlanksAreNormalisedAsXmlRequires)
{
    // Mixes raw line ends with character references. XML changes the raw ones while parsing and
    // leaves those written as references as they are.
    std::string const text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<propertyfile version=\"1\">\r\n"
                             "<param name=\"v\" attr-note=\"a\tb\r\nc&#9;d&#10;\">x\r\ny\rz&#13;</param>\r\n"
                             "<param name=\"c\"><![CDATA[p\r\nq]]></param></propertyfile>\r\n";
    auto tree = PropertiesIO::readXML(text);
    ASSERT_TRUE(tree) << tree.error();
    // The raw CR LF and the lone CR each become one line feed, while &#13; stays a carriage
    // return.
    EXPECT_EQ(*(*tree)->require<std::string>("v"), "x\ny\nz\r");
    // In an attribute the raw tab and the raw CR LF become one blank each, while &#9; and &#10;
    // keep the tab and the line feed.
    EXPECT_EQ((*tree)->paramAttributes("v").at("note"), "a b c\td\n");
    // Line ends are normalised inside CDATA too, although nothing else is interpreted there.
    EXPECT_EQ(*(*tree)->require<std::string>("c"), "p\nq");
}

/// Damaged files (cut short, bits flipped) give an error or a tree, never a crash, and a cut file is never read as
/// whole.
TEST(PropertiesIO, DamagedXmlIsRefusedOrReadNeverMisread)
{
    auto written = PropertiesIO::write(everyKindTree());
    ASSERT_TRUE(written) << written.error();
    std::string const& text = *written;
    // Text cut anywhere before this closing tag has an open root element, so it has to be refused.
    // Cuts behind it are left out, since they could lose no more than the end of the tag or
    // trailing blanks.
    std::size_t const rootEnd = text.rfind("</propertyfile>");
    for (std::size_t length = 0; length < rootEnd; length += 7)
    {
        auto tree = PropertiesIO::readXML(text.substr(0, length));
        ASSERT_FALSE(tree) << "cut at " << length;
        // Asks whether the error starts with "line ", so that the message gives a place in the
        // text first.
        EXPECT_EQ(tree.error().rfind("line ", 0), 0u) << tree.error();
    }
    for (std::size_t position = 0; position < text.size(); position += 3)
    {
        std::string damaged = text;
        // Flips one bit per round. Positions advance by 3, so the bit number runs through 0, 3, 6,
        // 1, 4, 7, 2, 5 and each of the eight bits gets its turn.
        damaged[position] = char(damaged[position] ^ (1 << (position % 8)));
        auto tree = PropertiesIO::readXML(damaged);
        // A flipped bit may just change a letter of a value and leave a valid file, so a tree is
        // accepted here; an error has to name its line.
        if (!tree)
        {
            EXPECT_EQ(tree.error().rfind("line ", 0), 0u) << tree.error();
        }
    }
}

TEST(PropertiesIO, FilesAreReplacedOnlyWhenTheWholeTreeIsWritten)
{
    QTemporaryDir dir;
    Properties good;
    good.setParam("a", 1);
    std::string path = dir.filePath("f.xml").toStdString();
    ASSERT_TRUE(PropertiesIO::saveToXML(good, path));
    std::string before = readAll(QString::fromStdString(path));

    Properties unwritable;
    // XML 1.0 has no way to write the character 7, not even as a reference, so this tree cannot be
    // saved.
    unwritable.addSubProperties("g")->setParam("bell", std::string("ding\x07"));
    // Aimed at the existing file: the failure must come before its content is touched.
    auto failed = PropertiesIO::writeFile(unwritable, path);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Parameter 'bell' in group 'g'"), std::string::npos) << failed.error();
    // The format must belong to the function called: JSON is refused by saveToXML and XML by
    // saveToJSON, and saveToString refuses a number that is no format.
    EXPECT_FALSE(PropertiesIO::saveToJSON(good, path, PropertiesIO::XML));
    EXPECT_FALSE(PropertiesIO::saveToXML(good, path, PropertiesIO::JSONIndented));
    EXPECT_FALSE(PropertiesIO::saveToString(good, 1));
    // After all the failed calls the file still holds its first content, and the listing shows
    // that no half-written or temporary file was left beside it.
    EXPECT_EQ(readAll(QString::fromStdString(path)), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"f.xml"});

    // Missing folders are not created, so the save fails.
    EXPECT_FALSE(PropertiesIO::saveToXML(good, dir.filePath("no/such/folder/f.xml").toStdString()));
    auto missing = PropertiesIO::readXMLFile(dir.filePath("absent.xml").toStdString());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent.xml"), std::string::npos);
    EXPECT_EQ(PropertiesIO::loadFromJSON(dir.filePath("absent.json").toStdString()), nullptr);

    QString broken = writeTemp(dir, "broken.xml", "<propertyfile version=\"1\">");
    auto brokenRead = PropertiesIO::readXMLFile(broken.toStdString());
    ASSERT_FALSE(brokenRead);
    EXPECT_NE(brokenRead.error().find("broken.xml': line 1"), std::string::npos) << brokenRead.error();

    std::string jsonPath = dir.filePath("f.json").toStdString();
    // The same tree under the matching format is accepted and can be read back from its file.
    ASSERT_TRUE(PropertiesIO::saveToJSON(good, jsonPath, PropertiesIO::JSONIndented));
    auto json = PropertiesIO::loadFromJSON(jsonPath);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json->require<int>("a"), 1);
}

/*
 * Runs QtHelpers::convertStyleSheet over sheets that define variables in "@name: value;" lines and
 * checks both of its results: the sheet, which is rewritten in place, and the returned map of
 * variable values. The first test is a table of self-contained sheets. The second writes sheets to
 * a temporary directory to cover @import, including a cycle and a file that does not exist.
 */
#include "sdk/qt/QtHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Ombrelix;

namespace {

// One table row: `sheet` goes in, `converted` and `variables` must come out, and `what` labels the
// row in failure messages.
struct ConversionCase
{
    char const* what;
    QString sheet;
    QString converted;
    std::map<QString, QString> variables;
};

std::map<QString, QString> asMap(QMap<QString, QString> const& variables)
{
    return std::map<QString, QString>(variables.toStdMap());
}

// A failed ASSERT_TRUE returns from this helper only, so the calling test goes on. The QFile
// destructor closes the file, which flushes the content before the converter reads it.
void writeFile(QString const& path, QByteArray const& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}    // namespace

TEST(StyleSheetConverter, ResolvesVariables)
{
    std::vector<ConversionCase> const cases = {
        {"definition lines go, uses are replaced", "@blue: #29abe2;\nQWidget { color: @blue; }\n",
         "QWidget { color: #29abe2; }\n", {{"blue", "#29abe2"}}},
        {"a longer name is not cut at a shorter one", "@grey: #484848;\n@greyDisabled: #555555;\nA { b: @greyDisabled; c: @grey; }",
         "A { b: #555555; c: #484848; }", {{"grey", "#484848"}, {"greyDisabled", "#555555"}}},
        {"values use earlier variables", "  @size: 3px ;\n@border: @size;\nA { border: @border solid; }",
         "A { border: 3px solid; }", {{"size", "3px"}, {"border", "3px"}}},
        {"comments stay as written", "/* colours as @name */\n@red: #ff5454;\nA { color: @red; } /* @red: #000; */",
         "/* colours as @name */\nA { color: #ff5454; } /* @red: #000; */", {{"red", "#ff5454"}}},
        {"unknown names stay", "A { color: @nowhere; }", "A { color: @nowhere; }", {}},
        {"a definition inside a rule line is a use", "A { @x: 1; }", "A { @x: 1; }", {}},
        {"a definition used before its line", "A { w: @late; }\n@late: 2px;\n", "A { w: 2px; }\n", {{"late", "2px"}}},
    };
    for (ConversionCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The conversion rewrites its argument, so the const row hands over a copy.
        QString sheet = c.sheet;
        QMap<QString, QString> const variables = QtHelpers::convertStyleSheet(sheet);
        EXPECT_EQ(sheet.toStdString(), c.converted.toStdString());
        EXPECT_EQ(asMap(variables), c.variables);
    }
}

TEST(StyleSheetConverter, ImportsDefineTheVariablesOfTheirSheetsOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray const base = dir.filePath("base.qss").toUtf8();
    QByteArray const colours = dir.filePath("colours.qss").toUtf8();
    // The two sheets import each other: each is read once.
    writeFile(colours, "@import url(\"" + base + "\");\n@red: #ff5454;\nA { color: @red; }\n");
    writeFile(base, "@import url(\"" + colours + "\");\n@accent: @red;\n");

    // Reading base.qss first leads to colours.qss, whose import back to base is not followed
    // again. So @red is known when @accent: @red is resolved, and both end as #ff5454. The rule
    // for A inside colours.qss does not reach the output: imports contribute variables only, and
    // the line for the missing file simply disappears.
    QString sheet = "@import url(\"" + base + "\");\n@import url(\"" + colours + "\");\n@import url(\"" +
                    dir.filePath("missing.qss") + "\");\nB { color: @accent; }\n";
    QMap<QString, QString> const variables = QtHelpers::convertStyleSheet(sheet);
    EXPECT_EQ(sheet.toStdString(), "B { color: #ff5454; }\n");
    EXPECT_EQ(asMap(variables), (std::map<QString, QString>{{"red", "#ff5454"}, {"accent", "#ff5454"}}));
}

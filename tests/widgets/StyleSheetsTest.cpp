// Independent reading of the application's style sheets: imports, variable definitions and uses, image references,
// and that the start-up sheets, with their variables resolved, give Qt a sheet it parses and applies.

#include <QApplication>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>

namespace {

QString const folder = ":/as/style/";

// The order matters: resolvedStartUpSheets() joins the bodies in this order, and between rules of
// equal weight Qt applies the later one.
QStringList const startUpSheets = {"common.qss", "RezudediDeruvu.qss", "Buttons.qss", "ComboBox.qss", "Containers.qss",
                                   "ItemViews.qss", "Menu.qss", "ProgressBar.qss", "ScrollBar.qss", "Slider.qss",
                                   "SpinBox.qss", "VariousControls.qss", "Debug.qss"};
// Left out of the joined start-up text; only their imports, variables and images are checked.
QStringList const otherSheets = {"ToolBar.qss", "ExpandableGroupBox.qss", "DataController.qss"};

// Captures the bare file name, "common.qss" from an import of ":/as/style/common.qss". The raw
// string needs the delimiter "re" because the pattern itself contains a parenthesis followed by a
// quote, which would end a plain one.
QRegularExpression const importLine(R"re(^\s*@import\s+url\("?:/as/style/([^")]+)"?\);\s*$)re", QRegularExpression::MultilineOption);
// From "@blue: #29abe2;" it captures "blue" and "#29abe2". The colon after the name keeps import
// lines from matching, and the definition has to fill its line.
QRegularExpression const definitionLine(R"(^\s*@([A-Za-z][A-Za-z0-9]*)\s*:\s*([^;]*);\s*$)", QRegularExpression::MultilineOption);
// Takes the longest run of letters and digits, so "@greyDisabled" is looked up whole and not as
// "grey" with a tail.
QRegularExpression const use(R"(@([A-Za-z][A-Za-z0-9]*))");
// The lazy match ends at the first closing mark, so two comments don't swallow the rules between
// them; the dot also has to match line breaks for comments of several lines.
QRegularExpression const comment(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption);

struct Sheet
{
    QStringList imports;
    std::vector<std::pair<QString, QString>> definitions;    // in order
    QString body;                                             // without imports and definitions
};

// A gtest ASSERT can't be used in a function that returns a value, so an unreadable sheet is
// recorded as a failure and comes back empty.
Sheet readSheet(QString const& name)
{
    QFile file(folder + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QString text = QString::fromUtf8(file.readAll());
    Sheet sheet;
    for (auto match = importLine.globalMatch(text); match.hasNext();)
        sheet.imports << match.next().captured(1);
    for (auto match = definitionLine.globalMatch(text); match.hasNext();)
    {
        auto const m = match.next();
        sheet.definitions.emplace_back(m.captured(1), m.captured(2).trimmed());
    }
    // remove() changes the text itself, so this has to follow both loops, which would otherwise
    // find nothing.
    sheet.body = text.remove(importLine).remove(definitionLine);
    return sheet;
}

// Replaces uses in a single pass and doesn't look into the inserted values, so these must be
// resolved already. An unknown name vanishes from the result and is added to the list, if one is
// given.
QString substitute(QString text, QMap<QString, QString> const& variables, QStringList* unknown = nullptr)
{
    QString result;
    // End of the previous use. In "color: @blue;" the use spans 7 to 12: the first 7 characters
    // are copied, the value is added, and the rest from 12 on follows after the loop.
    int last = 0;
    for (auto match = use.globalMatch(text); match.hasNext();)
    {
        auto const m = match.next();
        result += text.mid(last, m.capturedStart() - last);
        auto const found = variables.find(m.captured(1));
        if (found != variables.end())
            result += *found;
        else if (unknown)
            *unknown << m.captured(1);
        last = m.capturedEnd();
    }
    return result + text.mid(last);
}

/// The variables a sheet sees: those of its imports (depth first), then its own, each resolved when defined.
QMap<QString, QString> variablesOf(QString const& name)
{
    // Imports are followed by recursion with no record of sheets already visited, so sheets that
    // import each other would never finish.
    Sheet const sheet = readSheet(name);
    QMap<QString, QString> variables;
    for (QString const& imported : sheet.imports)
        variables.insert(variablesOf(imported));
    // Definitions run in file order and see only imports and earlier definitions; a use of a later
    // one would resolve to nothing.
    for (auto const& [key, value] : sheet.definitions)
        variables[key] = substitute(value, variables);
    return variables;
}

/// The start-up text with its variables resolved, as the converter hands it to Qt.
QString resolvedStartUpSheets()
{
    // Variables of all the sheets are gathered before the single substitution at the end. A body
    // can therefore use names from a later sheet, and the last definition of a name holds for the
    // whole text.
    QMap<QString, QString> variables;
    QString body;
    for (QString const& name : startUpSheets)
    {
        variables.insert(variablesOf(name));
        body += readSheet(name).body;
    }
    return substitute(body, variables);
}

// Kept outside the handler because Qt takes a plain function pointer, which can't carry a list of
// its own.
QStringList parseWarnings;
void collectWarning(QtMsgType, QMessageLogContext const&, QString const& message)
{
    parseWarnings << message;
}

}    // namespace

TEST(StyleSheets, CommonSheetDefinesTheApplicationVariables)
{
    // Compared as a whole, so a variable added to common.qss, removed or changed there must be
    // changed here too.
    std::map<QString, QString> const expected = {
        {"darkestGrey", "#101010"}, {"darkerGrey", "#282828"}, {"darkGrey", "#333333"}, {"grey", "#484848"},
        {"lightGrey", "#545454"}, {"lighterGrey", "#737373"}, {"darkGreyDisabled", "#414141"}, {"greyDisabled", "#484848"},
        {"lightGreyDisabled", "#555555"}, {"greyGroupBox", "#404040"}, {"darkBlue", "#21789b"}, {"blue", "#29abe2"},
        {"lightBlue", "#46bdf0"}, {"darkRed", "#e33434"}, {"red", "#ff5454"}, {"lightRed", "#f26d6d"},
        {"darkYellow", "#ff8080"}, {"yellow", "#ffc747"}, {"lightYellow", "#ffd980"}, {"darkGreen", "#53b857"},
        {"green", "#43a047"}, {"lightGreen", "#41bf46"}, {"fontColor", "#ffffff"}, {"fontColorDisabled", "#666666"},
        {"fontColorSecondary", "#999999"}, {"fontColorSecondaryHover", "#aaaaaa"}, {"fontColorReadOnly", "#CCCCCC"},
        {"fontSizeBase", "11pt"}, {"fontSizeTitle", "18pt"}, {"fontSizeGroupBox", "11pt"}, {"fontSizeToolBar", "10pt"},
    };
    QMap<QString, QString> const common = variablesOf("common.qss");
    EXPECT_EQ((std::map<QString, QString>(common.toStdMap())), expected);

    EXPECT_EQ(variablesOf("ComboBox.qss").value("comboBoxButtonWidth"), "22px");
    EXPECT_EQ(variablesOf("ScrollBar.qss").value("scrollBarHeight"), "20px");
    QMap<QString, QString> const expandable = variablesOf("ExpandableGroupBox.qss");
    EXPECT_EQ(expandable.value("expandableGroupBoxBorder"), "3px");
    EXPECT_EQ(expandable.value("expandableGroupBoxFontSize"), "10pt");
    EXPECT_EQ(expandable.value("expandableGroupBoxBackgroundColor"), "#282828");
}

TEST(StyleSheets, ImportsUsesAndImagesResolve)
{
    // Imports a sheet has besides common.qss; the comparison below also wants them after it.
    std::map<QString, QStringList> const extraImports = {
        {"ScrollBar.qss", {"ComboBox.qss"}}, {"SpinBox.qss", {"ComboBox.qss"}}, {"ToolBar.qss", {"ExpandableGroupBox.qss"}}};
    QRegularExpression const image(R"re(url\("?([^")]+)"?\))re");
    for (QString const& name : startUpSheets + otherSheets)
    {
        SCOPED_TRACE(name.toStdString());
        Sheet const sheet = readSheet(name);
        QStringList expectedImports;
        if (name != "common.qss")
            expectedImports << "common.qss";
        if (auto extra = extraImports.find(name); extra != extraImports.end())
            expectedImports << extra->second;
        EXPECT_EQ(sheet.imports, expectedImports);

        QStringList unknown;
        // Comments are cut first, since a name mentioned there is no use. The resolved text is
        // dropped; only the list of unknown names matters.
        substitute(QString(sheet.body).remove(comment), variablesOf(name), &unknown);
        EXPECT_TRUE(unknown.isEmpty()) << unknown.join(", ").toStdString();

        // Searches the body with its comments still in it, so an image named in a commented-out
        // rule must exist as well. Import lines are already gone and don't count as images.
        for (auto match = image.globalMatch(sheet.body); match.hasNext();)
        {
            QString const path = match.next().captured(1);
            EXPECT_TRUE(path.startsWith(":/") && QFile::exists(path)) << path.toStdString();
        }
    }
}

TEST(StyleSheets, StartUpSheetsParseAndApplyTheirSelectors)
{
    QString const text = resolvedStartUpSheets();
    EXPECT_FALSE(text.contains('@'));

    QWidget window;
    // The layout belongs to the window, and addWidget() below makes the buttons its children, so
    // they are deleted with it.
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QPushButton("Plain");
    auto* accept = new QPushButton("Accept");
    // Set before the style sheet, because a property selector is evaluated when the widget is
    // polished and a later change would not restyle it.
    accept->setProperty("accept", true);
    auto* floating = new QPushButton;
    floating->setProperty("FloatingActionButton", true);
    floating->setFixedSize(60, 60);
    for (QWidget* widget : {static_cast<QWidget*>(plain), static_cast<QWidget*>(accept), static_cast<QWidget*>(floating)})
        layout->addWidget(widget);

    parseWarnings.clear();
    // Qt reports style sheet parse errors as messages, not return values. The handler covers just
    // the styling and drawing, and the previous one is back before the checks.
    QtMessageHandler const previous = qInstallMessageHandler(collectWarning);
    window.setStyleSheet(text);
    // The window is never shown, so polishing is asked for explicitly before it is drawn.
    window.ensurePolished();
    window.resize(200, 200);
    QImage const picture = window.grab().toImage();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(parseWarnings.isEmpty()) << parseWarnings.join("\n").toStdString();

    // The buttons are direct children, so their geometry is in window coordinates; these equal
    // picture pixels at a device pixel ratio of 1.
    auto colourAt = [&picture](QWidget const* widget, QPoint offset) { return picture.pixelColor(widget->geometry().topLeft() + offset); };
    EXPECT_EQ(colourAt(plain, {4, 4}), QColor("#484848"));
    EXPECT_EQ(colourAt(accept, {4, 4}), QColor("#43a047"));
    // The button is 60 x 60, so this is its centre. The point (1, 1) below lies about 41 pixels
    // away from it, beyond a radius of 30.
    EXPECT_EQ(colourAt(floating, {30, 30}), QColor("#29abe2"));
    EXPECT_EQ(colourAt(floating, {1, 1}), QColor("#333333"));    // outside the circle: the window's background
}

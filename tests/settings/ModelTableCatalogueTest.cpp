#include "PageTestSupport.h"
#include "tests/ml/CatalogueResponder.h"
#include "tests/widgets/gui/DialogAnswers.h"

#include "sdk/core/GlobalSettings.h"
#include "settings/ApplicationWidget.h"
#include "utils/DadoruSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// The AI Models page against a model server written in the test, which lists what the case makes it list.
class ModelTableCatalogue : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(m_dir.isValid());
        m_server.serveTheSettings();
        DadoruSettings().m_modelsLocalDir.setValue((m_dir.path() + "/models").toStdString());
        m_answers.answer(DialogAnswers::Kind::MessageBox, [this](QtHelpers::DialogRequest const& request) {
            m_boxes.push_back({request.title, request.text});
            QtHelpers::DialogAnswer reply;
            reply.code = QMessageBox::Ok;
            return reply;
        });
    }

    static QTableWidget* table(ApplicationWidget const& page) { return child<QTableWidget>(page, "mlModelsTableWidget"); }
    static void showModelsPage(ApplicationWidget const& page) { child<QListWidget>(page, "SubSettingsList")->setCurrentRow(3); }

    struct Box
    {
        QString title, text;
    };
    /// The window's thread has a request handle, as in the application: the page must not use it.
    Network::ThreadManagerScope const m_windowRequests;
    QTemporaryDir m_dir;
    CatalogueResponder m_server;
    DialogAnswers m_answers;
    std::vector<Box> m_boxes;
};

TEST_F(ModelTableCatalogue, ModelNamesFromTheServerAreShownAsTheTextTheyAre)
{
    std::string const name = R"(<b>Bold</b><img src="file:///etc/hosts">)";
    m_server.publish(name, "marked", std::string(2048, 'm'));
    ApplicationWidget page;
    showModelsPage(page);
    ASSERT_EQ(table(page)->rowCount(), 1);
    EXPECT_EQ(table(page)->item(0, 0)->text().toStdString(), name);
    table(page)->cellWidget(0, 3)->findChild<QCheckBox*>()->click();

    page.apply();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "AI Models Download Result");
    EXPECT_EQ(m_boxes[0].text, "<b>Downloaded successfully the following models:</b><ul>\n"
                               "<li>&lt;b&gt;Bold&lt;/b&gt;&lt;img src=&quot;file:///etc/hosts&quot;&gt;</li>\n</ul>\n");
    // As the box renders its rich text: the name as written, and no image.
    QTextDocument shown;
    shown.setHtml(m_boxes[0].text);
    EXPECT_TRUE(shown.toPlainText().contains(QString::fromStdString(name))) << shown.toPlainText().toStdString();
    EXPECT_FALSE(shown.toHtml().contains("<img"));
}

TEST_F(ModelTableCatalogue, ACatalogueCutShortIsShownAsAnErrorAndACancelledOneIsNot)
{
    m_server.publish("Tiny", "tiny", std::string(2048, 't'));
    std::string const whole = m_server.catalogueText();
    m_server.replace("/ai_models.json", Testing::HttpReply::json(200, whole.substr(0, whole.size() / 2)));
    {
        ApplicationWidget page;
        showModelsPage(page);
        EXPECT_EQ(table(page)->rowCount(), 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].title, "Server connection error");
        EXPECT_TRUE(m_boxes[0].text.contains("The request failed with: 'Parsing of ai_models.json failed: ")) << m_boxes[0].text.toStdString();
    }

    // A server that does not answer: the user cancels the listing, which ends it without an error box.
    m_boxes.clear();
    Testing::HttpReply slow = Testing::HttpReply::json(200, whole);
    slow.delay = std::chrono::seconds(60);
    m_server.replace("/ai_models.json", slow);
    bool cancelled = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible() && dialog->labelText() == "Updating available models...")
            {
                dialog->cancel();
                cancelled = true;
            }
    });
    cancel.start(20);
    auto const started = std::chrono::steady_clock::now();
    ApplicationWidget page;
    showModelsPage(page);
    cancel.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(table(page)->rowCount(), 0);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].text.toStdString();
}

}    // namespace
}    // namespace Ombrelix

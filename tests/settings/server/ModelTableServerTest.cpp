#include "tests/ml/ModelServerStandIn.h"
#include "tests/settings/PageTestSupport.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"

#include "app/StyleSheets.h"
#include "ml/ModelsManager.h"
#include "sdk/core/GlobalSettings.h"
#include "settings/ApplicationWidget.h"
#include "utils/DadoruSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// The AI Models page against the model-server stand-in. The model files are a few random bytes: the table and the
/// downloads look at names, versions and digests, never inside the networks.
class ModelTable : public ModelServerStandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir().mkpath(sourcesDir());
        m_answers.answer(DialogAnswers::Kind::MessageBox, [this](QtHelpers::DialogRequest const& request) {
            auto const* box = qobject_cast<QMessageBox const*>(request.widget);
            m_boxes.push_back({request.title, request.text, box ? box->detailedText() : QString()});
            QtHelpers::DialogAnswer reply;
            reply.code = QMessageBox::Ok;
            return reply;
        });
    }

    QString sourcesDir() const { return m_dir.path() + "/sources"; }

    /// Publishes a model whose files are named after `file` (model file) and "<base>-config.yaml".
    void publishModel(QString const& name, QString const& version, QString const& file, QString const& acknowledgments = {})
    {
        QString const config = QFileInfo(file).completeBaseName() + "-config.yaml";
        writeFile(sourcesDir() + "/" + file, randomHex(2000).toUtf8() + version.toUtf8());
        writeFile(sourcesDir() + "/" + config, "ModelFile: " + file.toUtf8() + "\n");
        publish(name, version, sourcesDir() + "/" + file, sourcesDir() + "/" + config, acknowledgments);
    }

    void install(std::string const& name)
    {
        auto remote = ModelsManager::listRemoteModels(nullptr);
        ASSERT_TRUE(remote) << remote.error();
        for (auto const& model : *remote)
        {
            if (model.modelName != name)
                continue;
            ASSERT_EQ(ModelsManager::downloadModel(model, models(), nullptr), std::nullopt);
        }
    }

    static QTableWidget* table(ApplicationWidget const& page) { return child<QTableWidget>(page, "mlModelsTableWidget"); }
    static void showPage(ApplicationWidget const& page, int listRow) { child<QListWidget>(page, "SubSettingsList")->setCurrentRow(listRow); }
    static void showModelsPage(ApplicationWidget const& page) { showPage(page, 3); }

    /// "name version download-text" per row, "+" marking a check box (ticked: "+x"), hidden rows left out; rows
    /// joined by " | ".
    static std::string rows(ApplicationWidget const& page)
    {
        QStringList shown;
        QTableWidget const* t = table(page);
        for (int row = 0; row < t->rowCount(); ++row)
        {
            if (t->isRowHidden(row))
                continue;
            QString text = t->item(row, 0)->text() + " " + t->item(row, 2)->text() + " " + t->item(row, 3)->text();
            if (QCheckBox const* box = downloadBox(page, row))
                text += box->isChecked() ? "+x" : "+";
            shown << text.trimmed();
        }
        return shown.join(" | ").toStdString();
    }

    static QCheckBox* downloadBox(ApplicationWidget const& page, int row)
    {
        QWidget* cell = table(page)->cellWidget(row, 3);
        return cell ? cell->findChild<QCheckBox*>() : nullptr;
    }

    static QPushButton* creditsButton(ApplicationWidget const& page, int row) { return table(page)->cellWidget(row, 4)->findChild<QPushButton*>(); }

    struct Box
    {
        QString title, text, detailedText;
    };
    DialogAnswers m_answers;
    std::vector<Box> m_boxes;
};

TEST_F(ModelTable, InstalledOfferedNewerAndEngineLessModelsEachGetTheirRow)
{
    publishModel("Toy", "1.0.0", "toy.pt", R"({"Authors": "Toy makers"})");
    publishModel("Onnx", "1.0.0", "onnx-net.onnx", R"({"Authors": "Onnx makers"})");
    startServer();
    install("Toy");
    install("Onnx");
    publishModel("Toy", "1.1.0", "toy.pt", R"({"Authors": "Toy makers"})");
    publishModel("Legacy", "2.1.3", "legacy.tflite");

    ApplicationWidget page;
    EXPECT_EQ(table(page)->rowCount(), 0) << "built only when the page is shown";
    showModelsPage(page);
    EXPECT_TRUE(m_boxes.empty());
    // The newer Toy is offered beside the installed one; an unchanged installed model is listed once.
    EXPECT_EQ(rows(page), "Legacy 2.1.3 No ML Engine | Onnx 1.0 Installed | Toy 1.1 + | Toy 1.0 Installed");

    QTableWidget const* t = table(page);
    EXPECT_EQ(t->item(0, 3)->toolTip(), "Model is disabled because no compatible ML engine is available.");
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(t->item(3, 3)->toolTip(), "To download the model again, delete it from the ML Models Directory: " + modelsDir());
    EXPECT_EQ(t->item(3, 0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(t->item(2, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(t->item(2, 0)->toolTip(), "Toy");
    EXPECT_FALSE(t->item(2, 1)->text().isEmpty());
    EXPECT_FALSE(creditsButton(page, 0)->isEnabled());
    EXPECT_EQ(creditsButton(page, 0)->toolTip(), "No Acknowledgments available");
    EXPECT_TRUE(creditsButton(page, 2)->isEnabled());

    auto* installedOnly = child<QCheckBox>(page, "showDownloadedOnly");
    installedOnly->click();
    EXPECT_EQ(rows(page), "Onnx 1.0 Installed | Toy 1.0 Installed");
    showPage(page, 0);
    showModelsPage(page);
    EXPECT_EQ(rows(page), "Onnx 1.0 Installed | Toy 1.0 Installed") << "a rebuild keeps the filter";

    installedOnly->click();
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    page.resize(900, 420);
    page.show();
    settleEvents();
    saveRendering(page, "settings-ai-models");
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QString::fromStdString(rows(page)).count(" | "), 3);
}

TEST_F(ModelTable, TickedModelsAreDownloadedOnApplyAndTheResultBoxListsSuccessesAndFailures)
{
    publishModel("Toy", "1.0.0", "toy.pt");
    publishModel("Broken", "1.0.0", "broken.pt");
    startServer();
    QByteArray served = readFile(rootDir() + "/broken.pt");
    served[100] = char(served[100] ^ 1);
    writeFile(rootDir() + "/broken.pt", served);

    ApplicationWidget page;
    showModelsPage(page);
    ASSERT_EQ(rows(page), "Broken 1.0 + | Toy 1.0 +");
    downloadBox(page, 0)->click();
    downloadBox(page, 1)->click();
    showPage(page, 0);
    showModelsPage(page);
    EXPECT_EQ(rows(page), "Broken 1.0 +x | Toy 1.0 +x") << "ticks survive a rebuild";

    page.apply();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "AI Models Download Result");
    EXPECT_EQ(m_boxes[0].text, "<b>Downloaded successfully the following models:</b><ul>\n<li>Toy</li>\n</ul>\n"
                               "<b>Failed to download the following models:</b><ul>\n<li>Broken</li>\n</ul>");
    EXPECT_EQ(m_boxes[0].detailedText, "Model: Broken.\nError: Could not download model file: file is corrupt (hash check failed)\n\n");
    auto local = ModelsManager::listLocalModels(models(), nullptr);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0]->modelName, "Toy");

    ApplicationWidget again;
    showModelsPage(again);
    EXPECT_EQ(rows(again), "Broken 1.0 + | Toy 1.0 Installed");
}

TEST_F(ModelTable, ATickOnAModelInstalledMeanwhileIsDropped)
{
    publishModel("Toy", "1.0.0", "toy.pt");
    startServer();
    ApplicationWidget page;
    showModelsPage(page);
    downloadBox(page, 0)->click();
    install("Toy");
    showPage(page, 0);
    showModelsPage(page);
    EXPECT_EQ(rows(page), "Toy 1.0 Installed");
    page.apply();
    EXPECT_TRUE(m_boxes.empty()) << "nothing left to download";
}

TEST_F(ModelTable, WithoutAModelServerTheInstalledModelsAreListedUnderANoteAndTheServerFieldSetsOne)
{
    publishModel("Toy", "1.0.0", "toy.pt");
    publishModel("Other", "1.0.0", "other.pt");
    startServer();
    install("Toy");
    DadoruSettings().m_modelsDownloadUrl.setValue("");

    ApplicationWidget page;
    showModelsPage(page);
    EXPECT_EQ(rows(page), "Toy 1.0 Installed");
    EXPECT_TRUE(m_boxes.empty()) << "no error box for a server that was never set";
    auto* note = child<QLabel>(page, "mlModelServerNote");
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("No model server is configured")) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains("Model Server field")) << "it says where to set one";

    // A folder typed in is stored at once; the same text again does not rebuild.
    auto* folder = child<QLineEdit>(page, "mlDownloadDirLineEdit");
    QString const other = m_dir.path() + "/other";
    folder->setText(other);
    folder->setModified(true);
    emit folder->editingFinished();
    EXPECT_EQ(DadoruSettings().m_modelsLocalDir.value(), other.toStdString());
    EXPECT_EQ(table(page)->rowCount(), 0);
    emit folder->editingFinished();
    EXPECT_TRUE(m_boxes.empty());

    // The server typed in (blanks trimmed) is stored at once and lists its catalogue.
    auto* server = child<QLineEdit>(page, "mlModelServerLineEdit");
    EXPECT_EQ(server->text(), "");
    server->setText("  " + QString::fromStdString(m_url) + " ");
    server->setModified(true);
    emit server->editingFinished();
    EXPECT_EQ(DadoruSettings().m_modelsDownloadUrl.value(), m_url);
    EXPECT_EQ(rows(page), "Other 1.0 + | Toy 1.0 +");
    EXPECT_TRUE(note->isHidden());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ModelTable, AConfiguredServerThatCannotBeReachedIsStillAnError)
{
    publishModel("Toy", "1.0.0", "toy.pt");
    startServer();
    install("Toy");
    TearDown();

    ApplicationWidget page;
    showModelsPage(page);
    EXPECT_EQ(rows(page), "Toy 1.0 Installed");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "Server connection error");
    EXPECT_TRUE(child<QLabel>(page, "mlModelServerNote")->isHidden());
}

}    // namespace
}    // namespace Ombrelix

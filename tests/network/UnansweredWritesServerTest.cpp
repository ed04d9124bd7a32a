// Writes to the labels-server stand-in whose answer the connection loses, or which the user cancels while the server
// holds them: each reads the server back and says what it holds, and none is sent a second time.
#include "model/DatasetTransfer.h"
#include "model/ProjectEdit.h"
#include "network/DatasetEndpoints.h"
#include "network/LayerDataEndpoints.h"
#include "network/ProjectEndpoints.h"

#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/BusyDialogs.h"

#include "files/PathLoading.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QThread>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// What a write said of itself: whether it took effect, and why not.
struct Said
{
    bool applied = false;
    std::string why;
};

Said said(Network::WriteResult const& result)
{
    return {result.applied(), result.failureText()};
}

/// One kind of write: how it is sent (on the GUI thread, as the window sends it), the requests it and its read-back
/// go out as, and what the server holds of it.
struct Write
{
    char const* what;
    char const* method;
    std::string route;
    std::string readRoute;
    std::function<Said()> send;
    std::function<QString()> held;
    QString before;
    QString after;
};

/// How the answer goes astray.
struct Fault
{
    char const* what;
    QJsonObject rule;
    /// The user cancels the busy dialog while the server holds the request.
    bool cancel;
    /// The read-back waits until the held request has been served.
    bool readAfterServed;
    bool applied;
    char const* says;
};

class UnansweredWritesServerTest : public RemoteProjectTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    std::string datasetPath() const { return m_projectPath + "/datasets/" + m_datasetId.toStdString(); }
    QString serverText(std::string const& expression) const
    {
        return m_server.runScript("c = client('ana')\nresult = {'v': str(" + expression + ")}").value("v").toString();
    }
    std::vector<Write> writes()
    {
        std::string const layer = datasetPath() + "/layers/" + m_descriptor->pixelwise(0)->projectId().toStdString();
        std::string const landmarks = m_descriptor->geometricAnnotations(0)->projectId().toStdString();
        return {
            {"settings change", "PUT", "/projects/[0-9]+$", "/projects/[0-9]+$",
             [this] {
                 Project::Settings renamed = m_project->settings;
                 renamed.name = "Liver study, checked";
                 try
                 {
                     Network::editProject(projectUrl(), *m_provider, renamed, m_project->tagSystem().tagTypes(), m_project->pixelwiseLayers,
                                          m_project->geometricAnnotationLayers, nullptr);
                     return Said{true, ""};
                 }
                 catch (std::runtime_error const& e)
                 {
                     return Said{false, e.what()};
                 }
             },
             [this] { return serverText("c.get('" + m_projectPath + "').json()['name']"); }, "Liver study", "Liver study, checked"},
            {"windowing presets", "PUT", "/meta_data$", "/meta_data$",
             [this] { return said(Network::updateProjectMetaData(projectUrl(), *m_provider, {{"windowing", QJsonObject{{"preset", "bone"}}}}, nullptr)); },
             [this] { return serverText("c.get('" + m_projectPath + "/meta_data').json().get('windowing', {}).get('preset', '')"); }, "", "bone"},
            {"comment", "PUT", "/datasets/[0-9]+$", "/datasets/[0-9]+$",
             [this] { return said(Network::updateDatasetMetaData(projectUrl(), m_datasetId, {{"comments", "looked at"}}, *m_provider)); },
             [this] { return serverText("c.get('" + datasetPath() + "').json()['comments']"); }, "", "looked at"},
            {"dataset rename", "PUT", "/datasets/[0-9]+$", "/datasets/[0-9]+$",
             [this] { return said(Network::updateDatasetMetaData(projectUrl(), m_datasetId, {{"name", "case 7"}}, *m_provider)); },
             [this] { return serverText("c.get('" + datasetPath() + "').json()['name']"); }, m_descriptor->name, "case 7"},
            {"dataset deletion", "DELETE", "/datasets/[0-9]+$", "/datasets/[0-9]+$",
             [this] {
                 Network::DatasetDeletion const deletion = Network::deleteDatasets(projectUrl(), {m_datasetId}, *m_provider).at(0);
                 return Said{deletion.deleted(), deletion.error};
             },
             [this] { return serverText("c.get('" + datasetPath() + "').status"); }, "200", "404"},
            {"label-map version rename", "PUT", "/layers/[0-9]+\\?version=1$", "/layers/[0-9]+\\?all_versions=true$",
             [this] {
                 return said(Network::updateLabelMapName(projectUrl(), m_datasetId, m_descriptor->pixelwise(0)->projectId(), 1, "checked", *m_provider));
             },
             [this, layer] { return serverText("c.get('" + layer + "?all_versions=true').json()[0]['name']"); }, "<unnamed>", "checked"},
            {"landmarks", "POST", "/layers/" + landmarks + "$", "/layers/" + landmarks + "$",
             [this] {
                 std::vector<std::vector<GeometricAnnotation>> annotations(1);
                 annotations[0].push_back({0, Eigen::Vector3d(1.5, 2, 3)});
                 // The layer's save says why it failed only in the log.
                 LogCapture const log(Log::Warning);
                 bool const saved = m_descriptor->geometricAnnotations(0)->saveAnnotations(annotations, true, lockToken, nullptr);
                 std::vector<std::string> const warnings = log.lines(Log::Warning);
                 return Said{saved, warnings.empty() ? std::string() : warnings.back()};
             },
             [this, landmarks] { return serverText("len(c.get('" + datasetPath() + "/layers/" + landmarks + "').json()['annotations'])"); }, "0", "1"},
            {"dataset upload", "POST", "/datasets$", "/events\\?",
             [this] {
                 SharedImageSet const image(TestSupport::frame<std::uint8_t>({6, 5, 1}, std::vector<std::uint8_t>(30, 7)));
                 std::unique_ptr<ByteBuffer> const file = IO::sharedImageSetToBuffer(image, nullptr);
                 auto descriptor = DataDescriptor::create(*m_project, "added case", imageMetadataFromImageSet(image), DataSource::ownCopy());
                 ByteBufferView bytes(*file);
                 Utils::Expected<int> const id = Network::addDatasetToProject(projectUrl(), image, bytes, "case.oxf", *descriptor, *m_provider, nullptr);
                 if (id)
                 {
                     EXPECT_EQ(serverText("c.get('" + m_projectPath + "/datasets/" + std::to_string(*id) + "').json()['name']"), "added case")
                         << "the id given is not the added dataset's";
                 }
                 return id ? Said{true, ""} : Said{false, id.error()};
             },
             [this] { return serverText("len([d for d in c.get('" + m_projectPath + "/datasets').json() if d['name'] == 'added case'])"); }, "0", "1"},
        };
    }

    static constexpr char const* lockToken = "TokenOfAna0123";

    /// A label-map version to rename, stored before the faults.
    void storeLabelMapVersion()
    {
        ASSERT_TRUE(Network::lockDataset(projectUrl(), m_datasetId.toStdString(), lockToken, *m_provider));
        SharedImageSet labels(TestSupport::frame<std::uint8_t>({12, 10, 1}, std::vector<std::uint8_t>(120, 1)));
        labels.setModality(Data::Modality::Label);
        ASSERT_TRUE(m_descriptor->pixelwise(0)->saveLabelMap(labels, true, lockToken, nullptr));
    }
};

}    // namespace

// Every write is sent once while its answer is lost after the server stored it, lost before the server served it,
// held and cancelled by the user while the server goes on to store it, and held, cancelled and never served. The
// write reads the server back and says what the server holds; no HTTP status is made up for an answer that never
// came, and the server ends holding the change exactly when the write says it was made.
TEST_F(UnansweredWritesServerTest, AWriteWithoutAnswerReadsTheServerBackAndIsSentOnce)
{
    std::vector<Fault> const faults{
        {"answer lost", {{"reset", "after"}}, false, false, true, ""},
        {"lost before it was served", {{"reset", "before"}}, false, false, false, "and the server has not made the change"},
        {"held, cancelled, then served", {{"delay", 2}}, true, true, true, ""},
        {"held, cancelled, never served", {{"delay", 2}, {"reset", "before"}}, true, false, false,
         "it was cancelled before the server answered, and the server has not made the change"},
    };
    std::size_t const kinds = writes().size();
    for (std::size_t kind = 0; kind < kinds; ++kind)
        for (Fault const& fault : faults)
        {
            m_server.clearFaults();
            openNewProject();
            storeLabelMapVersion();
            Write const write = writes()[kind];
            SCOPED_TRACE(std::string(write.what) + ", " + fault.what);
            ASSERT_EQ(write.held(), write.before);

            QJsonObject rule = fault.rule;
            rule.insert("route", QString::fromStdString(write.route));
            rule.insert("method", write.method);
            rule.insert("count", 1);
            m_server.addFault(rule);
            // A write sent again meets a refusal, which what it says would show.
            m_server.addFault({{"route", QString::fromStdString(write.route)}, {"method", write.method}, {"status", 418}, {"count", 1}});
            if (fault.readAfterServed)
                m_server.addFault({{"route", QString::fromStdString(write.readRoute)}, {"method", "GET"}, {"delay", 3}, {"count", 1}});

            std::optional<TestSupport::CancelWhenBusy> cancel;
            if (fault.cancel)
                cancel.emplace();
            Said const outcome = write.send();
            if (cancel)
            {
                EXPECT_TRUE(cancel->clicked()) << "no busy dialog to cancel";
            }
            cancel.reset();

            EXPECT_EQ(outcome.applied, fault.applied) << outcome.why;
            if (!fault.applied)
            {
                EXPECT_NE(outcome.why.find(fault.says), std::string::npos) << outcome.why;
                EXPECT_EQ(outcome.why.find("HTTP status"), std::string::npos) << "a status that never came: " << outcome.why;
            }
            // A held request that is never served is dropped after its delay: only then does the server hold its last word.
            if (fault.cancel && !fault.applied)
                QThread::sleep(2);
            EXPECT_EQ(write.held(), fault.applied ? write.after : write.before) << "what the server holds differs from what the write said";
        }
}

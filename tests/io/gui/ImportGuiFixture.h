#pragma once

#include "io/ImportDialog.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/qt/ImportFilesWidget.h"
#include "tests/model/ProjectFolderFixture.h"
#include "tests/widgets/gui/DialogAnswers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix::ImportGui {

using Kind = QtHelpers::DialogRequest::Kind;

/// Waits (running the event loop) until the file browser has listed its folder.
inline bool waitForListing(ImportFilesWidget& files)
{
    QElapsedTimer timer;
    timer.start();
    while (files.isListing() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !files.isListing();
}

/// A local project "Target" in a temporary folder, with the real readers registered; every dialog of the seam is
/// answered: the import dialog by the test's `drive`, message boxes with `boxAnswer` (their "title: text" kept).
class ImportGuiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool const registered = [] {
            IO::registerIoAlgorithms();
            Dicom::registerDicomIoAlgorithms();
            return true;
        }();
        (void)registered;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_target = std::make_unique<ProjectFolderFixture::ProjectFolder>(m_root.path() + "/target", "Target");
        m_answers.answer(Kind::MessageBox, [this](QtHelpers::DialogRequest const& request) {
            boxes.push_back(request.title + ": " + request.text);
            boxButtons.clear();
            boxDetails.clear();
            if (auto* box = qobject_cast<QMessageBox*>(request.widget))
            {
                boxDetails = box->detailedText();
                for (QAbstractButton* button : box->buttons())
                    boxButtons << button->text();
            }
            QtHelpers::DialogAnswer answer;
            answer.code = boxAnswer;
            return answer;
        });
    }

    Project& target() { return m_target->project(); }

    /// Runs the import dialog for `project`; `drive` plays the user on it and returns the code its `exec` would.
    std::tuple<Import::ImportChoice, Import::ImportDialogState> runDialog(Project const& project, QString const& tab,
                                                                          std::function<int(QDialog&)> drive, QString directory = {})
    {
        m_answers.answer(Kind::Dialog, [&drive](QtHelpers::DialogRequest const& request) {
            QtHelpers::DialogAnswer answer;
            answer.code = drive(*qobject_cast<QDialog*>(request.widget));
            return answer;
        });
        return Import::importDialog(project, directory.isEmpty() ? m_root.path() : directory, tab, nullptr);
    }

    /// Answers the file and folder pickers with `path`.
    void answerPickers(Kind kind, QString const& path)
    {
        m_answers.answer(kind, [this, path](QtHelpers::DialogRequest const& request) {
            pickerKeys.push_back(request.key + ": " + request.title);
            pickerStarts.push_back(request.startPath);
            QtHelpers::DialogAnswer answer;
            answer.paths = QStringList{path};
            return answer;
        });
    }

    QTemporaryDir m_root;
    std::unique_ptr<ProjectFolderFixture::ProjectFolder> m_target;
    TestSupport::DialogAnswers m_answers;
    std::vector<QString> boxes;
    std::vector<QString> pickerKeys;
    std::vector<QString> pickerStarts;
    QStringList menuEntries;
    int boxAnswer = QMessageBox::Ok;
    /// The button texts and the detailed text of the last box answered.
    QStringList boxButtons;
    QString boxDetails;
};

}    // namespace Ombrelix::ImportGui

/*
 * Drives the Export screen and its copy panel through real Qt widgets and checks the text, enabled
 * state, questions and files that result. A fixture opens a demo project in a temporary folder,
 * builds the screen on it and answers each dialog from two settable members, while recording what
 * was asked. Tests then change the project, the sort filter or a control, and read back either the
 * form's widgets or the options record made from it. Some go on to run the export and check its
 * output, partly with Python scripts. Answers and paths must be set before the call that opens a
 * dialog, because they are read while that call is still running.
 */
#include "export/ExportRun.h"
#include "export/gui/CopyProjectPanel.h"
#include "export/gui/ExportView.h"
#include "export/gui/MasterLabelEncodingWidget.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/ProjectHelpers.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/PixelType.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/python/PythonInterpreterInterface.h"
#include "tests/export/RunFixtures.h"
#include "utils/Utils.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/TagFilterDropDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix::Export {
namespace {

using Kind = QtHelpers::DialogRequest::Kind;

/// The options file of a record, so that a difference shows as text.
std::string asXml(ExportOptions const& options)
{
    // Two records count as equal here when their written text is equal, so a field that
    // configuration() leaves out takes no part in the comparison.
    Properties tree;
    options.configuration(&tree);
    return *PropertiesIO::write(tree);
}

/// An interpreter that is there but must not be asked to run anything.
class IdleInterpreter : public PythonInterpreterInterface
{
public:
    std::string pythonVersion() const override { return "3.11"; }
    std::string const& pluginDirectory() const override { return m_folder; }
    std::unique_ptr<Guard> scopedGuard() override { return std::make_unique<Guard>(); }
    // ADD_FAILURE marks the test as failed but lets it go on, so the later checks of the same test
    // still report.
    void runFile(std::string const& path) override { ADD_FAILURE() << "ran " << path; }
    void runCode(std::string const&) override { ADD_FAILURE() << "ran code"; }
    void finishInitialization() override {}
    void setApplicationController(ApplicationController&) override {}

private:
    // Backs the reference that pluginDirectory() returns, which has to outlive the call. It stays
    // empty.
    std::string m_folder;
};

/// The demo project on a shown Export screen, with every dialog answered and recorded.
class ExportViewTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the writers are there before a screen lists
    // its formats or a run looks for one.
    static void SetUpTestSuite() { ExportTest::registerWriters(); }

    // The order matters: the screen takes references to the project and the sort filter, so both
    // come first, and the answerer is installed before the screen is built so that a dialog opened
    // during construction would be answered as well.
    void SetUp() override
    {
        project = ExportTest::openDemoProject(root.path() + "/demo");
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        m_previous = QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) {
            // Recorded as "title: text", the form in which the tests compare questions, for
            // example "Export: The export folder is not writable."
            asked.push_back(request.title + ": " + request.text);
            QtHelpers::DialogAnswer answer;
            // Message boxes get a button code from boxAnswer. Other kinds of dialog get
            // pickedPath, and while that is empty the answer keeps its default content, with no
            // path in it.
            if (request.kind == Kind::MessageBox)
                answer.code = boxAnswer(request);
            else if (!pickedPath.isEmpty())
                answer.paths = QStringList{pickedPath};
            return std::optional(answer);
        });
        view = std::make_unique<ExportView>(*project, *sortFilter);
        view->resize(1400, 1100);
        view->show();
    }

    // The screen goes first, while the project, the sort filter and the recording answerer still
    // exist. The answerer captures this fixture, so the previous one has to be back before the
    // fixture is destroyed.
    void TearDown() override
    {
        view.reset();
        QtHelpers::setDialogAnswerer(m_previous);
    }

    // The reference belongs to the screen and is good only until TearDown resets the view.
    ExportForm const& form() const { return view->form(); }

    QStringList comboTexts(QComboBox const* combo) const
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }

    // Matches the start of the entry's text, so "NIFTI (" picks the plain format and not "NIFTI
    // Compressed". A missing name lists the entries on offer. The ASSERT leaves only this helper,
    // so the calling test carries on with the old format.
    void selectFormat(QString const& name)
    {
        int const index = form().comboBoxFormat->findText(name, Qt::MatchStartsWith);
        ASSERT_GE(index, 0) << name.toStdString() << " not in " << comboTexts(form().comboBoxFormat).join(", ").toStdString();
        form().comboBoxFormat->setCurrentIndex(index);
    }

    // Empty when nothing has been asked since the start or since the test last cleared the list.
    QString lastQuestion() const { return asked.empty() ? QString() : asked.back(); }

    // Members are destroyed from the bottom up, so the sort filter goes before the project it
    // refers to, and the temporary folder goes after both.
    QTemporaryDir root;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ExportView> view;
    std::vector<QString> asked;
    // Says Yes to every message box unless a test replaces it, so by default folders are created
    // and files overwritten.
    std::function<int(QtHelpers::DialogRequest const&)> boxAnswer = [](QtHelpers::DialogRequest const&) { return int(QMessageBox::Yes); };
    // The path given to file and folder dialogs; empty means that none is chosen.
    QString pickedPath;

private:
    QtHelpers::DialogAnswerer m_previous;
};

TEST_F(ExportViewTest, ShowsTheDemoProjectWithItsCountsAndFormats)
{
    EXPECT_EQ(view->exportedDatasets().size(), 4u);
    EXPECT_EQ(form().labelNbData->text(), "<b>4/4</b> datasets selected for export");
    EXPECT_EQ(form().pushButtonRunExport->text(), "Export 4 datasets");
    EXPECT_FALSE(form().pushButtonRunExport->isEnabled()) << "no output folder yet";
    // The fourth entry is the one for specific tags. Without tags in the project three remain, as
    // TagEntriesFollowTheProjectsTags shows.
    EXPECT_EQ(comboTexts(form().comboBoxSelection).size(), 4) << "the demo project has tags";
    EXPECT_FALSE(form().licenseLine->isHidden());
    EXPECT_FALSE(comboTexts(form().comboBoxFormat).contains("PNG (.png)")) << "PNG cannot hold the 16-bit volumes";
    EXPECT_EQ(form().projectSummaryWidget->item(0, 0)->text(), "Number of Datasets ");
    EXPECT_EQ(form().projectSummaryWidget->item(0, 1)->text(), "4");
    TestSupport::saveRendering(*view, "export_screen_demo");
}

// The options scroll up and down only: the screen is never narrower than they are, so the last button of their first
// row stays whole.
TEST_F(ExportViewTest, AtItsSmallestWidthTheOptionsAreWhole)
{
    // The width is the least the screen allows, and the height of 600 is well below the 1100 of
    // the fixture, to press the options into their scroll area.
    view->resize(view->minimumSizeHint().width(), 600);
    // Lets pending resize and layout events run, since the positions below are read from the
    // laid-out widgets.
    QCoreApplication::processEvents();
    QWidget const* viewport = form().scrollArea->viewport();
    QPushButton const* last = form().pushButtonLoadOptions;
    // Maps the button's right edge into the viewport's coordinates: an x beyond the viewport's
    // width would mean that the button is cut off.
    EXPECT_LE(last->mapTo(viewport, QPoint(last->width(), 0)).x(), viewport->width());
    EXPECT_LE(view->minimumSizeHint().width(), 1366) << "a laptop screen's width";
}

TEST_F(ExportViewTest, DeletedDatasetsLeaveTheListAtOnce)
{
    // Kept as a bare pointer to look for in the list. After the deletion it is only compared, not
    // dereferenced.
    DataDescriptor* const gone = project->descriptors[2].get();
    ASSERT_TRUE(project->deleteDescriptors({gone}));
    EXPECT_EQ(view->exportedDatasets().size(), 3u);
    EXPECT_EQ(std::count(view->exportedDatasets().begin(), view->exportedDatasets().end(), gone), 0);
    EXPECT_EQ(form().projectSummaryWidget->item(0, 1)->text(), "3");
}

TEST_F(ExportViewTest, FormatAndLabelRulesEnableTheDependentControls)
{
    // Only the 2D datasets: PNG is offered.
    sortFilter->setSortFilter({}, [](DataDescriptor const* dataset) { return dataset->imageMetadata.slices == 1; });
    // Entry 1 exports what the sort filter lets through, so the filter set above decides which
    // formats are offered.
    form().comboBoxSelection->setCurrentIndex(1);
    form().radioButtonLabelmapOnly->setChecked(true);
    selectFormat("PNG");
    // With PNG and labels only, the three options are decided by the format: splitting and
    // intensity mapping are held on, single file is held off, and the user can change none of
    // them.
    EXPECT_FALSE(form().checkBoxSplitMultiImages->isEnabled());
    EXPECT_TRUE(form().checkBoxSplitMultiImages->isChecked());
    EXPECT_FALSE(form().checkBoxShiftScale->isEnabled());
    EXPECT_TRUE(form().checkBoxShiftScale->isChecked());
    EXPECT_FALSE(form().checkBoxSingleFile->isEnabled());
    EXPECT_FALSE(form().checkBoxSingleFile->isChecked());
    TestSupport::saveRendering(*view, "export_screen_png_labels_only");

    // Entry 0 brings the volumes back while PNG is still selected, so the list has to drop its own
    // current entry.
    form().comboBoxSelection->setCurrentIndex(0);
    EXPECT_FALSE(comboTexts(form().comboBoxFormat).contains("PNG (.png)"));
    EXPECT_EQ(form().comboBoxFormat->currentIndex(), 0) << "the vanished format gives way to the first";

    selectFormat("DICOM");
    // The warning is about losing the patient information, so it shows while the box is unticked
    // and goes once it is ticked.
    EXPECT_FALSE(form().labelKeepPatientInfoWarning->isHidden());
    form().checkBoxKeepPatientInfo->setChecked(true);
    EXPECT_TRUE(form().labelKeepPatientInfoWarning->isHidden());

    // Each pair holds the start of a format's name and whether it is one of the NIFTI formats, the
    // only ones of these four to show the handedness and data type boxes.
    for (auto const& [name, nifti] : {std::pair{"NIFTI (", true}, std::pair{"NIFTI Compressed", true}, std::pair{"NRRD", false}, std::pair{"MetaImage", false}})
    {
        selectFormat(name);
        EXPECT_EQ(!form().checkBoxNiftiLeftHandedness->isHidden(), nifti) << name;
        EXPECT_EQ(!form().checkBoxUseOriginalDataType->isHidden(), nifti) << name;
    }

    // Labels only unchecks and disables single file and intensity mapping; only labelled datasets gates both.
    form().radioButtonLabelmapAndImage->setChecked(true);
    // Ticked first, so that the untick made by "labels only" can be seen. The format is still
    // MetaImage from the loop above, which is why the mapping goes off here, while PNG held it on.
    form().checkBoxShiftScale->setChecked(true);
    form().radioButtonLabelmapOnly->setChecked(true);
    EXPECT_FALSE(form().checkBoxShiftScale->isChecked());
    EXPECT_FALSE(form().checkBoxShiftScale->isEnabled());
    form().onlyLabelledDatasets->setChecked(false);
    EXPECT_FALSE(form().onlyLabelledFramesOfMultiFrame->isEnabled());
    EXPECT_FALSE(form().radioButtonLabelmapOnly->isEnabled());
    // The record is checked as well as the widgets: labels only was chosen a moment ago, yet with
    // its gate unticked neither that choice nor the labelled frames may reach the run.
    ExportOptions const options = view->optionsFromGui();
    EXPECT_FALSE(options.exportLabelmapOnly);
    EXPECT_FALSE(options.filtering.exportOnlyLabeledFrames);
}

// "DICOM File" with "Export labels and images" over an image DICOM cannot hold: the screen says why above the options
// and the Export button stays off until the labels alone are asked for.
TEST_F(ExportViewTest, DicomImagesItCannotHoldAreExplainedBeforeTheExport)
{
    // Changes the type in the descriptor itself, before the format is chosen, so that the check
    // made for DICOM meets an image it has to refuse.
    project->descriptors[1]->imageMetadata.type = std::int32_t(PixelType::Int);
    form().lineEditPath->setText(root.path() + "/out");
    form().radioButtonLabelmapAndImage->setChecked(true);
    selectFormat("DICOM");
    EXPECT_FALSE(form().labelImageRefusal->isHidden());
    EXPECT_TRUE(form().labelImageRefusal->text().contains(project->descriptors[1]->name + ": a DICOM image holds"))
        << form().labelImageRefusal->text().toStdString();
    // The output folder is already filled in, so an empty folder cannot be what keeps the button
    // off; the refusal is.
    EXPECT_FALSE(form().pushButtonRunExport->isEnabled());
    TestSupport::saveRendering(*view, "export_screen_dicom_refused");

    // The way out it names is one the screen offers as it stands: the labels only need the labelled datasets first.
    form().onlyLabelledDatasets->setChecked(false);
    // Guards the next check: the longer advice makes sense only while "labels only" cannot be
    // chosen.
    ASSERT_FALSE(form().radioButtonLabelmapOnly->isEnabled());
    EXPECT_TRUE(form().labelImageRefusal->text().endsWith(
        ". Tick \"Export only labelled datasets\", then choose \"Export labels only\" or choose another format."))
        << form().labelImageRefusal->text().toStdString();
    form().onlyLabelledDatasets->setChecked(true);
    EXPECT_TRUE(form().labelImageRefusal->text().endsWith(". Choose \"Export labels only\" or choose another format."))
        << form().labelImageRefusal->text().toStdString();

    // Either way out lifts the refusal on its own. Labels only is tried first, then taken back to
    // bring the refusal up again before the format is changed.
    form().radioButtonLabelmapOnly->setChecked(true);
    EXPECT_TRUE(form().labelImageRefusal->isHidden());
    EXPECT_TRUE(form().pushButtonRunExport->isEnabled());
    form().radioButtonLabelmapAndImage->setChecked(true);
    EXPECT_FALSE(form().pushButtonRunExport->isEnabled());
    selectFormat("NIFTI (");
    EXPECT_TRUE(form().labelImageRefusal->isHidden());
    EXPECT_TRUE(form().pushButtonRunExport->isEnabled());
}

// DICOM cannot place a grid sheared in its slices' plane: with DICOM chosen, the screen names the dataset the run will
// leave out and why, before the run; the others export as ever.
TEST_F(ExportViewTest, DicomNamesTheShearedDatasetsItWillLeaveOut)
{
    DataDescriptor& sheared = *project->descriptors[1];
    // Only this one dataset is marked, so the message must name it and the others remain to be
    // exported.
    sheared.imageMetadata.slicesSheared = true;
    form().lineEditPath->setText(root.path() + "/out");
    form().radioButtonLabelmapAndImage->setChecked(true);
    selectFormat("DICOM");
    EXPECT_FALSE(form().labelGridRefusal->isHidden());
    EXPECT_EQ(form().labelGridRefusal->text(), "DICOM File cannot write " + sheared.name
                                                   + ": its grid is sheared; DICOM cannot hold it. The export will leave it out and report it as failed.");
    // Unlike the refused image type in the test above, a sheared grid does not block the run,
    // because the other datasets can still be written.
    EXPECT_TRUE(form().pushButtonRunExport->isEnabled());
    QCoreApplication::processEvents();
    TestSupport::saveRendering(*view, "export_screen_dicom_sheared");
    selectFormat("NIFTI (");
    EXPECT_TRUE(form().labelGridRefusal->isHidden());
}

// A format that cannot write a dataset of the export list is not offered; the screen says which dataset keeps it
// away and why, and no more once that dataset is left out.
TEST_F(ExportViewTest, AFormatNotOfferedIsNamedWithTheDatasetAndTheReason)
{
    DataDescriptor& floats = *project->descriptors[1];
    floats.imageMetadata.type = std::int32_t(PixelType::Float);
    // Takes away "labels only" as well, so the images themselves have to be written and their
    // pixel type counts.
    form().onlyLabelledDatasets->setChecked(false);
    EXPECT_FALSE(comboTexts(form().comboBoxFormat).join(",").contains("DICOM File"));
    EXPECT_FALSE(form().labelWithheldFormats->isHidden());
    QString const said = form().labelWithheldFormats->text();
    EXPECT_TRUE(said.contains("\"DICOM File\" is not offered: it cannot write " + floats.name + ": a DICOM image holds ")) << said.toStdString();
    // Each line about PNG must have the full form, from the format's name to the closing full
    // stop. The reason may speak of an image or of a file, depending on what stands in the way.
    for (QString const& line : said.split('\n').filter(QRegularExpression("^\"PNG\"")))
        EXPECT_TRUE(line.contains(QRegularExpression("^\"PNG\" is not offered: it cannot write .+: a PNG (image|file) .+\\.$"))) << line.toStdString();
    // The loop above passes when there is no PNG line at all, so this makes sure that there is
    // one.
    EXPECT_TRUE(said.contains("\"PNG\" is not offered: it cannot write ")) << said.toStdString();
    TestSupport::saveRendering(*view, "export_screen_dicom_not_offered");

    // Leaves out just the float dataset, recognised by its address, and the combo box is then
    // switched to the filtered list.
    sortFilter->setSortFilter({}, [&floats](DataDescriptor const* dataset) { return dataset != &floats; });
    form().comboBoxSelection->setCurrentIndex(1);
    EXPECT_TRUE(comboTexts(form().comboBoxFormat).join(",").contains("DICOM File"));
    // Only DICOM is looked for, since the remaining datasets may still keep other formats away.
    EXPECT_FALSE(form().labelWithheldFormats->text().contains("DICOM")) << form().labelWithheldFormats->text().toStdString();
}

TEST_F(ExportViewTest, ResamplingAndTheExportButton)
{
    // Resampling starts switched off, so both sets of fields are disabled. Switching it on enables
    // the spacings, and the radio button then hands over to the sizes.
    EXPECT_FALSE(form().doubleSpinBoxResX->isEnabled());
    EXPECT_FALSE(form().spinBoxSizeX->isEnabled());
    form().groupBoxResampling->setChecked(true);
    EXPECT_TRUE(form().doubleSpinBoxResX->isEnabled());
    EXPECT_FALSE(form().spinBoxSizeX->isEnabled());
    form().radioButtonResamplingSize->setChecked(true);
    EXPECT_FALSE(form().doubleSpinBoxResZ->isEnabled());
    EXPECT_TRUE(form().spinBoxSizeZ->isEnabled());

    form().lineEditPath->setText(root.path() + "/out");
    view->updateExportButtonStatus();
    EXPECT_TRUE(form().pushButtonRunExport->isEnabled());
    form().groupBoxResampling->setChecked(false);
    // The value can be set by code although the field is disabled, which is how the zero gets in
    // with resampling off.
    form().doubleSpinBoxResY->setValue(0.0);
    EXPECT_FALSE(form().pushButtonRunExport->isEnabled()) << "a zero spacing counts even with resampling off";
}

// A folder typed into the empty field is taken by the very next click on Export: the run starts (it asks to create
// the folder) without Enter or Tab first.
TEST_F(ExportViewTest, AFolderTypedAndThenExportClickedStartsTheRun)
{
    // Typing needs the focus, and the field still has it when the button is clicked, so the text
    // has not been confirmed by leaving the field.
    form().lineEditPath->setFocus();
    TestSupport::typeQuickly(form().lineEditPath, root.path() + "/typed");
    // Set before the click, because the question is answered while the click is being handled. No
    // ends the run there, and the question alone proves that it started.
    boxAnswer = [](QtHelpers::DialogRequest const&) { return int(QMessageBox::No); };
    TestSupport::clickOn(form().pushButtonRunExport);
    EXPECT_EQ(lastQuestion(), "Export: This folder does not exist. Do you want to create it ?");
}

TEST_F(ExportViewTest, DimensionsOfTheProjectHideTheirControls)
{
    // Each row gives a kind of project and whether the Y orientation and the Z fields stay: 2D
    // keeps the first and loses the second, 3D the other way round.
    for (auto const& [dataType, yShown, zShown] : {std::tuple{Project::Data2DSingleChannel, true, false}, std::tuple{Project::Data3DSingleChannel, false, true}})
    {
        project->settings.dataType = dataType;
        // A new screen is built for each kind, as the fixture's own was made before the type
        // changed. It is never shown, so isHidden() is asked: an unhidden child of an unshown
        // window is not visible, but does not count as hidden.
        ExportView screen(*project, *sortFilter);
        EXPECT_EQ(!screen.form().checkBoxkeepOrientationY->isHidden(), yShown);
        EXPECT_EQ(!screen.form().doubleSpinBoxResZ->isHidden(), zShown);
        EXPECT_EQ(!screen.form().spinBoxSizeZ->isHidden(), zShown);
        EXPECT_EQ(!screen.form().labelResZ->isHidden(), zShown);
    }
}

TEST_F(ExportViewTest, TagEntriesFollowTheProjectsTags)
{
    form().groupBoxSplitting->setChecked(true);
    // Both the splitting mode and the dataset filter are made to depend on tags, so that removing
    // the tags has something to take back.
    form().comboBoxSplittingMode->setCurrentText("Tags");
    ASSERT_EQ(form().comboBoxSplittingMode->currentText(), "Tags");
    view->datasetFilterDropDown().setBoolFilter(0, TagFilterState::With);

    // A copy, because the project's own list is about to be replaced.
    std::vector<TagType> const kept = project->tagSystem().tagTypes();
    ASSERT_TRUE(project->tagSystem().defineNewTags({}));
    EXPECT_EQ(comboTexts(form().comboBoxSelection).size(), 3);
    EXPECT_EQ(comboTexts(form().comboBoxSplittingMode), (QStringList{"Random", "Cross validation"}));
    // The selected mode has vanished with the tags, so the first entry takes its place.
    EXPECT_EQ(form().comboBoxSplittingMode->currentText(), "Random");
    EXPECT_TRUE(form().labelBalancedTags->isHidden());

    ASSERT_TRUE(project->tagSystem().defineNewTags(kept));
    EXPECT_EQ(form().comboBoxSelection->itemText(3), "Datasets with specific tags");
    EXPECT_EQ(comboTexts(form().comboBoxSplittingMode).back(), "Tags");
    // The same tags return, but the filter set on the old ones does not.
    EXPECT_FALSE(view->datasetFilterDropDown().hasFilter());
    EXPECT_FALSE(form().labelBalancedTags->isHidden());
}

TEST_F(ExportViewTest, TheSplitPreviewIsTheSplitOfTheRun)
{
    // The split then covers labelled and unlabelled datasets alike.
    form().onlyLabelledDatasets->setChecked(false);
    form().groupBoxSplitting->setChecked(true);
    form().spinBoxTrainingProportion->setValue(70);
    // A fixed seed, carried in the options, lets the preview and the run draw the same random
    // split.
    form().spinBoxRandomSeed->setValue(7);
    QString const shown = form().labelNbTrainingData->text();
    // Captures the number of training datasets first and the number for validation second.
    QRegularExpressionMatch const counts = QRegularExpression("<b>(\\d+)</b> datasets for training / <b>(\\d+)</b>").match(shown);
    ASSERT_TRUE(counts.hasMatch()) << shown.toStdString();

    QString const output = root.path() + "/split";
    ASSERT_TRUE(QDir().mkpath(output));
    ExportOptions options = view->optionsFromGui();
    // The folder is set only in the record, since the form's own field is still empty and the run
    // is started without the screen.
    options.outputFolder = output;
    ExportDataResult const result = exportData(*project, sortFilter.get(), options, nullptr);
    ASSERT_TRUE(result.success) << result.refusal.toStdString();
    // Counts datasets, not lines: a header and three rows make four lines, which gives 3. A list
    // that cannot be opened gives -1, which matches no count. EXPECT is used because ASSERT cannot
    // return from a lambda that has a value to give.
    auto const rows = [&](QString const& list) {
        QFile file(output + "/" + list);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << list.toStdString();
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).size() - 1;    // without the header
    };
    EXPECT_EQ(rows("data_list_training_1.txt"), counts.captured(1).toInt());
    EXPECT_EQ(rows("data_list_validation_1.txt"), counts.captured(2).toInt());
}

TEST_F(ExportViewTest, SavedFormComesBackAsTheSameRecord)
{
    form().lineEditPath->setText("/somewhere/out");
    selectFormat("NIFTI Compressed");
    form().groupBoxSplitting->setChecked(true);
    form().comboBoxSplittingMode->setCurrentIndex(1);
    form().spinBoxCVFolds->setValue(3);
    form().groupBoxResampling->setChecked(true);
    form().doubleSpinBoxResX->setValue(0.125);
    form().doubleSpinBoxResZ->setValue(2500);
    form().comboBoxImagePaddingMode->setCurrentIndex(2);
    view->trainingFilterDropDown().setBoolFilter(0, TagFilterState::With);
    view->labelEncodingWidget().setActiveExportType({Project::GeometricAnnotations, 0});
    // Read after all the controls are set, so it holds the values as the form took them. What is
    // tested is the way from form to properties and back.
    ExportOptions const before = view->optionsFromGui();
    EXPECT_EQ(before.imageFormat->name, "NIFTI Compressed");

    Properties saved;
    view->configuration(&saved);
    // A second screen starts from its defaults, so nothing can match merely because it was left
    // over from the first.
    ExportView restored(*project, *sortFilter);
    restored.show();
    restored.configure(&saved);
    EXPECT_EQ(asXml(restored.optionsFromGui()), asXml(before));
}

TEST_F(ExportViewTest, LoadOptionsRestoresWhatTheExportCommandWrote)
{
    // Options as a command-line run writes them beside its output.
    QString const output = root.path() + "/earlier";
    ASSERT_TRUE(QDir().mkpath(output));
    ExportOptions written = ExportTest::exportOptions(*project, output, "nrrd");
    // Changes the encoding at index 1, which is also made the active one below, so that loading
    // has to restore both the values and the choice.
    written.labelEncoding.pixelwiseEncoding[1].values = {0, 9};
    written.labelEncoding.geometricAnnotationsEncoding[0].mode = 3;
    written.labelEncoding.activeType = Project::Pixelwise;
    written.labelEncoding.activeIndex = 1;
    written.filtering.exportOnlyLabeled = true;
    // NRRD holds neither several images nor an intensity mapping: the form shows both as the format decides them.
    written.splitMultiImages = true;
    written.applyShiftScale = true;
    written.splitDatasets = true;
    written.splitting.splitMode = ExportOptions::SplittingOptions::Tags;
    written.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
    written.splitting.validationSetFilter.setBoolFilter(0, TagFilterState::Without);
    written.resampling = true;
    written.resamplingTarget = ExportOptions::TargetSize;
    // Very large and very small values: a field of the form that clamped 4000 or 10000, or rounded
    // 0.001 away, would make the two records differ. Size and spacing are both filled in, although
    // only the size is the target.
    written.resamplingSize = {64, 32, 4000};
    written.resamplingResolution = {0.001, 7.5, 10000};
    ASSERT_TRUE(exportData(*project, sortFilter.get(), written, nullptr).success);
    std::unique_ptr<Properties> const file = PropertiesIO::loadFromXML((output + "/export_options.xml").toStdString());
    ASSERT_TRUE(file);
    // Taken from the file as the run wrote it and not from "written", so the comparison below is
    // about loading alone.
    ExportOptions expected;
    expected.configure(file.get());

    // Answers the file dialog that loadOptionsFromFile() opens.
    pickedPath = output + "/export_options.xml";
    view->loadOptionsFromFile();
    EXPECT_EQ(asXml(view->optionsFromGui()), asXml(expected));
    EXPECT_EQ(form().comboBoxSplittingMode->currentText(), "Tags");
    EXPECT_FALSE(form().widgetSplitTags->isHidden());
    EXPECT_EQ(form().labelTrainingSetMatching->text(), "(2 matching)") << "the preview follows the loaded record";
    EXPECT_EQ(view->labelEncodingWidget().activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Pixelwise, 1}));
    TestSupport::saveRendering(*view, "export_screen_loaded_options");

    // A file that is not XML changes nothing.
    QFile junk(root.path() + "/junk.xml");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no options file");
    junk.close();
    pickedPath = junk.fileName();
    // Cleared so that the question checked below can only come from the second load.
    asked.clear();
    view->loadOptionsFromFile();
    EXPECT_EQ(asXml(view->optionsFromGui()), asXml(expected));
    EXPECT_EQ(lastQuestion(), "Error in Load Export Options: This does not seem to be a valid export configuration file.");
}

TEST_F(ExportViewTest, ResetKeepsTheExportedKindAndEmptiesTheFolder)
{
    form().lineEditPath->setText("/x");
    // Chosen before the reset so that keeping it can be told from falling back to a default.
    view->labelEncodingWidget().setActiveExportType({Project::Pixelwise, 1});
    view->resetOptions();
    EXPECT_EQ(form().lineEditPath->text(), "");
    EXPECT_FALSE(form().pushButtonRunExport->isEnabled());
    // The reset unticks this box, which also means that "labels only" is not available, in line
    // with the radio button checked below.
    EXPECT_FALSE(form().onlyLabelledDatasets->isChecked());
    EXPECT_TRUE(form().radioButtonLabelmapAndImage->isChecked());
    EXPECT_EQ(view->labelEncodingWidget().activeExportType(), (MasterLabelEncodingWidget::ExportType{Project::Pixelwise, 1}));
}

TEST_F(ExportViewTest, RunReportsWhatItWroteAndTheOutputReadsBack)
{
    QString const output = root.path() + "/run";
    // Brings in all four datasets, labelled or not, so that one failure leaves three written.
    form().onlyLabelledDatasets->setChecked(false);
    form().lineEditPath->setText(output);
    selectFormat("NIFTI (");
    // One dataset has lost its image: it fails, the three others are written.
    ASSERT_TRUE(QFile::remove(project->settings.path + "/data/" + project->descriptors[1]->id + ".oxf"));
    // The report can be drawn only while its dialog is asking, so the picture is taken from inside
    // the answer. A request may come without a widget, hence the first test.
    boxAnswer = [](QtHelpers::DialogRequest const& request) {
        if (request.widget && request.text.contains("saved"))
        {
            request.widget->adjustSize();
            TestSupport::saveRendering(*request.widget, "export_report");
        }
        return int(QMessageBox::Yes);
    };

    view->runExport();
    // Stops the test before asked[0] is read from a list that is too short.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Export: This folder does not exist. Do you want to create it ?");
    // The data list's rows are counted, one for each dataset written.
    EXPECT_GT(QDir(output).entryList(QDir::Files).size(), 6);
    // The number is one less than the datasets of the project: 4 - 1 = 3.
    EXPECT_EQ(lastQuestion(),
              QString("Export: %1 files have been saved.<br>1 dataset(s) could not be exported due to unexpected errors.").arg(project->descriptors.size() - 1));

    QJsonObject datasets;
    // Describes the size and spacing of every dataset, the failed one included; the "rows" value
    // of 3 is what accounts for the failure.
    for (auto const& dataset : project->descriptors)
    {
        ImageMetadata const& m = dataset->imageMetadata;
        datasets[dataset->id] = QJsonObject{{"size", QJsonArray{m.width, m.height, m.slices}},
                                            {"spacing", QJsonArray{m.spacing.x(), m.spacing.y(), m.spacing.z()}}};
    }
    QJsonObject const expect{{"lists", QJsonArray{"data_list.txt"}}, {"rows", 3},      {"tags", QJsonArray{"Reviewed", "Quality", "Score"}},
                             {"labels", "map"},                       {"values", QJsonArray{0, 1, 2}}, {"datasets", datasets}};
    QFile script(TestSupport::sourceDir() + "/tests/export/check_export.py");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    TestSupport::ProcessResult const check =
        TestSupport::runPython(script.readAll().toStdString(), {output}, QJsonDocument(expect).toJson());
    // Compared exactly, so any other output of the script fails the test.
    EXPECT_EQ(check.output, "OK 3\n");
}

TEST_F(ExportViewTest, OnlyYesOverwritesAndConfirmsTheScript)
{
    QString const output = root.path() + "/full";
    ASSERT_TRUE(QDir().mkpath(output));
    // A single file is enough to make the folder count as not empty and bring up the overwrite
    // question.
    QFile(output + "/earlier.txt").open(QIODevice::WriteOnly);
    form().lineEditPath->setText(output);
    // Tries a code of 0 beside three real buttons, since anything other than Yes must stop the
    // run.
    for (int refusal : {int(QMessageBox::No), int(QMessageBox::Escape), int(QMessageBox::Cancel), 0})
    {
        asked.clear();
        boxAnswer = [refusal](QtHelpers::DialogRequest const&) { return refusal; };
        view->runExport();
        // Comparing the whole list also proves that nothing more was asked after the refusal.
        EXPECT_EQ(asked, std::vector<QString>{"Export: Some files already exist in the output folder.\nDo you want to overwrite them?"}) << refusal;
        // A run writes this file beside its output, so its absence shows that the run stopped
        // before writing.
        EXPECT_FALSE(QFile::exists(output + "/export_options.xml")) << refusal;
    }

    // A script named by loaded options runs only after the user agrees to it.
    IdleInterpreter interpreter;
    Utils::g_pythonInterpreter = &interpreter;
    ExportOptions options = view->optionsFromGui();
    options.runScript = true;
    options.scriptPath = root.path() + "/prepare.py";
    // Sends the options through a property tree, the way options from a file reach the screen.
    Properties tree;
    options.configuration(&tree);
    view->configure(&tree);
    // If the form dropped the script on the way, no question about it could come and the rest
    // would test nothing.
    ASSERT_TRUE(view->optionsFromGui().runScript);
    asked.clear();
    // Agrees to overwrite but not to the script, recognised by its file name, so the run gets as
    // far as the second question and stops there.
    boxAnswer = [](QtHelpers::DialogRequest const& request) {
        return request.text.contains("prepare.py") ? int(QMessageBox::No) : int(QMessageBox::Yes);
    };
    view->runExport();
    // The global points at a local object of this test, so it is cleared as soon as the run is
    // over.
    Utils::g_pythonInterpreter = nullptr;
    // The overwrite question comes first and the script second. The interpreter itself fails the
    // test if it is asked to run anything.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].startsWith("Pre-Processing Script: ")) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].contains(options.scriptPath));
    EXPECT_FALSE(QFile::exists(output + "/export_options.xml"));
}

TEST_F(ExportViewTest, RefusedRunSaysWhy)
{
    // On Linux this folder exists but takes no new files, so the run gets past the question of
    // creating it and meets the check for writing.
    form().lineEditPath->setText("/proc");
    view->runExport();
    EXPECT_EQ(lastQuestion(), "Export: The export folder is not writable.");

    // Options that the screen cannot show faithfully are refused by the run with their reason.
    QString const output = root.path() + "/refused";
    form().lineEditPath->setText(output);
    // Entry 3 is "Datasets with specific tags", which makes the tag filter part of the options.
    form().comboBoxSelection->setCurrentIndex(3);
    view->datasetFilterDropDown().setBoolFilter(0, TagFilterState::With);
    ExportOptions broken = view->optionsFromGui();
    // An empty list of filters no longer fits a project that has tags. The form does not produce
    // this, so the record is passed straight to exportData().
    broken.filtering.customDataFilter.filters.clear();
    ExportDataResult const result = exportData(*project, sortFilter.get(), broken, nullptr);
    EXPECT_EQ(result.refusal, "The tag filters do not fit the project's tags.");
}

TEST_F(ExportViewTest, CopyPanelCopiesLocallyWithAndWithoutTheImages)
{
    CopyProjectPanel& panel = view->copyPanel();
    EXPECT_FALSE(panel.copyButton()->isEnabled());
    // Tab 1 is the remote destination: it has no folder to browse for, and the choice about images
    // does not apply there. Tab 0 is the local copy.
    panel.tabBar()->setCurrentIndex(1);
    EXPECT_EQ(panel.destinationLabel()->text(), "Remote URL");
    EXPECT_FALSE(panel.browseButton()->isEnabled());
    EXPECT_FALSE(panel.copyImages()->isEnabled());
    panel.tabBar()->setCurrentIndex(0);
    EXPECT_TRUE(panel.copyImages()->isEnabled());
    TestSupport::saveRendering(*view->form().copyBox, "export_copy_panel");

    int saves = 0;
    // Stands in for saving the project: it only counts the calls and reports success.
    view->saveProject = [&saves]() -> Utils::Expected<void> {
        ++saves;
        return {};
    };
    // An image outside the project stays outside in a plain copy, and is copied in with "Create local copy".
    QString const outside = root.path() + "/outside.oxf";
    DataDescriptor& first = *project->descriptors[0];
    ASSERT_TRUE(QFile::copy(project->settings.path + "/data/" + first.id + ".oxf", outside));
    ASSERT_TRUE(QFile::remove(project->settings.path + "/data/" + first.id + ".oxf"));
    // The image now lies only outside the project folder, and the descriptor has to name its place
    // for it to be found.
    first.dataSource.path = outside.toStdString();
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    // Written to disk by hand, because the replaced saveProject writes nothing and the changed
    // path would otherwise exist only in memory.
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(project->settings.path, db));

    // The plain copy comes first. The folder "owning" made by the second round is used again below
    // as a destination already in use.
    for (bool copyImages : {false, true})
    {
        SCOPED_TRACE(copyImages);
        QString const destination = root.path() + (copyImages ? "/owning" : "/plain");
        panel.destination()->setText(destination);
        panel.copyImages()->setChecked(copyImages);
        asked.clear();
        panel.copyButton()->click();
        // The copy may report that it is done; only titles that start with "Error" count against
        // it.
        for (QString const& question : asked)
            EXPECT_FALSE(question.startsWith("Error")) << question.toStdString();
        // The copy has been put at the front of the recent projects, whose second value is the
        // path.
        EXPECT_EQ(ProjectHelpers::recentProjects().front().second, destination);
        QFile reader(TestSupport::sourceDir() + "/tests/model/read_project_xml.py");
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        // Reads the copied project with a separate script as well, so the file is not judged only
        // by the code that wrote it.
        TestSupport::ProcessResult const read = TestSupport::runPython(reader.readAll().toStdString(), {destination});
        ASSERT_EQ(read.exitCode, 0) << read.output;
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object()["descriptors"].toArray().size(), 4);

        ProjectHelpers::ProjectDB const copy = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(destination));
        std::unique_ptr<Project> opened = Project::loadLocalProject(destination, copy.project, true);
        ASSERT_EQ(opened->descriptors.size(), 4u);
        // The copied-in image is the project's own: no path of its source any more.
        EXPECT_EQ(opened->descriptors[0]->dataSource.path, copyImages ? "" : outside.toStdString());
        // The plain copy has no such file in its data folder and refers to the outside one; the
        // owning copy has its own.
        EXPECT_EQ(QFile::exists(destination + "/data/" + first.id + ".oxf"), copyImages);
    }
    // One save for each of the two copies.
    EXPECT_EQ(saves, 2);

    // Refusals (the local copy saves first, then finds out): inside the source, a folder in use, a server over plain http.
    for (QString const& destination : {project->settings.path + "/inside", root.path() + "/owning"})
    {
        panel.destination()->setText(destination);
        asked.clear();
        panel.copyButton()->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].startsWith("Error in Project copy: ")) << asked[0].toStdString();
    }
    // Read afresh, because the refused local copies above have saved too and the count is no
    // longer 2.
    int const savesBefore = saves;
    panel.tabBar()->setCurrentIndex(1);
    panel.destination()->setText("http://labels.example.org");
    asked.clear();
    panel.copyButton()->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains("plain http")) << asked[0].toStdString();
    // A remote destination is judged before the save, unlike a local one.
    EXPECT_EQ(saves, savesBefore) << "refused before anything is saved or sent";
}

// A remote project keeps its images and label maps on its server: the local copy is not offered, the panel says why,
// and nothing (no folder either) is made when it is asked for anyway.
TEST(CopyProjectPanelTest, ARemoteProjectOffersNoLocalCopyAndSaysWhy)
{
    // Takes the place of the fixture's answerer, as this test has no Export screen and builds the
    // panel alone.
    TestSupport::RecordedDialogs dialogs;
    Project project(false, Project::Remote, nullptr);
    project.settings.name = "Server study";
    project.settings.path = "http://127.0.0.1:9/api/v1/projects/1";
    ProjectSortFilter sortFilter(project);
    QWidget box;
    CopyProjectPanel panel(project, sortFilter, &box);
    box.resize(500, box.sizeHint().height());
    // The note is checked with isVisible(), which is true only when the window around it is shown.
    box.show();
    QCoreApplication::processEvents();

    QTabBar* tabs = panel.tabBar();
    EXPECT_FALSE(tabs->isTabEnabled(0));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(panel.destinationLabel()->text(), "Remote URL");
    EXPECT_EQ(tabs->tabToolTip(0), CopyProjectPanel::localCopyOfRemoteRefusal());
    // Found by its object name, so renaming the widget breaks this test. The ASSERT keeps the
    // checks below from using a null pointer.
    auto* note = panel.findChild<QLabel*>("localCopyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("remote project")) << note->text().toStdString();
    TestSupport::saveRendering(box, "export_copy_panel_remote");

    QPoint const localTab = tabs->tabRect(0).center();
    // Press and release are sent straight to the tab bar at the middle of the local tab, as a
    // user's click would arrive, to show that the disabled tab ignores it.
    QMouseEvent press(QEvent::MouseButtonPress, localTab, tabs->mapToGlobal(localTab), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, localTab, tabs->mapToGlobal(localTab), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &release);
    EXPECT_EQ(tabs->currentIndex(), 1) << "a click on the local tab does not choose it";

    QTemporaryDir root;
    QString const destination = root.path() + "/copy";
    // Goes around the disabled tab by setting it in code and calling copyProject() directly, so
    // that the refusal inside that method is tested as well.
    tabs->setCurrentIndex(0);
    panel.destination()->setText(destination);
    panel.copyProject();
    // The refusal has to come before the destination folder is made.
    EXPECT_FALSE(QDir(destination).exists());
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0], "Copy Project: " + CopyProjectPanel::localCopyOfRemoteRefusal());
}

}    // namespace
}    // namespace Ombrelix::Export

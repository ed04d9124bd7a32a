/*
 * Builds the widget tree of the experiments screen: a horizontal splitter with the run form, the
 * list of earlier experiments and the results table on one side and the visualization on the
 * other. Widgets that are needed after the build are stored in members of the form, while layouts,
 * panels and fixed captions stay locals that live on through their Qt parents. Nothing is
 * connected or filled here, so combo boxes, tables and the summary labels start empty. The object
 * names make the widgets findable by `findChild` and style sheets, so a renamed one can break such
 * a lookup without a compile error.
 */
#include "database/ExperimentsView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix::Database {

namespace {

// The label's own font is copied and only its size changed, so family and weight still follow the
// application font. The parent owns the label.
QLabel* titleLabel(QString const& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(18);
    label->setFont(font);
    return label;
}

}    // namespace

// Needs a `view` that has no layout yet, because Qt refuses a second one on the same widget. The
// member pointers are set along the way and must not be used before this has run; `view` owns
// everything made here, so they dangle once it is destroyed.
void ExperimentsForm::setupUi(QWidget* view)
{
    view->setObjectName("Experiments");
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setObjectName("splitter");
    outer->addWidget(splitter);

    auto* experimentPanel = new QWidget(splitter);
    experimentPanel->setObjectName("ExperimentPanel");
    auto* panelLayout = new QVBoxLayout(experimentPanel);

    auto* sidePanel = new QWidget(experimentPanel);
    sidePanel->setObjectName("SidePanel");
    auto* sideLayout = new QHBoxLayout(sidePanel);
    sideLayout->setContentsMargins(0, 0, 0, 0);

    auto* newColumn = new QVBoxLayout;
    NewExperimentWidget = new QGroupBox("New Experiment", sidePanel);
    NewExperimentWidget->setObjectName("NewExperimentWidget");
    auto* grid = new QGridLayout(NewExperimentWidget);
    grid->addWidget(new QLabel("Experiment Name", NewExperimentWidget), 0, 0);
    lineEditExpName = new QLineEdit(NewExperimentWidget);
    lineEditExpName->setObjectName("lineEditExpName");
    // Spans two columns so that the name and layer fields end flush with the path field plus its
    // browse button in row 2.
    grid->addWidget(lineEditExpName, 0, 1, 1, 2);
    LayerLabel = new QLabel("Layer", NewExperimentWidget);
    LayerLabel->setObjectName("LayerLabel");
    grid->addWidget(LayerLabel, 1, 0);
    LayerComboBox = new QComboBox(NewExperimentWidget);
    LayerComboBox->setObjectName("LayerComboBox");
    grid->addWidget(LayerComboBox, 1, 1, 1, 2);
    grid->addWidget(new QLabel("Path to Script", NewExperimentWidget), 2, 0);
    lineEditAlgoPath = new QLineEdit(NewExperimentWidget);
    lineEditAlgoPath->setObjectName("lineEditAlgoPath");
    grid->addWidget(lineEditAlgoPath, 2, 1);
    toolButtonBrowseAlgo = new QToolButton(NewExperimentWidget);
    toolButtonBrowseAlgo->setObjectName("toolButtonBrowseAlgo");
    toolButtonBrowseAlgo->setText("...");
    grid->addWidget(toolButtonBrowseAlgo, 2, 2);
    RunExperiment = new QPushButton("Run Experiment", NewExperimentWidget);
    RunExperiment->setObjectName("RunExperiment");
    RunExperiment->setMinimumWidth(150);
    RunExperiment->setIconSize(QSize(48, 48));
    grid->addWidget(RunExperiment, 3, 0, 1, 3);
    newColumn->addWidget(NewExperimentWidget);
    NewExperimentReason = new QLabel(sidePanel);
    NewExperimentReason->setObjectName("NewExperimentReason");
    NewExperimentReason->setWordWrap(true);
    // Starts hidden and takes no room in the column until it is shown. Word wrap lets a long
    // reason grow downwards instead of widening the column.
    NewExperimentReason->hide();
    newColumn->addWidget(NewExperimentReason);
    // Takes up the spare height, so the form stays at its natural size at the top of the column.
    newColumn->addStretch();
    sideLayout->addLayout(newColumn, 0);

    auto* listGroup = new QGroupBox("Previous Experiments", sidePanel);
    listGroup->setObjectName("groupBoxExperimentList");
    auto* listLayout = new QVBoxLayout(listGroup);
    ExperimentsTable = new QTableWidget(listGroup);
    ExperimentsTable->setObjectName("ExperimentsTable");
    listLayout->addWidget(ExperimentsTable);
    // With stretch 2 against 0 for the form column, extra width goes to the list of experiments.
    sideLayout->addWidget(listGroup, 2);
    panelLayout->addWidget(sidePanel, 1);

    auto* resultsPanel = new QWidget(experimentPanel);
    // This names the panel around the results, not a table; the list of earlier experiments has
    // the very similar name "ExperimentsTable".
    resultsPanel->setObjectName("ExperimentTable");
    auto* resultsLayout = new QVBoxLayout(resultsPanel);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    auto* overview = titleLabel("Results Overview", resultsPanel);
    overview->setObjectName("ResultsOverview");
    header->addWidget(overview);
    header->addStretch();
    NameFilter = new QLineEdit(resultsPanel);
    NameFilter->setObjectName("NameFilter");
    NameFilter->setPlaceholderText("Filter by name");
    NameFilter->setClearButtonEnabled(true);
    header->addWidget(NameFilter);
    // An empty widget that reserves the place between the name filter and the dataset count.
    TagFilterPlaceholder = new QWidget(resultsPanel);
    TagFilterPlaceholder->setObjectName("TagFilterPlaceholder");
    header->addWidget(TagFilterPlaceholder);
    LabelNumDatasets = new QLabel(resultsPanel);
    LabelNumDatasets->setObjectName("LabelNumDatasets");
    header->addWidget(LabelNumDatasets);
    resultsLayout->addLayout(header);
    DescriptorsTable = new QTableView(resultsPanel);
    DescriptorsTable->setObjectName("DescriptorsTable");
    resultsLayout->addWidget(DescriptorsTable);
    ScoreSummary = new QLabel(resultsPanel);
    ScoreSummary->setObjectName("ScoreSummary");
    resultsLayout->addWidget(ScoreSummary, 0, Qt::AlignRight);
    // Stretch 3 against 1 for the side panel: of 800 pixels of height the results get about 600,
    // as far as the minimum sizes allow.
    panelLayout->addWidget(resultsPanel, 3);

    auto* visualization = new QWidget(splitter);
    visualization->setObjectName("VisualizationPanel");
    auto* visualizationLayout = new QVBoxLayout(visualization);
    auto* visualizationHeader = new QHBoxLayout;
    QLabel* visualizationTitle = titleLabel("Visualization", visualization);
    // Caps the title so that the height goes to the container below, which has the only stretch in
    // this column.
    visualizationTitle->setMaximumHeight(40);
    visualizationHeader->addWidget(visualizationTitle);
    LabelSelector = new QComboBox(visualization);
    LabelSelector->setObjectName("DadorUelector");
    visualizationHeader->addWidget(LabelSelector);
    visualizationLayout->addLayout(visualizationHeader);
    VisualizerContainer = new QWidget(visualization);
    VisualizerContainer->setObjectName("VisualizerContainer");
    VisualizerContainer->setMinimumWidth(300);
    // Lets the container take the keyboard focus by tab, click or mouse wheel.
    VisualizerContainer->setFocusPolicy(Qt::WheelFocus);
    // Left empty with no margins, so a widget added to this layout later fills the container to
    // its edges.
    auto* containerLayout = new QVBoxLayout(VisualizerContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    visualizationLayout->addWidget(VisualizerContainer, 1);

    // The order of these two calls decides the sides: experiments first, visualization second.
    // Both panels are already children of the splitter, and adding one again only moves it to the
    // end.
    splitter->addWidget(experimentPanel);
    splitter->addWidget(visualization);
}

}    // namespace Ombrelix::Database

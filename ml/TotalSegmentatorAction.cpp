/*
 * Lets the user load a segmentation model, map its labels to the project's labels and write its
 * prediction into the label maps. Choosing a model queues a load on a worker thread; the worker's
 * signal comes back to onModelLoaded, which takes the model and rebuilds the mapping rows. A
 * generation number ties each load to the choice that started it, so a late result of an older
 * choice is dropped. The mapping object holds the choices and the combo boxes only display them,
 * joined by a row index that must count the same way on both sides. runModel predicts, checks all
 * targets and then writes layer by layer.
 */
#include "ml/TotalSegmentatorAction.h"

#include "export/ExportPreparation.h"
#include "ml/ModelLoadWorker.h"
#include "ml/ModelsManager.h"
#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "tools/LabelMapEdit.h"
#include "utils/DadoruSettings.h"
#include "utils/RegionOfInterest.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <limits>

namespace Ombrelix {

namespace {

constexpr char const* noModelsMessage =
    "An error occurred while retrieving AI Models. Please go to Settings > Application > AI Models to download required models.";

bool engineOffersModelFile(ML::EngineFactory const* factory, std::string const& modelFileName)
{
    // suffix is the part after the last dot and the comparison is case-sensitive, so "a.b.onnx"
    // counts as "onnx" but "a.ONNX" is left out. The file is listed only if the factory offers the
    // matching engine.
    QString const extension = QFileInfo(QString::fromStdString(modelFileName)).suffix();
    if (!factory)
        return false;
    return (extension == "onnx" && factory->offers("onnx")) || (extension == "pt" && factory->offers("torch"));
}

QPixmap colourSwatch(Eigen::Vector4d const& colour)
{
    QPixmap swatch(16, 16);
    swatch.fill(UI::vec4ToQColor(colour));
    return swatch;
}

}    // namespace

TotalSegmentatorAction::TotalSegmentatorAction() : m_worker(std::make_unique<ModelLoadWorker>()), m_workerThread(std::make_unique<QThread>())
{
    // Queued calls to the worker now run on its thread, so a long load does not block the
    // interface.
    m_worker->moveToThread(m_workerThread.get());
    m_workerThread->start();
    // m_receiver lives on the thread that builds this action, so the queued connection runs
    // onModelLoaded there, where widgets may be touched.
    QObject::connect(m_worker.get(), &ModelLoadWorker::modelLoaded, &m_receiver, [this] { onModelLoaded(); }, Qt::QueuedConnection);
    DadoruSettings::settingsChanged.connect(this, [this] { updateModelSelection(); });
}

TotalSegmentatorAction::~TotalSegmentatorAction()
{
    // Signals are cut first, so that a settings or project change cannot call into an object being
    // taken down.
    disconnectAll();
    // Every load stops within a moment (its model process is ended), so the thread ends without waiting on a model.
    m_worker->stopLoadsUpTo(std::numeric_limits<std::uint64_t>::max());
    // A QThread must not be destroyed while running: quit ends its event loop and wait blocks
    // until it has.
    m_workerThread->quit();
    m_workerThread->wait();
}

void TotalSegmentatorAction::init()
{
    if (!project)
        return;
    // Added, removed or changed layers alter the set of mapping rows, so the rows are rebuilt.
    project->layersChanged.connect(this, [this] { generateMappingUI(); });
    // The mapping shows the labels' colours.
    project->labelColoursChanged.connect(this, [this] { generateMappingUI(); });
}

bool TotalSegmentatorAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers.empty();
}

bool TotalSegmentatorAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool TotalSegmentatorAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

bool TotalSegmentatorAction::isDataSetCompatible(DataSet const& dataSet) const
{
    // Only datasets with exactly one image qualify, so a time series is refused.
    return dataSet.image && dataSet.image->size() == 1;
}

QIcon TotalSegmentatorAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("TotalSegmentatorAction.png");
}

QWidget* TotalSegmentatorAction::ui(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);

    m_modelGroup = new QGroupBox("Model", page);
    m_modelGroup->setContentsMargins(11, 11, 11, 11);
    auto* modelLayout = new QVBoxLayout(m_modelGroup);
    modelLayout->setContentsMargins(11, 11, 11, 11);
    auto* modelRow = new QHBoxLayout;
    m_modelCombo = new QComboBox(m_modelGroup);
    m_modelCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_infoButton = new QPushButton(QtHelpers::generateMultiSizeIcon("InfoIcon.png"), QString(), m_modelGroup);
    m_infoButton->setEnabled(false);
    m_infoButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_cancelLoadButton = new QPushButton("Cancel", m_modelGroup);
    m_cancelLoadButton->setToolTip("Stop loading the model");
    m_cancelLoadButton->hide();
    modelRow->addWidget(m_modelCombo);
    modelRow->addWidget(m_cancelLoadButton);
    modelRow->addWidget(m_infoButton);
    modelLayout->addLayout(modelRow);
    m_errorLabel = new QLabel(m_modelGroup);
    m_errorLabel->setStyleSheet("color: red");
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    modelLayout->addWidget(m_errorLabel);
    layout->addWidget(m_modelGroup);

    m_mappingGroup = new QGroupBox("Mapping", page);
    m_mappingGroup->setContentsMargins(11, 11, 11, 11);
    auto* mappingLayout = new QVBoxLayout(m_mappingGroup);
    mappingLayout->setContentsMargins(11, 11, 11, 11);
    mappingLayout->setSpacing(7);
    auto* buttonRow = new QHBoxLayout;
    auto* ignoreAll = new QPushButton("Ignore All", m_mappingGroup);
    m_autoFillButton = new QPushButton("Auto-fill Labels", m_mappingGroup);
    buttonRow->addWidget(ignoreAll);
    buttonRow->addWidget(m_autoFillButton);
    mappingLayout->addLayout(buttonRow);
    m_mappingArea = new QScrollArea(m_mappingGroup);
    m_mappingArea->setWidgetResizable(true);
    mappingLayout->addWidget(m_mappingArea);
    layout->addWidget(m_mappingGroup);

    m_runButton = new QPushButton("Run", page);
    // Stays off until updateRunButton finds at least one mapped label.
    m_runButton->setEnabled(false);
    layout->addWidget(m_runButton);

    // This also fires when code changes the combo: clearing it reports -1, which selectModel
    // ignores, and adding the first item to the empty combo selects it. Filling the list therefore
    // starts loading the first model without a click.
    QObject::connect(m_modelCombo, qOverload<int>(&QComboBox::currentIndexChanged), page, [this](int index) { selectModel(index); });
    QObject::connect(m_cancelLoadButton, &QPushButton::clicked, page, [this] { cancelLoad(); });
    QObject::connect(ignoreAll, &QPushButton::clicked, page, [this] { setMappingsToIgnore(); });
    QObject::connect(m_autoFillButton, &QPushButton::clicked, page, [this] { setAutoMappings(); });
    QObject::connect(m_runButton, &QPushButton::clicked, page, [this, parent] { runModel(parent); });
    return page;
}

void TotalSegmentatorAction::activate()
{
    updateModelSelection();
}

void TotalSegmentatorAction::updateModelSelection()
{
    // The model goes before generateMappingUI runs, which clears the mapping when it finds no
    // model.
    m_model.reset();
    // A load still under way belongs to the old listing: it is stopped and its result dropped.
    m_worker->stopLoadsUpTo(++m_generation);
    generateMappingUI();
    if (!m_modelCombo)
        return;
    m_cancelLoadButton->hide();
    m_infoButton->setEnabled(false);
    m_modelCombo->clear();
    // selectModel disables the combo for the length of a load, and the load stopped above will not
    // enable it again, as its result is dropped.
    m_modelCombo->setEnabled(true);
    ML::EngineFactory const* factory = ML::getCppEngineFactory();
    DadoruSettings const settings;
    Filesystem::Path const folder(settings.m_modelsLocalDir.value());
    // Entries that could not be read and models without a matching engine are skipped. Each item
    // carries its full record as JSON, which selectModel passes to the worker, so the folder need
    // not be read again.
    for (ModelsManager::ModelInfoOrError const& entry : ModelsManager::listLocalModels(folder, nullptr))
        if (entry && engineOffersModelFile(factory, entry->modelFileName))
            m_modelCombo->addItem(QString::fromStdString(entry->modelName), QString::fromStdString(entry->toJson()));
    // With an empty list no load has started, so the message has to be set here; otherwise
    // onModelLoaded sets or clears it.
    if (m_modelCombo->count() == 0)
        setErrorMessage(noModelsMessage);
}

void TotalSegmentatorAction::selectModel(int index)
{
    if (index < 0 || !m_modelCombo)
        return;
    // Locked until onModelLoaded has an answer for this choice or the list is rebuilt.
    m_modelCombo->setEnabled(false);
    std::string const record = m_modelCombo->itemData(index).toString().toStdString();
    // If the counter stood at 4, this load becomes 5 and everything up to 4 is stopped.
    std::uint64_t const generation = ++m_generation;
    // The latest chosen model wins: a model that loads without end keeps no other from loading.
    m_worker->stopLoadsUpTo(generation - 1);
    m_cancelLoadButton->show();
    ModelLoadWorker* worker = m_worker.get();
    // The record and the number are copied into the call, since it runs later on the worker's
    // thread when this function has returned.
    QMetaObject::invokeMethod(worker, [worker, record, generation] { worker->loadModel(record, generation); }, Qt::QueuedConnection);
}

void TotalSegmentatorAction::onModelLoaded()
{
    std::optional<ModelLoadWorker::Loaded> loaded = m_worker->takeModel();
    // Nothing to take (an earlier notification took it) or a load that a newer one superseded: the newer one's
    // notification follows.
    if (!loaded || loaded->generation != m_generation)
        return;
    if (m_cancelLoadButton)
        m_cancelLoadButton->hide();
    // The old model goes in every case, so a failed load leaves none rather than the previous one
    // under a new name in the combo.
    m_model.reset();
    if (!loaded->model)
        setErrorMessage(loaded->model.error());
    else if (Utils::Expected<std::vector<std::string>> names = extractLabelNames(**loaded->model); !names)
        setErrorMessage(names.error());
    else
    {
        // The names were copied out of the model before this move. m_model must be set before
        // setErrorMessage, which enables the mapping group only when a model is present.
        m_model = std::move(*loaded->model);
        m_mapping.reset(*project, std::move(*names));
        setErrorMessage("");
        setAcknowledgment();
    }
    // Runs after failures too, where it empties the mapping.
    generateMappingUI();
    if (m_modelCombo)
        m_modelCombo->setEnabled(true);
}

void TotalSegmentatorAction::cancelLoad()
{
    // The generation stays as it is, unlike in selectModel, so whatever the worker reports for the
    // stopped load still counts as current and onModelLoaded can hide the button and free the
    // combo.
    m_worker->stopLoadsUpTo(m_generation);
}

Utils::Expected<std::vector<std::string>> TotalSegmentatorAction::extractLabelNames(ML::MachineLearningModel const& model)
{
    auto const& names = model.config().names;
    if (names.empty())
        return Utils::makeUnexpected(std::string("The list of labelnames is empty"));
    // Only the output named "Prediction" supplies labels; a model with other outputs alone is
    // refused, as is one whose list is empty.
    auto const prediction = names.find("Prediction");
    if (prediction == names.end())
        return Utils::makeUnexpected(std::string("Model configuration is missing the 'Prediction' value"));
    if (prediction->second.empty())
        return Utils::makeUnexpected(std::string("The list of labelnames is empty"));
    return prediction->second;
}

void TotalSegmentatorAction::setErrorMessage(std::string const& message)
{
    if (!m_errorLabel)
        return;
    m_errorLabel->setText(QString::fromStdString(message));
    // An empty message hides the label, so the same call both shows and clears errors.
    m_errorLabel->setVisible(!message.empty());
    // The mapping can be used only with a loaded model and no error.
    m_mappingGroup->setEnabled(message.empty() && m_model);
    if (!m_model)
        m_infoButton->setEnabled(false);
}

void TotalSegmentatorAction::setAcknowledgment()
{
    if (!m_infoButton)
        return;
    // Runs after each successful load, so the earlier connection is removed first; otherwise one
    // click would open a box per model loaded so far.
    QObject::disconnect(m_infoButton, nullptr, nullptr, nullptr);
    m_infoButton->setEnabled(true);
    QObject::connect(m_infoButton, &QPushButton::clicked, m_infoButton, [this] {
        // The model is looked up at the click, not captured, because it may have been replaced or
        // dropped by then.
        if (!m_model)
            return;
        std::optional<std::string> const text = PropertiesIO::saveToString(m_model->config().credits, PropertiesIO::JSONIndented);
        if (!text)
            return;
        // Parsing with exceptions turned off yields a discarded value for malformed text, and then
        // no box is shown.
        nlohmann::json const json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_discarded())
            return;
        UI::acknowledgmentsMessageBox(json, m_modelGroup, true)->show();
    });
}

void TotalSegmentatorAction::generateMappingUI()
{
    // The pointers are dropped before the new container replaces the old one, which deletes the
    // boxes they point to.
    m_rowBoxes.clear();
    // With a model the rows are rebuilt for the current layers from the label names already held,
    // so a layer or colour change needs no reload.
    if (!m_model || !project)
        m_mapping.clear();
    else
        m_mapping.reset(*project, m_mapping.labelNames());
    if (!m_mappingArea || !m_model)
        return;

    auto* grid = new QGridLayout;
    int gridRow = 0;
    QPixmap const arrow = QtHelpers::generateMultiSizeIcon("ArrowLeft.png").pixmap(16, 16);
    // rowIndex counts labels across all layers and addresses the mapping's rows, while gridRow
    // also counts headers. Two layers with 2 and 1 labels put headers on grid rows 0 and 3 and
    // labels on 1, 2 and 4, with row indices 0, 1 and 2.
    std::size_t rowIndex = 0;
    for (std::size_t layer = 0; layer < project->pixelwiseLayers.size(); ++layer)
    {
        auto* header = new QLabel(project->pixelwiseLayers[layer]->name());
        header->setAlignment(Qt::AlignHCenter);
        header->setStyleSheet("font-weight: bold");
        grid->addWidget(header, gridRow++, 0, 1, 5);
        for (PixelwiseLabelType const& label : project->pixelwiseLayers[layer]->types())
        {
            // Value 0 gets no row and no row index; counting it would shift the later rows against
            // the mapping.
            if (label.value == 0)
                continue;
            auto* swatch = new QLabel;
            swatch->setPixmap(colourSwatch(label.color));
            auto* name = new QLabel(label.name);
            name->setWordWrap(true);
            name->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
            auto* pointer = new QLabel("<-");
            pointer->setPixmap(arrow);
            auto* box = new QComboBox;
            // "Ignore" must stay at index 0: the handler below reads index 0 as no choice, and
            // showChoices selects 0 for an unmapped row.
            box->addItem("Ignore");
            for (std::string const& modelLabel : m_mapping.labelNames())
                box->addItem(QString::fromStdString(modelLabel));
            box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            auto* fill = new QToolButton;
            fill->setToolTip("Auto-fill label matching based on names");
            fill->setIcon(QtHelpers::generateMultiSizeIcon("AutoFill.png"));
            fill->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
            QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), box, [this, rowIndex, box](int index) {
                m_mapping.choose(rowIndex, index > 0 ? std::optional<std::string>(box->itemText(index).toStdString()) : std::nullopt);
                updateRunButton();
            });
            QObject::connect(fill, &QToolButton::clicked, fill, [this, rowIndex] {
                m_mapping.autoFillRow(rowIndex);
                showChoices();
            });
            grid->addWidget(swatch, gridRow, 0);
            grid->addWidget(name, gridRow, 1);
            grid->addWidget(pointer, gridRow, 2);
            grid->addWidget(box, gridRow, 3);
            grid->addWidget(fill, gridRow, 4);
            m_rowBoxes.push_back(box);
            ++gridRow;
            ++rowIndex;
        }
    }
    // Rows keep their height; the space left goes below them.
    grid->setRowStretch(gridRow, 1);
    auto* container = new QWidget;
    container->setMaximumWidth(450);
    container->setAutoFillBackground(false);
    // The layout is set before the container goes to the scroll area, as QScrollArea requires for
    // the contents to show. setWidget then deletes the previous container with its rows.
    container->setLayout(grid);
    m_mappingArea->setWidget(container);
}

void TotalSegmentatorAction::showChoices()
{
    auto const& rows = m_mapping.rows();
    for (std::size_t i = 0; i < rows.size() && i < m_rowBoxes.size(); ++i)
    {
        QComboBox* box = m_rowBoxes[i];
        // An unmapped row shows "Ignore". The search is exact and case-sensitive, so "Liver" does
        // not select "liver"; a name not in the list gives -1 and an empty box.
        int const index = rows[i].modelLabel ? box->findText(QString::fromStdString(*rows[i].modelLabel), Qt::MatchExactly | Qt::MatchCaseSensitive) : 0;
        // Without the blocker, setting the index would run the box's handler and write the choice
        // back into the mapping that is being displayed.
        QSignalBlocker const quiet(box);
        box->setCurrentIndex(index);
    }
    // The blocked handlers would have updated the button, so it is done once here.
    updateRunButton();
}

void TotalSegmentatorAction::updateRunButton()
{
    if (m_runButton)
        m_runButton->setEnabled(m_mapping.anyMapped());
}

void TotalSegmentatorAction::setMappingsToIgnore()
{
    // The mapping changes first and the boxes then follow it; setAutoMappings keeps the same
    // order.
    m_mapping.ignoreAll();
    showChoices();
}

void TotalSegmentatorAction::setAutoMappings()
{
    m_mapping.autoFill();
    showChoices();
}

void TotalSegmentatorAction::runModel(QWidget* parent)
{
    if (!m_model || !dataSet || !dataSet->image)
        return;
    std::unique_ptr<SharedImageSet> prediction;
    {
        ProgressDialog progress(parent, Qt::FramelessWindowHint);
        // Cancel ends the model process's run at once; the labels stay as they are.
        progress.setCancellable(true);
        m_model->setProgress(&progress);
        prediction = m_model->predict(*dataSet->image);
        // The dialog lives only in this block, so the model must let go of it before the block
        // ends or it would keep a dangling pointer.
        m_model->setProgress(nullptr);
        display.update();
        progress.close();
        // A cancelled run ends without a message. If the prediction was finished before the cancel
        // took effect, it is still used.
        if (!prediction && progress.canceled())
            return;
    }
    if (!prediction)
    {
        UI::showError("Run Segmentation", "Prediction of the model failed");
        return;
    }

    // A negative focus is treated as the first frame; the same frame is then read from the
    // prediction and written in the label maps.
    int const frame = std::max(0, dataSet->image->focus());
    RegionOfInterest const region = Export::regionOfInterest(dataSet->descriptor, *dataSet->image);
    // The region is checked against this frame's size before it limits any writing.
    if (Utils::Expected<void> fits = Utils::checkRegion(region, dataSet->image->mem(frame)->dimensions()); !fits)
    {
        UI::showError("Run Segmentation", QString::fromStdString(fits.error()));
        return;
    }
    // Every target is checked before any is written: a refused prediction changes nothing.
    std::vector<std::pair<int, CtLabelMapping::LayerTable>> const tables = m_mapping.layerTables();
    MemImage const* predicted = prediction->mem(frame);
    for (auto const& [layerIndex, table] : tables)
    {
        DataSet::PixelwiseData const* layer = dataSet->pixelwise(std::size_t(layerIndex));
        // A layer without a label map has nothing to compare and is passed over.
        if (!layer || !layer->labelMap)
            continue;
        // A missing predicted frame is turned into a problem here, because the writing loop
        // dereferences it without asking again.
        std::optional<std::string> const problem = predicted ? CtWriteBack::incompatibility(*predicted, *layer->labelMap->mem(frame))
                                                             : std::optional<std::string>("The model gave no prediction for the image.");
        if (problem)
        {
            UI::showError("Run Segmentation", QString::fromStdString(*problem));
            return;
        }
    }

    for (auto const& [layerIndex, table] : tables)
    {
        // Each mapped layer gets its own edit, since both the label map and the lock flags belong
        // to the layer.
        LabelMapEdit edit(*this, std::size_t(layerIndex));
        if (!edit.valid())
        {
            Log::error("", "Layer with index {} does not exist anymore. This shouldn't happen. Layer will be ignored.", layerIndex);
            continue;
        }
        CtWriteBack::apply(*edit.labelMap()->mem(frame), *predicted, table, region, edit.locked());
        edit.addFrame(std::size_t(frame));
        edit.commit("Automatic Segmentation");
    }
    // One undo level, also when the active layer took nothing.
    LabelMapEdit active(*this);
    // If only layer 1 is mapped while layer 0 is active, no entry matches the active layer, so it
    // gets a commit of the same name with its voxels unchanged.
    if (std::none_of(tables.begin(), tables.end(), [&](auto const& entry) { return dataSet->pixelwise(std::size_t(entry.first)) == active.layer(); }))
    {
        active.addFrame(std::size_t(frame));
        active.commit("Automatic Segmentation");
    }
}

}    // namespace Ombrelix

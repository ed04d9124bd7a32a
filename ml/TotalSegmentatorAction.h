#pragma once

#include "ml/CtLabelMapping.h"
#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QThread;

namespace Ombrelix {

class ModelLoadWorker;

namespace ML {
class MachineLearningModel;
}

/// The tool "Automatic CT Segmentation": predicts with a model of the local store on the loaded dataset and writes
/// the predicted structures into the label maps of the project's pixelwise layers, following the rows that map
/// model labels to project labels. Models load on a thread of the tool; the latest chosen model wins.
class TotalSegmentatorAction : public AnnotationAction, public SignalReceiver
{
public:
    TotalSegmentatorAction();
    ~TotalSegmentatorAction() override;

    void init() override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const& dataSet) const override;
    QIcon icon() const override;
    QString text() const override { return "Automatic CT Segmentation"; }
    QString description() const override { return "Automatically segments structures in CT volumes"; }
    QString docPath() const override { return {}; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;

    /// Lists the usable models of the store and starts loading the first.
    void updateModelSelection();
    /// Starts loading the model of a list entry, stopping the loads asked for before; -1 does nothing.
    void selectModel(int index);
    /// Stops the load under way (the "Cancel" button beside the list, shown while a model loads).
    void cancelLoad();
    /// Rebuilds the rows from the project's layers (none without a model).
    void generateMappingUI();
    void setAutoMappings();
    void setMappingsToIgnore();
    /// Predicts on the loaded dataset and writes the mapped labels back as one undo level.
    void runModel(QWidget* parent);

    /// The model's output label names, in output order; empty without a model.
    static Utils::Expected<std::vector<std::string>> extractLabelNames(ML::MachineLearningModel const& model);

    bool hasModel() const { return m_model != nullptr; }
    CtLabelMapping const& mapping() const { return m_mapping; }
    QComboBox* modelCombo() const { return m_modelCombo; }
    std::vector<QComboBox*> const& rowBoxes() const { return m_rowBoxes; }
    QPushButton* runButton() const { return m_runButton; }
    QPushButton* infoButton() const { return m_infoButton; }
    QPushButton* cancelLoadButton() const { return m_cancelLoadButton; }
    QPushButton* autoFillButton() const { return m_autoFillButton; }
    QLabel* errorLabel() const { return m_errorLabel; }

private:
    void onModelLoaded();
    void setErrorMessage(std::string const& message);
    /// The info button shows the loaded model's credits.
    void setAcknowledgment();
    /// Shows the rows' choices in their boxes without re-entering the mapping.
    void showChoices();
    void updateRunButton();

    std::unique_ptr<ModelLoadWorker> m_worker;
    std::unique_ptr<QThread> m_workerThread;
    QObject m_receiver;
    std::uint64_t m_generation = 0;
    std::unique_ptr<ML::MachineLearningModel> m_model;
    CtLabelMapping m_mapping;

    QComboBox* m_modelCombo = nullptr;
    QScrollArea* m_mappingArea = nullptr;
    QPushButton* m_infoButton = nullptr;
    QPushButton* m_cancelLoadButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QGroupBox* m_mappingGroup = nullptr;
    QGroupBox* m_modelGroup = nullptr;
    QPushButton* m_runButton = nullptr;
    QPushButton* m_autoFillButton = nullptr;
    std::vector<QComboBox*> m_rowBoxes;
};

}    // namespace Ombrelix

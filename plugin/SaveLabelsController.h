#pragma once

#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/core/Signal.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace Ombrelix {

class Data;
class DataModel;
class SaveLabelsAlgorithm;
class SharedImageSet;

/// What the "Save labels" panel decides: which label maps of the host are offered, which one is chosen (by
/// identity), and the outcome of writing it.
class SaveLabelsChoice
{
public:
    SaveLabelsChoice(SaveLabelsAlgorithm& algorithm, DataModel* dataModel);

    /// The names of the host's label maps that fit the algorithm's image, in the data model's order.
    QStringList candidateNames() const;
    /// Chooses the fitting label map at that place of `candidateNames`; none for a place out of range.
    void choose(int index);
    SharedImageSet* selected() const { return m_selected; }
    /// The place of the chosen label map among the candidates, -1 when none is chosen or it no longer fits.
    int selectedIndex() const;
    /// The host removes data: a chosen item that goes is no longer chosen.
    void dataRemoved(Data const* data);
    bool canSave(QString const& path) const { return !path.isEmpty() && m_selected; }
    /// Writes the chosen label map; the text tells the user what happened.
    QString save(QString const& path) const;

private:
    std::vector<SharedImageSet*> candidates() const;

    SaveLabelsAlgorithm& m_algorithm;
    DataModel* m_dataModel;
    SharedImageSet* m_selected = nullptr;
};

/// The panel of "Save labels": path, label map and "Save".
class SaveLabelsController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    explicit SaveLabelsController(SaveLabelsAlgorithm* algorithm);
    ~SaveLabelsController() override;

    void init() override;
    void refreshDataList();

    SaveLabelsChoice* choice() const { return m_choice.get(); }

private:
    void updateSaveButton();

    SaveLabelsAlgorithm* m_algorithm;
    QLineEdit* m_pathEdit = nullptr;
    QToolButton* m_browseButton = nullptr;
    QComboBox* m_dataCombo = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_outcome = nullptr;
    std::unique_ptr<SaveLabelsChoice> m_choice;
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

/// The panel of the import-dialog algorithm; shows nothing.
class ImportDialogController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    using AlgorithmController::AlgorithmController;
    void init() override {}
};

}    // namespace Ombrelix

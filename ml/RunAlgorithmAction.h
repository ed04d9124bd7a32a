#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace Ombrelix {

class LabelSelector;

/// The tool "Run Algorithm": runs a Python script, a workspace file or an ML model on the loaded dataset inside its
/// region of interest and merges the labels it makes into the active layer's label map, sparing locked labels, as
/// one undo level. Recently run files are listed for running again.
class RunAlgorithmAction : public AnnotationAction, public SignalReceiver
{
public:
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    QIcon icon() const override;
    QString text() const override { return "Run Algorithm"; }
    QString description() const override { return "Run a Python script, workspace file or model"; }
    QString docPath() const override { return "annotation.html#run-script"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    /// Key presses go to the label selector.
    bool inputEvent(QEvent* event) override;

    /// Runs the file and shows its errors; the recent list follows.
    void runAlgorithm(QString const& path);
    void refreshTableWidget();

    QLineEdit* scriptPath() const { return m_scriptPath; }
    QToolButton* scriptPicker() const { return m_scriptPicker; }
    QPushButton* runScript() const { return m_runScript; }
    QTableWidget* recentTable() const { return m_recentTable; }

private:
    void chooseFile();
    /// The run's labels, or none after an error (shown) or when the algorithm made nothing.
    std::unique_ptr<SharedImageSet> runKind(QString const& path, int kind);
    void applyResult(SharedImageSet& result, QString const& kindName, QString const& path);

    QWidget* m_parent = nullptr;
    QLineEdit* m_scriptPath = nullptr;
    QToolButton* m_scriptPicker = nullptr;
    QPushButton* m_runScript = nullptr;
    QTableWidget* m_recentTable = nullptr;
    LabelSelector* m_labels = nullptr;
};

}    // namespace Ombrelix

#pragma once

#include "tools/AnnotationAction.h"
#include "tools/MeasurementFile.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <unordered_map>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Ombrelix {

class GlLine;
class InteractiveObject;

/// The page of the measurement tool.
struct Ui_AnnotationActionMeasurement
{
    QPushButton* Add = nullptr;
    QPushButton* Remove = nullptr;
    QPushButton* Clear = nullptr;
    QPushButton* Import = nullptr;
    QPushButton* Export = nullptr;
    QListWidget* listWidget = nullptr;

    void setupUi(QWidget* form);
};

/// The tool "Measurements": straight measuring lines drawn in the views, listed with their lengths and exchanged
/// with a measurement file. The lines live only while the tool is active; deactivation discards them.
class MeasurementAction : public QObject, public AnnotationAction
{
    Q_OBJECT

public:
    MeasurementAction();
    ~MeasurementAction() override;

    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(Flags<Project::ProjectType> const&, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    /// Only images with metric spacing can be measured.
    bool isDataSetCompatible(DataSet const& dataSet) const override;
    QIcon icon() const override;
    QString text() const override { return "Measurements"; }
    QString description() const override { return "Make measurements on the current image"; }
    QString docPath() const override { return {}; }
    bool isReadOnly() const override { return true; }
    QWidget* ui(QWidget* parent) override;
    void deactivate() override { removeAll(); }
    /// The A key, with any modifiers, adds a line on press (not on repeats); press and release go no further.
    bool inputEvent(QEvent* event) override;

    /// Starts a new line in placing mode, replacing the current line if it is still being placed.
    void addLine();
    /// Detaches the row's line from the views and destroys it with the row; no repaint.
    void remove(QListWidgetItem* row);
    void removeAll();
    /// Adds lines, already placed, and makes the last one current.
    void addPlacedLines(MeasurementFile::Lines const& lines);
    /// Every line, in the map's order.
    MeasurementFile::Lines lines() const;
    /// Asks for a measurement file and adds its lines; an unreadable file is logged and adds nothing.
    void importMeasurements();
    /// Asks for a file name and writes the lines into it; a failure is logged and the old file stays.
    void exportMeasurements();

    Ui_AnnotationActionMeasurement const& page() const { return m_ui; }
    InteractiveObject* object(QListWidgetItem* row) const;
    GlLine* line(QListWidgetItem* row) const;

private:
    QListWidgetItem* attach(std::unique_ptr<InteractiveObject> object);
    void highlight(QListWidgetItem* current, QListWidgetItem* previous);

    Ui_AnnotationActionMeasurement m_ui;
    /// The page may die before the tool, taking its rows with it.
    QPointer<QListWidget> m_list;
    std::unordered_map<QListWidgetItem*, std::unique_ptr<InteractiveObject>> m_measurements;
};

}    // namespace Ombrelix

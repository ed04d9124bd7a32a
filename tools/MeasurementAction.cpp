#include "tools/MeasurementAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

char const* const folderKey = "measurements";

std::unique_ptr<InteractiveObject> newLine(GlLine*& line, PointBasedAnnotationManipulator*& manipulator)
{
    line = new GlLine;
    manipulator = new PointBasedAnnotationManipulator(*line);
    return std::make_unique<InteractiveObject>(line, manipulator, true);
}

PointBasedAnnotationManipulator* manipulatorOf(InteractiveObject const& object)
{
    return static_cast<PointBasedAnnotationManipulator*>(object.manipulator());
}

}    // namespace

void Ui_AnnotationActionMeasurement::setupUi(QWidget* form)
{
    form->setObjectName("AnnotationActionMeasurement");
    form->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(form);
    auto* group = new QGroupBox(QObject::tr("Measurement lines"), form);
    layout->addWidget(group);
    auto* inner = new QVBoxLayout(group);
    auto* buttons = new QHBoxLayout;
    inner->addLayout(buttons);
    auto button = [&](QPushButton*& member, char const* name, QString const& text) {
        member = new QPushButton(text, group);
        member->setObjectName(name);
        buttons->addWidget(member);
    };
    button(Add, "Add", QObject::tr("&Add"));
    Add->setToolTip(QObject::tr("Press A"));
    button(Remove, "Remove", QObject::tr("Remove"));
    button(Clear, "Clear", QObject::tr("Clear"));
    button(Import, "Import", QObject::tr("Import"));
    button(Export, "Export", QObject::tr("Export"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    listWidget = new QListWidget(group);
    listWidget->setObjectName("listWidget");
    inner->addWidget(listWidget);
}

MeasurementAction::MeasurementAction() = default;

MeasurementAction::~MeasurementAction()
{
    removeAll();
}

bool MeasurementAction::isDataSetCompatible(DataSet const& dataSet) const
{
    Image const* image = dataSet.image ? dataSet.image->img(-1) : nullptr;
    return image && image->descriptor().isMetric();
}

QIcon MeasurementAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("MeasureAction.png");
}

QWidget* MeasurementAction::ui(QWidget* parent)
{
    auto* page = new QWidget(parent);
    m_ui.setupUi(page);
    m_list = m_ui.listWidget;
    connect(m_ui.Add, &QPushButton::pressed, this, &MeasurementAction::addLine);
    connect(m_ui.Remove, &QPushButton::pressed, this, [this] {
        if (QListWidgetItem* row = m_ui.listWidget->currentItem())
        {
            remove(row);
            display.update();
        }
    });
    connect(m_ui.Clear, &QPushButton::pressed, this, [this] {
        removeAll();
        display.update();
    });
    connect(m_ui.Import, &QPushButton::pressed, this, &MeasurementAction::importMeasurements);
    connect(m_ui.Export, &QPushButton::pressed, this, &MeasurementAction::exportMeasurements);
    connect(m_ui.listWidget, &QListWidget::currentItemChanged, this, &MeasurementAction::highlight);
    return page;
}

bool MeasurementAction::inputEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_A)
        return false;
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_ui.Add)
        m_ui.Add->click();
    return true;
}

InteractiveObject* MeasurementAction::object(QListWidgetItem* row) const
{
    auto const entry = m_measurements.find(row);
    return entry == m_measurements.end() ? nullptr : entry->second.get();
}

GlLine* MeasurementAction::line(QListWidgetItem* row) const
{
    InteractiveObject const* measurement = object(row);
    return measurement ? static_cast<GlLine*>(measurement->object()) : nullptr;
}

QListWidgetItem* MeasurementAction::attach(std::unique_ptr<InteractiveObject> object)
{
    SharedImageSet const* image = dataSet ? dataSet->image.get() : nullptr;
    for (InteractiveViewAdapter const& view : display.dataViews(image, 0))
        view.addObject(object.get());
    auto* row = new QListWidgetItem(m_ui.listWidget);
    auto* line = static_cast<GlLine*>(object->object());
    manipulatorOf(*object)->changed.connect([row, line](PointBasedAnnotationManipulator*) {
        row->setData(Qt::DisplayRole, QString::fromStdString(line->displayText()));
    });
    m_measurements.emplace(row, std::move(object));
    return row;
}

void MeasurementAction::addLine()
{
    if (QListWidgetItem* current = m_ui.listWidget->currentItem())
        if (InteractiveObject const* measurement = object(current);
            measurement && manipulatorOf(*measurement)->interactionMode() == PointBasedAnnotationManipulator::Place)
            remove(current);
    GlLine* line = nullptr;
    PointBasedAnnotationManipulator* manipulator = nullptr;
    QListWidgetItem* row = attach(newLine(line, manipulator));
    row->setText(tr("In progress"));
    m_ui.listWidget->setCurrentItem(row);
}

void MeasurementAction::addPlacedLines(MeasurementFile::Lines const& lines)
{
    for (std::vector<Eigen::Vector3d> const& points : lines)
    {
        GlLine* line = nullptr;
        PointBasedAnnotationManipulator* manipulator = nullptr;
        std::unique_ptr<InteractiveObject> measurement = newLine(line, manipulator);
        manipulator->setPoints(points);
        manipulator->setInteractionMode(PointBasedAnnotationManipulator::Edit, true);
        QListWidgetItem* row = attach(std::move(measurement));
        row->setText(QString::fromStdString(line->displayText()));
        m_ui.listWidget->setCurrentItem(row);
    }
    display.update();
}

void MeasurementAction::remove(QListWidgetItem* row)
{
    auto const entry = m_measurements.find(row);
    if (entry == m_measurements.end())
        return;
    SharedImageSet const* image = dataSet ? dataSet->image.get() : nullptr;
    for (InteractiveViewAdapter const& view : display.dataViews(image, 0))
        view.removeObject(entry->second.get());
    // The entry goes before the row, so that the change of the current row that deleting it causes finds no line.
    std::unique_ptr<InteractiveObject> const measurement = std::move(entry->second);
    m_measurements.erase(entry);
    if (m_list)
        delete row;
}

void MeasurementAction::removeAll()
{
    while (!m_measurements.empty())
        remove(m_measurements.begin()->first);
}

MeasurementFile::Lines MeasurementAction::lines() const
{
    MeasurementFile::Lines result;
    for (auto const& [row, measurement] : m_measurements)
        result.push_back(static_cast<GlLine const*>(measurement->object())->points());
    return result;
}

void MeasurementAction::highlight(QListWidgetItem* current, QListWidgetItem* previous)
{
    if (GlLine* selected = line(current))
        selected->setSelected(true);
    if (GlLine* deselected = line(previous))
        deselected->setSelected(false);
    display.update();
}

void MeasurementAction::importMeasurements()
{
    QString const path = QtHelpers::getOpenFilename(nullptr, tr("Open File"), folderKey, tr("Json Files (*.json)"));
    if (path.isEmpty())
        return;
    Utils::Expected<MeasurementFile::Lines> const lines = MeasurementFile::read(path.toStdString());
    if (!lines)
    {
        Log::error("", "{}", lines.error());
        return;
    }
    addPlacedLines(*lines);
}

void MeasurementAction::exportMeasurements()
{
    QString const path = QtHelpers::getSaveFilename(nullptr, tr("Save Measurements to File"), folderKey, tr("*.json"));
    Utils::Expected<void> const written = path.isEmpty() ? Utils::makeUnexpected(std::string("no file chosen"))
                                                         : MeasurementFile::write(path.toStdString(), lines());
    if (!written)
    {
        Log::error("", "Failed to write measurements json {}", path.toStdString());
        Log::error("", "{}", written.error());
    }
    display.update();
}

}    // namespace Ombrelix

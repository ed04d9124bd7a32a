#include "sdk/plugin/AlgorithmControllers.h"

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/qt/PropertiesWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix {

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, QString title, bool showTitle, bool)
    : AlgorithmController(algorithm), m_title(std::move(title)), m_showTitle(showTitle)
{
}

DefaultAlgorithmController::~DefaultAlgorithmController() = default;

void DefaultAlgorithmController::init()
{
    auto* layout = new QVBoxLayout(this);
    if (m_showTitle)
        layout->addWidget(new QLabel(m_title.isEmpty() ? QString::fromStdString(algorithm()->factoryInfo().name()) : m_title, this));
    Properties configuration;
    algorithm()->configuration(&configuration);
    m_parameters = new PropertiesWidget(&configuration, this);
    layout->addWidget(m_parameters);
    m_computeButton = new QPushButton(tr("Compute"), this);
    layout->addWidget(m_computeButton);
    layout->addStretch();
    connect(m_computeButton, &QPushButton::clicked, this, [this] { onCompute(); });
}

void DefaultAlgorithmController::applyEditedValues()
{
    Properties edited;
    algorithm()->configuration(&edited);
    m_parameters->retrieveProperties(&edited);
    algorithm()->configure(&edited);
}

void DefaultAlgorithmController::showAlgorithmValues()
{
    Properties configuration;
    algorithm()->configuration(&configuration);
    m_parameters->setProperties(&configuration);
}

void DefaultAlgorithmController::onCompute()
{
    applyEditedValues();
    algorithm()->compute();
    OwningDataList outputs = postprocessOutput(algorithm()->takeOutput());
    if (outputReady)
        outputReady(std::move(outputs));
}

IoController::IoController(IoAlgorithm* algorithm, bool showTitle, bool) : DefaultAlgorithmController(algorithm, {}, showTitle, false) {}

DefaultControllerDecorator::DefaultControllerDecorator(QString const& title, QWidget* panel, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->addWidget(new QLabel(title, this), 1);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("×"));
    close->setObjectName("closePanel");
    header->addWidget(close);
    layout->addLayout(header);
    if (panel)
        layout->addWidget(panel, 1);
    connect(close, &QToolButton::clicked, this, [this] {
        if (closeRequested)
            closeRequested();
    });
}

}    // namespace Ombrelix

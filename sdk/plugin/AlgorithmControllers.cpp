/*
 * Builds the Qt panels in which an algorithm's parameters are edited and run, and the frame that
 * surrounds a panel in a dock. Values travel as a Properties set: read from the algorithm into the
 * widgets, then written back to it before each computation. The parameter widget and the button
 * exist only after init(), so the methods that read or refresh values need it to have run. Results
 * leave through the outputReady callback, which keeps the panel unaware of where data is stored.
 */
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
    // An empty title falls back to the name in the algorithm's factory info; IoController relies
    // on this, as it passes none.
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
    // The set starts as the algorithm's full current configuration and the panel's edits are laid
    // over it, so configure() does not receive a set built from the widgets alone.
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

DefaultControllerDecorator::DefaultControllerDecorator(QString const& title, QWidget* panel, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_close(new QToolButton(this)), m_layout(new QVBoxLayout(this))
{
    auto* header = new QHBoxLayout();
    m_title->setObjectName("panelTitle");
    header->addWidget(m_title, 1);
    m_close->setText(QStringLiteral("×"));
    m_close->setObjectName("closePanel");
    header->addWidget(m_close, 0, Qt::AlignRight);
    m_layout->addLayout(header);
    if (panel)
        m_layout->addWidget(panel);
    m_layout->addStretch();
    // Must follow the addStretch() above: setResizable() takes the last layout item for the
    // closing stretch.
    setResizable(false);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (closeRequested)
            closeRequested();
    });
}

void DefaultControllerDecorator::setHeaderParts(int parts)
{
    m_title->setVisible(parts & Title);
    m_close->setVisible(parts & CloseButton);
}

void DefaultControllerDecorator::setResizable(bool resizable)
{
    m_resizable = resizable;
    // A fixed frame never grows beyond what it needs (its dock leaves the room to others); inside a larger space its
    // panel stays at the top at its own height.
    setSizePolicy(QSizePolicy::Preferred, resizable ? QSizePolicy::Preferred : QSizePolicy::Maximum);
    // Items: the header, the panel when there is one, the closing stretch.
    int const last = m_layout->count() - 1;
    // With a panel the items are header 0, panel 1 and stretch 2, so last is 2. Without one last
    // is 1, and index 1 would be the stretch itself, so there is nothing to share out.
    if (last < 2)
        return;
    m_layout->setStretch(1, resizable ? 1 : 0);
    m_layout->setStretch(last, resizable ? 0 : 1);
}

}    // namespace Ombrelix

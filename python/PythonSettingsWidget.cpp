/*
 * Builds the settings page from a generic form, an environment chooser placed in it and a restart
 * hint. configure() passes values to the chooser and the form, configuration() collects them from
 * both, and the first environment loaded is the reference for the hint.
 */
#include "python/PythonSettingsWidget.h"

#include "python/ActiveEnvironmentControl.h"
#include "sdk/qt/PropertiesWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Ombrelix {

PythonSettingsWidget::PythonSettingsWidget() : m_propertiesWidget(new PropertiesWidget(nullptr, this))
{
    auto chooser = std::make_unique<ActiveEnvironmentControl>("activeEnvironment");
    // Taken before the move below empties the smart pointer.
    m_environmentControl = chooser.get();
    m_propertiesWidget->setParamControl("activeEnvironment", std::make_unique<LabeledParamControl>(tr("Python Environment"), std::move(chooser), QString()));

    m_restartLabel = new QLabel(tr("A restart of the software is required for the changes to take effect."), this);
    m_restartLabel->setAlignment(Qt::AlignCenter);
    m_restartLabel->setStyleSheet("\n\t\t\t\t\tQLabel {\n\t\t\t\t\t\tfont-weight: bold;\n\t\t\t\t\t}\n\t\t\t\t");
    m_restartLabel->hide();
    m_environmentControl->activeEnvironmentChanged.connect(
        [this](std::string const& environment) { m_restartLabel->setVisible(environment != m_initialEnvironment); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_propertiesWidget);
    layout->addWidget(m_restartLabel);
}

PythonSettingsWidget::~PythonSettingsWidget()
{
    // The slot captures this page, so it is cut off before the page's members go.
    m_environmentControl->activeEnvironmentChanged.disconnectAll();
}

void PythonSettingsWidget::configure(Properties const* properties)
{
    if (!properties)
        return;
    // Later calls leave a non-empty reference alone, so the hint keeps comparing with the first
    // environment.
    if (m_initialEnvironment.empty())
        properties->param("activeEnvironment", m_initialEnvironment);
    m_environmentControl->configure(properties);
    m_propertiesWidget->setProperties(properties);
}

void PythonSettingsWidget::configuration(Properties* properties) const
{
    if (!properties)
        return;
    m_propertiesWidget->retrieveProperties(properties);
    // Runs after the form, so the chooser writes last.
    m_environmentControl->configuration(properties);
}

}    // namespace Ombrelix

#pragma once

#include "sdk/qt/SettingsDialog.h"

#include <string>

class QLabel;

namespace Ombrelix {

class ActiveEnvironmentControl;
class PropertiesWidget;

/// The Python plug-in's page in the platform's settings dialog: the generic form for the `PythonSettings` record
/// with the environment chooser as its row "Python Environment", and a bold hint, shown while the chosen
/// environment differs from the one first loaded, that a restart is needed.
class PythonSettingsWidget : public SettingsDialog::CustomSettingsWidget
{
public:
    PythonSettingsWidget();
    ~PythonSettingsWidget() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    ActiveEnvironmentControl& environmentControl() const { return *m_environmentControl; }
    QLabel* restartLabel() const { return m_restartLabel; }

private:
    PropertiesWidget* m_propertiesWidget = nullptr;
    /// Owned by the form's row.
    ActiveEnvironmentControl* m_environmentControl = nullptr;
    QLabel* m_restartLabel = nullptr;
    std::string m_initialEnvironment;
};

}    // namespace Ombrelix

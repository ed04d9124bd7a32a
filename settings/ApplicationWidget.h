#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace Ombrelix {

class ActiveEnvironmentControl;
class DadoruSettings;

/// The "Application" page of the settings dialog: the per-user options of `DadoruSettings` on the pages General,
/// Appearance, Performance and AI Models, and the Python environment. It reads the stored values when built and
/// writes them only in `apply`, which the dialog runs on accept. GUI thread.
class ApplicationWidget : public QWidget
{
public:
    explicit ApplicationWidget(QWidget* parent = nullptr);
    ~ApplicationWidget() override;

    /// Stores the options that differ, applies the log level, clears the local cache when the user switched caching
    /// off here, writes the Python settings; when an option changed, stores the record, applies the animation
    /// settings and emits `DadoruSettings::settingsChanged`.
    void apply();
    /// Shows the state of the application's Python package in the chosen environment.
    void updatePythonPackageVersion();

private:
    struct Form;

    void fillFromSettings(DadoruSettings const& settings);
    void setUpPythonPage();
    void showSubPage(QString const& text);
    void chooseColour(QToolButton* button, QColor& colour, QString const& title);
    void chooseViewer();
    void chooseModelsFolder();
    void confirmCaching(bool enabled);
    /// Copies the widgets into the record; true when any value differed.
    bool copyInto(DadoruSettings& settings) const;
    void applyPythonSettings() const;

    std::unique_ptr<Form> m_form;
    QColor m_backgroundColor;
    QColor m_maskColor;
    /// The user switched caching off in this dialog and confirmed the deletion of the cache.
    bool m_cacheDeletionConfirmed = false;
    std::unique_ptr<ActiveEnvironmentControl> m_environmentControl;
};

/// Turns the animation option of the record into the platform's animation speed and switch.
void applyAnimationSettings(DadoruSettings const& settings);

}    // namespace Ombrelix

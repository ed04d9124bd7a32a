#pragma once

#include "sdk/core/Properties.h"
#include "settings/ModelTableRows.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QToolButton;

namespace Ombrelix {

class ActiveEnvironmentControl;
class DadoruSettings;

/// The "Application" page of the settings dialog: the per-user options of `DadoruSettings` on the pages General,
/// Appearance, Performance and AI Models, and the Python environment. It reads the stored values when built and
/// writes them only in `apply`, which the dialog runs on accept; only the models folder typed into its line edit is
/// stored at once. GUI thread.
class ApplicationWidget : public QWidget
{
public:
    explicit ApplicationWidget(QWidget* parent = nullptr);
    ~ApplicationWidget() override;

    /// Stores the options that differ, applies the log level, clears the local cache whenever caching is off, writes
    /// the Python settings; when an option changed, stores the record, applies the animation settings and emits
    /// `DadoruSettings::settingsChanged`. Ticked models are downloaded first.
    void apply();
    /// Lists the installed and the offered models of the folder in the models line edit, unless the table already
    /// shows that folder.
    void updateMLModelsTable();
    /// Shows only the installed models, or every row.
    void filterDownloaded(bool onlyInstalled);
    /// Shows the state of the application's Python package in the chosen environment.
    void updatePythonPackageVersion();

private:
    struct Form;

    void fillFromSettings(DadoruSettings const& settings);
    void setUpPythonPage();
    void showSubPage(QString const& text);
    void chooseColour(QToolButton* button, QColor& colour, QString const& title);
    void chooseViewer();
    void setUpModelsPage();
    void chooseModelsFolder();
    void editModelsFolder();
    void editModelServer();
    void addModelRow(ModelRow const& row);
    void downloadCheckedModels();
    void confirmCaching(bool enabled);
    /// Copies the widgets into the record; true when any value differed.
    bool copyInto(DadoruSettings& settings) const;
    /// Stores the Python values that differ from those the page was opened with.
    void applyPythonSettings() const;

    std::unique_ptr<Form> m_form;
    QColor m_backgroundColor;
    QColor m_maskColor;
    /// The models folder the table was last built for.
    std::string m_listedModelsDir;
    /// The models whose Download box is ticked.
    ModelInfoSet m_modelsToDownload;
    std::unique_ptr<ActiveEnvironmentControl> m_environmentControl;
    /// The Python values as the page was opened with them.
    Properties m_loadedPython;
};

/// Turns the animation option of the record into the platform's animation speed and switch.
void applyAnimationSettings(DadoruSettings const& settings);

}    // namespace Ombrelix

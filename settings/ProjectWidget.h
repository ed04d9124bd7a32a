#pragma once

#include "model/Project.h"

#include <optional>
#include "sdk/core/Signal.h"
#include "settings/SettingsDialogResult.h"

#include <QWidget>

#include <string>
#include <unordered_set>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Ombrelix {

class CheckableImage;
class DatasetLicenseEditor;
class EnabledActions;
class LayersEditor;
class TagsEditor;

/// The "Project" page of the settings dialog: name, folder, feature level, annotation kinds, image types, layers and
/// tags of a new local, new remote or existing project. It never changes the project; `currentState` reads what
/// was edited. GUI thread.
class ProjectWidget : public QWidget
{
public:
    /// `existingNames` are the names (UTF-8) a new project may not take; `serverVersion` is shown for a remote one.
    ProjectWidget(Project const* project, bool isRemote, std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                  bool readOnly, QWidget* parent = nullptr);
    ~ProjectWidget() override;

    /// Marks the name, folder and image-type fields that keep the page from being accepted, emits
    /// `acceptableChanged` with the verdict and returns it. A read-only page marks and emits nothing (and is
    /// acceptable).
    bool checkAcceptable() const;
    /// The page's content as a project definition.
    SettingsDialogResult currentState() const;

    /// True when the page may be accepted.
    Signal<bool> acceptableChanged;

    enum class Level
    {
        Normal,
        Advanced,
        Expert
    };
    Level level() const;

private:
    struct Form;

    void createEditors();
    void createKindPictures();
    void fillFromProject();
    void fillForNewProject();
    void applyFeatureLevel();
    void onKindChanged(CheckableImage* picture, bool checked);
    void updateDataTypeChooser();
    void showDataTypePage();
    void updateTagsVisibility();
    void chooseFolder();
    void editLicenses();
    void updateLicensesButton();
    void updateEnabledActions();
    bool isLocal() const;
    bool checkName() const;
    bool checkFolder() const;
    bool checkImageTypes() const;
    /// The folder problem of a local page, empty when there is none.
    QString folderProblem() const;
    Flags<Project::ProjectType> checkedKinds() const;

    std::unique_ptr<Form> m_form;
    Project const* const m_project;
    /// The project's settings as the page was opened: the edit is made on them (the revision among them), even when
    /// the open project follows another user's change meanwhile.
    std::optional<Project::Settings> const m_openedSettings;
    bool const m_remote;
    std::unordered_set<std::string> const m_existingNames;
    bool const m_readOnly;
    LayersEditor* m_pixelwiseEditor = nullptr;
    LayersEditor* m_geometricEditor = nullptr;
    TagsEditor* m_tagsEditor = nullptr;
    DatasetLicenseEditor* m_licensesEditor = nullptr;
    std::unique_ptr<EnabledActions> m_enabledActions;
    CheckableImage* m_segmentation = nullptr;
    CheckableImage* m_geometricAnnotations = nullptr;
    CheckableImage* m_classification = nullptr;
};

}    // namespace Ombrelix

// The project window's Settings command: show the project settings dialog and apply what the user confirmed.

#include "app/MainView.h"
#include "annotation/AnnotationView.h"
#include "app/RemoteUpkeep.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/ProjectEditRebase.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/EditRights.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/qt/ProgressDialog.h"
#include "tools/AnnotationPanel.h"
#include "settings/ProjectSettingsDialog.h"
#include "settings/SettingsDialogResult.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <stdexcept>

namespace Ombrelix::Dadoru {

namespace {

/// Asks before a change of the accepted image kinds deletes the datasets of kinds no longer accepted; true when
/// nothing would be deleted or the user agreed.
bool confirmDeletingIncompatible(Project const& project, Flags<Project::DataType> dataType, QWidget* parent)
{
    std::vector<DataDescriptor*> const doomed = project.descriptorsIncompatibleWith(dataType);
    if (doomed.empty())
        return true;
    QStringList names;
    for (DataDescriptor const* descriptor : doomed)
        names << descriptor->name;
    QMessageBox box(QMessageBox::Warning, "Delete datasets?",
                    QString("The image types you chose no longer include those of %1 dataset(s) of this project. Applying the settings "
                            "deletes these datasets with their annotations. Do you want to apply the settings?")
                        .arg(doomed.size()),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName("deleteIncompatibleDatasetsBox");
    box.setDetailedText(names.join('\n'));
    box.setDefaultButton(QMessageBox::No);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

}    // namespace

void MainView::showSettings()
{
    if (m_project.readOnly || !Network::mayEdit(m_project.permissions, Network::Edit::Settings))
    {
        (void)settingsDialog(&m_project, true, m_project.authProviderShared(), this);
        return;
    }
    if (m_project.currentDataSet)
        (void)m_project.currentDataSet->save(nullptr);    // a failure has already gone through the failure callback
    // The project as the user saw it when the dialog opened: the server may change it (and this window follow)
    // while the dialog is up.
    QJsonObject const opened = m_project.type == Project::Remote ? Project::toJson(m_project.settings, m_project.tagSystem().tagTypes(),
                                                                                    m_project.pixelwiseLayers, m_project.geometricAnnotationLayers)
                                                                 : QJsonObject();
    std::optional<SettingsDialogResult> result = settingsDialog(&m_project, false, m_project.authProviderShared(), this);
    if (!result)
        return;
    // A remote project is sent and closed even when nothing changed: the dialog has told the user it would be. A
    // local one is written also then, with the screens' view state.
    if (m_project.type == Project::Remote)
        applyRemoteSettings(*result, opened);
    else
        applyLocalSettings(*result);
    // The enabled tools follow the new settings.
    if (m_annotationView)
        m_annotationView->panel().refreshActionsAvailable();
}

void MainView::applyRemoteSettings(SettingsDialogResult& result, QJsonObject const& opened)
{
    bool edited = false;
    if (m_remoteUpkeep)
        m_remoteUpkeep->stopListener();
    try
    {
        QJsonObject const record = Project::toJson(result.settings, result.tagTypes, result.pixelwiseLayers, result.geometricAnnotationLayers);
        try
        {
            // Sent off the GUI thread behind a busy dialog; it throws unless the server holds the record, also when its
            // answer was lost or cancelled and the record read back holds it.
            Network::editProject(Filesystem::Url(m_project.settings.path.toStdString()), m_project.authProvider(), record, nullptr);
            edited = true;
        }
        catch (Network::ProjectChangedOnServer const&)
        {
            edited = reapplyOnServersRecord(opened, record);
        }
    }
    catch (Network::ProjectEditUnanswered const& e)
    {
        UI::showError("Could not save project", QString::fromUtf8(e.what()), this);
    }
    catch (std::runtime_error const& e)
    {
        UI::showError("Could not save project", QString("The server could not edit the project. Details: %1\n").arg(QString::fromUtf8(e.what())), this);
    }
    if (edited)
    {
        // The project is loaded again from the server by the user, from project selection.
        m_closeProject();
        return;
    }
    // The project stays open: it has to keep hearing of other users' changes.
    if (m_remoteUpkeep)
        m_remoteUpkeep->resumeListener();
}

bool MainView::reapplyOnServersRecord(QJsonObject const& base, QJsonObject const& mine)
{
    Filesystem::Url const projectUrl(m_project.settings.path.toStdString());
    auto const read = Network::runRequestsOffGuiThread("Reading the project's settings...", nullptr, [&](Progress::Task* task) {
        return Network::readProjectRecord(projectUrl, m_project.authProvider(), task);
    });
    if (!read)
        return false;
    Utils::Expected<QJsonObject> const& theirs = *read;
    if (!theirs)
        throw std::runtime_error("The project was changed on the server in the meantime, and its current settings could not be read (" + theirs.error() +
                                 ").");
    Utils::Expected<QJsonObject> const rebased = rebaseProjectEdit(base, mine, *theirs);
    if (!rebased)
        throw std::runtime_error("Another user changed the project's settings on the server while you edited them, and your change cannot be made on "
                                 "theirs: " +
                                 rebased.error() + ". Nothing was changed. Open the settings again to make your change on the current settings.");
    QMessageBox box(QMessageBox::Question, "Project changed on server",
                    "Another user changed the project's settings on the server while you edited them, so your change was not applied yet.\n\n"
                    "Apply your change to the server's current settings? What the other user changed is kept.",
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("projectChangedOnServerBox");
    box.button(QMessageBox::Yes)->setText("Apply My Change");
    box.button(QMessageBox::No)->setText("Discard My Change");
    box.setDefaultButton(QMessageBox::Yes);
    if (UI::execMessageBox(box) != QMessageBox::Yes)
    {
        Log::info("", "Settings change discarded after the project changed on the server");
        return false;
    }
    Network::editProject(projectUrl, m_project.authProvider(), *rebased, nullptr);
    return true;
}

void MainView::applyLocalSettings(SettingsDialogResult& result)
{
    if (!confirmDeletingIncompatible(m_project, result.settings.dataType, this))
    {
        Log::info("", "Settings change not applied: the user kept the datasets of the image types that were removed");
        return;
    }
    QString const wantedPath = result.settings.path;
    {
        ProgressDialog progress(this, Qt::FramelessWindowHint);
        m_project.applySettingsChange({result.settings.name, result.settings.path, result.settings.disabledActions, result.settings.dataType});
        m_project.tagSystem().defineNewTags(result.tagTypes);
        m_project.datasetLicenses.defineNewLicenses(result.datasetLicenses);
        bool const layersApplied =
            m_project.applyNewLayers(result.settings.projectType, std::move(result.pixelwiseLayers), result.pixelwiseLabelMappings,
                                     std::move(result.geometricAnnotationLayers), result.geometricAnnotationLabelMappings, &progress);
        if (!layersApplied)
            Log::error("", "Failed to define new project layers");
        Log::info("", "Saving...");
        (void)m_serialize();
        progress.close();
        if (!layersApplied)
            UI::showError("Settings", "The new layers could not be applied; the project keeps its previous layers. The other settings were applied.", this);
    }
    if (m_project.type == Project::Local && !wantedPath.isEmpty() && wantedPath != m_project.settings.path)
        UI::showError("Settings", QString("The project folder could not be moved to %1. The project stays in %2.").arg(wantedPath, m_project.settings.path), this);
}

}    // namespace Ombrelix::Dadoru

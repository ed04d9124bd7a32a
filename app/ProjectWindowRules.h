#pragma once

#include "sdk/core/Expected.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Dadoru::ProjectWindow {

/// The screens of the project window, in the order of its stack.
enum Screen
{
    Database = 0,
    Annotation = 1,
    Experiments = 2,
    ExportScreen = 3,
};

/// What the project window shows for a project of a kind; the window only applies it.
struct Visibility
{
    bool share = false;
    bool experiments = false;
    bool readOnlyLabel = false;
    /// The floating add button on the Database screen.
    bool addButton = false;
    bool addButtonEnabled = false;
};

/// `remote`, `local`: the project's kind; `hasPixelwise`: its type includes label maps.
Visibility visibilityOf(bool remote, bool local, bool hasPixelwise, bool readOnly, bool canAddData, bool enableExperiments);

/// The Save button of a remote project shows only on the Annotation screen (the server keeps everything else).
bool saveButtonVisible(bool remote, int screen);

/// The project name in the top bar: at most 30 characters, shortened in the middle with " [...] ".
QString projectNameText(QString const& name);

/// The tooltip of the dataset name: the name, an empty line and one line per grouping level ("Patient: Smith(ID: P01)")
/// when the dataset has a value for every level.
QString imageNameTooltip(QString const& name, std::vector<std::string> const& hierarchy, std::vector<std::string> const& grouping);

/// The error text of a save: the dataset's error line (when its save failed), then a line for each other part of the
/// project that was not written (the project file; for a remote project, what the server did not store and why);
/// empty when all succeeded.
QString saveErrorText(std::optional<std::pair<QString, std::string>> const& datasetError, std::vector<Utils::Expected<void>> const& written);

/// The top bar's mark of the labels server's state.
struct ServerMark
{
    QString text;
    QString tooltip;
};
ServerMark serverMarkOf(bool reachable);
/// The mark that stays once the server refuses this user the project's events.
ServerMark accessRefusedMark();
/// How long the mark says that the server answers again.
constexpr std::chrono::milliseconds serverBackMarkDuration{10000};
/// How long the top bar tells what another user changed in the configuration.
constexpr std::chrono::milliseconds configurationNoticeDuration{20000};
/// The narrowest the instructions beside the screens get, in pixels.
constexpr int instructionsMinimumWidth = 180;
/// How much of the project's name and of the logged-in user's name the top bar shows at least, in characters; the
/// rest gives way (elided) on a short screen.
constexpr int projectNameLegibleCharacters = 12;
constexpr int userNameLegibleCharacters = 16;
/// "[Read-Only" stays of a long read-only mark.
constexpr int readOnlyLegibleCharacters = 10;

/// How long until the access token is refreshed: 0.8 of the whole seconds left. A token with less than a second left
/// (or already expired) is refreshed at once (after the smallest interval); the interval stays between 1 s and 12 h.
std::chrono::milliseconds tokenRefreshInterval(std::chrono::system_clock::time_point expiry,
                                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}    // namespace Ombrelix::Dadoru::ProjectWindow

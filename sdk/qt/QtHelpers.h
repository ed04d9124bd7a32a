#pragma once

#include <QIcon>
#include <QMap>
#include <QString>

class QAbstractSlider;
class QWidget;

/// Qt conveniences shared by the application's widgets.
namespace Ombrelix::QtHelpers {

/// One icon from the image `name` ("BrushAction.png"; without an extension ".png" is meant) in every size the
/// resources hold under ":/icons/<size>/" (16, 24, 32, 48, 64, 128, each with its "@2x" twin where present). The
/// optional `activeName` and `disabledName` give the images of the active and disabled modes in the same way. A null
/// icon when no size of `name` exists.
QIcon generateMultiSizeIcon(char const* name, char const* activeName = nullptr, char const* disabledName = nullptr);

/// Turns a style sheet with variables into one Qt understands, in place, and returns the variables by name (without
/// the "@"). Understood outside comments:
/// - `@import url("<path>");` is removed; the variables of the named sheet (read once, its own imports first) are
///   defined at that point.
/// - `@name: value;` alone on its line defines a variable (a name is a letter followed by letters and digits); the
///   value may use variables defined before it. The line is removed.
/// - `@name` elsewhere is replaced by the value of the variable of exactly that name; an unknown name stays and is
///   logged as a warning.
QMap<QString, QString> convertStyleSheet(QString& styleSheet);

/// The user-interface scale s that widgets multiply their fixed pixel sizes by (icon sizes, borders); 1 until
/// start-up sets it from the user's settings. GUI thread.
double customUiScaling();
/// How much larger than at 96 dots per inch sizes in pixels are drawn on the primary screen; 1 without a screen.
double dpiScale();
/// Sets the scale; a value that is not above 0 means 1.
void setCustomUiScaling(double scaling);
/// Sets the scale from the platform's stored `Settings` record.
void updateUiScalingFromSettings();

/// File and folder pickers that start at `startPath` (see `startLocation`) and remember the folder of the choice for
/// the next picker of that key; an empty key remembers nothing. The dialog seam (`answerDialog`, request kinds
/// OpenFile, SaveFile and ExistingDirectory, `key` as given, `options` the filters, `startPath` where the picker
/// starts) answers first. An empty result means cancelled.
QString getOpenFilename(QWidget* parent, QString const& caption, QString const& key, QString const& filter = {}, QString* selectedFilter = nullptr,
                        QString const& startPath = {});
/// `selectedFilter`, when given, receives the filter entry the user chose (through the seam: the entry of the
/// answer's `index`, the first one for -1).
QString getSaveFilename(QWidget* parent, QString const& caption, QString const& key, QString const& filter = {}, QString* selectedFilter = nullptr,
                        QString const& startPath = {});
QString getExistingDirectory(QWidget* parent, QString const& caption, QString const& key, QString const& startPath = {});
/// The folder last chosen under `key` while it exists, else the user's home folder.
QString lastDirectory(QString const& key);
/// Where a picker of `key` starts for the `startPath` its caller gives: an existing folder as it is; for a file
/// picker (`forFile`) also a file in an existing folder, and a bare file name in the last folder of the key. An
/// empty start path, or one whose folder is gone, starts in the last folder of the key (a file picker keeps the
/// file name); with an empty key that is the current folder.
QString startLocation(QString const& key, QString const& startPath, bool forFile);

/// Sets a slider's value without emitting its change signals.
void setSilent(QAbstractSlider* slider, int value);

}    // namespace Ombrelix::QtHelpers

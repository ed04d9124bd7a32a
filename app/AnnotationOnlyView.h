#pragma once

#include "io/OutputFormats.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Signal.h"

#include <QString>
#include <QWidget>

#include <memory>

class ElidedLabel;
class QHBoxLayout;
class QToolButton;

namespace Ombrelix {
class AnnotationView;
class Progress;
class Project;
class ProjectSortFilter;
class ThumbnailLoader;
}    // namespace Ombrelix

namespace Ombrelix::Dadoru {

class QuickAnnotationSession;

/// The quick-annotation window: the annotation screen's display and tool panel under a bar with "Load", "Save",
/// "About" and the name of the image. One image at a time, from "Load", a dropped file or the command line; "Save"
/// writes the label maps to a file or an http(s) address (`QuickAnnotationSession` decides how).
class AnnotationOnlyView : public QWidget, public SignalReceiver
{
public:
    explicit AnnotationOnlyView(Project& project);
    /// Unloads the dataset without writing anything.
    ~AnnotationOnlyView() override;

    /// Loads the image (and the label map, when the path is not empty) as the only dataset; false when nothing
    /// changed.
    bool loadFromPath(QString const& imagePath, QString const& labelMapPath);
    bool saveToFile(Filesystem::Url url, IO::OutputFormat const& format, Progress* progress);
    bool saveToFile(Filesystem::Path const& path, IO::OutputFormat const& format, Progress* progress);
    /// "Save": to the save target without asking, else where the user chooses.
    bool save();
    /// The target "Save" writes to without asking.
    void setSaveUrl(Filesystem::Url const& url);
    void setLoadButtonVisible(bool visible);
    /// Asks whether to save unsaved edits before the window closes; false when the user keeps it open.
    bool mayClose();

    AnnotationView& annotationView() const { return *m_annotationView; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void chooseAndLoad();
    QToolButton* addButton(char const* text, char const* icon, double iconFactor);

    Project& m_project;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_thumbnailLoader;
    std::unique_ptr<QuickAnnotationSession> m_session;
    AnnotationView* m_annotationView = nullptr;
    /// The views take the keyboard that a control of the window lets go of.
    QMetaObject::Connection m_keyboardHome;
    QToolButton* m_loadButton = nullptr;
    ElidedLabel* m_imageName = nullptr;
};

}    // namespace Ombrelix::Dadoru

#pragma once

#include "export/ExportOptions.h"
#include "model/Project.h"
#include "sdk/core/Signal.h"

#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QMenu;
class QStackedWidget;
class QToolButton;

namespace Ombrelix::Export {

class GeometricAnnotationsEncodingWidget;
class PixelwiseEncodingWidget;
class TagsEncodingWidget;

/// The label-encoding editor of the Export screen: one page per label-map layer, one per geometric-annotation layer
/// and, for projects that classify whole images, the tags page. The page shown is the exported kind and layer (the
/// active export type). Pages follow the project's layers: deleted before they change, rebuilt afterwards; while the
/// widget is not shown in a shown window, rebuilt when it shows or is asked about them.
class MasterLabelEncodingWidget : public QWidget, public SignalReceiver
{
    Q_OBJECT

public:
    using ExportType = std::pair<Project::ProjectType, unsigned long>;

    explicit MasterLabelEncodingWidget(Project const& project);
    ~MasterLabelEncodingWidget() override;

    /// Rebuilds every page with its defaults; page 0 becomes current.
    void resetWidgets();
    /// Removes and deletes every page but the tags page.
    void clear();

    /// (1, i) label-map layer i, (16, j) annotation layer j, (2, 0) tags, (0, 0) no page.
    ExportType activeExportType() const;
    /// Shows the page of the type, counted with the project's layers; a type naming no page changes nothing.
    void setActiveExportType(ExportType type);

    /// Applies the encodings as far as there are pages; the active page is found through the project's layer counts,
    /// as `setActiveExportType` does, so that a record made for other layers cannot select a page of another kind.
    void setState(ExportOptions::LabelEncodingOptions options);
    ExportOptions::LabelEncodingOptions state() const;

    /// The page menu as the selector button opens it; the caller runs it.
    std::unique_ptr<QMenu> buildPageMenu();

    TagsEncodingWidget* tagsPage() const { return m_tagsPage.get(); }
    QWidget* selectorRow() const { return m_selectorRow; }
    QToolButton* selectorButton() const { return m_selectorButton; }
    QStackedWidget* stack() const;
    std::vector<PixelwiseEncodingWidget*> const& pixelwisePages() const;
    std::vector<GeometricAnnotationsEncodingWidget*> const& geometricPages() const;

signals:
    void encodingTypeChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Shown, or not in a shown window (built on its own): the pages follow the layers at once.
    bool shownOrStandalone() const;
    /// Builds the pages the layers changed while the widget was not shown.
    void buildStalePages() const;
    bool hasTagsPage() const;
    void showPageMenu();
    void currentPageChanged(int index);

    Project const& m_project;
    QWidget* m_selectorRow = nullptr;
    QToolButton* m_selectorButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::vector<PixelwiseEncodingWidget*> m_pixelwisePages;
    std::vector<GeometricAnnotationsEncodingWidget*> m_geometricPages;
    bool m_pagesStale = false;
    /// Owned here whether or not it is in the stack.
    std::unique_ptr<TagsEncodingWidget> m_tagsPage;
};

}    // namespace Ombrelix::Export

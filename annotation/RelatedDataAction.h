#pragma once

#include "model/DataDescriptor.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"
#include "utils/Utils.h"

#include <QListWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace Ombrelix {

class DataDescriptor;
class GlIsolineRenderer;
class ImageRegistrationWidget;
class LinkPose;
class SharedImageSet;

/// A list in which a click on the selected item (without modifier) deselects it.
class DeselectableQListWidget : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

/// The tool "Related Data": lists the datasets registered to the current one; choosing one loads its image as the
/// dataset's related image and its stored label map of the active layer, outlines that label map in the views,
/// offers the registration panel to align the related image (the label map moves along, and the entry's pose
/// follows the image) and copies the related labels into the current dataset.
///
/// Everything it holds of a dataset (the selected row, the related label map and its outline, the related image)
/// is dropped when the dataset changes, so nothing refers to data of an earlier dataset.
class RelatedDataAction : public AnnotationAction, public SignalReceiver
{
public:
    RelatedDataAction();
    ~RelatedDataAction() override;

    void init() override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const&, bool local) const override { return local; }
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Related Data"; }
    QString description() const override { return "Manage Data related to the current one"; }
    QString docPath() const override { return {}; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;

    /// Copies the selected related dataset's stored labels into the active layer (on the current image's grid).
    void copyRelatedLabels();
    void updateImageLabel();
    void setRelatedLabelMapVisible(bool visible, bool recreate);
    void setLinkPose(bool on);
    void addRelatedToListWidget(QString const& name, QString const& identifier);
    /// The descriptor of the current dataset's selected related entry, or null.
    DataDescriptor* selectedRelatedProjectData() const;

    DeselectableQListWidget* listWidget() const { return m_list; }
    QPushButton* copyButton() const { return m_copyButton; }
    QLabel* hintLabel() const { return m_hint; }
    QLabel* thumbnailLabel() const { return m_thumbnail; }
    ImageRegistrationWidget* registrationWidget() const { return m_registration; }
    SharedImageSet* relatedImage() const { return m_relatedImage; }
    SharedImageSet* relatedLabelMap() const { return m_relatedLabelMap.get(); }
    GlIsolineRenderer* outlineRenderer() const { return m_outline.get(); }
    int selectedRow() const { return m_selectedRow; }

private:
    /// The current dataset's image, which the registration panel aligns the related image with; null without one.
    SharedImageSet* fixedImage() const;
    void rebuildList();
    void fillList();
    void selectionChanged();
    void releaseRelatedData();
    void loadRelated(DataDescriptor::RelatedData const& entry, DataDescriptor const& related);
    void recordPose();
    /// The related label map takes the names and colours of the active layer's labels.
    void takeLayerLabels();

    ImageRegistrationWidget* m_registration = nullptr;
    /// The current dataset's related image, which the dataset owns.
    DataPointer<SharedImageSet> m_relatedImage;
    std::unique_ptr<SharedImageSet> m_relatedLabelMap;
    std::unique_ptr<GlIsolineRenderer> m_outline;
    std::unique_ptr<LinkPose> m_linkPose;
    QPushButton* m_copyButton = nullptr;
    DeselectableQListWidget* m_list = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_thumbnail = nullptr;
    int m_selectedRow = -1;
    bool m_showRelatedLabelMap = true;
    Utils::AutoDisconnectSignals m_dataSetConnections;
    std::shared_ptr<SignalConnection> m_poseConnection;
};

}    // namespace Ombrelix

#pragma once

#include "annotation/GlAnnotationsPreview.h"
#include "model/DataSet.h"
#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

#include <QStandardItemModel>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace Ombrelix {

class LabelSelector;
class FramedWidgetWithButtons;
class GlLabelRenderer;
class LabelMappingsWidget;
class SharedImageSet;

/// The tool "Import": brings outside data into the loaded dataset.
///
/// Label maps: a label-map file, a mesh file (turned into a label map on the dataset image) or another pixelwise
/// layer of the dataset is the source; the user maps its values to labels of the active layer, sees the result as a
/// half-transparent preview and applies it as one undo level over all frames. Voxels that hold a locked label keep it.
///
/// Geometric annotations: an annotation file (XML or `.oxf`) is listed by type with a check box per annotation; the
/// checked ones are previewed and "Apply" makes them the active geometric layer's annotations. That replacement has
/// no undo level (the undo stacks hold label maps only), so it asks first when the layer already holds annotations.
class ImportAction : public AnnotationAction, public SignalReceiver
{
public:
    using Mappings = std::vector<std::pair<int, int>>;
    using Annotations = DataSet::Annotations;

    ImportAction();
    ~ImportAction() override;

    void init() override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Import"; }
    QString description() const override { return "Define labels from a label map or mesh file"; }
    QString docPath() const override { return "annotation.html#import"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;

    /// The file filter of "Import from File...": all supported files first, then one entry per kind.
    static QString labelFileFilter();
    /// Whether the file is read as a mesh: its last suffix, in any letter case, names a mesh format.
    static bool isMeshFile(QString const& path);

    /// Tears the mapping rows down and refreshes the preview (the source stays).
    void clearMappings();
    /// Rebuilds the mapping rows for the source and the active layer.
    void reloadMappings();
    /// Recomputes the preview from the source, the rows and the locked labels, or removes it.
    void refreshPreview();
    /// Loads a file source (a mesh when `isMesh`); the current source is dropped first.
    void selectLabelMap(QString const& path, bool isMesh);
    /// Takes a clone of the dataset's working label map of another pixelwise layer as the source.
    void selectLayer(std::size_t layerIndex);
    void clearLabelMap();
    /// Takes the preview into the active layer (the "Apply" button). When it would clear labels shown, asks first,
    /// naming the source and what would go, where the source holds no label and where its value is mapped to
    /// Background or ignored: Replace (the default) takes the preview as it is, Merge (offered where the source holds
    /// no label somewhere) keeps the shown labels there. The label map is shown again afterwards.
    void importLabelMap();

    /// The shown labels an import clears (voxels per label value), by why.
    struct ClearedLabels
    {
        /// Where the source holds no label (0).
        std::map<int, std::int64_t> whereSourceEmpty;
        /// Where the source holds a value that the mapping sends to Background, or that no row maps.
        std::map<int, std::int64_t> mappedAway;
    };
    /// The voxels that hold a label (not 0) in `current` and 0 in `imported`, split by what `source` holds there.
    static ClearedLabels clearedLabels(SharedImageSet const& current, SharedImageSet const& source, SharedImageSet const& imported);
    /// Where `imported` holds 0 and `source` holds no label, `imported` takes the label of `current`; a value the user
    /// mapped to Background (or that is ignored) still clears its voxels.
    static void keepShownLabelsWhereSourceEmpty(SharedImageSet const& current, SharedImageSet const& source, SharedImageSet& imported);

    /// Writes into `target`, wherever the source voxel holds a listed value, the value of the last pair listing it.
    /// Null when the replacement fails.
    static std::unique_ptr<SharedImageSet> generateImportedLabelmap(std::unique_ptr<SharedImageSet> target,
                                                                    std::shared_ptr<SharedImageSet> source, Mappings const& mappings);
    /// Puts back, in `preview`, every voxel where `current` holds a locked label.
    static void resetLockedLabel(SharedImageSet const& current, SharedImageSet& preview, std::array<bool, 256> const& locked);

    /// Replaces the pending imported annotations and rebuilds their list and preview; an empty list clears them.
    void loadAnnotations(Annotations annotations);
    /// Reads an annotation file (XML or `.oxf`) and lists its annotations; a failure keeps the pending ones.
    void loadAnnotationFile(QString const& path);
    /// The checked annotations, per frame.
    Annotations extractSelectedAnnotationsFromModel() const;
    /// Makes the checked annotations the active geometric layer's (the annotations "Apply" button).
    void applyImportedAnnotations();
    /// Brings the frame and the point of the annotation at this list index into the views.
    void jumpToAnnotation(QModelIndex const& index);

    std::shared_ptr<SharedImageSet> const& sourceLabelMap() const { return m_source; }
    SharedImageSet const* previewLabelMap() const { return m_preview.get(); }
    std::string const& sourceDescription() const { return m_sourceDescription; }
    LabelMappingsWidget* mappingsWidget() const { return m_mappings; }
    GlLabelRenderer* previewRenderer() const { return m_previewRenderer.get(); }
    GlAnnotationsPreview* annotationPreview() const { return m_annotationPreview.get(); }
    QStandardItemModel& annotationModel() { return m_annotationModel; }
    Annotations const& importedAnnotations() const { return m_importedAnnotations; }
    /// The pixelwise layers offered by "Import from other Layer...": (layer index, name), in project order.
    std::vector<std::pair<std::size_t, QString>> otherLayers() const;

    QWidget* page() const { return m_page; }
    QPushButton* selectFileButton() const { return m_selectFile; }
    QPushButton* selectLayerButton() const { return m_selectLayer; }
    QPushButton* importButton() const { return m_importButton; }
    QCheckBox* showPreviewCheckBox() const { return m_showPreview; }
    QGroupBox* labelMapBox() const { return m_labelMapBox; }
    QGroupBox* annotationsBox() const { return m_annotationsBox; }
    QPushButton* applyAnnotationsButton() const { return m_applyAnnotations; }
    QTreeView* annotationsView() const { return m_annotationsView; }
    FramedWidgetWithButtons* mappingFrame() const { return m_mappingFrame; }

private:
    void tearDownMappings();
    void removePreview();
    std::optional<std::unique_ptr<SharedImageSet>> loadMeshSource(QString const& path);
    std::optional<std::unique_ptr<SharedImageSet>> loadFileSource(QString const& path);
    void chooseFile();
    void chooseLayer();
    void chooseAnnotationFile();
    void showAutomaticMappingsMenu();
    void refreshBoxes();
    void followFrame(int frame);
    void addTypeRows(std::vector<GeometricAnnotationType> const& types);
    void refreshAnnotationPreview();
    bool confirmAnnotationReplacement() const;
    std::vector<GeometricAnnotationType> activeAnnotationTypes() const;

    QWidget* m_page = nullptr;
    QGroupBox* m_labelMapBox = nullptr;
    QGroupBox* m_labelsBox = nullptr;
    QGroupBox* m_annotationsBox = nullptr;
    QPushButton* m_selectFile = nullptr;
    QPushButton* m_selectLayer = nullptr;
    QLabel* m_noPixelwiseLabel = nullptr;
    QCheckBox* m_showPreview = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_selectAnnotations = nullptr;
    QPushButton* m_applyAnnotations = nullptr;
    QTreeView* m_annotationsView = nullptr;
    LabelSelector* m_labelSelector = nullptr;
    FramedWidgetWithButtons* m_mappingFrame = nullptr;
    LabelMappingsWidget* m_mappings = nullptr;

    std::string m_sourceDescription;
    /// The source as the user reads it: "the file liver.nii.gz" or "the layer 'Vessels'" (its kind: `m_sourceKind`).
    QString m_sourceName;
    QString m_sourceKind;
    std::shared_ptr<SharedImageSet> m_source;
    std::unique_ptr<SharedImageSet> m_preview;
    std::unique_ptr<GlLabelRenderer> m_previewRenderer;
    std::array<bool, 256> m_lockedSnapshot{};
    std::shared_ptr<SignalConnection> m_frameConnection;

    Annotations m_importedAnnotations;
    QStandardItemModel m_annotationModel;
    std::unique_ptr<GlAnnotationsPreview> m_annotationPreview;
};

}    // namespace Ombrelix

/*
 * Wraps the function with which each view overlay builds its display-options widget. When an
 * overlay asks for a widget, the stored original builds it and, if the result is a 2D options
 * widget, its add button is swapped. A click on the new button asks for a name and a scope, then
 * hands the widget's window and level to the annotation view. Only the views present at
 * construction are wrapped, so the display must have its views by then.
 */
#include "annotation/DisplayOptionsWidgetOverwrite.h"

#include "annotation/AnnotationView.h"
#include "model/DataSet.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DisplayOptions2dWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ombrelix {

DisplayOptionsWidgetOverwrite::DisplayOptionsWidgetOverwrite(AnnotationView& view) : m_view(view)
{
    for (GUI::View* shown : view.display().views())
    {
        auto* const overlay = dynamic_cast<InteractiveViewOptionsOverlay*>(shown->overlay(RadiologyViewOverlays::ViewOptions));
        if (!overlay)
            continue;
        // The original is saved before it is replaced: the wrapper looks it up here on each call,
        // and the destructor restores it from here.
        m_creators[overlay] = overlay->displayOptionsWidgetCreator();
        overlay->setDisplayOptionsWidgetCreator([this, overlay](Data* data, GUI::RadiologyDisplay& display, GUI::View& target) {
            // Calling an empty std::function would throw, so an overlay without an original
            // creator gets a null widget instead.
            auto const stored = m_creators.find(overlay);
            if (stored == m_creators.end() || !stored->second)
                return std::unique_ptr<QWidget>();
            std::unique_ptr<QWidget> widget = stored->second(data, display, target);
            // A widget of another type, or null, is handed on unchanged.
            if (auto* const options = dynamic_cast<DisplayOptions2dWidget*>(widget.get()))
                addExtendedWindowingPresets(options);
            return widget;
        });
    }
}

DisplayOptionsWidgetOverwrite::~DisplayOptionsWidgetOverwrite()
{
    // Every creator goes back, so that no overlay keeps one that points into this screen.
    for (auto& [overlay, creator] : m_creators)
        overlay->setDisplayOptionsWidgetCreator(std::move(creator));
    m_creators.clear();
}

void DisplayOptionsWidgetOverwrite::addExtendedWindowingPresets(DisplayOptions2dWidget* widget)
{
    QAbstractButton* const old = widget ? widget->getAddPresetButton() : nullptr;
    if (!old)
        return;
    auto* add = new QPushButton("Add");
    add->setObjectName("ExtendedAddPresetButton");
    // The widget is the connection's context object, so Qt drops the connection together with the
    // widget whose pointer the lambda holds.
    QObject::connect(add, &QPushButton::clicked, widget, [this, widget] { runPresetDialog(widget); });
    UI::replaceWidget(old, add);
}

void DisplayOptionsWidgetOverwrite::runPresetDialog(DisplayOptions2dWidget* widget)
{
    DataSet const* const current = m_view.currentDataSet();
    // Without a dataset or an image the dialog still opens, with the name of the NA modality in
    // its check box.
    Data::Modality const modality = current && current->image ? current->image->modality() : Data::Modality::NA;
    std::optional<PresetDialogAnswer> const answer = askPresetName(QString::fromStdString(Data::modalityString(modality)));
    DisplayOptions2d const* const options = widget ? widget->displayOptions() : nullptr;
    // A cancelled dialog, or a widget without display options, leaves the presets as they are.
    if (!answer || !options)
        return;
    m_view.addWindowingPreset({answer->name.toStdString(), options->window(), options->level()}, answer->forModality);
}

std::optional<PresetDialogAnswer> askPresetName(QString const& modalityName)
{
    QDialog dialog(nullptr, Qt::Popup);
    dialog.setObjectName("PresetDialog");
    dialog.setWindowTitle("Enter Preset Name");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Enter a name to identify this preset", &dialog));
    auto* name = new QLineEdit(&dialog);
    name->setObjectName("PresetName");
    layout->addWidget(name);
    auto* forModality =
        new QCheckBox(QString("Use for all datasets with %1 modality").arg(modalityName.isEmpty() ? QString("Unknown") : modalityName), &dialog);
    forModality->setObjectName("ForModality");
    forModality->setChecked(true);
    layout->addWidget(forModality);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (UI::execDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    // The line edit and the check box are children of the local dialog and are destroyed with it,
    // so their values are copied out before returning.
    return PresetDialogAnswer{name->text(), forModality->isChecked()};
}

}    // namespace Ombrelix

#pragma once

#include "export/ExportOptions.h"
#include "sdk/core/Signal.h"

#include <QWidget>

#include <cstddef>
#include <vector>

class QLabel;
class QSpinBox;

namespace Ombrelix {

class DataDescriptor;
class Project;
class TagFilterDropDown;

namespace Export {

/// The imagewise-classification page of the label-encoding editor: rows pairing a label value with a tag filter. A
/// dataset takes the value of the first row whose filter accepts its tags; beside each row, how many of the datasets
/// last given to `updateMatchingText` fall into it.
class TagsEncodingWidget : public QWidget, public SignalReceiver
{
    Q_OBJECT

public:
    struct State
    {
        QSpinBox* valueSpinBox = nullptr;
        TagFilterDropDown* filterDropDown = nullptr;
        QLabel* matchingLabel = nullptr;
    };

    explicit TagsEncodingWidget(Project const& project);
    ~TagsEncodingWidget() override;

    /// One default row per tag type of the project, valued 1, 2, ...
    void refresh();
    /// Deletes every row, and nothing else.
    void clear();
    /// Appends a default row (value = row count, at most 255; filter without conditions).
    State& addState();
    void recreateLayoutFromState();
    /// Removes the row; an index that no longer exists does nothing.
    void removeState(std::size_t index);

    void updateMatchingText(std::vector<DataDescriptor*> const& datasets) const;

    void setState(ExportOptions::TagsEncodingOptions options);
    ExportOptions::TagsEncodingOptions state() const;

    std::vector<State> const& states() const { return m_states; }
    /// The add button below the rows; the delete button of row i (null for row 0).
    QWidget* addButton() const { return m_addButton; }
    QWidget* deleteButton(std::size_t row) const;

signals:
    void filtersChanged();

private:
    void deleteRows();

    Project const& m_project;
    QWidget* m_contentWidget = nullptr;
    std::vector<State> m_states;
    QWidget* m_addButton = nullptr;
    std::vector<QWidget*> m_deleteButtons;
};

}    // namespace Export
}    // namespace Ombrelix

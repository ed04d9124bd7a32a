#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "sdk/qt/ParamControl.h"

#include <QPointer>

#include <string>
#include <vector>

class QComboBox;
class QToolButton;
class QWidget;

namespace Ombrelix {

/// The chooser of the active Python environment: a combo box of the known environments (interpreter paths, repeats
/// allowed) with buttons that add one through a file dialog and remove the selected one. No entry is selected until
/// one is chosen: filling the list or removing the selected entry selects none.
///
/// Its widgets are made without a parent: whoever shows the container widget owns it; the control never deletes
/// it. GUI thread.
class ActiveEnvironmentControl : public ParamControl, public Configurable
{
public:
    explicit ActiveEnvironmentControl(std::string const& name);
    ~ActiveEnvironmentControl() override;

    void setEnvironments(std::vector<std::string> list);
    std::vector<std::string> const& environments() const { return m_environments; }
    /// Selects the first entry with exactly this text; an unknown path is added to the list first, an empty one
    /// selects none.
    void setActiveEnvironment(std::string const& path);
    /// The selected entry; empty when none is selected.
    std::string activeEnvironment() const;

    void updateValue(std::string const& value, Properties::Attributes const& attributes) override;
    void retrieveValue(Properties& properties) const override;
    QWidget* widget() const override;

    /// Reads the list from the entry "environments" (empty when missing or unreadable); nothing for null.
    void configure(Properties const* properties) override;
    /// Writes the list under "environments"; nothing for null.
    void configuration(Properties* properties) const override;

    /// The new selected text after every change of the selection.
    Signal<std::string const&> activeEnvironmentChanged;

private:
    void updateComboBoxItems();
    void addEnvironment();
    void removeEnvironment();

    std::vector<std::string> m_environments;
    QPointer<QWidget> m_widget;
    QComboBox* m_comboBox = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
};

}    // namespace Ombrelix

#pragma once

#include "sdk/core/Properties.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

namespace Ombrelix {

/// The editor of one named parameter in a `PropertiesWidget`: it shows the stored value and writes the edited one
/// back under its parameter name.
class ParamControl : public QObject
{
public:
    explicit ParamControl(std::string paramName, QObject* parent = nullptr);

    std::string const& paramName() const { return m_paramName; }

    /// Shows `value`, the parameter's text form, with the parameter's display attributes.
    virtual void updateValue(std::string const& value, Properties::Attributes const& attributes) = 0;
    /// Writes the edited value under the parameter name into `properties`.
    virtual void retrieveValue(Properties& properties) const = 0;
    /// The widget that edits the value; null once it has been destroyed.
    virtual QWidget* widget() const = 0;

private:
    std::string m_paramName;
};

/// A control shown with a label of its own (and a tool tip) before it; it edits the wrapped control's parameter.
/// The wrapped control belongs to this one; its widget is placed in this one's row, which belongs to whoever shows
/// it (this control deletes it only when nobody took it over).
class LabeledParamControl : public ParamControl
{
public:
    LabeledParamControl(QString const& label, std::unique_ptr<ParamControl> control, QString const& toolTip);
    ~LabeledParamControl() override;

    void updateValue(std::string const& value, Properties::Attributes const& attributes) override;
    void retrieveValue(Properties& properties) const override;
    QWidget* widget() const override;

private:
    std::unique_ptr<ParamControl> m_control;
    QPointer<QWidget> m_row;
};

}    // namespace Ombrelix

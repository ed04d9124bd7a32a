/*
 * Gives an editor a parameter name and can wrap one in a captioned row, passing loading and
 * storing straight through to it.
 */
#include "sdk/qt/ParamControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace Ombrelix {

ParamControl::ParamControl(std::string paramName, QObject* parent) : QObject(parent), m_paramName(std::move(paramName)) {}

// The control must not be null: its name is read for the base, which is initialised before
// m_control takes the pointer over.
LabeledParamControl::LabeledParamControl(QString const& label, std::unique_ptr<ParamControl> control, QString const& toolTip)
    : ParamControl(control->paramName()), m_control(std::move(control)), m_row(new QWidget)
{
    auto* layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, m_row);
    caption->setToolTip(toolTip);
    layout->addWidget(caption);
    if (QWidget* edit = m_control->widget())
        layout->addWidget(edit, 1);
}

LabeledParamControl::~LabeledParamControl()
{
    // A row with a parent is deleted by that parent, and m_row reads null once that has happened.
    if (m_row && !m_row->parent())
        delete m_row;
}

void LabeledParamControl::updateValue(std::string const& value, Properties::Attributes const& attributes)
{
    m_control->updateValue(value, attributes);
}

void LabeledParamControl::retrieveValue(Properties& properties) const
{
    m_control->retrieveValue(properties);
}

QWidget* LabeledParamControl::widget() const
{
    return m_row;
}

}    // namespace Ombrelix

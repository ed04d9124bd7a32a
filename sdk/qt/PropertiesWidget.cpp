/*
 * Builds a form from a property block and later writes the edits back. Loading clears the old
 * rows, then pairs each parameter that is not hidden with an installed control or a built-in
 * editor and keeps the pair in m_rows. Storing walks those rows, so it covers only what the last
 * load showed. Controls live in m_controls across loads, while built-in editors belong to the form
 * and go with their rows.
 */
#include "sdk/qt/PropertiesWidget.h"

#include "sdk/core/String.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace Ombrelix {
namespace {

using PropertiesDetail::ParamKind;

// A missing attribute and an empty one give the same result, so callers test only for empty.
std::string attribute(Properties::Param const& param, std::string const& key)
{
    auto const found = param.attributes.find(key);
    return found == param.attributes.end() ? std::string() : found->second;
}

// The texts are trimmed here, so "Low, High" gives "Low" and "High"; choiceKeys does not trim its
// entries.
QStringList choices(Properties::Param const& param)
{
    QStringList texts;
    for (std::string const& text : String::split(attribute(param, "values"), ","))
        texts.append(QString::fromStdString(text).trimmed());
    return texts;
}

std::vector<std::string> choiceKeys(Properties::Param const& param)
{
    std::string const keys = attribute(param, "keys");
    return keys.empty() ? std::vector<std::string>() : String::split(keys, ",");
}

}    // namespace

// A virtual call in a constructor reaches this class's setProperties, not an override in a derived
// class.
PropertiesWidget::PropertiesWidget(Properties const* properties, QWidget* parent) : QWidget(parent), m_layout(new QFormLayout(this))
{
    setProperties(properties);
}

// The controls go before the widget tree that holds their rows.
PropertiesWidget::~PropertiesWidget()
{
    m_rows.clear();
    m_controls.clear();
}

void PropertiesWidget::setParamControl(std::string const& name, std::unique_ptr<ParamControl> control)
{
    m_controls[name] = std::move(control);
}

void PropertiesWidget::setProperties(Properties const* properties)
{
    clearRows();
    if (!properties)
        return;
    for (Properties::Param const& param : properties->params())
    {
        if (attribute(param, "hidden") == "true")
            continue;
        // The row copies the parameter, so the form does not need the block after this call.
        Row row{param, nullptr, nullptr};
        QString const label = QString::fromStdString(attribute(param, "label").empty() ? param.name : attribute(param, "label"));
        auto const custom = m_controls.find(param.name);
        // A control whose widget has been destroyed is passed over, and the parameter gets a
        // built-in editor.
        if (custom != m_controls.end() && custom->second->widget())
        {
            row.control = custom->second.get();
            row.control->updateValue(param.value, param.attributes);
            if (dynamic_cast<LabeledParamControl*>(row.control))
                m_layout->addRow(row.control->widget());
            else
                m_layout->addRow(label, row.control->widget());
        }
        else
        {
            row.editor = makeEditor(param);
            m_layout->addRow(label, row.editor);
        }
        if (QWidget* shown = row.control ? row.control->widget() : row.editor)
            shown->setToolTip(QString::fromStdString(attribute(param, "tooltip")));
        m_rows.push_back(std::move(row));
    }
}

void PropertiesWidget::retrieveProperties(Properties* properties) const
{
    if (!properties)
        return;
    for (Row const& row : m_rows)
    {
        if (row.control)
        {
            row.control->retrieveValue(*properties);
            continue;
        }
        // Starting from the loaded copy keeps everything but the value as it was.
        Properties::Param param = row.param;
        param.value = editedValue(row);
        properties->setParamEntry(std::move(param));
    }
}

QWidget* PropertiesWidget::makeEditor(Properties::Param const& param)
{
    // Tested before "values", so a bool that also lists choices still gets a check box.
    if (param.kind == ParamKind::Bool)
    {
        auto* box = new QCheckBox(this);
        box->setObjectName(QString::fromStdString(param.name));
        box->setChecked(PropertiesDetail::parseBool(param.value).valueOr(false));
        return box;
    }
    if (!attribute(param, "values").empty())
    {
        auto* combo = new QComboBox(this);
        combo->addItems(choices(param));
        std::vector<std::string> const keys = choiceKeys(param);
        // With keys "l,m,h" and the value "m" the index is 1. A value that matches no key leaves
        // 0, the first entry, and of duplicate keys the last match wins.
        int index = 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == param.value)
                index = static_cast<int>(i);
        // Without keys the value is itself the position: "2" selects the third text, and text that
        // is no number selects the first.
        if (keys.empty())
            index = QString::fromStdString(param.value).toInt();
        combo->setCurrentIndex(index);
        return combo;
    }
    return new QLineEdit(QString::fromStdString(param.value), this);
}

// Reverses makeEditor, going by the editor's widget class. With keys "l,m,h" the third choice,
// index 2, is stored as "h"; without keys it is stored as "2".
std::string PropertiesWidget::editedValue(Row const& row) const
{
    if (auto const* box = qobject_cast<QCheckBox const*>(row.editor))
        return PropertiesDetail::formatBool(box->isChecked());
    if (auto const* combo = qobject_cast<QComboBox const*>(row.editor))
    {
        std::vector<std::string> const keys = choiceKeys(row.param);
        int const index = combo->currentIndex();
        if (index >= 0 && static_cast<std::size_t>(index) < keys.size())
            return keys[static_cast<std::size_t>(index)];
        // A choice that has no key of its own, as when there are more texts than keys, keeps the
        // loaded value.
        return keys.empty() ? std::to_string(index) : row.param.value;
    }
    if (auto const* line = qobject_cast<QLineEdit const*>(row.editor))
        return line->text().toStdString();
    return row.param.value;
}

void PropertiesWidget::clearRows()
{
    // Rows of installed controls leave the form without their widgets being deleted: the controls keep them.
    for (Row const& row : m_rows)
        if (row.control && row.control->widget())
            row.control->widget()->setParent(nullptr);
    // The rows go first, since removeRow deletes the editors they point to.
    m_rows.clear();
    while (m_layout->rowCount() > 0)
        m_layout->removeRow(0);
}

}    // namespace Ombrelix

#pragma once

#include "sdk/core/Properties.h"
#include "sdk/qt/ParamControl.h"

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QFormLayout;

namespace Ombrelix {

/// A generic form for the parameters of one property block: one row per parameter that is not marked hidden
/// (attribute "hidden" = "true"), labelled by its attribute "label" (else its name) with its "tooltip". A bool gets
/// a check box, a parameter with the attribute "values" (texts separated by ",", stored as the matching entry of
/// "keys", else as the position) a combo box, anything else a line edit. A control installed for a parameter name
/// takes that row over; one that shows its own label spans the row.
class PropertiesWidget : public QWidget
{
public:
    explicit PropertiesWidget(Properties const* properties = nullptr, QWidget* parent = nullptr);
    ~PropertiesWidget() override;

    /// Installs the control for the named parameter (rows are rebuilt at the next load).
    virtual void setParamControl(std::string const& name, std::unique_ptr<ParamControl> control);
    /// Rebuilds the rows from the block; nothing but an empty form for null.
    virtual void setProperties(Properties const* properties);
    /// Writes the shown parameters with their edited values into the block (their kind, type and attributes as
    /// loaded); nothing for null.
    virtual void retrieveProperties(Properties* properties) const;

private:
    struct Row
    {
        Properties::Param param;
        QWidget* editor = nullptr;
        ParamControl* control = nullptr;
    };

    QWidget* makeEditor(Properties::Param const& param);
    std::string editedValue(Row const& row) const;
    void clearRows();

    QFormLayout* m_layout = nullptr;
    std::map<std::string, std::unique_ptr<ParamControl>> m_controls;
    std::vector<Row> m_rows;
};

}    // namespace Ombrelix

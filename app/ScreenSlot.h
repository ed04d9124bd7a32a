#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Properties.h"

#include <QWidget>

namespace Ombrelix::Dadoru {

/// The place of one screen of the project window (Database, Annotation, Experiments, Export) while that screen is
/// not built: it shows the screen's name and keeps the screen's saved state as it was read, so that writing the
/// project file loses nothing that the screen (or the headless export) reads later.
class ScreenSlot : public QWidget, public Configurable
{
public:
    ScreenSlot(QString const& name, QWidget* parent = nullptr);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    Properties m_state;
};

}    // namespace Ombrelix::Dadoru

#pragma once

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

#include <algorithm>

namespace Ombrelix::PluginTest {

/// The action a user reaches through the window's menus along `path`, or null.
inline QAction* menuAction(QMainWindow& window, QStringList path)
{
    QList<QAction*> actions = window.menuBar()->actions();
    QString const last = path.takeLast();
    for (QString const& level : path)
    {
        auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* action) { return action->menu() && action->text() == level; });
        if (found == actions.end())
            return nullptr;
        actions = (*found)->menu()->actions();
    }
    auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* action) { return action->text() == last; });
    return found == actions.end() ? nullptr : *found;
}

/// The editor of the parameter row labelled `label` in a panel's form, or null.
template <typename Editor>
Editor* editorOf(QWidget& panel, QString const& label)
{
    for (QFormLayout* form : panel.findChildren<QFormLayout*>())
        for (int row = 0; row < form->rowCount(); ++row)
            if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole))
                if (auto* text = qobject_cast<QLabel*>(item->widget()); text && text->text() == label)
                    return qobject_cast<Editor*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
    return nullptr;
}

}    // namespace Ombrelix::PluginTest

/*
 * Answers an AnnotationAction's compatibility questions from public fields that a test may change
 * between calls, while the text and the read-only flag are fixed at construction. Activation,
 * deactivation, dataset changes and input events go into one list in order of arrival, so their
 * sequence can be checked as well as their number.
 */
#pragma once

#include "tools/AnnotationAction.h"

#include <QEvent>
#include <QWidget>

#include <functional>
#include <vector>

namespace Ombrelix::TestSupport {

/// A tool that only has a name and answers what it is told; it records what the panel calls.
class StandInAction : public AnnotationAction
{
public:
    explicit StandInAction(QString text, bool readOnly = false) : m_text(std::move(text)), m_readOnly(readOnly) {}

    bool isProjectCompatible() const override { return projectCompatible; }
    bool isProjectCompatible(Flags<Project::ProjectType> const&, bool) const override { return projectCompatible; }
    bool areActiveLayersCompatible() const override { return layersCompatible; }
    bool isDataSetCompatible(DataSet const&) const override { return dataSetCompatible; }
    // Tells from the inherited dataset whether one was set or taken away.
    void dataSetChanged() override { calls.push_back(dataSet ? "dataSet" : "noDataSet"); }
    QIcon icon() const override { return {}; }
    QString text() const override { return m_text; }
    QString description() const override { return "Does what " + m_text + " does"; }
    QString docPath() const override { return docPathText; }
    bool isReadOnly() const override { return m_readOnly; }
    // Each call makes a new widget without a parent, whatever is passed in, so the caller has to
    // take ownership.
    QWidget* ui(QWidget*) override { return withPage ? new QWidget : nullptr; }
    void activate() override { calls.push_back("activate"); }
    void deactivate() override { calls.push_back("deactivate"); }
    bool inputEvent(QEvent* event) override
    {
        calls.push_back("input");
        // The event is already recorded, consumed or not. An empty function counts as not consumed
        // and is tested first because calling it would throw.
        return consumeInput && consumeInput(event);
    }

    bool projectCompatible = true;
    bool layersCompatible = true;
    bool dataSetCompatible = true;
    bool withPage = true;
    QString docPathText;
    std::function<bool(QEvent*)> consumeInput;
    std::vector<std::string> calls;

private:
    QString m_text;
    bool m_readOnly;
};

}    // namespace Ombrelix::TestSupport

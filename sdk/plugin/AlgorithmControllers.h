#pragma once

#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/image/DataList.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Ombrelix {

class IoAlgorithm;
class PropertiesWidget;

/// The standard panel of an algorithm: its parameters and a "Compute" button. Computing configures the algorithm
/// from the panel, runs it and hands the outputs, through `postprocessOutput`, to `outputReady`.
class DefaultAlgorithmController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    /// `showTitle` puts the title above the parameters; the last flag (compute on every edit) is not offered here.
    DefaultAlgorithmController(Algorithm* algorithm, QString title, bool showTitle, bool computeOnChange);
    ~DefaultAlgorithmController() override;

    void init() override;

    /// Where the outputs go (the host sets it); without one they are dropped.
    std::function<void(OwningDataList)> outputReady;

    QPushButton* computeButton() const { return m_computeButton; }
    /// Shows the algorithm's current values in the panel (after the code changed one).
    void showAlgorithmValues();

protected:
    virtual void onCompute();
    /// Configures the algorithm with the values edited in the panel.
    void applyEditedValues();
    virtual OwningDataList postprocessOutput(OwningDataList outputs) { return outputs; }

private:
    QString m_title;
    bool m_showTitle;
    PropertiesWidget* m_parameters = nullptr;
    QPushButton* m_computeButton = nullptr;
};

/// The standard panel of a reader or writer: its parameters and a button that runs it.
class IoController : public DefaultAlgorithmController
{
    Q_OBJECT

public:
    IoController(IoAlgorithm* algorithm, bool showTitle, bool runButton);
};

/// The frame the host puts around a panel in its dock: the algorithm's name and a close button over the panel.
/// A resizable frame gives the panel all the height of its dock; a fixed one keeps the panel at its own height and
/// asks its dock for no more.
class DefaultControllerDecorator : public QWidget, public ControllerDecorator
{
    Q_OBJECT

public:
    DefaultControllerDecorator(QString const& title, QWidget* panel, QWidget* parent = nullptr);

    void setHeaderParts(int parts) override;
    void setResizable(bool resizable);
    bool isResizable() const { return m_resizable; }

    /// Emitted when the user closes the panel.
    std::function<void()> closeRequested;

private:
    QLabel* m_title;
    QToolButton* m_close;
    QVBoxLayout* m_layout;
    bool m_resizable = false;
};

}    // namespace Ombrelix

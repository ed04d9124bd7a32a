/*
 * Keeps a list of environment paths and a combo box that mirrors it in the same order, and reports
 * changes of the selected text. Whatever changes the list then calls updateComboBoxItems(), which
 * refills the box and carries the selection over by its text. The selection lives in the box
 * alone, so list and choice are stored separately: configure() and configuration() handle the
 * list, updateValue() and retrieveValue() the choice. Setting a choice that the list lacks also
 * extends the list.
 */
#include "python/ActiveEnvironmentControl.h"

#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>

namespace Ombrelix {
namespace {

// An environment is an interpreter, which names the library it runs on, or a Python library itself.
QString const interpreterFilter = "Python Interpreter (python*);;Python Library (libpython*.so*);;All Files (*)";

/// A file chosen by the user, or by the dialog seam's answerer; empty when cancelled. Symbolic links stay as
/// chosen, so that a virtual environment's bin/python3 is kept instead of the interpreter it points to.
QString chooseInterpreter(QWidget* parent)
{
    // The seam is asked first; the real file dialog opens only when it gives no answer. An answer
    // without paths becomes an empty string through value(0), which addEnvironment() treats as
    // cancelled.
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::OpenFile;
    request.key = "PythonInterpreter";
    request.title = QObject::tr("Select Python Interpreter");
    request.options = interpreterFilter.split(";;");
    if (std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request))
        return answer->paths.value(0);
    return QFileDialog::getOpenFileName(parent, request.title, QString(), interpreterFilter, nullptr, QFileDialog::DontResolveSymlinks);
}

// The text stands in when the icon has no image. The button has no parent yet; setLayout() on the
// container adopts it.
QToolButton* iconButton(char const* icon, QString const& fallbackText)
{
    auto* button = new QToolButton;
    QIcon const image = QtHelpers::generateMultiSizeIcon(icon);
    if (image.isNull())
        button->setText(fallbackText);
    else
        button->setIcon(image);
    return button;
}

}    // namespace

ActiveEnvironmentControl::ActiveEnvironmentControl(std::string const& name) : ParamControl(name)
{
    m_comboBox = new QComboBox;
    m_comboBox->setEditable(false);
    QObject::connect(m_comboBox, &QComboBox::currentTextChanged, this,
                     [this](QString const& text) { activeEnvironmentChanged.emitSignal(text.toStdString()); });
    m_addButton = iconButton("IconAdd", "+");
    QObject::connect(m_addButton, &QToolButton::clicked, this, [this] { addEnvironment(); });
    m_removeButton = iconButton("IconRemove", "-");
    QObject::connect(m_removeButton, &QToolButton::clicked, this, [this] { removeEnvironment(); });

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_comboBox, 1);
    layout->addWidget(m_addButton);
    layout->addWidget(m_removeButton);
    m_widget = new QWidget;
    m_widget->setLayout(layout);
}

// The container belongs to whoever shows it; until someone took it over, nobody else would delete it.
ActiveEnvironmentControl::~ActiveEnvironmentControl()
{
    // The QPointer turns null once the container's owner has deleted it, which prevents a second
    // delete here.
    if (m_widget && !m_widget->parent())
        delete m_widget;
}

void ActiveEnvironmentControl::setEnvironments(std::vector<std::string> list)
{
    // A selected entry that the new list lacks is deselected by the refill, and listeners get an
    // empty text.
    m_environments = std::move(list);
    updateComboBoxItems();
}

void ActiveEnvironmentControl::setActiveEnvironment(std::string const& path)
{
    if (path.empty())
    {
        m_comboBox->setCurrentIndex(-1);
        return;
    }
    int index = m_comboBox->findText(QString::fromStdString(path), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
    {
        m_environments.push_back(path);
        updateComboBoxItems();
        // The box follows the list's order, so the path just appended is its last item.
        index = m_comboBox->count() - 1;
    }
    m_comboBox->setCurrentIndex(index);
}

std::string ActiveEnvironmentControl::activeEnvironment() const
{
    return m_comboBox->currentText().toStdString();
}

void ActiveEnvironmentControl::updateValue(std::string const& value, Properties::Attributes const&)
{
    setActiveEnvironment(value);
}

void ActiveEnvironmentControl::retrieveValue(Properties& properties) const
{
    properties.setParam(paramName(), activeEnvironment());
}

QWidget* ActiveEnvironmentControl::widget() const
{
    return m_widget;
}

void ActiveEnvironmentControl::configure(Properties const* properties)
{
    if (!properties)
        return;
    m_environments.clear();
    properties->param("environments", m_environments);
    updateComboBoxItems();
}

void ActiveEnvironmentControl::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("environments", m_environments);
    properties->setParamType("environments", PropertiesDetail::StringListParamType);
}

void ActiveEnvironmentControl::updateComboBoxItems()
{
    // Refilling keeps the chosen entry and chooses none in its place: an entry is active only when chosen.
    QString const chosen = m_comboBox->currentText();
    {
        // clear() and the first addItem() change the current item, the latter by selecting index
        // 0. Unblocked, listeners would see these passing states.
        QSignalBlocker const quiet(m_comboBox);
        m_comboBox->clear();
        for (std::string const& environment : m_environments)
            m_comboBox->addItem(QString::fromStdString(environment));
        m_comboBox->setCurrentIndex(chosen.isEmpty() ? -1 : m_comboBox->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    // The blocker also hides a real change, such as a selected entry that is gone from the list,
    // so that one is announced by hand.
    if (m_comboBox->currentText() != chosen)
        emit m_comboBox->currentTextChanged(m_comboBox->currentText());
    m_removeButton->setEnabled(!m_environments.empty());
}

void ActiveEnvironmentControl::addEnvironment()
{
    QString const path = chooseInterpreter(m_widget);
    if (path.isEmpty())
        return;
    m_environments.push_back(path.toStdString());
    updateComboBoxItems();
    // The search runs from the top: adding A to the list A, B gives A, B, A with the first A
    // selected.
    setActiveEnvironment(m_environments.back());
}

void ActiveEnvironmentControl::removeEnvironment()
{
    std::string const current = activeEnvironment();
    auto const found = std::find(m_environments.begin(), m_environments.end(), current);
    if (found != m_environments.end())
        m_environments.erase(found);
    // Deselecting before the refill keeps it from finding the same text again: with A, B, A and A
    // chosen, the remaining A would otherwise stay selected. Listeners get the empty text from
    // this call; the refill then sees no change.
    m_comboBox->setCurrentIndex(-1);
    updateComboBoxItems();
}

}    // namespace Ombrelix

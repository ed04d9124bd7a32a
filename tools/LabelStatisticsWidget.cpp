#include "tools/LabelStatisticsWidget.h"

#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Ombrelix {

namespace {

QWidget* selectorRow(QString const& label, QComboBox* selector)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(new QLabel(label));
    layout->addWidget(selector);
    return row;
}

/// The column headings are the table's first row (it carries the button that swaps the columns), not a header.
constexpr int headingRows = 1;

QTableWidgetItem* item(QString const& text, Qt::Alignment alignment, Qt::ItemFlags flags)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setTextAlignment(int(alignment));
    cell->setFlags(flags);
    return cell;
}

}    // namespace

LabelStatisticsWidget::LabelStatisticsWidget(QString const& title, QObject* parent)
    : m_table(new QTableWidget), m_unitSelector(new QComboBox), m_channelSelector(new QComboBox)
{
    if (auto* owner = qobject_cast<QWidget*>(parent))
        setParent(owner);
    setTitle(title);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setColumnCount(8);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

    m_unitSelector->addItem(tr("Intensity"));
    m_unitRow = selectorRow(tr("Unit:"), m_unitSelector);
    m_channelRow = selectorRow(tr("Channel:"), m_channelSelector);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_unitRow);
    layout->addWidget(m_channelRow);
}

LabelStatisticsWidget::~LabelStatisticsWidget() = default;

void LabelStatisticsWidget::clear()
{
    m_table->clearContents();
}

void LabelStatisticsWidget::showComputing()
{
    m_table->clearContents();
    m_table->setRowCount(1);
    m_table->setItem(0, 0, item(tr("Computing..."), Qt::AlignLeft | Qt::AlignVCenter, Qt::ItemIsEnabled));
    UI::keepRowsInSight(*m_table);
}

void LabelStatisticsWidget::fill(std::unordered_map<int, Utils::Statistics> const& statistics, std::vector<Entry> const& entries,
                                 ImageFacts const& image)
{
    std::vector<Entry const*> shown;
    for (Entry const& entry : entries)
        if (statistics.count(entry.key))
            shown.push_back(&entry);
    m_table->clearContents();
    m_table->setRowCount(int(shown.size()) + 1);

    Qt::Alignment const centred = Qt::AlignHCenter | Qt::AlignVCenter;
    QStringList const headings{"", tr("Name"), image.volume ? tr("Volumes") : tr("Areas"), tr("Mean"), tr("SD"), tr("Min"), tr("Max"), ""};
    for (int column = 0; column < headings.size(); ++column)
        m_table->setItem(0, column, item(headings[column], column == 1 ? Qt::AlignLeft | Qt::AlignVCenter : centred, Qt::NoItemFlags));
    auto* swap = new QToolButton;
    swap->setIcon(QIcon(":/as/icons/arrow-right.png"));
    swap->setStyleSheet("QToolButton { padding: 2px; }");
    connect(swap, &QToolButton::clicked, this, &LabelStatisticsWidget::swapColumns);
    m_table->setCellWidget(0, 7, swap);

    Qt::Alignment const right = Qt::AlignRight | Qt::AlignVCenter;
    Qt::ItemFlags const rowFlags = Qt::ItemIsEnabled;
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        int const row = int(i) + 1;
        Entry const& entry = *shown[i];
        Utils::Statistics const& values = statistics.at(entry.key);
        QPixmap swatch(48, 48);
        swatch.fill(QColor::fromRgbF(entry.colour[0], entry.colour[1], entry.colour[2], entry.colour[3]));
        QTableWidgetItem* colour = item("", centred, rowFlags);
        colour->setIcon(QIcon(swatch));
        m_table->setItem(row, 0, colour);

        QTableWidgetItem* name = item(entry.name, Qt::AlignLeft | Qt::AlignVCenter, rowFlags);
        Eigen::Vector3d const position = (values.position.array().abs() <= 1e-12).all() ? image.centre : values.position;
        name->setData(positionRole, QVariant::fromValue(QList<double>{position.x(), position.y(), position.z()}));
        m_table->setItem(row, 1, name);

        auto const [amount, unit] = image.amount ? image.amount(values.count) : std::pair<QString, QString>();
        m_table->setItem(row, 2, item(amount + " " + unit, right, rowFlags));
        QString const suffix = values.text.empty() ? QString() : " " + QString::fromStdString(values.text);
        int column = 3;
        for (double value : {values.mean, values.standardDeviation, values.min, values.max})
            m_table->setItem(row, column++, item(QString::number(value, 'g', 6) + suffix, right, rowFlags));
    }
    m_table->setColumnHidden(3, false);
    m_table->setColumnHidden(4, false);
    m_table->setColumnHidden(5, true);
    m_table->setColumnHidden(6, true);
    UI::keepRowsInSight(*m_table, headingRows);
}

void LabelStatisticsWidget::swapColumns()
{
    bool const meanShown = !m_table->isColumnHidden(3);
    m_table->setColumnHidden(3, meanShown);
    m_table->setColumnHidden(4, meanShown);
    m_table->setColumnHidden(5, !meanShown);
    m_table->setColumnHidden(6, !meanShown);
}

}    // namespace Ombrelix

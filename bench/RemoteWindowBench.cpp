// The longest time the project window of a remote project goes without handling an event while the labels server is
// slow, for what a user does or the window does on its own: a tag change, a comment, a dataset switch, a lock renewal,
// a token renewal, a save, another user's settings change (a rename, a label's colour) and the catch-up with the
// server's events. The server is the labels-server stand-in (server/) in test mode, whose fault rules stand for a
// proxy between window and server: every answer comes 3 s late, and then once more with the operation's own answer
// held until the client gives up (its stall limit set to 10 s; the comment's held answer is cancelled instead). A
// probe notes the longest time an event posted to the window's thread waits while the operation runs. Before the
// requests left the window's thread, the window stood still for the operation's whole time, which the program prints
// beside the pause. Goal: every pause under 100 ms; the window left idle gives the machine's own pauses. The window's
// first second, its opening, is shown apart; the first dataset it opens, whose screen warms its views up when it first
// shows, is timed too, and again in a fresh window of its own with the largest dataset. The datasets are of the kind a
// team's walk through a remote project used: 160 x 160 x 40 voxels of shorts with labels stored on two label-map
// layers, and its largest, a 512 x 512 x 200 chest CT, which is switched to, left with unsaved strokes, saved and
// recoloured; the window is a bystander's to the other user's changes.
// OMBRELIX_BENCH_ROWS, a regular expression, runs only the rows whose names it matches (e.g. "512 x 512").
#include "annotation/AnnotationView.h"
#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/ProjectWindowRules.h"
#include "app/RemoteUpkeep.h"
#include "app/RezudediDeruvu.h"
#include "bench/ComparisonTable.h"
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "network/Request.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/net/TransferPolicy.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/BusyDialogs.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "widgets/TagSelector.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QSurfaceFormat>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;
using Testing::ServerFixture;

namespace {

constexpr int latencySeconds = 3;
constexpr int stallLimitSeconds = 10;
constexpr double budgetMs = 100.0;
char const* const openingRow = "opening (the window's first second)";
char const* const firstDatasetRow = "first dataset of a fresh window";
char const* const largeFirstDatasetRow = "first dataset of a fresh window, 512 x 512 x 200 CT";

/// Whether the row `name` is run: OMBRELIX_BENCH_ROWS, when set, is a regular expression that the names of the rows
/// to run contain (the others are left out with their preparation).
bool chosen(std::string const& name)
{
    static QRegularExpression const rows(qEnvironmentVariable("OMBRELIX_BENCH_ROWS"));
    return rows.match(QString::fromStdString(name)).hasMatch();
}

struct Figures
{
    std::string operation;
    std::string condition;
    double longestPauseMs = 0;
    double operationSeconds = 0;
    /// When the longest pause ended, from the operation's start, and on the system's monotonic clock (as
    /// `perf record -k CLOCK_MONOTONIC` stamps its samples).
    double pauseEndSeconds = 0;
    double pauseEndMonotonicSeconds = 0;
};

/// Notes how long events posted to the window's thread wait before it handles them, as input from the display does:
/// a thread of its own posts one every 2 ms once the last one was handled. Timers are no probe: while events keep
/// coming, the event loop fires them late on purpose.
class EventProbe : public QObject
{
public:
    EventProbe()
        : m_poster([this] {
            while (!m_stop)
            {
                if (m_postedAt.load() < 0)
                {
                    m_postedAt = m_clock.nsecsElapsed();
                    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~EventProbe() override
    {
        m_stop = true;
        m_poster.join();
        QCoreApplication::removePostedEvents(this);
    }

    /// The longest wait so far, and when (from the probe's start) the event that waited it was handled.
    qint64 longestNs() const { return m_longest; }
    qint64 longestEndNs() const { return m_longestEnd; }
    double longestEndMonotonicSeconds() const { return double(m_clock.msecsSinceReference()) / 1e3 + double(m_longestEnd) / 1e9; }
    /// Takes the wait of an event not handled yet into account.
    void finish()
    {
        if (qint64 const posted = m_postedAt.load(); posted >= 0)
            note(m_clock.nsecsElapsed() - posted);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        note(m_clock.nsecsElapsed() - m_postedAt.load());
        m_postedAt = -1;
        return true;
    }

private:
    void note(qint64 wait)
    {
        if (wait <= m_longest)
            return;
        m_longest = wait;
        m_longestEnd = m_clock.nsecsElapsed();
    }

    QElapsedTimer m_clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    std::atomic<qint64> m_postedAt{-1};
    std::atomic<bool> m_stop{false};
    qint64 m_longest = 0;
    qint64 m_longestEnd = 0;
    std::thread m_poster;
};

/// Runs `trigger` on the window's thread, then the event loop until `finished` holds (at most 60 s), while the probe
/// notes the longest time the window's thread went without handling an event.
Figures timePauses(std::function<void()> const& trigger, std::function<bool()> const& finished)
{
    QElapsedTimer whole;
    whole.start();
    EventProbe probe;
    trigger();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (finished() || whole.elapsed() > 60000)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    probe.finish();
    return {{}, {}, double(probe.longestNs()) / 1e6, double(whole.nsecsElapsed()) / 1e9, double(probe.longestEndNs()) / 1e9,
            probe.longestEndMonotonicSeconds()};
}

/// The walk's kind of dataset: 160 x 160 x 40 voxels of a CT-like body, each label-map layer holding real labels; and
/// its largest, a chest CT of 512 x 512 x 200 voxels.
Eigen::Vector3i const walkDimensions(160, 160, 40);
Eigen::Vector3i const largeDimensions(512, 512, 200);
Eigen::Vector3d const walkSpacing(1.0, 1.0, 2.5);

/// Whether voxel (x, y, z) lies in the ellipsoid of `centre` and `radii` (in voxels).
bool inside(int x, int y, int z, Eigen::Vector3d const& centre, Eigen::Vector3d const& radii)
{
    Eigen::Vector3d const d = (Eigen::Vector3d(x, y, z) - centre).cwiseQuotient(radii);
    return d.squaredNorm() <= 1.0;
}

/// Writes a volume of `dimensions` whose voxel (x, y, z) is `value(x, y, z)` into `path`.
template <class T, class Value>
bool writeVolume(QString const& path, Eigen::Vector3i const& dimensions, Data::Modality modality, Value const& value)
{
    auto image = TestSupport::frame<T>(dimensions, {}, walkSpacing);
    std::size_t i = 0;
    for (int z = 0; z < dimensions.z(); ++z)
        for (int y = 0; y < dimensions.y(); ++y)
            for (int x = 0; x < dimensions.x(); ++x)
                (*image)[i++] = T(value(x, y, z));
    SharedImageSet volume;
    volume.add(std::move(image));
    volume.setModality(modality);
    return IO::saveSharedImageSetToOxf(volume, path, true, nullptr);
}

/// A dataset of ana's project that the window can open: an int16 image of `dimensions` (160 x 160 x 40 by default:
/// air, a body, a liver with a tumour, vessels, a texture of the scanner's noise, all scaled with the size) and a
/// stored label map on each label-map layer (the liver and the tumour on the first, two vessels on the second). Its id.
int uploadDataset(ServerFixture const& server, std::string const& projectPath, std::string const& name, int seed,
                  Eigen::Vector3i const& dimensions = walkDimensions)
{
    // The anatomy is drawn for 160 x 160 x 40 voxels and stretched to the size asked for.
    Eigen::Vector3d const scale = dimensions.cast<double>().cwiseQuotient(walkDimensions.cast<double>());
    auto const scaled = [&scale](double x, double y, double z) { return Eigen::Vector3d(x * scale.x(), y * scale.y(), z * scale.z()); };
    auto const planar = [&scale](int x, int y) { return std::pair(int(x / scale.x()), int(y / scale.y())); };
    QTemporaryDir folder;
    QString const image = folder.filePath("image.oxf");
    QString const organs = folder.filePath("organs.oxf");
    QString const vessels = folder.filePath("vessels.oxf");
    Eigen::Vector3d const body = scaled(80, 80, 20), bodyRadii = scaled(70, 55, 60);
    Eigen::Vector3d const liver = scaled(60 + seed * 4, 75, 20), liverRadii = scaled(35, 28, 14);
    Eigen::Vector3d const tumour = scaled(55 + seed * 4, 70, 18), tumourRadii = scaled(8, 7, 4);
    auto const artery = [&planar](int x, int y) {
        auto const [u, v] = planar(x, y);
        return (u - 90) * (u - 90) + (v - 95) * (v - 95) <= 36;
    };
    auto const vein = [&planar](int x, int y) {
        auto const [u, v] = planar(x, y);
        return (u - 105) * (u - 105) + (v - 90) * (v - 90) <= 49;
    };
    auto const organLabel = [&](int x, int y, int z) { return inside(x, y, z, tumour, tumourRadii) ? 2 : inside(x, y, z, liver, liverRadii) ? 1 : 0; };
    auto const vesselLabel = [&](int x, int y, int) { return artery(x, y) ? 1 : vein(x, y) ? 2 : 0; };
    bool const written =
        writeVolume<std::int16_t>(image, dimensions, Data::Modality::CT,
                                  [&](int x, int y, int z) {
                                      int const noise = int((x * 7919 + y * 104729 + z * 1299709 + seed * 31) % 41) - 20;
                                      if (!inside(x, y, z, body, bodyRadii))
                                          return -1000 + noise;
                                      int const tissue = organLabel(x, y, z) == 2 ? 90 : organLabel(x, y, z) == 1 ? 60 : 30;
                                      return (vesselLabel(x, y, z) ? 180 : tissue) + noise;
                                  }) &&
        writeVolume<std::uint8_t>(organs, dimensions, Data::Modality::Label, organLabel) &&
        writeVolume<std::uint8_t>(vessels, dimensions, Data::Modality::Label, vesselLabel);
    if (!written)
        return -1;
    auto const path = [](QString const& file) { return "r'" + file.toStdString() + "'"; };
    std::string const extent = "{'width': " + std::to_string(dimensions.x()) + ", 'height': " + std::to_string(dimensions.y()) +
                               ", 'slices': " + std::to_string(dimensions.z()) + ", 'channels': 1}";
    return server
        .runScript("import json\nfrom helpers import png\nana = client('ana')\n"
                   "parts = upload_parts('" + name + "', data=open(" + path(image) + ", 'rb').read())\n"
                   "meta = json.loads(parts[0][1])\n"
                   "meta['meta_data'].update({'dimensions': " + extent + ", 'spacing': {'x': 1.0, 'y': 1.0, 'z': 2.5}, "
                   "'pixel_type': 5122, 'byte_size': " + std::to_string(std::int64_t(dimensions.prod()) * 2) + "})\n"
                   "parts[0] = ('metajson', json.dumps(meta), None, 'application/json')\n"
                   "r = ana.send_multipart('POST', '" + projectPath + "/datasets', parts)\nassert r.status == 201, r\n"
                   "D = '" + projectPath + "/datasets/%d' % r.json()['id']\n"
                   "record = ana.get('" + projectPath + "').json()\n"
                   "layers = [l for l in record['layers'] if l['type'] == 0]\n"
                   "assert ana.put(D + '/lock/BenchSetup0001').status == 200\n"
                   "for layer, file in zip(layers, [" + path(organs) + ", " + path(vessels) + "]):\n"
                   "    u = ana.send_multipart('POST', D + '/layers/%d' % layer['id'], [('file', open(file, 'rb').read(), 'l.oxf', 'application/octet-stream'), "
                   "('thumbnail', png(), 'l.png', 'application/octet-stream'), ('is_empty', 'false', None, 'text/plain'), "
                   "('lock_token', 'BenchSetup0001', None, 'text/plain'), ('project_revision', str(record['revision']), None, 'text/plain')])\n"
                   "    assert u.status in (200, 201), u\n"
                   "assert ana.delete(D + '/lock/BenchSetup0001').status in (200, 204)\n"
                   "result = {'id': r.json()['id']}")
        .value("id")
        .toInt(-1);
}

/// The fault rules of one condition: the operation's own answer held (when `held` names its route), then every
/// answer late. Rules are matched in the order they were added.
void setConditions(ServerFixture const& server, QJsonObject held)
{
    server.clearFaults();
    if (!held.isEmpty())
    {
        held.insert("delay", 4 * stallLimitSeconds);
        held.insert("count", 1);
        server.addFault(held);
    }
    server.addFault(QJsonObject{{"route", "."}, {"delay", latencySeconds}});
}

/// Gives the first layer of the shown dataset a stroke that is not saved yet.
void paintStroke(DataSet& dataSet, std::uint8_t label)
{
    DataSet::PixelwiseData& layer = *dataSet.pixelwise(0);
    static_cast<std::uint8_t*>(layer.labelMap->mem(0)->data())[100] = label;
    // As the brush does, the voxels painted are marked changed, not the whole map: the views bring only those up to
    // date.
    layer.labelMap->get(0)->setDirtyMem(Eigen::AlignedBox3i(Eigen::Vector3i(100, 0, 0), Eigen::Vector3i(100, 0, 0)));
    layer.refreshFlagsByHistogram();
    layer.incrementDataTimestamp();
}

class Session
{
public:
    Session(ServerFixture& server, std::string projectPath, TestSupport::RecordedDialogs const& dialogs)
        : m_server(server), m_projectPath(std::move(projectPath)), m_dialogs(dialogs)
    {
    }

    std::vector<Figures> const& figures() const { return m_figures; }

    void run(QMainWindow& window, MainView& view)
    {
        Project& project = view.project();
        RemoteUpkeep& upkeep = *view.remoteUpkeep();

        // The window has just shown: its first frames (the first composition of the window with OpenGL among them)
        // are its opening, timed apart from the budget.
        QElapsedTimer idle;
        measureOnce(openingRow, "no request", [&] { idle.start(); }, [&] { return idle.elapsed() >= 1000; });
        measureOnce("nothing (the window idle, 3 s)", "no request", [&] { idle.start(); }, [&] { return idle.elapsed() >= 3000; });
        // The first dataset opens on the Annotation screen, whose views warm up when it first shows: timed until a
        // second after the screen shows it.
        measureFirstDataset(firstDatasetRow, view, *project.descriptors.front());
        view.switchToGallery();

        std::size_t const quality = *project.tagSystem().tagIndexByName("quality");
        auto const shownTagBox = [&]() -> QComboBox* {
            for (TagSelector* tags : window.findChildren<TagSelector*>("PreviewTagSelector"))
                if (auto* box = static_cast<QComboBox*>(tags->editor(quality)); box->isVisible())
                    return box;
            return nullptr;
        };
        AppTests::clickFirstDatabaseTile(view);
        // The dataset takes a sent value when the server's event tells it, 3 s later here: until then a key press
        // back to the value it still holds sends nothing, so each change first waits, untimed, for the last one.
        DataDescriptor const& previewed = *project.descriptors.front();
        auto const waitForTheLastChange = [&] {
            TestSupport::eventually(
                [&] {
                    QComboBox const* box = shownTagBox();
                    return box && previewed.tagValues.getTag(quality).enumIndex == std::uint64_t(box->currentIndex());
                },
                30000);
        };
        measure("tag change", {{"route", "/datasets/[0-9]+$"}, {"method", "PUT"}}, waitForTheLastChange, [&] {
            // The panel builds its editors again after a change: the shown box is looked for each time.
            if (QComboBox* box = shownTagBox())
                TestSupport::pressKeyOn(box, box->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
        });

        // A comment typed into the preview's table (the cell's text set as its editor sets it), once as it goes and
        // once with its answer held and the busy dialog's Cancel clicked as soon as it shows: what the server holds is
        // then read back before the user is told.
        auto const commentCell = [&]() -> QTableWidgetItem* {
            auto const* table = window.findChild<QTableWidget*>("PreviewTable");
            for (int row = 0; table && row < table->rowCount(); ++row)
                if (QTableWidgetItem const* key = table->item(row, 0); key && key->text() == "Comments")
                    return table->item(row, 1);
            return nullptr;
        };
        int comments = 0;
        auto const typeComment = [&] {
            if (QTableWidgetItem* cell = commentCell())
                cell->setText(QString("second look %1").arg(++comments));
        };
        setConditions(m_server, {});
        measureOnce("comment", "3 s latency", typeComment, [] { return true; });
        setConditions(m_server, {{"route", "/datasets/[0-9]+$"}, {"method", "PUT"}});
        {
            TestSupport::CancelWhenBusy const cancel;
            measureOnce("comment", "3 s latency, its answer held, cancelled", typeComment, [] { return true; });
        }
        m_server.clearFaults();

        // The views draw the dataset a view a turn after it is installed: a switch ends a second after it returned,
        // with every view drawn and read back, so that what the window does with the new dataset counts too.
        GUI::QtDisplayWidget const& views = *view.annotationView().displayWidget();
        auto const viewsDrawn = [&views] { return !views.isVisible() || (!views.viewsLeftToDraw() && !views.readPending()); };
        DataDescriptor* switchedTo = nullptr;
        QElapsedTimer switched;
        auto const switchToTheOther = [&] {
            DataDescriptor* const first = project.descriptors.at(0).get();
            switchedTo = project.currentDataSet && &project.currentDataSet->descriptor == first ? project.descriptors.at(1).get() : first;
            switched.invalidate();
            project.switchDataSetWithProgress(*switchedTo, &view);
            switched.start();
        };
        auto const switchSettled = [&] {
            return switched.isValid() && switched.elapsed() >= 1000 && viewsDrawn();
        };
        // A lock lost to a held answer is taken again before the next operation, untimed and without faults. The
        // server grants a held lock once the client has given it up, to the shown dataset's token: the shown dataset
        // asks again with it, and only a dataset locked for a token the window no longer holds is left for the other.
        auto const holdTheLock = [&] {
            for (int tries = 0; tries < 6 && !(project.currentDataSet && project.currentDataSet->hasLock()); ++tries)
            {
                if (project.currentDataSet)
                {
                    project.currentDataSet->tryToLock();
                    if (project.currentDataSet->hasLock())
                        return;
                }
                if (tries >= 2)
                    (void)TestSupport::waitUntil([] { return false; }, 10000);
                switchToTheOther();
            }
        };
        measure("dataset switch", {{"route", "/lock/"}, {"method", "PUT"}}, holdTheLock, switchToTheOther, switchSettled);
        measure("lock renewal", {{"route", "/lock/"}, {"method", "PUT"}}, holdTheLock, [&] { upkeep.refreshLock(); },
                [&] { return !upkeep.lockRenewalRunning(); });
        measure("token renewal", {{"route", "/api/v1/token$"}, {"method", "POST"}}, {}, [&] { upkeep.refreshToken(); },
                [&] { return !upkeep.tokenRenewalRunning(); });
        // Renewals that meet a dataset's opening: the lock's renewed as soon as the new dataset holds it, while the
        // window sets the dataset up and draws it; the token's sent as the switch starts and again every latency
        // until the switch returns, so that its answers come while the dataset's answers are taken in.
        auto const measureRenewalDuringOpening = [&](std::string const& name, int everyMs, std::function<void()> const& renew,
                                                     std::function<bool()> const& running) {
            holdTheLock();
            TestSupport::eventually([&] { return viewsDrawn() && !running(); }, 30000);
            setConditions(m_server, {});
            QTimer renewals;
            QObject::connect(&renewals, &QTimer::timeout, renew);
            measureOnce(
                name, "3 s latency",
                [&] {
                    renewals.start(everyMs);
                    renew();
                    switchToTheOther();
                    // The token's renewals stop with the switch; the lock's is sent once the dataset holds it.
                    if (everyMs >= latencySeconds * 1000)
                        renewals.stop();
                },
                [&] { return switchSettled() && !running(); });
            m_server.clearFaults();
        };
        bool lockRenewed = false;
        measureRenewalDuringOpening(
            "lock renewal during a dataset's opening", 10,
            [&] {
                // A renewal of the dataset being closed could reach the server after its lock's release and take the
                // lock again: only the new dataset's lock is renewed.
                if (!lockRenewed && project.currentDataSet && &project.currentDataSet->descriptor == switchedTo && project.currentDataSet->hasLock())
                {
                    lockRenewed = true;
                    upkeep.refreshLock();
                }
            },
            [&] { return upkeep.lockRenewalRunning(); });
        measureRenewalDuringOpening("token renewal during a dataset's opening", latencySeconds * 1000, [&] { upkeep.refreshToken(); },
                                    [&] { return upkeep.tokenRenewalRunning(); });
        // The labels a save leaves and another user's colour are drawn a view a turn too: the operation has ended when
        // the views have drawn it, and the next one starts from a window that has.
        std::uint8_t label = 1;
        // The stroke is the user's work before the save: painted, and its statistics and views drawn, untimed. The
        // click is a hand's, its release a tenth of a second after the press, each repainting the button.
        measure(
            "save", {{"route", "/layers/[0-9]+$"}, {"method", "POST"}},
            [&] {
                holdTheLock();
                if (project.currentDataSet)
                    paintStroke(*project.currentDataSet, label = std::uint8_t(3 - label));
                TestSupport::eventually(viewsDrawn, 10000);
                // The stroke's label statistics come from threads of their own.
                (void)TestSupport::waitUntil([] { return false; }, 200);
            },
            [&] { TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"), Qt::LeftButton, 100); }, viewsDrawn);
        // Another user's change is sent before the timer starts: what is timed is the window taking it in, which ends
        // when the window holds it or with a box saying why not. A held record is given up after the stall limit, and
        // the change is then not taken in.
        int changes = 0;
        auto const measureChangeByAnotherUser = [&](std::string const& name, std::function<std::string(int)> const& change,
                                                    std::function<bool(int)> const& taken) {
            std::size_t boxes = 0;
            QElapsedTimer sent;
            measure(
                name, {{"route", "/projects/[0-9]+$"}, {"method", "GET"}},
                [&] {
                    TestSupport::eventually(viewsDrawn, 10000);
                    ++changes;
                    boxes = m_dialogs.requests().size();
                    m_server.runScript("c = client('ana')\np = c.get('" + m_projectPath + "').json()\n" + change(changes) +
                                       "\nassert c.put('" + m_projectPath + "', p).status in (200, 204)\nresult = {}");
                    sent.start();
                },
                [] {},
                [&] {
                    return (taken(changes) && viewsDrawn()) || m_dialogs.requests().size() > boxes ||
                           sent.elapsed() > (stallLimitSeconds + 3 * latencySeconds) * 1000;
                });
        };
        auto const studyName = [](int change) { return QString("Liver study %1").arg(change); };
        measureChangeByAnotherUser(
            "settings change by another user", [&](int change) { return "p['name'] = '" + studyName(change).toStdString() + "'"; },
            [&](int change) { return project.settings.name == studyName(change); });
        // Liver's colour: every label list, the views and the export's label encoding follow it.
        auto const liverColour = [](int change) { return QColor(change % 2 ? "#ff8000" : "#ff0000"); };
        measureChangeByAnotherUser(
            "label recoloured by another user",
            [&](int change) { return "p['layers'][0]['dadoru'][0]['color'] = '" + liverColour(change).name().toStdString() + "'"; },
            [&](int change) {
                Eigen::Vector4d const& shown = project.pixelwiseLayers[0]->types()[1].color;
                return QColor::fromRgbF(shown[0], shown[1], shown[2]).name() == liverColour(change).name();
            });
        measure("catch-up with the server's events", {{"route", "/events\\?blocking=false"}, {"method", "GET"}}, {},
                [&] { (void)project.queryAndApplyNewerEvents(); });

        // The walk's largest dataset, a 512 x 512 x 200 chest CT: opened from a small one, left with unsaved strokes,
        // saved, and recoloured by another user while it is shown. Each starts, untimed, from the dataset it needs,
        // held with its lock.
        DataDescriptor* const large = project.descriptors.at(2).get();
        DataDescriptor* const small = project.descriptors.at(0).get();
        auto const openUntimed = [&](DataDescriptor* dataset) {
            m_server.clearFaults();
            if (!project.currentDataSet || &project.currentDataSet->descriptor != dataset)
                project.switchDataSetWithProgress(*dataset, &view);
            for (int tries = 0; tries < 6 && project.currentDataSet && !project.currentDataSet->hasLock(); ++tries)
            {
                project.currentDataSet->tryToLock();
                if (!project.currentDataSet->hasLock())
                    (void)TestSupport::waitUntil([] { return false; }, 10000);
            }
            TestSupport::eventually(viewsDrawn, 60000);
        };
        auto const switchTo = [&](DataDescriptor* dataset) {
            switchedTo = dataset;
            switched.invalidate();
            project.switchDataSetWithProgress(*dataset, &view);
            switched.start();
        };
        measure("dataset switch to the 512 x 512 x 200 CT", {{"route", "/lock/"}, {"method", "PUT"}}, [&] { openUntimed(small); },
                [&] { switchTo(large); }, switchSettled);
        measure("switch with unsaved strokes, 512 x 512 x 200 CT", {{"route", "/layers/[0-9]+$"}, {"method", "POST"}},
                [&] {
                    openUntimed(large);
                    if (project.currentDataSet)
                        paintStroke(*project.currentDataSet, label = std::uint8_t(3 - label));
                    TestSupport::eventually(viewsDrawn, 10000);
                },
                [&] { switchTo(small); }, switchSettled);
        measure("save, 512 x 512 x 200 CT", {{"route", "/layers/[0-9]+$"}, {"method", "POST"}},
                [&] {
                    openUntimed(large);
                    if (project.currentDataSet)
                        paintStroke(*project.currentDataSet, label = std::uint8_t(3 - label));
                    TestSupport::eventually(viewsDrawn, 10000);
                    (void)TestSupport::waitUntil([] { return false; }, 200);
                },
                [&] { TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"), Qt::LeftButton, 100); }, viewsDrawn);
        std::string const largeRecolourRow = "label recoloured by another user, 512 x 512 x 200 CT";
        if (chosen(largeRecolourRow))
            openUntimed(large);
        measureChangeByAnotherUser(
            largeRecolourRow,
            [&](int change) { return "p['layers'][0]['dadoru'][0]['color'] = '" + liverColour(change).name().toStdString() + "'"; },
            [&](int change) {
                Eigen::Vector4d const& shown = project.pixelwiseLayers[0]->types()[1].color;
                return QColor::fromRgbF(shown[0], shown[1], shown[2]).name() == liverColour(change).name();
            });
        m_server.clearFaults();
        window.close();
    }

    /// A fresh window's first dataset is the walk's largest: after the window's first 4 s, as in `run`, the CT is opened
    /// and timed as the first dataset is there; the views' frames of its first volume are awaited too.
    void runLargeFirstDataset(QMainWindow& window, MainView& view)
    {
        (void)TestSupport::waitUntil([] { return false; }, 4000);
        measureFirstDataset(largeFirstDatasetRow, view, *view.project().descriptors.at(2));
        window.close();
    }

private:
    /// Opens `dataset` on the Annotation screen with every answer 3 s late, timed until a second after the screen
    /// shows it with its views drawn.
    void measureFirstDataset(std::string const& name, MainView& view, DataDescriptor& dataset)
    {
        Project& project = view.project();
        GUI::QtDisplayWidget const& views = *view.annotationView().displayWidget();
        setConditions(m_server, {});
        QElapsedTimer shown;
        measureOnce(name, "3 s latency", [&] { project.switchDataSetWithProgress(dataset, &view); },
                    [&] {
                        if (!shown.isValid() && project.currentDataSet && view.currentScreen() == ProjectWindow::Annotation)
                            shown.start();
                        return shown.isValid() && shown.elapsed() >= 1000 && !views.viewsLeftToDraw() && !views.readPending();
                    });
        m_server.clearFaults();
    }

    /// Times the operation under both conditions: `prepare` runs first, without faults and untimed, then `trigger`
    /// with the faults set and the timer running, until `finished`.
    void measure(std::string const& name, QJsonObject const& heldRoute, std::function<void()> const& prepare, std::function<void()> const& trigger,
                 std::function<bool()> const& finished = [] { return true; })
    {
        if (!chosen(name))
            return;
        for (bool held : {false, true})
        {
            m_server.clearFaults();
            if (prepare)
                prepare();
            setConditions(m_server, held ? heldRoute : QJsonObject{});
            measureOnce(name, held ? "3 s latency, its answer held" : "3 s latency", trigger, finished);
            // The client gives the held answer up; the server's sleeping request is not waited for.
            m_server.clearFaults();
        }
    }

    void measureOnce(std::string const& name, std::string const& condition, std::function<void()> const& trigger, std::function<bool()> const& finished)
    {
        if (!chosen(name))
            return;
        Figures figures = timePauses(trigger, finished);
        figures.operation = name;
        figures.condition = condition;
        std::printf("%-36s %-30s longest pause %8.1f ms (ended at %5.1f s, monotonic %.3f s)   operation %6.1f s\n", figures.operation.c_str(),
                    figures.condition.c_str(), figures.longestPauseMs, figures.pauseEndSeconds, figures.pauseEndMonotonicSeconds,
                    figures.operationSeconds);
        std::fflush(stdout);
        m_figures.push_back(figures);
    }

    ServerFixture& m_server;
    std::string m_projectPath;
    TestSupport::RecordedDialogs const& m_dialogs;
    std::vector<Figures> m_figures;
};

}    // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    // As the application sets Qt up: every context of one share group, of OpenGL 4.1 core.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 1);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    Log::setGlobalLevel(Log::Warning);
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
    {
        std::fprintf(stderr, "The labels-server stand-in cannot run here: %s\n", missing.c_str());
        return 1;
    }
    if (!GlobalSettings::init("OmbrelixBench", "RemoteWindow"))
        return 1;
    RezudediDeruvu::registerGlobals();
    IO::registerIoAlgorithms();
    Network::setStallTimeout(std::chrono::seconds(stallLimitSeconds));
    Network::initManager();

    ServerFixture server;
    // Event polls answer within the stall limit, so that only the held answers are given up.
    if (std::string const failed = server.start({"ana:secret-a", "ben:secret-b"}, {"--event-hold", "4"}); !failed.empty())
    {
        std::fprintf(stderr, "The labels-server stand-in did not start: %s\n", failed.c_str());
        return 1;
    }
    // Two label-map layers, as the walk's project had, and the landmarks layer of the tests' projects.
    int const project = server
                            .runScript("layers = project_body()['layers']\nlayers[0]['name'] = 'Organs'\n"
                                       "layers.insert(1, {'id': -1, 'name': 'Vessels', 'type': 0, 'dadoru': [{'name': 'Artery', 'color': '#c00000', "
                                       "'value': 1}, {'name': 'Vein', 'color': '#0000c0', 'value': 2}]})\n"
                                       "result = {'project': client('ana').post('/api/v1/projects/', project_body('Liver study', layers=layers)).json()['id']}")
                            .value("project")
                            .toInt();
    std::string const projectPath = "/api/v1/projects/" + std::to_string(project);
    server.runScript("assert client('ana').put('" + projectPath + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\nresult = {}");
    if (uploadDataset(server, projectPath, "case 1", 0) < 0 || uploadDataset(server, projectPath, "case 2", 1) < 0 ||
        uploadDataset(server, projectPath, "chest big", 2, largeDimensions) < 0)
        return 1;

    TestSupport::RecordedDialogs dialogs(QMessageBox::Cancel);
    Testing::DialogAnswer login([](Network::LoginDialog& dialog) { return Testing::enterCredentials(dialog, "ben", "secret-b"); });
    Session session(server, projectPath, dialogs);
    AppTests::whenTheWindowShows([&session](QMainWindow& window, MainView& view) { session.run(window, view); });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{server.projectUrl(project), std::nullopt, std::nullopt};
    int status = runMainLoop(args, [] { return ProjectWizard::Info{}; });
    // A fresh window of its own for the largest dataset as its first: the walk's window has opened and drawn it.
    if (status == 0 && chosen(largeFirstDatasetRow))
    {
        AppTests::whenTheWindowShows([&session](QMainWindow& window, MainView& view) { session.runLargeFirstDataset(window, view); });
        status = runMainLoop(args, [] { return ProjectWizard::Info{}; });
    }
    server.stop();
    Network::deinitManager();

    std::printf("\nboxes shown: %zu\n", dialogs.seen().size());
    for (QString const& seen : dialogs.seen())
        std::printf("  %s\n", seen.left(160).toUtf8().constData());
    bool met = true;
    for (Figures const& figures : session.figures())
    {
        met = met && (figures.operation == openingRow || figures.longestPauseMs < budgetMs);
        BenchComparison::row("longest pause of the window: " + figures.operation + " (" + figures.condition + ")", "the 100 ms budget",
                             figures.longestPauseMs / 1e3, budgetMs / 1e3);
    }
    std::printf("%s\n", met ? "every pause under 100 ms" : "a pause EXCEEDED 100 ms");
    return status == 0 && !session.figures().empty() ? 0 : 1;
}

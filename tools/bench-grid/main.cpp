// Times the photo grid on the main thread as the connected-camera view drives it: photos delivered in chunks
// of 10 by the metadata delivery from an in-process camera, each chunk grouped and applied to the grid and
// painted; then select-all, undo and redo; then a scroll through every photo (thumbnails fetched, written to
// the image cache and decoded off the main thread), with the decoded-thumbnail bytes, the resident memory
// growth and the time of scroll frames whose thumbnails are cached.
//
//   bench-grid [PHOTOS [newest] [delivery]]   default 20,000 (a third of them RAW+JPEG pairs), oldest first as a camera
//                                  lists them; runs on the offscreen platform

#include "mainwindow/grid/ImageGridView.h"
#include "mainwindow/grid/ImageGridViewController.h"
#include "mainwindow/grid/ThumbnailCache.h"
#include "model/CameraFileScanning.h"
#include "model/FileSystemItemMetadataDelivery.h"
#include "platform/core/QObjectShared.h"
#include "support/BackgroundWorkCounter.h"
#include "support/InProcessCamera.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace vornakel;

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

double milliseconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// The calling thread's CPU time: what a chunk cost itself, as against the wall time, which also holds the time
// the thread waited for a core on a loaded machine.
double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// How often the calling thread has given up its core to wait (for a lock, a semaphore, a reply): a chunk whose
// wall time is far above its CPU time and that waited often was held up by other threads, not by its own work.
long threadWaits()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

void waitFor(const std::function<bool()>& condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
}

QByteArray thumbnailJpeg()
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(80, 130, 190));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Counts and times the paints of a widget from outside it: a paint event for the watched widget is sent on
// between two readings of the clock and then taken as handled, so the widget paints it exactly once.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget* watched) : m_watched(watched) { watched->installEventFilter(this); }

    int count = 0;
    double milliseconds = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_watched || event->type() != QEvent::Paint || m_painting)
            return false;
        QElapsedTimer timer;
        timer.start();
        m_painting = true;
        QCoreApplication::sendEvent(watched, event);
        m_painting = false;
        ++count;
        milliseconds += double(timer.nsecsElapsed()) / 1e6;
        return true;
    }

private:
    QWidget* m_watched;
    bool m_painting = false;
};

struct Stats {
    std::vector<double> samples;
    void add(double value) { samples.push_back(value); }
    double total() const
    {
        double sum = 0;
        for (double s : samples)
            sum += s;
        return sum;
    }
    double max() const { return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()); }
    double percentile(double p) const
    {
        if (samples.empty())
            return 0;
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test::backgroundWork(); // counts the grid's worker blocks from here on
    const int photoCount = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20000;
    QTemporaryDir cache;
    Photo::setImageCachesDirectory(cache.path());

    // The camera: two files for every third shot (RAW+JPEG), one for the others, over 40 days.
    auto options = std::make_shared<InProcessCameraOptions>();
    options->log = nullptr;
    auto camera = makeQObjectShared<InProcessCamera>(QStringLiteral("BENCH"));
    auto root = std::make_shared<InProcessFolder>(QStringLiteral("DCIM"), options);
    auto storage = std::make_shared<InProcessStorage>(root, camera);
    camera->addStorage(storage);
    const QByteArray thumbnail = thumbnailJpeg();
    const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());
    FileSystemItemMetadataDelivery::Items files;
    std::vector<decltype(root->addFile(QString(), base))> cameraFiles;
    for (int shot = 0; shot < photoCount; ++shot) {
        const QString name = QStringLiteral("IMG_%1").arg(shot, 5, 10, QLatin1Char('0'));
        const QDateTime date = base.addSecs(qint64(shot) * 173);
        const bool paired = shot % 3 == 0;
        for (const QString& extension : paired ? QStringList{"CR2", "JPG"} : QStringList{"JPG"}) {
            auto file = root->addFile(name + QLatin1Char('.') + extension, date);
            file->setStorage(storage);
            file->setLoaded(false);
            file->setThumbnail({std::nullopt, thumbnail});
            files.push_back(file);
            cameraFiles.push_back(file);
        }
    }
    // Oldest first, in the camera's own file order, unless asked for newest first ("newest" as second argument):
    // then chunks land below what shows instead of shifting it.
    const bool newestFirst = argc > 2 && QLatin1String(argv[2]) == QLatin1String("newest");
    // "delivery" as last argument: only the delivery runs, for a quick look at the chunk times.
    const bool deliveryOnly = argc > 2 && QLatin1String(argv[argc - 1]) == QLatin1String("delivery");
    if (newestFirst)
        std::reverse(files.begin(), files.end());
    std::printf("delivery order: %s first\n", newestFirst ? "newest" : "oldest");

    ImageGridOptions gridOptions;
    gridOptions.calendar.timeZone = QTimeZone::utc();
    gridOptions.animationSpeed = 0;

    // The delivery is run five times on a fresh grid each time, since its slowest chunk is what varies; the
    // last grid stays for the rest.
    constexpr int kRuns = 5;
    std::unique_ptr<ImageGridViewController> gridHolder;
    std::unique_ptr<PaintClock> paints;
    double rssStart = 0;
    Stats chunks;
    Stats groupingTimes;
    Stats applyTimes;
    Stats paintTimes;
    Stats chunkCpu;
    std::vector<long> chunkWaits;
    double firstPaint = -1;
    std::vector<double> slowestPerRun;
    for (int run = 0; run < kRuns; ++run) {
        paints.reset();
        gridHolder.reset();
        // Each run loads the metadata afresh, as a new connection would.
        for (const auto& file : cameraFiles)
            file->setLoaded(false);
        gridHolder = std::make_unique<ImageGridViewController>(gridOptions);
        ImageGridViewController& grid = *gridHolder;
        // The grid paints on its scroll area's viewport.
        paints = std::make_unique<PaintClock>(grid.view().viewport());
        grid.widget()->resize(960, 675);
        grid.widget()->show();
        waitFor([] { return true; });
        rssStart = residentMegabytes();
        chunks = {};
        groupingTimes = {};
        applyTimes = {};
        paintTimes = {};
        chunkCpu = {};
        chunkWaits.clear();
        firstPaint = -1;
        PhotoGrouping grouping;
        // As the app's load does: it knows how many files the camera listed.
        grouping.reserve(files.size());
        bool done = false;
        auto delivery = FileSystemItemMetadataDelivery::create(files, 10);
        delivery->startLoading(
            [&](const FileSystemItemMetadataDelivery::Items& chunk) {
                const int paintsBefore = paints->count;
                QElapsedTimer timer;
                timer.start();
                const double cpuBefore = threadCpuMilliseconds();
                const long waitsBefore = threadWaits();
                const PhotoGrouping::Update update = grouping.add(chunk);
                const double grouped = milliseconds(timer);
                grid.applyGroupingUpdate(update);
                const double applied = milliseconds(timer);
                // The paint the chunk asked for, if any, as the next turn of the event loop would do it.
                QCoreApplication::sendPostedEvents(grid.widget()->window(), QEvent::UpdateRequest);
                const double elapsed = milliseconds(timer);
                chunks.add(elapsed);
                chunkCpu.add(threadCpuMilliseconds() - cpuBefore);
                chunkWaits.push_back(threadWaits() - waitsBefore);
                if (firstPaint < 0) {
                    // The first chunk's photos on screen: until the grid has painted them.
                    waitFor([&] { return paints->count > paintsBefore; });
                    firstPaint = milliseconds(timer);
                }
                groupingTimes.add(grouped);
                applyTimes.add(applied - grouped);
                paintTimes.add(elapsed - applied);
            },
            [&](const Result<void>&) { done = true; });
        waitFor([&] { return done; });
        // The first chunk waits for its paint on purpose; the slowest of the others is the one that counts.
        size_t slowest = 1;
        for (size_t i = 1; i < chunks.samples.size(); ++i)
            if (chunks.samples[i] > chunks.samples[slowest])
                slowest = i;
        if (chunks.samples.size() > 1) {
            std::printf("run %d: slowest chunk %.2f ms (#%zu: grouping %.2f + applying %.2f + paint %.2f ms; "
                        "on the CPU %.2f ms, waited %ld times), median %.2f ms; most CPU in a chunk %.2f ms\n",
                        run + 1, chunks.samples[slowest], slowest, groupingTimes.samples[slowest],
                        applyTimes.samples[slowest], paintTimes.samples[slowest], chunkCpu.samples[slowest],
                        chunkWaits[slowest],
                        chunks.percentile(0.5), *std::max_element(chunkCpu.samples.begin() + 1, chunkCpu.samples.end()));
            slowestPerRun.push_back(chunks.samples[slowest]);
        }
    }
    ImageGridViewController& grid = *gridHolder;
    if (!slowestPerRun.empty())
        std::printf("slowest chunk over %d runs: %.2f ms   (target <= 10 ms in every run)\n", kRuns,
                    *std::max_element(slowestPerRun.begin(), slowestPerRun.end()));
    std::printf("photos %zu in %zu chunks\n", grid.shownPhotos().size(), chunks.samples.size());
    std::printf("first chunk applied and painted   %8.2f ms   (target <= 50 ms)\n", firstPaint);
    std::printf("per applied chunk (grouping, applying, a paint due then): max %.2f ms, p99 %.2f ms, median %.2f ms"
                "   (target <= 10 ms)\n",
                chunks.max(), chunks.percentile(0.99), chunks.percentile(0.5));
    std::printf("grid's main-thread time for the delivery: grouping %.1f ms + applying %.1f ms + %d paints %.1f ms "
                "= %.1f ms   (target <= 5000 ms)\n",
                groupingTimes.total(), applyTimes.total(), paints->count, paints->milliseconds,
                groupingTimes.total() + applyTimes.total() + paints->milliseconds);

    if (deliveryOnly) {
        std::printf("thumbnail requests in flight after the delivery: %zu\n", grid.thumbnails().requestsInFlight());
        return 0;
    }
    QUndoStack& undo = *grid.undoStack();
    QElapsedTimer timer;
    timer.start();
    grid.action(QuickSelection::all)->trigger();
    grid.view().viewport()->repaint();
    std::printf("select all (%zu)                %8.2f ms   (target <= 50 ms)\n", grid.model().selectedPhotos().size(),
                milliseconds(timer));
    timer.restart();
    undo.undo();
    grid.view().viewport()->repaint();
    std::printf("undo                              %8.2f ms   (target <= 50 ms)\n", milliseconds(timer));
    timer.restart();
    undo.redo();
    grid.view().viewport()->repaint();
    std::printf("redo                              %8.2f ms   (target <= 50 ms)\n", milliseconds(timer));

    // Scroll through everything a page at a time, letting each page's thumbnails arrive.
    QScrollBar* bar = grid.view().verticalScrollBar();
    const int page = grid.view().viewport()->height();
    const double rssBeforeScroll = residentMegabytes();
    QElapsedTimer scrolling;
    scrolling.start();
    for (int value = 0; value <= bar->maximum(); value += page) {
        bar->setValue(value);
        grid.view().viewport()->repaint();
        waitFor([&] { return grid.thumbnails().requestsInFlight() == 0; });
        grid.view().viewport()->repaint();
    }
    std::printf("scrolled through all in %.1f s: decoded thumbnails %.1f MB in %zu images (bound %.0f MB, "
                "target <= 64 MB)\n",
                milliseconds(scrolling) / 1000, double(grid.thumbnails().byteCount()) / 1048576.0,
                grid.thumbnails().imageCount(), double(grid.thumbnails().byteLimit()) / 1048576.0);
    std::printf("resident memory: %.1f MB at start, %.1f MB before scrolling, %.1f MB after; growth from "
                "scrolling %.1f MB   (target <= 150 MB)\n",
                rssStart, rssBeforeScroll, residentMegabytes(), residentMegabytes() - rssBeforeScroll);

    // Frames over pages whose thumbnails are cached: scroll back and forth in small steps.
    const int top = std::max(0, bar->maximum() - 3 * page);
    for (int value = top; value <= bar->maximum(); value += page) {
        bar->setValue(value);
        grid.view().viewport()->repaint();
        waitFor([&] { return grid.thumbnails().requestsInFlight() == 0; });
    }
    const int decodesBefore = test::backgroundWork().mainThreadDecodes();
    Stats frames;
    for (int round = 0; round < 4; ++round)
        for (int value = top; value <= bar->maximum(); value += 40) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            grid.view().viewport()->repaint();
            frames.add(milliseconds(frame));
        }
    std::printf("scroll frame with cached thumbnails: max %.2f ms, median %.2f ms over %zu frames; decodes on "
                "the main thread %d   (target <= 16 ms, none)\n",
                frames.max(), frames.percentile(0.5), frames.samples.size(),
                test::backgroundWork().mainThreadDecodes() - decodesBefore);
    return 0;
}

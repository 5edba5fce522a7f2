#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vornakel {
namespace {

thread_local const DispatchQueue* tCurrentQueue = nullptr;
// Set once the program's own work is over: background blocks not yet started never run.
std::atomic<bool> gExiting{false};
// A serial queue whose last waiting block posts to an idle serial queue leaves that queue's turn to its own thread,
// which takes it once the block returns (see SerialQueue::async): a chain of blocks handed from queue to queue, a
// camera's answer to the model and the model's next question, then stays on a thread that is awake instead of
// waking a sleeping one for each hand-over, which costs several context switches inside QThreadPool.
thread_local struct {
    bool lastOfQueue = false;         // the block running is the last its serial queue has
    DispatchQueue::QoS qos{};         // of the queue whose turn was left here
    std::function<void()> handedOver; // that queue's turn
} tDrain;

// Serial and global queues' blocks run on one QThreadPool: a thread per core, plus room for the blocks that wait
// without using a core (kWaitingBlocks); an idle thread ends after a while. The blocks wait here, one list per
// quality of service, and the pool is only asked to run the next one, at that quality of service's priority: so a
// free thread takes the oldest block of the highest quality of service and interactive work never queues behind
// background work. Every block is handed over under this list's own lock, which ThreadSanitizer sees (Qt's own
// locks, outside its view, carry nothing but the request).
class WorkerPool {
public:
    // A block that will never run because the process is ending is kept rather than destroyed: what it holds may
    // refer to objects already gone, and it may be the only thing keeping a chain of work alive.
    static void keepUnrun(std::function<void()> block)
    {
        static std::mutex* mutex = new std::mutex;
        static auto* kept = new std::vector<std::function<void()>>;
        std::lock_guard lock(*mutex);
        kept->push_back(std::move(block));
    }

    static WorkerPool& instance()
    {
        static WorkerPool* pool = new WorkerPool; // never destroyed: a block may still run as the process exits
        return *pool;
    }

    void start(DispatchQueue::QoS qos, std::function<void()> task)
    {
        const auto level = static_cast<size_t>(qos);
        {
            std::lock_guard lock(m_mutex);
            m_tasks[level].push_back(std::move(task));
        }
        // The request names no block: the thread that takes it runs whichever block is then the first in line.
        m_threads->start(&m_runNext, int(m_tasks.size() - 1 - level));
    }

    int maximumThreads() const { return m_threads->maxThreadCount(); }

    // Drops the blocks still waiting and waits, at most until `deadline`, for those running to end.
    void quiesce(std::chrono::steady_clock::time_point deadline)
    {
        {
            std::lock_guard lock(m_mutex);
            while (std::function<void()> task = takeNext())
                keepUnrun(std::move(task));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        m_threads->waitForDone(int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    }

private:
    // Blocks that hold a thread while they wait rather than compute: the Wi-Fi queue polling the network service.
    static constexpr int kWaitingBlocks = 2;
    static constexpr std::chrono::seconds kIdleExpiry{10};

    // The one request the pool keeps, started once per block; what it needs comes through the list's lock.
    class RunNext final : public QRunnable {
    public:
        RunNext() { setAutoDelete(false); }
        void run() override { WorkerPool::instance().runNext(); }
    };

    WorkerPool()
    {
        m_threads->setMaxThreadCount(std::max(1, QThread::idealThreadCount()) + kWaitingBlocks);
        m_threads->setExpiryTimeout(int(std::chrono::milliseconds(kIdleExpiry).count()));
        m_threads->setObjectName(QStringLiteral("vornakel.queues"));
    }

    void runNext()
    {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            task = takeNext();
        }
        // Once the process is on its way out, blocks still waiting are dropped: what they touch may be gone.
        while (task) {
            if (!gExiting.load())
                task();
            else
                keepUnrun(std::move(task));
            task = std::exchange(tDrain.handedOver, nullptr);
        }
    }

    // With the lock held: the oldest block of the highest quality of service, none when the list is empty.
    std::function<void()> takeNext()
    {
        for (auto& level : m_tasks) {
            if (!level.empty()) {
                std::function<void()> task = std::move(level.front());
                level.pop_front();
                return task;
            }
        }
        return {};
    }

    QThreadPool* const m_threads = new QThreadPool; // never destroyed, with the pool
    RunNext m_runNext;
    std::mutex m_mutex;
    std::array<std::deque<std::function<void()>>, 5> m_tasks; // one list per quality of service, highest first
};

struct ScopedCurrentQueue {
    explicit ScopedCurrentQueue(const DispatchQueue* queue) : previous(std::exchange(tCurrentQueue, queue)) {}
    ~ScopedCurrentQueue() { tCurrentQueue = previous; }
    const DispatchQueue* previous;
};

// Runs the main queue's waiting blocks on the GUI thread. They wait in the main queue's own list; the event loop
// only carries the request to run them, so nothing but that list crosses threads.
class MainQueuePump : public QObject {
    Q_OBJECT
public:
    explicit MainQueuePump(std::function<void()> run) : m_run(std::move(run)) {}
    Q_INVOKABLE void runPending() { m_run(); }
    const std::function<void()> m_run;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".main-thread")) {}
    bool isConcurrent() const override { return false; }
    bool isCurrent() const override { return DispatchQueue::isMainThread(); }

    void async(Block block) override
    {
        std::unique_lock lock(m_mutex);
        m_pending.push_back(std::move(block));
        // Before the application object exists the block waits; its constructor asks for it.
        if (QCoreApplication::instance() && m_pump)
            request(lock);
    }

    // Called on the GUI thread as the application object is built: makes the pump there, so that every other
    // thread meets it built through the lock, then asks for the blocks that came before. A request made under an
    // earlier application object went with it.
    void applicationStarted(QCoreApplication* app)
    {
        std::unique_lock lock(m_mutex);
        if (!m_pump)
            m_pump = new MainQueuePump([this] { runPending(); });
        if (m_pump->thread() != app->thread())
            m_pump->moveToThread(app->thread());
        m_requested = false;
        if (!m_pending.empty())
            request(lock);
    }

private:
    // The waiting blocks run in one turn of the event loop, in posting order, for at most this long, so that
    // painting and input come in between: a Qt event per block costs more than a short block.
    static constexpr std::chrono::milliseconds kTimeSlice{4};

    // With the lock held, which it releases: asks the GUI thread to run the waiting blocks, unless it was asked.
    void request(std::unique_lock<std::mutex>& lock)
    {
        if (std::exchange(m_requested, true))
            return;
        MainQueuePump* pump = m_pump;
        lock.unlock();
        // Looked up once; Qt builds each queued call itself, so nothing made here crosses threads.
        static const QMetaMethod runPending =
            MainQueuePump::staticMetaObject.method(MainQueuePump::staticMetaObject.indexOfMethod("runPending()"));
        runPending.invoke(pump, Qt::QueuedConnection);
    }

    void runPending()
    {
        ScopedCurrentQueue current(this);
        const auto until = std::chrono::steady_clock::now() + kTimeSlice;
        std::unique_lock lock(m_mutex);
        // Blocks posted from here on ask again, so a block that turns an event loop of its own (a modal dialog)
        // sees them run.
        m_requested = false;
        while (!m_pending.empty()) {
            if (std::chrono::steady_clock::now() >= until) {
                request(lock); // the rest in the next turn of the event loop
                return;
            }
            Block block = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::deque<Block> m_pending;
    bool m_requested = false;        // a request to run the waiting blocks is on its way to the GUI thread
    MainQueuePump* m_pump = nullptr; // never destroyed: blocks may be posted until the process ends
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue(QString label, QoS qos) : DispatchQueue(std::move(label)), m_qos(qos) {}
    bool isConcurrent() const override { return true; }
    bool isCurrent() const override { return tCurrentQueue == this; }

    void async(Block block) override
    {
        WorkerPool::instance().start(m_qos, [this, block = std::move(block)] {
            ScopedCurrentQueue current(this);
            block();
        });
    }

    const QoS m_qos;
};

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(QString label, QoS qos) : DispatchQueue(std::move(label)), m_qos(qos) {}
    bool isConcurrent() const override { return false; }
    bool isCurrent() const override { return tCurrentQueue == this; }

    void async(Block block) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(block));
            if (std::exchange(m_draining, true))
                return;
        }
        // The drain holds the queue alive until its last pending block has run.
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        std::function<void()> drain = [self] { self->drain(); };
        if (tDrain.lastOfQueue && !tDrain.handedOver) {
            tDrain.qos = m_qos;
            tDrain.handedOver = std::move(drain);
        } else {
            WorkerPool::instance().start(m_qos, std::move(drain));
        }
    }

private:
    void drain()
    {
        ScopedCurrentQueue current(this);
        for (;;) {
            Block block;
            {
                std::lock_guard lock(m_mutex);
                if (m_pending.empty()) {
                    m_draining = false;
                    return;
                }
                block = std::move(m_pending.front());
                m_pending.pop_front();
                tDrain.lastOfQueue = m_pending.empty();
            }
            // This queue goes on, so a turn its last block left to this thread goes to the pool.
            if (tDrain.handedOver)
                WorkerPool::instance().start(tDrain.qos, std::exchange(tDrain.handedOver, nullptr));
            if (!gExiting.load())
                block();
            else
                WorkerPool::keepUnrun(std::move(block));
            tDrain.lastOfQueue = false;
        }
    }

    const QoS m_qos;
    std::mutex m_mutex;
    std::deque<Block> m_pending;
    bool m_draining = false;
};

const std::shared_ptr<MainQueue>& mainQueue()
{
    // Never destroyed: blocks may be posted, and its pump used, until the process ends.
    static const auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

// Delayed blocks wait here, under this list's lock, and are then posted to their queue. A QTimer on a thread of its
// own keeps their time, so a background queue's delayed block never waits for the GUI thread. That thread starts
// with the application object, before which Qt delivers no event: a block delayed earlier is posted once it is due.
class DelayedBlocks : public QObject {
    Q_OBJECT
public:
    static DelayedBlocks& instance()
    {
        static DelayedBlocks* blocks = new DelayedBlocks; // never destroyed, nor its thread: blocks come until the end
        return *blocks;
    }

    void schedule(std::chrono::milliseconds delay, QueuePtr target, DispatchQueue::Block block)
    {
        const auto due = std::chrono::steady_clock::now() + delay;
        std::unique_lock lock(m_mutex);
        // The timer is set for the earliest block; a later one (a copy's stall check per file, say) needs no call
        // to the timer's thread.
        const auto added = m_pending.emplace(due, std::pair(std::move(target), std::move(block)));
        if (added == m_pending.begin() && QCoreApplication::instance())
            requestRearm(lock);
    }

    // Called as the application object is built: starts the timer's thread, when blocks were delayed so far, and
    // has it look at them. A program that delays nothing runs no such thread.
    void applicationStarted()
    {
        std::unique_lock lock(m_mutex);
        if (!m_pending.empty())
            requestRearm(lock);
    }

private:
    DelayedBlocks()
    {
        m_thread->setObjectName(QStringLiteral("vornakel.delayed-blocks"));
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &DelayedBlocks::rearm);
        moveToThread(m_thread);
    }

    void requestRearm(std::unique_lock<std::mutex>& lock) // releases the lock
    {
        if (!std::exchange(m_threadStarted, true))
            m_thread->start();
        lock.unlock();
        static const QMetaMethod rearm = staticMetaObject.method(staticMetaObject.indexOfMethod("rearm()"));
        rearm.invoke(this, Qt::QueuedConnection);
    }

    // On the timer's thread: posts the blocks that are due and sets the timer for the next one.
    Q_INVOKABLE void rearm()
    {
        std::unique_lock lock(m_mutex);
        while (!m_pending.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (now < m_pending.begin()->first) {
                m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_pending.begin()->first - now));
                return;
            }
            auto [target, block] = std::move(m_pending.extract(m_pending.begin()).mapped());
            lock.unlock();
            if (!gExiting.load())
                target->async(std::move(block));
            else
                WorkerPool::keepUnrun([target = std::move(target), block = std::move(block)] {});
            lock.lock();
        }
        m_timer.stop();
    }

    QThread* const m_thread = new QThread; // never destroyed, with this object
    QTimer m_timer{this};
    std::mutex m_mutex;
    bool m_threadStarted = false;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<QueuePtr, DispatchQueue::Block>> m_pending;
};

void queuesApplicationStarted()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        mainQueue()->applicationStarted(app);
        DelayedBlocks::instance().applicationStarted();
    }
}

} // namespace

// Runs inside every QCoreApplication constructor, on the GUI thread.
Q_COREAPP_STARTUP_FUNCTION(queuesApplicationStarted)

void DispatchQueue::finishBackgroundWorkForExit(std::chrono::milliseconds bound)
{
    gExiting.store(true);
    WorkerPool::instance().quiesce(std::chrono::steady_clock::now() + bound);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return mainQueue(); }

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos)
{
    static const std::array<std::shared_ptr<DispatchQueue>, 5> queues = {
        std::make_shared<GlobalQueue>(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".global.user-interactive"), QoS::UserInteractive),
        std::make_shared<GlobalQueue>(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".global.user-initiated"), QoS::UserInitiated),
        std::make_shared<GlobalQueue>(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".global.default"), QoS::Default),
        std::make_shared<GlobalQueue>(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".global.utility"), QoS::Utility),
        std::make_shared<GlobalQueue>(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".global.background"), QoS::Background),
    };
    return queues[static_cast<size_t>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString& label, QoS qos)
{
    return std::make_shared<SerialQueue>(label, qos);
}

size_t DispatchQueue::maximumConcurrentBlocks() { return size_t(WorkerPool::instance().maximumThreads()); }

QString DispatchQueue::currentLabel()
{
    return tCurrentQueue ? tCurrentQueue->label() : isMainThread() ? main()->label() : QString();
}

bool DispatchQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

static DispatchQueue::Block boundTo(DispatchQueue::Context context, DispatchQueue::Block block)
{
    return [context = std::move(context), block = std::move(block)] {
        if (context)
            block();
    };
}

void DispatchQueue::async(Context context, Block block) { async(boundTo(std::move(context), std::move(block))); }

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Context context, Block block)
{
    asyncAfter(delay, boundTo(std::move(context), std::move(block)));
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Block block)
{
    if (delay.count() <= 0)
        async(std::move(block));
    else
        DelayedBlocks::instance().schedule(delay, shared_from_this(), std::move(block));
}

} // namespace vornakel

#include "DispatchQueue.moc"

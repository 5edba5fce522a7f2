#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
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

// Serial and global queues' blocks run on one QThreadPool: a thread per core, plus room for the blocks that
// wait without using a core (see kWaitingBlocks); an idle thread ends after a while. The blocks themselves wait
// here, one list per quality of service, and the pool is only asked to run the next one, at that quality of
// service's priority: so a free thread takes the oldest block of the highest quality of service and interactive
// work never queues behind background work. Every block is handed over under this list's own lock, which
// ThreadSanitizer sees (Qt's own locks, outside its view, carry nothing but the request).
class WorkerPool {
public:
    static std::atomic<bool>& exiting()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // A block that will never run because the process is ending is kept here rather than destroyed: what it
    // holds may refer to objects already gone, and it may be the only thing keeping a chain of work alive.
    static void keepUnrun(std::function<void()> block)
    {
        static std::mutex* mutex = new std::mutex;
        static auto* kept = new std::vector<std::function<void()>>;
        std::lock_guard lock(*mutex);
        kept->push_back(std::move(block));
    }

    static WorkerPool& instance()
    {
        // Never destroyed: a pool thread may still be finishing a block while the process exits.
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    void start(DispatchQueue::QoS qos, std::function<void()> task)
    {
        const auto level = static_cast<size_t>(qos);
        {
            std::lock_guard lock(m_mutex);
            m_tasks[level].push_back(std::move(task));
        }
        // Higher quality of service, higher priority; the request names no block, so the thread that takes it
        // runs whichever block is then the first in line.
        m_threads->start(&m_runNext, int(m_tasks.size() - 1 - level));
    }

    int maximumThreads() const { return m_threads->maxThreadCount(); }

    // Drops the blocks still waiting and waits, at most until `deadline`, for those running to end.
    void quiesce(std::chrono::steady_clock::time_point deadline)
    {
        {
            std::lock_guard lock(m_mutex);
            for (auto& level : m_tasks) {
                for (std::function<void()>& task : level)
                    keepUnrun(std::move(task));
                level.clear();
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        m_threads->waitForDone(int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    }

private:
    // Blocks that hold a thread while they wait rather than compute: the Wi-Fi queue polling the network service
    // while it joins or scans. They must not take the cores from the rest.
    static constexpr int kWaitingBlocks = 2;
    static constexpr std::chrono::seconds kIdleExpiry{10};

    // One request to run the next block; the pool keeps it, so the same one is started once per block.
    class RunNext final : public QRunnable {
    public:
        RunNext() { setAutoDelete(false); }
        // Reads nothing of its own: what it needs comes through the list's lock.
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
        std::function<void()> task = takeNext();
        if (!task)
            return; // dropped as the process ends
        // Once the process is on its way out, blocks still waiting are dropped: what they would touch may
        // already be gone.
        if (!exiting().load())
            task();
        else
            keepUnrun(std::move(task));
    }

    // The oldest block of the highest quality of service, none when the list was emptied for the exit.
    std::function<void()> takeNext()
    {
        std::lock_guard lock(m_mutex);
        for (auto& level : m_tasks) {
            if (!level.empty()) {
                std::function<void()> task = std::move(level.front());
                level.pop_front();
                return task;
            }
        }
        return {};
    }

    // Never destroyed, with the pool: a block may be posted until the process ends.
    QThreadPool* const m_threads = new QThreadPool;
    RunNext m_runNext;
    std::mutex m_mutex;
    // One list per quality of service, highest first.
    std::array<std::deque<std::function<void()>>, 5> m_tasks;
};

class ScopedCurrentQueue {
public:
    explicit ScopedCurrentQueue(const DispatchQueue* queue) : m_previous(tCurrentQueue) { tCurrentQueue = queue; }
    ~ScopedCurrentQueue() { tCurrentQueue = m_previous; }

private:
    const DispatchQueue* m_previous;
};


// Runs one waiting main-queue block per call, on the GUI thread. The blocks wait in the main queue's own list;
// the event loop only carries the request to run the next one, so nothing but that list crosses threads.
class MainQueuePump : public QObject {
    Q_OBJECT
public:
    explicit MainQueuePump(std::function<void()> runNext) : m_runNext(std::move(runNext)) {}
    Q_INVOKABLE void runNext() { m_runNext(); }

private:
    std::function<void()> m_runNext;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(QStringLiteral(VKL_APP_IDENTIFIER_PREFIX ".main-thread")) {}
    bool isConcurrent() const override { return false; }
    bool isCurrent() const override { return DispatchQueue::isMainThread(); }

    void async(Block block) override
    {
        size_t requests = 0;
        MainQueuePump* pump = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(block));
            ++m_unrequested;
            // Before the application object exists the block waits; its constructor asks for it.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                pump = pumpFor(app);
                requests = std::exchange(m_unrequested, 0);
            }
        }
        request(pump, requests);
    }

    // Called on the GUI thread as the application object is built: makes the pump there, then asks for the
    // blocks that came before, ahead of any later ones.
    void applicationStarted(QCoreApplication* app)
    {
        size_t requests = 0;
        MainQueuePump* pump = nullptr;
        {
            std::lock_guard lock(m_mutex);
            pump = pumpFor(app);
            requests = std::exchange(m_unrequested, 0);
        }
        request(pump, requests);
    }

private:
    // Made on the GUI thread as the application starts (see applicationStarted), so every other thread meets it
    // fully built through the lock. An application object made some other way gets one on first use.
    MainQueuePump* pumpFor(QCoreApplication* app)
    {
        if (!m_pump) {
            m_pump = new MainQueuePump([this] { runNext(); });
            if (m_pump->thread() != app->thread())
                m_pump->moveToThread(app->thread());
        }
        return m_pump;
    }

    static void request(MainQueuePump* pump, size_t count)
    {
        if (count == 0)
            return;
        // Looked up once; Qt builds each queued call itself, so nothing made here crosses threads.
        static const QMetaMethod runNext =
            MainQueuePump::staticMetaObject.method(MainQueuePump::staticMetaObject.indexOfMethod("runNext()"));
        for (size_t i = 0; i < count; ++i)
            runNext.invoke(pump, Qt::QueuedConnection);
    }

    void runNext()
    {
        Block block;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                return;
            block = std::move(m_pending.front());
            m_pending.pop_front();
        }
        ScopedCurrentQueue current(this);
        block();
    }

    std::mutex m_mutex;
    std::deque<Block> m_pending;
    size_t m_unrequested = 0; // blocks in m_pending no run request was posted for yet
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

private:
    const QoS m_qos;
};

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(QString label, QoS qos) : DispatchQueue(std::move(label)), m_qos(qos) {}
    bool isConcurrent() const override { return false; }
    bool isCurrent() const override { return tCurrentQueue == this; }

    void async(Block block) override
    {
        bool startDrain = false;
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(block));
            if (!m_draining) {
                m_draining = true;
                startDrain = true;
            }
        }
        if (startDrain) {
            // The drain holds the queue alive until its last pending block has run.
            auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
            WorkerPool::instance().start(m_qos, [self] { self->drain(); });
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
            }
            if (!WorkerPool::exiting().load())
                block();
            else
                WorkerPool::keepUnrun(std::move(block));
        }
    }

    const QoS m_qos;
    std::mutex m_mutex;
    std::deque<Block> m_pending;
    bool m_draining = false;
};

} // namespace

namespace {

const std::shared_ptr<MainQueue>& mainQueue()
{
    // Never destroyed: blocks may be posted, and its pump used, until the process ends.
    static const auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

// Delayed blocks wait here and are then posted to their queue. Their time is kept by a QTimer on a QThread of its
// own, so a background queue's delayed block never waits for the GUI thread. As with the pool, the blocks wait in
// this list under its own lock; the timer's thread is only asked to look at the list again. Qt delivers no event
// before the application object exists, so the thread starts with it: a block delayed before then is kept, and
// posted once it is due and the application object exists.
class DelayedBlocks : public QObject {
    Q_OBJECT
public:
    static DelayedBlocks& instance()
    {
        // Never destroyed, nor its thread: a block may be scheduled while the process exits.
        static DelayedBlocks* blocks = new DelayedBlocks;
        return *blocks;
    }

    void schedule(std::chrono::milliseconds delay, QueuePtr target, DispatchQueue::Block block)
    {
        const auto due = std::chrono::steady_clock::now() + delay;
        bool earliest = false;
        {
            std::lock_guard lock(m_mutex);
            const auto added = m_pending.emplace(due, Entry{std::move(target), std::move(block)});
            earliest = added == m_pending.begin();
        }
        // The timer is set for the earliest block; a later one (a copy's stall check per file, say) needs no
        // call to the timer's thread.
        if (earliest && QCoreApplication::instance())
            requestRearm();
    }

    // Called as the application object is built (and by the first schedule that finds it): starts the timer's
    // thread and has it look at the blocks delayed so far.
    void applicationStarted()
    {
        bool waiting = false;
        {
            std::lock_guard lock(m_mutex);
            waiting = !m_pending.empty();
        }
        if (waiting)
            requestRearm();
    }

private:
    struct Entry {
        QueuePtr target;
        DispatchQueue::Block block;
    };

    DelayedBlocks()
    {
        m_thread->setObjectName(QStringLiteral("vornakel.delayed-blocks"));
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &DelayedBlocks::rearm);
        moveToThread(m_thread);
    }

    void requestRearm()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_threadStarted) {
                m_threadStarted = true;
                m_thread->start();
            }
        }
        static const QMetaMethod rearm = staticMetaObject.method(staticMetaObject.indexOfMethod("rearm()"));
        rearm.invoke(this, Qt::QueuedConnection);
    }

    // On the timer's thread: posts the blocks that are due and sets the timer for the next one.
    Q_INVOKABLE void rearm()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (m_pending.empty()) {
                m_timer.stop();
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto due = m_pending.begin()->first;
            if (now < due) {
                m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
                return;
            }
            auto node = m_pending.extract(m_pending.begin());
            lock.unlock();
            if (!WorkerPool::exiting().load())
                node.mapped().target->async(std::move(node.mapped().block));
            else
                WorkerPool::keepUnrun([entry = std::move(node.mapped())] {});
        }
    }

    QThread* const m_thread = new QThread; // never destroyed, with this object
    QTimer m_timer{this};
    std::mutex m_mutex;
    bool m_threadStarted = false;
    std::multimap<std::chrono::steady_clock::time_point, Entry> m_pending;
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
    WorkerPool::exiting().store(true);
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
    if (tCurrentQueue)
        return tCurrentQueue->label();
    return isMainThread() ? main()->label() : QString();
}

bool DispatchQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

DispatchQueue::Block boundTo(DispatchQueue::Context context, DispatchQueue::Block block)
{
    return [context = std::move(context), block = std::move(block)] {
        if (context)
            block();
    };
}

} // namespace

void DispatchQueue::async(Context context, Block block)
{
    async(boundTo(std::move(context), std::move(block)));
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Context context, Block block)
{
    asyncAfter(delay, boundTo(std::move(context), std::move(block)));
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Block block)
{
    if (delay.count() <= 0) {
        async(std::move(block));
        return;
    }
    DelayedBlocks::instance().schedule(delay, shared_from_this(), std::move(block));
}

} // namespace vornakel

#include "DispatchQueue.moc"

// Posts to the main queue, and delays a block on a background queue, before the application object exists, and
// posts nothing after it: exits 0 once the early blocks have run in posting order on the GUI thread and the
// delayed one has run on its queue, 1 when the deadline passes first.
#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    using namespace vornakel;
    std::vector<int> order;
    std::atomic<bool> delayedRan{false};
    const auto background = DispatchQueue::createSerial(QStringLiteral("com.vornakel.tests.early-delay"));
    // Timers need the application object; this one is kept until it exists and then timed as posted.
    background->asyncAfter(std::chrono::milliseconds(20), [&] {
        delayedRan = background->isCurrent();
        DispatchQueue::main()->async([&] {
            if (order == std::vector<int>{1, 2})
                QCoreApplication::exit(0);
        });
    });
    DispatchQueue::main()->async([&] { order.push_back(1); });
    DispatchQueue::main()->async([&] {
        order.push_back(2);
        if (!DispatchQueue::main()->isCurrent() || order != std::vector<int>{1, 2})
            QCoreApplication::exit(1);
    });

    QCoreApplication app(argc, argv);
    QTimer::singleShot(10000, &app, [&] {
        std::fprintf(stderr, "the early blocks never ran (main queue: %zu of 2, delayed: %d)\n", order.size(),
                     int(delayedRan.load()));
        QCoreApplication::exit(1);
    });
    const int result = app.exec();
    return result == 0 && delayedRan.load() ? 0 : 1;
}

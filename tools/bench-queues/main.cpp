// Times the queue layer's hand-overs, the cost a copy of many small files pays several times per file: a block
// that posts to a second serial queue, whose block posts back (a camera's data to the copy and the copy back to
// the camera for the next file), the GUI thread asking a serial queue and waiting for each answer (a camera's
// files' details, one after another), and many short blocks on a global queue. Prints the time taken and the processor
// time, in all and per hand-over; never fails on speed.
//
//   bench-queues [HAND_OVERS]     (400,000 by default)
#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace vornakel;

namespace {

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `start`, which calls `done` once its work is over, and prints what it cost.
void measure(const char* name, long handOvers, const std::function<void(std::function<void()> done)>& start)
{
    const auto begin = std::chrono::steady_clock::now();
    const double processorBefore = processorSeconds();
    start([] { DispatchQueue::main()->async([] { QCoreApplication::exit(0); }); });
    QCoreApplication::exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double processor = processorSeconds() - processorBefore;
    std::printf("%s: %ld hand-overs in %.3f s (%.2f us each), processor time %.3f s, %.2f us each\n", name, handOvers,
                seconds, seconds * 1e6 / double(handOvers), processor, processor * 1e6 / double(handOvers));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const long handOvers = arguments.size() > 1 ? std::max(2L, arguments[1].toLong()) : 400'000;

    // The GUI thread asks a serial queue and waits for its answer before it asks again, as the photos' details
    // are loaded from a camera one file after another: each turn wakes both threads.
    measure("main to serial and back", handOvers / 10, [handOvers](std::function<void()> done) {
        auto camera = DispatchQueue::createSerial(QStringLiteral("bench.camera"));
        auto left = std::make_shared<long>(handOvers / 10);
        auto ask = std::make_shared<std::function<void()>>();
        *ask = [camera, left, done, weak = std::weak_ptr(ask)] {
            if (--*left <= 0) {
                done();
                return;
            }
            if (auto next = weak.lock())
                camera->async([next] { DispatchQueue::main()->async([next] { (*next)(); }); });
        };
        DispatchQueue::main()->async([ask] { (*ask)(); });
    });

    // Each block posts the next one to the other queue: one hand-over at a time, as a copy's chain does.
    measure("serial to serial and back", handOvers, [handOvers](std::function<void()> done) {
        auto first = DispatchQueue::createSerial(QStringLiteral("bench.first"));
        auto second = DispatchQueue::createSerial(QStringLiteral("bench.second"));
        auto left = std::make_shared<std::atomic<long>>(handOvers);
        auto hop = std::make_shared<std::function<void(bool)>>();
        *hop = [first, second, left, done, weak = std::weak_ptr(hop)](bool toSecond) {
            if (--*left <= 0) {
                done();
                return;
            }
            if (auto next = weak.lock())
                (toSecond ? second : first)->async([next, toSecond] { (*next)(!toSecond); });
        };
        first->async([hop] { (*hop)(true); });
    });

    // Many short blocks posted at once from the GUI thread, as metadata and thumbnail work is.
    measure("short blocks on a global queue", handOvers, [handOvers](std::function<void()> done) {
        auto left = std::make_shared<std::atomic<long>>(handOvers);
        for (long i = 0; i < handOvers; ++i) {
            DispatchQueue::global(DispatchQueue::QoS::Utility)->async([left, done] {
                if (--*left == 0)
                    done();
            });
        }
    });
    DispatchQueue::finishBackgroundWorkForExit(std::chrono::seconds(2));
    return 0;
}

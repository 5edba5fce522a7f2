#include "platform/core/QObjectShared.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using namespace vornakel;

namespace {

// Records which thread ran its destructor.
class Witness : public QObject {
public:
    explicit Witness(std::atomic<QThread*>& destroyedOn) : m_destroyedOn(destroyedOn) {}
    ~Witness() override { m_destroyedOn = QThread::currentThread(); }

private:
    std::atomic<QThread*>& m_destroyedOn;
};

} // namespace

TEST(QObjectShared, TheLastReferenceDroppedOnAWorkerDestroysTheObjectOnItsOwnThread)
{
    std::atomic<QThread*> destroyedOn = nullptr;
    std::shared_ptr<Witness> witness = makeQObjectShared<Witness>(destroyedOn);
    std::atomic<bool> dropped = false;
    std::thread worker([held = std::move(witness), &dropped]() mutable {
        held.reset();
        dropped = true;
    });
    worker.join();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(test::runUntil([&] { return destroyedOn.load() != nullptr; }));
    EXPECT_EQ(destroyedOn.load(), QThread::currentThread());
}

TEST(QObjectShared, TheLastReferenceDroppedOnTheObjectsThreadDestroysItAtOnce)
{
    std::atomic<QThread*> destroyedOn = nullptr;
    std::shared_ptr<Witness> witness = makeQObjectShared<Witness>(destroyedOn);
    witness.reset();
    EXPECT_EQ(destroyedOn.load(), QThread::currentThread()) << "no trip through the event loop";
}

TEST(QObjectShared, AnObjectLivingOnAWorkerThreadIsDestroyedThere)
{
    QThread home;
    home.start();
    std::atomic<QThread*> destroyedOn = nullptr;
    auto witness = makeQObjectShared<Witness>(destroyedOn);
    witness->moveToThread(&home);
    witness.reset();
    ASSERT_TRUE(test::runUntil([&] { return destroyedOn.load() != nullptr; }));
    EXPECT_EQ(destroyedOn.load(), &home);
    home.quit();
    home.wait();
}

TEST(QObjectShared, AnAdoptedEmptyPointerIsNoObject)
{
    EXPECT_EQ(adoptQObjectShared(std::unique_ptr<QObject>()), nullptr);
}

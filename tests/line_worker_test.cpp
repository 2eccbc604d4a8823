// The window's line worker without a window: jobs in order on a thread of their own, posts run in order by
// the thread that delivers them, Idle only once all is shown, a cancel seen between steps, and an end that
// lets the job in flight finish and drops the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/line_worker.h"
#include "protocol/session.h"

namespace {

// What the front's thread does with the worker's wake: counts it and lets the test wait for it.
struct Front {
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;

    void Wake()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++wakes;
        }
        woken.notify_all();
    }
    // Delivers until the worker is idle, as the event loop does; false after 10 s.
    bool RunUntilIdle(LineWorker& line)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!line.Idle()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            {
                std::unique_lock<std::mutex> hold(lock);
                woken.wait_for(hold, std::chrono::milliseconds(5));
            }
            line.Deliver();
        }
        return true;
    }
};

std::unique_ptr<LineWorker> Worker(Front* front)
{
    return std::make_unique<LineWorker>(std::make_unique<ControllerSession>(), [front] { front->Wake(); });
}

TEST(LineWorker, JobsRunInOrderOnTheWorkerAndPostsRunOnTheDeliveringThread)
{
    Front front;
    auto line = Worker(&front);
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::string> shown;  // the front's thread alone writes it
    std::atomic<bool> onOtherThread{true};
    for (int i = 0; i < 5; ++i) {
        line->Submit([&, i](ControllerSession& session) {
            onOtherThread = onOtherThread && std::this_thread::get_id() != self;
            // The session is the one the worker owns: no port until one is opened.
            const bool open = session.IsOpen();
            line->Post([&, i, open] {
                EXPECT_EQ(std::this_thread::get_id(), self);
                shown.push_back("job " + std::to_string(i) + (open ? " open" : ""));
            });
            line->Post([&, i] { shown.push_back("then " + std::to_string(i)); });
        });
    }
    ASSERT_TRUE(front.RunUntilIdle(*line));
    EXPECT_TRUE(onOtherThread);
    const std::vector<std::string> expected = {"job 0", "then 0", "job 1", "then 1", "job 2",
                                               "then 2", "job 3", "then 3", "job 4", "then 4"};
    EXPECT_EQ(shown, expected);
    EXPECT_GE(front.wakes, 1);
    EXPECT_LE(front.wakes, 10) << "one wake for each post at most";
}

TEST(LineWorker, IdleOnlyOnceEverythingPostedIsShown)
{
    Front front;
    auto line = Worker(&front);
    std::atomic<bool> release{false};
    line->Submit([&](ControllerSession&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        line->Post([] {});
    });
    EXPECT_FALSE(line->Idle()) << "a job queued or running";
    release = true;
    // The job ends with its post undelivered: still not idle.
    {
        std::unique_lock<std::mutex> hold(front.lock);
        ASSERT_TRUE(front.woken.wait_for(hold, std::chrono::seconds(10), [&] { return front.wakes > 0; }));
    }
    for (int i = 0; i < 100 && line->Idle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(line->Idle()) << "a post not yet shown";
    EXPECT_EQ(line->Deliver(), 1);
    EXPECT_TRUE(front.RunUntilIdle(*line));
}

// A post that turns the event loop inside (a modal alert) and delivers again from there: the posts still run
// once each, in their order.
TEST(LineWorker, ANestedDeliverKeepsThePostsInOrder)
{
    Front front;
    auto line = Worker(&front);
    std::vector<int> shown;
    line->Submit([&](ControllerSession&) {
        line->Post([&] {
            shown.push_back(1);
            line->Deliver();
        });
        line->Post([&] { shown.push_back(2); });
        line->Post([&] { shown.push_back(3); });
    });
    ASSERT_TRUE(front.RunUntilIdle(*line));
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3}));
}

// Cancel is seen by the job in flight between its steps; ClearCancel before the next job keeps an old press
// from ending it. Ending the worker lets the job in flight finish (asked to stop) and drops the queued ones.
TEST(LineWorker, CancelAndEnd)
{
    Front front;
    std::unique_ptr<LineWorker> owner = Worker(&front);
    // The jobs hold the worker itself, not its owner, which is emptied before the worker ends.
    LineWorker* line = owner.get();
    std::atomic<int> steps{0};
    std::atomic<bool> started{false};
    auto stepped = [&](ControllerSession&) {
        started = true;
        for (int i = 0; i < 5000 && !line->Cancelled(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++steps;
        }
    };
    line->ClearCancel();
    line->Submit(stepped);
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    line->Cancel();
    ASSERT_TRUE(front.RunUntilIdle(*line));
    EXPECT_LT(steps.load(), 5000) << "the cancel ended the job";

    line->ClearCancel();
    steps = 0;
    std::atomic<bool> done{false};
    line->Submit([&](ControllerSession&) {
        for (int i = 0; i < 20 && !line->Cancelled(); ++i)
            ++steps;
        done = true;
    });
    ASSERT_TRUE(front.RunUntilIdle(*line));
    EXPECT_TRUE(done);
    EXPECT_EQ(steps.load(), 20) << "an old cancel never ends a new job";

    started = false;
    steps = 0;
    std::atomic<bool> queuedRan{false};
    line->Submit(stepped);
    line->Submit([&](ControllerSession&) { queuedRan = true; });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    owner.reset();
    EXPECT_LT(steps.load(), 5000) << "the job in flight was asked to end";
    EXPECT_FALSE(queuedRan) << "jobs not yet begun are dropped when the worker ends";
}

}  // namespace

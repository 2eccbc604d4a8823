// The window's line on a thread of its own: the one session (port, dispenser, filling) lives on the worker,
// which runs the window's requests one after the other, in the order they were sent; what they have to show
// is posted back and run by the event loop's thread. The event loop never waits for the line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "protocol/session.h"

class LineWorker {
public:
    using Job = std::function<void(ControllerSession&)>;
    using Shown = std::function<void()>;
    // wake is called on the worker each time something is posted while nothing was waiting to be delivered:
    // it must make the front's thread call Deliver() soon (the window: Fl::awake).
    LineWorker(std::unique_ptr<ControllerSession> session, std::function<void()> wake);
    // Lets the job in flight end (a read asked to, between its exchanges), drops the rest, and joins.
    ~LineWorker();
    LineWorker(const LineWorker&) = delete;
    LineWorker& operator=(const LineWorker&) = delete;

    // The front's thread: job runs on the worker after every job sent before it.
    void Submit(Job job);
    // The worker (or any thread): shown runs on the front's thread at its next Deliver(), in posting order.
    void Post(Shown shown);
    // The front's thread: runs everything posted so far; how many.
    int Deliver();
    // Nothing queued, nothing running and nothing posted left undelivered.
    bool Idle();

    // The session as the last job left it, for a look while Idle() (tests); nothing may run meanwhile.
    ControllerSession& SessionWhenIdle() { return *session_; }

    // A cancel for the job in flight, which asks Cancelled() between its exchanges. ClearCancel before sending
    // a job that may be cancelled, so that an old press never ends it.
    void Cancel() { cancel_ = true; }
    void ClearCancel() { cancel_ = false; }
    bool Cancelled() const { return cancel_; }

private:
    void Run();

    std::unique_ptr<ControllerSession> session_;
    std::function<void()> wake_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::deque<Shown> posted_;
    bool running_ = false;
    int showing_ = 0;  // posts being run now (one may stand in a modal box)
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

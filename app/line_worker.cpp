// The worker thread of the window's line and the two queues around it.
#include "app/line_worker.h"

#include <utility>

LineWorker::LineWorker(std::unique_ptr<ControllerSession> session, std::function<void()> wake)
    : session_(std::move(session)), wake_(std::move(wake))
{
    thread_ = std::thread([this] { Run(); });
}

LineWorker::~LineWorker()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    cancel_ = true;
    changed_.notify_all();
    thread_.join();
    // The port closes with the session, on this thread, after the worker's last exchange.
    session_.reset();
}

void LineWorker::Submit(Job job)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void LineWorker::Post(Shown shown)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        first = posted_.empty();
        posted_.push_back(std::move(shown));
    }
    if (first && wake_)
        wake_();
}

int LineWorker::Deliver()
{
    // One at a time from the front: a post that shows a modal box turns the event loop, and a Deliver from
    // inside it goes on with the next posts in their order.
    int delivered = 0;
    for (;;) {
        Shown shown;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (posted_.empty())
                break;
            shown = std::move(posted_.front());
            posted_.pop_front();
            ++showing_;
        }
        shown();
        ++delivered;
        {
            std::lock_guard<std::mutex> hold(lock_);
            --showing_;
        }
    }
    return delivered;
}

bool LineWorker::Idle()
{
    std::lock_guard<std::mutex> hold(lock_);
    return jobs_.empty() && !running_ && posted_.empty() && showing_ == 0;
}

void LineWorker::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        hold.unlock();
        job(*session_);
        hold.lock();
        running_ = false;
    }
}

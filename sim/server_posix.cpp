// The simulator's serving thread: reads the master's bytes, hands them to the engine and paces the replies.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>

#include "sim/line_posix.h"
#include "sim/sim.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using Micro = std::chrono::microseconds;

// The loop wakes at least this often to abandon stale frames.
constexpr Micro kIdleWake{20000};
constexpr size_t kReadChunk = 4096;
// Reads per wake before the loop attends to output again.
constexpr int kReadsPerWake = 16;

}  // namespace

struct Simulator::Server {
    struct Pending {
        uint64_t seq = 0;
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        Clock::time_point readyAt;
        bool hangUp = false;
        bool reset = false;
        bool deaf = false;  // not abandoned when the master speaks again
    };

    std::unique_ptr<Line> line;
    PtyLine* pty = nullptr;
    TcpLine* tcp = nullptr;
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::atomic<bool> hangUpWanted{false};
    std::atomic<unsigned> hangUps{0};
    std::atomic<unsigned> connections{0};
    // Copies for other threads, under the simulator's lock.
    std::string slavePath;
    std::string linkPath;
    uint16_t tcpPort = 0;

    std::deque<Pending> out;
    Clock::time_point nextByteAt;
    bool writeBlocked = false;

    ~Server()
    {
        for (int fd : wake) {
            if (fd >= 0)
                close(fd);
        }
    }
};

Simulator::Simulator(const ControllerConfig& config)
    : engine(config, ClockMs()), server(std::make_unique<Server>()), baud(config.baud)
{
}

Simulator::~Simulator()
{
    Stop();
}

int Simulator::StartPty(const std::string& linkPath)
{
    if (server->line)
        return EBUSY;
    auto line = std::make_unique<PtyLine>();
    if (int err = line->Open(linkPath))
        return err;
    {
        std::lock_guard<std::mutex> guard(mutex);
        server->slavePath = line->SlavePath();
        server->linkPath = line->LinkPath();
    }
    server->pty = line.get();
    server->line = std::move(line);
    if (pipe2(server->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        int err = errno;
        Stop();
        return err;
    }
    server->thread = std::thread(&Simulator::Serve, this);
    return 0;
}

int Simulator::StartTcp(uint16_t port)
{
    if (server->line)
        return EBUSY;
    auto line = std::make_unique<TcpLine>();
    if (int err = line->Listen(port))
        return err;
    {
        std::lock_guard<std::mutex> guard(mutex);
        server->tcpPort = line->Port();
    }
    server->tcp = line.get();
    server->line = std::move(line);
    if (pipe2(server->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        int err = errno;
        Stop();
        return err;
    }
    server->thread = std::thread(&Simulator::Serve, this);
    return 0;
}

void Simulator::Stop()
{
    if (!server)
        return;
    server->stop = true;
    Wake();
    if (server->thread.joinable())
        server->thread.join();
    if (server->line)
        server->line->Close();
    server->line.reset();
    server->pty = nullptr;
    server->tcp = nullptr;
    for (int& fd : server->wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    server->stop = false;
}

void Simulator::Wake()
{
    if (server->wake[1] >= 0) {
        const uint8_t b = 1;
        // A full pipe already holds a wake-up.
        ssize_t ignored = write(server->wake[1], &b, 1);
        (void)ignored;
    }
}

void Simulator::HangUp()
{
    server->hangUpWanted = true;
    Wake();
}

std::string Simulator::SlavePath() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return server->slavePath;
}

std::string Simulator::LinkPath() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return server->linkPath;
}

uint16_t Simulator::TcpPort() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return server->tcpPort;
}

unsigned Simulator::HangUps() const
{
    return server->hangUps;
}

unsigned Simulator::Connections() const
{
    return server->connections;
}

void Simulator::Serve()
{
    Server& sv = *server;
    Line& line = *sv.line;

    // Drops what has not gone out yet, noting it in the transcript. Caller holds the lock.
    auto dropOutput = [&](bool keepDeaf) {
        std::deque<Server::Pending> kept;
        for (auto& p : sv.out) {
            if (keepDeaf && p.deaf) {
                kept.push_back(std::move(p));
                continue;
            }
            if (p.sent < p.bytes.size())
                engine.NoteUnsent(p.seq, p.bytes.size() - p.sent);
        }
        sv.out = std::move(kept);
        sv.writeBlocked = false;
    };
    auto lineReset = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        dropOutput(false);
        engine.ResetLine(ClockMs());
        if (sv.pty)
            sv.slavePath = sv.pty->SlavePath();
    };
    auto hangUp = [&](bool reset) {
        if (reset)
            line.Reset();
        else
            line.HangUp();
        lineReset();
        // Counted once the fresh line is in place, so that a watcher sees the new state with it.
        ++sv.hangUps;
    };

    uint8_t buffer[kReadChunk];
    while (!sv.stop) {
        // How long until the next byte is due.
        Clock::time_point now = Clock::now();
        Micro wait = kIdleWake;
        if (!sv.out.empty() && !sv.writeBlocked) {
            Clock::time_point due = sv.out.front().readyAt;
            if (baud > 0 && !sv.out.front().hangUp)
                due = std::max(due, sv.nextByteAt);
            wait = std::clamp(std::chrono::duration_cast<Micro>(due - now), Micro{0}, kIdleWake);
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {sv.wake[0], POLLIN, 0};
        const int listenFd = line.ListenFd();
        if (listenFd >= 0)
            fds[n++] = {listenFd, POLLIN, 0};
        const int dataFd = line.DataFd();
        const nfds_t dataIndex = n;
        if (dataFd >= 0)
            fds[n++] = {dataFd, static_cast<short>(POLLIN | (sv.writeBlocked ? POLLOUT : 0)), 0};
        timespec ts{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
        if (ppoll(fds, n, &ts, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint8_t drain[64];
            while (read(sv.wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (sv.stop)
            break;
        if (sv.hangUpWanted.exchange(false))
            hangUp(false);
        // A terminal that could not be made again after a hang-up: keep trying.
        if (sv.pty && line.DataFd() < 0) {
            line.HangUp();
            lineReset();
        }
        if (listenFd >= 0 && (fds[1].revents & POLLIN) && line.Accept()) {
            ++sv.connections;
            lineReset();
        }
        if (dataFd >= 0 && dataFd == line.DataFd()) {
            if (fds[dataIndex].revents & POLLOUT)
                sv.writeBlocked = false;
            if (fds[dataIndex].revents & (POLLIN | POLLHUP | POLLERR)) {
                for (int i = 0; i < kReadsPerWake; ++i) {
                    ssize_t got = line.Read(buffer, sizeof buffer);
                    if (got == 0)
                        break;
                    if (got < 0) {
                        // The connection went (a TCP client left, or the pty broke): serve a fresh one.
                        line.HangUp();
                        lineReset();
                        break;
                    }
                    std::lock_guard<std::mutex> guard(mutex);
                    // A half-duplex bus: once the master speaks again, a reply not yet sent is abandoned.
                    dropOutput(true);
                    engine.Receive(buffer, static_cast<size_t>(got), ClockMs());
                    const Clock::time_point at = Clock::now();
                    Reply r;
                    while (engine.TakeReply(r)) {
                        Server::Pending p;
                        p.seq = r.seq;
                        p.bytes = std::move(r.bytes);
                        p.readyAt = at + std::chrono::milliseconds(r.delayMs);
                        p.hangUp = r.hangUp;
                        p.reset = r.reset;
                        p.deaf = r.deaf;
                        sv.out.push_back(std::move(p));
                    }
                }
                recorded.notify_all();
            }
        }

        // Send what is due.
        while (!sv.out.empty() && !sv.writeBlocked) {
            Server::Pending& p = sv.out.front();
            now = Clock::now();
            if (now < p.readyAt)
                break;
            if (p.hangUp) {
                hangUp(p.reset);
                break;
            }
            if (p.sent == p.bytes.size()) {
                sv.out.pop_front();
                continue;
            }
            const int b = baud;
            ssize_t wrote;
            if (b > 0) {
                // One byte at a time at the line's pace: ten bits a byte (start, eight data, stop).
                const Clock::time_point start = std::max(p.readyAt, sv.nextByteAt);
                if (now < start)
                    break;
                wrote = line.Write(&p.bytes[p.sent], 1);
                if (wrote == 1)
                    sv.nextByteAt = std::max(start + Micro(10000000 / b), now);
            } else {
                wrote = line.Write(&p.bytes[p.sent], p.bytes.size() - p.sent);
            }
            if (wrote > 0) {
                p.sent += static_cast<size_t>(wrote);
            } else if (wrote == 0) {
                sv.writeBlocked = true;
            } else {
                std::lock_guard<std::mutex> guard(mutex);
                dropOutput(false);
            }
        }

        std::lock_guard<std::mutex> guard(mutex);
        const uint64_t before = engine.ExchangeCount();
        engine.Tick(ClockMs());
        if (engine.ExchangeCount() != before)
            recorded.notify_all();
    }
}

}  // namespace sim

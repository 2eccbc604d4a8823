// The serial port kind over a POSIX terminal device: exclusive, raw 4,800 baud 8N1, never waiting for input.
#include "ports/port_private.h"
#include "ports/device_dir.h"
#include "support/clock.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned kWriteMsPerByte = 20;
constexpr unsigned kWriteMsExtra = 20;

int SlotFd(const PortSlot& slot)
{
    return static_cast<int>(slot.handle);
}

// Owns a descriptor during open, so every failure path releases the lock and the exclusive flag.
class DeviceGuard {
public:
    explicit DeviceGuard(int fd) : fd_(fd) {}
    DeviceGuard(const DeviceGuard&) = delete;
    DeviceGuard& operator=(const DeviceGuard&) = delete;
    ~DeviceGuard()
    {
        if (fd_ < 0)
            return;
        if (exclusive_)
            ioctl(fd_, TIOCNXCL);
        close(fd_);  // also drops the flock
    }
    void MarkExclusive() { exclusive_ = true; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    bool exclusive_ = false;
};

// Raw 8N1 at 4,800 baud: no flow control, no character translation, reads that never wait.
// Built from nothing but the line discipline the driver reports, as the line settings are.
termios LineSettings(const termios& current)
{
    termios t{};
    t.c_line = current.c_line;
    // A break would otherwise arrive as a 0x00 byte in the data; framing and parity errors are not
    // checked (no INPCK), so such bytes arrive unchanged.
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    return t;
}

// tcsetattr succeeds when any part of the change was applied, so the parts that matter are read back.
bool LineSettingsHeld(const termios& wanted, const termios& now)
{
    const tcflag_t cflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    const tcflag_t iflagMask = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK;
    const tcflag_t lflagMask = ICANON | ECHO | ISIG | IEXTEN;
    return (now.c_cflag & cflagMask) == (wanted.c_cflag & cflagMask) &&
           (now.c_iflag & iflagMask) == (wanted.c_iflag & iflagMask) &&
           (now.c_lflag & lflagMask) == 0 && (now.c_oflag & OPOST) == 0 &&
           cfgetispeed(&now) == B4800 && cfgetospeed(&now) == B4800 &&
           now.c_cc[VMIN] == 0 && now.c_cc[VTIME] == 0;
}

int SerialOpen(PortSlot& slot)
{
    std::string path = SerialDevicePath(slot.name);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DeviceGuard guard(fd);
    // TIOCEXCL does not stop a privileged process from opening the device again; the lock does.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno;
    if (ioctl(fd, TIOCEXCL) != 0)
        return errno;
    guard.MarkExclusive();

    termios current{};
    if (tcgetattr(fd, &current) != 0)
        return errno;
    termios wanted = LineSettings(current);
    if (tcsetattr(fd, TCSANOW, &wanted) != 0)
        return errno;
    termios now{};
    if (tcgetattr(fd, &now) != 0)
        return errno;
    if (!LineSettingsHeld(wanted, now))
        return EINVAL;

    // DTR and RTS low, after the line settings: a speed change raises them again.
    // A pseudo-terminal has no modem lines and refuses the request, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return errno;

    slot.handle = guard.Release();
    return 0;
}

int InputQueued(int fd)
{
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

// Reads what the driver already holds, as far as the ring has room; the rest waits in the driver.
void SerialPump(PortSlot& slot)
{
    int fd = SlotFd(slot);
    size_t wanted = static_cast<size_t>(InputQueued(fd));
    while (wanted > 0) {
        uint8_t* at = nullptr;
        size_t span = RingSpan(slot, &at);
        if (span == 0)
            return;
        if (span > wanted)
            span = wanted;
        ssize_t got = read(fd, at, span);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        RingCommit(slot, static_cast<size_t>(got));
        wanted -= static_cast<size_t>(got);
    }
}

// Sleeps in the driver until input arrives, so that a caller with nothing to do until a reply is complete
// costs no processor time. A line whose far end has gone (hang-up, error) with nothing left to read
// will bring nothing more: the time is let pass rather than returning at once again and again.
int SerialWaitReadable(PortSlot& slot, int ms)
{
    const int fd = SlotFd(slot);
    const uint32_t start = MonotonicMs();
    for (;;) {
        const uint32_t spent = MonotonicMs() - start;
        if (spent >= static_cast<uint32_t>(ms))
            return 0;
        const int left = ms - static_cast<int>(spent);
        pollfd waitFor{fd, POLLIN, 0};
        const int ready = poll(&waitFor, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return 0;
        if (ready > 0 && InputQueued(fd) > 0)
            return 1;
        if (ready < 0 || (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            SleepMs(static_cast<unsigned>(left));
            return 0;
        }
        return 1;
    }
}

// Synchronous, bounded by 20 ms per byte + 20 ms; what is not accepted by then is given up, and the count
// says how far it got.
int SerialWrite(PortSlot& slot, const uint8_t* data, int length)
{
    int fd = SlotFd(slot);
    uint32_t start = MonotonicMs();
    uint64_t limit = static_cast<uint64_t>(length) * kWriteMsPerByte + kWriteMsExtra;
    size_t done = 0;
    const size_t total = static_cast<size_t>(length);
    while (done < total) {
        ssize_t put = write(fd, data + done, total - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        uint32_t spent = MonotonicMs() - start;
        if (spent >= limit)
            break;
        uint64_t left = limit - spent;
        pollfd waitFor{fd, POLLOUT, 0};
        int ready = poll(&waitFor, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;
    }
    return static_cast<int>(done);
}

// When the driver cannot be asked, the bytes are taken as gone: an answer of 0 for ever would stall
// every caller that waits for the line to empty.
int SerialTxEmpty(PortSlot& slot)
{
    int pending = 0;
    if (ioctl(SlotFd(slot), TIOCOUTQ, &pending) != 0)
        return 1;
    return pending == 0 ? 1 : 0;
}

void SerialPurge(PortSlot& slot)
{
    tcflush(SlotFd(slot), TCIFLUSH);
}

void SerialClose(PortSlot& slot)
{
    DeviceGuard guard(SlotFd(slot));
    guard.MarkExclusive();
    slot.handle = -1;
}

}  // namespace

const PortKindOps kSerialPortOps = {
    SerialOpen, PortNoService, SerialPump, SerialWaitReadable, SerialWrite, SerialTxEmpty, SerialPurge,
    SerialClose, ENAMETOOLONG, true,
};

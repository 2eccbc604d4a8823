// The bare master end for tests, on a serial device path or a loopback socket.
#include "sim/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "sim/frames.h"

namespace sim {

int RawClient::OpenDevice(const std::string& path)
{
    Close();
    int f = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return errno;
    termios t{};
    if (tcgetattr(f, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(f, TCSANOW, &t);
    }
    // Whatever an earlier user left unread is not ours.
    tcflush(f, TCIFLUSH);
    fd = f;
    gone = false;
    return 0;
}

int RawClient::Connect(uint16_t port)
{
    Close();
    int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (f < 0)
        return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        close(f);
        return err;
    }
    fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
    fd = f;
    gone = false;
    return 0;
}

void RawClient::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool RawClient::Send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return fd >= 0;
}

std::vector<uint8_t> RawClient::Receive(size_t count, int timeoutMs)
{
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[512];
    while (fd >= 0 && got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const size_t want = std::min(sizeof buf, count - got.size());
        ssize_t n = read(fd, buf, want);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            gone = true;
            break;
        }
    }
    return got;
}

std::vector<uint8_t> RawClient::Drain(int quietMs)
{
    std::vector<uint8_t> got;
    for (;;) {
        std::vector<uint8_t> more = Receive(4096, quietMs);
        if (more.empty())
            return got;
        got.insert(got.end(), more.begin(), more.end());
    }
}

std::vector<uint8_t> RawClient::Exchange(const std::vector<uint8_t>& bytes, size_t count, int timeoutMs)
{
    if (!Send(bytes))
        return {};
    return Receive(count, timeoutMs);
}

std::vector<uint8_t> SelectFrame(uint8_t address, uint8_t command)
{
    std::vector<uint8_t> f{kSelectStart, address, command, 0};
    f[3] = ChecksumByte(f.data(), 3);
    return f;
}

namespace {

std::vector<uint8_t> Framed(std::vector<uint8_t> f)
{
    f.push_back(ChecksumByte(f.data(), f.size()));
    return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

std::vector<uint8_t> ReadRequest(uint8_t address, uint32_t blockAddress, int channel, uint8_t length)
{
    std::vector<uint8_t> r{kRequestRead, 0, 0, 0, 0, 0, length};
    PutBlockAddress(blockAddress, &r[2]);
    std::vector<uint8_t> f = SelectFrame(address, static_cast<uint8_t>(kCmdRead | channel));
    Append(f, Framed(r));
    return f;
}

std::vector<uint8_t> WriteRequest(uint8_t address, uint32_t blockAddress, int channel,
                                  const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> r{kRequestWrite, 0, 0, 0, 0, data.empty() ? uint8_t{0} : data[0],
                           static_cast<uint8_t>(data.size())};
    PutBlockAddress(blockAddress, &r[2]);
    std::vector<uint8_t> f = SelectFrame(address, static_cast<uint8_t>(kCmdWrite | channel));
    Append(f, Framed(r));
    if (data.size() > 1)
        Append(f, Framed(std::vector<uint8_t>(data.begin() + 1, data.end())));
    return f;
}

std::vector<uint8_t> NozzleCommandFrame(uint8_t address, int channel, uint8_t code, uint8_t flag, uint32_t amountMl)
{
    std::vector<uint8_t> r{static_cast<uint8_t>(channel), code, flag, 0, 0, 0, 0};
    PutBcd(amountMl / 10, &r[3], 4);
    std::vector<uint8_t> f = SelectFrame(address, static_cast<uint8_t>(kCmdNozzle | channel));
    Append(f, Framed(r));
    return f;
}

std::vector<uint8_t> PresetFrame(uint8_t address, int channel, uint32_t amountMl, uint8_t extra)
{
    std::vector<uint8_t> r{static_cast<uint8_t>(channel), 0, 0, 0, 0, extra, 0};
    PutBcd(amountMl / 10, &r[2], 3);
    std::vector<uint8_t> f = SelectFrame(address, static_cast<uint8_t>(kCmdPreset | channel));
    Append(f, Framed(r));
    return f;
}

}  // namespace sim

// The lines the simulator serves: a pseudo-terminal, or a loopback TCP listener with one client.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Line {
public:
    virtual ~Line() = default;

    // The descriptor whose input is the master's bytes; -1 while nobody is connected.
    virtual int DataFd() const = 0;
    // A listening descriptor to accept on; -1 for lines without one.
    virtual int ListenFd() const { return -1; }
    // Takes a waiting connection; true when a new master replaced whatever came before.
    virtual bool Accept() { return false; }
    // > 0 bytes read; 0 nothing waiting; -1 the connection is gone (already closed).
    virtual ssize_t Read(uint8_t* buffer, size_t size) = 0;
    // Bytes taken; 0 when the line would block; -1 nobody there to take them.
    virtual ssize_t Write(const uint8_t* data, size_t size) = 0;
    // Closes the controller's end; a pseudo-terminal comes back as a new one behind the same link.
    virtual void HangUp() = 0;
    // The same, abortively where the line has such a thing (a TCP reset).
    virtual void Reset() { HangUp(); }
    virtual void Close() = 0;
};

class PtyLine : public Line {
public:
    ~PtyLine() override { Close(); }
    // 0 or errno. An empty path serves the terminal without a link.
    int Open(const std::string& linkPath);
    const std::string& SlavePath() const { return slavePath; }
    const std::string& LinkPath() const { return linkPath; }

    int DataFd() const override { return master; }
    ssize_t Read(uint8_t* buffer, size_t size) override;
    ssize_t Write(const uint8_t* data, size_t size) override;
    void HangUp() override;
    void Close() override;

private:
    int Create();
    void Release();

    int master = -1;
    // Held open by the simulator itself, so that the master side never sees the hang-up that the
    // tool's closing of the port would otherwise cause: the tool may close and reopen at will.
    int slave = -1;
    std::string slavePath;
    std::string linkPath;
};

class TcpLine : public Line {
public:
    ~TcpLine() override { Close(); }
    // 0 or errno; port 0 takes any free port.
    int Listen(uint16_t port);
    uint16_t Port() const { return port; }

    int DataFd() const override { return client; }
    int ListenFd() const override { return listener; }
    bool Accept() override;
    ssize_t Read(uint8_t* buffer, size_t size) override;
    ssize_t Write(const uint8_t* data, size_t size) override;
    void HangUp() override;
    void Reset() override;
    void Close() override;

private:
    void DropClient();

    int listener = -1;
    int client = -1;
    uint16_t port = 0;
};

}  // namespace sim

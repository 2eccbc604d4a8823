// A bare master end for tests: opens the simulator's pty link or TCP port and trades raw bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class RawClient {
public:
    RawClient() = default;
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Opens a serial device path (raw, non-blocking). 0 or errno.
    int OpenDevice(const std::string& path);
    // Connects to 127.0.0.1:port. 0 or errno.
    int Connect(uint16_t port);
    void Close();
    bool IsOpen() const { return fd >= 0; }

    // Writes all bytes; false when the line refused them.
    bool Send(const std::vector<uint8_t>& bytes);
    // Reads until count bytes have come or timeoutMs has passed; returns what came.
    std::vector<uint8_t> Receive(size_t count, int timeoutMs);
    // Reads whatever arrives within timeoutMs of quiet.
    std::vector<uint8_t> Drain(int quietMs);
    // Sends a frame and waits for a reply of count bytes.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes, size_t count, int timeoutMs = 5000);
    // True once the far end has closed (end of file, EIO or a reset).
    bool FarEndGone() const { return gone; }

private:
    int fd = -1;
    bool gone = false;
};

// Frames a master sends, built here without the protocol engine.
std::vector<uint8_t> SelectFrame(uint8_t address, uint8_t command);
std::vector<uint8_t> ReadRequest(uint8_t address, uint32_t blockAddress, int channel, uint8_t length);
// Select, request frame and (length > 1) the data frame, all at once.
std::vector<uint8_t> WriteRequest(uint8_t address, uint32_t blockAddress, int channel,
                                  const std::vector<uint8_t>& data);
std::vector<uint8_t> NozzleCommandFrame(uint8_t address, int channel, uint8_t code, uint8_t flag, uint32_t amountMl);
std::vector<uint8_t> PresetFrame(uint8_t address, int channel, uint32_t amountMl, uint8_t extra);

}  // namespace sim

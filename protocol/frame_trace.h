// The frame trace (--trace FILE of dspcal and dspctl): every frame sent and every reply taken in, appended to
// a file one line each: milliseconds since the trace started, the direction ("->" sent, "<-" received), the
// bytes in hex ("-" for a reply that never came), and what they mean; bytes written that never went out are
// marked "dropped (not sent)"; a TCP server port's peer has a line of its own when it connects, is refused
// or goes ("peer 192.168.1.50:4001 connected"). It watches the port layer from above and changes nothing on
// the wire.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "ports/port_trace.h"

// The decoder on its own, for the trace's tests and any other reader of a byte stream: the lines it
// would append, without the time stamp, for bytes sent and received in this order.
class FrameTraceDecoder {
public:
    // Lines ("-> hex  meaning" / "<- hex  meaning") finished by these bytes.
    std::string Sent(const unsigned char* data, int length);
    std::string Received(const unsigned char* data, int length);
    // Bytes that were written but never went out: "-> hex  dropped (not sent)". The far end heard
    // nothing, so they end the last reply as a new request would and leave nothing expected.
    std::string Dropped(const unsigned char* data, int length);
    // The pending reply, if any, as a line of its own (its time-out or incomplete bytes).
    std::string Flush();

private:
    enum class Expect {
        Nothing,
        ReadRequest,    // after a read-block select: the request frame
        WriteRequest,   // after a write-block select: the request frame
        WriteData,      // the data frame of a longer write
        CommandFrame,   // after a nozzle-command or preset select: its frame
        IdentRequest,   // after select command 0: the '1'
        Reply,          // a reply of replyLength bytes (0: as many as come)
    };
    enum class ReplyKind { Block, Ack, ShortWriteAck, Status, Poll, Text, Other };

    std::string ExpectReply(ReplyKind kind, int length);

    Expect expect_ = Expect::Nothing;
    ReplyKind replyKind_ = ReplyKind::Other;
    int replyLength_ = 0;
    int writeLength_ = 0;
    int channel_ = 0;
    std::string received_;
};

// A running trace, owned by whoever asked for it (a front end's start-up). The port layer has one watcher for
// all its ports: a trace started while another runs takes over from it, and the earlier one's end leaves
// the later one watching.
class FrameTrace {
public:
    FrameTrace() = default;
    // Stops a trace still running.
    ~FrameTrace();
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;

    // Opens path for appending and starts watching every port (a trace this object was running stops first);
    // false with *reason when the file cannot be opened.
    bool Start(const std::string& path, std::string* reason);
    // Writes what is still pending (a reply that never came), stops watching and closes the file; nothing
    // when no trace runs.
    void Stop();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    static void Watch(void* context, uint16_t port, PortTraceEvent event, const uint8_t* data, int length);
    void Take(PortTraceEvent event, const uint8_t* data, int length);
    void Append(const std::string& lines);

    std::mutex lock_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    FrameTraceDecoder decoder_;
    uint32_t startMs_ = 0;
};

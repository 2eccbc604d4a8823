// The frame trace: the port layer's watcher decodes what goes by and appends it to the trace file.
#include "protocol/frame_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "ports/port_trace.h"
#include "protocol/frames.h"
#include "protocol/trk.h"
#include "support/clock.h"

namespace {

constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kRefused = 0xFF;
constexpr int kStatusCodeByte = 7;
constexpr int kStatusReplyLength = kStatusBlockSize;  // the block as it is, no checksum
constexpr uint8_t kIdentTextRequest = '1';

// Bytes as upper-case hex pairs separated by single spaces; the 4-byte buffer holds " XX" and its
// terminator.
std::string Hex(const unsigned char* data, int length)
{
    std::string s;
    char b[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
        s += b;
    }
    return s;
}

// The attribute lets the compiler check each call's arguments against its format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // A meaning longer than 255 characters is cut short by vsnprintf rather than overflowing.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Line(bool sent, const unsigned char* data, int length, const std::string& meaning)
{
    return std::string(sent ? "-> " : "<- ") + Hex(data, length) + "  " + meaning + "\n";
}

// The last byte must equal the checksum of all the bytes before it; an empty frame is never good.
bool ChecksumGood(const unsigned char* data, int length)
{
    return length >= 1 && static_cast<uint8_t>(FrameChecksum(data, length - 1)) == data[length - 1];
}

// A printable ASCII code is shown as its character as well, e.g. 0x41 as "0x41 'A'".
std::string StatusCode(uint8_t code)
{
    if (code >= 0x20 && code < 0x7F)
        return Format("0x%02X '%c'", code, code);
    return Format("0x%02X", code);
}

}  // namespace

// Clears the bytes taken in so far, so the reply is counted from this send; the empty string it
// returns adds no trace line.
std::string FrameTraceDecoder::ExpectReply(ReplyKind kind, int length)
{
    expect_ = Expect::Reply;
    replyKind_ = kind;
    replyLength_ = length;
    received_.clear();
    return std::string();
}

std::string FrameTraceDecoder::Flush()
{
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(received_.data());
    const int count = static_cast<int>(received_.size());
    // With a fixed reply length, Received has already written any complete reply and cleared
    // expect_, so a reply still pending here has fewer bytes than expected, e.g. "time-out: 3 of
    // 17 reply bytes".
    if (expect_ == Expect::Reply) {
        if (count == 0) {
            out = "<- -  time-out: no reply\n";
        } else if (replyKind_ == ReplyKind::Text) {
            std::string shown;
            for (char c : received_)
                shown += (c >= 0x20 && c < 0x7F) ? c : '.';
            out = Line(false, bytes, count, "identification text \"" + shown + "\"");
        } else if (replyLength_ == 0) {
            out = Line(false, bytes, count, replyKind_ == ReplyKind::Poll ? "poll reply" : "reply");
        } else {
            out = Line(false, bytes, count, Format("time-out: %d of %d reply bytes", count, replyLength_));
        }
    } else if (count > 0) {
        out = Line(false, bytes, count, "bytes that belong to nothing");
    }
    received_.clear();
    expect_ = Expect::Nothing;
    return out;
}

std::string FrameTraceDecoder::Sent(const unsigned char* data, int length)
{
    std::string out;
    // A frame that is part of the request itself continues it; anything else ends the last reply.
    const bool continues = expect_ == Expect::ReadRequest || expect_ == Expect::WriteRequest ||
                           expect_ == Expect::WriteData || expect_ == Expect::CommandFrame ||
                           expect_ == Expect::IdentRequest;
    // A new request ends the one before: a pending reply is written out as timed out or complete,
    // and expect_ returns to Nothing.
    if (!continues)
        out += Flush();

    // A select frame is recognised by its size, lead byte and checksum; any other bytes fall
    // through to the request-frame cases below or end as "bytes of no frame".
    if (length == kSelectFrameSize && data[0] == kSelectLead && ChecksumGood(data, length)) {
        // A select where a request frame was expected abandons that unfinished request before the
        // new one starts.
        if (continues)
            out += Flush();
        const uint8_t command = data[2];
        std::string meaning = Format("select 0x%02X command 0x%02X", data[1], command);
        if (command == 0) {
            meaning += ": identification";
            expect_ = Expect::IdentRequest;
        } else if (command == kSelectStatusBlock) {
            meaning += ": status block";
            ExpectReply(ReplyKind::Status, kStatusReplyLength);
        } else if (command == kSelectPollAll) {
            meaning += ": poll all";
            ExpectReply(ReplyKind::Poll, 0);
        } else if ((command & 0xF0) == kSelectPollOne) {
            meaning += Format(": poll ch%d", command & 0x0F);
            ExpectReply(ReplyKind::Poll, 0);
        } else if ((command & 0xF8) == kSelectReadBlock) {
            meaning += Format(": read block ch%d", command & 0x07);
            channel_ = command & 0x07;
            expect_ = Expect::ReadRequest;
        } else if ((command & 0xF8) == kSelectWriteBlock) {
            meaning += Format(": write block ch%d", command & 0x07);
            channel_ = command & 0x07;
            expect_ = Expect::WriteRequest;
        } else if ((command & 0xF0) == kSelectNozzleCommand) {
            meaning += Format(": nozzle command ch%d", command & 0x0F);
            expect_ = Expect::CommandFrame;
        } else if ((command & 0xF0) == kSelectPreset) {
            meaning += Format(": preset ch%d", command & 0x0F);
            expect_ = Expect::CommandFrame;
        } else if ((command & 0xF0) == kSelectTotals) {
            meaning += Format(": totals ch%d", command & 0x0F);
            ExpectReply(ReplyKind::Other, 0);
        } else {
            ExpectReply(ReplyKind::Other, 0);
        }
        return out + Line(true, data, length, meaning);
    }

    // Byte 0 is 0x01 for a write, matching BuildBlockRequest, and bytes 2, 3 and 4 carry the
    // middle, high and low address bytes in that order.
    if ((expect_ == Expect::ReadRequest || expect_ == Expect::WriteRequest) && length == kRequestFrameSize) {
        const bool write = data[0] == 0x01;
        const uint32_t address = static_cast<uint32_t>(data[2]) << 8 | static_cast<uint32_t>(data[3]) << 16 | data[4];
        const int blockLength = data[6];
        std::string meaning = Format("%s 0x%06X ch%d len %d", write ? "write" : "read", static_cast<unsigned>(address),
                                     channel_, blockLength);
        if (write)
            meaning += Format(": first byte %02X", data[5]);
        if (!ChecksumGood(data, length))
            meaning += " (bad checksum)";
        out += Line(true, data, length, meaning);
        if (!write) {
            // A read reply is the block plus one checksum byte: a request for 16 bytes waits for
            // 17 and is shown as "data, 16 byte(s)".
            ExpectReply(ReplyKind::Block, blockLength + 1);
        } else if (blockLength <= 1) {
            ExpectReply(ReplyKind::ShortWriteAck, 2);
        } else {
            expect_ = Expect::WriteData;
            writeLength_ = blockLength;
        }
        return out;
    }
    if (expect_ == Expect::WriteData) {
        // The data frame holds bytes 1 to blockLength-1 of the block and then the checksum, so a
        // frame of blockLength bytes carries blockLength-1 data bytes.
        std::string meaning = Format("data of the write, %d byte(s)", length - 1);
        if (length != writeLength_)
            meaning += Format(" (expected %d)", writeLength_ - 1);
        if (!ChecksumGood(data, length))
            meaning += " (bad checksum)";
        ExpectReply(ReplyKind::Ack, 1);
        return out + Line(true, data, length, meaning);
    }
    if (expect_ == Expect::CommandFrame && length == kRequestFrameSize) {
        // The amount is 4 packed BCD bytes of tens of millilitres, as BuildNozzleCommandFrame lays
        // them out: 00 00 12 34 reads as 1234 tens, shown as 12340 ml.
        const uint32_t tens = GetBcd(data + 3, 4);
        std::string meaning = Format("nozzle ch%u code 0x%02X flag %u amount %u ml", data[0], data[1], data[2],
                                     static_cast<unsigned>(tens * 10));
        if (!ChecksumGood(data, length))
            meaning += " (bad checksum)";
        ExpectReply(ReplyKind::Ack, 1);
        return out + Line(true, data, length, meaning);
    }
    if (expect_ == Expect::IdentRequest && length == 1 && data[0] == kIdentTextRequest) {
        ExpectReply(ReplyKind::Text, 0);
        return out + Line(true, data, length, "identification request");
    }
    // Bytes that fit no frame also abandon any half-finished request, so the next frame is decoded
    // from a clean state.
    if (continues)
        out += Flush();
    expect_ = Expect::Nothing;
    return out + Line(true, data, length, "bytes of no frame");
}

std::string FrameTraceDecoder::Dropped(const unsigned char* data, int length)
{
    return Flush() + Line(true, data, length, "dropped (not sent)");
}

std::string FrameTraceDecoder::Received(const unsigned char* data, int length)
{
    received_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (expect_ != Expect::Reply || replyLength_ == 0 || static_cast<int>(received_.size()) < replyLength_)
        return std::string();

    const auto* bytes = reinterpret_cast<const unsigned char*>(received_.data());
    std::string meaning;
    switch (replyKind_) {
    case ReplyKind::Block:
        // The checksum is checked over the whole reply, including its final checksum byte.
        meaning = ChecksumGood(bytes, replyLength_) ? Format("data, %d byte(s)", replyLength_ - 1)
                                                   : Format("data, %d byte(s): bad checksum", replyLength_ - 1);
        break;
    case ReplyKind::Ack:
        meaning = bytes[0] == kAccepted  ? "acknowledged"
                  : bytes[0] == kRefused ? "refused (the status block says why)"
                                         : "unexpected byte";
        break;
    case ReplyKind::ShortWriteAck:
        // Only the first of the two bytes is examined, and anything but the refusal byte counts as
        // acknowledged.
        meaning = bytes[0] == kRefused ? "refused (the status block says why)" : "acknowledged";
        break;
    case ReplyKind::Status:
        meaning = "status block, status code " + StatusCode(bytes[kStatusCodeByte]);
        break;
    default:
        meaning = "reply";
        break;
    }
    std::string out = Line(false, bytes, replyLength_, meaning);
    // Bytes beyond the expected length stay in received_ and are shown by the next Flush as bytes
    // that belong to nothing.
    const std::string rest = received_.substr(static_cast<size_t>(replyLength_));
    received_ = rest;
    expect_ = Expect::Nothing;
    return out;
}

namespace {

// A TCP server port's peer, "address:port", as the port layer reports it.
std::string PeerOf(const uint8_t* data, int length)
{
    return length > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : std::string();
}

}  // namespace

// Callers hold lock_; every line of one call gets the same time stamp, and a trailing newline adds
// no empty line, so "a\nb\n" writes two stamped lines.
void FrameTrace::Append(const std::string& lines)
{
    if (lines.empty() || !file_)
        return;
    // Unsigned subtraction keeps the elapsed time right even if the millisecond clock wraps
    // between start and now.
    const uint32_t now = MonotonicMs() - startMs_;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        std::fprintf(file_.get(), "%8u %s\n", static_cast<unsigned>(now), lines.substr(start, end - start).c_str());
        start = end + 1;
    }
    // On disk as it goes, so a trace of a program that hung or was killed still shows its last frames.
    std::fflush(file_.get());
}

// The port argument is ignored: one decoder follows the bytes of every port as a single stream.
void FrameTrace::Watch(void* context, uint16_t, PortTraceEvent event, const uint8_t* data, int length)
{
    static_cast<FrameTrace*>(context)->Take(event, data, length);
}

void FrameTrace::Take(PortTraceEvent event, const uint8_t* data, int length)
{
    // Serialises port-thread events with Start and Stop, so the decoder and file are never used by
    // two threads at once.
    std::lock_guard<std::mutex> hold(lock_);
    switch (event) {
    case PortTraceEvent::Sent:
        Append(decoder_.Sent(data, length));
        break;
    case PortTraceEvent::Dropped:
        Append(decoder_.Dropped(data, length));
        break;
    case PortTraceEvent::Received:
        Append(decoder_.Received(data, length));
        break;
    case PortTraceEvent::PeerConnected:
        Append("peer " + PeerOf(data, length) + " connected");
        break;
    case PortTraceEvent::PeerRefused:
        Append("peer " + PeerOf(data, length) + " refused: another peer is served");
        break;
    case PortTraceEvent::PeerGone:
        Append("peer " + PeerOf(data, length) + " gone");
        break;
    }
}

bool FrameTrace::Start(const std::string& path, std::string* reason)
{
    // A trace this object already runs is flushed and closed, and its hook removed, before the new
    // file is opened.
    Stop();
    // Append mode keeps whatever an earlier trace wrote to the same file.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        file_.reset(file);
        // A fresh decoder, so no half-decoded exchange carries over from an earlier trace.
        decoder_ = FrameTraceDecoder();
        startMs_ = MonotonicMs();
        std::fprintf(file, "# frame trace: milliseconds, -> sent / <- received, bytes, meaning\n");
        std::fflush(file);
    }
    // Not under lock_: a call from the port layer holds the port layer's lock and then takes lock_.
    PortSetTraceHook(Watch, this);
    return true;
}

void FrameTrace::Stop()
{
    // Once it returns no port thread is still inside Watch, and none will enter it.
    PortRemoveTraceHook(this);
    // Taken only after the hook is gone, so no port thread can append between the final flush and
    // the close.
    std::lock_guard<std::mutex> hold(lock_);
    if (!file_)
        return;
    // A reply still awaited is written as a time-out or partial reply before the file closes.
    Append(decoder_.Flush());
    file_.reset();
}

FrameTrace::~FrameTrace()
{
    // Stop does nothing when no trace runs, so destroying an object that never started is
    // harmless.
    Stop();
}

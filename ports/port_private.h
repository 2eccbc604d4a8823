// Port slots, the receive ring and the per-kind operation tables shared by the port layer's own files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/port.h"

constexpr int kPortSlots = 32;
constexpr int kPortNameSize = 100;  // at most 99 characters and the NUL
constexpr int kRingSize = 10000;    // one place stays empty, so 9,999 unread bytes at most
constexpr int kTcpClients = 16;
constexpr int kPeerTextSize = 22;   // "255.255.255.255:65535" and the NUL

// Kind codes, chosen from the name at open time.
constexpr uint8_t kKindSerial = 0;
constexpr uint8_t kKindStub = 3;
constexpr uint8_t kKindTcpServer = 4;
constexpr uint8_t kKindTcpClient = 6;

struct PortSlot {
    char name[kPortNameSize];
    intptr_t handle;  // serial: descriptor or HANDLE; TCP server: listening socket; TCP client: its socket
    std::unique_ptr<uint8_t[]> rxBuffer;
    int32_t inUse;
    uint16_t rxHead;
    uint16_t rxTail;
    uint16_t connectDeadline;
    uint8_t kind;
    intptr_t clientSockets[kTcpClients];  // sockets as NetSocket (ports/port_net.h) holds them; -1 free
    int32_t connected;
    int32_t connecting;
    uint32_t remoteAddress;  // network byte order
    uint16_t remotePort;     // host byte order
    char peer[kPeerTextSize];  // TCP server: "address:port" of the peer served, empty when none
};

// What one kind of port does. Every entry is filled; a kind with nothing to do uses a no-op.
struct PortKindOps {
    // 0, or the failure status PortOpen returns. Runs before the ring exists; slot.name is already set.
    int (*open)(PortSlot& slot);
    // Connection upkeep before read, available, purge and write (accept, connect).
    void (*service)(PortSlot& slot);
    // Moves input the system already holds into the ring, never waiting.
    void (*pump)(PortSlot& slot);
    // Sleeps at most ms (> 0) until input or a connection event may be waiting; 1 woken, 0 time passed.
    int (*waitReadable)(PortSlot& slot, int ms);
    // Sends length (> 0) bytes; how many of them went out, from the first, 0 to length.
    int (*write)(PortSlot& slot, const uint8_t* data, int length);
    int (*txEmpty)(PortSlot& slot);
    // Discards input held below the ring; the ring itself is emptied by the caller.
    void (*purge)(PortSlot& slot);
    void (*close)(PortSlot& slot);
    // What open returns for a name longer than the slot holds.
    int nameTooLong;
    // A failed open also writes 0 to the caller's port number (the serial kind does).
    bool zeroPortOnFailure;
};

extern const PortKindOps kStubPortOps;
extern const PortKindOps kSerialPortOps;
extern const PortKindOps kTcpServerPortOps;
extern const PortKindOps kTcpClientPortOps;

// The table itself; index i is port number i + 1.
PortSlot* PortTable();
// Closes whatever is still open, clears every slot and takes opens from now on; the port system's start.
void PortTableStart();
// Refuses opens from now on (kPortSystemStopped); the port system's stop. Open ports stay as they are.
void PortTableStop();

int RingUnread(const PortSlot& slot);
// Room for more input: 9,999 less what is unread.
int RingRoom(const PortSlot& slot);
// The contiguous free stretch at rxHead (never past the room left) for reading input straight into the ring.
size_t RingSpan(PortSlot& slot, uint8_t** at);
// Marks count bytes written at the span as received.
void RingCommit(PortSlot& slot, size_t count);

// Tells the peer and trace watchers what happened to a TCP server port's peer.
void ReportPeer(const PortSlot& slot, PortPeerEvent event, const char* peer);

// The decimal TCP port at the start of text, trailing text ignored; false unless it is 1 to 65535
// (a port 0 would listen on, or call, whatever port the system picks).
bool ParseTcpPortNumber(const char* text, uint16_t* port);

// Shared no-op entries.
void PortNoService(PortSlot& slot);
// For a kind that never receives: the whole time passes.
int PortSleepWait(PortSlot& slot, int ms);
int PortAlwaysTxEmpty(PortSlot& slot);
void PortNoPurge(PortSlot& slot);

// What the platform's error number of a failed device open means, and its own words for it
// (port_errors_<platform>.cpp).
PortFault DeviceErrorFault(int osError);
std::string DeviceErrorText(int osError);

// A watcher of every byte the ports send and take in, for the frame trace; there is none by default.
#pragma once
#include <cstdint>

// Sent: bytes of a write that went out; Dropped: bytes of a write that never did (no connection, or the
// system took only the first part, which is reported Sent before them); Received: bytes just taken in.
// PeerConnected, PeerRefused, PeerGone: a TCP server port's peer (PortPeerEvent), its "address:port" text as
// the bytes. Called in the thread that moved them, after the write or the read (a watcher never delays the
// wire), with the context it was set with; calls never overlap.
enum class PortTraceEvent { Sent, Dropped, Received, PeerConnected, PeerRefused, PeerGone };
using PortTraceHook = void (*)(void* context, uint16_t port, PortTraceEvent event, const uint8_t* data, int length);
// Makes hook, called with context, the one watcher of every port (nullptr: none). Returns once no call to the
// watcher it replaces is still running, so that watcher's context may then go.
void PortSetTraceHook(PortTraceHook hook, void* context);
// Removes the watcher only if it is the one set with context (a later one stays); returns, as
// PortSetTraceHook does, once no call with context is still running.
void PortRemoveTraceHook(void* context);

// The serial port kind over the Win32 communications API: exclusive, 4,800 baud 8N1, never waiting for input.
#include <windows.h>

#include "ports/port_private.h"

#include <cctype>
#include <climits>
#include <string>

namespace {

constexpr DWORD kBaud = 4800;
constexpr DWORD kWriteMsPerByte = 20;
constexpr DWORD kWriteMsExtra = 20;

// Where the driver reports no error although a step failed, the open must still fail.
constexpr int kUnknownFailure = ERROR_GEN_FAILURE;

// One guard per slot of the process's one port table; see TakeGuard. Like the slot, touched only by the open
// and the close of its port.
HANDLE portGuards[kPortSlots] = {};

HANDLE SlotHandle(const PortSlot& slot)
{
    return reinterpret_cast<HANDLE>(slot.handle);
}

int SlotIndex(const PortSlot& slot)
{
    return static_cast<int>(&slot - PortTable());
}

// GetLastError() as PortOpen's positive result.
int LastErrorCode()
{
    const DWORD error = GetLastError();
    if (error == 0 || error > static_cast<DWORD>(INT_MAX))
        return kUnknownFailure;
    return static_cast<int>(error);
}

// Owns the device handle during open, so every failure path closes it.
class DeviceGuard {
public:
    explicit DeviceGuard(HANDLE handle) : handle_(handle) {}
    DeviceGuard(const DeviceGuard&) = delete;
    DeviceGuard& operator=(const DeviceGuard&) = delete;
    ~DeviceGuard()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE Get() const { return handle_; }
    HANDLE Release()
    {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// Windows' own serial driver refuses a second open of a port, but not every driver does (wine's serial
// ports, which are plain Unix devices, let any number of opens through). A named object per port makes
// the refusal the same everywhere, for a second open in this program or in another copy of it; the
// answer is what the Windows driver gives for a port that is held: access denied.
int TakeGuard(PortSlot& slot)
{
    std::string object = "Local\\dspcal-serial-";
    for (const char* p = slot.name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Device names are not case-sensitive ("com7" is COM7); a backslash may not be in the name.
        object += c == '\\' ? '/' : static_cast<char>(std::toupper(c));
    }
    SetLastError(ERROR_SUCCESS);
    HANDLE guard = CreateMutexA(nullptr, FALSE, object.c_str());
    if (guard == nullptr)
        return 0;  // not to be had: the driver's own refusal is all there is
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(guard);
        return ERROR_ACCESS_DENIED;
    }
    portGuards[SlotIndex(slot)] = guard;
    return 0;
}

void DropGuard(PortSlot& slot)
{
    HANDLE& guard = portGuards[SlotIndex(slot)];
    if (guard != nullptr)
        CloseHandle(guard);
    guard = nullptr;
}

// Reads that return at once with whatever the driver holds; writes bounded by 20 ms per byte + 20 ms.
COMMTIMEOUTS ImmediateTimeouts()
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteMsExtra;
    return t;
}

// 8N1 at 4,800 baud, binary, no flow control of any kind, DTR and RTS held low, no character
// replacement or stripping. The record starts from the driver's own rather than from zeros, so that the
// fields not set here (XON/XOFF characters and limits) keep values the driver accepts: SetCommState
// refuses a record whose XON and XOFF characters are equal, as two zeros would be.
void ApplyLineSettings(DCB& d)
{
    d.DCBlength = sizeof d;
    d.BaudRate = kBaud;
    d.fBinary = TRUE;
    d.fParity = TRUE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = FALSE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fAbortOnError = FALSE;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
}

int SerialOpen(PortSlot& slot)
{
    // The device namespace prefix opens COM10 and above, which the bare name does not.
    const std::string path = std::string("\\\\.\\") + slot.name;
    DeviceGuard device(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (device.Get() == INVALID_HANDLE_VALUE)
        return LastErrorCode();

    COMMTIMEOUTS timeouts = ImmediateTimeouts();
    if (!SetCommTimeouts(device.Get(), &timeouts))
        return LastErrorCode();
    // A device that cannot report its line settings is no serial port (a name such as NUL opens too).
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(device.Get(), &line))
        return LastErrorCode();
    ApplyLineSettings(line);
    if (!SetCommState(device.Get(), &line))
        return LastErrorCode();

    const int held = TakeGuard(slot);
    if (held != 0)
        return held;
    slot.handle = reinterpret_cast<intptr_t>(device.Release());
    return 0;
}

// Bytes in the driver's input queue (clearing any line error, which is otherwise ignored); 0 when the
// driver cannot be asked.
DWORD InputQueued(HANDLE handle)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status))
        return 0;
    return status.cbInQue;
}

// Reads what the driver already holds, as far as the ring has room; the rest waits in the driver.
void SerialPump(PortSlot& slot)
{
    HANDLE handle = SlotHandle(slot);
    DWORD wanted = InputQueued(handle);
    while (wanted > 0) {
        uint8_t* at = nullptr;
        size_t span = RingSpan(slot, &at);
        if (span == 0)
            return;
        if (span > wanted)
            span = wanted;
        DWORD got = 0;
        if (!ReadFile(handle, at, static_cast<DWORD>(span), &got, nullptr) || got == 0)
            return;
        RingCommit(slot, got);
        wanted -= got;
    }
}

// Sleeps in the driver until a byte arrives or ms pass. With both the interval and the per-byte read
// time-out at MAXDWORD and a total constant of ms, a read returns as soon as one byte is there and
// times out after ms otherwise; a read of exactly one byte makes that hold under wine as well, which
// waits for the whole count asked. There is no 1 ms polling: Sleep(1) lasts a whole timer period
// (about 15.6 ms) on Windows, and raising the timer resolution instead costs battery for the whole
// system. The byte read goes into the ring, where the next read or available count finds it; only
// input that is new to the driver ends the wait, as what the ring holds already is the caller's.
int SerialWaitReadable(PortSlot& slot, int ms)
{
    HANDLE handle = SlotHandle(slot);
    uint8_t* at = nullptr;
    if (RingSpan(slot, &at) == 0) {
        // No room to take a byte in: the caller must read first, and it can if anything waits.
        if (InputQueued(handle) > 0)
            return 1;
        Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    COMMTIMEOUTS waiting = ImmediateTimeouts();
    waiting.ReadTotalTimeoutMultiplier = MAXDWORD;
    waiting.ReadTotalTimeoutConstant = static_cast<DWORD>(ms);
    DWORD got = 0;
    const DWORD start = GetTickCount();
    bool read = false;
    if (SetCommTimeouts(handle, &waiting)) {
        read = ReadFile(handle, at, 1, &got, nullptr) != FALSE;
        COMMTIMEOUTS immediate = ImmediateTimeouts();
        SetCommTimeouts(handle, &immediate);
    }
    if (read && got == 1) {
        RingCommit(slot, 1);
        return 1;
    }
    // A device that has gone fails at once, and would fail at once again: the time is let pass rather
    // than have the caller spin.
    if (!read) {
        const DWORD spent = GetTickCount() - start;
        if (spent < static_cast<DWORD>(ms))
            Sleep(static_cast<DWORD>(ms) - spent);
    }
    return 0;
}

// One synchronous write, bounded by the write time-outs (20 ms per byte + 20 ms); what the driver has
// not taken by then is given up, and the count says how far it got.
int SerialWrite(PortSlot& slot, const uint8_t* data, int length)
{
    // A time-out is no failure here (the call succeeds with fewer bytes put); either way put is what the
    // driver took.
    DWORD put = 0;
    WriteFile(SlotHandle(slot), data, static_cast<DWORD>(length), &put, nullptr);
    return static_cast<int>(put);
}

// When the driver cannot be asked, the bytes are taken as gone: an answer of 0 for ever would stall
// every caller that waits for the line to empty.
int SerialTxEmpty(PortSlot& slot)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(SlotHandle(slot), &errors, &status))
        return 1;
    return status.cbOutQue == 0 ? 1 : 0;
}

void SerialPurge(PortSlot& slot)
{
    PurgeComm(SlotHandle(slot), PURGE_RXCLEAR);
}

void SerialClose(PortSlot& slot)
{
    DeviceGuard device(SlotHandle(slot));
    DropGuard(slot);
    slot.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace

const PortKindOps kSerialPortOps = {
    SerialOpen, PortNoService, SerialPump, SerialWaitReadable, SerialWrite, SerialTxEmpty, SerialPurge,
    SerialClose, ERROR_FILENAME_EXCED_RANGE, true,
};

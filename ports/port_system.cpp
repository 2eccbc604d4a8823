// Port system start and stop, and the "port.out" log that marks each start of the program.
#include "ports/port.h"
#include "ports/port_private.h"

#include <cstdio>

namespace {

// Started and stopped with the process's one port table, by the front end's main thread alone.
bool portSystemStarted = false;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// "port.out" of the working folder: each start of the program appends its mark there.
std::unique_ptr<std::FILE, FileCloser> portLog;

// CR LF, "Вход в программу" in code page 866, CR LF.
const unsigned char kStartHeader[20] = {
    0x0D, 0x0A,
    0x82, 0xE5, 0xAE, 0xA4, 0x20, 0xA2, 0x20, 0xAF, 0xE0, 0xAE, 0xA3, 0xE0, 0xA0, 0xAC, 0xAC, 0xE3,
    0x0D, 0x0A,
};

}  // namespace

void PortSystemStart()
{
    if (portSystemStarted)
        return;
    PortTableStart();
    // A log that cannot be opened costs only the header; the ports work regardless.
    portLog.reset(std::fopen("port.out", "ab"));
    if (portLog) {
        std::fwrite(kStartHeader, 1, sizeof kStartHeader, portLog.get());
        // On disk at once, so the mark survives a run that is killed.
        std::fflush(portLog.get());
    }
    portSystemStarted = true;
}

void PortSystemStop()
{
    if (!portSystemStarted)
        return;
    portLog.reset();
    PortTableStop();
    portSystemStarted = false;
}

// CNG diagnostics of a kind 2 controller: mass flow and pressure of the addressed side.
#include "protocol/controller.h"

#include "protocol/exchange_loop.h"
#include "protocol/little_endian.h"

namespace {

constexpr uint32_t kDiagnosticsAddress = 0x29;
constexpr int kDiagnosticsChannel = 2;
constexpr int kDiagnosticsSize = 24;
constexpr int kPressureOffset = 8;
constexpr int kMassFlowOffset = 20;
// The block carries two sides; the controller kind that has it has no more.
constexpr int kDiagnosticsSides = 2;

}  // namespace

bool ReadDiagnostics(UTRKTrk& trk, const Controller& controller, int* massFlowTenths, int* pressureTenths)
{
    // Other kinds have no such block.
    if (controller.ControllerKind() != 2 || controller.SideIndex() >= kDiagnosticsSides)
        return false;
    uint8_t block[kDiagnosticsSize];
    const ExchangeResult result = RunExchange(
        trk, [&] { return trk.ReadBlock(kDiagnosticsAddress, kDiagnosticsChannel, kDiagnosticsSize, block); });
    if (result != kExchangeDone)
        return false;
    *massFlowTenths = static_cast<int>(Le16(&block[kMassFlowOffset + 2 * controller.SideIndex()]));
    *pressureTenths = static_cast<int>(Le16(&block[kPressureOffset + 2 * controller.SideIndex()]));
    return true;
}

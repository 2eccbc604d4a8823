// Storage of the operator interface state.
#include "app/interface_state.h"

#include <cstring>

uint16_t CurrentPort = 0;
std::string CurrentPortName;
int32_t CoefficientEdited[kMaxNozzles];
int32_t ActiveNozzle = 0;
int32_t MeasuredVolume[kMaxNozzles];
bool WriteInProgress = false;

void ResetInterfaceState()
{
    CurrentPort = 0;
    CurrentPortName.clear();
    ActiveNozzle = 0;
    WriteInProgress = false;
    TheController().Reset();
    std::memset(CoefficientEdited, 0, sizeof CoefficientEdited);
    std::memset(MeasuredVolume, 0, sizeof MeasuredVolume);
}

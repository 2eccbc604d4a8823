// Storage of the window's row state.
#include "app/interface_state.h"

#include <cstring>

int32_t CoefficientEdited[kMaxNozzles];
int32_t ActiveNozzle = 0;
int32_t MeasuredVolume[kMaxNozzles];

void ResetInterfaceState()
{
    ActiveNozzle = 0;
    TheController().Reset();
    std::memset(CoefficientEdited, 0, sizeof CoefficientEdited);
    std::memset(MeasuredVolume, 0, sizeof MeasuredVolume);
}

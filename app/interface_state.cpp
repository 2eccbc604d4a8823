// What a fresh window starts from.
#include "app/interface_state.h"

void ResetInterfaceState()
{
    TheController().Reset();
}

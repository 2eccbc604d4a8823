// Coefficient inputs and the "Write" action.
#include "app/coefficients_page.h"

#include <cstdint>

#include "app/interface_state.h"

void MarkCoefficientEdited(int i)
{
    if (i >= 0 && i < kMaxNozzles)
        CoefficientEdited[i] = 1;
}

void WriteParameters()
{
    // Writing the coefficients is not in this build yet: "Write" sends nothing.
}

void CoefficientChanged(Fl_Widget*, void* data)
{
    MarkCoefficientEdited(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void WriteClicked(Fl_Widget*, void*)
{
    WriteParameters();
}

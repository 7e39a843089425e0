#include "ui/hud/SwitchRingHUDController.h"

#include "input/SwitchRing.h"

void SwitchRingHUDController::attach(SwitchRing &ring)
{
    m_ring = &ring;
}

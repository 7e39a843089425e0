/*
 * Keeps the delivering flag and signals only real changes, after storing them.
 */
#include "dictation/DeliveryProgress.h"

void DeliveryProgress::setDelivering(bool delivering)
{
    if (delivering == m_delivering)
        return;
    m_delivering = delivering;
    Q_EMIT deliveringChanged(delivering);
}

#include "moc_DeliveryProgress.cpp"

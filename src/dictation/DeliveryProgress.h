#pragma once

#include <QObject>

// Whether a dictation's text is on its way to its target: from the stop of the recording (the final transcript is
// being finished or polished) until the target has read the pasted text. This process serves that text to the
// target (the clipboard's answers run on the main thread), so whatever the views do in between keeps the target
// waiting: a view puts off the work a dictation's changes ask of it until the delivery is over. Set by the
// coordinator. Main thread.
class DeliveryProgress final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isDelivering() const { return m_delivering; }
    void setDelivering(bool delivering);

Q_SIGNALS:
    void deliveringChanged(bool delivering);

private:
    bool m_delivering = false;
};

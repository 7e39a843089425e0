#pragma once

#include <QWidget>

class QLabel;

// An information note: the "info.circle" symbol and the text (11, secondary, wrapping, never truncated) inside a
// full-width box of the primary ink at 4.5 %, radius 8, inset 10.
class OnboardingNotice final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingNotice(const QString &text, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text = nullptr;
};

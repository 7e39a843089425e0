#pragma once

#include "support/Clock.h"
#include "support/TaskHandle.h"

#include <QFont>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

// A sentence that does not flicker: the first text shows at once; a later text replaces the visible one only after
// it stayed unchanged for 0.25 s (faster changes are never shown, the last wins), with a short cross-fade unless
// reduce motion is on. At most two lines, plain text. Main thread.
class StableActivityText final : public QWidget {
    Q_OBJECT
public:
    static constexpr Clock::Duration kSettle = std::chrono::milliseconds(250);
    static constexpr int kFadeMs = 180;
    static constexpr int kFontSize = 14;
    static constexpr int kMaxLines = 2;

    explicit StableActivityText(Clock &clock, QWidget *parent = nullptr);
    ~StableActivityText() override;

    const QString &text() const { return m_text; }
    // The wanted text; an unchanged text restarts nothing.
    void setText(const QString &text);
    // What is on screen: the settled text, or the wanted one while nothing settled yet.
    const QString &visibleText() const { return m_visibleText; }
    QString shownText() const { return m_visibleText.isEmpty() ? m_text : m_visibleText; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on) { m_reduceMotion = on; }
    bool isFading() const { return m_fade.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void visibleTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> settle(QPointer<StableActivityText> self, Clock *clock, QString text, CancelToken token);
    void restart();
    void showSettled(const QString &text);
    QFont font14() const;
    // Draws text in the two-line box of width w at opacity; returns the height used.
    double drawLines(QPainter *painter, const QString &text, double width, double opacity) const;

    Clock &m_clock;
    QString m_text;
    QString m_visibleText;
    QString m_previousText;
    bool m_reduceMotion = false;
    QVariantAnimation m_fade;
    TaskHandle m_task;
};

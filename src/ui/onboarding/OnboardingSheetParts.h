#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

// The top bar's connection mark: a 5 × 5 dot (the onboarding accent while the chosen path is set up, else the
// secondary ink at 40 %) and the path's symbol (keyboard or antenna). Its accessible name, description and hover
// help are set by the sheet.
class OnboardingConnectionMark final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingConnectionMark(QWidget *parent = nullptr);

    void setState(bool computer, bool ready);
    bool computer() const { return m_computer; }
    bool ready() const { return m_ready; }
    QColor dotColor() const;
    QRectF dotRect() const;

    QSize sizeHint() const override { return {5 + 6 + 14, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_computer = false;
    bool m_ready = false;
};

// The navigation bar's stage indicator: eight capsules 6 high, 7 apart (the current one 20 wide in the onboarding
// accent, the others 6 wide in the primary ink at 35 % before it and 12 % after it), then "N / 8" (11, monospaced,
// secondary) 5 further on. One element for assistive technologies: "第 N 阶段，共八个阶段".
class OnboardingStageIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStages = 8;
    static constexpr qreal kHeight = 6;
    static constexpr qreal kWide = 20;
    static constexpr qreal kNarrow = 6;
    static constexpr qreal kGap = 7;

    explicit OnboardingStageIndicator(QWidget *parent = nullptr);

    // 1 … 8.
    void setStage(int stage);
    int stage() const { return m_stage; }
    QRectF capsuleRect(int index) const;
    QColor capsuleColor(int index) const;
    QString stageText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal capsulesWidth() const;

    int m_stage = 1;
};

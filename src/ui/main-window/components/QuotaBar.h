#pragma once

#include <QWidget>

// This month's used share of the dictation quota: a 6-point capsule track with a capsule fill from the leading edge,
// as wide as the space it is given.
class QuotaBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 6;

    QuotaBar(qint64 used, qint64 limit, QWidget *parent = nullptr);

    // used / limit in 0…1; a limit of 0 or less counts as one second. A negative use (a bad reply) is an empty bar,
    // never a fill drawn leftwards out of the track.
    static qreal fraction(qint64 used, qint64 limit);

    qreal fraction() const { return fraction(m_used, m_limit); }
    QSize sizeHint() const override { return {120, kHeight}; }
    QSize minimumSizeHint() const override { return {0, kHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_used;
    qint64 m_limit;
};

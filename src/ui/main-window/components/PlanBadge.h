#pragma once

#include <QWidget>

// The account's plan name in capitals inside a rounded outline, shown by the home quota card (emphasized) and by the
// sidebar's account area. An empty name means none is known yet and reads "FREE".
class PlanBadge final : public QWidget {
    Q_OBJECT
public:
    PlanBadge(const QString &planName, bool emphasized, QWidget *parent = nullptr);

    // The text drawn for a plan name.
    static QString badgeText(const QString &planName);

    QString text() const { return m_text; }
    bool emphasized() const { return m_emphasized; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_emphasized;
};

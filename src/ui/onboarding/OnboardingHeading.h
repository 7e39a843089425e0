#pragma once

#include <QWidget>

#include <optional>

class QLabel;

// A page's heading: an optional eyebrow line (an empty text still takes its line), the title (26 bold) and a detail
// line (13, secondary; left out when empty), 13 apart, wrapping instead of truncating.
class OnboardingHeading final : public QWidget {
    Q_OBJECT
public:
    OnboardingHeading(const QString &title, const QString &detail, const std::optional<QString> &eyebrow = std::nullopt,
                      QWidget *parent = nullptr);

    QLabel *eyebrowLabel() const { return m_eyebrow; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }

private:
    QLabel *m_eyebrow = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
};

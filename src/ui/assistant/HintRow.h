#pragma once

#include <QFont>
#include <QHashFunctions>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// The key-hint line at the bottom of a task card: key caps, words and separators on one line when they fit, else
// wrapped at the separators (which are then not drawn). Plain text only. Main thread.
class HintRow final : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        enum class Kind { key, text, sep };
        Kind kind = Kind::text;
        QString text; // empty for sep

        static Segment key(const QString &text) { return {Kind::key, text}; }
        static Segment word(const QString &text) { return {Kind::text, text}; }
        static Segment sep() { return {Kind::sep, {}}; }
        bool operator==(const Segment &) const = default;
    };
    // One segment where a layout puts it, in the row's coordinates.
    struct Placed {
        Segment segment;
        QRectF rect;
    };

    static constexpr double kSpacing = 5;
    static constexpr double kLineSpacing = 4;
    static constexpr double kKeyFontSize = 9.5;
    static constexpr double kTextFontSize = 10.5;

    // The segments split at the separators, keys and words kept in order, empty lines dropped.
    static QList<QList<Segment>> lines(const QList<Segment> &segments);

    explicit HintRow(QWidget *parent = nullptr);

    const QList<Segment> &segments() const { return m_segments; }
    void setSegments(const QList<Segment> &segments);

    // The first layout that fits width: everything on one line at its ideal width, else the wrapped lines.
    QList<Placed> placement(double width) const;
    bool fitsOnOneLine(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont keyFont() const;
    QFont textFont() const;
    QSizeF idealSize(const Segment &segment) const;
    double oneLineWidth() const;

    QList<Segment> m_segments;
};

inline size_t qHash(const HintRow::Segment &segment, size_t seed = 0)
{
    return qHashMulti(seed, int(segment.kind), segment.text);
}

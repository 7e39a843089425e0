/*
 * Draws the device key diagram and the key marks into images and judges them by their pixels. The
 * diagram tests run in the light and the dark look and sample fixed points of the 120 × 240
 * drawing, where one point is one pixel: the rings around the keys, the arrow column and the key
 * faces. The mark tests check tint, placement and sharpness, using the SVG artwork drawn by Qt as
 * the reference. Moving a key in the drawing means moving the sample points here as well.
 */
#include "ui/Palette.h"
#include "ui/WidgetTestKit.h"
#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/DeviceKeyMark.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

#include <gtest/gtest.h>

using Highlight = DeviceKeyDiagram::Highlight;

namespace {

// Keeps the ink colour of the same diagram next to its image, so comparisons follow the look that
// was active when it was drawn.
struct Shot {
    QImage image;
    QColor primary;
};

Shot shoot(std::optional<Highlight> highlight)
{
    // Resized to its size hint because the sample points below are given in the unscaled layout.
    DeviceKeyDiagram diagram(highlight);
    diagram.resize(diagram.sizeHint());
    return {WidgetTestKit::grabImage(&diagram), primaryColor(&diagram)};
}

// Pixels on the 42-point ring around a round key, just off the key face.
QList<QPoint> circleRing(QPointF centre)
{
    QList<QPoint> points;
    // Steps of 15 degrees give 24 points. A radius of 20.5 lies half a point inside the ring's
    // outer edge at 21, and the floor picks the pixel that contains the point: for the centre (60,
    // 90), 0 degrees gives (80, 90).
    for (int degrees = 0; degrees < 360; degrees += 15) {
        const qreal a = qDegreesToRadians(qreal(degrees));
        points.append(QPoint(qFloor(centre.x() + 20.5 * std::cos(a)), qFloor(centre.y() + 20.5 * std::sin(a))));
    }
    return points;
}

// Pixels on the ring 5 outside the 24 × 15 power key (the straight parts of its edges).
QList<QPoint> powerRing()
{
    // Around the centre (60, 184) the key spans x 48 to 72 and y 176.5 to 191.5. Five further out
    // that is x 43 to 77 and y 171.5 to 196.5, which gives rows 171 and 196 and columns 43 and 76.
    return {{60, 171}, {52, 171}, {68, 171}, {60, 196}, {52, 196}, {68, 196}, {43, 184}, {76, 184}};
}

// Tells whether any pixel in the area differs from the background by more than the tolerance.
// QRect's bottom() and right() are the last row and column inside it, hence the <= in the loops.
// Fully transparent pixels never count, whatever colour they carry.
bool areaInked(const QImage &image, const QRect &area, const QColor &background, int tolerance = 40)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && WidgetTestKit::colorDistance(c, background) > tolerance)
                return true;
        }
    }
    return false;
}

int ringHits(const QImage &image, const QList<QPoint> &points, const QColor &primary)
{
    int hits = 0;
    for (QPoint p : points) {
        // The alpha check is needed because a transparent pixel also has colour values, and these
        // may lie close to a dark ink.
        if (WidgetTestKit::colorDistance(image.pixelColor(p), primary) < 110 && image.pixelColor(p).alpha() > 100)
            ++hits;
    }
    return hits;
}

// Everything that may change with the highlight: the three rings and the arrow column.
bool inHighlightArea(QPoint p)
{
    const auto nearRing = [p](QPointF c) {
        // Measured from the middle of the pixel, hence the 0.5. The band reaches 2.5 to either
        // side of radius 21, which leaves room for the softened edges of the line.
        const qreal d = std::hypot(p.x() + 0.5 - c.x(), p.y() + 0.5 - c.y());
        return d > 18.5 && d < 23.5;
    };
    // The inner rectangle takes the key itself out again, so a change on the power key's face
    // still counts as a change elsewhere.
    const bool powerRingArea = QRect(40, 167, 40, 33).contains(p) && !QRect(47, 175, 26, 18).contains(p);
    return nearRing({60, 90}) || nearRing({60, 138}) || powerRingArea || (p.x() >= 99 && p.x() <= 115);
}

// Runs each diagram test once per look, with true for dark.
class DeviceKeyDiagramTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(GetParam()); }
    // The look outlives the single test, so the light one is put back for whatever runs next.
    void TearDown() override { WidgetTestKit::useTestLook(false); }
};

} // namespace

TEST_P(DeviceKeyDiagramTest, NoHighlightDrawsNoRingAndNoArrow)
{
    const Shot shot = shoot(std::nullopt);
    // The diagram paints no background of its own, so an empty spot is fully transparent.
    const QColor background(0, 0, 0, 0);
    EXPECT_EQ(shot.image.size(), QSize(120, 240));
    EXPECT_EQ(ringHits(shot.image, circleRing({60, 90}), shot.primary), 0);
    EXPECT_EQ(ringHits(shot.image, circleRing({60, 138}), shot.primary), 0);
    EXPECT_EQ(ringHits(shot.image, powerRing(), shot.primary), 0);
    EXPECT_FALSE(areaInked(shot.image, QRect(100, 0, 15, 240), background)) << "no arrow right of the body";
    WidgetTestKit::saveArtifact(shot.image,
                                GetParam() ? QStringLiteral("device-diagram-dark") : QStringLiteral("device-diagram"));
}

TEST_P(DeviceKeyDiagramTest, EachHighlightShowsItsRingAndArrowAndNothingElseMoves)
{
    // The drawing without a highlight is the baseline for the comparison of pixels further down.
    const Shot plain = shoot(std::nullopt);
    const struct {
        Highlight highlight;
        QList<QPoint> ring;
        int arrowY;
    } rows[] = {
        {Highlight::voice, circleRing({60, 90}), 90},
        {Highlight::command, circleRing({60, 138}), 138},
        {Highlight::power, powerRing(), 184},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.highlight));
        const Shot shot = shoot(row.highlight);
        // Three quarters of the points must hit, 18 of 24 on a round key and 6 of 8 on the power
        // key. The rest may fall on softened edges.
        EXPECT_GE(ringHits(shot.image, row.ring, shot.primary), row.ring.size() * 3 / 4);
        for (const auto &other : rows) {
            if (other.highlight != row.highlight) {
                EXPECT_EQ(ringHits(shot.image, other.ring, shot.primary), 0);
            }
        }
        // Looks at five rows around the key's centre, for the voice key rows 88 to 92. The loop
        // below looks at the same spot beside the other two keys, where nothing may be drawn.
        EXPECT_TRUE(areaInked(shot.image, QRect(101, row.arrowY - 2, 12, 5), QColor(0, 0, 0, 0))) << "arrow at its key";
        for (int y : {90, 138, 184}) {
            if (y != row.arrowY) {
                EXPECT_FALSE(areaInked(shot.image, QRect(101, y - 2, 12, 5), QColor(0, 0, 0, 0)));
            }
        }
        // Outside the highlight areas the pixels must be identical, with no tolerance, so a body
        // or key that shifts slightly with the highlight is found.
        int changedElsewhere = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 120; ++x) {
                if (!inHighlightArea({x, y}) && shot.image.pixel(x, y) != plain.image.pixel(x, y))
                    ++changedElsewhere;
            }
        }
        EXPECT_EQ(changedElsewhere, 0);
    }
}

TEST_P(DeviceKeyDiagramTest, KeyFacesDotsAndTexture)
{
    const Shot shot = shoot(std::nullopt);
    const QColor lime = DeviceKeyDiagram::keyFaceColor();
    // A round key is 30 wide and covers pixels 45 to 74 around 60. That is why the far side is
    // sampled at +14 and the near side at -15: both are the outermost pixels still on the face.
    for (QPoint edge : {QPoint(60 - 15, 90), QPoint(60 + 14, 90), QPoint(60, 138 - 15), QPoint(60, 138 + 14)})
        EXPECT_PIXEL(shot.image, edge, lime, 3);
    // The dot whose colour is nearer to the ink is the stronger one, which holds in the light and
    // the dark look alike.
    EXPECT_LT(WidgetTestKit::colorDistance(shot.image.pixelColor(45, 50), shot.primary),
              WidgetTestKit::colorDistance(shot.image.pixelColor(55, 50), shot.primary))
        << "the first status dot is the stronger one";
    // Texture: dots at the 7-point grid inside the body, nothing in the cut-off corners.
    EXPECT_GT(shot.image.pixelColor(47, 164).alpha(), 0);
    // With a tolerance of 0 even a faint texture dot counts as ink if its colour differs at all
    // from the background.
    EXPECT_FALSE(areaInked(shot.image, QRect(26, 10, 4, 4), QColor(0, 0, 0, 0), 0)) << "outside the rounded corner";
    EXPECT_FALSE(areaInked(shot.image, QRect(0, 0, 120, 8), QColor(0, 0, 0, 0), 0)) << "above the body";
}

INSTANTIATE_TEST_SUITE_P(Appearance, DeviceKeyDiagramTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });

TEST(DeviceKeyDiagramScaleTest, ScaledDiagramKeepsItsLayout)
{
    WidgetTestKit::useTestLook();
    DeviceKeyDiagram diagram(Highlight::voice);
    diagram.setScale(0.42);
    // Both sides are rounded to whole pixels: 120 × 0.42 is 50.4 and becomes 50, 240 × 0.42 is
    // 100.8 and becomes 101.
    EXPECT_EQ(diagram.sizeHint(), QSize(50, 101));
    diagram.resize(diagram.sizeHint());
    // The centre of the key moves to (25, 38) and its radius of 15 shrinks to 6.3, so the point 6
    // to the left at x 19 is just inside the edge. The wider tolerance allows for softening there.
    const QImage small = WidgetTestKit::grabImage(&diagram);
    // The voice key's lime face sits at the scaled position.
    EXPECT_PIXEL(small, QPoint(qRound(60 * 0.42) - 6, qRound(90 * 0.42)), DeviceKeyDiagram::keyFaceColor(), 12);
    EXPECT_TRUE(diagram.accessibleName().isEmpty());
}

TEST(DeviceKeyMarkTest, TintedGlyphKeepsAspectAndNames)
{
    WidgetTestKit::useTestLook();
    for (DeviceKey key : allDeviceKeys()) {
        SCOPED_TRACE(toString(key).toStdString());
        const QImage image = DeviceKeyMark::render(key, QSize(40, 20), Qt::red);
        int opaque = 0;
        // The start values lie beyond the opposite ends, so the first opaque pixel sets both.
        int minX = 40, maxX = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Softened edge pixels are left out because their stored colour can be rounded.
                // Only the solid ones have to be exactly red.
                if (c.alpha() < 250)
                    continue;
                ++opaque;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb()) << x << "," << y;
            }
        }
        // A blank image would pass the two position checks below with its start values, so this
        // count is what catches it.
        EXPECT_GT(opaque, 20);
        // A square glyph in a 40 × 20 frame is 20 wide and centred.
        EXPECT_GE(minX, 10);
        EXPECT_LE(maxX, 29);
        EXPECT_EQ(DeviceKeyMark::fittedRect(key, QRectF(0, 0, 40, 20)), QRectF(10, 0, 20, 20));
    }
    EXPECT_EQ(DeviceKeyMark(DeviceKey::key1).accessibleName(), QStringLiteral("语音键"));
    EXPECT_EQ(DeviceKeyMark(DeviceKey::key2).accessibleName(), QStringLiteral("星芒键"));
}

// The marks are read through Qt's SVG image plugin at the device pixels they cover: they match the artwork's vectors
// drawn straight into the frame, in size, device-pixel ratio and edges.
TEST(DeviceKeyMarkTest, ReadGlyphMatchesTheArtworksVectors)
{
    struct Case {
        QSize size;
        qreal dpr;
    };
    // Covers whole and fractional pixel ratios as well as frames that are wider or taller than the
    // glyph. Each size times its ratio is a whole number, such as 24 × 1.5 = 36, so no rounding of
    // the image size blurs the comparison.
    const QList<Case> cases = {{{16, 16}, 1},    {{24, 24}, 1}, {{22, 22}, 2}, {{24, 24}, 1.5},
                               {{16, 16}, 1.25}, {{40, 20}, 1}, {{20, 40}, 2}, {{96, 96}, 1}};
    for (DeviceKey key : allDeviceKeys()) {
        QSvgRenderer vectors(key == DeviceKey::key1 ? QStringLiteral(":/assets/device-voice-mark.svg")
                                                    : QStringLiteral(":/assets/device-command-mark.svg"));
        ASSERT_TRUE(vectors.isValid());
        for (const Case &c : cases) {
            SCOPED_TRACE(toString(key).toStdString() + " " + std::to_string(c.size.width()) + "x" +
                         std::to_string(c.size.height()) + " @" + std::to_string(c.dpr));
            const QImage image = DeviceKeyMark::render(key, c.size, Qt::black, c.dpr);
            QImage expected(c.size * c.dpr, QImage::Format_ARGB32_Premultiplied);
            expected.setDevicePixelRatio(c.dpr);
            expected.fill(Qt::transparent);
            {
                // The block ends the painter before the image's pixels are read.
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing);
                // The image knows its pixel ratio, so the rectangle is given in logical units, the
                // same that fittedRect works in.
                vectors.render(&painter, DeviceKeyMark::fittedRect(key, QRectF(QPointF(0, 0), QSizeF(c.size))));
                // SourceIn keeps the coverage that was just drawn and replaces its colour, which
                // tints the reference black like the mark.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(QRectF(QPointF(0, 0), QSizeF(c.size)), Qt::black);
            }
            // The loops below use one size to read both images, so a mismatch has to stop the test
            // here.
            ASSERT_EQ(image.size(), expected.size());
            EXPECT_EQ(image.devicePixelRatio(), c.dpr);
            int worst = 0;
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // Both images are black, so their alpha values carry the whole shape. The
                    // largest single difference is kept, since an average could hide one bad edge.
                    worst = std::max(worst, std::abs(qAlpha(image.pixel(x, y)) - qAlpha(expected.pixel(x, y))));
                    opaque += qAlpha(expected.pixel(x, y)) == 255 ? 1 : 0;
                }
            }
            EXPECT_LE(worst, 2);
            // Two blank images would match perfectly. This makes sure the artwork has really been
            // drawn.
            EXPECT_GT(opaque, 0);
        }
    }
}

// A frame that centres the glyph between two pixels moves it to a whole pixel beside that spot, drawn as sharp.
TEST(DeviceKeyMarkTest, AGlyphBetweenTwoPixelsLandsOnOne)
{
    for (DeviceKey key : allDeviceKeys()) {
        SCOPED_TRACE(toString(key).toStdString());
        const QImage whole = DeviceKeyMark::render(key, QSize(40, 20), Qt::black);
        // One more column moves the centred glyph from x 10 to 10.5, halfway between two pixels.
        const QImage between = DeviceKeyMark::render(key, QSize(41, 20), Qt::black);
        ASSERT_EQ(DeviceKeyMark::fittedRect(key, QRectF(0, 0, 41, 20)), QRectF(10.5, 0, 20, 20));
        // Checks that the second image is the first one moved right by dx columns, pixel for
        // pixel. Columns with no counterpart must be empty: for dx 1, column 0 would need column
        // -1 and so has to be transparent.
        const auto shiftedBy = [&](int dx) {
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 41; ++x)
                    if (qAlpha(between.pixel(x, y)) !=
                        (x - dx >= 0 && x - dx < 40 ? qAlpha(whole.pixel(x - dx, y)) : 0))
                        return false;
            return true;
        };
        // Rounding to 10 or to 11 is equally good. A glyph drawn at 10.5 would have softened sides
        // and match neither.
        EXPECT_TRUE(shiftedBy(0) || shiftedBy(1));
    }
}

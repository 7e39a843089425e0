#include "X11TestDesktop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class AgentRunSheetPlacementX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

QRect rectAt(const QStringList &fields, int first)
{
    return {fields[first].toInt(), fields[first + 1].toInt(), fields[first + 2].toInt(), fields[first + 3].toInt()};
}

} // namespace

// Every opening of a run's sheet, short runs and long ones (whose log makes the sheet grow after it shows), with a
// message box opened and closed before and the window at each corner of the screen: the sheet's frame, title bar
// included, is inside the work area, and centred over the window as far as the work area allows. At scale 1 and 2
// (at 2 the sheet is taller than the screen and scrolls inside).
TEST_F(AgentRunSheetPlacementX11Test, TheSheetOpensCentredOverTheWindowInsideTheScreen)
{
    for (const char *scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(testHelperPath("agent_sheet_placement"), {});
        ASSERT_TRUE(helper.waitForFinished(150000)) << "the helper did not finish";
        const QString output = QString::fromUtf8(helper.readAllStandardOutput());
        ASSERT_EQ(helper.exitCode(), 0) << output.toStdString() << helper.readAllStandardError().toStdString();
        int openings = 0;
        for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.first() != QLatin1String("sheet"))
                continue;
            ASSERT_EQ(fields.size(), 14) << line.toStdString();
            SCOPED_TRACE(line.toStdString());
            ++openings;
            const QRect sheet = rectAt(fields, 2);
            const QRect window = rectAt(fields, 6);
            const QRect area = rectAt(fields, 10);
            EXPECT_TRUE(area.contains(sheet.topLeft())) << "title bar and left edge on screen";
            EXPECT_LE(sheet.right(), area.right() + 1);
            EXPECT_LE(sheet.height(), area.height() + 1) << "no taller than the work area";
            EXPECT_LE(sheet.bottom(), area.bottom() + 1);
            // Centred over the window, unless the work area's edge stops it.
            QRect centred = sheet;
            centred.moveCenter(window.center());
            const int wantX = std::max(area.left(), std::min(centred.x(), area.right() + 1 - sheet.width()));
            const int wantY = std::max(area.top(), std::min(centred.y(), area.bottom() + 1 - sheet.height()));
            EXPECT_LE(std::abs(sheet.x() - wantX), 3);
            EXPECT_LE(std::abs(sheet.y() - wantY), 3);
        }
        EXPECT_EQ(openings, 8);
        EXPECT_TRUE(output.contains(QStringLiteral("done")));
    }
}

#pragma once
// A heavy user's day beside an empty profile's, on the benchmark's desktop (bench/AppBench.cpp): the history at its
// cap and a 5,000-term dictionary against empty stores, the main window's pages alive behind the dictations, the
// profiles taking turns so that the machine's load falls on each alike.

#include <QString>

#include <functional>
#include <optional>

class X11Connection;

// What the profile asks of the desktop the benchmark set up.
struct HeavyProfileDesktop {
    QString dataPath;
    QString settingsPath;
    // Starts the application and waits for its tray icon: plain (as from the desktop's menu: it opens the main
    // window on its home page) or as at login (no window). The reason when it did not start.
    std::function<std::optional<QString>(bool plain)> start;
    std::function<qint32()> pid;
    std::function<void()> stop;
    // Gives the keyboard focus to the window the text goes into.
    std::function<bool()> focusTarget;
    // One dictation without polish into that window: final results sent by the service -> the window shows the
    // text, in nanoseconds. The reason when it failed.
    std::function<std::optional<QString>(qint64 *finalToText)> dictate;
    const X11Connection &x;
};

// Runs the day (runs dictations for each profile, in blocks of at most 100 per process after a warm-up, at least one
// block for each way of the heavy profile; its blocks take turns with the window closed on its history page, closed
// on its home page, left open on its home page, and started at login) and prints final results -> text for both
// (the window open on its home page beside no window), the anonymous memory each 100 dictations add, and the
// main-thread time the history and dictionary pages take to open with the heavy stores, each beside its goal. The
// reason when it failed.
std::optional<QString> runHeavyProfile(HeavyProfileDesktop &desktop, int runs);

#pragma once

// The one place where Quillon puts interfaces of its own in place of Qt 6.4's, for the widgets whose Qt interface
// takes an index or a row from an assistive technology without checking it (Qt's AT-SPI adaptor hands on what a
// client asks): plain scroll areas (ScrollAreaAccessible); lists, tables, trees and text fields
// (CheckedAccessible). Everything else keeps Qt's own interface. What Qt's adaptor itself cannot take is turned away
// before it (AccessibleBusGuard).
class AccessibleFactory {
public:
    // Installs the factory and the bus guard, once. Interfaces are made at an object's first query and kept, so this
    // runs before the first window is built.
    static void install();
};

#pragma once

// The direction of one step of the coding switch ring.
enum class SwitchDirection { next, prev };

// The tablet driver module ("wintab32.dll", built from this folder) and the program that loads
// it meet here. The module answers the driver entry points the tablet component calls; what it
// knows of the pen comes from its host, the Qt peers of the forms, which hear the desktop's
// tablet events and hand each one in. The module posts the driver's messages to a form's window
// through the host. Plain C: the module is loaded at run time and shares no code with the host.
#pragma once

#include <cstdint>

extern "C" {

// What the program lends the module. Calls come on the main thread.
struct TWintabHost {
    void* user;
    // Delivers a driver message to the window procedure of the form window `wnd`.
    void (*post)(void* user, void* wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // The virtual desktop in pixels: x, y, width, height.
    void (*desktop)(void* user, int32_t rect[4]);
};

// A pen device the desktop reports.
struct TWintabHostDevice {
    char name[64];
    uint32_t hasPressure;
    uint32_t hasTilt;
    uint32_t hasRotation;
    uint32_t hasTangentialPressure;
};

// Which end or tool of the pen a sample comes from.
enum TWintabHostCursor : uint32_t { whcPuck = 0, whcPen = 1, whcEraser = 2 };

// Buttons of a sample: bit 0 the tip, bit 1 the first barrel button, bit 2 the second.
struct TWintabHostSample {
    double screenX, screenY;     // desktop pixels, fractions kept
    double pressure;             // 0..1
    double tangentialPressure;   // -1..1 (an airbrush's wheel)
    double xTilt, yTilt;         // degrees, -60..60, positive toward the right and toward the user
    double rotation;             // degrees, clockwise
    uint32_t buttons;
    uint32_t cursor;             // TWintabHostCursor
};

// Exported by the module beside the driver entry points.
using TWTHostAttach = void (*)(const TWintabHost* host);   // null detaches
using TWTHostDevice = void (*)(const TWintabHostDevice* device);
using TWTHostProximity = void (*)(int32_t enter);
using TWTHostSample = void (*)(void* wnd, const TWintabHostSample* sample);

} // extern "C"

namespace wintab {
// The file the tablet component loads by name, built beside the programs.
constexpr const char* ModuleName = "wintab32.dll";
// The driver's pressure axis: 0..PressureMax, as its device information reports it.
constexpr uint32_t PressureMax = 1023;
// The tangential pressure axis.
constexpr uint32_t TangentialMax = 1023;
// How many packets a context keeps for WTPacket before the oldest go.
constexpr unsigned QueueLength = 256;
} // namespace wintab

// The keyboard's Caps Lock toggle: read it and switch it through the
// platform's input layer (no keystroke is sent to the system).
#pragma once

bool zIsCapsLockOn();
void zSetCapsLock(bool on);
// Replaces the two (tests and tools answer for the keyboard); null restores
// the platform's.
void zSetCapsLockFunctions(bool (*isOn)(), void (*set)(bool));

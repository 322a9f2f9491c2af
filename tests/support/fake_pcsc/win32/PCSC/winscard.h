// The fake's sources include pcsc-lite's header path; on Windows that is the system's own winscard.h, so the
// fake is built with the very record layouts and constants the binding uses there.
#pragma once

#include <windows.h>
#include <winscard.h>

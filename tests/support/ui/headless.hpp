// Frames of the window without a display: a Dear ImGui context with the
// program's real fonts and no renderer, a fixed display size and time step,
// and input helpers (move, click, type, press keys).
#pragma once
